/*
 * buffer.cpp -- Jbuffer, the growable byte buffer: one spare byte after the
 * content for a NUL, a fixed growth rule, and a sticky failure flag set when
 * an expansion fails. Text building (append_string, printf) sits on insert.
 */
#include "jovsal/buffer.h"

#include "jovsal/format.h"
#include "jovsal/mem.h"
#include "mem_internal.h"

#include <string.h>

// Bytes are collected in a growable block; the appending functions all end in Jbuffer_insert,
// which takes a target from growthTarget and a block from Jbuffer_expand. The block is one byte
// longer than capacity, so Jbuffer_get can put a NUL after the content without growing. Edits do
// not write that NUL, so data is a C string only once Jbuffer_get has run. An insert that cannot
// get storage sets failed, and later inserts return -1 until something clears it, such as
// Jbuffer_rewind or Jbuffer_reset, so a caller can chain appends and check the last one.
struct Jbuffer {
    char *data;      /* capacity + 1 bytes, or null */
    size_t capacity; /* content bytes the block holds */
    size_t length;
    int32_t failed;
};

namespace {

// Leaves failed alone; callers that want a usable buffer afterwards clear it themselves.
void freeStorage(Jbuffer *buffer)
{
    JovMem_free(buffer->data);
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
}

// Sets no field, so the object has to arrive zeroed: null data is how the other functions
// recognise a buffer without storage.
void *bufferInit(void *object)
{
    return object;
}

void bufferDestroy(void *object)
{
    freeStorage(static_cast<Jbuffer *>(object));
}

void *bufferRecycle(void *object)
{
    auto *buffer = static_cast<Jbuffer *>(object);
    freeStorage(buffer);
    buffer->failed = 0;
    return buffer;
}

/* The capacity to aim for when need bytes (content plus NUL) are needed. */
size_t growthTarget(size_t need)
{
    // The slack shrinks in proportion as buffers grow: need 11 gives 75, need 4096 gives 5120, and
    // need 1048576 gives 1114112. If the sum overflows, the bare need is used.
    size_t extra;
    if (need < 1024) {
        extra = 64;
    } else if (need <= 0xFFFFF) {
        extra = need / 4;
    } else {
        extra = need / 16;
    }
    size_t target;
    return __builtin_add_overflow(need, extra, &target) ? need : target;
}

/* Appends each formatter piece; a failure is remembered in the data. */
struct PrintfState {
    Jbuffer *buffer;
    bool failed;
};

// The callback has no way to stop the formatter, so after a failure the remaining pieces are
// dropped here. Pieces appended before it stay in the buffer.
void appendPiece(void *data, const char *bytes, size_t count, size_t)
{
    auto *state = static_cast<PrintfState *>(data);
    if (!state->failed && Jbuffer_insert(state->buffer, state->buffer->length, bytes, count) != 0) {
        state->failed = true;
    }
}

} // namespace

JOVSAL_CLASS_DEFINE(Jbuffer, "Jbuffer", sizeof(Jbuffer), bufferInit, bufferDestroy, bufferRecycle)

Jbuffer *Jbuffer_create(void)
{
    return Jbuffer_allocate();
}

// Keeps the block for reuse, where Jbuffer_reset gives it back to the heap.
Jbuffer *Jbuffer_rewind(Jbuffer *buffer)
{
    if (buffer != nullptr) {
        buffer->length = 0;
        buffer->failed = 0;
    }
    return buffer;
}

Jbuffer *Jbuffer_reset(Jbuffer *buffer)
{
    if (buffer != nullptr) {
        freeStorage(buffer);
        buffer->failed = 0;
    }
    return buffer;
}

// Returns the buffer's own block, which a later expansion may move or a reset free. Without
// storage the result is null with length 0; a rewound buffer gives an empty string instead.
char *Jbuffer_get(Jbuffer *buffer, size_t *length)
{
    if (buffer == nullptr || buffer->data == nullptr) {
        if (length != nullptr) {
            *length = 0;
        }
        return nullptr;
    }
    buffer->data[buffer->length] = '\0';
    if (length != nullptr) {
        *length = buffer->length;
    }
    return buffer->data;
}

char *Jbuffer_detach(Jbuffer *buffer, size_t *length)
{
    // Has to come before the fields are cleared, as it writes the NUL and reports the length. The
    // caller then owns the block, which belongs to the JovMem heap.
    char *data = Jbuffer_get(buffer, length);
    if (buffer != nullptr) {
        buffer->data = nullptr;
        buffer->capacity = 0;
        buffer->length = 0;
        buffer->failed = 0;
    }
    return data;
}

size_t Jbuffer_length(Jbuffer *buffer)
{
    return buffer == nullptr ? 0 : buffer->length;
}

// An insert of exactly this many bytes still reallocates, because Jbuffer_insert counts the NUL in
// its need as well.
size_t Jbuffer_available(Jbuffer *buffer)
{
    return buffer == nullptr || buffer->data == nullptr ? 0 : buffer->capacity - buffer->length;
}

/*
 * Reallocation first; when that fails a fresh block with the content copied
 * over. The buffer is unchanged on failure.
 */
int Jbuffer_expand(Jbuffer *buffer, size_t capacity)
{
    if (buffer == nullptr) {
        return -1;
    }
    // Never shrinks. The null test matters for capacity 0, which still has to allocate the one
    // byte for the NUL.
    if (buffer->data != nullptr && buffer->capacity >= capacity) {
        return 0;
    }
    size_t bytes;
    if (__builtin_add_overflow(capacity, 1, &bytes)) {
        return -1;
    }
    // One storage attempt counts as one allocation for the test hook, even
    // though the move below may call the heap twice.
    if (jovmem_injectFailure()) {
        return -1;
    }
    char *data = static_cast<char *>(JovMem_realloc(buffer->data, bytes));
    if (data == nullptr) {
        data = static_cast<char *>(JovMem_malloc(bytes));
        if (data == nullptr) {
            return -1;
        }
        // Only the content moves; the spare byte is left unset until Jbuffer_get writes it. The
        // old block is freed after the copy.
        if (buffer->length > 0) {
            memcpy(data, buffer->data, buffer->length);
        }
        JovMem_free(buffer->data);
    }
    buffer->data = data;
    buffer->capacity = capacity;
    return 0;
}

// Opens a gap of count bytes at position and copies bytes into it; position equal to the length
// appends. The source must lie outside this buffer's block, since expanding can move the block and
// the gap shifts its content. Bad arguments and size overflow return -1 without setting failed.
int Jbuffer_insert(Jbuffer *buffer, size_t position, const void *bytes, size_t count)
{
    if (buffer == nullptr || buffer->failed) {
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    if (bytes == nullptr || position > buffer->length) {
        return -1;
    }
    size_t need;
    if (__builtin_add_overflow(buffer->length, count, &need) || __builtin_add_overflow(need, 1, &need)) {
        return -1;
    }
    if (buffer->data == nullptr || buffer->capacity < need) {
        // When the roomy size is refused, the exact need is tried before giving up. Each try
        // counts separately for the test hook, so one injected failure alone does not set failed
        // here.
        if (Jbuffer_expand(buffer, growthTarget(need)) != 0 && Jbuffer_expand(buffer, need) != 0) {
            buffer->failed = 1;
            return -1;
        }
    }
    char *at = buffer->data + position;
    memmove(at + count, at, buffer->length - position);
    memcpy(at, bytes, count);
    buffer->length += count;
    return 0;
}

int Jbuffer_append(Jbuffer *buffer, const void *bytes, size_t count)
{
    return buffer == nullptr ? -1 : Jbuffer_insert(buffer, buffer->length, bytes, count);
}

int Jbuffer_append_string(Jbuffer *buffer, const char *text, int32_t limit)
{
    if (buffer == nullptr || buffer->failed || text == nullptr) {
        return -1;
    }
    if (limit == 0) {
        return 0;
    }
    // A negative limit takes the whole text, a positive one at most that many bytes: "hello" with
    // limit 3 appends "hel" and returns 3. strnlen does not read past the limit, so such text
    // needs no NUL within it.
    size_t length = limit < 0 ? strlen(text) : strnlen(text, (size_t)limit);
    if (length == 0) {
        return 0;
    }
    // The length is returned as an int, so anything longer is refused before it is appended.
    if (length > 0x7FFFFFFF || Jbuffer_insert(buffer, buffer->length, text, length) != 0) {
        return -1;
    }
    return (int)length;
}

int Jbuffer_append_integer(Jbuffer *buffer, int32_t value)
{
    // The longest value, -2147483648, takes 11 characters and a NUL.
    char digits[16];
    int n = Jov_snprintf(digits, sizeof digits, "%d", value);
    if (n <= 0 || Jbuffer_append(buffer, digits, (size_t)n) != 0) {
        return -1;
    }
    return n;
}

int Jbuffer_vprintf(Jbuffer *buffer, const char *format, va_list args)
{
    if (buffer == nullptr || buffer->failed) {
        return -1;
    }
    if (format == nullptr || format[0] == '\0') {
        return 0;
    }
    PrintfState state{buffer, false};
    int result = Jov_vxprintf(appendPiece, &state, format, args);
    return state.failed ? -1 : result;
}

int Jbuffer_printf(Jbuffer *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = Jbuffer_vprintf(buffer, format, args);
    va_end(args);
    return result;
}

// Here count is how many bytes to drop from the end, not the length to keep: 10 bytes with count 3
// leave 7. Dropping everything also frees the block and clears failed, while a partial cut leaves
// the flag as it was.
size_t Jbuffer_truncate(Jbuffer *buffer, size_t count)
{
    if (buffer == nullptr) {
        return 0;
    }
    if (count == 0) {
        return buffer->length;
    }
    if (count >= buffer->length) {
        freeStorage(buffer);
        buffer->failed = 0;
        return 0;
    }
    buffer->length -= count;
    return buffer->length;
}

size_t Jbuffer_remove(Jbuffer *buffer, size_t position, size_t count)
{
    if (buffer == nullptr) {
        return 0;
    }
    if (count == 0 || position >= buffer->length) {
        return buffer->length;
    }
    // Comparing with the bytes left after position avoids the overflow that position + count could
    // have. This path keeps the block even when nothing remains.
    if (count >= buffer->length - position) {
        buffer->length = position;
        return position;
    }
    char *at = buffer->data + position;
    // With length 10, position 4 and count 3, the last 3 bytes move from offset 7 to 4 and the
    // length becomes 7.
    memmove(at, at + count, buffer->length - position - count);
    buffer->length -= count;
    return buffer->length;
}

size_t Jbuffer_removeBefore(Jbuffer *buffer, size_t count)
{
    return Jbuffer_remove(buffer, 0, count);
}

// Takes the length to keep; a length beyond the content changes nothing, and 0 frees the block.
size_t Jbuffer_removeAfter(Jbuffer *buffer, size_t length)
{
    if (buffer == nullptr) {
        return 0;
    }
    if (length == 0) {
        freeStorage(buffer);
        buffer->failed = 0;
        return 0;
    }
    if (length < buffer->length) {
        buffer->length = length;
    }
    return buffer->length;
}

int Jbuffer_streq(Jbuffer *buffer, const char *text)
{
    if (buffer == nullptr || text == nullptr) {
        return 0;
    }
    size_t length = strlen(text);
    if (length != buffer->length) {
        return 0;
    }
    // The length test avoids handing memcmp the null data of an empty buffer.
    return length == 0 || memcmp(buffer->data, text, length) == 0 ? 1 : 0;
}
