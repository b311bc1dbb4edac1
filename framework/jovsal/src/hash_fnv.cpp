/*
 * hash_fnv.cpp -- the Fowler-Noll-Vo hashes FNV-1 and FNV-1a over bytes, in
 * 32 and 64 bits, as rows of the hash interface. The state is the running
 * hash alone; a final leaves it untouched so hashing can go on.
 */
#include "jovsal/hash.h"

#include <string.h>

namespace {

// Left undefined on purpose of type checking: a Word other than the two specialised below fails to
// compile.
template <typename Word>
struct FnvParams;

// The prime is 2^24 + 0x193. Basis and prime belong to the word size, so the two may not be mixed
// between specialisations.
template <>
struct FnvParams<uint32_t> {
    static constexpr uint32_t basis = 0x811C9DC5u;
    static constexpr uint32_t prime = 0x01000193u;
};

// The prime here is 2^40 + 0x1B3, and products wrap modulo 2^64.
template <>
struct FnvParams<uint64_t> {
    static constexpr uint64_t basis = 0xCBF29CE484222325ull;
    static constexpr uint64_t prime = 0x00000100000001B3ull;
};

/* States are caller buffers of unknown alignment: read and write them by copy. */
template <typename Word>
Word load(const void *state)
{
    Word value;
    memcpy(&value, state, sizeof value);
    return value;
}

// The buffer must hold at least sizeof(Word) bytes; nothing here checks it.
template <typename Word>
void store(void *state, Word value)
{
    memcpy(state, &value, sizeof value);
}

// Holds no data of its own: the functions are static, and the running hash lives in the caller's
// buffer. XorFirst picks the order of the two steps per byte, true for FNV-1a and false for FNV-1.
template <typename Word, bool XorFirst>
struct Fnv {
    static void reset(const JovHashAlgorithm *, void *state)
    {
        store<Word>(state, FnvParams<Word>::basis);
    }

    static void update(const JovHashAlgorithm *, void *state, const void *data, size_t length)
    {
        // Returns before the state is touched, so an empty append keeps the hash as it is. The
        // state pointer itself is not tested here, unlike in final.
        if (data == nullptr || length == 0) {
            return;
        }
        const auto *bytes = static_cast<const uint8_t *>(data);
        // The hash is kept in a local during the loop and written back once, so the state buffer
        // holds the new value only after the last byte.
        Word hash = load<Word>(state);
        for (size_t i = 0; i < length; i++) {
            if constexpr (XorFirst) {
                // Unsigned multiplication wraps, as the hash requires. In 32 bits the byte 0x61
                // turns the basis into 0x811C9DA4, and the product is 0xE40C292C.
                hash = (hash ^ bytes[i]) * FnvParams<Word>::prime;
            } else {
                // The same byte in this order first gives 0x050C5D1F from the multiplication, then
                // 0x050C5D7E after the XOR.
                hash = (hash * FnvParams<Word>::prime) ^ bytes[i];
            }
        }
        store<Word>(state, hash);
    }

    /* With no state the result is the hash of no bytes, the offset basis. */
    static size_t final(const JovHashAlgorithm *, void *state, JovHashDigest *out)
    {
        Word hash = state == nullptr ? FnvParams<Word>::basis : load<Word>(state);
        // Decided at compile time, so each instance contains only the setter for its own word
        // size.
        if constexpr (sizeof(Word) == 4) {
            return JovHashDigest_setU32(out, hash);
        } else {
            return JovHashDigest_setU64(out, hash);
        }
    }

    // The values are matched by position, so their order must follow the members of
    // JovHashAlgorithm. The sizes are derived from Word: 32, 32 and 4 for the short form, 64, 64
    // and 8 for the long one.
    static constexpr JovHashAlgorithm descriptor = {
        nullptr, reset, update, final, nullptr, nullptr,
        sizeof(Word) * 8, sizeof(Word) * 8, 0, sizeof(Word),
    };
};

using Fnv1 = Fnv<uint32_t, false>;
using Fnv1a = Fnv<uint32_t, true>;
using Fnv1_64 = Fnv<uint64_t, false>;
using Fnv1a_64 = Fnv<uint64_t, true>;

} // namespace

/* The six entries of one row, bound to its descriptor. */
#define JOVSAL_FNV_ENTRIES(Row, Impl, Word, Bits)                                  \
    const JovHashAlgorithm *JovHash##Row##_algorithm(void)                        \
    {                                                                             \
        return &Impl::descriptor;                                                 \
    }                                                                             \
    void *JovHash##Row##_init(void *state, size_t capacity)                      \
    {                                                                             \
        return JovHashAlgorithm_init(&Impl::descriptor, state, capacity);         \
    }                                                                             \
    void *JovHash##Row##_reset(void *state)                                      \
    {                                                                             \
        JovHashAlgorithm_reset(&Impl::descriptor, state);                         \
        return state;                                                             \
    }                                                                             \
    void JovHash##Row##_append(void *state, const void *data, size_t length)     \
    {                                                                             \
        JovHashAlgorithm_update(&Impl::descriptor, state, data, length);          \
    }                                                                             \
    Word JovHash##Row##_final(void *state)                                        \
    {                                                                             \
        return JovHashAlgorithm_final##Bits(&Impl::descriptor, state);            \
    }                                                                             \
    Word JovHash##Row##_digest(const void *data, size_t length)                   \
    {                                                                             \
        Word state;                                                               \
        JovHashAlgorithm_init(&Impl::descriptor, &state, sizeof state);           \
        return JovHashAlgorithm_digest##Bits(&Impl::descriptor, &state, data, length); \
    }

// The first argument becomes part of the function names, as in JovHashFNV1_append. Word and Bits
// must agree with the word size of Impl, because they set the return type, the local state in the
// digest entry and the choice of the 32 or 64 final call.
JOVSAL_FNV_ENTRIES(FNV1, Fnv1, uint32_t, 32)
JOVSAL_FNV_ENTRIES(FNV1a, Fnv1a, uint32_t, 32)
JOVSAL_FNV_ENTRIES(FNV1_64, Fnv1_64, uint64_t, 64)
JOVSAL_FNV_ENTRIES(FNV1a_64, Fnv1a_64, uint64_t, 64)
