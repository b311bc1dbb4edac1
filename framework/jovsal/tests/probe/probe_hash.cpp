/*
 * probe_hash.cpp -- probe subcommands for the hash interface: the FNV rows
 * over a text argument, printed as hexadecimal digests.
 */
#include "probe.h"

#include "jovsal.h"

#include <stdio.h>
#include <string.h>

namespace {

// The width argument picks the row, and anything but 32 or 64 gets the usage text. TEXT is
// measured with strlen, so an empty argument hashes zero bytes.
int fnvCommand(const char *name, const JovHashAlgorithm *alg32, const JovHashAlgorithm *alg64, int argc,
               char **argv)
{
    if (argc != 2 || (strcmp(argv[0], "32") != 0 && strcmp(argv[0], "64") != 0)) {
        return probe::usage(name);
    }
    const JovHashAlgorithm *alg = strcmp(argv[0], "32") == 0 ? alg32 : alg64;
    uint8_t state[8];
    JovHashAlgorithm_init(alg, state, sizeof state);
    uint8_t digest[8];
    size_t length = JovHashAlgorithm_digestn(alg, state, argv[1], strlen(argv[1]), digest, sizeof digest);
    // Room for the wider row: 8 digest bytes make 16 digits plus the NUL.
    char hex[17];
    JovHash_formatHexaBytes(hex, sizeof hex, digest, length);
    printf("%s\n", hex);
    return 0;
}

int fnv1(int argc, char **argv)
{
    return fnvCommand("fnv1", JovHashFNV1_algorithm(), JovHashFNV1_64_algorithm(), argc, argv);
}

int fnv1a(int argc, char **argv)
{
    return fnvCommand("fnv1a", JovHashFNV1a_algorithm(), JovHashFNV1a_64_algorithm(), argc, argv);
}

} // namespace

// Registration runs before main, and the name must equal the one fnv1 passes on, since usage looks
// it up.
JOVSAL_PROBE_COMMAND("fnv1", "32|64 TEXT", fnv1);
JOVSAL_PROBE_COMMAND("fnv1a", "32|64 TEXT", fnv1a);
