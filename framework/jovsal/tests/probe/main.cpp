/*
 * main.cpp -- jovsal-probe's dispatcher and its self-check. Subcommands live
 * in the other files of this folder and register themselves.
 */
#include "probe.h"

#include "jovsal.h"

#include <map>
#include <stdio.h>
#include <string>
#include <string.h>

namespace probe {
namespace {
struct Entry {
    const char *usage;
    Handler handler;
};
std::map<std::string, Entry> &table()
{
    static std::map<std::string, Entry> commands;
    return commands;
}
} // namespace

Registrar::Registrar(const char *name, const char *usageText, Handler handler)
{
    table()[name] = Entry{usageText, handler};
}

int usage(const char *name)
{
    auto it = table().find(name);
    fprintf(stderr, "usage: jovsal-probe %s %s\n", name, it == table().end() ? "" : it->second.usage);
    return 2;
}

} // namespace probe

/* The self-check: a few calls through each layer that must hold on any machine. */
static int selfCheck(int, char **)
{
    int failures = 0;
    void *block = JovMem_malloc(16);
    if (block == nullptr || JovMem_malloc(0) != nullptr) {
        failures++;
    }
    JovMem_free(block);
    printf("jovsal-probe self-check: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
JOVSAL_PROBE_COMMAND("self-check", "", selfCheck);

int main(int argc, char **argv)
{
    auto &commands = probe::table();
    if (argc < 2 || commands.find(argv[1]) == commands.end()) {
        fprintf(stderr, "usage: jovsal-probe COMMAND ?args...?\ncommands:\n");
        for (auto &[name, entry] : commands) {
            fprintf(stderr, "  %s %s\n", name.c_str(), entry.usage);
        }
        return 2;
    }
    return commands[argv[1]].handler(argc - 2, argv + 2);
}
