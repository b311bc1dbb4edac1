/*
 * bench_console_startup.cpp -- `vorn -gui` until its console window is
 * mapped, against tkcon (an outside Tk console) started by wish8.6 until
 * its main window is mapped, both on one private Xvfb. Each iteration
 * spawns the program, asks `xdotool search --onlyvisible` every 10 ms for
 * the window's title until it is there, then ends the program. Wall time (real_time) counts;
 * the console's activities other than the console page load only when
 * first opened, so they are not in the engine's time.
 */
#include "bench_ratio.h"

#include <fcntl.h>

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

/* A private Xvfb (display chosen by -displayfd), started once. */
struct Display {
    pid_t pid = -1;
    bool ready = false;

    Display()
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const char *argv[] = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24", nullptr};
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        FILE *in = fdopen(fds[0], "r");
        char display[32] = "";
        if (pid > 0 && in != nullptr && fgets(display, sizeof display, in) != nullptr) {
            display[strcspn(display, "\n")] = '\0';
            setenv("DISPLAY", (std::string(":") + display).c_str(), 1);
            ready = true;
        }
        if (in != nullptr) {
            fclose(in);
        }
    }

    ~Display()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

Display &display()
{
    static Display instance;
    return instance;
}

/* Starts argv with its output dropped, waits for a visible window whose
 * title matches title, ends the program; false when anything failed. */
bool startUntilMapped(const char *const argv[], const char *title)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    /* xdotool's own --sync polls twice a second; asking every 10 ms is
     * finer. */
    std::string ask = std::string("xdotool search --onlyvisible --name '") + title + "' > /dev/null 2>&1";
    bool mapped = false;
    for (int tries = 0; tries < 2000 && !mapped; tries++) {
        mapped = system(ask.c_str()) == 0;
        if (!mapped) {
            usleep(10000);
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return mapped;
}

void BM_VornGuiConsoleMapped(benchmark::State &state)
{
    if (!display().ready) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const char *argv[] = {VORN_EXECUTABLE, "-gui", nullptr};
    for (auto _ : state) {
        if (!startUntilMapped(argv, "^Vorn console$")) {
            state.SkipWithError("the console window never came");
            break;
        }
    }
}
BENCHMARK(BM_VornGuiConsoleMapped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_TkconMapped(benchmark::State &state)
{
    if (!display().ready) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const char *argv[] = {"wish8.6", "/usr/share/tcltk/tkcon2.7.10/tkcon.tcl", nullptr};
    if (access(argv[1], R_OK) != 0) {
        state.SkipWithError("tkcon is not installed");
        return;
    }
    for (auto _ : state) {
        if (!startUntilMapped(argv, "^tkcon .* Main$")) {
            state.SkipWithError("tkcon's window never came");
            break;
        }
    }
}
BENCHMARK(BM_TkconMapped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_VornGuiConsoleMapped", "BM_TkconMapped", 1.0})
