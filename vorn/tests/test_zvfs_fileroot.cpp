/*
 * test_zvfs_fileroot.cpp -- paths below a file-backed VFS root (a root below
 * a regular file, as the engine's is below its executable): the values the
 * archive file system makes for them, and its look-ups that skip Tcl's
 * native normalisation, must answer what Tcl's own normalisation answers,
 * for paths written plainly and for paths reached through links.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "vorn/zvfs.h"
#include "zip_fixture.h"
#include "zvfs_internal.h"

namespace {

/* Tcl's own normal form of a path given as text (a fresh value). */
std::string tclNormal(const std::string &path)
{
    Tcl_Obj *value = Tcl_NewStringObj(path.c_str(), -1);
    Tcl_IncrRefCount(value);
    Tcl_Obj *normal = Tcl_FSGetNormalizedPath(nullptr, value);
    std::string text = normal != nullptr ? Tcl_GetString(normal) : "<none>";
    Tcl_DecrRefCount(value);
    return text;
}

std::string filesystemOf(Tcl_Obj *path)
{
    const Tcl_Filesystem *fs = Tcl_FSGetFileSystemForPath(path);
    return fs != nullptr ? fs->typeName : "<none>";
}

TEST(ZvfsFileRoot, PathsBelowTheRootAnswerAsTclWould)
{
    Tcl_FindExecutable(nullptr);
    /* The "executable": a regular file in a private directory, reached
     * also through a link to the directory. */
    char pattern[] = "/tmp/zvfs-fileroot-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = std::filesystem::canonical(pattern).string();
    std::string exe = dir + "/prog";
    FILE *file = fopen(exe.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    std::string link = dir + "-link";
    ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);

    std::string root = exe + "/.vorn/vfs";
    zvfsSetFileBackedRoot(root);
    std::string zip = zipfixture::oneMemberZip("sub/a");
    ZvfsArchive *archive = vfsMountBytes(reinterpret_cast<const unsigned char *>(zip.data()), zip.size(),
                                         (root + "/core").c_str(), nullptr, 0, 0);
    ASSERT_NE(archive, nullptr);

    /* Joined paths: the archive's own value when a mount holds the path,
     * else Tcl's join; the text is the join either way and Tcl's
     * normalisation of that text answers it unchanged. */
    struct Row {
        const char *base;
        const char *tail;
        bool held;
    };
    const Row rows[] = {
        {"", "core", true},          {"", "core/sub/a", true}, {"/core", "sub", true},
        {"/core", "missing", true},  {"", "extensions", false}, {"", "modules/x", false},
    };
    for (const Row &row : rows) {
        std::string base = root + row.base;
        Tcl_Obj *baseValue = Tcl_NewStringObj(base.c_str(), -1);
        Tcl_IncrRefCount(baseValue);
        Tcl_Obj *joined = zvfsJoinPath(baseValue, row.tail);
        ASSERT_NE(joined, nullptr);
        Tcl_IncrRefCount(joined);
        std::string text = base + "/" + row.tail;
        EXPECT_EQ(Tcl_GetString(joined), text);
        EXPECT_EQ(tclNormal(text), text) << text;
        EXPECT_EQ(zvfsKnownNormal(text), true) << text;
        EXPECT_EQ(filesystemOf(joined), row.held ? "zvfs" : "native") << text;
        EXPECT_EQ(zvfsNormalPathObj(text) != nullptr, row.held) << text;
        Tcl_DecrRefCount(joined);
        Tcl_DecrRefCount(baseValue);
    }

    /* The member reads through the archive's value. */
    Tcl_Obj *member = zvfsNormalPathObj(root + "/core/sub/a");
    ASSERT_NE(member, nullptr);
    Tcl_IncrRefCount(member);
    EXPECT_EQ(Tcl_FSAccess(member, F_OK), 0);
    Tcl_Channel channel = Tcl_FSOpenFileChannel(nullptr, member, "r", 0);
    ASSERT_NE(channel, nullptr);
    char buf[8];
    EXPECT_EQ(Tcl_Read(channel, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 'x');
    Tcl_Close(nullptr, channel);
    Tcl_DecrRefCount(member);

    /* Paths written otherwise, or reached through the link, still go
     * through Tcl's normalisation and land where it says. */
    const struct {
        std::string path;
        bool exists;
    } others[] = {
        {link + "/prog/.vorn/vfs/core/sub/a", true}, {root + "/core/./sub/a", true},
        {root + "/core/sub/../sub/a", true},         {link + "/prog", true},
        {dir + "/prog", true},                       {dir + "/none", false},
        {link + "/prog/.vorn/vfs/core/none", false},
    };
    for (const auto &other : others) {
        Tcl_Obj *value = Tcl_NewStringObj(other.path.c_str(), -1);
        Tcl_IncrRefCount(value);
        EXPECT_EQ(Tcl_FSAccess(value, F_OK) == 0, other.exists) << other.path;
        EXPECT_EQ(zvfsKnownNormal(other.path), false) << other.path;
        Tcl_DecrRefCount(value);
    }
    EXPECT_EQ(tclNormal(link + "/prog/.vorn/vfs/core/sub/a"), root + "/core/sub/a");

    ASSERT_EQ(vfsUnmount(nullptr, zvfsArchiveId(archive)), TCL_OK);
    unlink(link.c_str());
    unlink(exe.c_str());
    rmdir(dir.c_str());
}

} // namespace
