/*
 * test_hash_digest.cpp -- the digest object: plain digests, HMAC on the RFC
 * 2202 and RFC 4231 cases, its status rules, clones and resets, and PBKDF2
 * on the RFC 6070 and RFC 7914 vectors.
 */
#include "jovsal/digest.h"
#include "jovsal/hashalg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two digits make one byte. The bound i + 1 < size keeps substr on full pairs, so an odd last
// digit would be dropped, and an empty string gives an empty vector.
std::vector<uint8_t> unhex(const std::string &s)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return v;
}

// Room for the closing NUL is needed while formatting and removed afterwards, so the result
// compares equal to plain hex text.
std::string hexOf(const uint8_t *p, size_t n)
{
    std::string s(2 * n + 1, '\0');
    JovHash_formatHexaBytes(s.data(), s.size(), p, n);
    s.resize(2 * n);
    return s;
}

// Runs one complete HMAC: create with the key, feed the data in one update, finish through the hex
// call and release the object. The tests compare its return value with the expected MAC text.
std::string hmacHex(const char *alg, const std::vector<uint8_t> &key, const std::vector<uint8_t> &data)
{
    /* An empty vector's data() may be null, which would mean no key at all. */
    static const uint8_t none = 0;
    // The key pointer decides between HMAC and a plain digest, whatever the length says. An empty
    // key therefore goes in as a pointer to one unused byte with length 0, which keeps the object
    // an HMAC.
    JovDigest *d = JovDigest_createHMAC(JovHash_algorithmByName(alg), key.empty() ? &none : key.data(), key.size());
    EXPECT_NE(d, nullptr);
    // ASSERT macros can be used only in functions returning void, so the null case is reported by
    // EXPECT and then left by hand. The empty string also makes the caller's comparison fail.
    if (d == nullptr) return "";
    EXPECT_EQ(JovDigest_update(d, data.data(), data.size()), 0);
    // 129 characters hold the longest digest: 64 bytes as 128 digits, plus the NUL.
    char hex[129];
    // With a buffer, the hex call answers the number of digits without the NUL: 40 for SHA-1, 128
    // for SHA-512.
    EXPECT_EQ(JovDigest_hex(d, hex, sizeof hex), 2 * JovDigest_getDigestLength(d));
    // The object belongs to this function, so it is released before returning. The text stays
    // valid because it was written to the local array, which is copied into the returned string.
    JovDigest_release(d);
    return hex;
}

// A row names the algorithm as the lookup expects it. The field what only labels a failure. Key
// and data go through unhex before use, while mac stays text and is compared with the lowercase
// digits.
struct HmacCase {
    const char *alg, *what, *key, *data, *mac;
};

/* Key and data in hex; MACs as published (RFC 4231 case 5 is published
 * truncated to its first 16 bytes, the full MAC is given here). */
const HmacCase kHmacCases[] = {
    {"md5", "RFC 2202 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "9294727a3638bb1c13f48ef8158bfc9d"},
    {"md5", "RFC 2202 case 2", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "750c783e6ab0b503eaa86e310a5db738"},
    {"md5", "RFC 2202 case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "56be34521d144c88dbb8c733f0e8b3f6"},
    {"md5", "RFC 2202 case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "697eaf0aca3a3aea3a75164746ffaa79"},
    {"md5", "RFC 2202 case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "56461ef2342edc00f9bab995690efd4c"},
    {"md5", "RFC 2202 case 6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {"md5", "RFC 2202 case 7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461", "6f630fad67cda0ee1fb1f562db3aa53e"},
    {"sha1", "RFC 2202 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"sha1", "RFC 2202 case 2", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"sha1", "RFC 2202 case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"sha1", "RFC 2202 case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {"sha1", "RFC 2202 case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {"sha1", "RFC 2202 case 6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"sha1", "RFC 2202 case 7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {"sha224", "RFC 4231 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
    {"sha224", "RFC 4231 case 2", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
    {"sha224", "RFC 4231 case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
    {"sha224", "RFC 4231 case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
    {"sha224", "RFC 4231 case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "0e2aea68a90c8d37c988bcdb9fca6fa8099cd857c7ec4a1815cac54c"},
    {"sha224", "RFC 4231 case 6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
    {"sha224", "RFC 4231 case 7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
    {"sha256", "RFC 4231 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"sha256", "RFC 4231 case 2", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"sha256", "RFC 4231 case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"sha256", "RFC 4231 case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"sha256", "RFC 4231 case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5"},
    {"sha256", "RFC 4231 case 6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"sha256", "RFC 4231 case 7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {"sha384", "RFC 4231 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {"sha384", "RFC 4231 case 2", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {"sha384", "RFC 4231 case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
    {"sha384", "RFC 4231 case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
    {"sha384", "RFC 4231 case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "3abf34c3503b2a23a46efc619baef897f4c8e42c934ce55ccbae9740fcbc1af4ca62269e2a37cd88ba926341efe4aeea"},
    {"sha384", "RFC 4231 case 6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
    {"sha384", "RFC 4231 case 7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
    {"sha512", "RFC 4231 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {"sha512", "RFC 4231 case 2", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"sha512", "RFC 4231 case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
    {"sha512", "RFC 4231 case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
    {"sha512", "RFC 4231 case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "415fad6271580a531d4179bc891d87a650188707922a4fbb36663a1eb16da008711c5b50ddd0fc235084eb9d3364a1454fb2ef67cd1d29fe6773068ea266e96b"},
    {"sha512", "RFC 4231 case 6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    {"sha512", "RFC 4231 case 7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
};

TEST(HashDigest, HmacRfcCases)
{
    // Cases 6 and 7 use keys longer than a block, which HMAC hashes first: 80 bytes against 64 in
    // RFC 2202, and 131 bytes in RFC 4231, long enough to exceed the 128-byte block of SHA-384 and
    // SHA-512 too.
    for (const HmacCase &c : kHmacCases) {
        EXPECT_EQ(hmacHex(c.alg, unhex(c.key), unhex(c.data)), c.mac) << c.alg << " " << c.what;
    }
}

TEST(HashDigest, HmacOtherRows)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    /* Python's hmac with sha3_256; the second key is longer than the 136-byte block. */
    EXPECT_EQ(hmacHex("sha3-256", {'k', 'e', 'y'}, std::vector<uint8_t>(text.begin(), text.end())),
              "8c6e0683409427f8931711b10ca92a506eb1fafa48fadd66d76126f47ac2c333");
    // The 200-byte key must be replaced by its digest before padding. The 300 bytes of data span
    // more than two blocks of 136 bytes.
    EXPECT_EQ(hmacHex("sha3-256", std::vector<uint8_t>(200, 'k'), std::vector<uint8_t>(300, 'x')),
              "0a14e970c64333c8dd5fdbf1e6d5724f3143b4bc9e746b1458b2306edc4bf14c");
    /* An empty key (not null) is a block of zeros. */
    std::vector<uint8_t> zeros(64, 0);
    // HMAC fills a short key up to the block length with zeros, so no key bytes and 64 zero bytes
    // give the same padded block for SHA-256 and therefore the same MAC.
    EXPECT_EQ(hmacHex("sha256", {}, {'a'}), hmacHex("sha256", zeros, {'a'}));
    /* Rows without a block length cannot key an HMAC, but make plain digests. */
    for (const char *name : {"keccak-256", "crc32"}) {
        // HMAC pads its key to the block length, and these rows report a block length of 0.
        // Creation answers null, so there is no object to release on this path.
        EXPECT_EQ(JovDigest_createHMAC(JovHash_algorithmByName(name), "k", 1), nullptr) << name;
        JovDigest *d = JovDigest_create(JovHash_algorithmByName(name));
        ASSERT_NE(d, nullptr) << name;
        JovDigest_release(d);
    }
    /* A null key is a plain digest. */
    JovDigest *d = JovDigest_createHMAC(JovHashSHA256_algorithm(), nullptr, 5);
    JovDigest_update_string(d, "abc");
    char hex[65];
    JovDigest_hex(d, hex, sizeof hex);
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    JovDigest_release(d);
    // An unknown algorithm name looks up as null, so passing a failed lookup straight to create
    // also ends in null.
    EXPECT_EQ(JovDigest_create(nullptr), nullptr);
}

TEST(HashDigest, ResetKeepsHmacKey)
{
    JovDigest *d = JovDigest_createHMAC(JovHashSHA1_algorithm(), "Jefe", 4);
    ASSERT_NE(d, nullptr);
    const char *msg = "what do ya want for nothing?";
    uint8_t first[20], second[20];
    // This text is there to be thrown away. If reset kept it, the first MAC would cover both
    // messages and miss the published value.
    JovDigest_update_string(d, "some other message first");
    JovDigest_reset(d);
    // The offset counts message bytes only. It is 0 after a reset although the key block belongs
    // to the HMAC computation.
    EXPECT_EQ(JovDigest_getOffset(d), 0u);
    JovDigest_update_string(d, msg);
    EXPECT_EQ(JovDigest_digest(d, first, sizeof first), 20u);
    // The first reset interrupts a message in progress; this one follows a finished digest. Both
    // must restore the keyed starting state, because a reset to the bare algorithm would yield the
    // plain SHA-1 of the message.
    EXPECT_EQ(JovDigest_reset(d), 0);
    JovDigest_update_string(d, msg);
    EXPECT_EQ(JovDigest_digest(d, second, sizeof second), 20u);
    // Both results are the MAC of RFC 2202 case 2 for SHA-1, so they are checked against a
    // published value and not just against one another.
    EXPECT_EQ(hexOf(first, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(hexOf(second, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    JovDigest_release(d);
}

TEST(HashDigest, StatusRules)
{
    JovDigest *d = JovDigest_create(JovHashSHA256_algorithm());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(JovDigest_isinstance(d));
    // With a null buffer the hex call answers the size to allocate, 64 digits plus the NUL. With a
    // buffer it answers 64, the digits alone, as checked further down.
    EXPECT_EQ(JovDigest_hex(d, nullptr, 0), 65u);
    /* A null output buffer answers the length without finishing. */
    EXPECT_EQ(JovDigest_digest(d, nullptr, 0), 32u);
    EXPECT_FALSE(JovDigest_isFinalized(d));
    // The result buffer is null until the digest is finished, so a caller cannot read a partial
    // result through it.
    EXPECT_EQ(JovDigest_getBuffer(d), nullptr);
    EXPECT_EQ(JovDigest_update(d, "ab", 2), 0);
    EXPECT_EQ(JovDigest_update_string(d, "c"), 0);
    EXPECT_EQ(JovDigest_update_string(d, ""), 0);
    // The offset adds up the accepted bytes: 2 for "ab", 1 for "c" and 0 for the empty string.
    EXPECT_EQ(JovDigest_getOffset(d), 3u);
    /* A 10-byte buffer takes 9 digits and the NUL; the answer stays 64. */
    char small[10];
    EXPECT_EQ(JovDigest_hex(d, small, sizeof small), 64u);
    EXPECT_STREQ(small, "ba7816bf8");
    // The output was cut short, but the digest itself is finished. The full 32-byte result is kept
    // and remains available through getBuffer.
    EXPECT_TRUE(JovDigest_isFinalized(d));
    ASSERT_NE(JovDigest_getBuffer(d), nullptr);
    // Finishing again is not an error; it answers 0 and the earlier result stays.
    EXPECT_EQ(JovDigest_final(d), 0);
    /* After final: updates refused, the offset kept. */
    EXPECT_EQ(JovDigest_update(d, "x", 1), -1);
    EXPECT_EQ(JovDigest_update_string(d, "x"), -1);
    // An empty string adds nothing and is accepted even after final, whereas the same call on a
    // null object answers -1.
    EXPECT_EQ(JovDigest_update_string(d, ""), 0);
    EXPECT_EQ(JovDigest_getOffset(d), 3u);
    /* A clone carries the status and the result. */
    JovDigest *c = JovDigest_clone(d);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(JovDigest_isFinalized(c));
    EXPECT_EQ(memcmp(JovDigest_getBuffer(c), JovDigest_getBuffer(d), 32), 0);
    JovDigest_release(c);
    /* Reset starts a new message. */
    EXPECT_EQ(JovDigest_reset(d), 0);
    // Feeding "abc" in one piece must give the digest whose first nine digits appeared above, when
    // it was fed as "ab" and "c".
    EXPECT_EQ(JovDigest_update(d, "abc", 3), 0);
    char hex[65];
    JovDigest_hex(d, hex, sizeof hex);
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    JovDigest_release(d);

    /* Null arguments. */
    EXPECT_EQ(JovDigest_update(nullptr, "x", 1), -1);
    EXPECT_EQ(JovDigest_update_string(nullptr, ""), -1);
    EXPECT_EQ(JovDigest_reset(nullptr), -1);
    EXPECT_EQ(JovDigest_final(nullptr), -1);
    EXPECT_EQ(JovDigest_hex(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(JovDigest_digest(nullptr, nullptr, 0), 0u);
    // The plain SHA-256 row carries no mode name, so the answer is null even though the argument
    // is valid.
    EXPECT_EQ(JovDigest_getModeName(JovHashSHA256_algorithm()), nullptr);
    EXPECT_EQ(JovDigest_clone(nullptr), nullptr);
}

TEST(HashDigest, CloneContinuesIndependently)
{
    JovDigest *d = JovDigest_createHMAC(JovHashMD5_algorithm(), "Jefe", 4);
    JovDigest_update_string(d, "what do ya want ");
    // The clone is taken in the middle of a message, after 16 bytes and with the keyed state
    // already set up. It must copy the partly filled buffer as well as the key.
    JovDigest *c = JovDigest_clone(d);
    // The two objects now take the same ending one after the other. If they shared state, one of
    // them would see "for nothing?" twice and its MAC would differ.
    JovDigest_update_string(d, "for nothing?");
    JovDigest_update_string(c, "for nothing?");
    // An MD5 result is 16 bytes, so 32 digits and the NUL need 33 characters.
    char a[33], b[33];
    JovDigest_hex(d, a, sizeof a);
    JovDigest_hex(c, b, sizeof b);
    EXPECT_STREQ(a, "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_STREQ(b, a);
    // The clone starts from the offset of its original: 16 bytes before cloning plus 12 after make
    // 28.
    EXPECT_EQ(JovDigest_getOffset(c), 28u);
    JovDigest_release(c);
    JovDigest_release(d);
}

TEST(HashDigest, Pbkdf2Vectors)
{
    struct Case {
        const char *alg, *password, *salt;
        // Lengths are given separately because one case has NUL bytes inside its strings. In
        // "pass\0word" strlen would stop after 4 of the 9 bytes, and in "sa\0lt" after 2 of the 5.
        size_t passwordLength, saltLength;
        uint32_t iterations;
        size_t length;
        const char *key;
    } cases[] = {
        /* RFC 6070 */
        {"sha1", "password", "salt", 8, 4, 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"sha1", "password", "salt", 8, 4, 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"sha1", "password", "salt", 8, 4, 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"sha1", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 24, 36, 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"sha1", "pass\0word", "sa\0lt", 9, 5, 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
        /* RFC 7914 section 11 */
        {"sha256", "passwd", "salt", 6, 4, 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    };
    for (const Case &c : cases) {
        // The lengths cover the ways output blocks can be used: 20 is one whole SHA-1 block, 25
        // takes a second block of which 5 bytes are kept, 16 cuts the first one short, and 64 is
        // two full SHA-256 blocks.
        std::vector<uint8_t> out(c.length);
        // Success answers the number of bytes derived, so it must equal the requested length, not
        // a multiple of the digest length.
        EXPECT_EQ(JovCrypt_PBKDF2(JovHash_algorithmByName(c.alg), out.data(), out.size(), c.password, c.passwordLength,
                                  c.salt, c.saltLength, c.iterations),
                  c.length);
        EXPECT_EQ(hexOf(out.data(), out.size()), c.key) << c.alg << " c=" << c.iterations;
    }
}

TEST(HashDigest, Pbkdf2Edges)
{
    uint8_t out[20];
    const JovHashAlgorithm *sha1 = JovHashSHA1_algorithm();
    // Each refused call answers 0. Zero iterations and zero length leave nothing to compute, and
    // the next two calls pass a null output and a null algorithm.
    EXPECT_EQ(JovCrypt_PBKDF2(sha1, out, 20, "p", 1, "s", 1, 0), 0u);
    EXPECT_EQ(JovCrypt_PBKDF2(sha1, out, 0, "p", 1, "s", 1, 1), 0u);
    EXPECT_EQ(JovCrypt_PBKDF2(sha1, nullptr, 20, "p", 1, "s", 1, 1), 0u);
    EXPECT_EQ(JovCrypt_PBKDF2(nullptr, out, 20, "p", 1, "s", 1, 1), 0u);
    // PBKDF2 is built on HMAC, so rows without a block length are refused here as they are by
    // createHMAC.
    EXPECT_EQ(JovCrypt_PBKDF2(JovHashKeccak256_algorithm(), out, 20, "p", 1, "s", 1, 1), 0u);
    EXPECT_EQ(JovCrypt_PBKDF2(JovHashCRC32_algorithm(), out, 20, "p", 1, "s", 1, 1), 0u);
    /* A null password counts as an empty one. */
    uint8_t a[20], b[20];
    // A null key makes createHMAC produce a plain digest, so a null password has to be treated
    // here as an empty key instead. Otherwise a would differ from b.
    EXPECT_EQ(JovCrypt_PBKDF2(sha1, a, 20, nullptr, 0, "s", 1, 3), 20u);
    EXPECT_EQ(JovCrypt_PBKDF2(sha1, b, 20, "", 0, "s", 1, 3), 20u);
    EXPECT_EQ(memcmp(a, b, 20), 0);
    /* prf is not advanced; a finished prf is refused. */
    JovDigest *prf = JovDigest_createHMAC(sha1, "password", 8);
    EXPECT_EQ(JovDigest_PBKDF2(prf, out, 20, "salt", 4, 1), 20u);
    EXPECT_EQ(hexOf(out, 20), "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
    // Offset 0 and an unfinished status mean that the same keyed object can derive further keys
    // without a reset.
    EXPECT_EQ(JovDigest_getOffset(prf), 0u);
    EXPECT_FALSE(JovDigest_isFinalized(prf));
    JovDigest_final(prf);
    // A finished object is refused with 0 instead of being reset silently, so a caller that has
    // used prf for a MAC must reset it first.
    EXPECT_EQ(JovDigest_PBKDF2(prf, out, 20, "salt", 4, 1), 0u);
    JovDigest_release(prf);
}

} // namespace
