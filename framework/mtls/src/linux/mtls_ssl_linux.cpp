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

#include <sys/stat.h>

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
