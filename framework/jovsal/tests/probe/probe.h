/*
 * probe.h -- how subcommands join jovsal-probe, the test-only tool that
 * exposes framework functions to shell checks. Each probe_*.cpp file
 * registers its subcommands with JOVSAL_PROBE_COMMAND; main() dispatches.
 */
#ifndef JOVSAL_PROBE_H
#define JOVSAL_PROBE_H

namespace probe {

/* A subcommand gets the arguments after its name and returns the exit status. */
using Handler = int (*)(int argc, char **argv);

struct Registrar {
    Registrar(const char *name, const char *usage, Handler handler);
};

/* Prints the usage line of a subcommand on standard error; returns 2. */
int usage(const char *name);

} // namespace probe

#define JOVSAL_PROBE_CONCAT2(a, b) a##b
#define JOVSAL_PROBE_CONCAT(a, b) JOVSAL_PROBE_CONCAT2(a, b)
#define JOVSAL_PROBE_COMMAND(name, usage, handler) \
    static probe::Registrar JOVSAL_PROBE_CONCAT(probeRegistrar, __LINE__)(name, usage, handler)

#endif
