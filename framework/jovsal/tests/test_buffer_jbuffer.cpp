// Byte buffers, byte arrays and reference cells: the growth rule, the sticky
// failure, the insert/remove/truncate cases, text building, and the
// at-most-once release callbacks of arrays and cells.
#include "mem_internal.h"
#include "jovsal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The capacity is derived from the length and the free bytes. The free part includes the byte for
// the closing NUL, so ten letters in 75 bytes leave 65 available.
size_t capacity(Jbuffer *buffer)
{
    return Jbuffer_length(buffer) + Jbuffer_available(buffer);
}

// Missing storage and empty storage both come back as an empty string, so a test that must tell
// them apart has to look at Jbuffer_get itself.
std::string content(Jbuffer *buffer)
{
    size_t length = 0;
    const char *bytes = Jbuffer_get(buffer, &length);
    return bytes != nullptr ? std::string(bytes, length) : std::string();
}

// The caller owns the result and releases it. The text goes in without its NUL.
Jbuffer *make(const char *text)
{
    Jbuffer *buffer = Jbuffer_create();
    Jbuffer_append(buffer, text, strlen(text));
    return buffer;
}

} // namespace

// Need is the old length plus the added bytes plus one for the NUL. Below 1024 the buffer takes
// need + 64, above that need plus a quarter, and for the two-million row need plus a sixteenth.
TEST(Jbuffer, GrowthRule)
{
    Jbuffer *buffer = Jbuffer_create();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(Jbuffer_available(buffer), 0u);
    std::string ten(10, 'a');
    ASSERT_EQ(Jbuffer_append(buffer, ten.data(), 10), 0);
    EXPECT_EQ(capacity(buffer), 75u); // need 11 + 64

    // Small buffers grow to need + 64 each time the capacity is passed.
    size_t grown = 0;
    for (int i = 0; i < 1000; i++) {
        size_t before = capacity(buffer);
        // One byte for the new letter and one for the NUL. Starting from 75, a length of 74 gives
        // a need of 76, which no longer fits, and the capacity becomes 76 + 64 = 140.
        size_t need = Jbuffer_length(buffer) + 1 + 1;
        ASSERT_EQ(Jbuffer_append(buffer, "b", 1), 0);
        if (capacity(buffer) != before) {
            EXPECT_EQ(capacity(buffer), need < 1024 ? need + 64 : need + need / 4) << need;
            grown++;
        }
    }
    // Makes sure the check inside the loop really ran; in the small range the capacity rises by 65
    // at a time.
    EXPECT_GT(grown, 10u);

    struct {
        size_t need;
        size_t target;
    } targets[] = {{2000, 2500}, {2000000, 2125000}, {1023, 1087}, {1024, 1280}, {0xFFFFF, 0xFFFFF + 0xFFFFF / 4}};
    for (auto row : targets) {
        Jbuffer *fresh = Jbuffer_create();
        // One byte less than the need, because the NUL takes the last one. The rows 1023 and 1024
        // stand on either side of the first change of rule: 1023 + 64 = 1087, but 1024 + 256 =
        // 1280.
        std::string bytes(row.need - 1, 'c');
        ASSERT_EQ(Jbuffer_append(fresh, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(capacity(fresh), row.target) << row.need;
        Jbuffer_release(fresh);
    }
    Jbuffer_release(buffer);
}

TEST(Jbuffer, StickyFailureUntilRewind)
{
    Jbuffer *buffer = make("abc");
    size_t before = capacity(buffer);
    // As long as the whole capacity, so that together with "abc" it cannot fit and the append has
    // to allocate.
    std::string big(before, 'x');
    jovmem_failAllocations(2); // the growth target and the exact need both fail
    EXPECT_EQ(Jbuffer_append(buffer, big.data(), big.size()), -1);
    EXPECT_EQ(content(buffer), "abc"); // content as it was
    // A single letter would fit in the present storage. It is refused because the earlier failure
    // stays with the buffer, whichever call adds the data.
    EXPECT_EQ(Jbuffer_append(buffer, "d", 1), -1);
    EXPECT_EQ(Jbuffer_append_string(buffer, "d", -1), -1);
    EXPECT_EQ(Jbuffer_append_integer(buffer, 5), -1);
    EXPECT_EQ(Jbuffer_printf(buffer, "%d", 5), -1);
    EXPECT_EQ(Jbuffer_insert(buffer, 0, "d", 1), -1);
    // Rewinding clears the failure along with the content, so the next append starts at offset 0.
    Jbuffer_rewind(buffer);
    EXPECT_EQ(Jbuffer_append(buffer, "d", 1), 0);
    EXPECT_EQ(content(buffer), "d");

    // Only the growth target failing: the exact need is tried and works.
    jovmem_failAllocations(1);
    EXPECT_EQ(Jbuffer_append(buffer, big.data(), big.size()), 0);
    // The exact need is the "d" already there, the big text and the NUL, hence size + 2 with no
    // spare room.
    EXPECT_EQ(capacity(buffer), big.size() + 2);
    // The failure count is global to the allocator, so none may be left pending for later tests.
    jovmem_failAllocations(0);
    Jbuffer_release(buffer);
}

TEST(Jbuffer, InsertRemoveTruncate)
{
    // What a and b mean depends on op: insert takes a as the offset; remove takes offset a and
    // count b; truncate cuts a bytes from the end; removeBefore cuts a bytes from the front;
    // removeAfter keeps the first a bytes. Insert returns 0 or -1, the others the length that is
    // left. Counts larger than the content are cut down to it.
    struct Case {
        const char *why;
        const char *start;
        int op; // 0 insert xy, 1 remove, 2 truncate, 3 removeBefore, 4 removeAfter
        size_t a;
        size_t b;
        const char *result;
        long returned;
        bool freed;
    } cases[] = {
        {"insert at 0", "abc", 0, 0, 0, "xyabc", 0, false},
        {"insert at the end", "abc", 0, 3, 0, "abcxy", 0, false},
        {"insert past the end", "abc", 0, 4, 0, "abc", -1, false},
        {"remove inside", "abcde", 1, 1, 2, "ade", 3, false},
        {"remove reaching the end", "abcde", 1, 3, 10, "abc", 3, false},
        {"remove nothing", "abcde", 1, 2, 0, "abcde", 5, false},
        {"remove past the end", "abcde", 1, 5, 1, "abcde", 5, false},
        {"remove all keeps storage", "abcde", 1, 0, 9, "", 0, false},
        {"truncate two", "abcde", 2, 2, 0, "abc", 3, false},
        {"truncate zero", "abcde", 2, 0, 0, "abcde", 5, false},
        {"truncate all frees", "abcde", 2, 9, 0, "", 0, true},
        {"remove before", "abcde", 3, 2, 0, "cde", 3, false},
        {"remove before all", "abcde", 3, 7, 0, "", 0, false},
        {"keep three", "abcde", 4, 3, 0, "abc", 3, false},
        {"keep more than there is", "abcde", 4, 8, 0, "abcde", 5, false},
        {"keep none frees", "abcde", 4, 0, 0, "", 0, true},
    };
    // Each row gets its own buffer, so no row depends on the storage or failure state of another.
    for (const auto &c : cases) {
        Jbuffer *buffer = make(c.start);
        long returned = 0;
        switch (c.op) {
        case 0:
            returned = Jbuffer_insert(buffer, c.a, "xy", 2);
            break;
        case 1:
            returned = (long)Jbuffer_remove(buffer, c.a, c.b);
            break;
        case 2:
            returned = (long)Jbuffer_truncate(buffer, c.a);
            break;
        case 3:
            returned = (long)Jbuffer_removeBefore(buffer, c.a);
            break;
        case 4:
            returned = (long)Jbuffer_removeAfter(buffer, c.a);
            break;
        }
        EXPECT_EQ(returned, c.returned) << c.why;
        EXPECT_EQ(content(buffer), c.result) << c.why;
        // A null pointer is the sign that the storage was given back. Remove and removeBefore keep
        // it when they empty the buffer, while truncate and removeAfter drop it.
        EXPECT_EQ(Jbuffer_get(buffer, nullptr) == nullptr, c.freed) << c.why;
        Jbuffer_release(buffer);
    }
}

TEST(Jbuffer, TextBuilding)
{
    Jbuffer *buffer = Jbuffer_create();
    EXPECT_EQ(Jbuffer_get(buffer, nullptr), nullptr);
    EXPECT_EQ(Jbuffer_streq(buffer, ""), 1);
    // The appending calls return the number of characters added, here three for "-42", not the new
    // length.
    EXPECT_EQ(Jbuffer_append_integer(buffer, -42), 3);
    // A length of 4 takes only " abc"; a length of -1, as in the next call, means up to the NUL.
    EXPECT_EQ(Jbuffer_append_string(buffer, " abcdef", 4), 4);
    EXPECT_EQ(Jbuffer_append_string(buffer, "gh", -1), 2);
    EXPECT_EQ(Jbuffer_append_string(buffer, "zz", 0), 0);
    EXPECT_EQ(Jbuffer_append_string(buffer, "", -1), 0);
    EXPECT_EQ(Jbuffer_append_string(buffer, nullptr, -1), -1);
    // The format %05.1f pads 3.1 to "003.1", so the count is 1 + 2 + 1 + 5 = 9.
    EXPECT_EQ(Jbuffer_printf(buffer, " %s=%05.1f", "pi", 3.14159), 9);
    EXPECT_EQ(Jbuffer_printf(buffer, ""), 0);
    EXPECT_EQ(Jbuffer_streq(buffer, "-42 abcgh pi=003.1"), 1);
    EXPECT_EQ(Jbuffer_streq(buffer, "-42"), 0);
    // A buffer without storage equals the empty text, but a null buffer equals nothing, not even
    // that.
    EXPECT_EQ(Jbuffer_streq(nullptr, ""), 0);

    // An empty buffer with storage gives an empty NUL-terminated text.
    Jbuffer_rewind(buffer);
    // The preset 99 shows that the length is written for an empty buffer too.
    size_t length = 99;
    const char *bytes = Jbuffer_get(buffer, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(bytes[0], '\0');

    // A long printf arrives in several pieces and all of it is kept.
    std::string longText(3000, 'q');
    EXPECT_EQ(Jbuffer_printf(buffer, "<%s>", longText.c_str()), 3002);
    EXPECT_EQ(Jbuffer_length(buffer), 3002u);

    // Detaching passes the block to the caller, who frees it with JovMem_free. The buffer stays
    // usable but has neither content nor storage.
    char *detached = Jbuffer_detach(buffer, &length);
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(length, 3002u);
    EXPECT_EQ(detached[length], '\0');
    JovMem_free(detached);
    EXPECT_EQ(Jbuffer_length(buffer), 0u);
    EXPECT_EQ(Jbuffer_get(buffer, nullptr), nullptr);

    EXPECT_EQ(Jbuffer_length(nullptr), 0u);
    EXPECT_EQ(Jbuffer_insert(nullptr, 0, "a", 1), -1);
    EXPECT_EQ(Jbuffer_insert(buffer, 0, nullptr, 1), -1);
    // Null bytes are accepted only together with a length of zero.
    EXPECT_EQ(Jbuffer_insert(buffer, 0, nullptr, 0), 0);

    // Recycling an unshared buffer gives it back empty, without storage.
    Jbuffer_append(buffer, "abc", 3);
    EXPECT_EQ(Jbuffer_recycle(buffer), buffer);
    EXPECT_EQ(Jbuffer_get(buffer, nullptr), nullptr);
    EXPECT_STREQ(JovClassPrototype_getName(Jbuffer_prototype()), "Jbuffer");
    Jbuffer_release(buffer);
}

namespace {
// Shared by the array and cell tests, each of which sets the count to zero first. Only the data of
// the latest call is kept.
int releases;
void *releasedData;
void countRelease(JovByteArray *, void *data)
{
    releases++;
    releasedData = data;
}
void countRefRelease(JovRef *, void *data)
{
    releases++;
    releasedData = data;
}
} // namespace

TEST(JovByteArray, Kinds)
{
    char bytes[] = "hello";
    releases = 0;
    // The array uses the caller's bytes in place, as the pointer comparison below shows, so they
    // must outlive its use.
    JovByteArray *array = JovByteArray_create(bytes, 5, countRelease, bytes);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(JovByteArray_getLength(array), 5u);
    EXPECT_EQ(JovByteArray_getBuffer(array), bytes);
    EXPECT_EQ(JovByteArray_isEmpty(array), 0);
    // Invalidation runs the callback once; the release afterwards runs nothing.
    EXPECT_EQ(JovByteArray_invalidate(array), bytes);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(releasedData, bytes);
    EXPECT_EQ(JovByteArray_isEmpty(array), 1);
    JovByteArray_release(array);
    EXPECT_EQ(releases, 1);

    JovByteArray *fixed = JovByteArray_createStatic("text", 4, countRelease, nullptr);
    // Static bytes are read-only: the writable accessor gives null and only the read accessor
    // reaches them. The release callback still runs, which takes the count from 1 to 2.
    EXPECT_EQ(JovByteArray_getBuffer(fixed), nullptr);
    EXPECT_STREQ(static_cast<const char *>(JovByteArray_getReadBuffer(fixed)), "text");
    JovByteArray_release(fixed);
    EXPECT_EQ(releases, 2);

    JovByteArray *own = JovByteArray_createDynamic(64);
    ASSERT_NE(JovByteArray_getBuffer(own), nullptr);
    // Writing all 64 bytes lets a sanitizer build notice a block that is too short.
    memset(JovByteArray_getBuffer(own), 7, 64);
    JovByteArray_release(own); // frees its block (checked by the sanitizer builds)
    JovByteArray *none = JovByteArray_createDynamic(0);
    EXPECT_EQ(JovByteArray_isEmpty(none), 1);
    JovByteArray_release(none);
    EXPECT_EQ(JovByteArray_isEmpty(nullptr), 1);
    EXPECT_EQ(JovByteArray_getLength(nullptr), 0u);
}

TEST(JovRef, CallbackRunsOnce)
{
    int target = 0;
    releases = 0;
    JovRef *cell = JovRef_create2(&target, countRefRelease, &target);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(JovRef_get(cell), &target);
    // The cell now has two references, so two releases are needed below.
    JovRef_retain(cell);
    EXPECT_EQ(JovRef_isshared(cell), 1);
    // Invalidation works on a shared cell: it returns the old target, runs the callback at once
    // and leaves null for every holder. A second call finds nothing and returns null.
    EXPECT_EQ(JovRef_invalidate(cell), &target);
    EXPECT_EQ(JovRef_get(cell), nullptr);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(JovRef_invalidate(cell), nullptr);
    JovRef_release(cell);
    JovRef_release(cell);
    // Neither release runs the callback again, not even the last one that destroys the cell.
    EXPECT_EQ(releases, 1);

    // Destruction runs a callback not yet run.
    cell = JovRef_create2(&target, countRefRelease, nullptr);
    JovRef_release(cell);
    EXPECT_EQ(releases, 2);
    EXPECT_STREQ(JovClassPrototype_getName(JovRef_prototype()), "JovRef");
    JovRef *plain = JovRef_create(&target);
    EXPECT_EQ(JovClassObject_isinstanceof(plain, JovRef_prototype()), 1);
    JovRef_release(plain);

    // Aligned blocks come as cells whose release frees the memory.
    JovRef *aligned = JovMem_malloc_aligned(48, 100);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ((uintptr_t)JovRef_get(aligned) % 48, 0u);
    JovRef_release(aligned);
}
