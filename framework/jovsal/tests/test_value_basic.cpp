// Tagged values: setters and storage modes, duplication, getters, the exact
// order across kinds, float ordering, hashing, case policies and the JovString
// comparisons (prefixes, folding expansions, invalid UTF-8).
#include "jovsal.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Owns one JovValue from construction to scope end, so a failed ASSERT that leaves the test early
// still releases it. The conversion lets the wrapper be passed straight to the C functions.
// Copying a ValuePtr would release the same value twice, so pass it by reference or as the raw
// pointer.
struct ValuePtr {
    JovValue *v = JovValue_create();
    ~ValuePtr() { JovValue_release(v); }
    operator JovValue *() const { return v; }
};

} // namespace

TEST(Value, SettersAndStorageModes)
{
    ValuePtr v;
    EXPECT_TRUE(JovValue_isNil(v));

    const char *abc = "abc";
    ASSERT_EQ(JovValue_setString(v, abc, -1, JOVVALUE_OWNED), 0);
    // Preset to a value no length can have, so a getter that failed to write it would show up in
    // the check for 3.
    int32_t length = -7;
    const char *text = JovValue_getString(v, &length);
    EXPECT_EQ(JovValue_getTag(v), JOVVALUE_STRING);
    EXPECT_EQ(length, 3);
    EXPECT_NE(text, abc);
    EXPECT_STREQ(text, "abc"); // owned copy carries its NUL

    // An empty static string keeps its string tag but reads back as a null pointer with length 0,
    // while the owned one below reads back as "". A caller must therefore not take a null text to
    // mean that the value is no string.
    ASSERT_EQ(JovValue_setString(v, "", -1, JOVVALUE_STATIC), 0);
    EXPECT_EQ(JovValue_getTag(v), JOVVALUE_STRING_STATIC);
    EXPECT_EQ(JovValue_getString(v, &length), nullptr);
    EXPECT_EQ(length, 0);

    // An empty owned string is still a one-byte block holding the NUL.
    ASSERT_EQ(JovValue_setString(v, nullptr, 0, JOVVALUE_OWNED), 0);
    EXPECT_STREQ(JovValue_getString(v, &length), "");

    int marker = 0;
    // With length 0, JovValue_set stores the address itself as a pointer value, whichever of the
    // modes 0 to 2 is passed.
    for (int mode = 0; mode < 3; mode++) {
        ASSERT_EQ(JovValue_set(v, &marker, 0, mode), 0);
        EXPECT_EQ(JovValue_getTag(v), JOVVALUE_POINTER);
        EXPECT_EQ(JovValue_getPointer(v), &marker);
    }

    // A bad mode changes nothing.
    ASSERT_EQ(JovValue_setInteger(v, 9), 0);
    EXPECT_EQ(JovValue_setBlob(v, "x", 1, 7), -1);
    EXPECT_EQ(JovValue_setString(v, "x", 1, 3), -1);
    EXPECT_EQ(JovValue_set(v, "x", 1, 5), -1);
    EXPECT_EQ(JovValue_getInteger(v), 9);

    // A null source with a positive length is accepted and gives a block of that many zero bytes.
    ASSERT_EQ(JovValue_setBlob(v, nullptr, 4, JOVVALUE_OWNED), 0);
    const void *bytes = JovValue_getValue(v, &length);
    ASSERT_EQ(length, 4);
    EXPECT_EQ(memcmp(bytes, "\0\0\0\0", 4), 0);

    // On a null target, storing an integer is an error, but clearing succeeds because there is
    // nothing to clear.
    EXPECT_EQ(JovValue_setInteger(nullptr, 1), -1);
    EXPECT_EQ(JovValue_setNil(nullptr), 0);
    EXPECT_EQ(JovValue_reset(nullptr), nullptr);
}

// Runs both byte kinds through the three storage modes. Static bytes are shared by the copy, which
// keeps the static tag; volatile and owned bytes are copied into a block of the copy's own, under
// the plain tag. Both values are reused from row to row, so each setter and each duplication also
// has to replace earlier contents. The second half follows an object's reference count.
TEST(Value, DuplicationKeepsStaticAndCopiesVolatile)
{
    ValuePtr source;
    ValuePtr copy;
    char text[] = "hello";
    struct Case {
        int mode;
        bool string;
        int expectTag;
        bool samePointer;
    } cases[] = {
        {JOVVALUE_STATIC, true, JOVVALUE_STRING_STATIC, true},
        {JOVVALUE_VOLATILE, true, JOVVALUE_STRING, false},
        {JOVVALUE_OWNED, true, JOVVALUE_STRING, false},
        {JOVVALUE_STATIC, false, JOVVALUE_BLOB_STATIC, true},
        {JOVVALUE_VOLATILE, false, JOVVALUE_BLOB, false},
        {JOVVALUE_OWNED, false, JOVVALUE_BLOB, false},
    };
    for (const Case &c : cases) {
        if (c.string) {
            ASSERT_EQ(JovValue_setString(source, text, -1, c.mode), 0);
        } else {
            ASSERT_EQ(JovValue_setBlob(source, text, 5, c.mode), 0);
        }
        ASSERT_EQ(JovValue_dup(copy, source), 0);
        int32_t n1, n2;
        const void *p1 = JovValue_getValue(source, &n1);
        const void *p2 = JovValue_getValue(copy, &n2);
        EXPECT_EQ(JovValue_getTag(copy), c.expectTag);
        EXPECT_EQ(n1, n2);
        // Five bytes cover the text without its NUL, because the blob rows store exactly five.
        EXPECT_EQ(memcmp(p1, p2, 5), 0);
        EXPECT_EQ(p1 == p2, c.samePointer);
        EXPECT_TRUE(JovValue_equal(source, copy));
    }
    // Duplicating nil resets; duplicating an object retains it.
    ASSERT_EQ(JovValue_dup(copy, nullptr), 0);
    EXPECT_TRUE(JovValue_isNil(copy));
    JovValue *object = JovValue_create();
    // The count goes from 1 at creation to 2 here, 3 after the duplication and 4 after
    // JovValue_getObject. The release and the two resets bring it back to 1, which is the test's
    // own reference.
    ASSERT_EQ(JovValue_setObject(source, object), 0);
    EXPECT_EQ(JovClassObject_refcount(object), 2);
    ASSERT_EQ(JovValue_dup(copy, source), 0);
    EXPECT_EQ(JovClassObject_refcount(object), 3);
    // Setting the object a value already holds keeps it alive.
    ASSERT_EQ(JovValue_setObject(source, object), 0);
    EXPECT_EQ(JovClassObject_refcount(object), 3);
    void *got = JovValue_getObject(source);
    EXPECT_EQ(got, object);
    EXPECT_EQ(JovClassObject_refcount(object), 4);
    // JovValue_getObject hands out a new reference, so the caller must release it; without this
    // line the final count would be 2.
    JovClassObject_release(got);
    JovValue_reset(source);
    JovValue_reset(copy);
    EXPECT_EQ(JovClassObject_refcount(object), 1);
    JovValue_release(object);
}

TEST(Value, NumericGetters)
{
    // Conversion drops the fraction towards zero, so -2.7 gives -2 and not -3. Values beyond the
    // int32_t range stop at its limits; a plain cast of 1e20f would be undefined behaviour.
    struct {
        float f;
        int32_t truncated;
    } floats[] = {{2.7f, 2}, {-2.7f, -2}, {0.5f, 0}, {-0.0f, 0}, {1e20f, INT32_MAX}, {-1e20f, INT32_MIN}};
    ValuePtr v;
    for (const auto &c : floats) {
        JovValue_setFloat(v, c.f);
        EXPECT_EQ(JovValue_getInteger(v), c.truncated) << c.f;
    }
    JovValue_setInteger(v, -12);
    EXPECT_EQ(JovValue_getFloat(v), -12.0f);
    int32_t length;
    // For an integer the getter returns the address of its four stored bytes; for a pointer,
    // below, it returns the pointer itself with length 0. Length 0 thus does not mean that the
    // result is null.
    const void *p = JovValue_getValue(v, &length);
    EXPECT_EQ(length, 4);
    int32_t raw;
    memcpy(&raw, p, 4);
    EXPECT_EQ(raw, -12);
    JovValue_setPointer(v, &raw);
    // An address is not converted to a number: the integer getter answers 0 for a pointer value.
    EXPECT_EQ(JovValue_getInteger(v), 0);
    EXPECT_EQ(JovValue_getValue(v, &length), &raw);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(JovValue_getObject(v), nullptr);
    EXPECT_EQ(JovValue_getString(v, &length), nullptr);
}

namespace {

enum Kind { Nil, Int, Ptr, Flt, Str, Blob };
// One operand of a comparison row. The kind decides which field build reads, and the fields are
// filled by position, so a float row needs a 0 before its number and a text row needs two.
struct Spec {
    Kind kind;
    int32_t integer = 0;
    float number = 0;
    const char *text = nullptr;
};

void build(JovValue *v, const Spec &s)
{
    // Static, so the stored address stays valid after build has returned.
    static int anchor;
    switch (s.kind) {
    case Nil: JovValue_setNil(v); break;
    case Int: JovValue_setInteger(v, s.integer); break;
    case Ptr: JovValue_setPointer(v, &anchor); break;
    case Flt: JovValue_setFloat(v, s.number); break;
    case Str: JovValue_setString(v, s.text, -1, JOVVALUE_OWNED); break;
    // The length comes from strlen, so a blob row cannot hold an embedded zero byte.
    case Blob: JovValue_setBlob(v, s.text, (int32_t)strlen(s.text), JOVVALUE_OWNED); break;
    }
}

int sign(int x)
{
    return (x > 0) - (x < 0);
}

} // namespace

// Each row is compared in both directions, so the order must be antisymmetric as well as right.
// Equal rows must also hash alike, which a hash table keyed by these values relies on; unequal
// rows are not required to hash apart.
TEST(Value, CompareTable)
{
    struct Row {
        Spec a, b;
        int expected; // sign of the result
    } rows[] = {
        {{Nil}, {Nil}, 0},
        {{Nil}, {Int, 5}, -1},
        {{Int, 5}, {Nil}, 1},
        {{Int, 5}, {Ptr}, -1},           // by tag: integer 1 < pointer 2
        {{Str, 0, 0, "a"}, {Int, 1}, 1}, // bytes above every other kind
        {{Blob, 0, 0, "abc"}, {Str, 0, 0, "abd"}, -1},
        {{Str, 0, 0, "ab"}, {Str, 0, 0, "abc"}, -1},
        {{Str, 0, 0, "abc"}, {Str, 0, 0, "ab"}, 1},
        {{Blob, 0, 0, "abc"}, {Str, 0, 0, "abc"}, 0},
        {{Str, 0, 0, ""}, {Str, 0, 0, "a"}, -1},
        {{Int, -3}, {Int, 2}, -1},
        {{Int, 2}, {Flt, 0, 1.0f}, -1}, // by tag
        // Floats order by value, not all equal.
        {{Flt, 0, 1.5f}, {Flt, 0, 2.5f}, -1},
        {{Flt, 0, 2.5f}, {Flt, 0, 1.5f}, 1},
        {{Flt, 0, -1.0f}, {Flt, 0, 0.5f}, -1},
        {{Flt, 0, 3.0f}, {Flt, 0, 3.0f}, 0},
        // 0.0 and -0.0 hash apart, so they must not be equal keys.
        {{Flt, 0, -0.0f}, {Flt, 0, 0.0f}, -1},
        {{Flt, 0, __builtin_nanf("")}, {Flt, 0, 1e30f}, 1},
    };
    ValuePtr a, b;
    for (const Row &r : rows) {
        build(a, r.a);
        build(b, r.b);
        int c = JovValue_compare(a, b);
        EXPECT_EQ(sign(c), r.expected) << "row " << (&r - rows);
        EXPECT_EQ(sign(JovValue_compare(b, a)), -r.expected) << "row " << (&r - rows);
        if (c == 0) {
            EXPECT_EQ(JovValue_hash(a, nullptr), JovValue_hash(b, nullptr));
        }
    }
    EXPECT_EQ(JovValue_compare(nullptr, nullptr), 0);
}

TEST(Value, Hash)
{
    ValuePtr v, w;
    EXPECT_EQ(JovValue_hash(nullptr, nullptr), 0u);
    EXPECT_EQ(JovValue_hash(v, nullptr), 0u); // nil
    // A pointer, an empty string and an object each hash to 1 here, so telling such keys apart is
    // left to the comparison.
    JovValue_setPointer(v, &v);
    EXPECT_EQ(JovValue_hash(v, nullptr), 1u);
    JovValue_setString(v, "", -1, JOVVALUE_OWNED);
    EXPECT_EQ(JovValue_hash(v, nullptr), 1u);
    JovValue_setObject(v, w.v);
    EXPECT_EQ(JovValue_hash(v, nullptr), 1u);
    JovValue_reset(v);

    // Known FNV-1a values: "a" and the 4 bytes of integer 1.
    JovValue_setString(v, "a", -1, JOVVALUE_OWNED);
    EXPECT_EQ(JovValue_hash(v, nullptr), 0xE40C292Cu);
    // A blob with the same bytes hashes like the string, matching the comparison table, where blob
    // "abc" equals string "abc".
    JovValue_setBlob(w, "a", 1, JOVVALUE_STATIC);
    EXPECT_EQ(JovValue_hash(w, nullptr), 0xE40C292Cu);
    JovValue_setInteger(v, 1);
    // The expected bytes have the lowest one first, so this check assumes a little-endian machine.
    // The length is explicit because the bytes contain zeros.
    EXPECT_EQ(JovValue_hash(v, nullptr), JovHashFNV1a_digest("\1\0\0\0", 4));

    // Under a policy, texts equal after folding hash alike.
    const JovCasePolicy *policies[] = {JovCasePolicy_ascii(), JovCasePolicy_latin1(),
                                       JovCasePolicy_latin1Full(), JovCasePolicy_unicode()};
    for (const JovCasePolicy *p : policies) {
        JovValue_setString(v, "Hello World", -1, JOVVALUE_OWNED);
        JovValue_setString(w, "hELLO wORLD", -1, JOVVALUE_OWNED);
        EXPECT_EQ(JovValue_compareUni(v, w, p), 0);
        EXPECT_EQ(JovValue_hash(v, p), JovValue_hash(w, p));
        // For plain ASCII text the hash does not depend on which of these policies folded it.
        EXPECT_EQ(JovValue_hash(v, p), JovValue_hash(w, JovCasePolicy_ascii()));
    }
    JovValue_setString(v, "\xC3\x9F", -1, JOVVALUE_OWNED); // U+00DF
    JovValue_setString(w, "SS", -1, JOVVALUE_OWNED);
    // The single character U+00DF folds to two, "ss", and "SS" folds to the same pair, so the hash
    // has to run over the folded characters and not the source bytes.
    EXPECT_EQ(JovValue_hash(v, JovCasePolicy_latin1Full()), JovValue_hash(w, JovCasePolicy_latin1Full()));
}

TEST(Value, CasePolicies)
{
    struct Row {
        const char *a;
        const char *b;
        const JovCasePolicy *policy;
        // Sign and size both matter: 2 marks differing characters and 1 a text that ended first.
        // "stras" runs out inside the folded "strasse" and gives -1, while 'A' against 'a' without
        // a policy gives -2.
        int expected;
    } rows[] = {
        {"ABC", "abc", JovCasePolicy_latin1(), 0},
        {"ABC", "abc", JovCasePolicy_ascii(), 0},
        {"ABC", "abc", nullptr, -2},
        {"\xC3\x9F", "SS", JovCasePolicy_latin1Full(), 0},
        {"\xC3\x9F", "SS", JovCasePolicy_latin1(), 2},
        {"\xC3\x9F", "ss", JovCasePolicy_unicode(), 0},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", JovCasePolicy_latin1(), 0}, // Été / éTÉ
        {"\xC3\x89", "\xC3\xA9", JovCasePolicy_ascii(), -2},                    // É outside ASCII
        {"\xC2\xB5", "\xCE\xBC", JovCasePolicy_latin1Full(), 0},                // micro sign and mu
        {"\xC2\xB5", "\xCE\xBC", JovCasePolicy_latin1(), -2},
        {"\xCE\xA3", "\xCF\x83", JovCasePolicy_unicode(), 0}, // Greek sigma
        {"Stra\xC3\x9F" "e", "STRASSE", JovCasePolicy_unicode(), 0},
        {"stras", "STRASSE", JovCasePolicy_unicode(), -1},
    };
    ValuePtr a, b;
    for (const Row &r : rows) {
        JovValue_setString(a, r.a, -1, JOVVALUE_OWNED);
        JovValue_setString(b, r.b, -1, JOVVALUE_VOLATILE);
        // Just the sign is compared for tagged values; the exact result is required of
        // JovString_compareFold on the next line.
        EXPECT_EQ(sign(JovValue_compareUni(a, b, r.policy)), sign(r.expected)) << r.a << " / " << r.b;
        EXPECT_EQ(JovString_compareFold(r.a, -1, r.b, -1, r.policy), r.expected);
        EXPECT_EQ(JovValue_equalUni(a, b, r.policy), r.expected == 0);
    }
}

TEST(Value, StringComparisons)
{
    struct Row {
        const char *a;
        // A length of -1 reads up to the NUL; any other length bounds the text, so "abcdef" with 3
        // equals "abc".
        int32_t lengthA;
        const char *b;
        int32_t lengthB;
        int expected;
    } rows[] = {
        {"ab", -1, "abc", -1, -1},
        {"abd", -1, "abc", -1, 2},
        {"abc", -1, "abc", -1, 0},
        {"abcdef", 3, "abc", -1, 0}, // bounded by the length
        {"ab\0cd", 5, "ab\0ce", 5, -2}, // a bounded text goes on past NUL
        {"", -1, nullptr, 0, 0},
        {"\xE2\x82\xAC", -1, "\xE2\x82", -1, 2}, // a truncated sequence is invalid and orders first
        // Invalid at the same place: the remaining bytes decide.
        {"x\xFF" "a", -1, "x\xFF" "b", -1, -2},
        {"x\xFF" "a", -1, "x\xFF" "a", -1, 0},
        {"x\xFF", -1, "x\xFF" "a", -1, -1},
        {"x\x80zz", 4, "x\x80zy", 4, 2},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(JovString_compare(r.a, r.lengthA, r.b, r.lengthB), r.expected) << (&r - rows);
        // Swapping the operands must negate the exact result, so 2 becomes -2 and 1 becomes -1.
        EXPECT_EQ(JovString_compare(r.b, r.lengthB, r.a, r.lengthA), -r.expected) << (&r - rows);
        EXPECT_EQ(JovString_equal(r.a, r.lengthA, r.b, r.lengthB), r.expected == 0);
    }
    // Distinct invalid texts stay distinct keys under a policy as well.
    ValuePtr a, b;
    // The literal is split because a hex escape takes in every hex digit that follows; unsplit,
    // the 1 would become part of the escape.
    JovValue_setString(a, "k\xFF" "1", -1, JOVVALUE_OWNED);
    JovValue_setString(b, "k\xFF" "2", -1, JOVVALUE_OWNED);
    EXPECT_NE(JovValue_compareUni(a, b, JovCasePolicy_unicode()), 0);

    EXPECT_EQ(JovString_startsWith("format", -1, "form", -1), 1);
    EXPECT_EQ(JovString_startsWith("form", -1, "format", -1), 0);
    EXPECT_EQ(JovString_startsWith("form", -1, "", -1), 1);
    EXPECT_EQ(JovString_compareUnicode("ABC", -1, "abc", -1), 0);
    EXPECT_EQ(JovString_equalUnicode("ABC", -1, "abd", -1), 0);

    const char *text = "hello world";
    const char *other = "help";
    const char *stopA = nullptr;
    const char *stopB = nullptr;
    // Both texts share "hel", then 'l' sorts before 'p', giving -2. The stop pointers are left on
    // the first differing characters, at offset 3 in each text.
    EXPECT_EQ(JovString_comparePrefix(text, -1, other, -1, &stopA, &stopB), -2);
    EXPECT_EQ(stopA, text + 3);
    EXPECT_EQ(stopB, other + 3);
    EXPECT_EQ(JovString_comparePrefix("", -1, other, -1, &stopA, &stopB), -1);
    EXPECT_EQ(stopB, other);
    // A null text of length 0 acts as an empty one: the other text is longer, hence 1, and its
    // stop pointer stays at the start.
    EXPECT_EQ(JovString_comparePrefix(text, -1, nullptr, 0, &stopA, &stopB), 1);
    EXPECT_EQ(stopA, text);
}

TEST(Value, CursorWalksFoldedCodePoints)
{
    JovString cursor;
    // U+00DF yields two steps, 's' and 's', so the cursor has to remember the rest of an expansion
    // between calls.
    JovString_prepare(&cursor, "a\xC3\x9F" "B", -1, 1, JovCasePolicy_latin1Full());
    const int32_t expected[] = {'a', 's', 's', 'b', JOVSTRING_END};
    EXPECT_EQ(JovString_peek(&cursor), 'a');
    EXPECT_EQ(JovString_peek(&cursor), 'a'); // peeking does not move
    // Begins at 1 because the peeks above already covered the first entry: JovString_next moves on
    // and then returns the code point it has reached. The last round expects the end mark.
    for (size_t i = 1; i < sizeof expected / sizeof expected[0]; i++) {
        EXPECT_EQ(JovString_next(&cursor), expected[i]) << i;
    }
    EXPECT_TRUE(JovString_atEnd(&cursor));
    JovString_prepare(&cursor, "\xFF", -1, 1, nullptr);
    EXPECT_EQ(JovString_peek(&cursor), JOVSTRING_INVALID);
    // An invalid byte is reported again on a second peek, so a loop that only peeks would never
    // get past it.
    EXPECT_EQ(JovString_peek(&cursor), JOVSTRING_INVALID);
    EXPECT_TRUE(JovString_isEmpty(nullptr, 4));
    EXPECT_TRUE(JovString_isEmpty("x", 0));
    EXPECT_TRUE(JovString_isEmpty("", -1));
    // With an explicit length of 1 the NUL counts as a character, so this text is not empty.
    EXPECT_FALSE(JovString_isEmpty("", 1));

    JovString *object = JovString_allocate();
    ASSERT_NE(object, nullptr);
    // A newly allocated cursor has no text yet. The caller must release it, unlike the local
    // cursor above, which is just prepared.
    EXPECT_EQ(object->start, nullptr);
    JovString_release(object);
}
