/*
 * runtime_standin.cpp -- a private stand-in for the framework's process
 * runtime, built only while the framework has none: arguments, executable
 * path and a reference count. Nothing else of the engine depends on it.
 */
#include "runtime_standin.h"

#ifdef VORN_RUNTIME_STANDIN

#include <atomic>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

// Holds the process's arguments and executable path under an atomic reference count that starts at
// 1 for the creator. The strings in arguments own the text, while pointers is an argv-style view
// into them, so each change of arguments must be followed by refreshPointers. One default runtime
// is created on first use and released at exit.
struct JovRuntime {
    std::atomic<int> references{1};
    std::vector<std::string> arguments;
    std::vector<char *> pointers;
    std::string executable;
};

namespace {

// Ends the view with a null as argv does: two arguments give three entries.
void refreshPointers(JovRuntime *runtime)
{
    runtime->pointers.clear();
    for (std::string &argument : runtime->arguments) {
        runtime->pointers.push_back(argument.data());
    }
    runtime->pointers.push_back(nullptr);
}

JovRuntime *defaultRuntime = nullptr;

void releaseDefault()
{
    JovRuntime_release(defaultRuntime);
    defaultRuntime = nullptr;
}

} // namespace

JovRuntime *JovRuntime_create(void)
{
    JovRuntime *runtime = new JovRuntime;
    refreshPointers(runtime);
    return runtime;
}

// Only the first call creates the runtime, reads the executable path and registers the exit
// release. Later calls just replace the arguments.
JovRuntime *JovRuntime_setDefaultPosix(int argc, char **argv)
{
    if (defaultRuntime == nullptr) {
        defaultRuntime = JovRuntime_create();
        char path[4096];
        // readlink writes no terminator, so the path is taken by its length. On failure the
        // executable stays empty.
        ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length > 0) {
            defaultRuntime->executable.assign(path, size_t(length));
        }
        atexit(releaseDefault);
    }
    JovRuntime_setArguments(defaultRuntime, argc, argv);
    return defaultRuntime;
}

JovRuntime *JovRuntime_retain(JovRuntime *runtime)
{
    if (runtime != nullptr) {
        runtime->references.fetch_add(1);
    }
    return runtime;
}

void JovRuntime_release(JovRuntime *runtime)
{
    // fetch_sub returns the count before the decrement, so 1 marks the last reference.
    if (runtime != nullptr && runtime->references.fetch_sub(1) == 1) {
        delete runtime;
    }
}

// Copies the strings, with a null entry stored as an empty one. Arrays obtained earlier from
// JovRuntime_getArguments are no longer valid afterwards.
int JovRuntime_setArguments(JovRuntime *runtime, int argc, char **argv)
{
    if (runtime == nullptr || (argc > 0 && argv == nullptr)) {
        return -1;
    }
    runtime->arguments.clear();
    for (int i = 0; i < argc; i++) {
        runtime->arguments.emplace_back(argv[i] ? argv[i] : "");
    }
    refreshPointers(runtime);
    return 0;
}

int JovRuntime_getArgumentsCount(JovRuntime *runtime)
{
    return runtime ? int(runtime->arguments.size()) : 0;
}

char **JovRuntime_getArguments(JovRuntime *runtime)
{
    return runtime ? runtime->pointers.data() : nullptr;
}

int JovRuntime_setExecutable(JovRuntime *runtime, const char *path)
{
    if (runtime == nullptr) {
        return -1;
    }
    runtime->executable = path ? path : "";
    return 0;
}

// An empty path, whether never set or cleared by a null, is reported as null.
const char *JovRuntime_getExecutable(JovRuntime *runtime)
{
    return (runtime && !runtime->executable.empty()) ? runtime->executable.c_str() : nullptr;
}

int JovRuntime_isLocalized(JovRuntime *)
{
    return 0;
}

#endif
