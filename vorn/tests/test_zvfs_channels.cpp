/*
 * test_zvfs_channels.cpp -- channels on the archives' readable streams: one
 * on a memory archive keeps the archive's image until it is closed, even
 * past an unmount.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "vorn/zvfs.h"

namespace {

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
    ASSERT_EQ(vfsUnmount(nullptr, id.c_str()), TCL_OK);
    /* The mount's own copy of the bytes is still what the channel reads. */
    char buf[64];
    ASSERT_EQ(Tcl_Read(stream, buf, sizeof buf), int(sizeof kEmptyZip));
    EXPECT_EQ(memcmp(buf, kEmptyZip, sizeof kEmptyZip), 0);
    Tcl_Close(nullptr, stream);
}

} // namespace
