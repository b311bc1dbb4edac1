/*
 * mtls_ssl_linux.cpp -- opens libssl (which brings libcrypto) through
 * jovsal's loader on first use and looks up every entry point of the
 * package's OpenSSL table. The library stays loaded for the rest of the
 * process.
 */
#include "../mtls_platform.h"

#include <jovsal/stub.h>

#include <mutex>
#include <string>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

MtlsSsl table;
const MtlsSsl *loaded = nullptr;
const char *failure = "libssl not loaded";
std::once_flag once;

void load()
{
    void *handle = JovStub_openLibraryWith("libssl.so.3", 0, nullptr);
    if (handle == nullptr) {
        failure = "cannot open libssl.so.3";
        return;
    }
    bool complete = true;
#define MTLS_SSL_LOOKUP(name)                                                                      \
    table.name = reinterpret_cast<decltype(table.name)>(JovStub_findSymbol(handle, #name, nullptr)); \
    complete = complete && table.name != nullptr;
    MTLS_SSL_FUNCTIONS(MTLS_SSL_LOOKUP)
#undef MTLS_SSL_LOOKUP
    if (!complete) {
        failure = "libssl.so.3 lacks an entry point the package needs";
        return;
    }
    loaded = &table;
}

} // namespace

const MtlsSsl *MtlsP_ssl(const char **why)
{
    std::call_once(once, load);
    if (loaded == nullptr && why != nullptr) {
        *why = failure;
    }
    return loaded;
}

void MtlsP_wipe(void *bytes, size_t count)
{
    explicit_bzero(bytes, count);
}

std::string MtlsP_fileStatus(const char *path)
{
    struct stat st {};
    if (stat(path, &st) != 0) {
        return "-";
    }
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

bool MtlsP_readFile(const char *path, std::string *bytes)
{
    bytes->clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    size_t capacity = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : 4096;
    if (capacity > kMtlsMaxFileBytes + 1) {
        close(fd);
        return false;
    }
    std::string buffer(capacity, '\0');
    size_t have = 0;
    bool ok = true;
    for (;;) {
        if (have > kMtlsMaxFileBytes) {
            ok = false;  // an endless device or a file that grew: not read on
            break;
        }
        if (have == buffer.size()) {
            // Longer than its status said (or not a regular file): a larger
            // buffer, the old one wiped.
            std::string larger(buffer.size() * 2, '\0');
            memcpy(larger.data(), buffer.data(), have);
            explicit_bzero(buffer.data(), buffer.size());
            buffer.swap(larger);
        }
        ssize_t n = read(fd, buffer.data() + have, buffer.size() - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        have += static_cast<size_t>(n);
    }
    close(fd);
    if (ok) {
        bytes->assign(buffer.data(), have);
    }
    explicit_bzero(buffer.data(), buffer.size());
    return ok;
}
