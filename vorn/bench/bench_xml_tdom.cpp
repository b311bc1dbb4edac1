/*
 * bench_xml_tdom.cpp -- `package require tdom` and parsing a 5 MB XML
 * document into a DOM tree, by the engine (which loads Debian's tDOM on
 * first use) against the installed tclsh8.6 with the same tDOM. Each
 * iteration spawns the program with the script and the document; the time
 * is the child's processor time (user and system), steadier on a shared
 * machine than the wall clock. The ratio to tclsh closes the report.
 */
#include <benchmark/benchmark.h>

/* The ratio main shared with the framework benchmarks. */
#include "bench_ratio.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char **environ;

namespace {

/* A file in /tmp with the given text; its path, or "" when it cannot be
 * written. */
std::string tempFile(const char *suffix, const std::string &text)
{
    std::string pattern = std::string("/tmp/vorn-bench-xml-XXXXXX") + suffix;
    int fd = mkstemps(pattern.data(), int(strlen(suffix)));
    if (fd < 0) {
        return "";
    }
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok ? pattern : "";
}

/* About 5 MB of records with attributes, text and nesting. */
const std::string &documentPath()
{
    static std::string path;
    if (path.empty()) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
        char line[256];
        for (int i = 0; xml.size() < 5 * 1024 * 1024; i++) {
            snprintf(line, sizeof line,
                     "  <item id=\"%d\" kind=\"k%d\"><name>Item number %d</name>"
                     "<price currency=\"EUR\">%d.%02d</price><tags><t>a%d</t><t>b%d</t></tags></item>\n",
                     i, i % 7, i, i % 1000, i % 100, i % 13, i % 17);
            xml += line;
        }
        xml += "</catalog>\n";
        path = tempFile(".xml", xml);
    }
    return path;
}

const std::string &scriptPath()
{
    static std::string path = tempFile(".tcl", "package require tdom\n"
                                               "set f [open [lindex $argv 0] rb]\n"
                                               "set xml [read $f]\n"
                                               "close $f\n"
                                               "set doc [dom parse $xml]\n"
                                               "if {[llength [[$doc documentElement] childNodes]] == 0} {exit 1}\n");
    return path;
}

/* Runs program script document; the child's processor time in seconds, or
 * a negative value when it failed. */
double runOnce(const char *program)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/tmp/vorn-bench-output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(scriptPath().c_str()),
                    const_cast<char *>(documentPath().c_str()), nullptr};
    pid_t pid;
    int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void run(benchmark::State &state, const char *program)
{
    if (documentPath().empty() || scriptPath().empty()) {
        state.SkipWithError("cannot write the input files");
        return;
    }
    for (auto _ : state) {
        double cpu = runOnce(program);
        if (cpu < 0) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(cpu);
    }
}

void BM_VornTdomParse(benchmark::State &state) { run(state, VORN_EXECUTABLE); }
void BM_TclshTdomParse(benchmark::State &state) { run(state, "tclsh8.6"); }

/* Short interleaved repetitions of each; the medians are compared. */
#define REPEATED ->Repetitions(9)->ReportAggregatesOnly(true)
BENCHMARK(BM_VornTdomParse)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.3) REPEATED;
BENCHMARK(BM_TclshTdomParse)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.3) REPEATED;

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_VornTdomParse", "BM_TclshTdomParse", 1.05})
