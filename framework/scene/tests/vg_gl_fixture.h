/*
 * vg_gl_fixture.h -- what the vector kit's GL tests share: an offscreen
 * context of the API and version the environment asks for (VGTEST_API
 * "gles" or "gl", VGTEST_VERSION "3.1"; GL ES 3.1 by default) with a
 * 400 x 400 framebuffer object carrying a stencil buffer, the drawing
 * language the cairo reference script also reads, and the image metrics of
 * the comparisons.
 */
#ifndef SCENE_TESTS_VG_GL_FIXTURE_H
#define SCENE_TESTS_VG_GL_FIXTURE_H

#include <gtest/gtest.h>

#include <jovgpu.h>
#include <scene/vg.h>

#include "vgkit.h"

#include <EGL/egl.h>
// Renders a small line-based drawing language through the vector kit into an offscreen framebuffer
// and measures the result against cairo's rendering of the same text. Constructing a Target makes
// a context current and leaves its framebuffer bound, so clear, draw and read all act on it
// without being told; its ok flag says whether that worked. The pixels read back and the bytes
// from cairoReference then go into compare, which needs both in the same row order. The macro
// defined here has to come before the GL headers, because glext.h declares its prototypes only
// when it is set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace vgtest {

// A variable set to nothing counts as unset, so "VGTEST_API=" also gives the fallback.
inline std::string env(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

/* An offscreen GL context current on this thread with a framebuffer object bound. */
struct Target {
    // Used for the storage of the renderbuffers during construction, so changing them afterwards
    // resizes nothing.
    int width = 400, height = 400;
    JovGPUContext *es = nullptr;  /* GL ES: the GPU layer's offscreen context */
    // These three stay at their EGL_NO_ values on the GL ES path, where es alone holds the
    // context; the destructor tells the two paths apart by that.
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    // Zero until makeFramebuffer runs, which lets the destructor skip its GL calls when there was
    // never a context.
    GLuint fbo = 0, color = 0, stencil = 0;
    // True only when a context was made and the framebuffer is complete; a test has to check it
    // before drawing.
    bool ok = false;

    Target()
    {
        std::string api = env("VGTEST_API", "gles");
        std::string version = env("VGTEST_VERSION", api == "gles" ? "3.1" : "4.5");
        int major = std::atoi(version.c_str());
        // The version must contain a dot: in "3.1" it is at index 1, so atoi starts at index 2 and
        // gives 1.
        int minor = std::atoi(version.c_str() + version.find('.') + 1);
        JovGPUConf *conf = JovGPUConf_create();
        if (api == "gles") {
            JovGPUConf_setGLESVersion(conf, major, minor);
            es = JovGPUContext_createEGLOffscreenConf(nullptr, conf);
        } else {
            display = JovGPU_findOffscreenDisplayEGL();
            JovGPUConf_setGLAPI(conf, 1);
            JovGPUConf_setGLVersion(conf, major, minor);
            JovGPUConf_setStencil(conf, 8);
            EGLConfig config = nullptr;
            context = JovGPU_createContextEGL(conf, display, EGL_PBUFFER_BIT, nullptr, &config);
            if (context != EGL_NO_CONTEXT) {
                // The small pbuffer only gives eglMakeCurrent a surface to bind. Drawing goes to
                // the framebuffer object, so 16 x 16 does not limit the image.
                surface = static_cast<EGLSurface>(JovGPU_createPbufferEGL(display, config, 16, 16));
                eglMakeCurrent(display, surface, surface, context);
            }
        }
        // Released ahead of the early return, so that success and failure both drop it.
        JovGPUConf_release(conf);
        if (es == nullptr && context == EGL_NO_CONTEXT) {
            return;
        }
        ok = makeFramebuffer();
    }

    // Needs a current context. Leaves the framebuffer bound and the viewport set to its full size,
    // and returns whether GL calls it complete.
    bool makeFramebuffer()
    {
        int version = 0;
        int glApi = JovGPU_getGLApi(&version);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);  // GL ES 2: OES_rgb8_rgba8
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        glGenRenderbuffers(1, &stencil);
        glBindRenderbuffer(GL_RENDERBUFFER, stencil);
        // Packed depth and stencil storage is not core in GL ES 2, so that case gets a
        // stencil-only buffer.
        if (glApi == 2 && version < 300) {
            glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, width, height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);
        } else {
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
            // One renderbuffer serves both attachment points, so the destructor has just two
            // renderbuffers to delete in either case.
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, stencil);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);
        }
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        // A new context takes its viewport from the first surface bound to it, which on the
        // desktop GL path is the 16 x 16 pbuffer.
        glViewport(0, 0, width, height);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    // The GL objects go first, while the context that owns them is still current; the context
    // follows.
    ~Target()
    {
        if (fbo != 0) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &fbo);
            glDeleteRenderbuffers(1, &color);
            glDeleteRenderbuffers(1, &stencil);
        }
        if (es != nullptr) {
            JovGPUContext_release(es);
        }
        if (context != EGL_NO_CONTEXT) {
            // EGL only marks a context for deletion while it is current, so it is detached from
            // the thread first.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroySurface(display, surface);
            eglDestroyContext(display, context);
        }
    }

    // The default is the opaque black that the cairo surface also starts from, so pixels no shape
    // covers agree in compare.
    void clear(float r = 0, float g = 0, float b = 0, float a = 1)
    {
        glClearColor(r, g, b, a);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }

    /* The framebuffer as RGBA rows, top row first. */
    std::vector<uint8_t> read() const
    {
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        // Four bytes a pixel keep every row a multiple of GL's default pack alignment of 4, so the
        // rows arrive without padding.
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        std::vector<uint8_t> flipped(pixels.size());
        // GL returns the bottom row first. With 400 rows, output row 0 is copied from row 399.
        for (int y = 0; y < height; y++) {
            std::memcpy(&flipped[static_cast<size_t>(y) * width * 4],
                        &pixels[static_cast<size_t>(height - 1 - y) * width * 4], static_cast<size_t>(width) * 4);
        }
        return flipped;
    }
};

// Advances the stream, so repeated calls read successive colours. A line that ends after three
// numbers leaves alpha at 1.
inline uint32_t packColor(std::istringstream &in)
{
    float r = 0, g = 0, b = 0, a = 1;
    in >> r >> g >> b >> a;
    return JovGPUVG_colorf(r, g, b, a);
}

/* Runs a drawing (one operation a line, see vg_cairo_ref.py) through vg. */
inline void draw(JovGPUVG *vg, const std::string &ops)
{
    std::istringstream lines(ops);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string op;
        // Empty and blank lines hold no word and are skipped.
        if (!(in >> op)) {
            continue;
        }
        // Operands that the line leaves out stay zero.
        float a[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        if (op == "fillcolor") {
            JovGPUVG_fillColor(vg, packColor(in));
            continue;
        }
        if (op == "strokecolor") {
            JovGPUVG_strokeColor(vg, packColor(in));
            continue;
        }
        if (op == "imagepattern") {
            std::string path;
            float ox = 0, oy = 0;
            in >> path >> ox >> oy;
            int image = JovGPUVG_createImage(vg, path.c_str(), nullptr, 0, 0);
            EXPECT_GT(image, 0) << path;
            int w = 0, h = 0;
            // The pattern gets the image's own size, so one image pixel covers one drawing unit
            // before any transform.
            vgkImageSize(JovGPUVG_getNVGContext(vg), image, &w, &h);
            JovGPUVGPaint *paint = JovGPUVGPaint_create();
            JovGPUVG_imagePattern(vg, paint, ox, oy, static_cast<float>(w), static_cast<float>(h), 0, image, 1);
            JovGPUVG_fillPaint(vg, paint);
            JovGPUVGPaint_release(paint);
            continue;
        }
        if (op == "lineargradient" || op == "radialgradient" || op == "boxgradient") {
            float g[6] = {0, 0, 0, 0, 0, 0};
            // The number of values read has to be exact, because the two colours follow in the
            // same stream.
            for (int i = 0; i < (op == "boxgradient" ? 6 : 4); i++) {
                in >> g[i];
            }
            // Declarators are initialised from left to right, so the inner colour is read first.
            // As two arguments of one call their order would be unspecified.
            uint32_t inner = packColor(in), outer = packColor(in);
            JovGPUVGPaint *paint = JovGPUVGPaint_create();
            if (op == "lineargradient") {
                JovGPUVG_linearGradient(vg, paint, g[0], g[1], g[2], g[3], inner, outer);
            } else if (op == "radialgradient") {
                JovGPUVG_radialGradient(vg, paint, g[0], g[1], g[2], g[3], inner, outer);
            } else {
                JovGPUVG_boxGradient(vg, paint, g[0], g[1], g[2], g[3], g[4], g[5], inner, outer);
            }
            JovGPUVG_fillPaint(vg, paint);
            JovGPUVGPaint_release(paint);
            continue;
        }
        for (float &v : a) {
            in >> v;
        }
        // The chain ends in a test failure, so a misspelt operation cannot pass as a missing
        // shape.
        if (op == "push") JovGPUVG_save(vg);
        else if (op == "pop") JovGPUVG_restore(vg);
        else if (op == "translate") JovGPUVG_translate(vg, a[0], a[1]);
        else if (op == "scale") JovGPUVG_scale(vg, a[0], a[1]);
        else if (op == "rotate") JovGPUVG_rotate(vg, a[0]);
        else if (op == "strokewidth") JovGPUVG_strokeWidth(vg, a[0]);
        else if (op == "begin") JovGPUVG_beginPath(vg);
        else if (op == "moveto") JovGPUVG_moveTo(vg, a[0], a[1]);
        else if (op == "lineto") JovGPUVG_lineTo(vg, a[0], a[1]);
        else if (op == "bezierto") JovGPUVG_bezierTo(vg, a[0], a[1], a[2], a[3], a[4], a[5]);
        else if (op == "quadto") JovGPUVG_quadTo(vg, a[0], a[1], a[2], a[3]);
        else if (op == "arcto") JovGPUVG_arcTo(vg, a[0], a[1], a[2], a[3], a[4]);
        else if (op == "close") JovGPUVG_closePath(vg);
        else if (op == "rect") JovGPUVG_rect(vg, a[0], a[1], a[2], a[3]);
        else if (op == "holerect") {
            JovGPUVG_rect(vg, a[0], a[1], a[2], a[3]);
            // NanoVG applies the winding to the current sub-path, so this has to follow the
            // rectangle it is meant for.
            JovGPUVG_pathWinding(vg, 1);
        }
        else if (op == "circle") JovGPUVG_circle(vg, a[0], a[1], a[2]);
        else if (op == "ellipse") JovGPUVG_ellipse(vg, a[0], a[1], a[2], a[3]);
        else if (op == "fill") JovGPUVG_fill(vg);
        else if (op == "stroke") JovGPUVG_stroke(vg);
        else ADD_FAILURE() << "unknown operation " << op;
    }
}

/* cairo's drawing of ops on an opaque black w x h surface (RGBA rows). */
inline std::vector<uint8_t> cairoReference(const std::string &ops, int w, int h)
{
    // Without SOURCE_DIR the test has to run from the root of the source tree.
    std::string dir = env("SOURCE_DIR", ".");
    std::string script = dir + "/framework/scene/tests/vg_cairo_ref.py";
    char name[] = "/tmp/vgref_XXXXXX";
    // Creating the file reserves a unique name. The descriptor is not needed, since the script is
    // given the name.
    int fd = mkstemp(name);
    if (fd >= 0) {
        close(fd);
    }
    std::string command = "/usr/bin/python3 " + script + " " + std::to_string(w) + " " + std::to_string(h) + " " + name;
    // The drawing goes in through the pipe and the image comes back through the file, so neither
    // side can block on the other's output.
    FILE *pipe = popen(command.c_str(), "w");
    std::vector<uint8_t> out;
    if (pipe == nullptr) {
        return out;
    }
    std::fwrite(ops.data(), 1, ops.size(), pipe);
    // pclose waits for the script, so the file is complete when it is read below. A failing script
    // gives an empty vector, which callers must rule out before compare.
    if (pclose(pipe) != 0) {
        return out;
    }
    std::ifstream in(name, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(name);
    return out;
}

// The first two values cover the whole image and move a little with edge smoothing; the interior
// counts look only at flat areas, where the levels should match exactly.
struct Comparison {
    double meanDiff;      /* mean absolute difference of the R, G, B levels */
    double areaRatio;     /* covered area (coverage-weighted) ours / reference */
    long interiorPixels;  /* reference pixels equal to their 8 neighbours */
    long interiorWrong;   /* of those, pixels where ours differs */
};

// Both images must hold w * h * 4 bytes, since the pixels are indexed unchecked. Alpha is ignored.
inline Comparison compare(const std::vector<uint8_t> &ours, const std::vector<uint8_t> &ref, int w, int h)
{
    Comparison c = {0, 0, 0, 0};
    double diff = 0, areaOurs = 0, areaRef = 0;
    auto at = [&](const std::vector<uint8_t> &img, int x, int y, int ch) {
        return static_cast<int>(img[(static_cast<size_t>(y) * w + x) * 4 + ch]);
    };
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // The brightest channel stands for coverage over black: a red pixel at level 128 adds
            // 128 / 255, about 0.5, to the area.
            int mo = 0, mr = 0;
            for (int ch = 0; ch < 3; ch++) {
                diff += std::abs(at(ours, x, y, ch) - at(ref, x, y, ch));
                mo = std::max(mo, at(ours, x, y, ch));
                mr = std::max(mr, at(ref, x, y, ch));
            }
            areaOurs += mo / 255.0;
            areaRef += mr / 255.0;
            // Border pixels lack some neighbours and black ones are background. A shape drawn
            // where the reference is black therefore shows in meanDiff and areaRatio but not in
            // interiorWrong.
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || mr == 0) {
                continue;
            }
            bool flat = true;
            for (int dy = -1; dy <= 1 && flat; dy++) {
                for (int dx = -1; dx <= 1 && flat; dx++) {
                    for (int ch = 0; ch < 3; ch++) {
                        flat = flat && at(ref, x + dx, y + dy, ch) == at(ref, x, y, ch);
                    }
                }
            }
            if (flat) {
                c.interiorPixels++;
                bool same = true;
                for (int ch = 0; ch < 3; ch++) {
                    same = same && at(ours, x, y, ch) == at(ref, x, y, ch);
                }
                c.interiorWrong += same ? 0 : 1;
            }
        }
    }
    // One channel off by 255 in a 2 x 2 image gives 255 / 12 = 21.25.
    c.meanDiff = diff / (3.0 * w * h);
    // An empty reference allows no division: two empty images count as equal with 1.0, and area
    // only in ours gives 2.0.
    c.areaRatio = areaRef > 0 ? areaOurs / areaRef : (areaOurs > 0 ? 2.0 : 1.0);
    return c;
}

/* Writes an RGBA image as a binary PPM (for looking at a failure). */
inline void savePPM(const std::string &path, const std::vector<uint8_t> &img, int w, int h)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    // PPM has no alpha channel, so three of each four bytes are written.
    for (size_t i = 0; i < img.size(); i += 4) {
        out.write(reinterpret_cast<const char *>(&img[i]), 3);
    }
}

} // namespace vgtest

#endif /* SCENE_TESTS_VG_GL_FIXTURE_H */
