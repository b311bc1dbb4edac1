/*
 * hash_names.cpp -- the table of the 39 hash-algorithm rows in their fixed
 * order, with the names scripts type, and the case-insensitive look-up.
 */
#include "jovsal/hash.h"
#include "jovsal/hashalg.h"
#include "jovsal/text.h"

extern "C" {

const JovHashName jovHashNames[JOVHASH_ROW_COUNT + 1] = {
    {"sysv", JovHashSysV_algorithm},
    {"bsd", JovHashBSD_algorithm},
    {"adler32", JovHashAdler32_algorithm},
    {"tcl", JovHashTcl_algorithm},
    {"oneatatime", JovHashOneAtATime_algorithm},
    {"jenkins", JovHashJenkins_algorithm},
    {"lookup3", JovHashLookup3_algorithm},
    {"lookup3x2", JovHashLookup3x2_algorithm},
    {"spooky", JovHashSpooky_algorithm},
    {"spooky64", JovHashSpooky64_algorithm},
    {"spooky32", JovHashSpooky32_algorithm},
    {"crc32", JovHashCRC32_algorithm},
    {"crc32c", JovHashCRC32C_algorithm},
    {"crc16", JovHashCRC16_algorithm},
    {"ccitt", JovHashCCITT_algorithm},
    {"xmodem", JovHashXModem_algorithm},
    {"fnv1", JovHashFNV1_algorithm},
    {"fnv1a", JovHashFNV1a_algorithm},
    {"fnv1_64", JovHashFNV1_64_algorithm},
    {"fnv1a_64", JovHashFNV1a_64_algorithm},
    {"xxhash32", JovHashXXHash32_algorithm},
    {"xxhash64", JovHashXXHash64_algorithm},
    {"md4", JovHashMD4_algorithm},
    {"md5", JovHashMD5_algorithm},
    {"sha1", JovHashSHA1_algorithm},
    {"sha224", JovHashSHA224_algorithm},
    {"sha256", JovHashSHA256_algorithm},
    {"sha384", JovHashSHA384_algorithm},
    {"sha512", JovHashSHA512_algorithm},
    {"sha512-224", JovHashSHA512p224_algorithm},
    {"sha512-256", JovHashSHA512p256_algorithm},
    {"sha3-224", JovHashSHA3p224_algorithm},
    {"sha3-256", JovHashSHA3p256_algorithm},
    {"sha3-384", JovHashSHA3p384_algorithm},
    {"sha3-512", JovHashSHA3p512_algorithm},
    {"keccak-224", JovHashKeccak224_algorithm},
    {"keccak-256", JovHashKeccak256_algorithm},
    {"keccak-384", JovHashKeccak384_algorithm},
    {"keccak-512", JovHashKeccak512_algorithm},
    {nullptr, nullptr},
};

} // extern "C"

namespace {

struct Alias {
    const char *alias;
    const char *name;
};

constexpr Alias kAliases[] = {
    {"spooky128", "spooky"},       {"fnv1_32", "fnv1"},           {"fnv1a_32", "fnv1a"},
    {"sha512/224", "sha512-224"}, {"sha512/256", "sha512-256"},
};

} // namespace

extern "C" {

JOVSAL_API int JovHash_indexOfName(const char *name)
{
    if (name == nullptr || *name == '\0') {
        return -1;
    }
    for (const Alias &a : kAliases) {
        if (Jov_strcaseeq(name, a.alias)) {
            name = a.name;
            break;
        }
    }
    for (int i = 0; jovHashNames[i].name != nullptr; i++) {
        if (Jov_strcaseeq(name, jovHashNames[i].name)) {
            return i;
        }
    }
    return -1;
}

JOVSAL_API const JovHashAlgorithm *JovHash_algorithmByName(const char *name)
{
    int index = JovHash_indexOfName(name);
    return index < 0 ? nullptr : jovHashNames[index].accessor();
}

JOVSAL_API const JovHashAlgorithm *JovHash_algorithmAt(int index)
{
    if (index < 0 || index >= JOVHASH_ROW_COUNT) {
        return nullptr;
    }
    return jovHashNames[index].accessor();
}

JOVSAL_API const char *JovHash_nameAt(int index)
{
    if (index < 0 || index >= JOVHASH_ROW_COUNT) {
        return nullptr;
    }
    return jovHashNames[index].name;
}

} // extern "C"
