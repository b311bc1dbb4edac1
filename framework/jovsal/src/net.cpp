/*
 * net.cpp -- JovsalNet (class "JovsalNet"): the process-wide instance and the
 * default outgoing address, found by routing a datagram socket towards the
 * probe address.
 */
#include "jovsal/net.h"

#include "net_platform.h"

#include <atomic>
#include <mutex>
#include <stdio.h>
#include <string.h>

struct JovsalNet {
    /* Unused by the operations; kept for the instance's documented shape. */
    int32_t value;
    void *data;
};

namespace {
/* 10.255.255.254: private, and on most networks reached through the default
 * route. */
std::atomic<uint32_t> probeAddress{0x0AFFFFFEu};
constexpr uint16_t probePort = 256;

JovsalNet *instance;
std::once_flag instanceOnce;

void formatAddress(uint32_t address, char *text, size_t size)
{
    snprintf(text, size, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
             (address >> 8) & 0xFF, address & 0xFF);
}
} // namespace

JOVSAL_CLASS_DEFINE(JovsalNet, "JovsalNet", sizeof(JovsalNet), nullptr, nullptr, nullptr)

JovsalNet *JovsalNet_create(void)
{
    return JovsalNet_allocate();
}

JovsalNet *JovsalNet_getInstance(void)
{
    std::call_once(instanceOnce, [] { instance = JovsalNet_create(); });
    return instance;
}

int JovsalNet_getInterfaces(void)
{
    return 0;
}

int JovsalNet_setProbeAddress(const char *address)
{
    uint32_t parsed;
    if (JovsalP_parseAddress(address, &parsed) != 0) {
        return -1;
    }
    probeAddress.store(parsed, std::memory_order_relaxed);
    return 0;
}

void JovsalNet_getProbeAddress(char *buffer, size_t size)
{
    if (buffer != nullptr && size > 0) {
        formatAddress(probeAddress.load(std::memory_order_relaxed), buffer, size);
    }
}

int JovsalNet_getDefaultIP(JovsalNet *net, char *buffer, size_t size)
{
    char text[64] = "";
    int result = -1;
    if (net != nullptr) {
        uint32_t local;
        result = JovsalP_localAddressFor(probeAddress.load(std::memory_order_relaxed), probePort, &local);
        if (result == 0) {
            formatAddress(local, text, sizeof text);
        }
    }
    if (buffer != nullptr && size > 0) {
        snprintf(buffer, size, "%s", text);
    }
    return result;
}
