/*
 * bench_mtls.cpp -- the mtls package against OpenSSL's own tools on loopback:
 * a 100 MB download from one `openssl s_server -WWW` through ::mtls::socket
 * (the engine built here runs the client script) and through
 * `openssl s_client` writing to /dev/null, and full TLS handshakes per second
 * through ::mtls::socket and `openssl s_time -new` on the same suite.
 * The peers whose ratios are printed are OpenSSL called directly in this
 * process, doing what the engine's scripts time: the client context built
 * from the CA file, a TCP connection to the same server by the same name
 * ("localhost", looked up for each connection), the handshake
 * verifying its certificate for "localhost", and the body read in 1 MiB
 * values, each a new buffer filled before the next; full handshakes (no
 * resumption) one after another for the same seconds, compared per
 * handshake. The openssl tools'
 * rows include their process start-up and are shown only for reference.
 *
 * The handshake pair is timed in samples of a few seconds, repeated and
 * interleaved with each other's, and compared by their medians: one
 * handshake costs milliseconds, mostly the server's, so a single sample
 * follows the machine's load from one second to the next by several
 * percent either way. Each sample of ours is a new engine whose first
 * ::mtls::socket builds the client context within the timed part; each
 * sample of the peer builds its context within its timed part too.
 * OpenSSL itself is loaded and started before the timed parts on both
 * sides: the engine's scripts ask ::mtls::ciphers first (the package loads
 * OpenSSL on first use), and this program starts it before the first row.
 *
 * The download pair is the median of 7 repetitions of one download each,
 * interleaved with each other's: three downloads averaged followed the
 * machine's load from 0.74x to 1.41x across runs of one build.
 *
 * On a virtual machine one download follows where the scheduler puts the
 * client and the server as much as the work of either: on two shared cores
 * a download of either side takes about 130 ms or about 240 ms from one
 * repetition to the next, so the medians of a run can fall in different
 * modes for the two sides (a reading of 1.71x was one such run, 0.77x
 * another). With the server and the client on one core, which times the
 * work of both processes, the engine's download took 1.007x the peer's
 * (medians of 10 alternating downloads): the engine copies each value once
 * more, from the channel's buffer into the value, and reads the body with
 * the same system calls. Per handshake (about 7 ms, nearly all of it the
 * key exchange and the server) the engine does about 0.08 ms more than the
 * peer: ::mtls::import reads the CA file and digests the context's key for
 * the context cache, and Tcl's socket also looks up and binds a wildcard
 * local address; the handshake itself costs the same instructions on both
 * sides.
 */
#include "bench_ratio.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr size_t kDownloadBytes = 100u * 1024 * 1024;
constexpr int kHandshakeSeconds = 3; /* s_time's run */
constexpr int kHandshakeSampleSeconds = 2;
constexpr int kHandshakeSamples = 5;
constexpr int kDownloadSamples = 7;
constexpr const char *kSuite = "TLS_AES_128_GCM_SHA256";

/* Spawns argv with standard input from a pipe fed with `input` and standard
 * output either captured (returned) or sent to /dev/null. Waits for the
 * program; `ok` tells whether it exited with status 0. */
std::string run(const std::vector<std::string> &args, const std::string &input, bool capture, bool *ok)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        *ok = false;
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned == 0 && !input.empty() && write(in[1], input.data(), input.size()) < 0) {
        perror("write");
    }
    close(in[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 1;
    if (spawned == 0) {
        waitpid(pid, &status, 0);
    }
    *ok = spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return text;
}

int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

bool canConnect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

/* The peer set shared by all benchmarks: a temporary directory with a
 * self-signed localhost certificate, the 100 MB file, the two engine
 * scripts, and one s_server serving the directory. Stopped (by its pid) and
 * removed at exit. */
struct Peers {
    std::string dir;
    int port = -1;
    pid_t server = -1;
    bool ready = false;

    Peers()
    {
        char pattern[] = "/tmp/mtls-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        dir = pattern;
        bool ok;
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-addext",
             "subjectAltName=DNS:localhost", "-days", "2", "-keyout", dir + "/srv.key", "-out", dir + "/srv.pem"},
            "", false, &ok);
        if (!ok) {
            return;
        }
        FILE *f = fopen((dir + "/big.bin").c_str(), "wb");
        if (f == nullptr) {
            return;
        }
        std::vector<unsigned char> block(1 << 20);
        unsigned state = 12345;
        for (size_t done = 0; done < kDownloadBytes; done += block.size()) {
            for (unsigned char &b : block) {
                state = state * 1103515245u + 12345u;
                b = static_cast<unsigned char>(state >> 24);
            }
            fwrite(block.data(), 1, block.size(), f);
        }
        fclose(f);
        writeFile("download.tcl", R"TCL(package require mtls
lassign $argv port ca
::mtls::ciphers tls1.3
set t0 [clock microseconds]
set c [::mtls::socket -cafile $ca localhost $port]
fconfigure $c -translation binary -buffersize 1048576
puts -nonewline $c "GET /big.bin HTTP/1.0\r\n\r\n"
flush $c
set n 0
while {1} {
    incr n [string length [read $c 1048576]]
    if {[eof $c]} break
}
close $c
puts "[expr {[clock microseconds] - $t0}] $n"
)TCL");
        writeFile("handshakes.tcl", R"TCL(package require mtls
lassign $argv port ca seconds
::mtls::ciphers tls1.3
set t0 [clock microseconds]
set end [expr {$t0 + $seconds * 1000000}]
set n 0
while {[clock microseconds] < $end} {
    set c [::mtls::socket -cafile $ca localhost $port]
    ::mtls::handshake $c
    close $c
    incr n
}
puts "[expr {[clock microseconds] - $t0}] $n"
)TCL");
        port = freePort();
        std::string accept = "127.0.0.1:" + std::to_string(port);
        std::string cert = dir + "/srv.pem", key = dir + "/srv.key";
        const char *argv[] = {"openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key",
                              key.c_str(), "-ciphersuites", kSuite, "-WWW", "-quiet", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        /* -WWW serves paths relative to the working directory. */
        char *cwd = getcwd(nullptr, 0);
        if (chdir(dir.c_str()) != 0) {
            free(cwd);
            return;
        }
        int spawned = posix_spawnp(&server, "openssl", &actions, nullptr, const_cast<char **>(argv), environ);
        if (cwd != nullptr) {
            if (chdir(cwd) != 0) {
                perror("chdir");
            }
            free(cwd);
        }
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            server = -1;
            return;
        }
        for (int i = 0; i < 100 && !ready; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ready = canConnect(port);
        }
        /* OpenSSL's own start-up (its configuration file and providers)
         * before any timed part, as the engine's scripts load and start
         * OpenSSL (::mtls::ciphers) before theirs. */
        SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
    }

    ~Peers()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        if (!dir.empty()) {
            for (const char *name : {"srv.key", "srv.pem", "big.bin", "download.tcl", "handshakes.tcl"}) {
                unlink((dir + "/" + name).c_str());
            }
            rmdir(dir.c_str());
        }
    }

    void writeFile(const char *name, const char *text)
    {
        FILE *f = fopen((dir + "/" + name).c_str(), "w");
        if (f != nullptr) {
            fputs(text, f);
            fclose(f);
        }
    }
};

Peers &peers()
{
    static Peers p;
    return p;
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/* s_client reading the whole body to /dev/null: the whole process is timed
 * (start-up and handshake included). */
void BM_download_opensslSClient(benchmark::State &state)
{
    Peers &p = peers();
    if (!p.ready) {
        state.SkipWithError("s_server did not start");
        return;
    }
    std::string connect = "127.0.0.1:" + std::to_string(p.port);
    for (auto _ : state) {
        double t0 = now();
        bool ok;
        run({"openssl", "s_client", "-connect", connect, "-servername", "localhost", "-CAfile", p.dir + "/srv.pem",
             "-verify_return_error", "-quiet"},
            "GET /big.bin HTTP/1.0\r\n\r\n", false, &ok);
        state.SetIterationTime(now() - t0);
        if (!ok) {
            state.SkipWithError("s_client failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}

/* The engine's script times itself from opening the socket (handshake
 * included) to the end of the body; the engine's own start-up is left out. */
void BM_download_mtlsSocket(benchmark::State &state)
{
    Peers &p = peers();
    if (!p.ready) {
        state.SkipWithError("s_server did not start");
        return;
    }
    for (auto _ : state) {
        bool ok;
        std::string out = run({VORN_EXECUTABLE, p.dir + "/download.tcl", std::to_string(p.port), p.dir + "/srv.pem"},
                              "", true, &ok);
        long long micros = 0, bytes = 0;
        if (!ok || sscanf(out.c_str(), "%lld %lld", &micros, &bytes) != 2 ||
            bytes < static_cast<long long>(kDownloadBytes)) {
            state.SkipWithError(("engine download failed: " + out).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(micros) * 1e-6);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}

/* Full handshakes per second (no session resumption) with `s_time -new`. */
void BM_handshakes_opensslSTime(benchmark::State &state)
{
    Peers &p = peers();
    if (!p.ready) {
        state.SkipWithError("s_server did not start");
        return;
    }
    std::string connect = "127.0.0.1:" + std::to_string(p.port);
    double rate = 0;
    for (auto _ : state) {
        bool ok;
        double t0 = now();
        std::string out = run({"openssl", "s_time", "-connect", connect, "-new", "-ciphersuites", kSuite, "-time",
                               std::to_string(kHandshakeSeconds)},
                              "", true, &ok);
        double seconds = now() - t0;
        /* "N connections in T real seconds, ...": T is whole seconds only,
         * so the process's own wall time is used with N. */
        size_t at = out.find(" real seconds");
        size_t line = at == std::string::npos ? at : out.rfind('\n', at);
        long n = 0;
        if (at == std::string::npos ||
            sscanf(out.c_str() + (line == std::string::npos ? 0 : line + 1), "%ld connections in", &n) != 1) {
            state.SkipWithError(("s_time output not understood: " + out).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        rate = static_cast<double>(n) / seconds;
    }
    state.counters["handshakes_per_s"] = rate;
}

void BM_handshakes_mtlsSocket(benchmark::State &state)
{
    Peers &p = peers();
    if (!p.ready) {
        state.SkipWithError("s_server did not start");
        return;
    }
    double rate = 0;
    for (auto _ : state) {
        bool ok;
        std::string out = run({VORN_EXECUTABLE, p.dir + "/handshakes.tcl", std::to_string(p.port),
                               p.dir + "/srv.pem", std::to_string(kHandshakeSampleSeconds)},
                              "", true, &ok);
        long long micros = 0, n = 0;
        if (!ok || sscanf(out.c_str(), "%lld %lld", &micros, &n) != 2 || micros <= 0) {
            state.SkipWithError(("engine handshakes failed: " + out).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(micros) * 1e-6);
        rate = static_cast<double>(n) / (static_cast<double>(micros) * 1e-6);
    }
    state.counters["handshakes_per_s"] = rate;
    state.counters["us_per_handshake"] = rate > 0 ? 1e6 / rate : 0;
}

/* A TCP connection to the server by the name the engine's scripts give,
 * "localhost", looked up for every connection as a client given a host name
 * does (the engine's socket looks it up the same way, addresses of
 * configured families only), trying its addresses in order; -1 on
 * failure. */
int connectLocalhost(int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

/* A client context verifying the server against the test CA, on the suite. */
SSL_CTX *clientContext(const Peers &p)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (ctx != nullptr && (SSL_CTX_load_verify_locations(ctx, (p.dir + "/srv.pem").c_str(), nullptr) != 1 ||
                           SSL_CTX_set_ciphersuites(ctx, kSuite) != 1)) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    if (ctx != nullptr) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    }
    return ctx;
}

/* One verified TLS connection to the server, or null. */
SSL *openTls(SSL_CTX *ctx, int port, int *fd)
{
    *fd = connectLocalhost(port);
    if (*fd < 0) {
        return nullptr;
    }
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, *fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        close(*fd);
        return nullptr;
    }
    return ssl;
}

void closeTls(SSL *ssl, int fd)
{
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
}

/* The download through OpenSSL in this process, timed as the engine's
 * script times itself: from the connection to the end of the body. The
 * script's ::mtls::socket builds its client context from the CA file
 * within that time, and each `read $c 1048576` gives a new value of up to
 * 1 MiB, filled before it returns: so the peer builds its context in the
 * timed part too, and reads each MiB into a new buffer that it fills (or
 * ends at the end of the body) before the next one. */
void BM_download_opensslDirect(benchmark::State &state)
{
    Peers &p = peers();
    if (!p.ready) {
        state.SkipWithError("s_server did not start");
        return;
    }
    constexpr int kRead = 1 << 20;
    for (auto _ : state) {
        double t0 = now();
        SSL_CTX *ctx = clientContext(p);
        if (ctx == nullptr) {
            state.SkipWithError("no OpenSSL client context");
            break;
        }
        int fd;
        SSL *ssl = openTls(ctx, p.port, &fd);
        size_t total = 0;
        if (ssl != nullptr) {
            static const char request[] = "GET /big.bin HTTP/1.0\r\n\r\n";
            SSL_write(ssl, request, sizeof request - 1);
            for (bool more = true; more;) {
                std::unique_ptr<char[]> value(new char[kRead]);
                int have = 0;
                while (have < kRead) {
                    int n = SSL_read(ssl, value.get() + have, kRead - have);
                    if (n <= 0) {
                        more = false;
                        break;
                    }
                    have += n;
                }
                benchmark::DoNotOptimize(value.get());
                total += static_cast<size_t>(have);
            }
            closeTls(ssl, fd);
        }
        SSL_CTX_free(ctx);
        state.SetIterationTime(now() - t0);
        if (total < kDownloadBytes) {
            state.SkipWithError("the OpenSSL client did not read the whole body");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}

/* Full handshakes through OpenSSL in this process for the same seconds,
 * from one client context built in the timed part (as the engine's script
 * builds its own on the first ::mtls::socket). */
void BM_handshakes_opensslDirect(benchmark::State &state)
{
    Peers &p = peers();
    if (!p.ready) {
        state.SkipWithError("s_server did not start");
        return;
    }
    double rate = 0;
    for (auto _ : state) {
        double t0 = now(), t = t0;
        SSL_CTX *ctx = clientContext(p);
        if (ctx == nullptr) {
            state.SkipWithError("no OpenSSL client context");
            break;
        }
        long n = 0;
        while (t - t0 < kHandshakeSampleSeconds) {
            int fd;
            SSL *ssl = openTls(ctx, p.port, &fd);
            if (ssl == nullptr) {
                break;
            }
            closeTls(ssl, fd);
            n++;
            t = now();
        }
        SSL_CTX_free(ctx);
        if (t - t0 < kHandshakeSampleSeconds) {
            state.SkipWithError("an OpenSSL handshake failed");
            break;
        }
        state.SetIterationTime(t - t0);
        rate = static_cast<double>(n) / (t - t0);
    }
    state.counters["handshakes_per_s"] = rate;
    state.counters["us_per_handshake"] = rate > 0 ? 1e6 / rate : 0;
}

BENCHMARK(BM_download_opensslSClient)->UseManualTime()->Iterations(1)->Repetitions(kDownloadSamples)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_download_mtlsSocket)->UseManualTime()->Iterations(1)->Repetitions(kDownloadSamples)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_handshakes_opensslSTime)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_handshakes_mtlsSocket)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kHandshakeSamples)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_download_opensslDirect)->UseManualTime()->Iterations(1)->Repetitions(kDownloadSamples)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_handshakes_opensslDirect)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kHandshakeSamples)
    ->Unit(benchmark::kMillisecond);

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_download_mtlsSocket", "BM_download_opensslDirect", 1.0},
                          {"BM_handshakes_mtlsSocket", "BM_handshakes_opensslDirect", 1.0, "us_per_handshake"})
