/*
 * probe_hashalg.cpp -- "hash NAME": any row of the hash-algorithm table over
 * standard input, printed as lower-case hex (integer rows: the value, most
 * significant digit first), and "hmac NAME KEYHEX", for comparisons with
 * outside tools.
 */
#include "probe.h"

#include "jovsal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

/* The hex digest of one message: rows with a one-shot routine answer through
 * it unless chunk > 0, which feeds a state in pieces of chunk bytes. */
std::string hexDigest(const JovHashAlgorithm *alg, const std::vector<uint8_t> &msg, size_t chunk)
{
    size_t length = JovHashAlgorithm_getDigestLength(alg);
    std::vector<uint8_t> digest(length);
    std::vector<uint8_t> state(JovHashAlgorithm_getContextSize(alg) + 16);
    if (alg->digest != nullptr && chunk == 0) {
        JovHashAlgorithm_digestn(alg, nullptr, msg.data(), msg.size(), digest.data(), length);
    } else {
        JovHashAlgorithm_init(alg, state.data(), state.size());
        size_t step = chunk == 0 ? msg.size() : chunk;
        for (size_t off = 0; off < msg.size(); off += step) {
            size_t n = msg.size() - off < step ? msg.size() - off : step;
            JovHashAlgorithm_update(alg, state.data(), msg.data() + off, n);
        }
        JovHashAlgorithm_finaln(alg, state.data(), digest.data(), length);
    }
    std::string hex(2 * length + 1, '\0');
    JovHash_formatHexaBytes(hex.data(), hex.size(), digest.data(), length);
    hex.resize(2 * length);
    return hex;
}

bool fromHex(const char *text, size_t n, std::vector<uint8_t> &out)
{
    out.clear();
    if (n % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end;
        long v = strtol(pair, &end, 16);
        if (*end != '\0') {
            return false;
        }
        out.push_back(uint8_t(v));
    }
    return true;
}

int hashCommand(int argc, char **argv)
{
    if (argc < 1) {
        return probe::usage("hash");
    }
    const JovHashAlgorithm *alg = JovHash_algorithmByName(argv[0]);
    if (alg == nullptr) {
        fprintf(stderr, "jovsal-probe hash: unknown algorithm \"%s\"\n", argv[0]);
        return 1;
    }
    bool hexLines = false;
    size_t chunk = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-hexlines") == 0) {
            hexLines = true;
        } else if (strcmp(argv[i], "-chunk") == 0 && i + 1 < argc) {
            chunk = strtoul(argv[++i], nullptr, 10);
        } else {
            return probe::usage("hash");
        }
    }
    std::vector<uint8_t> input;
    uint8_t buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, stdin)) > 0) {
        input.insert(input.end(), buf, buf + got);
    }
    if (!hexLines) {
        printf("%s\n", hexDigest(alg, input, chunk).c_str());
        return 0;
    }
    /* One message per line, hex-encoded (an empty line is the empty message). */
    std::vector<uint8_t> msg;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = start;
        while (end < input.size() && input[end] != '\n') end++;
        if (!fromHex(reinterpret_cast<const char *>(input.data()) + start, end - start, msg)) {
            fprintf(stderr, "jovsal-probe hash: bad hex line\n");
            return 1;
        }
        printf("%s\n", hexDigest(alg, msg, chunk).c_str());
        start = end + 1;
    }
    return 0;
}

/* "hmac NAME KEYHEX": the HMAC of standard input through the digest object. */
int hmacCommand(int argc, char **argv)
{
    if (argc != 2) {
        return probe::usage("hmac");
    }
    std::vector<uint8_t> key;
    if (!fromHex(argv[1], strlen(argv[1]), key)) {
        return probe::usage("hmac");
    }
    static const uint8_t none = 0;
    JovDigest *d = JovDigest_createHMAC(JovHash_algorithmByName(argv[0]), key.empty() ? &none : key.data(), key.size());
    if (d == nullptr) {
        fprintf(stderr, "jovsal-probe hmac: cannot key \"%s\"\n", argv[0]);
        return 1;
    }
    uint8_t buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, stdin)) > 0) {
        JovDigest_update(d, buf, got);
    }
    std::string hex(JovDigest_hex(d, nullptr, 0), '\0');
    JovDigest_hex(d, hex.data(), hex.size());
    printf("%s\n", hex.c_str());
    JovDigest_release(d);
    return 0;
}

} // namespace

JOVSAL_PROBE_COMMAND("hash", "NAME ?-hexlines? ?-chunk N?", hashCommand);
JOVSAL_PROBE_COMMAND("hmac", "NAME KEYHEX", hmacCommand);
