/*
 * glyph_atlas.cpp -- the glyph atlas: one RGBA texture packed in columns of
 * a fixed width, each item placed at the column cursor and rounded up to
 * the height quantum; full columns move the cursor to the next one and
 * space is never freed. Needs the GL context to be current. What goes into
 * the items is the glyph cache's business (glyph_cache.cpp).
 */
#include "glyph_internal.h"
#include "scene_guard.hpp"

// Must come before the GL headers, because glext.h declares its functions only when this macro is
// set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovgpu.h>
#include <jovsal/assert.h>
#include <jovsal/log.h>

#include <new>

// The cursor holds the texel position of the next item. cursorX stays a multiple of itemWidth and
// cursorY a multiple of itemHeightQuantum, so a position can be handed out as whole column and
// quantum numbers.
struct JovGPUGlyphAtlas {
    JovRef *cell = nullptr;
    GLenum unit = GL_TEXTURE0;
    GLuint texture = 0;
    int32_t width = 0, height = 0;
    int32_t itemWidth = 0, itemHeightQuantum = 0;
    int32_t cursorX = 0, cursorY = 0;
};

namespace {

void freeAtlas(JovGPUGlyphAtlas *atlas)
{
    if (atlas->texture != 0) {
        glDeleteTextures(1, &atlas->texture);
    }
    delete atlas;
}

// Returns 0, the failure result of alloc, so that alloc can log and leave in one statement.
int outOfMemory()
{
    JovLog_print(JOVLOG_WARNING, nullptr, "out of memory in atlas");
    return 0;
}

} // namespace

JovGPUGlyphAtlas *JovGPUGlyphAtlas_create(int width, int height, int itemWidth, int itemHeightQuantum)
{
    // Rejecting sizes of zero or less lets alloc divide by the item width and the quantum without
    // checks of its own.
    if (width <= 0 || height <= 0 || itemWidth <= 0 || itemHeightQuantum <= 0 || itemWidth > width) {
        return nullptr;
    }
    scene::NewRef<JovGPUGlyphAtlas> fresh(new (std::nothrow) JovGPUGlyphAtlas);
    if (!fresh) {
        return nullptr;
    }
    fresh.get()->cell = sceneglyph::makeCell<JovGPUGlyphAtlas, freeAtlas>(fresh.get());
    if (fresh.get()->cell == nullptr) {
        return nullptr;
    }
    /* From here the cell owns the atlas: its release frees it. */
    JovGPUGlyphAtlas *atlas = fresh.take();
    atlas->width = width;
    atlas->height = height;
    atlas->itemWidth = itemWidth;
    atlas->itemHeightQuantum = itemHeightQuantum;
    GLint unit = GL_TEXTURE0;
    // The unit active at creation is remembered: bind switches back to it and setUniforms passes
    // it to the shader.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    atlas->unit = static_cast<GLenum>(unit);
    glGenTextures(1, &atlas->texture);
    JovGPU_checkGLError("%s:%d", __FILE__, __LINE__);
    glBindTexture(GL_TEXTURE_2D, atlas->texture);
    JovGPU_checkGLError("%s:%d", __FILE__, __LINE__);
    // Only level 0 gets storage, while GL's default minifying filter expects mipmaps; without this
    // setting the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    JovGPU_checkGLError("%s:%d", __FILE__, __LINE__);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    JovGPU_checkGLError("%s:%d", __FILE__, __LINE__);
    return atlas;
}

JovGPUGlyphAtlas *JovGPUGlyphAtlas_retain(JovGPUGlyphAtlas *atlas)
{
    if (atlas != nullptr) {
        JovRef_retain(atlas->cell);
    }
    return atlas;
}

void JovGPUGlyphAtlas_release(JovGPUGlyphAtlas *atlas)
{
    if (atlas != nullptr) {
        JovRef_release(atlas->cell);
    }
}

void JovGPUGlyphAtlas_bind(JovGPUGlyphAtlas *atlas)
{
    if (atlas == nullptr) {
        return;
    }
    glActiveTexture(atlas->unit);
    glBindTexture(GL_TEXTURE_2D, atlas->texture);
}

void JovGPUGlyphAtlas_setUniforms(JovGPUGlyphAtlas *atlas)
{
    if (atlas == nullptr) {
        return;
    }
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // glUniform calls raise a GL error when no program is in use.
    if (program == 0) {
        return;
    }
    GLuint p = static_cast<GLuint>(program);
    glUniform4i(glGetUniformLocation(p, "u_atlas_info"), atlas->width, atlas->height, atlas->itemWidth,
                atlas->itemHeightQuantum);
    // A sampler uniform takes the index of the unit, not its enum: GL_TEXTURE2 becomes 2.
    glUniform1i(glGetUniformLocation(p, "u_atlas_tex"), static_cast<GLint>(atlas->unit - GL_TEXTURE0));
}

// Reports texels, unlike alloc, whose outputs count columns and quanta. Once the atlas has run out
// of columns, x can lie at or past the last usable column's end.
void JovGPUGlyphAtlas_cursor(JovGPUGlyphAtlas *atlas, int *xOut, int *yOut)
{
    if (xOut != nullptr) {
        *xOut = atlas != nullptr ? atlas->cursorX : 0;
    }
    if (yOut != nullptr) {
        *yOut = atlas != nullptr ? atlas->cursorY : 0;
    }
}

int JovGPUGlyphAtlas_alloc(JovGPUGlyphAtlas *atlas, const uint8_t *texels, int count, int *xOut, int *yOut)
{
    if (atlas == nullptr || texels == nullptr || count <= 0) {
        return 0;
    }
    const int32_t iw = atlas->itemWidth;
    // Rows needed, rounded up: 100 texels in a 64-texel column take 2 rows.
    const int32_t h = (count + iw - 1) / iw;
    if (atlas->cursorY + h > atlas->height) {
        atlas->cursorX += iw;
        atlas->cursorY = 0;
        if (atlas->cursorX + iw > atlas->width || h > atlas->height) {
            return outOfMemory();
        }
    } else if (atlas->cursorX + iw > atlas->width) {
        // An earlier call that ran out of columns left cursorX past the last one with cursorY at
        // 0, so a small item passes the height test above and has to be stopped here.
        return outOfMemory();
    }
    const int32_t x = atlas->cursorX;
    const int32_t y = atlas->cursorY;
    const int32_t quantum = atlas->itemHeightQuantum;
    // Rounding up keeps the next y divisible by the quantum: with a quantum of 8, an item of 20
    // rows moves the cursor by 24.
    atlas->cursorY += (h + quantum - 1) / quantum * quantum;
    JOV_ASSERT(x % iw == 0 && y % quantum == 0);

    glBindTexture(GL_TEXTURE_2D, atlas->texture);
    JovGPU_checkGLError("%s:%d", __FILE__, __LINE__);
    GLenum error = GL_NO_ERROR;
    // A full rectangle goes up in one call. Otherwise the full rows go first and the partial last
    // row separately, so that no texels beyond count are read from the caller's array.
    if (count == iw * h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, iw, h, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        error = glGetError();
    } else {
        if (h > 1) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, iw, h - 1, GL_RGBA, GL_UNSIGNED_BYTE, texels);
            error = glGetError();
        }
        if (error == GL_NO_ERROR) {
            // For 100 texels in a 64-texel column, the last row starts at byte 256 and holds 36
            // texels.
            const uint8_t *last = texels + static_cast<size_t>(iw) * (h - 1) * 4;
            glTexSubImage2D(GL_TEXTURE_2D, 0, x, y + h - 1, count - iw * (h - 1), 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            last);
            error = glGetError();
        }
    }
    if (error != GL_NO_ERROR) {
        /* The item keeps its space but gets no position: it draws as empty. */
        JovLog_print(JOVLOG_ERROR, "jovgpu::glyph", "glTexSubImage2D failed with error %04X on line %s:%d",
                     static_cast<unsigned>(error), __FILE__, __LINE__);
        // glGetError hands back one recorded error at a time, so the rest are drained here and do
        // not surface in a later, unrelated check.
        while (glGetError() != GL_NO_ERROR) {
        }
        return 0;
    }
    if (xOut != nullptr) {
        *xOut = x / iw;
    }
    if (yOut != nullptr) {
        *yOut = y / quantum;
    }
    return count;
}
