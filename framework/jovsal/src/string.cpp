/*
 * string.cpp -- JovString, the code-point cursor over UTF-8 text that folds
 * through a case policy on the fly, and the text comparisons built on two
 * such cursors in the caller's frame (nothing is allocated).
 */
#include "jovsal/text.h"
#include "jovsal/unicode.h"
#include "jovsal/value.h"

#include <string.h>

namespace {

// Walks UTF-8 text one code point at a time, passing each through a case policy that may turn it
// into several code points or drop it, and compares two texts in that form. JovString_prepare must
// run first; JovString_peek then decodes at next and buffers the folded result in pending, and
// JovString_advance uses that buffer up. The current pointer stays at the start of the code point
// being read until its whole folding is consumed. The comparison functions build two cursors and
// leave the ordering to JovString_compareCursors.
void *stringClear(void *object)
{
    memset(object, 0, sizeof(JovString));
    return object;
}

// A cursor only borrows its text and policy, so there is nothing to release.
void stringDestroy(void *) {}

/* Bytes left from the cursor's current position to its end (or its NUL). */
size_t remaining(const JovString *cursor)
{
    if (cursor->current == nullptr) {
        return 0;
    }
    if (cursor->end != nullptr) {
        // An end at or before current counts as nothing left; the plain subtraction would turn a
        // negative distance into a huge size_t.
        return cursor->end > cursor->current ? static_cast<size_t>(cursor->end - cursor->current) : 0;
    }
    return Jov_strlen(cursor->current);
}

/* Two texts invalid at the same place: their remaining bytes decide, so that
 * texts differing after a bad sequence never compare equal. */
int compareRest(const JovString *a, const JovString *b)
{
    // Both cursors rest on their bad sequence here, because a failed peek does not move current.
    // With FF 41 left against FF, the one common byte matches and the longer rest gives 1.
    size_t na = remaining(a);
    size_t nb = remaining(b);
    int r = Jov_memcmp(a->current, b->current, na < nb ? na : nb);
    if (r != 0) {
        return r < 0 ? -2 : 2;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

void prepareFor(JovString *cursor, const char *text, int32_t length, const JovCasePolicy *policy)
{
    // A negative length means the text ends at its NUL. A counted text is prepared with stopAtNul
    // off, so its length sets the end.
    if (length < 0) {
        JovString_prepare(cursor, text, -1, 1, policy);
    } else {
        JovString_prepare(cursor, text, length, 0, policy);
    }
}

bool absent(const char *text, int32_t length)
{
    return JovString_isEmpty(text, length) != 0;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovString, "JovString", sizeof(JovString), stringClear, stringDestroy, stringClear)

void JovString_prepare(JovString *cursor, const char *text, int32_t length, int stopAtNul,
                       const JovCasePolicy *policy)
{
    if (cursor == nullptr) {
        return;
    }
    cursor->start = text;
    cursor->current = text;
    cursor->next = text;
    // Without an end pointer the NUL is the only stop, so a negative length overrides the caller's
    // stopAtNul.
    if (length < 0) {
        cursor->end = nullptr;
        cursor->stopAtNul = 1;
    } else {
        cursor->end = text != nullptr ? text + length : nullptr;
        cursor->stopAtNul = stopAtNul;
    }
    cursor->policy = policy;
    // Callers pass uninitialised cursors from their own frame, and peek tests these two fields
    // before anything else. The pending array itself needs no clearing, as it is read only below
    // pendingCount.
    cursor->pendingCount = 0;
    cursor->pendingIndex = 0;
}

// Gives the start of the code point last peeked, not the byte after it, even while part of its
// folding is still pending.
const char *JovString_position(const JovString *cursor)
{
    return cursor != nullptr ? cursor->current : nullptr;
}

// Returns the next folded code point without consuming it; repeated calls give the same answer
// until JovString_advance.
int32_t JovString_peek(JovString *cursor)
{
    if (cursor == nullptr) {
        return JOVSTRING_END;
    }
    if (cursor->pendingIndex < cursor->pendingCount) {
        return static_cast<int32_t>(cursor->pending[cursor->pendingIndex]);
    }
    for (;;) {
        const char *at = cursor->next;
        if (at == nullptr || (cursor->end != nullptr && at >= cursor->end)) {
            return JOVSTRING_END;
        }
        // A budget of -1 tells the decoder that no byte count is known.
        ptrdiff_t budget = cursor->end != nullptr ? cursor->end - at : -1;
        const char *after = at;
        uint32_t cp = JovUni_fromUTF8(at, budget, cursor->stopAtNul, &after);
        if (JovUni_isStatus(cp)) {
            // The cursor stays on the sequence, so peeking again agrees.
            return cp == JOVUNI_STATUS_END ? JOVSTRING_END : JOVSTRING_INVALID;
        }
        // Only next moves past the sequence here; current follows in JovString_advance, so the
        // position still names this code point.
        cursor->next = after;
        uint32_t folded[4];
        int n = JovCasePolicy_apply(cursor->policy, cp, folded);
        if (n <= 0) {
            cursor->current = after; // dropped: look at what follows
            continue;
        }
        // Keeps the copy below within the four entries of folded.
        if (n > 4) {
            n = 4;
        }
        memcpy(cursor->pending, folded, static_cast<size_t>(n) * sizeof folded[0]);
        cursor->pendingCount = n;
        cursor->pendingIndex = 0;
        return static_cast<int32_t>(folded[0]);
    }
}

void JovString_advance(JovString *cursor)
{
    // Nothing is buffered before a peek, nor at the end or on a bad sequence, so advancing then
    // leaves the cursor in place.
    if (cursor == nullptr || cursor->pendingCount == 0) {
        return;
    }
    // If one code point folds to two, the first advance only moves pendingIndex from 0 to 1; the
    // second empties the buffer and moves current.
    if (cursor->pendingIndex + 1 < cursor->pendingCount) {
        cursor->pendingIndex++;
        return;
    }
    cursor->pendingCount = 0;
    cursor->pendingIndex = 0;
    cursor->current = cursor->next;
}

// On a fresh cursor the advance does nothing, so the first call returns the first code point and
// none is skipped.
int32_t JovString_next(JovString *cursor)
{
    JovString_advance(cursor);
    return JovString_peek(cursor);
}

// A bad sequence is not the end, and advance cannot pass it, so a loop that waits only for this to
// be true would not finish on invalid text.
int JovString_atEnd(JovString *cursor)
{
    return JovString_peek(cursor) == JOVSTRING_END;
}

int JovString_isEmpty(const char *text, int32_t length)
{
    // The NUL test applies only to a negative length, so a zero-length text is never read and a
    // counted text starting with NUL is not empty.
    return text == nullptr || length == 0 || (length < 0 && text[0] == '\0');
}

// Returns 0 for equal, -1 or 1 when one text ends first, and -2 or 2 when they differ: "ab"
// against "abc" gives -1, "abc" against "abd" gives -2. Both cursors are left at the place that
// decided.
int JovString_compareCursors(JovString *a, JovString *b)
{
    for (;;) {
        int32_t ca = JovString_peek(a);
        int32_t cb = JovString_peek(b);
        if (ca == cb) {
            if (ca == JOVSTRING_END) {
                return 0;
            }
            if (ca == JOVSTRING_INVALID) {
                return compareRest(a, b);
            }
            JovString_advance(a);
            JovString_advance(b);
            continue;
        }
        // A bad sequence sorts before everything else, even the end of the other text, so it has
        // to be tested before the end.
        if (ca == JOVSTRING_INVALID) {
            return -2;
        }
        if (cb == JOVSTRING_INVALID) {
            return 2;
        }
        if (ca == JOVSTRING_END) {
            return -1;
        }
        if (cb == JOVSTRING_END) {
            return 1;
        }
        return static_cast<uint32_t>(ca) < static_cast<uint32_t>(cb) ? -2 : 2;
    }
}

int JovString_compareFold(const char *a, int32_t lengthA, const char *b, int32_t lengthB,
                          const JovCasePolicy *policy)
{
    JovString ca;
    JovString cb;
    prepareFor(&ca, a, lengthA, policy);
    prepareFor(&cb, b, lengthB, policy);
    return JovString_compareCursors(&ca, &cb);
}

int JovString_compare(const char *a, int32_t lengthA, const char *b, int32_t lengthB)
{
    return JovString_compareFold(a, lengthA, b, lengthB, nullptr);
}

int JovString_equal(const char *a, int32_t lengthA, const char *b, int32_t lengthB)
{
    return JovString_compareFold(a, lengthA, b, lengthB, nullptr) == 0;
}

int JovString_compareUnicode(const char *a, int32_t lengthA, const char *b, int32_t lengthB)
{
    return JovString_compareFold(a, lengthA, b, lengthB, JovCasePolicy_unicode());
}

int JovString_equalUnicode(const char *a, int32_t lengthA, const char *b, int32_t lengthB)
{
    return JovString_compareFold(a, lengthA, b, lengthB, JovCasePolicy_unicode()) == 0;
}

int JovString_comparePrefix(const char *a, int32_t lengthA, const char *b, int32_t lengthB, const char **stopA,
                            const char **stopB)
{
    int result;
    // Empty texts are settled without cursors, and the stop positions below are then simply the
    // starts of both texts.
    if (absent(a, lengthA)) {
        result = absent(b, lengthB) ? 0 : -1;
    } else if (absent(b, lengthB)) {
        result = 1;
    } else {
        JovString ca;
        JovString cb;
        prepareFor(&ca, a, lengthA, nullptr);
        prepareFor(&cb, b, lengthB, nullptr);
        result = JovString_compareCursors(&ca, &cb);
        // For "abc" against "abd" both stops point at index 2, the first code point that differs.
        if (stopA != nullptr) {
            *stopA = ca.current;
        }
        if (stopB != nullptr) {
            *stopB = cb.current;
        }
        return result;
    }
    if (stopA != nullptr) {
        *stopA = a;
    }
    if (stopB != nullptr) {
        *stopB = b;
    }
    return result;
}

int JovString_startsWith(const char *text, int32_t length, const char *prefix, int32_t prefixLength)
{
    int r = JovString_comparePrefix(text, length, prefix, prefixLength, nullptr, nullptr);
    // A result of 1 means the prefix ran out first, so an empty prefix matches any text; -1 means
    // the text itself was too short.
    return r == 0 || r == 1;
}
