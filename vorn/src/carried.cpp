/*
 * carried.cpp -- opening the shared objects carried in the core archive:
 * each is read from the archive, checked against the size and SHA-256 the
 * build recorded (a damaged or replaced copy is refused, never loaded),
 * and opened from memory through jovsal's loader. Which objects are
 * carried, and where the archive comes from, is the program's business
 * (main.cpp, vorn/CMakeLists.txt); what the objects are for is the static
 * package table's and the Tk layer's.
 */
#include "carried.h"

#include <string.h>

#include <array>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "engine_internal.h"
#include "jovsal/assert.h"
#include "jovsal/hashalg.h"
#include "jovsal/stub.h"
#include "jovsal/texttable.hpp"
#include "vorn/vorn.h"
#include "vornpkg/guard.h"
#include "vornpkg/tclcompat.h"
#include "zvfs_internal.h"

namespace {

/* Reads a whole file through Tcl's file systems (the core archive is one).
 * False with the reason when it cannot be read. */
bool readWhole(Tcl_Obj *path, std::vector<char> &bytes, std::string &reason)
{
    Tcl_Channel channel = Tcl_FSOpenFileChannel(nullptr, path, "r", 0);
    if (channel == nullptr) {
        reason = Tcl_ErrnoMsg(Tcl_GetErrno());
        return false;
    }
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    char buffer[65536];
    for (;;) {
        Tcl_Size count = Tcl_ReadRaw(channel, buffer, sizeof buffer);
        if (count < 0) {
            reason = Tcl_ErrnoMsg(Tcl_GetErrno());
            Tcl_Close(nullptr, channel);
            return false;
        }
        if (count == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    Tcl_Close(nullptr, channel);
    return true;
}

uint32_t le16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t le32(const uint8_t *p)
{
    return le16(p) | le16(p + 2) << 16;
}

/* Reads a member of an archive held in memory (the core archive) straight
 * from its bytes, inflating a deflated one in one call: several times
 * faster than reading it through a channel. False, with the reason, when
 * the member is not a plain stored or deflated file of a memory archive;
 * *handled then says whether another way may be tried. */
bool readFromMemory(Tcl_Obj *path, std::vector<char> &bytes, std::string &reason, bool *handled)
{
    const ZvfsNode *node = nullptr;
    int prefixCount = 0;
    ZvfsArchive *archive = zvfsLookupRetained(path, &node, &prefixCount, false);
    *handled = false;
    if (archive == nullptr) {
        return false;
    }
    bool ok = false;
    if (node != nullptr && node->type == ZVFS_NODE_FILE && archive->kind == ZVFS_ARCHIVE_MEMORY &&
        !archive->encrypted && archive->bytes != nullptr && (node->method == 0 || node->method == 8)) {
        *handled = true;
        const uint8_t *image = archive->bytes;
        size_t length = archive->length;
        uint64_t at = node->offset;
        if (at > length || length - at < 30 || le32(image + at) != 0x04034b50u) {
            reason = "bad local header in the core archive";
        } else {
            uint64_t data = at + 30 + le16(image + at + 26) + le16(image + at + 28);
            if (data > length || length - data < node->compSize) {
                reason = "member data outside the core archive";
            } else if (node->method == 0) {
                bytes.assign(image + data, image + data + node->compSize);
                ok = true;
            } else {
                bytes.resize(node->size);
                z_stream stream = {};
                stream.next_in = const_cast<Bytef *>(image + data);
                stream.avail_in = node->compSize;
                stream.next_out = reinterpret_cast<Bytef *>(bytes.data());
                stream.avail_out = node->size;
                if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
                    reason = "cannot inflate";
                } else {
                    ok = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.total_out == node->size;
                    inflateEnd(&stream);
                    if (!ok) {
                        reason = "the member does not inflate";
                    }
                }
            }
        }
    }
    archive->release();
    return ok;
}

/* The Debian packages of the system libraries that the engine's carried
 * objects and packages open at run time, by the stem of the library's file
 * name (the name up to ".so"): kLibraryStems[i] is in kLibraryPackages[i].
 * Text tables, which the loader does not rewrite at start-up. */
struct LibraryPackage {
    std::string_view stem;
    std::string_view package;
};

constexpr auto libraryPackageRows = [] {
    return std::to_array<LibraryPackage>({
        {"libmozjs-102", "libmozjs-102-0"},
        {"libstdc++", "libstdc++6"},
        {"libasound", "libasound2"},
        {"libEGL", "libegl1"},
        {"libGL", "libgl1"},
        {"libGLX", "libglx0"},
        {"libssl", "libssl3"},
        {"libcrypto", "libssl3"},
        {"libsqlite3", "libsqlite3-0"},
        {"libexpat", "libexpat1"},
        {"libgumbo", "libgumbo1"},
        {"libxml2", "libxml2"},
        {"libxslt", "libxslt1.1"},
        {"libexslt", "libxslt1.1"},
        {"libX11", "libx11-6"},
        {"libXft", "libxft2"},
        {"libfontconfig", "libfontconfig1"},
        {"libXss", "libxss1"},
    });
};
constexpr auto kLibraryStems =
    jov::makeTextTable(libraryPackageRows, [](const LibraryPackage &row) { return row.stem; });
constexpr auto kLibraryPackages =
    jov::makeTextTable(libraryPackageRows, [](const LibraryPackage &row) { return row.package; });

const char *debianPackageOf(std::string_view library)
{
    std::string_view stem = library.substr(0, library.find(".so"));
    for (size_t i = 0; i < kLibraryStems.size(); i++) {
        if (stem == kLibraryStems[i]) {
            return kLibraryPackages[i];
        }
    }
    return nullptr;
}

} // namespace

const VornCarriedObject *vornCarriedTable(void)
{
    return vornProgramHooks.coreArchiveData != nullptr ? vornProgramHooks.carried : nullptr;
}

const VornCarriedObject *vornFindCarried(const char *member)
{
    const VornCarriedObject *table = vornCarriedTable();
    if (table == nullptr || member == nullptr) {
        return nullptr;
    }
    for (const VornCarriedObject *object = table; object->member != nullptr; object++) {
        if (strcmp(object->member, member) == 0) {
            return object;
        }
    }
    return nullptr;
}

void *vornOpenCarried(const VornCarriedObject *object, int flags, std::string *reason)
{
    JOV_ASSERT(object != nullptr && reason != nullptr);
    Tcl_Obj *path = vornLibraryPath(object->member);
    if (path == nullptr) {
        *reason = "the core archive is not mounted";
        return nullptr;
    }
    vorn::ObjRef held(path);
    std::vector<char> bytes;
    bool handled = false;
    if (!readFromMemory(path, bytes, *reason, &handled) && (handled || !readWhole(path, bytes, *reason))) {
        return nullptr;
    }
    unsigned char digest[32];
    if (bytes.size() != object->size ||
        JovHashSHA256_digest(bytes.data(), bytes.size(), digest, sizeof digest) != sizeof digest ||
        memcmp(digest, object->sha256, sizeof digest) != 0) {
        *reason = "the carried copy is damaged (its size or SHA-256 differs from the build's)";
        return nullptr;
    }
    const char *name = strrchr(object->member, '/');
    name = name != nullptr ? name + 1 : object->member;
    const char *why = nullptr;
    void *handle = JovStub_openLibraryImageWith(name, bytes.data(), bytes.size(), flags, &why);
    if (handle == nullptr) {
        *reason = vornExplainLoadFailure(why);
    }
    return handle;
}

std::string vornCarriedMember(const char *installedPath)
{
    std::string_view path = installedPath;
    size_t file = path.rfind('/');
    if (file == std::string_view::npos) {
        return std::string("carried/") + installedPath;
    }
    size_t dir = file == 0 ? std::string_view::npos : path.rfind('/', file - 1);
    std::string_view directory = path.substr(dir == std::string_view::npos ? 0 : dir + 1,
                                             file - (dir == std::string_view::npos ? 0 : dir + 1));
    return "carried/" + std::string(directory) + "/" + std::string(path.substr(file + 1));
}

std::string vornExplainLoadFailure(const char *reason)
{
    std::string text = reason != nullptr ? reason : "unknown failure";
    /* The loader names the object it could not use first: "<name or path>:
     * cannot open shared object file: ..." for a missing one, "<path>: file
     * too short" or "...invalid ELF header" for one that is there but
     * unusable. */
    size_t colon = text.find(": ");
    if (colon == std::string::npos) {
        return text;
    }
    std::string_view object(text.data(), colon);
    size_t slash = object.rfind('/');
    std::string_view library = slash == std::string_view::npos ? object : object.substr(slash + 1);
    if (library.substr(0, 3) != "lib" || library.find(".so") == std::string_view::npos) {
        return text;
    }
    std::string line = "the system library " + std::string(library) + " is missing or unusable";
    const char *package = debianPackageOf(library);
    if (package != nullptr) {
        line += " (Debian package " + std::string(package) + ")";
    }
    return line;
}

int vornRequireSystemLibrary(Tcl_Interp *interp, const char *const *libraries)
{
    JOV_ASSERT(libraries != nullptr && libraries[0] != nullptr);
    std::string first;
    for (const char *const *library = libraries; *library != nullptr; library++) {
        const char *why = nullptr;
        /* Kept open: the package opens it again at its first use. */
        if (JovStub_openLibraryWith(*library, 0, &why) != nullptr) {
            return TCL_OK;
        }
        if (first.empty()) {
            first = vornExplainLoadFailure(why);
        }
    }
    if (first.find("the system library ") != 0) {
        const char *package = debianPackageOf(libraries[0]);
        first = std::string("the system library ") + libraries[0] + " cannot be opened" +
                (package != nullptr ? std::string(" (Debian package ") + package + ")" : std::string()) +
                ": " + first;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(first.c_str(), -1));
    Tcl_SetErrorCode(interp, "VORN", "LOAD", libraries[0], (char *)NULL);
    return TCL_ERROR;
}
