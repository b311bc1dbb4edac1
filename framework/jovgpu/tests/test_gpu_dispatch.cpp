/*
 * test_gpu_dispatch.cpp -- the GL and EGL dispatch layer on Mesa without a
 * display: name tables against the Khronos registry, a surfaceless GLES
 * context through the engine's own egl* and gl* functions, per-context
 * tables and the thread's current table, races on the process table, and
 * the fatal stops for missing entries (fake resolvers, a fake libEGL).
 */
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <jovgpu.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

// Returns all that the command writes to stdout. The exit status is dropped, so a command that
// fails shows up only as short or empty output, and callers must assert on the size or on
// emptiness before they trust the result. If popen fails the string is empty too.
std::string run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return out;
}

// Splits text at newlines. getline drops each newline, and one at the very end adds no empty
// entry, so "a\nb\n" gives two lines and Python's print of N names gives exactly N.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(GpuDispatch, GLNamesMatchTheRegistry)
{
    // The registry's command names, less the eight EGL/Vulkan/KHR-callback
    // ones, plus the eight newer ones, in byte order: computed by Python.
    std::string source = std::getenv("SOURCE_DIR") ? std::getenv("SOURCE_DIR") : ".";
    // Without SOURCE_DIR the path is relative, so the test must then be started from the top of
    // the source tree.
    std::string tools = source + "/framework/jovgpu/tools/";
    // The text passes through three readers: C++ turns \\n into \n, the shell leaves that alone
    // inside double quotes, and Python reads it as a newline, while the plain \n ends separate the
    // Python statements. The names form a set, so duplicates collapse, and str.encode as the sort
    // key gives byte order.
    std::string script =
        "python3 -c \"import xml.etree.ElementTree as E\n"
        "r=E.parse('/usr/share/khronos-api/gl.xml').getroot()\n"
        "rd=lambda f:[l.strip() for l in open('" + tools + "'+f) if l.strip() and l[0]!='#']\n"
        "n={c.find('proto').find('name').text for c in r.find('commands')}\n"
        "n=(n-set(rd('gl_excluded_names.txt')))|set(rd('gl_extra_names.txt'))\n"
        "print('\\n'.join(sorted(n,key=str.encode)))\"";
    std::vector<std::string> expected = lines(run(script));
    // This has to stop the test on a mismatch, since the loop below indexes expected up to 3286.
    ASSERT_EQ(expected.size(), 3287u);
    for (int i = 0; i < 3287; ++i) {
        // Stops at the first difference: one missing or extra name shifts every later slot and
        // would otherwise report thousands of failures.
        ASSERT_STREQ(JovGPU_nameOfGL(i), expected[i].c_str()) << i;
    }
    struct Row {
        int line;
        const char *name;
        int32_t slot;
    } rows[] = {
        {__LINE__, "glAccum", 0},
        {__LINE__, "glDrawArrays", 546},
        {__LINE__, "glGetError", 917},
        {__LINE__, "glWriteMaskEXT", 3286},
        {__LINE__, "glEGLImageTargetTexture2DOES", -1},  // excluded from the table
        {__LINE__, "gldrawarrays", -1},                  // case matters
        {__LINE__, "glDrawArray", -1},                   // no prefix matching
        {__LINE__, "", -1},
        {__LINE__, nullptr, -1},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(JovGPU_indexGL(row.name), row.slot) << "line " << row.line;
    }
    // Slots run from 0 to 3286, so these two probe one past the end and one before the start.
    EXPECT_EQ(JovGPU_nameOfGL(3287), nullptr);
    EXPECT_EQ(JovGPU_nameOfGL(-1), nullptr);
}

TEST(GpuDispatch, EGLAndGLXNames)
{
    struct Row {
        int line;
        const char *name;
        int32_t slot;
    } rows[] = {
        {__LINE__, "eglBindAPI", 0},          {__LINE__, "eglChooseConfig", 2},
        {__LINE__, "eglCreateContext", 15},   {__LINE__, "eglDestroyContext", 39},
        {__LINE__, "eglGetProcAddress", 69},  {__LINE__, "eglMakeCurrent", 79},
        {__LINE__, "eglQueryString", 107},    {__LINE__, "eglWaitSync", 142},
        {__LINE__, "eglWaitSyncKHR", 143},    {__LINE__, "eglNothing", -1},
        {__LINE__, "", -1},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(JovGPU_indexEGL(row.name), row.slot) << "line " << row.line;
    }
    // The last slot, then one past it.
    EXPECT_STREQ(JovGPU_nameOfEGL(143), "eglWaitSyncKHR");
    EXPECT_EQ(JovGPU_nameOfEGL(144), nullptr);

    std::vector<std::string> expected = lines(run(
        "python3 -c \"import xml.etree.ElementTree as E\n"
        "r=E.parse('/usr/share/khronos-api/glx.xml').getroot()\n"
        "print('\\n'.join(sorted([c.find('proto').find('name').text for c in r.find('commands')],key=str.encode)))\""));
    ASSERT_EQ(expected.size(), 134u);
    // Checks both directions, so slot to name and name to slot must be exact inverses for all 134
    // names.
    for (int i = 0; i < 134; ++i) {
        EXPECT_STREQ(JovGPU_nameOfGLX(i), expected[i].c_str()) << i;
        EXPECT_EQ(JovGPU_indexGLX(expected[i].c_str()), i);
    }
    EXPECT_EQ(JovGPU_nameOfGLX(134), nullptr);
}

TEST(GpuDispatch, NoGLLibraryIsLinked)
{
    // The path carries this process's own pid because /proc/self would be resolved by the ldd
    // command and name the wrong executable.
    std::string ldd = run("ldd /proc/" + std::to_string(getpid()) + "/exe");
    // With empty output every search below would find nothing and pass without having checked
    // anything.
    ASSERT_FALSE(ldd.empty());
    for (const char *library : {"libGL.so", "libOpenGL", "libEGL", "libGLESv2", "libGLX"}) {
        EXPECT_EQ(ldd.find(library), std::string::npos) << library << " in\n" << ldd;
    }
}

/* A surfaceless EGL display on Mesa, through the engine's own egl* functions. */
struct Surfaceless {
    EGLDisplay display = EGL_NO_DISPLAY;
    // A display that cannot be initialized is reset to EGL_NO_DISPLAY, so callers need only one
    // check to cover both ways of failing.
    Surfaceless()
    {
        display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            display = EGL_NO_DISPLAY;
        }
    }
    // The bound API is per-thread state that eglCreateContext reads, so the bind comes first on
    // whichever thread calls this. No config is needed because the tests never bind a surface.
    EGLContext context(EGLContext share = EGL_NO_CONTEXT)
    {
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        return eglCreateContext(display, EGL_NO_CONFIG_KHR, share, attributes);
    }
};

TEST(GpuDispatch, SurfacelessGLESContext)
{
    unsetenv("DISPLAY");
    Surfaceless egl;
    ASSERT_NE(egl.display, EGL_NO_DISPLAY);
    ASSERT_NE(JovGPU_getTableEGL(), nullptr);
    EGLContext context = egl.context();
    ASSERT_NE(context, EGL_NO_CONTEXT);
    // Taken after the context exists, so the increase of one checked below comes from
    // eglMakeCurrent and not from creating the context.
    int before = JovGPU_countContextTables();
    ASSERT_TRUE(eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
    JovStub *table = JovGPU_getCurrentTableGL();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(JovGPU_countContextTables(), before + 1);
    std::string version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    // rfind with position 0 can match only at the start, which makes this a prefix test that
    // ignores the rest of the version string.
    EXPECT_EQ(version.rfind("OpenGL ES 3.2 Mesa", 0), 0u) << version;
    EXPECT_EQ(glGetError(), 0u);
    EXPECT_NE(JovGPU_getFunctionGL(JovGPU_indexGL("glClear")), nullptr);

    // Letting the context go clears the thread's table. From then on glGetError answers 0 and
    // lookups give null, while a call such as glClear ends the process, as the death test below
    // expects. The table itself is counted until eglDestroyContext.
    eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    EXPECT_EQ(JovGPU_getCurrentTableGL(), nullptr);
    EXPECT_EQ(glGetError(), 0u);
    EXPECT_EQ(JovGPU_getFunctionGL(JovGPU_indexGL("glClear")), nullptr);
    eglDestroyContext(egl.display, context);
    EXPECT_EQ(JovGPU_countContextTables(), before);
}

TEST(GpuDispatchDeathTest, GLCallWithoutTableStops)
{
    // The threadsafe style starts the binary afresh for the child instead of only forking, which
    // matters when the driver or other tests may have left threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if glClear returns. The predicate accepts any other end, a
    // signal as well as a nonzero status, and the empty pattern puts no demand on stderr.
    EXPECT_EXIT(
        {
            JovGPU_setCurrentTableGL(nullptr);
            glClear(0);
            std::exit(0);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
}

TEST(GpuDispatch, TablesPerContextAndThread)
{
    Surfaceless egl;
    ASSERT_NE(egl.display, EGL_NO_DISPLAY);
    EGLContext a = egl.context();
    EGLContext b = egl.context();
    // The baseline is read once both contexts exist. Three eglMakeCurrent calls follow for two
    // contexts, so a count of before + 2 shows that the return to a reused its table.
    int before = JovGPU_countContextTables();
    eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, a);
    JovStub *tableA = JovGPU_getCurrentTableGL();
    eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, b);
    JovStub *tableB = JovGPU_getCurrentTableGL();
    eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, a);
    EXPECT_EQ(JovGPU_getCurrentTableGL(), tableA);
    EXPECT_NE(tableA, tableB);
    EXPECT_EQ(JovGPU_countContextTables(), before + 2);  // each loaded once

    // Released here, made current on another thread: the same table.
    eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    JovStub *seen = nullptr;
    // A context can be current on only one thread at a time, so the main thread has released a
    // above, and this thread releases it again before it ends. The join makes the plain write to
    // seen visible here.
    std::thread([&] {
        eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, a);
        seen = JovGPU_getCurrentTableGL();
        eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }).join();
    EXPECT_EQ(seen, tableA);

    // Context b is current nowhere by now, so only the table of a remains counted.
    eglDestroyContext(egl.display, b);
    EXPECT_EQ(JovGPU_countContextTables(), before + 1);

    // Destroyed while current on another thread: that thread keeps a usable
    // table (its own reference) until it lets the context go.
    std::atomic<int> step{0};
    std::string versionAfter;
    // The handshake through step fixes the order: 1 means that a is current on this thread, 2
    // means that the main thread has destroyed it. Without it the destroy could come before the
    // context is made current.
    std::thread other([&] {
        eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, a);
        step = 1;
        while (step.load() != 2) {
            std::this_thread::yield();
        }
        versionAfter = reinterpret_cast<const char *>(glGetString(GL_VERSION));
        glGetError();
        eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglReleaseThread();
    });
    while (step.load() != 1) {
        std::this_thread::yield();
    }
    eglDestroyContext(egl.display, a);
    // The count drops at the destroy although the other thread is still using the table, so it
    // does not measure how many tables are alive.
    EXPECT_EQ(JovGPU_countContextTables(), before);
    step = 2;
    other.join();
    EXPECT_EQ(versionAfter.rfind("OpenGL ES", 0), 0u);
}

TEST(GpuDispatch, ProcessTableRaceMakesOne)
{
    std::vector<std::thread> threads;
    // Sized up front so that each thread writes its own element and the vector never reallocates
    // under them.
    std::vector<JovStub *> seen(8);
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            while (!go) {
                std::this_thread::yield();
            }
            seen[i] = JovGPU_getTableEGL();
        });
    }
    // The threads spin until this store, so that their calls overlap as much as possible instead
    // of following the order of thread creation.
    go = true;
    for (auto &t : threads) {
        t.join();
    }
    for (JovStub *table : seen) {
        EXPECT_EQ(table, seen[0]);
    }
    EXPECT_NE(seen[0], nullptr);
}

// Resolves every name but glFlush to the address of a static int. That is enough for null checks,
// but such an entry is data and must never be called.
void *noFlush(JovStub *, const char *name)
{
    static int dummy;
    return std::string(name) == "glFlush" ? nullptr : &dummy;
}

TEST(GpuDispatchDeathTest, MissingEntryStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    JovStub *table = JovGPU_createTableGL();
    JovStub_setResolver(table, noFlush);
    // A name that resolves to null does not fail the load; it matters only when that entry is
    // called.
    ASSERT_EQ(JovStub_load(table), 0);
    JovGPU_setCurrentTableGL(table);
    EXPECT_EQ(JovGPU_getFunctionGL(JovGPU_indexGL("glFlush")), nullptr);
    EXPECT_NE(JovGPU_getFunctionGL(JovGPU_indexGL("glFinish")), nullptr);
    EXPECT_EXIT({ glFlush(); std::exit(0); },
                [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
    // The table stops being current before its reference is given up, so the thread is not left
    // pointing at it.
    JovGPU_setCurrentTableGL(nullptr);
    JovStub_release(table);
    EXPECT_EQ(JovGPU_glLoadHook(nullptr), -1);
}

/* Entries of a fake GL table that record what reached them. */
std::string gReached;

// Nine arguments are more than the integer registers hold on common 64-bit ABIs (six on x86-64
// System V, eight on AArch64), so the last ones travel on the stack.
void fakeTexImage2D(GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height, GLint border,
                    GLenum format, GLenum type, const void *pixels)
{
    std::ostringstream out;
    out << "teximage " << target << ' ' << level << ' ' << internal << ' ' << width << ' ' << height << ' '
        << border << ' ' << format << ' ' << type << ' ' << pixels;
    gReached = out.str();
}
void fakeClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    gReached = "clearcolor " + std::to_string(r) + ' ' + std::to_string(g) + ' ' + std::to_string(b) + ' ' +
               std::to_string(a);
}
void fakeUniform4f(GLint location, GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    gReached = "uniform " + std::to_string(location) + ' ' + std::to_string(x) + ' ' + std::to_string(y) + ' ' +
               std::to_string(z) + ' ' + std::to_string(w);
}
GLboolean fakeIsEnabled(GLenum cap)
{
    gReached = "isenabled " + std::to_string(cap);
    return GL_TRUE;
}
// Returns a nonzero error so that its answer can be told from the 0 that glGetError gives when no
// table is current.
GLenum fakeGetError()
{
    gReached = "geterror";
    return GL_INVALID_VALUE;
}
void fakeFlush() { gReached = "flush"; }

// Compares names by content and gives null for all but six, so a table loaded through it has only
// those entries.
void *fakeEntries(JovStub *, const char *name)
{
    static const std::pair<const char *, void *> entries[] = {
        {"glTexImage2D", reinterpret_cast<void *>(&fakeTexImage2D)},
        {"glClearColor", reinterpret_cast<void *>(&fakeClearColor)},
        {"glUniform4f", reinterpret_cast<void *>(&fakeUniform4f)},
        {"glIsEnabled", reinterpret_cast<void *>(&fakeIsEnabled)},
        {"glGetError", reinterpret_cast<void *>(&fakeGetError)},
        {"glFlush", reinterpret_cast<void *>(&fakeFlush)}};
    for (const auto &entry : entries) {
        if (std::string(name) == entry.first) {
            return entry.second;
        }
    }
    return nullptr;
}

/* Every argument reaches the entry unchanged (registers, floats, the stack)
 * and the result comes back, on the slow path (the first call after a
 * table made current unloaded was loaded) as on the direct one after it. */
TEST(GpuDispatch, ArgumentsReachTheEntryOnBothPaths)
{
    // Static, so the lambdas below can take its address without a capture.
    static int pixels;
    // Each call is wrapped to return int, so void entries and those with a result share one table.
    // A null reached stands for the teximage text, which holds an address known only at run time.
    struct Case {
        std::function<int()> call;
        const char *reached;
        int result;
    };
    const Case cases[] = {
        {[] { glTexImage2D(GL_TEXTURE_2D, 3, GL_RGBA8, 640, 480, 0, GL_RGBA, GL_UNSIGNED_BYTE, &pixels); return 0; },
         nullptr, 0},
        {[] { glClearColor(0.25f, -1.5f, 1e30f, 0.0f); return 0; },
         "clearcolor 0.250000 -1.500000 1000000015047466219876688855040.000000 0.000000", 0},
        {[] { glUniform4f(-7, 1.0f, 2.0f, 3.0f, 4.5f); return 0; }, "uniform -7 1.000000 2.000000 3.000000 4.500000",
         0},
        {[] { return int(glIsEnabled(GL_BLEND)); }, "isenabled 3042", GL_TRUE},
        {[] { return int(glGetError()); }, "geterror", GL_INVALID_VALUE},
        {[] { glFlush(); return 0; }, "flush", 0},
    };
    std::ostringstream teximage;
    teximage << "teximage " << GL_TEXTURE_2D << " 3 " << GL_RGBA8 << " 640 480 0 " << GL_RGBA << ' '
             << GL_UNSIGNED_BYTE << ' ' << static_cast<const void *>(&pixels);
    // Held with an extra reference while the cases replace the current table, then put back and
    // released at the end.
    JovStub *before = JovGPU_getCurrentTableGL();
    JovStub_retain(before);
    for (const Case &c : cases) {
        std::string want = c.reached != nullptr ? c.reached : teximage.str();
        // A new table per case, because only the first call after loading takes the slow path;
        // reusing one would send later cases straight to the direct path.
        JovStub *table = JovGPU_createTableGL();
        ASSERT_EQ(JovGPU_setCurrentTableGL(table), 0);
        EXPECT_EQ(JovGPU_getFunctionGL(JovGPU_indexGL("glFlush")), nullptr) << "unloaded";
        JovStub_setResolver(table, fakeEntries);
        ASSERT_EQ(JovStub_load(table), 0);
        for (const char *path : {"slow", "direct"}) {
            // Cleared before each pass, or text left by the slow call could hide a direct call
            // that never arrived.
            gReached.clear();
            EXPECT_EQ(c.call(), c.result) << want << " " << path;
            EXPECT_EQ(gReached, want) << path;
        }
        JovGPU_setCurrentTableGL(nullptr);
        // The fake would return GL_INVALID_VALUE here, so 0 also shows that the old table is no
        // longer reached.
        EXPECT_EQ(glGetError(), 0u) << "no table: no error";
        JovGPU_releaseTableGL(table);
    }
    JovGPU_setCurrentTableGL(before);
    JovStub_release(before);
}

/* Runs only inside the child started by the test below, where a fake
 * libEGL.so without eglGetProcAddress comes first on LD_LIBRARY_PATH. */
TEST(GpuDispatch, FakeEglChild)
{
    // An ordinary run of the whole suite selects this test too, and there the real libEGL would be
    // found.
    if (std::getenv("FAKE_EGL_LOG") == nullptr) {
        GTEST_SKIP() << "runs in a child process";
    }
    std::printf("table=%p\n", static_cast<void *>(JovGPU_getTableEGL()));
    std::printf("again=%p\n", static_cast<void *>(JovGPU_getTableEGL()));
    // stdout is a pipe here and so fully buffered; without the flush both lines would be lost when
    // the next call ends the process.
    std::fflush(stdout);
    eglGetError();  // must stop the process
    std::printf("survived\n");
}

TEST(GpuDispatch, FakeEglWithoutGetProcAddress)
{
    if (std::getenv("FAKE_EGL_LOG") != nullptr) {
        GTEST_SKIP();
    }
    std::string log = "/tmp/gpu_fake_egl_" + std::to_string(getpid());
    // The log is compared whole at the end, so a leftover file under the same pid must not add to
    // it.
    std::remove(log.c_str());
    // The parent's pid in the path makes the shell start this same test binary, whereas /proc/self
    // would name another process. FAKE_EGL_DIR is a string literal macro joined to its neighbours
    // at compile time.
    std::string command = "FAKE_EGL_LOG=" + log + " LD_LIBRARY_PATH=" FAKE_EGL_DIR " /proc/" +
                          std::to_string(getpid()) + "/exe --gtest_filter=GpuDispatch.FakeEglChild 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    // Reads to end of file before pclose, so the child can never block on a full pipe while the
    // parent waits for it.
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    int status = pclose(pipe);
    EXPECT_NE(out.find("table=(nil)"), std::string::npos) << out;
    EXPECT_NE(out.find("again=(nil)"), std::string::npos) << out;
    EXPECT_EQ(out.find("survived"), std::string::npos) << out;
    // The status comes through the shell, which passes on a child killed by a signal as a nonzero
    // code, so both kinds of stop satisfy this.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream f(log);
    std::string contents((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "loaded\n");  // opened once: the failed load is not retried
    std::remove(log.c_str());
}

} // namespace
