/*
 * probe_format.cpp -- probe subcommands for the formatter and the exit
 * handler list: "format" prints one formatted value, "atexit-order" shows the
 * order in which exit handlers run.
 */
#include "probe.h"

#include "jovsal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void say(void *data)
{
    fputs(static_cast<const char *>(data), stdout);
}

void registerLate(void *)
{
    /* Registered while the list runs: it still runs, after this one. */
    Jovsal_atexit(say, (void *)"L");
}

/* Registers A, B, C and a cancelled D; with "late", C also registers L while
 * exiting. Exit prints CBA (CLBA with "late"). */
int atexitOrder(int argc, char **argv)
{
    bool late = argc > 0 && strcmp(argv[0], "late") == 0;
    JovsalExitEntry *a = Jovsal_atexit(say, (void *)"A");
    Jovsal_atexit(say, (void *)"B");
    if (late) {
        Jovsal_atexit(registerLate, nullptr);
    }
    Jovsal_atexit(say, (void *)"C");
    JovsalExitEntry *d = Jovsal_atexit(say, (void *)"D");
    if (a == nullptr || d == nullptr || Jovsal_cancelexit(d) != 0 || Jovsal_atexit(nullptr, nullptr) != nullptr ||
        Jovsal_cancelexit(nullptr) != -1) {
        fputs("registration failed\n", stderr);
        return 1;
    }
    /* A handle that is not in the list is refused, not written to. */
    JovsalExitEntry *bogus = reinterpret_cast<JovsalExitEntry *>(&late);
    if (Jovsal_cancelexit(bogus) != -1) {
        fputs("foreign handle accepted\n", stderr);
        return 1;
    }
    exit(0);
}

/* format FORMAT KIND VALUE: kind is i (long long with %lld style), d (double) or s. */
int formatOne(int argc, char **argv)
{
    if (argc != 3) {
        return probe::usage("format");
    }
    char buffer[4096];
    int r;
    switch (argv[1][0]) {
    case 'i':
        r = Jov_snprintf(buffer, sizeof buffer, argv[0], strtoll(argv[2], nullptr, 0));
        break;
    case 'd':
        r = Jov_snprintf(buffer, sizeof buffer, argv[0], strtod(argv[2], nullptr));
        break;
    default:
        r = Jov_snprintf(buffer, sizeof buffer, argv[0], argv[2]);
        break;
    }
    if (r < 0) {
        return 1;
    }
    fwrite(buffer, 1, size_t(r), stdout);
    return 0;
}

} // namespace

JOVSAL_PROBE_COMMAND("atexit-order", "?late?", atexitOrder);
JOVSAL_PROBE_COMMAND("format", "FORMAT i|d|s VALUE", formatOne);
