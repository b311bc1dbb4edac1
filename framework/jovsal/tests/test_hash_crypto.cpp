/*
 * test_hash_crypto.cpp -- the message-digest rows on the published vectors,
 * their record and state rules, the SHA-instruction paths against the
 * portable ones, and the algorithm table with its names and sizes.
 */
#include "hash_cores.h"

#include "jovsal/hash.h"
#include "jovsal/hashalg.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The formatter ends its output with a NUL, so the string gets room for 2n + 1 characters and is
// then cut back to the 2n digits; otherwise comparisons with the expected text would fail on the
// extra character.
std::string hexOf(const uint8_t *p, size_t n)
{
    std::string s(2 * n + 1, '\0');
    JovHash_formatHexaBytes(s.data(), s.size(), p, n);
    s.resize(2 * n);
    return s;
}

/* Digest of msg through a state fed in pieces of `piece` bytes (0: one update). */
std::string digestHex(const JovHashAlgorithm *alg, const std::string &msg, size_t piece = 0)
{
    // The size comes from the algorithm row, so the same helper serves states from 2 to 304 bytes
    // without knowing their types.
    std::vector<uint8_t> state(JovHashAlgorithm_getContextSize(alg));
    EXPECT_NE(JovHashAlgorithm_init(alg, state.data(), state.size()), nullptr);
    // The extra 1 keeps the step above zero for an empty message and still takes a whole message
    // in one pass. For an empty message the loop body does not run, so final follows init
    // directly.
    size_t step = piece == 0 ? msg.size() + 1 : piece;
    for (size_t off = 0; off < msg.size(); off += step) {
        JovHashAlgorithm_update(alg, state.data(), msg.data() + off, std::min(step, msg.size() - off));
    }
    // 64 bytes hold the longest digest in the table, 512 bits.
    uint8_t out[64];
    size_t n = JovHashAlgorithm_finaln(alg, state.data(), out, sizeof out);
    EXPECT_EQ(n, JovHashAlgorithm_getDigestLength(alg));
    return hexOf(out, n);
}

// The first four digests stand in the order of kMessages, so the same index picks message and
// result. The fifth belongs to the million-byte message, which PublishedVectors builds itself.
struct Vectors {
    const char *name;
    /* empty, "abc", the 448-bit and 896-bit messages, one million "a" */
    const char *digest[5];
};

/* FIPS 180-4, FIPS 202, RFC 1320 and RFC 1321 results. */
const Vectors kVectors[] = {
    {"md4",
     {"31d6cfe0d16ae931b73c59d7e0c089c0",
      "a448017aaf21d8525fc10ae87aa6729d",
      "4691a9ec81b1a6bd1ab8557240b245c5",
      "2102d1d94bd58ebf5aa25c305bb783ad",
      "bbce80cc6bb65e5c6745e30d4eeca9a4"}},
    {"md5",
     {"d41d8cd98f00b204e9800998ecf8427e",
      "900150983cd24fb0d6963f7d28e17f72",
      "8215ef0796a20bcaaae116d3876c664a",
      "03dd8807a93175fb062dfb55dc7d359c",
      "7707d6ae4e027c70eea2a935c2296f21"}},
    {"sha1",
     {"da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "a9993e364706816aba3e25717850c26c9cd0d89d",
      "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
      "a49b2446a02c645bf419f995b67091253a04a259",
      "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}},
    {"sha224",
     {"d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
      "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
      "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525",
      "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3",
      "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"}},
    {"sha256",
     {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
      "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
      "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}},
    {"sha384",
     {"38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
      "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
      "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
      "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
      "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"}},
    {"sha512",
     {"cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
      "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445",
      "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909",
      "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"}},
    {"sha512-224",
     {"6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4",
      "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa",
      "e5302d6d54bb242275d1e7622d68df6eb02dedd13f564c13dbda2174",
      "23fec5bb94d60b23308192640b0c453335d664734fe40e7268674af9",
      "37ab331d76f0d36de422bd0edeb22a28accd487b7a8453ae965dd287"}},
    {"sha512-256",
     {"c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a",
      "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23",
      "bde8e1f9f19bb9fd3406c90ec6bc47bd36d8ada9f11880dbc8a22a7078b6a461",
      "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a",
      "9a59a052930187a97038cae692f30708aa6491923ef5194394dc68d56c74fb21"}},
    {"sha3-224",
     {"6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7",
      "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf",
      "8a24108b154ada21c9fd5574494479ba5c7e7ab76ef264ead0fcce33",
      "543e6868e1666c1a643630df77367ae5a62a85070a51c14cbf665cbc",
      "d69335b93325192e516a912e6d19a15cb51c6ed5c15243e7a7fd653c"}},
    {"sha3-256",
     {"a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a",
      "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532",
      "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376",
      "916f6061fe879741ca6469b43971dfdb28b1a32dc36cb3254e812be27aad1d18",
      "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"}},
    {"sha3-384",
     {"0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004",
      "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25",
      "991c665755eb3a4b6bbdfb75c78a492e8c56a22c5c4d7e429bfdbc32b9d4ad5aa04a1f076e62fea19eef51acd0657c22",
      "79407d3b5916b59c3e30b09822974791c313fb9ecc849e406f23592d04f625dc8c709b98b43b3852b337216179aa7fc7",
      "eee9e24d78c1855337983451df97c8ad9eedf256c6334f8e948d252d5e0e76847aa0774ddb90a842190d2c558b4b8340"}},
    {"sha3-512",
     {"a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26",
      "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0",
      "04a371e84ecfb5b8b77cb48610fca8182dd457ce6f326a0fd3d7ec2f1e91636dee691fbe0c985302ba1b0d8dc78c086346b533b49c030d99a27daf1139d6e75e",
      "afebb2ef542e6579c50cad06d2e578f9f8dd6881d7dc824d26360feebf18a4fa73e3261122948efcfd492e74e82e2189ed0fb440d187f382270cb455f21dd185",
      "3c3a876da14034ab60627c077bb98f7e120a2a5370212dffb3385a18d4f38859ed311d0a9d5141ce9cc5c66ee689b266a8aa18ace8282a0e0db596c90b0a7b87"}},
};

// The two long messages force the padding into an extra block. 56 bytes plus the 0x80 byte and an
// 8-byte length make 65, one more than a 64-byte block; 112 bytes plus 1 plus a 16-byte length
// make 129, one more than a 128-byte block.
const std::string kMessages[4] = {
    "", "abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"};

TEST(HashCrypto, PublishedVectors)
{
    const std::string million(1000000, 'a');
    for (const Vectors &v : kVectors) {
        SCOPED_TRACE(v.name);
        const JovHashAlgorithm *alg = JovHash_algorithmByName(v.name);
        ASSERT_NE(alg, nullptr);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(digestHex(alg, kMessages[i]), v.digest[i]) << "message " << i;
        }
        // The sizes sit around the 64-byte block: 63 and 65 make the buffered remainder drift
        // through the block, while 64 keeps it aligned. With 63 the last piece is a single byte,
        // since 15873 * 63 = 999999. For 128-byte blocks, 64 fills half a block at a time.
        for (size_t piece : {1, 63, 64, 65}) {
            EXPECT_EQ(digestHex(alg, million, piece), v.digest[4]) << "pieces of " << piece;
        }
    }
}

TEST(HashCrypto, Keccak)
{
    struct Case {
        const char *name, *msg, *digest;
    } cases[] = {
        {"keccak-224", "", "f71837502ba8e10837bdd8d365adb85591895602fc552b48b7390abd"},
        {"keccak-256", "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"keccak-256", "abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"keccak-384", "",
         "2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc006afbfa8fe2479b2dd2b21362337441ac12b515911957ff"},
        {"keccak-512", "",
         "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcbe06713b4"
         "35f091ef2769fb160cdab33d3670680e"},
    };
    for (const Case &c : cases) {
        // The message literal becomes a std::string and goes in as one update, or none when it is
        // empty.
        EXPECT_EQ(digestHex(JovHash_algorithmByName(c.name), c.msg), c.digest) << c.name;
    }
    /* The pad byte is all that separates Keccak-256 from SHA3-256. */
    EXPECT_NE(digestHex(JovHashKeccak256_algorithm(), ""), digestHex(JovHashSHA3p256_algorithm(), ""));
}

TEST(HashCrypto, NullStateGivesEmptyDigest)
{
    // Rows 22 to 38 are the message digests, the rows whose resultBits is 0 in the Sizes test.
    // Changing the table order means changing this range too.
    for (int i = 22; i <= 38; i++) {
        const JovHashAlgorithm *alg = JovHash_algorithmAt(i);
        SCOPED_TRACE(JovHash_nameAt(i));
        uint8_t out[64];
        // Finishing without a state must give the digest of the empty message at full length, the
        // same bytes that an initialised state with no updates produces.
        size_t n = JovHashAlgorithm_finaln(alg, nullptr, out, sizeof out);
        ASSERT_EQ(n, JovHashAlgorithm_getDigestLength(alg));
        EXPECT_EQ(hexOf(out, n), digestHex(alg, ""));
    }
}

TEST(HashCrypto, RecordRules)
{
    const JovHashAlgorithm *alg = JovHashSHA256_algorithm();
    // 112 is the SHA-256 state size, as listed for row 26 in the Sizes test.
    uint8_t state[112];
    JovHashSHA256_init(state, sizeof state);
    JovHashSHA256_append(state, "abc", 3);
    // This snapshot is what the two refused finals are compared with. They must not pad, finish or
    // clear the running state.
    std::vector<uint8_t> before(state, state + sizeof state);
    /* A 31-byte record is too small: nothing written, state unchanged. */
    uint8_t out[64];
    // The fill value marks untouched bytes. It differs from 0xba, the first byte of the digest of
    // "abc", so a check of out[0] is enough to show whether a digest was written.
    memset(out, 0xAA, sizeof out);
    JovHashDigest rec;
    JovHashDigest_prepareU8(&rec, out, 31);
    JovHashAlgorithm_final(alg, state, &rec);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(std::vector<uint8_t>(state, state + sizeof state), before);
    /* A 32-bit record is not a byte record: nothing either. */
    JovHashDigest_prepareU32(&rec, out, 16);
    JovHashAlgorithm_final(alg, state, &rec);
    EXPECT_EQ(out[0], 0xAA);
    /* 64 bytes: 32 written, the state cleared. */
    JovHashDigest_prepareU8(&rec, out, 64);
    // The same state is finished here for the first time with success. The digest of "abc" comes
    // out only if the two refused attempts left the message intact.
    JovHashAlgorithm_final(alg, state, &rec);
    EXPECT_EQ(hexOf(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The record offers 64 bytes, but writing must stop at the digest length, so the byte after
    // the 32nd still has the fill value.
    EXPECT_EQ(out[32], 0xAA);
    // A finished state is all zeros, chaining value included, so it has to be initialised again
    // before it can take another message.
    EXPECT_EQ(std::vector<uint8_t>(state, state + sizeof state), std::vector<uint8_t>(sizeof state, 0));
    /* The per-row digest entry. */
    EXPECT_EQ(JovHashSHA256_digest("abc", 3, out, sizeof out), 32u);
    // Success answers the digest length in bytes and a buffer one byte short answers 0, so a
    // caller can tell the two apart by the return value.
    EXPECT_EQ(JovHashSHA256_digest("abc", 3, out, 31), 0u);
}

/* Random messages hashed with the SHA-instruction and portable block
 * routines must agree. Skipped where the processor has no SHA extensions. */
TEST(HashCrypto, AcceleratedPathMatchesPortable)
{
    if (!jhash_shaInstructionsUsable()) {
        GTEST_SKIP() << "no usable SHA extensions here";
    }
    // The fixed seed repeats the same messages in each run, so a length reported by a failure can
    // be reproduced.
    std::mt19937_64 rng(20240611);
    std::vector<uint8_t> msg;
    for (int i = 0; i < 10000; i++) {
        // The first 9000 messages are 0 to 299 bytes long and concentrate on padding and partly
        // filled buffers. The last 1000 reach 4999 bytes, so that many blocks go to the block
        // routine in one call.
        size_t len = i < 9000 ? rng() % 300 : rng() % 5000;
        msg.resize(len);
        for (auto &b : msg) b = uint8_t(rng());
        uint8_t a[32], b[32];
        JhashSha256State s;
        jhash_sha256Init(&s, 256);
        // Init chooses the accelerated path itself when the processor has it. Without this check
        // the test could compare the portable path with itself and still pass.
        ASSERT_EQ(s.accel, 1);
        jhash_sha256Update(&s, msg.data(), len);
        jhash_sha256Final(&s, a, 32);
        jhash_sha256Init(&s, 256);
        // The flag has to be cleared after init, which sets it again, and before the first update,
        // which may already compress blocks.
        s.accel = 0;
        jhash_sha256Update(&s, msg.data(), len);
        jhash_sha256Final(&s, b, 32);
        // ASSERT ends the test at the first difference instead of reporting thousands of follow-on
        // failures.
        ASSERT_EQ(memcmp(a, b, 32), 0) << "SHA-256 length " << len;

        uint8_t c[20], d[20];
        JhashSha1State t;
        jhash_sha1Init(&t);
        ASSERT_EQ(t.accel, 1);
        jhash_sha1Update(&t, msg.data(), len);
        jhash_sha1Final(&t, c);
        jhash_sha1Init(&t);
        // As for SHA-256, the second run is forced onto the portable path between init and update.
        t.accel = 0;
        jhash_sha1Update(&t, msg.data(), len);
        jhash_sha1Final(&t, d);
        ASSERT_EQ(memcmp(c, d, 20), 0) << "SHA-1 length " << len;
    }
}

/* Every SHA-512 block routine this processor can run (BMI2 build, AVX2 and
 * AVX-512VL schedules) gives the portable routine's state, for random
 * states, block counts (odd and even, so pairs and a last single block;
 * runs of pairs whose rounds compute the next pair's schedule) and input
 * offsets (unaligned loads). */
TEST(HashCrypto, Sha512BlockPathsMatchPortable)
{
    std::mt19937_64 rng(20261217);
    // The largest random case is 63 blocks at offset 15, which is 63 * 128 + 15 = 8079 bytes,
    // within the 8208 bytes allocated.
    std::vector<uint8_t> data(64 * 128 + 16);
    int pathsRun = 0;
    for (int path = 1; path <= 3; path++) {
        uint64_t probe[8] = {};
        // A call with zero blocks asks whether the path can run here without hashing anything. A
        // path that answers false is passed over, so the test adapts to the processor.
        if (!jhash_sha512BlocksPath(path, probe, data.data(), 0)) {
            continue;
        }
        pathsRun++;
        for (int i = 0; i < 300; i++) {
            /* 0-9 blocks, then 12-19 (runs of pairs start taking each
             * schedule from the pair before at sixteen), then random. */
            size_t count = i < 40 ? size_t(i % 10) : i < 48 ? size_t(i - 28) : size_t(rng() % 64);
            size_t offset = size_t(rng() % 16);
            for (auto &b : data) b = uint8_t(rng());
            uint64_t want[8], got[8];
            // Both routines must start from the same random state, since each call overwrites its
            // copy with the result. Path 0 is the portable reference.
            for (int j = 0; j < 8; j++) want[j] = got[j] = rng();
            ASSERT_TRUE(jhash_sha512BlocksPath(0, want, data.data() + offset, count));
            ASSERT_TRUE(jhash_sha512BlocksPath(path, got, data.data() + offset, count));
            ASSERT_EQ(memcmp(want, got, sizeof want), 0) << "path " << path << ", " << count << " blocks";
        }
        /* A long run at an odd offset: the schedule carried from pair to
         * pair over hundreds of pairs, odd and even block counts. */
        std::vector<uint8_t> big(1001 * 128 + 3);
        for (auto &b : big) b = uint8_t(rng());
        for (size_t count : {size_t(1000), size_t(1001)}) {
            uint64_t want[8], got[8];
            for (int j = 0; j < 8; j++) want[j] = got[j] = rng();
            ASSERT_TRUE(jhash_sha512BlocksPath(0, want, big.data() + 3, count));
            ASSERT_TRUE(jhash_sha512BlocksPath(path, got, big.data() + 3, count));
            ASSERT_EQ(memcmp(want, got, sizeof want), 0) << "path " << path << ", " << count << " blocks";
        }
    }
    // Path numbers end at 3. An unknown number is answered with false even when the pointers are
    // null.
    EXPECT_FALSE(jhash_sha512BlocksPath(4, nullptr, nullptr, 0));
    // The skip comes last so that the check above still runs on a processor with only the portable
    // routine, and the result shows that nothing was compared.
    if (pathsRun == 0) {
        GTEST_SKIP() << "only the portable SHA-512 blocks run here";
    }
}

TEST(HashCrypto, DispatchEntries)
{
    // SHA-512 reports no accelerator through this interface, and its block entry answers 0 even
    // for a length of one whole block.
    EXPECT_EQ(JovHashSHA512_acceleratorBuilt(), 0);
    EXPECT_EQ(JovHashSHA512_acceleratedBlocks(nullptr, nullptr, 128), 0);
    /* The block entries compress into the chaining value at the state's start. */
    uint8_t block[64] = {0x80};
    uint8_t state[112];
    JovHashSHA256_init(state, sizeof state);
    // 63 bytes is not a whole block, so the entry answers 0. It must also leave the chaining value
    // alone, or the check of h[0] after the next call would fail.
    EXPECT_EQ(JovHashSHA256_acceleratedBlocks(state, block, 63), 0);
    // There is no skip for processors without SHA extensions here, so this entry has to produce
    // the right chaining value on those as well.
    JovHashSHA256_acceleratedBlocks(state, block, 64);
    uint32_t h[8];
    // The chaining value is held as native 32-bit words, so it compares directly with the number
    // 0xe3b0c442; the big-endian byte order belongs to the finished digest.
    memcpy(h, state, sizeof h);
    EXPECT_EQ(h[0], 0xe3b0c442u); /* SHA-256 of the empty message: that padded block */
    // The SHA-1 entry works on a bare array of five words. These are the standard initial values,
    // so no state object or init is needed.
    uint32_t h1[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    JovHashSHA1_acceleratedBlocks(h1, block, 64);
    EXPECT_EQ(h1[0], 0xda39a3eeu);
}

/* ---- the table ---- */

TEST(HashTable, Names)
{
    // Lookup ignores case. A slash is accepted in the two truncated SHA-512 names, but separators
    // are not interchangeable in general: "sha3_256" and "sha-256" find nothing and answer -1.
    EXPECT_EQ(JovHash_indexOfName("SPOOKY128"), 8);
    EXPECT_EQ(JovHash_indexOfName("Fnv1A_32"), 17);
    EXPECT_EQ(JovHash_indexOfName("fnv1_32"), 16);
    EXPECT_EQ(JovHash_indexOfName("SHA512/256"), 30);
    EXPECT_EQ(JovHash_indexOfName("sha512/224"), 29);
    EXPECT_EQ(JovHash_indexOfName("Sha256"), 26);
    EXPECT_EQ(JovHash_indexOfName("sha3_256"), -1);
    EXPECT_EQ(JovHash_indexOfName("sha-256"), -1);
    EXPECT_EQ(JovHash_indexOfName(""), -1);
    EXPECT_EQ(JovHash_indexOfName(nullptr), -1);
    EXPECT_EQ(JovHash_algorithmByName("sha3_256"), nullptr);
    EXPECT_EQ(JovHash_algorithmByName("SHA512/256"), JovHashSHA512p256_algorithm());
    // 38 is the last valid index. One past either end answers null instead of reading outside the
    // table.
    EXPECT_EQ(JovHash_algorithmAt(38), JovHashKeccak512_algorithm());
    EXPECT_EQ(JovHash_algorithmAt(39), nullptr);
    EXPECT_EQ(JovHash_algorithmAt(-1), nullptr);
    EXPECT_STREQ(JovHash_nameAt(0), "sysv");
    EXPECT_EQ(JovHash_nameAt(39), nullptr);
    // The public name table has one entry beyond the rows, with both fields null, so a loop can
    // stop there without knowing the count.
    EXPECT_EQ(jovHashNames[39].name, nullptr);
    EXPECT_EQ(jovHashNames[39].accessor, nullptr);
    for (int i = 0; i < JOVHASH_ROW_COUNT; i++) {
        // Going from index to name and back must return the same index. This also catches
        // duplicate names, since a lookup can answer one index only and the other row would fail.
        EXPECT_EQ(JovHash_indexOfName(JovHash_nameAt(i)), i);
        EXPECT_EQ(jovHashNames[i].accessor(), JovHash_algorithmAt(i));
        EXPECT_STREQ(jovHashNames[i].name, JovHash_nameAt(i));
    }
}

TEST(HashTable, Sizes)
{
    /* index: result bits, digest bits, block bits, state bytes */
    const uint16_t rows[39][4] = {
        {16, 16, 0, 2},     {16, 16, 0, 2},     {32, 32, 0, 4},     {32, 32, 0, 4},     {32, 32, 0, 4},
        {32, 32, 0, 32},    {32, 32, 0, 28},    {32, 64, 0, 28},    {64, 128, 0, 304},  {64, 64, 0, 304},
        {32, 32, 0, 304},   {32, 32, 0, 32},    {32, 32, 0, 32},    {16, 16, 0, 32},    {16, 16, 0, 32},
        {16, 16, 0, 32},    {32, 32, 0, 4},     {32, 32, 0, 4},     {64, 64, 0, 8},     {64, 64, 0, 8},
        {32, 32, 0, 52},    {64, 64, 0, 96},    {0, 128, 512, 152}, {0, 128, 512, 96},  {0, 160, 512, 104},
        {0, 224, 512, 112}, {0, 256, 512, 112}, {0, 384, 1024, 216}, {0, 512, 1024, 216}, {0, 224, 1024, 216},
        {0, 256, 1024, 216}, {0, 224, 1152, 224}, {0, 256, 1088, 224}, {0, 384, 832, 224}, {0, 512, 576, 224},
        {0, 224, 0, 224},   {0, 256, 0, 224},   {0, 384, 0, 224},   {0, 512, 0, 224},
    };
    for (int i = 0; i < 39; i++) {
        const JovHashAlgorithm *alg = JovHash_algorithmAt(i);
        SCOPED_TRACE(JovHash_nameAt(i));
        EXPECT_EQ(alg->resultBits, rows[i][0]);
        EXPECT_EQ(alg->digestBits, rows[i][1]);
        EXPECT_EQ(alg->blockBits, rows[i][2]);
        EXPECT_EQ(alg->stateBytes, rows[i][3]);
        size_t block = JovHashAlgorithm_getBlockLength(alg);
        static const size_t sha3Blocks[4] = {144, 136, 104, 72};
        // Block lengths in bytes follow from the third column divided by 8: 512 gives 64, 1024
        // gives 128, and the SHA3 rows 31 to 34 give 1152 / 8 = 144, then 136, 104 and 72. The
        // non-cryptographic rows and the Keccak rows 35 to 38 have none, so they answer 0.
        size_t want = i <= 21 || i >= 35 ? 0 : i <= 26 ? 64 : i <= 30 ? 128 : sha3Blocks[i - 31];
        EXPECT_EQ(block, want);
        /* Optional routines: init for the CRC and xxHash rows, one-shot for
         * lookup3, lookup3x2 and the Spooky rows. */
        EXPECT_EQ(alg->init != nullptr, (i >= 11 && i <= 15) || i == 20 || i == 21);
        EXPECT_EQ(alg->digest != nullptr, i >= 6 && i <= 10);
        EXPECT_EQ(alg->spare, nullptr);
    }
}

} // namespace
