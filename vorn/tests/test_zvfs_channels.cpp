/*
 * test_zvfs_channels.cpp -- channels on the archives' readable streams: one
 * on a memory archive keeps the archive's image until it is closed, even
 * past an unmount; seeks far past the end of a decrypted stream clamp to
 * its end.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <limits.h>

#include <string>

#include "aes_ecb.h"
#include "vorn/zvfs.h"
#include "zip_fixture.h"

namespace {

using zipfixture::put32;

/* An empty ZIP archive: its end record alone. */
const unsigned char kEmptyZip[22] = {0x50, 0x4b, 0x05, 0x06};

TEST(ZvfsLifetime, ArchiveChannelOutlivesUnmount)
{
    Tcl_FindExecutable(nullptr);
    ZvfsArchive *archive = vfsMountBytes(kEmptyZip, sizeof kEmptyZip, "/zvfs-lifetime", nullptr, 0, 0);
    ASSERT_NE(archive, nullptr);
    std::string id = zvfsArchiveId(archive);
    Tcl_Channel stream = vfsArchiveChannelOpen(archive);
    ASSERT_NE(stream, nullptr);
    /* A target past the end fails, however far past it is. */
    EXPECT_EQ(Tcl_Seek(stream, LLONG_MAX, SEEK_END), -1);
    EXPECT_EQ(Tcl_Seek(stream, 0, SEEK_SET), 0);
    ASSERT_EQ(vfsUnmount(nullptr, id.c_str()), TCL_OK);
    /* The mount's own copy of the bytes is still what the channel reads. */
    char buf[64];
    ASSERT_EQ(Tcl_Read(stream, buf, sizeof buf), int(sizeof kEmptyZip));
    EXPECT_EQ(memcmp(buf, kEmptyZip, sizeof kEmptyZip), 0);
    Tcl_Close(nullptr, stream);
}

TEST(ZvfsChannels, DecryptedStreamSeekClampsHugeOffsets)
{
    Tcl_FindExecutable(nullptr);
    /* The archive padded with spaces, encrypted with key "k", then the
     * trailer: magic, plain length, eight zero bytes. */
    std::string plain = zipfixture::oneMemberZip("a");
    std::string container = plain + std::string((16 - plain.size() % 16) % 16, ' ');
    VornAesEcb aes;
    ASSERT_TRUE(aes.setKey("k", 1, false, true));
    ASSERT_TRUE(aes.encrypt(reinterpret_cast<const uint8_t *>(container.data()),
                            reinterpret_cast<uint8_t *>(container.data()), container.size() / 16));
    container += "QZVF";
    put32(container, uint32_t(plain.size()));
    container += std::string(8, '\0');
    ZvfsArchive *archive = vfsMountBytes(reinterpret_cast<const unsigned char *>(container.data()),
                                         container.size(), "/zvfs-seekclamp", "k", 1, 0);
    ASSERT_NE(archive, nullptr);
    Tcl_Channel stream = vfsArchiveChannelOpen(archive);
    ASSERT_NE(stream, nullptr);
    const Tcl_WideInt end = Tcl_WideInt(plain.size());
    EXPECT_EQ(Tcl_Seek(stream, 5, SEEK_SET), 5);
    EXPECT_EQ(Tcl_Seek(stream, LLONG_MAX, SEEK_END), end);
    EXPECT_EQ(Tcl_Seek(stream, 5, SEEK_SET), 5);
    EXPECT_EQ(Tcl_Seek(stream, LLONG_MAX, SEEK_SET), end);
    Tcl_Close(nullptr, stream);
    EXPECT_EQ(vfsUnmount(nullptr, zvfsArchiveId(archive)), TCL_OK);
}

} // namespace
