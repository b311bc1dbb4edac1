/*
 * buffer.h -- byte holders: Jbuffer, the growable byte buffer that keeps a
 * spare byte for a terminating NUL and fails stickily once it could not
 * grow; and JovByteArray, a view of bytes owned elsewhere (with a release
 * callback), borrowed read-only bytes or a block of its own. Neither has a
 * lock: the holder serialises access. The reference cell is in ref.h.
 */
#ifndef JOVSAL_BUFFER_H
#define JOVSAL_BUFFER_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct Jbuffer Jbuffer;
typedef struct JovByteArray JovByteArray;

/* ---- Jbuffer ---- */

/* Class "Jbuffer": Jbuffer_prototype, _allocate, _retain, _release, _recycle
 * (an empty buffer without storage), _isshared. */
JOVSAL_CLASS_DECLARE(Jbuffer);

/* An empty buffer; null when memory runs out. */
JOVSAL_API Jbuffer *Jbuffer_create(void);
/* Length 0 and the failure flag cleared; the storage stays. */
JOVSAL_API Jbuffer *Jbuffer_rewind(Jbuffer *buffer);
/* Length 0, failure flag cleared, storage freed. */
JOVSAL_API Jbuffer *Jbuffer_reset(Jbuffer *buffer);
/* The content, NUL-terminated, and its length (borrowed); null without storage. */
JOVSAL_API char *Jbuffer_get(Jbuffer *buffer, size_t *length);
/* Hands the NUL-terminated storage to the caller (free it with JovMem_free)
 * and leaves the buffer empty without storage; null when it had none. */
JOVSAL_API char *Jbuffer_detach(Jbuffer *buffer, size_t *length);
/* Length; 0 for null. */
JOVSAL_API size_t Jbuffer_length(Jbuffer *buffer);
/* Capacity minus length; 0 without storage. */
JOVSAL_API size_t Jbuffer_available(Jbuffer *buffer);
/* Makes the capacity at least the given one; 0, or -1 (buffer unchanged). */
JOVSAL_API int Jbuffer_expand(Jbuffer *buffer, size_t capacity);
/* Inserts count bytes at the position (at most the length); 0, or -1 for a
 * null buffer or bytes, a set failure flag, a position past the end, or no
 * memory (which sets the failure flag). */
JOVSAL_API int Jbuffer_insert(Jbuffer *buffer, size_t position, const void *bytes, size_t count);
JOVSAL_API int Jbuffer_append(Jbuffer *buffer, const void *bytes, size_t count);
/* Appends the text up to its NUL, at most limit bytes (negative: no limit);
 * the bytes appended, or -1. */
JOVSAL_API int Jbuffer_append_string(Jbuffer *buffer, const char *text, int32_t limit);
/* Appends the integer in decimal; the characters appended, or -1. */
JOVSAL_API int Jbuffer_append_integer(Jbuffer *buffer, int32_t value);
/* Appends formatted text through the framework formatter; the formatter's
 * count, 0 for a null or empty format, -1 when the formatter or an insertion
 * failed (what was appended before the failure stays). */
JOVSAL_API int Jbuffer_printf(Jbuffer *buffer, const char *format, ...);
JOVSAL_API int Jbuffer_vprintf(Jbuffer *buffer, const char *format, va_list args);
/* Drops count bytes from the end; a count not below the length empties the
 * buffer and frees the storage. Returns the new length. */
JOVSAL_API size_t Jbuffer_truncate(Jbuffer *buffer, size_t count);
/* Removes count bytes at the position; returns the new length. */
JOVSAL_API size_t Jbuffer_remove(Jbuffer *buffer, size_t position, size_t count);
/* Removes the first count bytes (storage kept); returns the new length. */
JOVSAL_API size_t Jbuffer_removeBefore(Jbuffer *buffer, size_t count);
/* Keeps the first length bytes; 0 empties and frees. Returns the new length. */
JOVSAL_API size_t Jbuffer_removeAfter(Jbuffer *buffer, size_t length);
/* 1 when the content equals the NUL-terminated text; 0 for null arguments. */
JOVSAL_API int Jbuffer_streq(Jbuffer *buffer, const char *text);

/* ---- JovByteArray ---- */

/* Called as (array, data) once, when the array is destroyed, recycled or
 * invalidated. */
typedef void (*JovByteArrayRelease)(JovByteArray *array, void *data);

/* Class "JovByteArray": the standard family. */
JOVSAL_CLASS_DECLARE(JovByteArray);

/* A writable array over the caller's bytes; null when memory runs out. */
JOVSAL_API JovByteArray *JovByteArray_create(void *bytes, size_t length, JovByteArrayRelease release,
                                             void *data);
/* The same over read-only bytes: JovByteArray_getBuffer gives null. */
JOVSAL_API JovByteArray *JovByteArray_createStatic(const void *bytes, size_t length,
                                                   JovByteArrayRelease release, void *data);
/* An array owning a new block of size bytes (none for 0); null when memory
 * runs out. */
JOVSAL_API JovByteArray *JovByteArray_createDynamic(size_t size);
JOVSAL_API size_t JovByteArray_getLength(JovByteArray *array);
/* 1 for null or length 0. */
JOVSAL_API int JovByteArray_isEmpty(JovByteArray *array);
JOVSAL_API const void *JovByteArray_getReadBuffer(JovByteArray *array);
/* The bytes for writing; null for a static array. */
JOVSAL_API void *JovByteArray_getBuffer(JovByteArray *array);
/* Runs the release callback (when set), clears every field and returns the
 * former bytes pointer. */
JOVSAL_API void *JovByteArray_invalidate(JovByteArray *array);

JOVSAL_END_DECLS

#endif /* JOVSAL_BUFFER_H */
