/*
 * net_platform.h -- the socket calls of the default-address look-up
 * (src/linux/net_linux.cpp). Private to the library.
 */
#ifndef JOVSAL_NET_PLATFORM_H
#define JOVSAL_NET_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

/* The local IPv4 address (host order) the system picks for datagrams to
 * probeAddress:port (host order), without sending. 0, or -1 with the reason
 * written to standard error. */
int JovsalP_localAddressFor(uint32_t probeAddress, uint16_t port, uint32_t *local);

/* Parses dotted IPv4 text into a host-order address; 0, or -1. */
int JovsalP_parseAddress(const char *text, uint32_t *address);

#endif
