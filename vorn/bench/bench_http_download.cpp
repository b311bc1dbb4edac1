/*
 * bench_http_download.cpp -- a 200 MB download from a local HTTP server by
 * the contributed HTTP client (quenrod::network::http get, the body into a
 * channel on /dev/null, run by the engine built here) against curl (-o
 * /dev/null). The server is a thread of this program answering from
 * memory with a Content-Length, so neither client waits on it. Each
 * iteration spawns the client; the time is the transfer as the client
 * itself measures it (the request until the body is written; curl's
 * time_total), so the engine's start-up is not counted. A client that
 * fails, or that curl is missing, fails the program. The ratio to curl
 * closes the report (goal: at most 1.2).
 */
#include <benchmark/benchmark.h>

/* The ratio main shared with the framework benchmarks. */
#include "bench_ratio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr size_t kBodySize = size_t(200) << 20;

bool failed = false;

/* The server: a listening socket on the loopback and a thread answering
 * each connection's request with kBodySize bytes; its port, or 0. */
int serverPort()
{
    static int port = -1;
    if (port >= 0) {
        return port;
    }
    port = 0;
    signal(SIGPIPE, SIG_IGN);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        return port;
    }
    port = ntohs(address.sin_port);
    std::thread([listener] {
        std::vector<char> body(kBodySize);
        for (size_t i = 0; i < body.size(); i++) {
            body[i] = char(i * 7 + (i >> 12));
        }
        for (;;) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                ssize_t got = read(fd, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, size_t(got));
            }
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(kBodySize) + "\r\nConnection: close\r\n\r\n";
            bool ok = write(fd, head.data(), head.size()) == ssize_t(head.size());
            for (size_t at = 0; ok && at < body.size();) {
                ssize_t wrote = write(fd, body.data() + at, std::min<size_t>(body.size() - at, 1 << 20));
                ok = wrote > 0;
                at += ok ? size_t(wrote) : 0;
            }
            close(fd);
        }
    }).detach();
    return port;
}

const std::string &scriptPath()
{
    static std::string path;
    if (path.empty()) {
        char pattern[] = "/tmp/vorn-bench-download-XXXXXX.tcl";
        int fd = mkstemps(pattern, 4);
        const char text[] = "lassign $argv url\n"
                            "::vorn::contrib\n"
                            "package require quenrod::network\n"
                            "set out [open /dev/null wb]\n"
                            "set started [clock microseconds]\n"
                            "set result [quenrod::network::http get $url -channel $out -maxbody 300000000]\n"
                            "close $out\n"
                            "puts \"[expr {([clock microseconds] - $started) / 1e6}] [dict get $result status]\"\n";
        if (fd >= 0) {
            if (write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1)) {
                path = pattern;
            }
            close(fd);
        }
    }
    return path;
}

/* Runs argv... with its output to a file; the first line of the output, or
 * "" when the program failed. */
std::string runClient(std::vector<std::string> args)
{
    static std::string output = [] {
        char pattern[] = "/tmp/vorn-bench-download-out-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd >= 0) {
            close(fd);
        }
        return std::string(pattern);
    }();
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return "";
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "";
    }
    char line[256] = "";
    FILE *f = fopen(output.c_str(), "r");
    if (f == nullptr || fgets(line, sizeof line, f) == nullptr) {
        line[0] = '\0';
    }
    if (f != nullptr) {
        fclose(f);
    }
    return line;
}

void run(benchmark::State &state, bool curl)
{
    int port = serverPort();
    if (port == 0 || scriptPath().empty()) {
        failed = true;
        state.SkipWithError("cannot start the server or write the script");
        return;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big";
    for (auto _ : state) {
        double seconds = 0;
        bool ok = false;
        if (curl) {
            std::string out = runClient({"curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{http_code} %{size_download}", url});
            unsigned long long size = 0;
            int code = 0;
            ok = sscanf(out.c_str(), "%lf %d %llu", &seconds, &code, &size) == 3 && code == 200 && size == kBodySize;
        } else {
            std::string out = runClient({VORN_EXECUTABLE, scriptPath(), url});
            int code = 0;
            ok = sscanf(out.c_str(), "%lf %d", &seconds, &code) == 2 && code == 200;
        }
        if (!ok) {
            failed = true;
            state.SkipWithError(curl ? "curl failed" : "the engine's client failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}

void BM_VornHttpDownload(benchmark::State &state) { run(state, false); }
void BM_CurlDownload(benchmark::State &state) { run(state, true); }

/* Short interleaved repetitions of each; the medians are compared. */
#define REPEATED ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(9)->ReportAggregatesOnly(true)
BENCHMARK(BM_VornHttpDownload) REPEATED;
BENCHMARK(BM_CurlDownload) REPEATED;

} // namespace

int main(int argc, char **argv)
{
    int status = jovbench::runWithRatios(argc, argv, {{"BM_VornHttpDownload", "BM_CurlDownload", 1.2}});
    if (failed) {
        fprintf(stderr, "bench_http_download: a client failed or could not run\n");
        return 1;
    }
    return status;
}
