/*
 * imvara_test_util.h -- helpers shared by the imvara tests: captured log
 * lines, a temporary folder, running outside oracles (ImageMagick, Debian's
 * python3) and reading their output files.
 */
#ifndef IMVARA_TEST_UTIL_H
#define IMVARA_TEST_UTIL_H

#include <fstream>
#include <random>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

/* Standard error into a file for the whole program (define one at namespace
 * scope, before the log's first use); newLog() returns what was written
 * since its last call. */
struct LogCapture {
    std::string path;
    size_t seen = 0;

    explicit LogCapture(const char *pattern) : path(pattern)
    {
        int fd = mkstemp(path.data());
        dup2(fd, 2);
        close(fd);
    }
    ~LogCapture() { unlink(path.c_str()); }

    std::string newLog()
    {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        std::string fresh = text.size() > seen ? text.substr(seen) : std::string();
        seen = text.size();
        return fresh;
    }
};

/* A fresh folder under /tmp, removed with its files at the end. */
struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/imvara-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

inline bool writeFile(const std::string &path, const void *data, size_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/* Runs a shell command; its exit status (-1 when it could not run). */
inline int run(const std::string &command)
{
    int status = system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

/* Runs a shell command and returns its standard output. */
inline std::string capture(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

/* Debian's python3, which carries the packaged oracles (PIL, numpy, webcolors). */
inline const char *python()
{
    return "/usr/bin/python3";
}

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) {
        b = (uint8_t)rng();
    }
    return v;
}

#endif
