/*
 * net_linux.cpp -- the default-address look-up over a datagram socket:
 * connecting it only selects a route and a source address, no packet leaves.
 */
#include "net_platform.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
/* Closes the socket on every path out. */
struct Socket {
    int fd;
    ~Socket()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};
} // namespace

int JovsalP_localAddressFor(uint32_t probeAddress, uint16_t port, uint32_t *local)
{
    /* Not inherited by child processes; never blocks. */
    Socket s{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (s.fd < 0) {
        fprintf(stderr, "socket failed (code %d)\n", errno);
        return -1;
    }
    struct sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(probeAddress);
    if (connect(s.fd, reinterpret_cast<struct sockaddr *>(&remote), sizeof remote) != 0) {
        fprintf(stderr, "connect failed (code %d)\n", errno);
        return -1;
    }
    struct sockaddr_in self = {};
    socklen_t length = sizeof self;
    if (getsockname(s.fd, reinterpret_cast<struct sockaddr *>(&self), &length) != 0 ||
        self.sin_family != AF_INET) {
        fprintf(stderr, "getsockname failed\n");
        return -1;
    }
    *local = ntohl(self.sin_addr.s_addr);
    return 0;
}

int JovsalP_parseAddress(const char *text, uint32_t *address)
{
    struct in_addr parsed;
    if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) {
        return -1;
    }
    *address = ntohl(parsed.s_addr);
    return 0;
}
