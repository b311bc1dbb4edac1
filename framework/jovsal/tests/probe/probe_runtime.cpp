/*
 * probe_runtime.cpp -- jovsal-probe subcommands for the process runtime and
 * the number parser, so that shell checks can hold them against the
 * system's own tools (readlink, python3, strtod).
 */
#include "probe.h"

#include "jovsal.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

/* The default runtime after main's arguments went in: the executable, the
 * console flag, then argc and one "argv[i]=<text>" line per argument. The
 * arguments are the probe's own name followed by everything after "--". */
int runtime(int argc, char **argv)
{
    JovRuntime *process = JovRuntime_getDefault();
    if (process == nullptr) {
        fprintf(stderr, "no default runtime\n");
        return 1;
    }
    /* What /proc/self/cmdline said, before main's arguments replace it. */
    printf("process argc=%d\n", JovRuntime_getArgumentsCount(process));
    std::vector<char *> args;
    args.push_back(const_cast<char *>(JovRuntime_getArgument(process, 0)));
    int i = 0;
    while (i < argc && strcmp(argv[i], "--") != 0) {
        i++;
    }
    for (i = i < argc ? i + 1 : 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    JovRuntime *rt = JovRuntime_setDefaultPosix(static_cast<int>(args.size()), args.data());
    if (rt != process) {
        fprintf(stderr, "setDefaultPosix gave another runtime\n");
        return 1;
    }
    const char *exe = JovRuntime_getExecutable(rt);
    printf("executable=%s\n", exe != nullptr ? exe : "(null)");
    printf("console=%d\n", JovRuntime_isConsole(rt));
    printf("argc=%d\n", JovRuntime_getArgumentsCount(rt));
    for (int k = 0; k < JovRuntime_getArgumentsCount(rt); ++k) {
        printf("argv[%d]=%s\n", k, JovRuntime_getArgument(rt, k));
    }
    return 0;
}
JOVSAL_PROBE_COMMAND("runtime", "?-- arg ...?", runtime);

/* The console flag alone, on standard error, for runs whose standard output
 * is closed or /dev/null. */
int runtimeConsole(int, char **)
{
    fprintf(stderr, "%d\n", JovRuntime_isConsole(JovRuntime_getDefault()));
    return 0;
}
JOVSAL_PROBE_COMMAND("runtime-console", "", runtimeConsole);

} // namespace
