/*
 * zvfs.h -- the engine's read-only archive file system: ZIP archives (plain,
 * or inside an AES-encrypted container) mounted at directories of a virtual
 * path tree and seen by Tcl through the "zvfs" filesystem. This header is for
 * the start-up (which mounts the embedded and appended archives), for the
 * `zvfs` package and for tools that read archives without an interpreter.
 * Nothing here writes archives.
 */
#ifndef VORN_ZVFS_H
#define VORN_ZVFS_H

#include <stddef.h>
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A mounted (or merely opened) archive: its image or file, its directory
 * tree and the count of member channels open on it. */
typedef struct ZvfsArchive ZvfsArchive;
/* A directory or file in an archive's tree; owned by the archive. */
typedef struct ZvfsNode ZvfsNode;
/* A member opened for reading (stored or inflated, CRC checked). */
typedef struct ZvfsMember ZvfsMember;

/* Node types of zvfsNodeType and kinds of zvfsTreeInsert. */
#define ZVFS_NODE_LOOKUP 0
#define ZVFS_NODE_DIRECTORY 1
#define ZVFS_NODE_FILE 2

/* Archive kinds of zvfsArchiveKind. */
#define ZVFS_ARCHIVE_MEMORY 1
#define ZVFS_ARCHIVE_FILE 2

/* ---- Mounting (needs Tcl initialised: Tcl_FindExecutable) ---- */

/*
 * Mounts the file archive at `path` (normalised, opened through Tcl's
 * filesystem, so it may itself lie in a mounted archive) at `mountPoint`.
 * With a pass phrase the file must be an encrypted container. A non-zero
 * `commandMounted` names the mount "zvfs<N>" and leaves that identifier as
 * the interpreter result; otherwise it is named "ifs<N>". Returns the mount
 * record (owned by the mount table) or null; on failure the interpreter
 * result, when an interpreter is given, may carry a message.
 */
ZvfsArchive *vfsMountFile(Tcl_Interp *interp, Tcl_Obj *path, Tcl_Obj *mountPoint,
                          const char *passphrase, int passLength, int commandMounted);

/* Mounts an archive image that outlives every mount (the executable's own
 * data) without copying it. Returns the mount record or null. */
ZvfsArchive *vfsMountStatic(const unsigned char *bytes, size_t length, const char *mountPoint,
                            const char *passphrase, int passLength, int commandMounted);

/* Mounts a private copy of an archive image; an empty or missing image
 * mounts an empty archive. Returns the mount record or null. */
ZvfsArchive *vfsMountBytes(const unsigned char *bytes, size_t length, const char *mountPoint,
                           const char *passphrase, int passLength, int commandMounted);

/*
 * Mounts the archive appended to the file at `path` (the executable): first
 * as a plain archive, then, when the build has a default pass phrase
 * (VORN_DEFAULT_PASSPHRASE, empty unless set), as an encrypted container
 * with it. An empty default skips the second attempt. Null when neither
 * mounts; nothing is left mounted then.
 */
ZvfsArchive *vfsMountAppendedArchive(Tcl_Interp *interp, Tcl_Obj *path, Tcl_Obj *mountPoint);

/* The build's default pass phrase and its length (0: none). */
const char *vfsDefaultPassphrase(int *lengthPtr);

/*
 * Reads an archive whose record has its image or path set, and mounts it at
 * `mountPoint` (see vfsMountFile for the flag). 0 on success, 1 on failure;
 * the record is not freed on failure.
 */
int vfsArchiveOpen(Tcl_Interp *interp, ZvfsArchive *archive, const char *mountPoint,
                   const char *passphrase, int passLength, int commandMounted);

/*
 * The node of a path under a mount point, or null. Of the mounts whose
 * point is a whole-component prefix of the normalised path and which hold
 * the rest of the path, the one with the longest mount point wins. The
 * outputs (each may be null) get the winning archive, its identifier (valid
 * while it stays mounted) and the count of mount points that prefix the
 * path (counted even when no node is found). The node stays valid while its
 * archive is mounted.
 */
const ZvfsNode *zvfsLookupPath(Tcl_Obj *path, ZvfsArchive **archivePtr, const char **idPtr,
                               int *prefixCountPtr);

/* The mount record named `id`, or null. Valid while it stays mounted. */
ZvfsArchive *vfsFindMount(const char *id);

/* Appends every mount identifier to the list value `list`; TCL_OK. */
int vfsListMounts(Tcl_Interp *interp, Tcl_Obj *list);

/* Unmounts and frees the mount `id`. TCL_ERROR with "invalid mount id ..."
 * or "archive is locked (has opened channels)"; TCL_OK otherwise. */
int vfsUnmount(Tcl_Interp *interp, const char *id);

/* A new read-only binary channel over the archive's whole readable stream
 * (decrypted for an encrypted container), or null. The channel is not
 * registered in any interpreter. The archive must stay mounted while the
 * channel is open. */
Tcl_Channel vfsArchiveChannelOpen(ZvfsArchive *archive);

/* A "zvfsmemchan" channel over `length` bytes: borrowed (read-only, the
 * bytes must outlive the channel) or copied (readable and writable). */
Tcl_Channel vfsMemChannelOpen(const void *bytes, size_t length, int borrowed);

/* ---- Trees ---- */

/*
 * Walks `path` (components split on "/" and "\", empty ones and "." skipped)
 * from directory `dir`. With `create` set, missing directories are made and
 * the last component becomes a file (kind 2) or directory (kind 1); an
 * existing node of the other type, or a file in the way, gives null. With
 * `create` clear it only looks the path up. A ".." component gives null.
 * The node is owned by the tree. An archive's directories are read from its
 * central directory when first walked through (null when that read fails).
 * A look-up is thread-safe; creating is not, while other threads use the
 * tree.
 */
ZvfsNode *zvfsTreeInsert(ZvfsNode *dir, const char *path, int length, int kind, int create);

int zvfsNodeType(const ZvfsNode *node);                  /* 1 directory, 2 file */
const char *zvfsNodeName(const ZvfsNode *node);          /* "" for a root */
unsigned int zvfsNodeSize(const ZvfsNode *node);         /* uncompressed bytes */
unsigned int zvfsNodeCompressedSize(const ZvfsNode *node);
Tcl_WideInt zvfsNodeOffset(const ZvfsNode *node);        /* local header, in the stream */
int zvfsNodeMethod(const ZvfsNode *node);                /* from the central directory */

/* ---- Archives without mounting (no interpreter, no Tcl set-up for memory
 * images): for tools and fuzzing. ---- */

/*
 * Opens an archive image from memory: copied unless `borrow` is set (then
 * the bytes must outlive the archive). With a pass phrase it must be an
 * encrypted container. Returns a new archive with one reference, or null
 * with a static message in *messagePtr (which may be "" for the silent
 * failures: no end record, inconsistent sizes).
 */
ZvfsArchive *zvfsArchiveFromBytes(const unsigned char *bytes, size_t length, const char *passphrase,
                                  int passLength, int borrow, const char **messagePtr);

/* Drops one reference; the last one frees the archive (its pass phrase
 * copy wiped). */
void zvfsArchiveRelease(ZvfsArchive *archive);

const ZvfsNode *zvfsArchiveRoot(const ZvfsArchive *archive);
const char *zvfsArchiveId(const ZvfsArchive *archive);         /* "" when not mounted */
const char *zvfsArchiveMountPoint(const ZvfsArchive *archive); /* "" when not mounted */
int zvfsArchiveKind(const ZvfsArchive *archive);
int zvfsArchiveOpenChannels(const ZvfsArchive *archive);

/* Calls fn for every node below the root (depth first, names sorted) with
 * its path relative to the root; a non-zero return of fn stops the walk and
 * is returned. The directories not read yet are read first, in one pass. */
typedef int (ZvfsWalkProc)(void *clientData, const char *path, const ZvfsNode *node);
int zvfsArchiveWalk(const ZvfsArchive *archive, ZvfsWalkProc *fn, void *clientData);

/*
 * Opens a file member for reading. Holds a reference on the archive and
 * counts as one of its open channels until closed. Null with a static
 * message ("invalid local header", "unsupported compression method ...",
 * ...) on failure.
 */
ZvfsMember *zvfsMemberOpen(ZvfsArchive *archive, const ZvfsNode *node, const char **messagePtr);

/* Reads up to `length` bytes: the count, 0 at the end, -1 on an error
 * (the error number is zvfsMemberError: EIO for damaged data). A CRC
 * mismatch found when a sequential read reaches the end fails the read
 * after the one that delivered the last bytes, in place of the end.
 * Errors are sticky until a seek. */
Tcl_WideInt zvfsMemberRead(ZvfsMember *member, void *buffer, size_t length);

/* Moves to `offset` from SEEK_SET, SEEK_CUR or SEEK_END (the end is the
 * uncompressed size), clamped to [0, size]. The new position, or -1. */
Tcl_WideInt zvfsMemberSeek(ZvfsMember *member, Tcl_WideInt offset, int whence);

int zvfsMemberError(const ZvfsMember *member);
void zvfsMemberClose(ZvfsMember *member);

/* ---- The zvfs package ---- */

/* The version of the package "zvfs": the one definition that `package
 * provide` and the static package table use. */
#define VORN_ZVFS_VERSION "2.2"

/* Creates ::zvfs::mount, ::zvfs::unmount, ::zvfs::exists and ::zvfs::info
 * and provides zvfs VORN_ZVFS_VERSION. Refuses a safe interpreter
 * (TCL_ERROR, no message). */
int zvfsPackageInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* VORN_ZVFS_H */
