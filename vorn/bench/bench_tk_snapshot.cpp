/*
 * bench_tk_snapshot.cpp -- ::vorn::snapshot of a 1920x1080 window against
 * the usual outside way to get the same pixels, `xwd -root | convert
 * xwd:- ppm:-`. A private Xvfb (display chosen by -displayfd) and one engine
 * holding the window are started once; each engine iteration asks it for a
 * snapshot over a pipe and waits for the answer, each peer iteration runs
 * the pipeline. Wall time (real_time) is what counts.
 */
#include "bench_ratio.h"

#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char **environ;

namespace {

const char ENGINE_SCRIPT[] = R"TCL(
package require Tk
wm overrideredirect . 1
wm geometry . 1920x1080+0+0
canvas .c -width 1920 -height 1080 -highlightthickness 0 -borderwidth 0
pack .c
for {set i 0} {$i < 192} {incr i} {
    .c create rectangle [expr {$i * 10}] 0 [expr {$i * 10 + 10}] 1080 -width 0 \
        -fill [format #%02x%02x%02x [expr {$i % 256}] [expr {(255 - $i) % 256}] [expr {($i * 37) % 256}]]
}
update
image create photo shot
fconfigure stdin -buffering line
fconfigure stdout -buffering line
puts ready
while {[gets stdin line] >= 0} {
    ::vorn::snapshot .c shot
    puts [image width shot]
}
exit
)TCL";

struct Child {
    pid_t pid = -1;
    FILE *in = nullptr;  /* to the child's standard input */
    FILE *out = nullptr; /* from the child's standard output */
};

Child spawnWithPipes(const char *const argv[])
{
    Child child;
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    child.in = fdopen(toChild[1], "w");
    child.out = fdopen(fromChild[0], "r");
    return child;
}

/* The display and the engine holding the window, started once for all the
 * benchmarks and ended at exit. */
struct Session {
    Child xvfb;
    Child engine;
    std::string scriptPath;
    bool ready = false;

    Session()
    {
        const char *xvfbArgs[] = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1920x1080x24",
                                  nullptr};
        xvfb = spawnWithPipes(xvfbArgs);
        char display[32] = "";
        if (xvfb.pid < 0 || fgets(display, sizeof display, xvfb.out) == nullptr) {
            return;
        }
        display[strcspn(display, "\n")] = '\0';
        setenv("DISPLAY", (std::string(":") + display).c_str(), 1);
        char pattern[] = "/tmp/vorn-bench-snapshot-XXXXXX.tcl";
        int fd = mkstemps(pattern, 4);
        if (fd < 0 || write(fd, ENGINE_SCRIPT, sizeof ENGINE_SCRIPT - 1) < 0) {
            return;
        }
        close(fd);
        scriptPath = pattern;
        const char *engineArgs[] = {VORN_EXECUTABLE, scriptPath.c_str(), nullptr};
        engine = spawnWithPipes(engineArgs);
        char line[64];
        ready = engine.pid >= 0 && fgets(line, sizeof line, engine.out) != nullptr && strcmp(line, "ready\n") == 0;
    }

    ~Session()
    {
        for (Child *child : {&engine, &xvfb}) {
            if (child->in != nullptr) {
                fclose(child->in);
            }
            if (child->pid > 0) {
                kill(child->pid, SIGTERM);
                waitpid(child->pid, nullptr, 0);
            }
            if (child->out != nullptr) {
                fclose(child->out);
            }
        }
        if (!scriptPath.empty()) {
            unlink(scriptPath.c_str());
        }
    }
};

Session &session()
{
    static Session instance;
    return instance;
}

void BM_VornSnapshot1080p(benchmark::State &state)
{
    Session &s = session();
    if (!s.ready) {
        state.SkipWithError("no Xvfb or engine");
        return;
    }
    char line[64];
    for (auto _ : state) {
        fputs("snap\n", s.engine.in);
        fflush(s.engine.in);
        if (fgets(line, sizeof line, s.engine.out) == nullptr || strcmp(line, "1920\n") != 0) {
            state.SkipWithError("the engine did not answer");
            break;
        }
    }
}
BENCHMARK(BM_VornSnapshot1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XwdConvertPpm1080p(benchmark::State &state)
{
    if (!session().ready) {
        state.SkipWithError("no Xvfb or engine");
        return;
    }
    for (auto _ : state) {
        if (system("xwd -silent -root | convert xwd:- ppm:- > /dev/null") != 0) {
            state.SkipWithError("xwd | convert failed");
            break;
        }
    }
}
BENCHMARK(BM_XwdConvertPpm1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_VornSnapshot1080p", "BM_XwdConvertPpm1080p", 1.0})
