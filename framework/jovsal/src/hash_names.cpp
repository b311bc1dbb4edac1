/*
 * hash_names.cpp -- the table of the 39 hash-algorithm rows in their fixed
 * order, with the names scripts type, and the case-insensitive look-up.
 */
#include "jovsal/hash.h"
#include "jovsal/hashalg.h"
#include "jovsal/text.h"
#include "jovsal/texttable.hpp"

#include <array>
#include <string_view>

/* The rows: index, name, descriptor accessor. */
#define JOVHASH_ROWS(X) \
    X(0, "sysv", JovHashSysV_algorithm) \
    X(1, "bsd", JovHashBSD_algorithm) \
    X(2, "adler32", JovHashAdler32_algorithm) \
    X(3, "tcl", JovHashTcl_algorithm) \
    X(4, "oneatatime", JovHashOneAtATime_algorithm) \
    X(5, "jenkins", JovHashJenkins_algorithm) \
    X(6, "lookup3", JovHashLookup3_algorithm) \
    X(7, "lookup3x2", JovHashLookup3x2_algorithm) \
    X(8, "spooky", JovHashSpooky_algorithm) \
    X(9, "spooky64", JovHashSpooky64_algorithm) \
    X(10, "spooky32", JovHashSpooky32_algorithm) \
    X(11, "crc32", JovHashCRC32_algorithm) \
    X(12, "crc32c", JovHashCRC32C_algorithm) \
    X(13, "crc16", JovHashCRC16_algorithm) \
    X(14, "ccitt", JovHashCCITT_algorithm) \
    X(15, "xmodem", JovHashXModem_algorithm) \
    X(16, "fnv1", JovHashFNV1_algorithm) \
    X(17, "fnv1a", JovHashFNV1a_algorithm) \
    X(18, "fnv1_64", JovHashFNV1_64_algorithm) \
    X(19, "fnv1a_64", JovHashFNV1a_64_algorithm) \
    X(20, "xxhash32", JovHashXXHash32_algorithm) \
    X(21, "xxhash64", JovHashXXHash64_algorithm) \
    X(22, "md4", JovHashMD4_algorithm) \
    X(23, "md5", JovHashMD5_algorithm) \
    X(24, "sha1", JovHashSHA1_algorithm) \
    X(25, "sha224", JovHashSHA224_algorithm) \
    X(26, "sha256", JovHashSHA256_algorithm) \
    X(27, "sha384", JovHashSHA384_algorithm) \
    X(28, "sha512", JovHashSHA512_algorithm) \
    X(29, "sha512-224", JovHashSHA512p224_algorithm) \
    X(30, "sha512-256", JovHashSHA512p256_algorithm) \
    X(31, "sha3-224", JovHashSHA3p224_algorithm) \
    X(32, "sha3-256", JovHashSHA3p256_algorithm) \
    X(33, "sha3-384", JovHashSHA3p384_algorithm) \
    X(34, "sha3-512", JovHashSHA3p512_algorithm) \
    X(35, "keccak-224", JovHashKeccak224_algorithm) \
    X(36, "keccak-256", JovHashKeccak256_algorithm) \
    X(37, "keccak-384", JovHashKeccak384_algorithm) \
    X(38, "keccak-512", JovHashKeccak512_algorithm) \
    /* end of the rows */

extern "C" {

/* The public table. The look-ups below read the names from a text table and
 * reach the accessors through a switch instead: this array of addresses is
 * rewritten by the loader at every start of a program that keeps it, and a
 * program whose code does not name it leaves it out. */
const JovHashName jovHashNames[JOVHASH_ROW_COUNT + 1] = {
#define JOVHASH_NAME_ROW(index, name, accessor) {name, accessor},
    JOVHASH_ROWS(JOVHASH_NAME_ROW)
#undef JOVHASH_NAME_ROW
    {nullptr, nullptr},
};

} // extern "C"

namespace {

constexpr auto kNames = jov::makeTextTable([] {
    return std::to_array<std::string_view>({
#define JOVHASH_TEXT_ROW(index, name, accessor) name,
        JOVHASH_ROWS(JOVHASH_TEXT_ROW)
#undef JOVHASH_TEXT_ROW
    });
});
static_assert(kNames.size() == JOVHASH_ROW_COUNT, "one name a row");

/* The descriptor of row index (0 to 38). */
const JovHashAlgorithm *rowAlgorithm(int index)
{
    switch (index) {
#define JOVHASH_CASE_ROW(row, name, accessor) \
    case row: \
        return accessor();
        JOVHASH_ROWS(JOVHASH_CASE_ROW)
#undef JOVHASH_CASE_ROW
    }
    return nullptr;
}

/* Other names scripts may type, and the names of the rows they stand for. */
constexpr auto kAliases = jov::makeTextTable([] {
    return std::to_array<std::string_view>({"spooky128", "fnv1_32", "fnv1a_32", "sha512/224", "sha512/256"});
});
constexpr auto kAliasNames = jov::makeTextTable([] {
    return std::to_array<std::string_view>({"spooky", "fnv1", "fnv1a", "sha512-224", "sha512-256"});
});
static_assert(kAliases.size() == kAliasNames.size(), "one name an alias");

} // namespace

extern "C" {

JOVSAL_API int JovHash_indexOfName(const char *name)
{
    if (name == nullptr || *name == '\0') {
        return -1;
    }
    for (size_t i = 0; i < kAliases.size(); i++) {
        if (Jov_strcaseeq(name, kAliases[i])) {
            name = kAliasNames[i];
            break;
        }
    }
    for (size_t i = 0; i < kNames.size(); i++) {
        if (Jov_strcaseeq(name, kNames[i])) {
            return int(i);
        }
    }
    return -1;
}

JOVSAL_API const JovHashAlgorithm *JovHash_algorithmByName(const char *name)
{
    int index = JovHash_indexOfName(name);
    return index < 0 ? nullptr : rowAlgorithm(index);
}

JOVSAL_API const JovHashAlgorithm *JovHash_algorithmAt(int index)
{
    if (index < 0 || index >= JOVHASH_ROW_COUNT) {
        return nullptr;
    }
    return rowAlgorithm(index);
}

JOVSAL_API const char *JovHash_nameAt(int index)
{
    if (index < 0 || index >= JOVHASH_ROW_COUNT) {
        return nullptr;
    }
    return kNames[size_t(index)];
}

} // extern "C"
