/*
 * net.h -- the framework's small network object: the IPv4 address of the
 * interface the system would use for outgoing traffic (the default route),
 * found without sending anything. Not a socket layer.
 */
#ifndef JOVSAL_NET_H
#define JOVSAL_NET_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovsalNet JovsalNet;

/* The process-wide instance, made on first request (no new reference). */
JOVSAL_API JovsalNet *JovsalNet_getInstance(void);
/* A new instance with one reference; null when memory runs out. */
JOVSAL_API JovsalNet *JovsalNet_create(void);
/* The class "JovsalNet" and its family: JovsalNet_prototype,
 * JovsalNet_allocate, JovsalNet_retain, JovsalNet_release (the remaining
 * count, 0 when freed), JovsalNet_recycle (no recycle hook: null) and
 * JovsalNet_isshared. */
JOVSAL_CLASS_DECLARE(JovsalNet);

/*
 * Writes the dotted IPv4 address of the default outgoing interface into the
 * buffer (cut to size - 1 bytes and NUL-terminated; a null buffer or size 0
 * leaves memory untouched). Returns 0 when the address was found; -1 for a
 * null instance or when it cannot be found (no route, no socket), with the
 * reason written to standard error and an empty text in the buffer.
 */
JOVSAL_API int JovsalNet_getDefaultIP(JovsalNet *net, char *buffer, size_t size);
/* 0 when the socket layer is available (always on this platform). */
JOVSAL_API int JovsalNet_getInterfaces(void);

/* The address the look-up routes towards: a dotted IPv4 address that need
 * not exist, since nothing is sent (by default the private 10.255.255.254,
 * which routing treats like a remote host). 0, or -1 for text that is not a
 * dotted IPv4 address (the setting is then unchanged). */
JOVSAL_API int JovsalNet_setProbeAddress(const char *address);
/* The current probe address as dotted text in a buffer of at least 16 bytes. */
JOVSAL_API void JovsalNet_getProbeAddress(char *buffer, size_t size);

JOVSAL_END_DECLS

#endif /* JOVSAL_NET_H */
