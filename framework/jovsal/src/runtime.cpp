/*
 * runtime.cpp -- the process runtime: a class object holding the process's
 * arguments, paths, console flag, properties, platform data and permission
 * callback, and the default runtime made once from the process itself.
 * What is learnt from the system comes through runtime_platform.h.
 */
#include "jovsal/runtime.h"

#include "jovsal/hashmap.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"
#include "jovsal/text.h"
#include "jovsal/thread.h"

#include "runtime_platform.h"

#include <mutex>

struct JovRuntime {
    int32_t kind;
    uint32_t programType;
    int32_t argc;
    char **argv;
    char *executable;
    char *container;
    JovHashmap *properties; /* text keys and values, made on the first set */
    void *platformData;
    JovRuntimeReleaseFunc platformRelease;
    JovRuntimePermissionFunc permission;
};

namespace {

void freeArguments(char **argv, int argc)
{
    JovsalP_freeArguments(argv, argc);
}

void runtimeDestroy(void *object)
{
    auto *runtime = static_cast<JovRuntime *>(object);
    if (runtime->platformRelease != nullptr) {
        runtime->platformRelease(runtime, runtime->platformData);
    }
    runtime->platformRelease = nullptr;
    runtime->platformData = nullptr;
    JovHashmap_release(runtime->properties);
    runtime->properties = nullptr;
    freeArguments(runtime->argv, runtime->argc);
    runtime->argv = nullptr;
    runtime->argc = 0;
    JovMem_free(runtime->executable);
    JovMem_free(runtime->container);
    runtime->executable = runtime->container = nullptr;
}

/* A copy of the text for a path slot: null for a null or empty text
 * (*failed stays 0), else the copy (*failed 1 when it cannot be made). */
char *pathCopy(const char *path, int *failed)
{
    *failed = 0;
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    char *copy = JovMem_strdup(path);
    *failed = copy == nullptr;
    return copy;
}

/* Puts a copy of the path (null for a null or empty text) in the runtime's
 * path slot; -1 without a runtime or when the copy cannot be made, the slot
 * then left as it was. */
int setPath(JovRuntime *runtime, char *JovRuntime::*slot, const char *path)
{
    if (runtime == nullptr) {
        return -1;
    }
    int failed;
    char *copy = pathCopy(path, &failed);
    if (failed) {
        return -1;
    }
    JovMem_free(runtime->*slot);
    runtime->*slot = copy;
    return 0;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovRuntime, "JovRuntime", sizeof(JovRuntime), nullptr, runtimeDestroy, nullptr)

JovRuntime *JovRuntime_create(void)
{
    return JovRuntime_allocate(); /* instances arrive zeroed: kind 0, nothing set */
}

/* ---- the default runtime ---- */

namespace {

JovsalOnce defaultOnce = JOVSAL_ONCE_INIT;
JovRuntime *defaultRuntime = nullptr;
/* The arguments JovRuntime_setDefaultPosix gives before the default
 * runtime exists: it takes them instead of reading the command line the
 * call would replace. Read only inside the once-only initialisation. */
int givenCount = 0;
char **givenArguments = nullptr;
bool usedGiven = false;

void releaseDefault(void *)
{
    JovRuntime *runtime = __atomic_exchange_n(&defaultRuntime, nullptr, __ATOMIC_ACQ_REL);
    JovRuntime_release(runtime);
}

int makeDefault(void)
{
    JovRuntime *runtime = JovRuntime_create();
    if (runtime == nullptr) {
        return -1;
    }
    runtime->kind = JOVRUNTIME_PROCESS;
    runtime->programType = JovsalP_programType();
    runtime->executable = JovsalP_executablePath();
    if (givenArguments != nullptr && JovRuntime_setArguments(runtime, givenCount, givenArguments) == 0) {
        usedGiven = true;
    } else if (int count = 0; char **arguments = JovsalP_commandLine(&count)) {
        runtime->argv = arguments;
        runtime->argc = count;
    } else {
        JovLog_print(JOVLOG_ERROR, "jovsal::runtime", "the process's command line cannot be read");
    }
    if (Jovsal_atexit(releaseDefault, nullptr) == nullptr) {
        /* Without the exit handler the runtime simply lives to the end. */
        JovLog_print(JOVLOG_WARNING, "jovsal::runtime", "the default runtime has no exit handler");
    }
    __atomic_store_n(&defaultRuntime, runtime, __ATOMIC_RELEASE);
    return 0;
}

} // namespace

JovRuntime *JovRuntime_getDefault(void)
{
    Jovsal_runOnce(&defaultOnce, makeDefault);
    return __atomic_load_n(&defaultRuntime, __ATOMIC_ACQUIRE);
}

JovRuntime *JovRuntime_setDefaultWindows(void *, const char *)
{
    return JovRuntime_getDefault();
}

JovRuntime *JovRuntime_setDefaultWindowsA(void)
{
    return JovRuntime_getDefault();
}

JovRuntime *JovRuntime_setDefaultPosix(int argc, char **argv)
{
    if (argc > 0 && argv == nullptr) {
        return JovRuntime_getDefault();
    }
    JovRuntime *runtime;
    bool madeFromThem;
    {
        /* One caller at a time hands its arguments to the initialisation. */
        static std::mutex handing;
        std::lock_guard<std::mutex> lock(handing);
        givenCount = argc;
        givenArguments = argc > 0 ? argv : nullptr;
        usedGiven = false;
        runtime = JovRuntime_getDefault();
        madeFromThem = usedGiven;
        givenArguments = nullptr;
    }
    if (runtime != nullptr && !madeFromThem) {
        JovRuntime_setArguments(runtime, argc, argv);
    }
    return runtime;
}

/* ---- arguments ---- */

int JovRuntime_setArguments(JovRuntime *runtime, int argc, char **argv)
{
    if (runtime == nullptr) {
        return -1;
    }
    char **copies = nullptr;
    int count = 0;
    if (argc > 0) {
        if (argv == nullptr) {
            return -1;
        }
        copies = static_cast<char **>(JovMem_calloc(static_cast<size_t>(argc) + 1, sizeof(char *)));
        if (copies == nullptr) {
            return -1;
        }
        for (; count < argc; ++count) {
            copies[count] = JovMem_strdup(argv[count] != nullptr ? argv[count] : "");
            if (copies[count] == nullptr) {
                freeArguments(copies, count);
                return -1;
            }
        }
    }
    freeArguments(runtime->argv, runtime->argc);
    runtime->argv = copies;
    runtime->argc = count;
    return 0;
}

int JovRuntime_getArgumentsCount(JovRuntime *runtime)
{
    return runtime != nullptr ? runtime->argc : 0;
}

char **JovRuntime_getArguments(JovRuntime *runtime)
{
    return runtime != nullptr ? runtime->argv : nullptr;
}

const char *JovRuntime_getArgument(JovRuntime *runtime, int index)
{
    if (runtime == nullptr || index < 0 || index >= runtime->argc || runtime->argv == nullptr) {
        return nullptr;
    }
    return runtime->argv[index];
}

/* ---- paths and flags ---- */

int JovRuntime_setExecutable(JovRuntime *runtime, const char *path)
{
    return setPath(runtime, &JovRuntime::executable, path);
}

int JovRuntime_setContainer(JovRuntime *runtime, const char *path)
{
    return setPath(runtime, &JovRuntime::container, path);
}

const char *JovRuntime_getExecutable(JovRuntime *runtime)
{
    return runtime != nullptr ? runtime->executable : nullptr;
}

const char *JovRuntime_getContainer(JovRuntime *runtime)
{
    return runtime != nullptr ? runtime->container : nullptr;
}

int JovRuntime_isConsole(JovRuntime *runtime)
{
    return runtime != nullptr && (runtime->programType & JOVRUNTIME_CONSOLE) ? 1 : 0;
}

int JovRuntime_isLocalized(JovRuntime *runtime)
{
    return runtime != nullptr && runtime->kind == JOVRUNTIME_LOCALIZED ? 1 : 0;
}

/* ---- properties ---- */

int JovRuntime_setProperty(JovRuntime *runtime, const char *key, const char *value)
{
    if (runtime == nullptr || key == nullptr || key[0] == '\0') {
        return -1;
    }
    if (runtime->properties == nullptr) {
        runtime->properties = JovHashmap_create();
        if (runtime->properties == nullptr) {
            return -1;
        }
    }
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_put(runtime->properties, key, -1, &inserted);
    if (entry == nullptr) {
        return -1;
    }
    /* The map keeps owned, NUL-terminated copies of key and value. */
    if (JovHashmap_setValue(runtime->properties, entry, value != nullptr ? value : "", -1) != 0) {
        if (inserted) {
            JovHashmap_remove(runtime->properties, entry);
        }
        return -1;
    }
    return 0;
}

const char *JovRuntime_getProperty(JovRuntime *runtime, const char *key)
{
    if (runtime == nullptr || runtime->properties == nullptr || key == nullptr || key[0] == '\0') {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_find(runtime->properties, key, -1);
    return entry != nullptr ? static_cast<const char *>(JovHashmap_value(entry, nullptr)) : nullptr;
}

/* ---- platform data and permissions ---- */

int JovRuntime_setPlatformData(JovRuntime *runtime, void *data, JovRuntimeReleaseFunc release)
{
    if (runtime == nullptr) {
        return -1;
    }
    if (runtime->platformRelease != nullptr) {
        runtime->platformRelease(runtime, runtime->platformData);
    }
    runtime->platformData = data;
    runtime->platformRelease = release;
    return 0;
}

void *JovRuntime_getPlatformData(JovRuntime *runtime)
{
    return runtime != nullptr ? runtime->platformData : nullptr;
}

int JovRuntime_setPlatformPermission(JovRuntime *runtime, JovRuntimePermissionFunc permission)
{
    if (runtime == nullptr) {
        return -1;
    }
    runtime->permission = permission;
    return 0;
}

int JovRuntime_getPermission(JovRuntime *runtime, const char *name, int mode)
{
    if (runtime == nullptr || runtime->permission == nullptr) {
        return 1;
    }
    return runtime->permission(runtime, name, mode);
}

/* ---- running ---- */

int JovRuntime_run(JovRuntime *runtime, JovRuntimeMainFunc main, void *data)
{
    if (runtime == nullptr || main == nullptr) {
        return -1;
    }
    JovRuntime_retain(runtime);
    int result = main(runtime, data);
    JovRuntime_release(runtime);
    return result;
}

int JovRuntime_runDefault(JovRuntimeMainFunc main, void *data, int argc, char **argv)
{
    JovRuntime *runtime = JovRuntime_getDefault();
    if (runtime == nullptr || JovRuntime_setArguments(runtime, argc, argv) != 0) {
        return -1;
    }
    return JovRuntime_run(runtime, main, data);
}
