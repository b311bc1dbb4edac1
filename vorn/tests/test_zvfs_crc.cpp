/*
 * test_zvfs_crc.cpp -- the member reader checks each member's CRC-32 (zlib's
 * crc32 is the oracle): stored and deflated members of lengths around the
 * checksum's block sizes read back whole in pieces of awkward sizes, and a
 * wrong CRC in the central directory fails the read that reaches the end.
 */
#include <gtest/gtest.h>

#include <errno.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "vorn/zvfs.h"
#include "zip_fixture.h"

namespace {

using zipfixture::put16;
using zipfixture::put32;

/* Raw deflate of data (no zlib header), as ZIP stores method 8. */
std::string rawDeflate(const std::string &data)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

/* A one-member archive "m" holding data, stored (method 0) or deflated (8),
 * whose central directory gives crc XOR crcFlip. */
std::string oneMemberZip(const std::string &data, int method, uint32_t crcFlip)
{
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
    std::string body = method == 8 ? rawDeflate(data) : data;
    std::string zip;
    put32(zip, 0x04034b50);
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, unsigned(method));
    put32(zip, 0); /* time and date */
    put32(zip, crc);
    put32(zip, uint32_t(body.size()));
    put32(zip, uint32_t(data.size()));
    put16(zip, 1);
    put16(zip, 0);
    zip += "m";
    zip += body;
    size_t central = zip.size();
    put32(zip, 0x02014b50);
    put16(zip, 20);
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, unsigned(method));
    put32(zip, 0);
    put32(zip, crc ^ crcFlip);
    put32(zip, uint32_t(body.size()));
    put32(zip, uint32_t(data.size()));
    put16(zip, 1);
    put32(zip, 0); /* extra and comment lengths */
    put32(zip, 0); /* disk, internal attributes */
    put32(zip, 0); /* external attributes */
    put32(zip, 0); /* local header offset */
    zip += "m";
    size_t centralSize = zip.size() - central;
    put32(zip, 0x06054b50);
    put32(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, uint32_t(centralSize));
    put32(zip, uint32_t(central));
    put16(zip, 0);
    return zip;
}

struct ReadResult {
    std::string data;
    Tcl_WideInt last = 0; /* the return of the final read */
    int error = 0;
};

/* Reads member "m" whole in pieces of 1, 7, 64, 1000 and 65536 bytes in
 * turn, so reads both split and straddle the checksum's blocks. */
ReadResult readMember(const std::string &zip)
{
    ReadResult r;
    const char *message = nullptr;
    ZvfsArchive *archive = zvfsArchiveFromBytes(reinterpret_cast<const unsigned char *>(zip.data()), zip.size(),
                                                nullptr, 0, 1, &message);
    EXPECT_NE(archive, nullptr) << message;
    if (archive == nullptr) {
        return r;
    }
    const ZvfsNode *node =
        zvfsTreeInsert(const_cast<ZvfsNode *>(zvfsArchiveRoot(archive)), "m", -1, ZVFS_NODE_LOOKUP, 0);
    ZvfsMember *m = node != nullptr ? zvfsMemberOpen(archive, node, &message) : nullptr;
    EXPECT_NE(m, nullptr);
    if (m != nullptr) {
        static const size_t pieces[] = {1, 7, 64, 1000, 65536};
        std::vector<char> buf(65536);
        for (size_t i = 0;; i++) {
            r.last = zvfsMemberRead(m, buf.data(), pieces[i % 5]);
            if (r.last <= 0) {
                break;
            }
            r.data.append(buf.data(), size_t(r.last));
        }
        r.error = zvfsMemberError(m);
        zvfsMemberClose(m);
    }
    zvfsArchiveRelease(archive);
    return r;
}

std::string sample(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = uint32_t(n) + 1;
    for (auto &c : s) {
        x = x * 1664525u + 1013904223u;
        /* Few distinct bytes, so that deflate has something to do. */
        c = char("abcdefgh\n "[(x >> 24) % 10]);
    }
    return s;
}

TEST(ZvfsCrc, MembersReadWholeAgainstZlib)
{
    /* Around 16 and 64 bytes (the folding steps), one odd mid size and one
     * over a megabyte (many reads of the inflater's 64 KB input). */
    static const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 4109, (1u << 20) + 7};
    for (int method : {0, 8}) {
        for (size_t n : lengths) {
            std::string data = sample(n);
            ReadResult r = readMember(oneMemberZip(data, method, 0));
            EXPECT_EQ(r.last, 0) << "method " << method << " length " << n;
            EXPECT_EQ(r.error, 0) << "method " << method << " length " << n;
            EXPECT_TRUE(r.data == data) << "method " << method << " length " << n;
        }
    }
}

TEST(ZvfsCrc, WrongCrcFailsTheReadAtTheEnd)
{
    static const size_t lengths[] = {0, 1, 64, 200, 70000};
    for (int method : {0, 8}) {
        for (size_t n : lengths) {
            for (uint32_t flip : {0x00000001u, 0x80000000u}) {
                std::string data = sample(n);
                ReadResult r = readMember(oneMemberZip(data, method, flip));
                /* Every byte is delivered; the read after the last one fails. */
                EXPECT_EQ(r.last, -1) << "method " << method << " length " << n;
                EXPECT_EQ(r.error, EIO) << "method " << method << " length " << n;
                EXPECT_TRUE(r.data == data) << "method " << method << " length " << n;
            }
        }
    }
}

} // namespace
