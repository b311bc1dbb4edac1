/*
 * glyph_buffer.cpp -- the draw buffer of GPU text: UTF-8 text decoded by
 * the buffer's own rule, laid out at a pen with newlines, each inked glyph
 * a quad of two triangles whose vertices carry the glyph's atlas position
 * and bitmap size, ink and logical extents, and the GL array buffer that
 * is uploaded only after a change. Drawing needs the GL context to be
 * current and the text program in use (glyph_render.cpp).
 */
#include "glyph_internal.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovgpu.h>
#include <jovsal/array.h>
#include <jovsal/assert.h>
#include <jovsal/log.h>

#include <algorithm>
#include <new>

// Text is laid out on the CPU into vertices, six per quad, and draw copies them to arrayBuffer
// when dirty is set. Code that changes the vertices has to set dirty, or draw keeps showing the
// previous upload.
struct JovGPUGlyphBuffer {
    JovRef *cell = nullptr;
    double penX = 0, penY = 0;
    JovArray *vertices = nullptr; /* JovGPUGlyphVertex elements */
    // A box whose minimum exceeds its maximum means empty; addPoint relies on this to recognise
    // the first point.
    JovGPUGlyphExtents ink{0, 0, -1, -1};
    JovGPUGlyphExtents logical{0, 0, -1, -1};
    GLuint arrayBuffer = 0;
    int hasVertexArray = 0;
    GLuint vertexArray = 0;
    int dirty = 1;
};

namespace sceneglyph {

// Decodes one code of at most 16 bits and advances the cursor, returning false only at the
// terminating zero. For example, E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. When skipped is
// set, codePoint is left unwritten, so callers must test skipped first.
bool decodeUtf8(const unsigned char **cursor, uint16_t *codePoint, bool *skipped)
{
    const unsigned char *p = *cursor;
    *skipped = false;
    unsigned c = p[0];
    if (c == 0) {
        return false;
    }
    if (c < 0x80) {
        *codePoint = static_cast<uint16_t>(c);
        *cursor = p + 1;
    } else if (c <= 0xDF) {
        // A sequence cut short by the terminator yields the bits read so far, and the cursor stops
        // on the zero, so the next call ends the text instead of reading past it.
        if (p[1] == 0) {
            *codePoint = static_cast<uint16_t>(c & 0x1F);
            *cursor = p + 1;
        } else {
            *codePoint = static_cast<uint16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F));
            *cursor = p + 2;
        }
    } else if (c <= 0xEF) {
        if (p[1] == 0) {
            *codePoint = static_cast<uint16_t>(c & 0x0F);
            *cursor = p + 1;
        } else if (p[2] == 0) {
            *codePoint = static_cast<uint16_t>(((c & 0x0F) << 6) | (p[1] & 0x3F));
            *cursor = p + 2;
        } else {
            *codePoint = static_cast<uint16_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            *cursor = p + 3;
        }
    } else {
        *skipped = true;
        *cursor = p + 1;
    }
    return true;
}

} // namespace sceneglyph

namespace {

// Also cleans up a half-built buffer, which is why each member is tested: when creation fails
// early the GL names are still 0 and no GL call is made.
void freeBuffer(JovGPUGlyphBuffer *buffer)
{
    if (buffer->vertices != nullptr) {
        JovArray_release(buffer->vertices);
    }
    if (buffer->arrayBuffer != 0) {
        glDeleteBuffers(1, &buffer->arrayBuffer);
    }
    if (buffer->hasVertexArray && buffer->vertexArray != 0) {
        glDeleteVertexArrays(1, &buffer->vertexArray);
    }
    delete buffer;
}

void addPoint(JovGPUGlyphExtents *e, double x, double y)
{
    // The first point replaces an empty box outright; merging it would wrongly draw the
    // placeholder 0 and -1 into the extents.
    if (e->minX > e->maxX || e->minY > e->maxY) {
        *e = {x, y, x, y};
        return;
    }
    e->minX = std::min(e->minX, x);
    e->minY = std::min(e->minY, y);
    e->maxX = std::max(e->maxX, x);
    e->maxY = std::max(e->maxY, y);
}

// Builds one corner of the glyph's quad; cx and cy are 0 or 1 and choose the minimum or maximum
// side of its extents.
JovGPUGlyphVertex corner(double px, double py, double size, const JovGPUGlyphRecord &g, int cx, int cy)
{
    JovGPUGlyphVertex v;
    v.x = static_cast<float>(px + size * (cx ? g.extents.maxX : g.extents.minX));
    // Glyph extents grow upwards while the pen's y grows downwards, hence the subtraction:
    // baseline 100, size 32 and maxY 0.75 put the top edge at 76.
    v.y = static_cast<float>(py - size * (cy ? g.extents.maxY : g.extents.minY));
    // Packs three values into one float: the corner bit lowest, then the bitmap width, then the
    // atlas column. Column 3, width 20 and the right corner give 1 + 2 * (192 + 20) = 425. The
    // width must stay below 64, which loadGlyph ensures, or it would spill into the column.
    v.z = static_cast<float>(cx + 2 * (g.atlasX * 64 + g.nominalWidth));
    v.w = static_cast<float>(cy + 2 * (g.atlasY * 64 + g.nominalHeight));
    return v;
}

/* Appends the glyph's two triangles; false when memory ran out (the
 * buffer then holds whole quads only). */
bool appendQuad(JovGPUGlyphBuffer *buffer, double size, const JovGPUGlyphRecord &g)
{
    JovGPUGlyphVertex c[4] = {corner(buffer->penX, buffer->penY, size, g, 0, 0),
                              corner(buffer->penX, buffer->penY, size, g, 0, 1),
                              corner(buffer->penX, buffer->penY, size, g, 1, 0),
                              corner(buffer->penX, buffer->penY, size, g, 1, 1)};
    // Corners 1 and 2 are the shared diagonal, so the two triangles cover the rectangle without
    // overlapping.
    static const int kOrder[6] = {0, 1, 2, 1, 2, 3};
    size_t before = JovArray_getLength(buffer->vertices);
    for (int i : kOrder) {
        if (JovArray_append(buffer->vertices, &c[i]) != 0) {
            // Drops the vertices of this quad already appended; a leftover part would shift the
            // grouping into triangles for every later glyph.
            JovArray_trim(buffer->vertices, before);
            return false;
        }
    }
    // The ink box grows only after all six vertices are stored, so a dropped glyph does not count.
    for (const JovGPUGlyphVertex &v : c) {
        addPoint(&buffer->ink, v.x, v.y);
    }
    return true;
}

} // namespace

JovGPUGlyphBuffer *JovGPUGlyphBuffer_create(void)
{
    auto *buffer = new (std::nothrow) JovGPUGlyphBuffer;
    if (buffer == nullptr) {
        return nullptr;
    }
    buffer->cell = sceneglyph::makeCell<JovGPUGlyphBuffer, freeBuffer>(buffer);
    buffer->vertices = JovArray_createFixed(sizeof(JovGPUGlyphVertex));
    if (buffer->cell == nullptr || buffer->vertices == nullptr) {
        // Once the cell exists it owns the buffer and must be the one to free it; without a cell
        // the buffer is freed directly.
        if (buffer->cell != nullptr) {
            JovRef_release(buffer->cell);
        } else {
            freeBuffer(buffer);
        }
        return nullptr;
    }
    if (JovGPU_hasVAO()) {
        glGenVertexArrays(1, &buffer->vertexArray);
        glBindVertexArray(buffer->vertexArray);
        buffer->hasVertexArray = 1;
        JovGPU_checkGLError("%s:%d", __FILE__, __LINE__);
    }
    glGenBuffers(1, &buffer->arrayBuffer);
    JovGPU_checkGLError("%s:%d", __FILE__, __LINE__);
    return buffer;
}

JovGPUGlyphBuffer *JovGPUGlyphBuffer_retain(JovGPUGlyphBuffer *buffer)
{
    if (buffer != nullptr) {
        JovRef_retain(buffer->cell);
    }
    return buffer;
}

void JovGPUGlyphBuffer_release(JovGPUGlyphBuffer *buffer)
{
    if (buffer != nullptr) {
        JovRef_release(buffer->cell);
    }
}

// Empties the text and both boxes but leaves the pen where it is; use moveTo to start again
// elsewhere.
void JovGPUGlyphBuffer_clear(JovGPUGlyphBuffer *buffer)
{
    if (buffer == nullptr) {
        return;
    }
    JovArray_reset(buffer->vertices);
    buffer->ink = {0, 0, -1, -1};
    buffer->logical = {0, 0, -1, -1};
    buffer->dirty = 1;
}

void JovGPUGlyphBuffer_moveTo(JovGPUGlyphBuffer *buffer, double x, double y)
{
    if (buffer != nullptr) {
        buffer->penX = x;
        buffer->penY = y;
    }
}

void JovGPUGlyphBuffer_currentPoint(JovGPUGlyphBuffer *buffer, double *xOut, double *yOut)
{
    if (xOut != nullptr) {
        *xOut = buffer != nullptr ? buffer->penX : 0;
    }
    if (yOut != nullptr) {
        *yOut = buffer != nullptr ? buffer->penY : 0;
    }
}

// A null buffer leaves the outputs untouched, whereas currentPoint writes zeros in that case.
void JovGPUGlyphBuffer_extents(JovGPUGlyphBuffer *buffer, JovGPUGlyphExtents *inkOut,
                               JovGPUGlyphExtents *logicalOut)
{
    if (buffer == nullptr) {
        return;
    }
    if (inkOut != nullptr) {
        *inkOut = buffer->ink;
    }
    if (logicalOut != nullptr) {
        *logicalOut = buffer->logical;
    }
}

// The count is in vertices, six for each quad, and the result is null when there are none.
const JovGPUGlyphVertex *JovGPUGlyphBuffer_vertices(JovGPUGlyphBuffer *buffer, size_t *countOut)
{
    size_t count = buffer != nullptr ? JovArray_getLength(buffer->vertices) : 0;
    if (countOut != nullptr) {
        *countOut = count;
    }
    return count > 0 ? static_cast<const JovGPUGlyphVertex *>(JovArray_getArray(buffer->vertices)) : nullptr;
}

double JovGPUGlyphBuffer_addText(JovGPUGlyphBuffer *buffer, const char *utf8, JovGPUGlyphFont *font, double size)
{
    if (buffer == nullptr) {
        return 0;
    }
    const double lineStart = buffer->penX;
    // The pen is taken as the top of the line and moved down to the baseline. From y 20 at size
    // 16, the baselines of two lines are 36 and 52. The pen stays on the last baseline, so another
    // call without moveTo starts one size lower.
    buffer->penY += size;
    FT_Face face = JovGPUGlyphFont_getFace(font);
    const auto *cursor = reinterpret_cast<const unsigned char *>(utf8 != nullptr ? utf8 : "");
    uint16_t code = 0;
    bool skipped = false;
    bool dropped = false;
    while (sceneglyph::decodeUtf8(&cursor, &code, &skipped)) {
        if (skipped) {
            continue;
        }
        if (code == '\n') {
            buffer->penX = lineStart;
            buffer->penY += size;
            continue;
        }
        // Without a face only newlines still have an effect on the pen.
        if (face == nullptr) {
            continue;
        }
        JovGPUGlyphRecord g;
        JovGPUGlyphFont_getGlyph(font, FT_Get_Char_Index(face, code), &g);
        // A glyph without ink or without an atlas position gets no quad, but it still widens the
        // logical box and advances the pen below, as does one dropped for lack of memory.
        if (!g.isEmpty && g.placed && !appendQuad(buffer, size, g)) {
            dropped = true;
        }
        // The logical box spans one size above the baseline and the full advance, so spaces count
        // too: pen (10, 36), size 16 and advance 0.5 add the box from (10, 20) to (18, 36).
        addPoint(&buffer->logical, buffer->penX, buffer->penY - size);
        addPoint(&buffer->logical, buffer->penX + g.advance * size, buffer->penY);
        buffer->penX += g.advance * size;
    }
    if (dropped) {
        JovLog_print(JOVLOG_WARNING, "jovgpu::glyph", "out of memory for glyph vertices: glyphs dropped");
    }
    buffer->dirty = 1;
    // This is the pen's x on the last line, not the widest line's end.
    return buffer->penX;
}

void JovGPUGlyphBuffer_draw(JovGPUGlyphBuffer *buffer)
{
    if (buffer == nullptr) {
        return;
    }
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    JovGPU_checkGLError("%s:%d", __FILE__, __LINE__);
    if (buffer->hasVertexArray) {
        glBindVertexArray(buffer->vertexArray);
        JovGPU_checkGLError("%s:%d", __FILE__, __LINE__);
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer->arrayBuffer);
    JovGPU_checkGLError("%s:%d", __FILE__, __LINE__);
    size_t count = JovArray_getLength(buffer->vertices);
    // The upload does not depend on a program being in use, so dirty can be cleared even when
    // nothing is drawn below.
    if (buffer->dirty) {
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(JovGPUGlyphVertex)),
                     JovArray_getArray(buffer->vertices), GL_STATIC_DRAW);
        JovGPU_checkGLError("%s:%d", __FILE__, __LINE__);
        buffer->dirty = 0;
    }
    // The location is -1 when there is no program or it has no active attribute of that name;
    // drawing is then skipped.
    GLint location = program != 0 ? glGetAttribLocation(static_cast<GLuint>(program), "a_glyph_vertex") : -1;
    if (location >= 0 && count > 0) {
        GLuint index = static_cast<GLuint>(location);
        glEnableVertexAttribArray(index);
        // The null pointer means offset 0 in the bound array buffer, so the buffer has to remain
        // bound until this call.
        glVertexAttribPointer(index, 4, GL_FLOAT, GL_FALSE, sizeof(JovGPUGlyphVertex), nullptr);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(count));
        glDisableVertexAttribArray(index);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
