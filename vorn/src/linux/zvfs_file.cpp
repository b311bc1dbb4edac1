/*
 * zvfs_file.cpp -- the descriptor a native archive file is read through:
 * opened once per mount and owned by the archive, read with positioned
 * reads, so member reads skip a channel's buffer, never move a shared file
 * position and belong to no thread. The same for an archive image inside
 * the executable's own data, read from the executable file. Also the
 * regular-file test that shows the VFS root to lie below the executable
 * file.
 */
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "../zvfs_platform.h"

int64_t VornP_readAt(intptr_t descriptor, void *buffer, size_t n, uint64_t offset)
{
    size_t done = 0;
    char *out = static_cast<char *>(buffer);
    while (done < n) {
        ssize_t got = pread(int(descriptor), out + done, n - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done > 0 ? int64_t(done) : -1;
        }
        if (got == 0) {
            break;
        }
        done += size_t(got);
    }
    return int64_t(done);
}

int64_t VornP_fileSize(intptr_t descriptor)
{
    struct stat st;
    if (fstat(int(descriptor), &st) != 0) {
        return -1;
    }
    return int64_t(st.st_size);
}

intptr_t VornP_openReadOnly(const char *nativePath)
{
    int descriptor;
    do {
        descriptor = open(nativePath, O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

namespace {

/* Where bytes lie in the executable's file: found among the load segments
 * of the first object dl_iterate_phdr reports, the executable. */
struct ImageQuery {
    uintptr_t start;
    size_t length;
    bool found = false;
    uint64_t offset = 0;
};

int findInExecutable(struct dl_phdr_info *info, size_t, void *data)
{
    auto *query = static_cast<ImageQuery *>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && query->start >= begin && query->start - begin <= segment.p_filesz &&
            query->length <= segment.p_filesz - (query->start - begin)) {
            query->found = true;
            query->offset = segment.p_offset + (query->start - begin);
        }
    }
    return 1; /* the executable only */
}

/* True when the file holds the first and the last block of the image at
 * offset (a file found by name may be another build of the engine). */
bool sameBytes(intptr_t descriptor, const void *bytes, size_t length, uint64_t offset)
{
    constexpr size_t BLOCK = 4096;
    char buffer[BLOCK];
    const char *image = static_cast<const char *>(bytes);
    size_t n = length < BLOCK ? length : BLOCK;
    for (size_t at : {size_t(0), length - n}) {
        if (VornP_readAt(descriptor, buffer, n, offset + at) != int64_t(n) || memcmp(buffer, image + at, n) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

intptr_t VornP_openImageFile(const void *bytes, size_t length, uint64_t *offset)
{
    ImageQuery query{reinterpret_cast<uintptr_t>(bytes), length};
    dl_iterate_phdr(findInExecutable, &query);
    if (!query.found) {
        return -1;
    }
    intptr_t descriptor = VornP_openReadOnly("/proc/self/exe");
    bool byName = false;
    if (descriptor < 0) {
        /* No /proc (a chroot, a small container): the file the engine's
         * name leads to, when it holds the same bytes. */
        const char *name = Tcl_GetNameOfExecutable();
        if (name != nullptr && *name != '\0') {
            descriptor = VornP_openReadOnly(name);
            byName = true;
        }
    }
    /* The file must hold the whole image where the segment says. */
    if (descriptor >= 0 && VornP_fileSize(descriptor) < int64_t(query.offset + length)) {
        VornP_closeFile(descriptor);
        descriptor = -1;
    }
    if (descriptor >= 0 && byName && !sameBytes(descriptor, bytes, length, query.offset)) {
        VornP_closeFile(descriptor);
        descriptor = -1;
    }
    if (descriptor >= 0) {
        *offset = query.offset;
    }
    return descriptor;
}

void VornP_closeFile(intptr_t descriptor)
{
    if (descriptor >= 0) {
        close(int(descriptor));
    }
}

bool VornP_isRegularFile(const char *nativePath)
{
    struct stat st;
    return stat(nativePath, &st) == 0 && S_ISREG(st.st_mode);
}

void VornP_fillStat(Tcl_StatBuf *buf, bool directory, uint64_t size)
{
    memset(buf, 0, sizeof *buf);
    if (directory) {
        buf->st_mode = S_IFDIR;
    } else {
        buf->st_mode = S_IFREG;
        buf->st_size = off_t(size);
    }
}

bool VornP_openModeWrites(int mode)
{
    return (mode & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}
