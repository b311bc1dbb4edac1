/*
 * bench_engine_startup.cpp -- start-up to exit of the vorn executable, with
 * its whole script library read from the embedded archive, against the
 * installed tclsh8.6 doing the same: `exit` read from standard input, and a
 * one-line script (wall time), and an empty script (the child's processor
 * time, steadier on a shared machine; the child's peak resident memory,
 * read as it exits, the largest and the middle one of the runs, are its
 * counters). Each iteration
 * spawns the program and waits for it. A one-button Tk script (Tk loaded,
 * the button shown, exit) is timed against wish8.6 on a private Xvfb. The
 * ratios to tclsh and wish close the report.
 */
#include <benchmark/benchmark.h>

/* The ratio main shared with the framework benchmarks. */
#include "bench_ratio.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string scriptPath()
{
    static std::string path;
    if (path.empty()) {
        char pattern[] = "/tmp/vorn-bench-XXXXXX.tcl";
        int fd = mkstemps(pattern, 4);
        const char text[] = "set x [expr {6 * 7}]\n";
        if (fd >= 0) {
            if (write(fd, text, sizeof text - 1) < 0) {
                perror("write");
            }
            close(fd);
            path = pattern;
        }
    }
    return path;
}

/* The child's standard streams: input "exit\n" from a pipe when withInput
 * is set, else /dev/null; output a regular file, not /dev/null (the engine
 * then counts as having a console and does not try the Tk console). Called
 * in a forked child; posix_spawn sets up the same. */
void childStreams(int input[2], bool withInput)
{
    if (withInput) {
        dup2(input[0], 0);
    } else {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        close(null);
    }
    close(input[0]);
    close(input[1]);
    int out = open("/tmp/vorn-bench-output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    close(out);
}

/* The peak resident memory of a stopped traced process, from
 * /proc/<pid>/status (VmHWM, KiB); -1 when it cannot be read. */
long tracedPeak(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE *status = fopen(path, "r");
    long peak = -1;
    char line[256];
    while (status != nullptr && fgets(line, sizeof line, status) != nullptr) {
        if (strncmp(line, "VmHWM:", 6) == 0) {
            peak = strtol(line + 6, nullptr, 10);
        }
    }
    if (status != nullptr) {
        fclose(status);
    }
    return peak;
}

/* Runs program (with one optional argument); output is discarded. With
 * maxResidentKiB the child is traced and stopped as it exits, before its
 * memory goes, to read its exact peak: the kernel's ru_maxrss adds up
 * per-processor counters that may still hold up to a few hundred KiB of
 * the last pages counted, so it misses a part of the peak that differs
 * from one program to another. */
bool runOnce(const char *program, const char *argument, bool withInput, double *cpuSeconds = nullptr,
             long *maxResidentKiB = nullptr)
{
    int input[2];
    if (pipe(input) != 0) {
        return false;
    }
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
    bool traced = maxResidentKiB != nullptr;
    pid_t pid = -1;
    if (traced) {
        pid = fork();
        if (pid == 0) {
            childStreams(input, withInput);
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            execvp(program, argv);
            _exit(127);
        }
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (withInput) {
            posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/tmp/vorn-bench-output.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawnp(&pid, program, &actions, nullptr, argv, environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    close(input[0]);
    if (withInput && write(input[1], "exit\n", 5) != 5) {
        perror("write");
    }
    close(input[1]);
    if (pid < 0) {
        return false;
    }
    int status = 0;
    struct rusage usage = {};
    if (traced) {
        /* Stopped once at the exec, then at the exit. */
        waitpid(pid, &status, 0);
        if (WIFSTOPPED(status)) {
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
            ptrace(PTRACE_CONT, pid, nullptr, nullptr);
            waitpid(pid, &status, 0);
        }
        *maxResidentKiB = -1;
        if (WIFSTOPPED(status) && (status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            *maxResidentKiB = tracedPeak(pid);
            ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        }
    }
    wait4(pid, &status, 0, &usage);
    if (cpuSeconds != nullptr) {
        *cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && (!traced || *maxResidentKiB > 0);
}

/* Wall time of whole runs: of the script file, or (null) of commands read
 * from standard input. */
void run(benchmark::State &state, const char *program, const char *script)
{
    for (auto _ : state) {
        if (!runOnce(program, script, script == nullptr)) {
            state.SkipWithError("the program failed");
            return;
        }
    }
}

/* An empty script file. */
std::string emptyScriptPath()
{
    static std::string path;
    if (path.empty()) {
        char pattern[] = "/tmp/vorn-bench-empty-XXXXXX.tcl";
        int fd = mkstemps(pattern, 4);
        if (fd >= 0) {
            close(fd);
            path = pattern;
        }
    }
    return path;
}

/* The empty script's runs timed by the child's own processor time (user
 * and system), which another load on the machine hardly changes, with its
 * peak memory. */
void runEmpty(benchmark::State &state, const char *program)
{
    std::string path = emptyScriptPath();
    std::vector<long> peaks;
    for (auto _ : state) {
        double cpu = 0;
        long resident = 0;
        if (!runOnce(program, path.c_str(), false, &cpu, &resident)) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(cpu);
        peaks.push_back(resident);
    }
    /* The largest peak of the runs, and the middle one: how much of the
     * executable's file the kernel maps on a fault varies with the page
     * cache (its folio sizes), so single runs differ by a few hundred KiB. */
    std::sort(peaks.begin(), peaks.end());
    state.counters["maxrss_KiB"] = peaks.empty() ? 0.0 : double(peaks.back());
    state.counters["medrss_KiB"] = peaks.empty() ? 0.0 : double(peaks[peaks.size() / 2]);
}

/* A private Xvfb for the Tk rows (its display chosen by -displayfd), started
 * on first use and ended at exit. */
struct VirtualDisplay {
    pid_t pid = -1;
    bool ready = false;

    VirtualDisplay()
    {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char *argv[] = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24", nullptr};
        if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        FILE *from = fdopen(out[0], "r");
        char display[32] = "";
        if (pid > 0 && from != nullptr && fgets(display, sizeof display, from) != nullptr) {
            display[strcspn(display, "\n")] = '\0';
            setenv("DISPLAY", (std::string(":") + display).c_str(), 1);
            ready = true;
        }
        if (from != nullptr) {
            fclose(from);
        }
    }

    ~VirtualDisplay()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string tkScriptPath()
{
    static std::string path;
    if (path.empty()) {
        char pattern[] = "/tmp/vorn-bench-tk-XXXXXX.tcl";
        int fd = mkstemps(pattern, 4);
        const char text[] = "package require Tk\nbutton .b -text hi\npack .b\nupdate\nexit\n";
        if (fd >= 0) {
            if (write(fd, text, sizeof text - 1) < 0) {
                perror("write");
            }
            close(fd);
            path = pattern;
        }
    }
    return path;
}

void runTk(benchmark::State &state, const char *program)
{
    static VirtualDisplay display;
    std::string path = tkScriptPath();
    if (!display.ready || path.empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state) {
        if (!runOnce(program, path.c_str(), false)) {
            state.SkipWithError("the program failed");
            return;
        }
    }
}

void BM_VornEmptyScript(benchmark::State &state) { runEmpty(state, VORN_EXECUTABLE); }
void BM_TclshEmptyScript(benchmark::State &state) { runEmpty(state, "tclsh8.6"); }

void BM_VornEmptyScriptWall(benchmark::State &state) { run(state, VORN_EXECUTABLE, emptyScriptPath().c_str()); }
void BM_TclshEmptyScriptWall(benchmark::State &state) { run(state, "tclsh8.6", emptyScriptPath().c_str()); }
void BM_VornExitFromStdin(benchmark::State &state) { run(state, VORN_EXECUTABLE, nullptr); }
void BM_TclshExitFromStdin(benchmark::State &state) { run(state, "tclsh8.6", nullptr); }
void BM_VornOneLineScript(benchmark::State &state) { run(state, VORN_EXECUTABLE, scriptPath().c_str()); }
void BM_TclshOneLineScript(benchmark::State &state) { run(state, "tclsh8.6", scriptPath().c_str()); }
void BM_VornTkButton(benchmark::State &state) { runTk(state, VORN_EXECUTABLE); }
void BM_WishTkButton(benchmark::State &state) { runTk(state, "wish8.6"); }

/* Fifteen short interleaved repetitions of each; the medians are compared (a
 * run's mean moves by a fifth when the machine is busy for part of it, and
 * many short runs spread such bursts over both sides of a pair alike). */
#define REPEATED ->Repetitions(15)->ReportAggregatesOnly(true)
/* The start-up pairs differ by a few per cent: many repetitions of a few
 * runs each, so that the interleaving is fine enough for that. */
#define REPEATED_FINE ->Repetitions(45)->ReportAggregatesOnly(true)
BENCHMARK(BM_VornEmptyScript)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.05) REPEATED_FINE;
BENCHMARK(BM_TclshEmptyScript)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.05) REPEATED_FINE;
BENCHMARK(BM_VornEmptyScriptWall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.05) REPEATED_FINE;
BENCHMARK(BM_TclshEmptyScriptWall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.05) REPEATED_FINE;
BENCHMARK(BM_VornExitFromStdin)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1) REPEATED;
BENCHMARK(BM_TclshExitFromStdin)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1) REPEATED;
BENCHMARK(BM_VornOneLineScript)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.05) REPEATED_FINE;
BENCHMARK(BM_TclshOneLineScript)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.05) REPEATED_FINE;
BENCHMARK(BM_VornTkButton)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2) REPEATED;
BENCHMARK(BM_WishTkButton)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2) REPEATED;

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_VornEmptyScript", "BM_TclshEmptyScript", 1.0},
                          {"BM_VornEmptyScript", "BM_TclshEmptyScript", 1.0, "medrss_KiB"},
                          {"BM_VornEmptyScriptWall", "BM_TclshEmptyScriptWall", 1.0},
                          {"BM_VornOneLineScript", "BM_TclshOneLineScript", 1.0},
                          {"BM_VornTkButton", "BM_WishTkButton", 1.3})
