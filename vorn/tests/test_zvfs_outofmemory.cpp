/*
 * test_zvfs_outofmemory.cpp -- the archive reader's allocating calls when
 * memory runs out: each returns its documented failure (null with "out of
 * memory") instead of ending the process, leaves nothing behind, and works
 * again once memory is back. The JovMem hook makes the next allocation
 * fail; the blocks sized by the input are the reader's JovMem allocations.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "aes_ecb.h"
#include "mem_internal.h"
#include "vorn/zvfs.h"

namespace {

void put16(std::vector<uint8_t> &out, unsigned value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::vector<uint8_t> rawDeflate(const std::string &data)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Member {
    std::string name;
    std::string data;
    unsigned method; /* 0 stored, 8 deflate */
};

/* A ZIP archive of the members, written the way zip(1) writes one. */
std::vector<uint8_t> makeZip(const std::vector<Member> &members)
{
    std::vector<uint8_t> zip;
    std::vector<uint8_t> central;
    for (const Member &m : members) {
        std::vector<uint8_t> body(m.data.begin(), m.data.end());
        if (m.method == 8) {
            body = rawDeflate(m.data);
        }
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(m.data.data()), uInt(m.data.size())));
        uint32_t offset = uint32_t(zip.size());
        /* The fields the local and the central header share, from the
         * version needed to extract to the extra field's length (none). */
        auto common = [&](std::vector<uint8_t> &out) {
            put16(out, 20);
            put16(out, 0); /* flags */
            put16(out, m.method);
            put32(out, 0); /* time and date */
            put32(out, crc);
            put32(out, uint32_t(body.size()));
            put32(out, uint32_t(m.data.size()));
            put16(out, unsigned(m.name.size()));
            put16(out, 0);
        };
        put32(zip, 0x04034b50);
        common(zip);
        zip.insert(zip.end(), m.name.begin(), m.name.end());
        zip.insert(zip.end(), body.begin(), body.end());

        put32(central, 0x02014b50);
        put16(central, 20); /* version made by */
        common(central);
        put16(central, 0); /* comment */
        put16(central, 0); /* disk */
        put16(central, 0); /* internal attributes */
        put32(central, 0); /* external attributes */
        put32(central, offset);
        central.insert(central.end(), m.name.begin(), m.name.end());
    }
    uint32_t cdOffset = uint32_t(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, unsigned(members.size()));
    put16(zip, unsigned(members.size()));
    put32(zip, uint32_t(central.size()));
    put32(zip, cdOffset);
    put16(zip, 0);
    return zip;
}

const std::vector<uint8_t> &fixture()
{
    static const std::vector<uint8_t> zip = makeZip({
        {"stored.txt", "hello, archive\n", 0},
        {"dir/deflated.txt", std::string(4000, 'z') + "end\n", 8},
    });
    return zip;
}

/* The archive over the fixture, opened with memory available. */
ZvfsArchive *openFixture(int borrow)
{
    const char *message = nullptr;
    ZvfsArchive *archive = zvfsArchiveFromBytes(fixture().data(), fixture().size(), nullptr, 0, borrow, &message);
    EXPECT_NE(archive, nullptr) << message;
    return archive;
}

const ZvfsNode *find(ZvfsArchive *archive, const std::string &wanted)
{
    struct Search {
        std::string wanted;
        const ZvfsNode *node = nullptr;
    } search{wanted};
    zvfsArchiveWalk(
        archive,
        [](void *data, const char *path, const ZvfsNode *node) {
            auto *s = static_cast<Search *>(data);
            if (s->wanted == path) {
                s->node = node;
                return 1;
            }
            return 0;
        },
        &search);
    return search.node;
}

/* Opening an archive image: the first allocation the reader makes from
 * JovMem is the one that fails. A borrowed image makes none: its central
 * directory is read in place, so it opens all the same. */
TEST(ZvfsOutOfMemory, ArchiveFromBytes)
{
    struct Row {
        int line;
        int borrow;
        bool fails;
        const char *reason;
    };
    const Row rows[] = {
        {__LINE__, 0, true, "the copy of the image cannot be made"},
        {__LINE__, 1, false, "borrowed image: nothing sized by the input is allocated"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.reason);
        const char *message = nullptr;
        jovmem_failAllocations(1);
        ZvfsArchive *archive =
            zvfsArchiveFromBytes(fixture().data(), fixture().size(), nullptr, 0, row.borrow, &message);
        jovmem_failAllocations(0);
        if (row.fails) {
            EXPECT_EQ(archive, nullptr);
            ASSERT_NE(message, nullptr);
            EXPECT_STREQ(message, "out of memory");
        } else {
            ASSERT_NE(archive, nullptr) << message;
            EXPECT_NE(find(archive, "dir/deflated.txt"), nullptr);
        }
        zvfsArchiveRelease(archive);

        /* Memory is back: the same call works. */
        archive = openFixture(row.borrow);
        ASSERT_NE(archive, nullptr);
        EXPECT_NE(find(archive, "dir/deflated.txt"), nullptr);
        zvfsArchiveRelease(archive);
    }
}

/* The fixture as an encrypted container (pass phrase "pw"): its plain
 * archive padded to whole AES blocks and encrypted, then the trailer. */
std::vector<uint8_t> encryptedFixture()
{
    std::vector<uint8_t> plain = fixture();
    uint32_t length = uint32_t(plain.size());
    plain.resize((plain.size() + VORN_AES_BLOCK - 1) / VORN_AES_BLOCK * VORN_AES_BLOCK, ' ');
    VornAesEcb aes;
    EXPECT_TRUE(aes.setKey("pw", 2, false, true));
    std::vector<uint8_t> image(plain.size());
    EXPECT_TRUE(aes.encrypt(plain.data(), image.data(), plain.size() / VORN_AES_BLOCK));
    image.insert(image.end(), {'Q', 'Z', 'V', 'F'});
    put32(image, length);
    image.resize(image.size() + 8, 0);
    return image;
}

/* A directory made on first use reads its entries again (decrypted, into a
 * block of its own, for a container): when that block cannot be made the
 * look-up finds nothing and nothing is kept, and once memory is back the
 * same look-up finds the member. */
TEST(ZvfsOutOfMemory, DirectoryMadeOnFirstUse)
{
    std::vector<uint8_t> image = encryptedFixture();
    const char *message = nullptr;
    ZvfsArchive *archive = zvfsArchiveFromBytes(image.data(), image.size(), "pw", 2, 1, &message);
    ASSERT_NE(archive, nullptr) << message;
    ZvfsNode *root = const_cast<ZvfsNode *>(zvfsArchiveRoot(archive));
    ZvfsNode *dir = zvfsTreeInsert(root, "dir", -1, ZVFS_NODE_LOOKUP, 0);
    ASSERT_NE(dir, nullptr);
    jovmem_failAllocations(1);
    EXPECT_EQ(zvfsTreeInsert(root, "dir/deflated.txt", -1, ZVFS_NODE_LOOKUP, 0), nullptr);
    jovmem_failAllocations(0);
    const ZvfsNode *node = zvfsTreeInsert(root, "dir/deflated.txt", -1, ZVFS_NODE_LOOKUP, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(find(archive, "dir/deflated.txt"), node);
    ZvfsMember *member = zvfsMemberOpen(archive, node, &message);
    ASSERT_NE(member, nullptr) << message;
    std::string text(5000, '\0');
    EXPECT_EQ(zvfsMemberRead(member, text.data(), text.size()), 4004);
    zvfsMemberClose(member);
    zvfsArchiveRelease(archive);
}

/* Opening a deflated member: its inflater's input buffer cannot be made.
 * The member is not opened and holds nothing of the archive. */
TEST(ZvfsOutOfMemory, MemberOpen)
{
    ZvfsArchive *archive = openFixture(1);
    ASSERT_NE(archive, nullptr);
    const ZvfsNode *node = find(archive, "dir/deflated.txt");
    ASSERT_NE(node, nullptr);

    const char *message = nullptr;
    jovmem_failAllocations(1);
    ZvfsMember *member = zvfsMemberOpen(archive, node, &message);
    jovmem_failAllocations(0);
    EXPECT_EQ(member, nullptr);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "out of memory");
    EXPECT_EQ(zvfsArchiveOpenChannels(archive), 0);

    member = zvfsMemberOpen(archive, node, &message);
    ASSERT_NE(member, nullptr) << message;
    EXPECT_EQ(zvfsArchiveOpenChannels(archive), 1);
    std::string text(5000, '\0');
    Tcl_WideInt got = zvfsMemberRead(member, text.data(), text.size());
    ASSERT_EQ(got, 4004);
    text.resize(size_t(got));
    EXPECT_EQ(text, std::string(4000, 'z') + "end\n");
    zvfsMemberClose(member);
    EXPECT_EQ(zvfsArchiveOpenChannels(archive), 0);
    zvfsArchiveRelease(archive);
}

} // namespace
