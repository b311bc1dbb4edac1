/*
 * bench_httpd_static.cpp -- a 100 KB static file served to 200 clients at
 * once, keep-alive off (a connection per request) and on: the contributed
 * quenrod::httpd server and the engine's web service (both run by the
 * engine built here) against python3's http.server (ThreadingHTTPServer
 * with SimpleHTTPRequestHandler speaking HTTP/1.1, request logging off).
 *
 * The load is one event loop in this program driving the 200 connections
 * (epoll, non-blocking sockets): a load script in python tops out near the
 * servers' own rates and would measure itself. Each iteration is one round
 * of 200 clients x 3 requests; the time is the round's wall time, the
 * counters its requests per second, 99th percentile latency and failed
 * requests. The load checks every answer (status, length, each body
 * byte) as it arrives and keeps no copy of it, so that its own work stays
 * well below the servers'. A failed request, or a server that did not
 * start, fails the program. The servers start once and serve every round; rounds of the
 * three run interleaved. The ratios to python close the report (goal: at
 * least twice python's rate, a time ratio of 0.5 or less).
 *
 * The threaded-route row: a route that sleeps 50 ms, run in the library
 * server's Thread workers, against python's ThreadingHTTPServer whose
 * handler sleeps 50 ms, its connections served by a pool of as many
 * threads. The worker count follows the processors this program may use
 * (2 to 8); 8 keep-alive clients per worker make 2 requests each, so that
 * a round ideally takes 16 x 50 ms on either server. Goal: at least
 * python's rate (a time ratio of 1.0 or less).
 */
#include <benchmark/benchmark.h>

/* The ratio main shared with the framework benchmarks. */
#include "bench_ratio.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr size_t kFileSize = 102400;
constexpr int kClients = 200;
constexpr int kRequestsPerClient = 3;

/* The threaded route's workers: the processors this program may use,
 * from 2 to 8 (the route sleeps; more workers only shorten the rounds). */
int threadedWorkers()
{
    cpu_set_t set;
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
    return std::clamp(cpus, 2, 8);
}

/* The threaded route's answer, on both servers. */
const std::string kSlowBody = "slow";

/* Set when a server did not start or a request failed: the program then
 * exits with a failure after its report. */
bool failed = false;

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

/* The working directory once made (removed at the end, also when its
 * making failed half way). */
std::string madeDir;

/* The working directory: the document root with file.bin, the servers'
 * scripts and port files. */
const std::string &workDir()
{
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/vorn-bench-httpd-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return dir;
        }
        dir = pattern;
        madeDir = dir;
        mkdir((dir + "/root").c_str(), 0700);
        std::string data(kFileSize, '\0');
        unsigned seed = 79;
        for (char &c : data) {
            seed = seed * 1103515245u + 12345u;
            c = char(seed >> 16);
        }
        FILE *f = fopen((dir + "/root/file.bin").c_str(), "wb");
        bool ok = f != nullptr && fwrite(data.data(), 1, data.size(), f) == data.size();
        if (f != nullptr) {
            fclose(f);
        }
        f = fopen((dir + "/serve.tcl").c_str(), "w");
        ok = ok && f != nullptr &&
             fputs("lassign $argv kind root portfile\n"
                   "::vorn::contrib\n"
                   "if {$kind eq \"library\"} {\n"
                   "    package require quenrod::httpd\n"
                   "    set server [quenrod::httpd::server new -port 0 -root $root]\n"
                   "    set port [$server port]\n"
                   "} elseif {$kind eq \"threaded\"} {\n"
                   "    package require quenrod::httpd\n"
                   "    set server [quenrod::httpd::server new -port 0 -workers [lindex $argv 3]]\n"
                   "    $server threaded /slow {\n"
                   "        after 50\n"
                   "        return [dict create status 200 headers {Content-Type text/plain} body slow]\n"
                   "    }\n"
                   "    set port [$server port]\n"
                   "} else {\n"
                   "    package require vorn::service::httpd\n"
                   "    set port [::vorn::service::httpd::start -port 0 -root $root]\n"
                   "}\n"
                   "set chan [open $portfile.new w]\n"
                   "puts $chan $port\n"
                   "close $chan\n"
                   "file rename -force $portfile.new $portfile\n"
                   "vwait forever\n",
                   f) >= 0;
        if (f != nullptr) {
            fclose(f);
        }
        f = fopen((dir + "/serve.py").c_str(), "w");
        ok = ok && f != nullptr &&
             fputs("import functools, os, sys\n"
                   "from http.server import ThreadingHTTPServer, SimpleHTTPRequestHandler\n"
                   "class Handler(SimpleHTTPRequestHandler):\n"
                   "    protocol_version = 'HTTP/1.1'\n"
                   "    def log_message(self, *args):\n"
                   "        pass\n"
                   "ThreadingHTTPServer.request_queue_size = 1024\n"
                   "server = ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))\n"
                   "open(sys.argv[2] + '.new', 'w').write('%d\\n' % server.server_address[1])\n"
                   "os.rename(sys.argv[2] + '.new', sys.argv[2])\n"
                   "server.serve_forever()\n",
                   f) >= 0;
        if (f != nullptr) {
            fclose(f);
        }
        /* The threaded row's peer: ThreadingHTTPServer handing each
         * connection to a pool of as many threads as the library server's
         * workers; its handler sleeps 50 ms. */
        f = fopen((dir + "/threaded.py").c_str(), "w");
        ok = ok && f != nullptr &&
             fputs("import concurrent.futures, os, sys, time\n"
                   "from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler\n"
                   "class Handler(BaseHTTPRequestHandler):\n"
                   "    protocol_version = 'HTTP/1.1'\n"
                   "    def do_GET(self):\n"
                   "        time.sleep(0.05)\n"
                   "        body = b'slow'\n"
                   "        self.send_response(200)\n"
                   "        self.send_header('Content-Type', 'text/plain')\n"
                   "        self.send_header('Content-Length', str(len(body)))\n"
                   "        self.end_headers()\n"
                   "        self.wfile.write(body)\n"
                   "    def log_message(self, *args):\n"
                   "        pass\n"
                   "class Server(ThreadingHTTPServer):\n"
                   "    request_queue_size = 1024\n"
                   "    pool = concurrent.futures.ThreadPoolExecutor(int(sys.argv[2]))\n"
                   "    def process_request(self, request, client_address):\n"
                   "        self.pool.submit(self.process_request_thread, request, client_address)\n"
                   "server = Server(('127.0.0.1', 0), Handler)\n"
                   "open(sys.argv[1] + '.new', 'w').write('%d\\n' % server.server_address[1])\n"
                   "os.rename(sys.argv[1] + '.new', sys.argv[1])\n"
                   "server.serve_forever()\n",
                   f) >= 0;
        if (f != nullptr) {
            fclose(f);
        }
        if (!ok) {
            dir.clear();
        }
        /* A static file as a site has it: written a while before it is
         * served. The library does not keep a file changed in the last
         * two seconds (its one-second times could miss a second change),
         * so without the wait the first rounds would measure that. */
        sleep(2);
    }
    return dir;
}

/* A server started once; stopped when the program ends. */
struct Server {
    pid_t pid = -1;
    int port = 0;
};

std::vector<pid_t> &children()
{
    static std::vector<pid_t> pids;
    return pids;
}

void stopChildren()
{
    for (pid_t pid : children()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    children().clear();
}

/* Removes the working directory and what the program put there. */
void removeWorkDir()
{
    const std::string &dir = madeDir;
    if (dir.empty()) {
        return;
    }
    for (const char *name : {"/root/file.bin", "/serve.tcl", "/serve.py", "/threaded.py", "/port0.txt", "/port1.txt",
                             "/port2.txt", "/port3.txt", "/port4.txt"}) {
        unlink((dir + name).c_str());
    }
    rmdir((dir + "/root").c_str());
    rmdir(dir.c_str());
}

/* Starts program argv... and waits (at most 60 s: the machine may be busy)
 * for the port it writes to portfile; port 0 when it did not start. */
Server startServer(std::vector<std::string> args, const std::string &portfile)
{
    Server server;
    unlink(portfile.c_str());
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&server.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        server.pid = -1;
        return server;
    }
    if (children().empty()) {
        atexit(stopChildren);
    }
    children().push_back(server.pid);
    for (int i = 0; i < 600 && server.port == 0; i++) {
        FILE *f = fopen(portfile.c_str(), "r");
        if (f != nullptr) {
            if (fscanf(f, "%d", &server.port) != 1) {
                server.port = 0;
            }
            fclose(f);
        }
        if (server.port == 0) {
            if (waitpid(server.pid, nullptr, WNOHANG) == server.pid) {
                break;
            }
            usleep(100000);
        }
    }
    return server;
}

/* One client connection of the load. */
struct Client {
    int fd = -1;
    int left = 0;          /* requests still to make */
    double started = 0;    /* when the current request began */
    size_t sent = 0;       /* bytes of the request written */
    std::string head;      /* the answer's head so far */
    int ended = 0;         /* how much of the blank line ending the head came */
    bool body = false;     /* the head is complete, the body is coming */
    size_t length = 0;     /* the body's Content-Length */
    size_t got = 0;        /* body bytes received */
    bool ok = false;       /* status, length and every body byte right so far */
    bool reuse = false;    /* the server keeps the connection */
};

/* The outcome of a round. */
struct Round {
    double seconds = 0;
    double rps = 0;
    double p99ms = 0;
    int fails = 0;
    int done = 0;
};

/* Clients asking for path, each answer checked against expected. */
class Load {
public:
    Load(int port, bool keepalive, const std::string &path, const std::string &expected, int clients, int requests)
        : port_(port), keepalive_(keepalive), expected_(expected), requests_(requests), clients_(size_t(clients))
    {
        request_ = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        request_ += keepalive ? "\r\n" : "Connection: close\r\n\r\n";
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
    }
    ~Load()
    {
        for (size_t i = 0; i < clients_.size(); i++) {
            Drop(int(i));
        }
        close(epoll_);
    }

    Round Run()
    {
        double t0 = now();
        int count = int(clients_.size());
        active_ = count;
        for (int i = 0; i < count; i++) {
            clients_[i].left = requests_;
            clients_[i].started = now();
            Open(i);
        }
        /* One receive buffer for every round: a fresh one would be
         * faulted in again each time. */
        static std::vector<char> buffer(1 << 18);
        epoll_event events[256];
        while (active_ > 0) {
            int n = epoll_wait(epoll_, events, 256, 30000);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                /* 30 s without any progress: what is left failed. */
                for (int i = 0; i < count; i++) {
                    if (clients_[i].fd >= 0) {
                        fails_ += clients_[i].left;
                        Drop(i);
                    }
                }
                break;
            }
            for (int k = 0; k < n; k++) {
                Event(int(events[k].data.u32), events[k].events, buffer);
            }
        }
        Round round;
        round.seconds = now() - t0;
        std::sort(latencies_.begin(), latencies_.end());
        round.done = int(latencies_.size());
        round.fails = fails_;
        round.rps = round.done / round.seconds;
        if (!latencies_.empty()) {
            round.p99ms = latencies_[std::min(latencies_.size() - 1, size_t(latencies_.size() * 0.99))] * 1000;
        }
        return round;
    }

private:
    void Watch(int i, uint32_t what)
    {
        epoll_event e{};
        e.events = what | EPOLLRDHUP;
        e.data.u32 = uint32_t(i);
        epoll_ctl(epoll_, EPOLL_CTL_MOD, clients_[i].fd, &e);
    }
    void Open(int i)
    {
        Client &c = clients_[i];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(c.fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        Reset(c);
        epoll_event e{};
        e.events = EPOLLOUT | EPOLLRDHUP;
        e.data.u32 = uint32_t(i);
        epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e);
    }
    void Drop(int i)
    {
        Client &c = clients_[i];
        if (c.fd >= 0) {
            epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
            close(c.fd);
            c.fd = -1;
        }
    }
    /* The current request is over (answered well or not): the next one
     * starts, on the same connection when it stays open. */
    void Finish(int i, bool ok, bool reuse)
    {
        Client &c = clients_[i];
        latencies_.push_back(now() - c.started);
        if (!ok) {
            fails_++;
        }
        if (!reuse) {
            Drop(i);
        }
        if (--c.left == 0) {
            Drop(i);
            active_--;
            return;
        }
        c.started = now();
        if (c.fd < 0) {
            Open(i);
        } else {
            Reset(c);
            Watch(i, EPOLLOUT);
        }
    }
    void Event(int i, uint32_t what, std::vector<char> &buffer)
    {
        Client &c = clients_[i];
        if (c.fd < 0) {
            return;
        }
        if (c.sent < request_.size() && (what & EPOLLOUT)) {
            ssize_t wrote = send(c.fd, request_.data() + c.sent, request_.size() - c.sent, MSG_NOSIGNAL);
            if (wrote < 0 && errno != EAGAIN) {
                Finish(i, false, false);
                return;
            }
            if (wrote > 0) {
                c.sent += size_t(wrote);
            }
            if (c.sent == request_.size()) {
                Watch(i, EPOLLIN);
            }
            return;
        }
        /* The answer is checked as it arrives, through one receive
         * buffer: the load keeps no copy of the bodies, so that its own
         * work stays small next to the servers'. */
        bool ended = false;
        for (;;) {
            ssize_t got = recv(c.fd, buffer.data(), buffer.size(), 0);
            if (got > 0) {
                Take(c, buffer.data(), size_t(got));
                continue;
            }
            ended = got == 0 || errno != EAGAIN;
            break;
        }
        if (c.body && c.got >= c.length) {
            /* Bytes past the announced length fail the answer. */
            Finish(i, c.ok && c.got == c.length, c.reuse && !ended);
            return;
        }
        if (ended || c.head.size() > 65536) {
            Finish(i, false, false);
        }
    }
    static void Reset(Client &c)
    {
        c.sent = 0;
        c.head.clear();
        c.ended = 0;
        c.body = false;
        c.length = 0;
        c.got = 0;
        c.ok = false;
        c.reuse = false;
    }
    /* Takes received bytes: the head up to its blank line, then the body,
     * compared with the file where it stands. */
    void Take(Client &c, const char *data, size_t n)
    {
        size_t at = 0;
        while (!c.body && at < n && c.head.size() <= 65536) {
            char ch = data[at++];
            c.head.push_back(ch);
            bool cr = c.ended == 0 || c.ended == 2;
            c.ended = ch == (cr ? '\r' : '\n') ? c.ended + 1 : (ch == '\r' ? 1 : 0);
            if (c.ended == 4) {
                Head(c);
            }
        }
        if (c.body && at < n) {
            size_t take = n - at;
            if (c.got >= expected_.size() || take > expected_.size() - c.got ||
                memcmp(data + at, expected_.data() + c.got, take) != 0) {
                c.ok = false;
            }
            c.got += take;
        }
    }
    /* The head is complete: status, length, and whether the connection
     * stays. */
    void Head(Client &c)
    {
        c.body = true;
        std::string head = c.head.substr(0, c.head.size() - 2);
        for (char &ch : head) {
            ch = char(tolower(static_cast<unsigned char>(ch)));
        }
        size_t at = head.find("\r\ncontent-length:");
        c.length = at == std::string::npos ? 0 : strtoull(head.c_str() + at + 17, nullptr, 10);
        c.ok = (head.compare(0, 13, "http/1.1 200 ") == 0 || head.compare(0, 13, "http/1.0 200 ") == 0) &&
               c.length == expected_.size();
        c.reuse = keepalive_ && head.find("\r\nconnection: close\r\n") == std::string::npos &&
                  head.compare(0, 8, "http/1.1") == 0;
    }
public:
    static const std::string &File()
    {
        static std::string data;
        if (data.empty()) {
            FILE *f = fopen((workDir() + "/root/file.bin").c_str(), "rb");
            data.resize(kFileSize);
            if (f == nullptr || fread(data.data(), 1, kFileSize, f) != kFileSize) {
                data.assign(kFileSize, '\xff');
            }
            if (f != nullptr) {
                fclose(f);
            }
        }
        return data;
    }

private:
    int port_;
    bool keepalive_;
    const std::string &expected_;
    int requests_;
    std::string request_;
    int epoll_;
    std::vector<Client> clients_;
    std::vector<double> latencies_;
    int fails_ = 0;
    int active_ = 0;
};

enum class Kind { Library, Service, Python, Threaded, ThreadedPython };

const Server &server(Kind kind)
{
    static Server servers[5];
    static bool tried[5];
    int k = int(kind);
    if (!tried[k] && !workDir().empty()) {
        tried[k] = true;
        const std::string &dir = workDir();
        std::string portfile = dir + "/port" + std::to_string(k) + ".txt";
        std::string workers = std::to_string(threadedWorkers());
        if (kind == Kind::Python) {
            servers[k] = startServer({"python3", dir + "/serve.py", dir + "/root", portfile}, portfile);
        } else if (kind == Kind::ThreadedPython) {
            servers[k] = startServer({"python3", dir + "/threaded.py", portfile, workers}, portfile);
        } else if (kind == Kind::Threaded) {
            servers[k] = startServer({VORN_EXECUTABLE, dir + "/serve.tcl", "threaded", dir + "/root", portfile, workers},
                                     portfile);
        } else {
            servers[k] = startServer({VORN_EXECUTABLE, dir + "/serve.tcl", kind == Kind::Library ? "library" : "service",
                                      dir + "/root", portfile},
                                     portfile);
        }
    }
    return servers[k];
}

void run(benchmark::State &state, Kind kind)
{
    signal(SIGPIPE, SIG_IGN);
    const Server &s = server(kind);
    if (s.port == 0) {
        failed = true;
        state.SkipWithError("the server did not start");
        return;
    }
    bool keepalive = state.range(0) != 0;
    bool threaded = kind == Kind::Threaded || kind == Kind::ThreadedPython;
    Round last;
    for (auto _ : state) {
        Load load = threaded ? Load(s.port, keepalive, "/slow", kSlowBody, 8 * threadedWorkers(), 2)
                             : Load(s.port, keepalive, "/file.bin", Load::File(), kClients, kRequestsPerClient);
        last = load.Run();
        state.SetIterationTime(last.seconds);
        if (last.fails > 0) {
            break;
        }
    }
    state.counters["rps"] = last.rps;
    state.counters["p99_ms"] = last.p99ms;
    state.counters["failed"] = last.fails;
    if (last.fails > 0) {
        failed = true;
        state.SkipWithError((std::to_string(last.fails) + " of " + std::to_string(last.done) + " requests failed").c_str());
    }
}

void BM_VornHttpdLibrary(benchmark::State &state) { run(state, Kind::Library); }
void BM_VornHttpdService(benchmark::State &state) { run(state, Kind::Service); }
void BM_PythonHttpServer(benchmark::State &state) { run(state, Kind::Python); }
void BM_VornHttpdThreaded(benchmark::State &state) { run(state, Kind::Threaded); }
void BM_PythonHttpThreaded(benchmark::State &state) { run(state, Kind::ThreadedPython); }

/* One round per repetition, the repetitions of the three interleaved; the
 * medians are compared. */
#define ROUNDS ->ArgName("keepalive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime() \
    ->Iterations(1)->Repetitions(7)->DisplayAggregatesOnly(true)
BENCHMARK(BM_VornHttpdLibrary) ROUNDS;
BENCHMARK(BM_VornHttpdService) ROUNDS;
BENCHMARK(BM_PythonHttpServer) ROUNDS;
/* The threaded route: keep-alive connections, five rounds each. */
#define THREADED_ROUNDS ->ArgName("keepalive")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime() \
    ->Iterations(1)->Repetitions(5)->DisplayAggregatesOnly(true)
BENCHMARK(BM_VornHttpdThreaded) THREADED_ROUNDS;
BENCHMARK(BM_PythonHttpThreaded) THREADED_ROUNDS;

} // namespace

int main(int argc, char **argv)
{
    /* The rounds of the three servers run interleaved unless the command
     * line says otherwise (a later flag wins): run one after the other,
     * a change in the machine's load would fall on one server's rounds. */
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + std::min(argc, 1), interleave);
    args.push_back(nullptr);
    argc = int(args.size()) - 1;
    argv = args.data();
    int status = jovbench::runWithRatios(argc, argv,
                                         {{"BM_VornHttpdLibrary", "BM_PythonHttpServer", 0.5},
                                          {"BM_VornHttpdService", "BM_PythonHttpServer", 0.5},
                                          {"BM_VornHttpdThreaded", "BM_PythonHttpThreaded", 1.0}});
    stopChildren();
    removeWorkDir();
    if (failed) {
        fprintf(stderr, "bench_httpd_static: a server did not start or a request failed\n");
        return 1;
    }
    return status;
}
