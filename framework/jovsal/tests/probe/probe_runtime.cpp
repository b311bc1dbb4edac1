/*
 * probe_runtime.cpp -- jovsal-probe subcommands for the process runtime and
 * the number parser, so that shell checks can hold them against the
 * system's own tools (readlink, python3, strtod).
 */
#include "probe.h"

#include "jovsal.h"

#include <stdio.h>
#include <stdlib.h>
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

namespace {

/* One line of output per line of standard input (or per argument after the
 * kind): "strtod" prints the value as %a and the bytes consumed; "strtol
 * RADIX" and "strtoul RADIX" the value and the bytes consumed; "version"
 * the count and four slots; "literal" the length, type, radix, significand
 * and exponent. */
int parseLine(const char *kind, int radix, const char *text)
{
    char *end = nullptr;
    if (strcmp(kind, "strtod") == 0) {
        double value = Jov_strtod(text, &end);
        printf("%a %d\n", value, static_cast<int>(end - text));
    } else if (strcmp(kind, "strtol") == 0) {
        int32_t value = Jov_strtol(text, &end, radix);
        printf("%d %d\n", value, static_cast<int>(end - text));
    } else if (strcmp(kind, "strtoul") == 0) {
        uint32_t value = Jov_strtoul(text, &end, radix);
        printf("%u %d\n", value, static_cast<int>(end - text));
    } else if (strcmp(kind, "version") == 0) {
        int slots[4];
        int n = Jov_parseVersion(text, nullptr, slots, 4);
        printf("%d %d %d %d %d\n", n, slots[0], slots[1], slots[2], slots[3]);
    } else if (strcmp(kind, "literal") == 0) {
        JovLiteral *lit = JovLiteral_create();
        int n = JovLiteral_parseNumber(lit, text, nullptr);
        printf("%d %d %d %llu %d\n", n, JovLiteral_getType(lit), JovLiteral_getRadix(lit),
               static_cast<unsigned long long>(JovLiteral_getSignificand(lit)), JovLiteral_getExponent(lit));
        JovLiteral_release(lit);
    } else {
        return -1;
    }
    return 0;
}

int parse(int argc, char **argv)
{
    if (argc < 1) {
        return probe::usage("parse");
    }
    const char *kind = argv[0];
    int radix = 0, first = 1;
    if (strcmp(kind, "strtol") == 0 || strcmp(kind, "strtoul") == 0) {
        if (argc < 2) {
            return probe::usage("parse");
        }
        radix = atoi(argv[1]);
        first = 2;
    }
    if (argc > first) {
        for (int i = first; i < argc; ++i) {
            if (parseLine(kind, radix, argv[i]) != 0) {
                return probe::usage("parse");
            }
        }
        return 0;
    }
    char line[4096];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        if (parseLine(kind, radix, line) != 0) {
            return probe::usage("parse");
        }
    }
    return 0;
}
JOVSAL_PROBE_COMMAND("parse", "strtod|strtol RADIX|strtoul RADIX|version|literal ?text ...?", parse);

} // namespace
