/*
 * test_zvfs_reader.cpp -- the archive reader, mount table and crypto
 * transform through their C interfaces: AES against FIPS-197, encrypted
 * containers made by Python's zipfile and `openssl enc`, the reader without
 * an interpreter, tree insertion, the memory channel and the transform's
 * padding. The Tcl-level behaviour is checked by check_zvfs_archives.tcl.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "aes_ecb.h"
#include "tree_lines.h"
#include "zip_fixture.h"
#include "zvfs_platform.h"
#include "vorn/crypto.h"
#include "vorn/zvfs.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string hex(const uint8_t *p, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", p[i]);
        out += two;
    }
    return out;
}

/* Reads a whole channel; closes it. */
std::string readChannel(Tcl_Channel channel)
{
    std::string out;
    char buf[8192];
    for (;;) {
        int n = Tcl_Read(channel, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.append(buf, size_t(n));
    }
    Tcl_Close(nullptr, channel);
    return out;
}

Tcl_Obj *obj(const std::string &text)
{
    Tcl_Obj *o = Tcl_NewStringObj(text.data(), int(text.size()));
    Tcl_IncrRefCount(o);
    return o;
}

std::string readMember(const std::string &path)
{
    Tcl_Obj *p = obj(path);
    Tcl_Channel c = Tcl_FSOpenFileChannel(nullptr, p, "r", 0);
    Tcl_DecrRefCount(p);
    if (c == nullptr) {
        return "<cannot open>";
    }
    Tcl_SetChannelOption(nullptr, c, "-translation", "binary");
    return readChannel(c);
}

int mountCount()
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    vfsListMounts(nullptr, list);
    int n = 0;
    Tcl_ListObjLength(nullptr, list, &n);
    Tcl_DecrRefCount(list);
    return n;
}

/* A scratch folder with the sample archives, made once by Python and
 * openssl: plain.zip (members under app/, one stored, one deflated, one
 * empty), its extracted members in x/, the container enc.bin (a 4096-byte
 * prefix, the archive encrypted with pass phrase "letmein", the trailer),
 * and dup.zip whose second entry "a/b.txt/" collides with file a/b.txt. */
class Zvfs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Tcl_FindExecutable(nullptr);
        dir = fs::temp_directory_path() / ("zvfs-test-" + std::to_string(getpid()));
        fs::create_directories(dir / "x");
        std::ofstream(dir / "make.py") << R"(
import zipfile, io, os, struct
data = {
  "app/main.tcl": b"puts {hello from the container}\n" * 50,
  "app/lib/util.tcl": bytes(range(256)) * 40,
  "app/empty": b"",
}
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr("app/main.tcl", data["app/main.tcl"], compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("app/lib/util.tcl", data["app/lib/util.tcl"], compress_type=zipfile.ZIP_STORED)
    z.writestr("app/empty", data["app/empty"], compress_type=zipfile.ZIP_DEFLATED)
plain = buf.getvalue()
open("plain.zip", "wb").write(plain)
for name, content in data.items():
    out = os.path.join("x", name.replace("/", "_"))
    open(out, "wb").write(content)
open("plain.pad", "wb").write(plain + b" " * (-len(plain) % 16))
open("plain.len", "w").write(str(len(plain)))
with zipfile.ZipFile("dup.zip", "w") as z:
    z.writestr("a/b.txt", b"the file")
    z.writestr(zipfile.ZipInfo("a/b.txt/"), b"")
    z.writestr("c.txt", b"after")
)";
        std::ofstream(dir / "wrap.py") << R"(
import struct
enc = open("enc.raw", "rb").read()
length = int(open("plain.len").read())
prefix = bytes((i * 37) & 255 for i in range(4096))
open("enc.bin", "wb").write(prefix + enc + b"QZVF" + struct.pack("<I", length) + b"\0" * 8)
)";
        /* Key: "letmein" zero-padded to 32 bytes. */
        std::string key = hex(reinterpret_cast<const uint8_t *>("letmein"), 7) + std::string(50, '0');
        std::string cmd = "cd '" + dir.string() + "' && python3 make.py && "
                          "openssl enc -aes-256-ecb -nopad -K " + key + " -in plain.pad -out enc.raw && "
                          "python3 wrap.py";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static fs::path dir;
};
fs::path Zvfs::dir;

TEST(ZvfsAes, Fips197AppendixC3)
{
    uint8_t key[32];
    for (int i = 0; i < 32; i++) {
        key[i] = uint8_t(i);
    }
    const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    VornAesEcb aes;
    ASSERT_TRUE(aes.setKey(key, sizeof key, true, true));
    uint8_t out[16];
    ASSERT_TRUE(aes.encrypt(plain, out, 1));
    EXPECT_EQ(hex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
    ASSERT_TRUE(aes.decrypt(out, out, 1));
    EXPECT_EQ(hex(out, 16), hex(plain, 16));
}

TEST(ZvfsAes, KeyIsCutOrZeroPadded)
{
    /* A 40-byte pass phrase keys as its first 32 bytes; a 5-byte one as
     * itself followed by 27 zero bytes. */
    std::string longPass(40, 'k');
    longPass.replace(32, 8, "IGNORED!");
    uint8_t key32[32];
    memset(key32, 'k', 32);
    uint8_t key5[32] = {'s', 'h', 'o', 'r', 't'};
    const uint8_t block[16] = {1, 2, 3};
    uint8_t a[16], b[16];
    VornAesEcb x, y;
    ASSERT_TRUE(x.setKey(longPass.data(), longPass.size(), false, true));
    ASSERT_TRUE(y.setKey(key32, 32, false, true));
    x.encrypt(block, a, 1);
    y.encrypt(block, b, 1);
    EXPECT_EQ(hex(a, 16), hex(b, 16));
    ASSERT_TRUE(x.setKey("short", 5, false, true));
    ASSERT_TRUE(y.setKey(key5, 32, false, true));
    x.encrypt(block, a, 1);
    y.encrypt(block, b, 1);
    EXPECT_EQ(hex(a, 16), hex(b, 16));
}

TEST_F(Zvfs, EncryptedContainerMountsWithTheRightPassphrase)
{
    int before = mountCount();
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_Obj *path = obj((dir / "enc.bin").string());
    Tcl_Obj *wrongPoint = obj("/zvfs-test-wrong");
    /* A wrong pass phrase passes the trailer check but finds no end record:
     * the mount fails and nothing is mounted. */
    EXPECT_EQ(vfsMountFile(interp, path, wrongPoint, "letmeout", 8, 1), nullptr);
    EXPECT_EQ(mountCount(), before);
    int prefixes = -1;
    EXPECT_EQ(zvfsLookupPath(wrongPoint, nullptr, nullptr, &prefixes), nullptr);
    EXPECT_EQ(prefixes, 0);
    /* No pass phrase: the container is not a plain archive either. */
    EXPECT_EQ(vfsMountFile(interp, path, wrongPoint, nullptr, 0, 1), nullptr);
    EXPECT_EQ(mountCount(), before);

    Tcl_Obj *point = obj("/zvfs-test-enc");
    ZvfsArchive *archive = vfsMountFile(interp, path, point, "letmein", 7, 1);
    ASSERT_NE(archive, nullptr) << Tcl_GetStringResult(interp);
    EXPECT_STREQ(Tcl_GetStringResult(interp), zvfsArchiveId(archive));
    EXPECT_EQ(mountCount(), before + 1);
    EXPECT_EQ(readMember("/zvfs-test-enc/app/main.tcl"), readFile(dir / "x/app_main.tcl"));
    EXPECT_EQ(readMember("/zvfs-test-enc/app/lib/util.tcl"), readFile(dir / "x/app_lib_util.tcl"));
    EXPECT_EQ(readMember("/zvfs-test-enc/app/empty"), "");

    /* The readable stream as a channel: the decrypted archive. */
    std::string plain = readFile(dir / "plain.zip");
    Tcl_Channel stream = vfsArchiveChannelOpen(archive);
    ASSERT_NE(stream, nullptr);
    std::vector<char> buf(plain.size());
    ASSERT_EQ(Tcl_Read(stream, buf.data(), int(buf.size())), int(buf.size()));
    EXPECT_EQ(std::string(buf.data(), buf.size()), plain);
    Tcl_Close(nullptr, stream);

    EXPECT_EQ(vfsUnmount(interp, zvfsArchiveId(archive)), TCL_OK);
    EXPECT_EQ(mountCount(), before);

    /* The same container from memory. */
    std::string image = readFile(dir / "enc.bin");
    ZvfsArchive *memory = vfsMountBytes(reinterpret_cast<const unsigned char *>(image.data()), image.size(),
                                        "/zvfs-test-encmem", "letmein", 7, 0);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(std::string(zvfsArchiveId(memory)).rfind("ifs", 0), 0u);
    EXPECT_EQ(readMember("/zvfs-test-encmem/app/main.tcl"), readFile(dir / "x/app_main.tcl"));
    EXPECT_EQ(vfsUnmount(nullptr, zvfsArchiveId(memory)), TCL_OK);

    /* A plain archive offered with a pass phrase has no trailer. */
    Tcl_Obj *plainPath = obj((dir / "plain.zip").string());
    Tcl_ResetResult(interp);
    EXPECT_EQ(vfsMountFile(interp, plainPath, point, "letmein", 7, 1), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "invalid encryption signature");

    for (Tcl_Obj *o : {path, wrongPoint, point, plainPath}) {
        Tcl_DecrRefCount(o);
    }
    Tcl_DeleteInterp(interp);
}

TEST_F(Zvfs, AppendedArchiveWithoutDefaultPassphrase)
{
    int length = -1;
    vfsDefaultPassphrase(&length);
    Tcl_Obj *path = obj((dir / "enc.bin").string());
    Tcl_Obj *point = obj("/zvfs-test-appended");
    int before = mountCount();
    if (length == 0) {
        /* No built-in pass phrase: the encrypted container is not tried. */
        EXPECT_EQ(vfsMountAppendedArchive(nullptr, path, point), nullptr);
        EXPECT_EQ(mountCount(), before);
    }
    Tcl_Obj *plainPath = obj((dir / "plain.zip").string());
    ZvfsArchive *archive = vfsMountAppendedArchive(nullptr, plainPath, point);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(readMember("/zvfs-test-appended/app/main.tcl"), readFile(dir / "x/app_main.tcl"));
    EXPECT_EQ(vfsUnmount(nullptr, zvfsArchiveId(archive)), TCL_OK);
    Tcl_DecrRefCount(path);
    Tcl_DecrRefCount(point);
    Tcl_DecrRefCount(plainPath);
}

TEST_F(Zvfs, ReaderWithoutInterpreter)
{
    std::string image = readFile(dir / "plain.zip");
    const char *message = nullptr;
    ZvfsArchive *archive = zvfsArchiveFromBytes(reinterpret_cast<const unsigned char *>(image.data()),
                                                image.size(), nullptr, 0, 0, &message);
    ASSERT_NE(archive, nullptr) << message;
    std::map<std::string, std::string> files;
    std::vector<std::string> dirs;
    struct Ctx {
        ZvfsArchive *archive;
        std::map<std::string, std::string> *files;
        std::vector<std::string> *dirs;
    } ctx{archive, &files, &dirs};
    zvfsArchiveWalk(
        archive,
        [](void *cd, const char *path, const ZvfsNode *node) -> int {
            auto *c = static_cast<Ctx *>(cd);
            if (zvfsNodeType(node) == ZVFS_NODE_DIRECTORY) {
                c->dirs->push_back(path);
                return 0;
            }
            const char *msg = nullptr;
            ZvfsMember *m = zvfsMemberOpen(c->archive, node, &msg);
            if (m == nullptr) {
                (*c->files)[path] = std::string("<") + msg + ">";
                return 0;
            }
            std::string data;
            char buf[1000];
            Tcl_WideInt n;
            while ((n = zvfsMemberRead(m, buf, sizeof buf)) > 0) {
                data.append(buf, size_t(n));
            }
            if (n < 0) {
                data = "<read error>";
            }
            zvfsMemberClose(m);
            (*c->files)[path] = data;
            return 0;
        },
        &ctx);
    EXPECT_EQ(dirs, (std::vector<std::string>{"app", "app/lib"}));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files["app/main.tcl"], readFile(dir / "x/app_main.tcl"));
    EXPECT_EQ(files["app/lib/util.tcl"], readFile(dir / "x/app_lib_util.tcl"));
    EXPECT_EQ(files["app/empty"], "");

    /* Seeking a deflated member backwards and forwards. */
    const ZvfsNode *node = zvfsTreeInsert(const_cast<ZvfsNode *>(zvfsArchiveRoot(archive)), "app/main.tcl", -1,
                                          ZVFS_NODE_LOOKUP, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(zvfsNodeMethod(node), 8);
    ZvfsMember *m = zvfsMemberOpen(archive, node, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(zvfsArchiveOpenChannels(archive), 1);
    std::string expect = readFile(dir / "x/app_main.tcl");
    char five[5];
    EXPECT_EQ(zvfsMemberSeek(m, 1000, SEEK_SET), 1000);
    EXPECT_EQ(zvfsMemberRead(m, five, 5), 5);
    EXPECT_EQ(std::string(five, 5), expect.substr(1000, 5));
    EXPECT_EQ(zvfsMemberSeek(m, -900, SEEK_CUR), 105);
    EXPECT_EQ(zvfsMemberRead(m, five, 5), 5);
    EXPECT_EQ(std::string(five, 5), expect.substr(105, 5));
    EXPECT_EQ(zvfsMemberSeek(m, 10, SEEK_END), Tcl_WideInt(expect.size()));
    EXPECT_EQ(zvfsMemberSeek(m, -5, SEEK_SET), 0);
    zvfsMemberClose(m);
    EXPECT_EQ(zvfsArchiveOpenChannels(archive), 0);
    zvfsArchiveRelease(archive);
}

TEST(ZvfsReader, NullBytesMakeAnEmptyImage)
{
    /* A null image with a length is empty, whether copied or borrowed
     * (copying used to read from the null pointer). */
    for (int borrow : {0, 1}) {
        const char *message = nullptr;
        ZvfsArchive *archive = zvfsArchiveFromBytes(nullptr, 100, nullptr, 0, borrow, &message);
        ASSERT_NE(archive, nullptr) << message;
        EXPECT_EQ(zvfsArchiveWalk(archive, [](void *, const char *, const ZvfsNode *) { return 1; }, nullptr), 0);
        zvfsArchiveRelease(archive);
    }
}

/* A stored ZIP image of empty members with these names, in this order. */
std::string zipOfNames(const std::vector<std::string> &names)
{
    return zipfixture::namesZip(names);
}

/* Every node of a tree as "D path" or "F path", in walk order. */
std::vector<std::string> treeLines(const ZvfsArchive *archive)
{
    std::vector<std::string> lines;
    zvfsArchiveWalk(
        archive,
        [](void *cd, const char *path, const ZvfsNode *node) -> int {
            static_cast<std::vector<std::string> *>(cd)->push_back(
                std::string(zvfsNodeType(node) == ZVFS_NODE_DIRECTORY ? "D " : "F ") + path);
            return 0;
        },
        &lines);
    return lines;
}

TEST(ZvfsReader, DirectoryReadMakesTheTreeOfItsEntriesInsertedOneByOne)
{
    /* Orders and names the reader's walk from the previous entry's
     * directory must read as a walk from the root does: a directory left
     * for a sibling, a parent or one sharing a name prefix; a file where a
     * directory is wanted (and the other way); duplicates; and names with
     * empty, ".", ".." and backslash components. */
    const std::vector<std::vector<std::string>> cases = {
        {"a/", "a/x", "a/b/", "a/b/y", "a/bc/z", "a/b/w", "a/b/c/d/e", "a/x2", "q/r/s", "q/t", "a/b/c/f"},
        {"f", "f/g", "f/h/", "k/", "k", "m/n", "m", "m/n/o", "p/q", "p/q/r", "p/q/"},
        {"./a/b", "a//c/d", "a\\e\\f", "a/./g", "a/../h", "/abs/i", "a/b/", "a/b", "a/c/", "a/c//", "x/.", "y/.."},
        {"ab/c", "a/b/c", "a/bb/c", "a/b/d", "ab/d", "a/b", "a/bb/", "a/b/c/"},
        {"z/y/x/w", "z/y/x/", "z/y/", "z/", "z/y/v", "z/u", "y/z", "y/", "x"},
        {"dup/a", "dup/a", "dup/", "dup/", "dup/b/", "dup/b/c", "dup/b/c"},
    };
    for (const auto &names : cases) {
        std::string label;
        for (const std::string &name : names) {
            label += name + " ";
        }
        std::string image = zipOfNames(names);
        const char *message = nullptr;
        ZvfsArchive *read = zvfsArchiveFromBytes(reinterpret_cast<const unsigned char *>(image.data()), image.size(),
                                                 nullptr, 0, 0, &message);
        ASSERT_NE(read, nullptr) << label << message;
        ZvfsArchive *built = zvfsArchiveFromBytes(nullptr, 0, nullptr, 0, 0, &message);
        ASSERT_NE(built, nullptr) << message;
        ZvfsNode *root = const_cast<ZvfsNode *>(zvfsArchiveRoot(built));
        for (const std::string &name : names) {
            bool directory = name.back() == '/' || name.back() == '\\';
            zvfsTreeInsert(root, name.c_str(), int(name.size()) - (directory ? 1 : 0),
                           directory ? ZVFS_NODE_DIRECTORY : ZVFS_NODE_FILE, 1);
        }
        std::vector<std::string> expected = treeLines(built);
        EXPECT_FALSE(expected.empty()) << label;
        EXPECT_EQ(treeLines(read), expected) << label;
        zvfsArchiveRelease(read);
        zvfsArchiveRelease(built);
    }
}

/* The ways a test uses a freshly read archive before walking it. */
enum class Use {
    Walk,           /* the walk alone */
    DirectoriesFirst, /* every directory looked up first, in a shuffled order */
    DeepestFirst,   /* every directory looked up first, the deepest ones first */
    FileFirst,      /* one file looked up first */
};

/* The walk lines of the archive image read afresh and used as `use` says;
 * expected (its lines) names the directories and files to look up, each of
 * which must be found with its kind. */
std::vector<std::string> linesAfter(const std::string &image, Use use, const std::vector<std::string> &expected,
                                    std::mt19937 &rng)
{
    const char *message = nullptr;
    ZvfsArchive *archive = zvfsArchiveFromBytes(reinterpret_cast<const unsigned char *>(image.data()), image.size(),
                                                nullptr, 0, 1, &message);
    EXPECT_NE(archive, nullptr) << message;
    if (archive == nullptr) {
        return {};
    }
    ZvfsNode *root = const_cast<ZvfsNode *>(zvfsArchiveRoot(archive));
    std::vector<std::string> directories;
    std::vector<std::string> files;
    for (const std::string &line : expected) {
        (line[0] == 'D' ? directories : files).push_back(line.substr(2, line.find(" @") - 2));
    }
    if (use == Use::DirectoriesFirst) {
        std::shuffle(directories.begin(), directories.end(), rng);
    } else if (use == Use::DeepestFirst) {
        std::stable_sort(directories.begin(), directories.end(), [](const std::string &a, const std::string &b) {
            return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
        });
    } else {
        directories.clear();
    }
    if (use == Use::FileFirst && !files.empty()) {
        const std::string &file = files[rng() % files.size()];
        ZvfsNode *node = zvfsTreeInsert(root, file.c_str(), -1, ZVFS_NODE_LOOKUP, 0);
        EXPECT_TRUE(node != nullptr && zvfsNodeType(node) == ZVFS_NODE_FILE) << file;
    }
    for (const std::string &path : directories) {
        ZvfsNode *node = zvfsTreeInsert(root, path.c_str(), -1, ZVFS_NODE_LOOKUP, 0);
        EXPECT_TRUE(node != nullptr && zvfsNodeType(node) == ZVFS_NODE_DIRECTORY) << path;
    }
    std::vector<std::string> lines = treelines::treeLines(archive);
    zvfsArchiveRelease(archive);
    return lines;
}

/* Names made of a few short components, ".", ".." and empty ones, joined by
 * either separator, some with a leading one, some directory entries, a few
 * with a NUL (never a path): they collide, repeat, put files where
 * directories go and the other way. */
std::vector<std::string> randomNames(std::mt19937 &rng, int count)
{
    static const std::string parts[] = {"a", "a", "a", "b", "b", "b", "ab", "ab", "c", "c", ".", "..", "",
                                        std::string("a\0", 2)};
    std::vector<std::string> names;
    while (int(names.size()) < count) {
        std::string name = rng() % 20 == 0 ? "/" : "";
        int depth = 1 + int(rng() % 4);
        for (int d = 0; d < depth; d++) {
            if (d > 0) {
                name += rng() % 6 == 0 ? '\\' : '/';
            }
            name += parts[rng() % (sizeof parts / sizeof parts[0])];
        }
        if (rng() % 4 == 0) {
            name += '/';
        }
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    return names;
}

TEST(ZvfsReader, DirectoriesMadeOnFirstUseMatchTheTreeMadeEntryByEntry)
{
    /* Whatever order its directories are first used in (some made alone,
     * the rest by the pass that makes all that are left), an archive reads
     * as its entries inserted one by one: the same nodes of the same kinds,
     * each file with the fields of the last entry naming it. */
    std::mt19937 rng(68);
    for (int round = 0; round < 300; round++) {
        std::vector<std::string> names = randomNames(rng, 10 + int(rng() % 50));
        std::vector<uint32_t> offsets;
        std::string image = zipfixture::namesZip(names, &offsets);
        std::vector<std::string> expected = treelines::insertedLines(names, offsets);
        std::string label;
        for (const std::string &name : names) {
            label += name + " ";
        }
        for (Use use : {Use::Walk, Use::DirectoriesFirst, Use::DeepestFirst, Use::FileFirst}) {
            ASSERT_EQ(linesAfter(image, use, expected, rng), expected) << "use " << int(use) << ": " << label;
        }
    }
}

TEST(ZvfsReader, EveryDirectoryOfALargeArchive)
{
    /* An application kit's size: 20 directories of 10 of 100 files (20,220
     * entries), in the order zip(1) lists a tree and shuffled; every
     * directory listed in several orders reads as the entries inserted one
     * by one. */
    std::vector<std::string> sorted = treelines::nestedNames('d', 20, 10, 100);
    std::vector<std::string> shuffled = sorted;
    std::mt19937 rng(20000);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (const auto *names : {&sorted, &shuffled}) {
        std::vector<uint32_t> offsets;
        std::string image = zipfixture::namesZip(*names, &offsets);
        std::vector<std::string> expected = treelines::insertedLines(*names, offsets);
        ASSERT_EQ(expected.size(), names->size());
        for (Use use : {Use::Walk, Use::DirectoriesFirst, Use::DeepestFirst}) {
            EXPECT_EQ(linesAfter(image, use, expected, rng), expected)
                << (names == &sorted ? "sorted" : "shuffled") << ", use " << int(use);
        }
    }
}

TEST(ZvfsReader, DamagedCentralDirectoryFailsTheMount)
{
    /* Every entry is checked at mount, the ones deep in a directory no one
     * has used yet as well: each damage fails the open with its message
     * ("" for the silent ones). */
    const std::vector<std::string> names = {"a/", "a/b/", "a/b/c", "a/d", "e"};
    const std::string intact = zipOfNames(names);
    size_t endRecord = intact.size() - 22;
    size_t directory = uint8_t(intact[endRecord + 16]) | (size_t(uint8_t(intact[endRecord + 17])) << 8);
    /* Where each central directory entry starts. */
    std::vector<size_t> entry;
    for (size_t at = directory; at < endRecord; at += 46 + uint8_t(intact[at + 28])) {
        entry.push_back(at);
    }
    ASSERT_EQ(entry.size(), names.size());
    struct Row {
        int line;
        size_t at;       /* the byte to change */
        uint8_t value;
        const char *message; /* null: the archive opens */
        const char *why;
    } rows[] = {
        {__LINE__, 0, 0x50, nullptr, "intact"},
        {__LINE__, endRecord + 10, uint8_t(names.size() + 1), "premature EOF in central directory",
         "one entry more than there are"},
        {__LINE__, entry[2], 0x51, "corrupted central directory entry", "the deep entry a/b/c has no signature"},
        {__LINE__, entry[3] + 28, 0xff, "", "a/d's name runs past the end"},
        {__LINE__, entry[2] + 32, 0xff, "", "a/b/c's comment runs past the end"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.why);
        std::string image = intact;
        image[row.at] = char(row.value);
        const char *message = nullptr;
        ZvfsArchive *archive = zvfsArchiveFromBytes(reinterpret_cast<const unsigned char *>(image.data()),
                                                    image.size(), nullptr, 0, 1, &message);
        if (row.message == nullptr) {
            ASSERT_NE(archive, nullptr) << message;
            EXPECT_EQ(treelines::treeLines(archive).size(), names.size());
            zvfsArchiveRelease(archive);
        } else {
            EXPECT_EQ(archive, nullptr);
            ASSERT_NE(message, nullptr);
            EXPECT_STREQ(message, row.message);
            zvfsArchiveRelease(archive);
        }
    }
}

TEST_F(Zvfs, TreeInsertion)
{
    /* Entries a/b.txt then a/b.txt/: a file is in the way of the directory,
     * so the second is skipped; c.txt after it still counts. */
    std::string image = readFile(dir / "dup.zip");
    ZvfsArchive *archive = zvfsArchiveFromBytes(reinterpret_cast<const unsigned char *>(image.data()),
                                                image.size(), nullptr, 0, 1, nullptr);
    ASSERT_NE(archive, nullptr);
    ZvfsNode *root = const_cast<ZvfsNode *>(zvfsArchiveRoot(archive));
    ZvfsNode *b = zvfsTreeInsert(root, "a/b.txt", -1, ZVFS_NODE_LOOKUP, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(zvfsNodeType(b), ZVFS_NODE_FILE);
    EXPECT_NE(zvfsTreeInsert(root, "c.txt", -1, ZVFS_NODE_LOOKUP, 0), nullptr);

    struct Row {
        const char *path;
        int kind;
        int create;
        bool found;
        const char *why;
    } rows[] = {
        {"x/y/z", ZVFS_NODE_FILE, 1, true, "intermediate directories are made"},
        {"x//./y/z", ZVFS_NODE_LOOKUP, 0, true, "empty and . components are skipped"},
        {"x\\y\\z", ZVFS_NODE_LOOKUP, 0, true, "backslash separates too"},
        {"x/y", ZVFS_NODE_FILE, 1, false, "a directory is there"},
        {"x/y/z/w", ZVFS_NODE_FILE, 1, false, "a file is in the way"},
        {"x/y/z", ZVFS_NODE_FILE, 1, true, "an existing file is returned"},
        {"x/../x/y", ZVFS_NODE_LOOKUP, 0, false, ".. never resolves"},
        {"../q", ZVFS_NODE_FILE, 1, false, ".. is never created"},
        {"nosuch", ZVFS_NODE_LOOKUP, 0, false, "missing"},
        {"", ZVFS_NODE_DIRECTORY, 1, true, "the directory itself"},
    };
    for (const Row &row : rows) {
        ZvfsNode *n = zvfsTreeInsert(root, row.path, -1, row.kind, row.create);
        EXPECT_EQ(n != nullptr, row.found) << row.path << ": " << row.why;
    }
    EXPECT_EQ(zvfsTreeInsert(root, "q", -1, ZVFS_NODE_LOOKUP, 0), nullptr);
    zvfsArchiveRelease(archive);
}

TEST_F(Zvfs, DirectoryOrderInEveryInsertionOrder)
{
    /* A directory keeps its entries in name order whatever order they come
     * in: in order, mixed, and a large one in reverse (past the size where
     * out-of-order entries change its storage). Look-ups find each entry,
     * the walk lists them sorted, and duplicates are the same node. */
    struct Row {
        const char *why;
        int count;
        bool reverse;
        int stride;
    } rows[] = {
        {"in order", 300, false, 1},
        {"mixed", 300, false, 7},
        {"large, in reverse", 3000, true, 1},
        {"large, mixed", 3000, false, 11},
    };
    std::string image = readFile(dir / "plain.zip");
    for (const Row &row : rows) {
        ZvfsArchive *archive = zvfsArchiveFromBytes(reinterpret_cast<const unsigned char *>(image.data()),
                                                    image.size(), nullptr, 0, 1, nullptr);
        ASSERT_NE(archive, nullptr);
        ZvfsNode *root = const_cast<ZvfsNode *>(zvfsArchiveRoot(archive));
        std::vector<std::string> names;
        for (int i = 0; i < row.count; i++) {
            char name[32];
            snprintf(name, sizeof name, "big/f%05d", i);
            names.push_back(name);
        }
        std::vector<std::string> order;
        for (int start = 0; start < row.stride; start++) {
            for (int i = start; i < row.count; i += row.stride) {
                order.push_back(names[row.reverse ? row.count - 1 - i : i]);
            }
        }
        for (const std::string &name : order) {
            ASSERT_NE(zvfsTreeInsert(root, name.c_str(), -1, ZVFS_NODE_FILE, 1), nullptr) << row.why;
        }
        for (const std::string &name : names) {
            ZvfsNode *found = zvfsTreeInsert(root, name.c_str(), -1, ZVFS_NODE_LOOKUP, 0);
            ASSERT_NE(found, nullptr) << row.why << " " << name;
            EXPECT_EQ(zvfsTreeInsert(root, name.c_str(), -1, ZVFS_NODE_FILE, 1), found) << row.why;
        }
        EXPECT_EQ(zvfsTreeInsert(root, "big/f", -1, ZVFS_NODE_LOOKUP, 0), nullptr) << row.why;
        EXPECT_EQ(zvfsTreeInsert(root, "big/g", -1, ZVFS_NODE_LOOKUP, 0), nullptr) << row.why;
        std::vector<std::string> walked;
        zvfsArchiveWalk(
            archive,
            [](void *cd, const char *path, const ZvfsNode *) -> int {
                if (strncmp(path, "big/", 4) == 0) {
                    static_cast<std::vector<std::string> *>(cd)->push_back(path);
                }
                return 0;
            },
            &walked);
        EXPECT_EQ(walked, names) << row.why;
        zvfsArchiveRelease(archive);
    }
}

/* A stored archive of one member "lib/a.tcl" built at compile time, so that
 * it lies in this program's read-only data like the engine's core archive. */
constexpr char kImageName[] = "lib/a.tcl";
constexpr char kImageText[] = "puts {read from the executable file}\n";
constexpr size_t kNameLength = sizeof kImageName - 1;
constexpr size_t kTextLength = sizeof kImageText - 1;
constexpr size_t kImageLength = 30 + kNameLength + kTextLength + 46 + kNameLength + 22;

constexpr uint32_t crc32Of(const char *text, size_t n)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; i++) {
        crc ^= uint8_t(text[i]);
        for (int k = 0; k < 8; k++) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

constexpr std::array<unsigned char, kImageLength> makeImage()
{
    std::array<unsigned char, kImageLength> out{};
    size_t at = 0;
    auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++) {
            out[at++] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    auto text = [&](const char *s, size_t n) {
        for (size_t i = 0; i < n; i++) {
            out[at++] = static_cast<unsigned char>(s[i]);
        }
    };
    const uint32_t crc = crc32Of(kImageText, kTextLength);
    put(0x04034b50u, 4), put(10, 2), put(0, 2), put(0, 2), put(0, 2), put(0, 2);
    put(crc, 4), put(kTextLength, 4), put(kTextLength, 4), put(kNameLength, 2), put(0, 2);
    text(kImageName, kNameLength), text(kImageText, kTextLength);
    const size_t directory = at;
    put(0x02014b50u, 4), put(20, 2), put(10, 2), put(0, 2), put(0, 2), put(0, 2), put(0, 2);
    put(crc, 4), put(kTextLength, 4), put(kTextLength, 4), put(kNameLength, 2), put(0, 2), put(0, 2);
    put(0, 2), put(0, 2), put(0, 4), put(0, 4);
    text(kImageName, kNameLength);
    const size_t directorySize = at - directory;
    put(0x06054b50u, 4), put(0, 2), put(0, 2), put(1, 2), put(1, 2), put(directorySize, 4), put(directory, 4);
    put(0, 2);
    return out;
}

constexpr std::array<unsigned char, kImageLength> kImage = makeImage();

/* An archive image inside the executable is read from the executable file
 * (where the image's bytes lie in it), through positioned reads; bytes
 * outside the executable's image (heap, stack) have no such file. */
TEST_F(Zvfs, StaticImageReadFromTheExecutableFile)
{
    uint64_t offset = 0;
    intptr_t descriptor = VornP_openImageFile(kImage.data(), kImage.size(), &offset);
    ASSERT_GE(descriptor, 0);
    std::vector<unsigned char> fromFile(kImage.size());
    EXPECT_EQ(VornP_readAt(descriptor, fromFile.data(), fromFile.size(), offset), int64_t(kImage.size()));
    EXPECT_TRUE(std::equal(fromFile.begin(), fromFile.end(), kImage.begin()));
    VornP_closeFile(descriptor);

    std::vector<unsigned char> heap(kImage.begin(), kImage.end());
    unsigned char stack[16] = {};
    EXPECT_EQ(VornP_openImageFile(heap.data(), heap.size(), &offset), -1);
    EXPECT_EQ(VornP_openImageFile(stack, sizeof stack, &offset), -1);

    std::string point = (dir / "static").string();
    ZvfsArchive *archive = vfsMountStatic(kImage.data(), kImage.size(), point.c_str(), nullptr, 0, 0);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(readMember(point + "/lib/a.tcl"), kImageText);
    EXPECT_EQ(readMember(point + "/lib/missing.tcl"), "<cannot open>");
    EXPECT_EQ(vfsUnmount(nullptr, zvfsArchiveId(archive)), TCL_OK);
}

TEST_F(Zvfs, MemoryChannel)
{
    Tcl_Channel c = vfsMemChannelOpen("abc", 3, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(Tcl_GetChannelType(c)->typeName), "zvfsmemchan");
    EXPECT_EQ(std::string(Tcl_GetChannelName(c)).rfind("zchan", 0), 0u);
    EXPECT_EQ(Tcl_Write(c, "xyzw", 4), 4);
    EXPECT_EQ(Tcl_Seek(c, 1, SEEK_SET), 1);
    char buf[16];
    EXPECT_EQ(Tcl_Read(c, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "yzw");
    /* End of data is end of file, not "would block". */
    EXPECT_EQ(Tcl_Read(c, buf, sizeof buf), 0);
    EXPECT_TRUE(Tcl_Eof(c));
    EXPECT_EQ(Tcl_Seek(c, 5, SEEK_SET), -1);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    EXPECT_EQ(Tcl_GetChannelOption(nullptr, c, "-length", &ds), TCL_OK);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "4");
    Tcl_DStringFree(&ds);
    EXPECT_EQ(Tcl_TruncateChannel(c, 6), TCL_OK);
    EXPECT_EQ(Tcl_Seek(c, 0, SEEK_SET), 0);
    EXPECT_EQ(Tcl_Read(c, buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), std::string("xyzw\0\0", 6));
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_DStringInit(&ds);
    EXPECT_EQ(Tcl_GetChannelOption(interp, c, "-colour", &ds), TCL_ERROR);
    EXPECT_NE(std::string(Tcl_GetStringResult(interp)).find("-length, or -allocated"), std::string::npos)
        << Tcl_GetStringResult(interp);
    Tcl_DStringFree(&ds);
    Tcl_DeleteInterp(interp);
    Tcl_Close(nullptr, c);

    static const char image[] = "borrowed";
    Tcl_Channel b = vfsMemChannelOpen(image, 8, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Tcl_Write(b, "no", 2), -1);
    EXPECT_NE(Tcl_TruncateChannel(b, 2), TCL_OK);
    EXPECT_EQ(readChannel(b), "borrowed");
}

TEST_F(Zvfs, TransformPadsAndSeeks)
{
    /* 100 plain bytes through the transform: 112 bytes below; read back,
     * the 12 bytes after the plain data are spaces. */
    fs::path file = dir / "hundred.bin";
    std::string plain;
    for (int i = 0; i < 100; i++) {
        plain += char('a' + i % 26);
    }
    Tcl_Obj *p = obj(file.string());
    Tcl_Channel w = Tcl_FSOpenFileChannel(nullptr, p, "w", 0644);
    ASSERT_NE(w, nullptr);
    Tcl_SetChannelOption(nullptr, w, "-translation", "binary");
    Tcl_Channel top = cryptoChannelPush(nullptr, w, TCL_WRITABLE, -1, "pw", 2);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(Tcl_Write(top, plain.data(), int(plain.size())), 100);
    Tcl_Close(nullptr, top);
    EXPECT_EQ(fs::file_size(file), 112u);

    Tcl_Channel r = Tcl_FSOpenFileChannel(nullptr, p, "r", 0);
    Tcl_SetChannelOption(nullptr, r, "-translation", "binary");
    top = cryptoChannelPush(nullptr, r, TCL_READABLE, 100, "pw", 2);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(std::string(Tcl_GetChannelType(top)->typeName), "crypto");
    char buf[200];
    ASSERT_EQ(Tcl_Read(top, buf, 112), 112);
    EXPECT_EQ(std::string(buf, 100), plain);
    EXPECT_EQ(std::string(buf + 100, 12), std::string(12, ' '));
    /* With the plain length known, the end is the plain end. */
    EXPECT_EQ(Tcl_Seek(top, -3, SEEK_END), 97);
    ASSERT_EQ(Tcl_Read(top, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), plain.substr(97));
    EXPECT_EQ(Tcl_Seek(top, 37, SEEK_SET), 37);
    ASSERT_EQ(Tcl_Read(top, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), plain.substr(37, 4));
    EXPECT_EQ(Tcl_Seek(top, -1, SEEK_SET), -1);
    Tcl_Close(nullptr, top);
    Tcl_DecrRefCount(p);
}

} // namespace
