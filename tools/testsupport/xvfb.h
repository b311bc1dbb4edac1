/*
 * xvfb.h -- for tests that need an X display: starts Xvfb on a free display
 * number (-displayfd), sets DISPLAY for the process and stops the server at
 * the end of the scope. The server also ends when the process that started
 * it dies without running the destructor (killed by a time-out, a crash), so
 * no server outlives its test. Shared by the tests and benchmarks of every
 * module.
 */
#ifndef VORN_TESTSUPPORT_XVFB_H
#define VORN_TESTSUPPORT_XVFB_H

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <utility>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class XvfbServer {
public:
    /* screen: the first screen's geometry and depth, as Xvfb's -screen 0 takes it. */
    explicit XvfbServer(const char *screen = "1280x1024x24")
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            /* Signalled when the parent dies; a parent already gone (it died
             * before the call) is seen by the changed parent process. */
            if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
                _exit(127);
            }
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-dpi",
                   "96", "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buffer[32] = {0};
        ssize_t n = 0, got = 0;
        while (got < static_cast<ssize_t>(sizeof buffer) - 1 &&
               (n = read(fds[0], buffer + got, sizeof buffer - 1 - got)) > 0) {
            got += n;
            if (buffer[got - 1] == '\n') {
                break;
            }
        }
        close(fds[0]);
        if (got > 0) {
            /* ":" and the number, built in place (GCC 12 warns falsely
             * about overlapping copies in the string operators here). */
            size_t length = static_cast<size_t>(got) - (buffer[got - 1] == '\n');
            std::string display(length + 1, ':');
            memcpy(&display[1], buffer, length);
            display_ = std::move(display);
            setenv("DISPLAY", display_.c_str(), 1);
        }
    }
    ~XvfbServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return !display_.empty(); }
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

#endif
