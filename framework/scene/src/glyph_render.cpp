/*
 * glyph_render.cpp -- the GPU text renderer: a text program, a draw buffer
 * and a glyph cache over the built-in regular font, and a view state that
 * fits the text's logical box into the viewport and spins it slowly by the
 * time between draws. Needs the GL context to be current; the program's
 * shaders are glyph_shader.cpp, the data side glyph_cache.cpp and
 * glyph_buffer.cpp.
 */
#include "glyph_render.h"
#include "scene_guard.hpp"

// Must come before the GL headers: glext.h declares prototypes for calls such as
// glBlendFuncSeparate only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovgpu.h>
#include <jovsal/assert.h>
#include <jovsal/jtime.h>
#include <jovsal/linear.h>
#include <jovsal/log.h>

#include <algorithm>
#include <atomic>
#include <new>

// Holds everything one renderer owns plus its view state. Creation fills the handles in steps and
// may stop partway, so each starts null; the view defaults here are also what
// JovGPUGlyph_resetView goes back to.
struct JovGPUGlyph {
    // Counts references; the last release runs freeRenderer on the record.
    JovRef *cell = nullptr;
    JovGPUGlyphProgram *program = nullptr;
    JovGPUGlyphBuffer *buffer = nullptr;
    JovGPUGlyphFont *font = nullptr;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    /* View state. */
    float rotation[4] = {0, 0, 0, 1};
    double scale = 1.0;
    double translateX = 0, translateY = 0;
    // Ratio of the longer viewport side to the near plane distance: a larger value brings the eye
    // closer and strengthens the perspective.
    double perspective = 4.0;
    float axis[3] = {0, 0, 1};
    float speed = 0.001f; /* radians per millisecond */
    int animate = 1;
    // Counts draws that advanced the spin, so it stands still while animate is 0.
    int frames = 0;
    int64_t lastDraw = 0;
};

namespace {

// Replacement time source in milliseconds; null selects Jtime_ticksms.
std::atomic<int64_t (*)(void)> gClock{nullptr};

int64_t nowMs()
{
    // Loaded once, so a clock cleared by another thread between the test and the call cannot turn
    // into a null call.
    int64_t (*clock)(void) = gClock.load();
    return clock != nullptr ? clock() : Jtime_ticksms();
}

// Runs from the cell's last release, also for a half-built renderer. The font goes before the face
// it was created over, and the face before its library, because FT_Done_FreeType destroys the
// faces still open in it.
void freeRenderer(JovGPUGlyph *renderer)
{
    JovGPUGlyphBuffer_release(renderer->buffer);
    JovGPUGlyphFont_release(renderer->font);
    sceneglyph::releaseProgram(renderer->program);
    if (renderer->face != nullptr) {
        FT_Done_Face(renderer->face);
    }
    if (renderer->library != nullptr) {
        FT_Done_FreeType(renderer->library);
    }
    delete renderer;
}

/* Opens the built-in regular font as a face of the renderer's library. */
FT_Face openBuiltinFace(FT_Library library)
{
    size_t size = 0;
    const unsigned char *bytes = JovFT_builtinFont("sans", &size);
    Jstream *stream = Jstream_createMemory(bytes, size);
    if (stream == nullptr) {
        return nullptr;
    }
    Jstream_setAutoRelease(stream, 1);
    FT_Face face = JovFT_openFace(library, stream, 0);
    // Drops only the local reference. JovFT_openFace retained its own, which lasts until
    // FT_Done_Face closes the stream.
    Jstream_release(stream);
    return face;
}

/* M = the view's projection, spin and fit of the logical box into a w x h
 * viewport (column vectors, each step as written). */
void viewMatrix(const JovGPUGlyph *r, int w, int h, const JovGPUGlyphExtents &box, float m[16])
{
    // The frustum is sized so that one unit at its middle depth covers one viewport pixel. For 800
    // x 600, d is 800, nearZ 200, farZ 1000 and g 1/6: the half width is 133.3 at the near plane
    // and 400 at depth 600, where the next translation puts the text plane.
    const double d = std::max(w, h);
    const double nearZ = d / r->perspective;
    const double farZ = nearZ + d;
    const double g = nearZ / (2 * nearZ + d);
    JovLinear_mat4x4_scale(m, nullptr, static_cast<float>(r->scale), static_cast<float>(r->scale), 1);
    JovLinear_mat4x4_translate(m, m, static_cast<float>(r->translateX), static_cast<float>(r->translateY), 0);
    JovLinear_mat4x4_frustum(m, m, static_cast<float>(-w * g), static_cast<float>(w * g), static_cast<float>(-h * g),
                             static_cast<float>(h * g), static_cast<float>(nearZ), static_cast<float>(farZ));
    JovLinear_mat4x4_translate(m, m, 0, 0, static_cast<float>(-(nearZ + d / 2)));
    float rotation[16];
    JovLinear_mat4x4_quaternion(rotation, r->rotation);
    JovLinear_mat4x4_multiply(m, rotation, m);
    // Turns y over, since the view's y axis points up while the text box is laid out with y
    // growing downward.
    JovLinear_mat4x4_scale(m, m, 1, -1, 1);
    const double bw = box.maxX - box.minX;
    const double bh = box.maxY - box.minY;
    // An empty or inverted box skips the fit, which also avoids dividing by zero.
    if (bw > 0 && bh > 0) {
        // The tighter side decides and 10 percent is left as margin: a 100 x 20 box in 800 x 600
        // gives min(8, 30) * 0.9 = 7.2, so the text is 720 pixels wide. The translation then
        // centres the box on the origin, so the spin turns about its middle.
        const float k = static_cast<float>(0.9 * std::min(w / bw, h / bh));
        JovLinear_mat4x4_scale(m, m, k, k, 1);
        JovLinear_mat4x4_translate(m, m, static_cast<float>(-(box.maxX + box.minX) / 2),
                                   static_cast<float>(-(box.maxY + box.minY) / 2), 0);
    }
}

/* Steps 4 and 5 of creation: face, font, buffer with "hello", uniforms. */
bool fillRenderer(JovGPUGlyph *renderer)
{
    renderer->face = openBuiltinFace(renderer->library);
    if (renderer->face == nullptr) {
        return false;
    }
    // The font shares the program's atlas, so its glyphs land in the texture that the program's
    // shader samples.
    renderer->font = JovGPUGlyphFont_create(renderer->face, renderer->program->atlas);
    renderer->buffer = JovGPUGlyphBuffer_create();
    if (renderer->font == nullptr || renderer->buffer == nullptr) {
        return false;
    }
    JovGPUGlyphBuffer_addText(renderer->buffer, "hello", renderer->font, 20);
    JovGPUGlyphFont_printStats(renderer->font);
    // Uniform values stay with the linked program, so a draw has to update only the matrix.
    JovGPUGlyphProgram_setUniforms(renderer->program);
    return true;
}

} // namespace

void JovGPUGlyph_setClock(int64_t (*clock)(void))
{
    gClock.store(clock);
}

// Builds the renderer in stages and returns null if one fails. On a link failure *linkFailed is 1
// and *infoLog may hold a JovMem block that the caller frees.
JovGPUGlyph *JovGPUGlyph_createReport(int *linkFailed, char **infoLog)
{
    int failed = 0;
    if (infoLog != nullptr) {
        *infoLog = nullptr;
    }
    scene::NewRef<JovGPUGlyph> fresh(new (std::nothrow) JovGPUGlyph);
    if (!fresh) {
        return nullptr;
    }
    fresh.get()->cell = sceneglyph::makeCell<JovGPUGlyph, freeRenderer>(fresh.get());
    if (fresh.get()->cell == nullptr) {
        return nullptr;
    }
    /* From here the cell owns the renderer: its release frees it. */
    scene::GlyphRef guard(fresh.take());
    JovGPUGlyph *renderer = guard.get();
    // Starts the interval here, so the first draw does not spin by the whole clock value.
    renderer->lastDraw = nowMs();
    // createProgram makes the atlas on the active texture unit, so the unit is chosen first.
    glActiveTexture(GL_TEXTURE0);
    renderer->program = sceneglyph::createProgram(&failed, infoLog);
    if (linkFailed != nullptr) {
        *linkFailed = failed;
    }
    bool ok = renderer->program != nullptr && FT_Init_FreeType(&renderer->library) == 0;
    if (!ok) {
        // Keeps freeRenderer from closing a library that was never initialised.
        renderer->library = nullptr;
    }
    if (!ok || !fillRenderer(renderer)) {
        return nullptr;
    }
    return guard.take();
}

JovGPUGlyph *JovGPUGlyph_create(void)
{
    return JovGPUGlyph_createReport(nullptr, nullptr);
}

JovGPUGlyph *JovGPUGlyph_retain(JovGPUGlyph *renderer)
{
    if (renderer != nullptr) {
        JovRef_retain(renderer->cell);
    }
    return renderer;
}

void JovGPUGlyph_release(JovGPUGlyph *renderer)
{
    if (renderer != nullptr) {
        JovRef_release(renderer->cell);
    }
}

// The pointer is borrowed: no reference is added, as with the font and buffer getters below.
JovGPUGlyphProgram *JovGPUGlyph_getProgram(JovGPUGlyph *renderer)
{
    return renderer != nullptr ? renderer->program : nullptr;
}

JovGPUGlyphFont *JovGPUGlyph_getFont(JovGPUGlyph *renderer)
{
    return renderer != nullptr ? renderer->font : nullptr;
}

JovGPUGlyphBuffer *JovGPUGlyph_getBuffer(JovGPUGlyph *renderer)
{
    return renderer != nullptr ? renderer->buffer : nullptr;
}

// Either output may be null. With a null renderer both are left unwritten.
void JovGPUGlyph_getRotation(JovGPUGlyph *renderer, float quaternion[4], int *framesOut)
{
    if (renderer == nullptr) {
        return;
    }
    if (quaternion != nullptr) {
        std::copy(renderer->rotation, renderer->rotation + 4, quaternion);
    }
    if (framesOut != nullptr) {
        *framesOut = renderer->frames;
    }
}

// Text is added without clearing what the buffer holds; a null text clears it and puts the pen
// back at the origin. To replace the text, call with null first. The result is 0 in every case.
int JovGPUGlyph_setText(JovGPUGlyph *renderer, const char *text, double size)
{
    if (renderer == nullptr) {
        return 0;
    }
    if (renderer->buffer == nullptr) {
        renderer->buffer = JovGPUGlyphBuffer_create();
        if (renderer->buffer == nullptr) {
            return 0;
        }
    }
    if (text != nullptr) {
        JovGPUGlyphBuffer_addText(renderer->buffer, text, renderer->font, size);
    } else {
        JovGPUGlyphBuffer_clear(renderer->buffer);
        JovGPUGlyphBuffer_moveTo(renderer->buffer, 0, 0);
    }
    return 0;
}

int JovGPUGlyph_useProgram(JovGPUGlyph *renderer)
{
    if (renderer == nullptr) {
        return 0;
    }
    glUseProgram(JovGPUGlyphProgram_getProgram(renderer->program));
    JovGPU_checkGLError("glyph use program");
    return 0;
}

// Advances the spin, rebuilds the matrix from the current viewport and draws the buffer.
int JovGPUGlyph_draw(JovGPUGlyph *renderer)
{
    if (renderer == nullptr) {
        return 0;
    }
    // Has to precede setMatrix, which writes to whichever program is current.
    JovGPUGlyph_useProgram(renderer);
    const int64_t now = nowMs();
    if (renderer->animate) {
        float q[4];
        // The angle follows elapsed time, not the frame count: 16 ms at 0.001 gives 0.016 radians,
        // a full turn in about 6.3 seconds.
        JovLinear_quaternion_fromAxis(q, renderer->axis, static_cast<float>(now - renderer->lastDraw) * renderer->speed);
        float composed[4];
        JovLinear_quaternion_add(composed, renderer->rotation, q);
        std::copy(composed, composed + 4, renderer->rotation);
        renderer->frames += 1;
    }
    // Updated even when not animating, so turning the animation back on does not jump by the
    // paused time.
    renderer->lastDraw = now;

    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Starts inverted, so viewMatrix skips the fit if no extents are filled in.
    JovGPUGlyphExtents box{0, 0, -1, -1};
    JovGPUGlyphBuffer_extents(renderer->buffer, nullptr, &box);
    float m[16];
    viewMatrix(renderer, viewport[2], viewport[3], box, m);
    JovGPUGlyphProgram_setMatrix(renderer->program, m);
    JovGPU_checkGLError("glyph set matrix");

    glEnable(GL_BLEND);
    // Alpha has its own source factor of one: a 0.8 alpha over an empty target stores 0.8, where
    // the colour factors would store 0.64.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    JovGPUGlyphAtlas_bind(renderer->program->atlas);
    JovGPUGlyphBuffer_draw(renderer->buffer);
    return 0;
}

void JovGPUGlyph_resetView(JovGPUGlyph *renderer)
{
    if (renderer == nullptr) {
        return;
    }
    const int animate = renderer->animate;
    // A default-built record supplies the starting values, so they are written only in the struct.
    // Handles are not copied from it, and animate keeps its current setting.
    const JovGPUGlyph start;
    std::copy(start.rotation, start.rotation + 4, renderer->rotation);
    renderer->scale = start.scale;
    renderer->translateX = start.translateX;
    renderer->translateY = start.translateY;
    renderer->perspective = start.perspective;
    std::copy(start.axis, start.axis + 3, renderer->axis);
    renderer->speed = start.speed;
    renderer->frames = 0;
    // Without this the next draw would turn the fresh rotation by the time since the last draw.
    renderer->lastDraw = nowMs();
    renderer->animate = animate;
}
