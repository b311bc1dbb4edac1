/*
 * zlib.cpp -- the engine's `zlib` package: checksums, one-shot compression and
 * decompression of byte strings, and streaming inflate objects, all over the
 * system zlib. It only maps arguments and results; it knows nothing of gzip
 * headers or Tcl's own zlib channels.
 */
#include "vornpkg/guard.h"
#include "vorn/packages.h"

#include <atomic>
#include <string.h>
#include <zlib.h>

#include "vornpkg/tclcompat.h"

namespace {

std::atomic<int64_t> outputLimit{VORN_ZLIB_DEFAULT_OUTPUT_LIMIT};

/* Window bits of the zlib format and of raw deflate. */
constexpr int ZLIB_WBITS = 15;
constexpr int RAW_WBITS = -15;

/* Sets zlib's text for a status code as the interpreter's error. */
int zlibError(Tcl_Interp *interp, int code)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(zError(code), -1));
    Tcl_SetErrorCode(interp, "ZLIB", zError(code), (char *)NULL);
    return TCL_ERROR;
}

/* zlib allocation through Tcl's allocator; null on failure. */
voidpf tclZalloc(voidpf, uInt items, uInt size)
{
    uint64_t bytes = (uint64_t)items * size;
    if (bytes == 0 || bytes > 0x7fffffffu) {
        return Z_NULL;
    }
    return (voidpf)attemptckalloc((unsigned)bytes);
}

void tclZfree(voidpf, voidpf address)
{
    if (address) {
        ckfree((char *)address);
    }
}

/* The output of one decompression: blocks of growing size, each new one as
 * large as all before it together, never past the ceiling. Blocks are
 * added, never moved: a buffer that doubled by reallocation would copy what
 * it holds at each step (about once more the output in all), and the
 * result is copied from here once, at its exact size. */
class OutputBlocks {
public:
    ~OutputBlocks()
    {
        for (size_t i = 0; i < count_; i++) {
            ckfree((char *)blocks_[i].data);
        }
    }
    size_t capacity() const { return capacity_; }

    /* Adds a block so that the capacity reaches `wanted` bytes, capped at
     * `ceiling`; false when already at the ceiling or when memory runs
     * out. */
    bool grow(size_t wanted, size_t ceiling)
    {
        if (wanted > ceiling) {
            wanted = ceiling;
        }
        if (wanted <= capacity_ || wanted > 0x7fffffffu || count_ == MAX_BLOCKS) {
            return false;
        }
        size_t size = wanted - capacity_;
        unsigned char *data = (unsigned char *)attemptckalloc((unsigned)size);
        if (!data) {
            return false;
        }
        blocks_[count_++] = Block{data, size};
        capacity_ = wanted;
        return true;
    }

    /* Where the byte at `offset` goes, and how many may follow it in the
     * same block (offset below the capacity). */
    unsigned char *at(size_t offset, size_t *room)
    {
        for (size_t i = 0; i < count_; i++) {
            Block &b = blocks_[i];
            if (offset < b.size) {
                *room = b.size - offset;
                return b.data + offset;
            }
            offset -= b.size;
        }
        *room = 0;
        return nullptr;
    }

    /* The first `length` bytes as one byte array value. */
    Tcl_Obj *take(size_t length)
    {
        if (count_ == 1) {
            return Tcl_NewByteArrayObj(blocks_[0].data, (int)length);
        }
        Tcl_Obj *result = Tcl_NewObj();
        unsigned char *out = Tcl_SetByteArrayLength(result, (int)length);
        for (size_t i = 0; i < count_; i++) {
            const Block &b = blocks_[i];
            size_t n = b.size < length ? b.size : length;
            memcpy(out, b.data, n);
            out += n;
            length -= n;
        }
        return result;
    }

private:
    struct Block {
        unsigned char *data;
        size_t size;
    };
    /* Each block after the first doubles the capacity, which stays below
     * 2 GiB and starts at 64 bytes or more: 26 blocks at most. */
    static constexpr size_t MAX_BLOCKS = 32;
    Block blocks_[MAX_BLOCKS];
    size_t count_ = 0;
    size_t capacity_ = 0;
};

/* The largest output any one call may produce: the limit, but never more than
 * a Tcl 8.6 byte array can hold. */
size_t effectiveLimit()
{
    int64_t limit = outputLimit.load(std::memory_order_relaxed);
    if (limit > 0x7ffffffe) {
        limit = 0x7ffffffe;
    }
    return (size_t)limit;
}

/* One deflater per thread, kept between calls and reset for each: a
 * deflater at memory level 9 holds some 400 KB, and setting one up and
 * tearing it down per call costs more than compressing a small string.
 * Reset gives the same output as a fresh one. It uses zlib's own allocator,
 * not Tcl's, since it is freed at thread exit, after Tcl may be gone. */
class CachedDeflater {
public:
    ~CachedDeflater()
    {
        if (ready_) {
            deflateEnd(&stream_);
        }
    }

    /* The deflater for a level and window, reset; null when zlib cannot
     * set one up (*status says why). */
    z_stream *take(int level, int windowBits, int *status)
    {
        if (ready_ && (level != level_ || windowBits != windowBits_)) {
            deflateEnd(&stream_);
            ready_ = false;
        }
        if (!ready_) {
            memset(&stream_, 0, sizeof stream_);
            *status = deflateInit2(&stream_, level, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
            if (*status != Z_OK) {
                return nullptr;
            }
            ready_ = true;
            level_ = level;
            windowBits_ = windowBits;
        } else if ((*status = deflateReset(&stream_)) != Z_OK) {
            deflateEnd(&stream_);
            ready_ = false;
            return nullptr;
        }
        return &stream_;
    }

private:
    z_stream stream_;
    bool ready_ = false;
    int level_ = 0;
    int windowBits_ = 0;
};

thread_local CachedDeflater cachedDeflater;

/* compress / deflate: one deflate call with finish into a buffer of the
 * bound's size. The level is -1 (zlib's default) or the caller's. */
int compressData(Tcl_Interp *interp, const unsigned char *data, Tcl_Size length, int level,
                 int windowBits)
{
    int status = Z_OK;
    z_stream *deflater = cachedDeflater.take(level, windowBits, &status);
    if (deflater == nullptr) {
        return zlibError(interp, status);
    }
    z_stream &stream = *deflater;
    uLong bound = deflateBound(&stream, (uLong)length);
    if (bound > 0x7fffffffu) {
        return zlibError(interp, Z_MEM_ERROR);
    }
    Tcl_Obj *result = Tcl_NewObj();
    unsigned char *out = Tcl_SetByteArrayLength(result, (int)bound);
    stream.next_in = (Bytef *)data;
    stream.avail_in = (uInt)length;
    stream.next_out = out;
    stream.avail_out = (uInt)bound;
    status = deflate(&stream, Z_FINISH);
    if (status != Z_STREAM_END) {
        Tcl_DecrRefCount(result);
        return zlibError(interp, status == Z_OK ? Z_BUF_ERROR : status);
    }
    Tcl_SetByteArrayLength(result, (int)stream.total_out);
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/* decompress / inflate: streams the whole input through one inflater into
 * blocks that double the room as needed, so no byte is inflated twice. Fails when the
 * output would pass the limit, and when the input ends before the stream
 * does (zlib then makes no progress although output space is left). */
int decompressData(Tcl_Interp *interp, const unsigned char *data, Tcl_Size length,
                   int64_t sizeHint, int windowBits)
{
    size_t limit = effectiveLimit();
    size_t initial = sizeHint > 0 ? (size_t)sizeHint : 3 * (size_t)length + 3;
    if (initial < 64) {
        initial = 64;
    }

    z_stream stream;
    memset(&stream, 0, sizeof stream);
    stream.zalloc = tclZalloc;
    stream.zfree = tclZfree;
    int status = inflateInit2(&stream, windowBits);
    if (status != Z_OK) {
        return zlibError(interp, status);
    }
    /* One byte past the limit tells "exactly the limit" from "more". */
    size_t ceiling = limit + 1;
    OutputBlocks out;
    if (!out.grow(initial, ceiling)) {
        inflateEnd(&stream);
        return zlibError(interp, Z_MEM_ERROR);
    }
    stream.next_in = (Bytef *)data;
    stream.avail_in = (uInt)length;
    size_t produced = 0;
    for (;;) {
        if (produced == out.capacity()) {
            if (produced >= ceiling) {
                break;
            }
            size_t wanted = out.capacity() * 2;
            if (!out.grow(wanted, ceiling)) {
                inflateEnd(&stream);
                return zlibError(interp, Z_MEM_ERROR);
            }
        }
        size_t room;
        stream.next_out = out.at(produced, &room);
        stream.avail_out = room > 0x40000000u ? 0x40000000u : (uInt)room;
        uInt before = stream.avail_out;
        status = inflate(&stream, Z_NO_FLUSH);
        produced += before - stream.avail_out;
        if (status == Z_STREAM_END) {
            break;
        }
        if (status == Z_OK) {
            continue;
        }
        if (status == Z_BUF_ERROR && stream.avail_out == 0) {
            continue; /* only out of room: grow and go on */
        }
        inflateEnd(&stream);
        if (status == Z_BUF_ERROR) {
            /* Input exhausted before the end of the stream. */
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s: truncated compressed data", zError(Z_BUF_ERROR)));
            Tcl_SetErrorCode(interp, "ZLIB", "TRUNCATED", (char *)NULL);
            return TCL_ERROR;
        }
        if (status == Z_NEED_DICT) {
            status = Z_DATA_ERROR;
        }
        return zlibError(interp, status);
    }
    inflateEnd(&stream);
    if (produced > limit) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "decompressed data exceeds the output limit of %" TCL_LL_MODIFIER "d bytes",
            (Tcl_WideInt)limit));
        Tcl_SetErrorCode(interp, "ZLIB", "LIMIT", (char *)NULL);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, out.take(produced));
    return TCL_OK;
}

/* --- streaming inflate objects ------------------------------------------- */

struct InflateObject {
    Tcl_Obj *input; /* private copy of the bytes being consumed */
    z_stream stream;
};

void inflateObjectDelete(ClientData clientData)
{
    InflateObject *object = (InflateObject *)clientData;
    inflateEnd(&object->stream);
    Tcl_DecrRefCount(object->input);
    ckfree((char *)object);
}

int inflateObjectCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"fill", "drain", nullptr};
    enum { OPT_FILL, OPT_DRAIN };
    InflateObject *object = (InflateObject *)clientData;
    int index;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?arg?");
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index == OPT_FILL) {
        if (objc > 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "?data?");
            return TCL_ERROR;
        }
        if (objc == 3) {
            Tcl_Size length;
            const unsigned char *bytes = Tcl_GetBytesFromObj(interp, objv[2], &length);
            if (!bytes) {
                return TCL_ERROR;
            }
            /* The stream points into the input's bytes: keep a copy no
             * script can reach, so no shimmering can free them under it. */
            Tcl_Obj *copy = Tcl_NewByteArrayObj(bytes, (int)length);
            Tcl_IncrRefCount(copy);
            Tcl_DecrRefCount(object->input);
            object->input = copy;
            object->stream.next_in = Tcl_GetByteArrayFromObj(copy, nullptr);
            object->stream.avail_in = (uInt)length;
        }
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(object->stream.avail_in));
        return TCL_OK;
    }

    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "count");
        return TCL_ERROR;
    }
    Tcl_WideInt count;
    if (Tcl_GetWideIntFromObj(interp, objv[2], &count) != TCL_OK) {
        return TCL_ERROR;
    }
    size_t limit = effectiveLimit();
    if (count < 0) {
        count = 0;
    }
    if ((uint64_t)count > limit) {
        count = (Tcl_WideInt)limit;
    }
    Tcl_Obj *result = Tcl_NewObj();
    unsigned char *out = Tcl_SetByteArrayLength(result, (int)count);
    object->stream.next_out = out;
    object->stream.avail_out = (uInt)count;
    int status = inflate(&object->stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
        Tcl_DecrRefCount(result);
        return zlibError(interp, status == Z_NEED_DICT ? Z_DATA_ERROR : status);
    }
    Tcl_SetByteArrayLength(result, (int)(count - object->stream.avail_out));
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

int createInflateObject(Tcl_Interp *interp, Tcl_Obj *name, int windowBits)
{
    InflateObject *object = (InflateObject *)attemptckalloc(sizeof(InflateObject));
    if (!object) {
        return zlibError(interp, Z_MEM_ERROR);
    }
    memset(object, 0, sizeof *object);
    object->stream.zalloc = tclZalloc;
    object->stream.zfree = tclZfree;
    int status = inflateInit2(&object->stream, windowBits);
    if (status != Z_OK) {
        ckfree((char *)object);
        return zlibError(interp, status);
    }
    object->input = Tcl_NewObj();
    Tcl_IncrRefCount(object->input);
    Tcl_CreateObjCommand(interp, Tcl_GetString(name), inflateObjectCmd, object, inflateObjectDelete);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* Reads the optional third argument as a 32-bit checksum seed: any value
 * from -2^31 to 2^32-1, so a signed checksum result chains back in. */
int getSeed(Tcl_Interp *interp, Tcl_Obj *obj, uint32_t *seed)
{
    Tcl_WideInt value;
    if (Tcl_GetWideIntFromObj(interp, obj, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    if (value < -(Tcl_WideInt)0x80000000LL || value > (Tcl_WideInt)0xffffffffLL) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("checksum seed out of range: %s", Tcl_GetString(obj)));
        return TCL_ERROR;
    }
    *seed = (uint32_t)value;
    return TCL_OK;
}

int zlibCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"adler32", "crc32", "compress", "deflate", "decompress",
                                          "inflate", "sdecompress", "sinflate", nullptr};
    enum { OPT_ADLER32, OPT_CRC32, OPT_COMPRESS, OPT_DEFLATE, OPT_DECOMPRESS, OPT_INFLATE,
           OPT_SDECOMPRESS, OPT_SINFLATE };
    int index;
    if (objc < 3 || objc > 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "option data ?...?");
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index == OPT_SDECOMPRESS || index == OPT_SINFLATE) {
        return createInflateObject(interp, objv[2], index == OPT_SDECOMPRESS ? ZLIB_WBITS : RAW_WBITS);
    }

    Tcl_Size length;
    const unsigned char *data = Tcl_GetBytesFromObj(interp, objv[2], &length);
    if (!data) {
        return TCL_ERROR;
    }
    bool hasArg = objc == 4;
    switch (index) {
    case OPT_ADLER32:
    case OPT_CRC32: {
        uint32_t seed = index == OPT_ADLER32 ? 1 : 0;
        if (hasArg && getSeed(interp, objv[3], &seed) != TCL_OK) {
            return TCL_ERROR;
        }
        uint32_t sum = index == OPT_ADLER32 ? (uint32_t)adler32_z(seed, data, (z_size_t)length)
                                            : (uint32_t)crc32_z(seed, data, (z_size_t)length);
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj((int32_t)sum));
        return TCL_OK;
    }
    case OPT_COMPRESS:
    case OPT_DEFLATE: {
        int level = Z_DEFAULT_COMPRESSION;
        if (hasArg && Tcl_GetIntFromObj(interp, objv[3], &level) != TCL_OK) {
            return TCL_ERROR;
        }
        return compressData(interp, data, length, level, index == OPT_COMPRESS ? ZLIB_WBITS : RAW_WBITS);
    }
    default: {
        Tcl_WideInt hint = 0;
        if (hasArg && Tcl_GetWideIntFromObj(interp, objv[3], &hint) != TCL_OK) {
            return TCL_ERROR;
        }
        return decompressData(interp, data, length, hint, index == OPT_DECOMPRESS ? ZLIB_WBITS : RAW_WBITS);
    }
    }
}

} // namespace

int64_t zlibSetOutputLimit(int64_t limit)
{
    outputLimit.store(limit > 0 ? limit : VORN_ZLIB_DEFAULT_OUTPUT_LIMIT, std::memory_order_relaxed);
    return zlibGetOutputLimit();
}

int64_t zlibGetOutputLimit(void)
{
    return outputLimit.load(std::memory_order_relaxed);
}

int zlibInit(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "zlib", zlibCmd, nullptr, nullptr);
    /* Tcl 8.6 provides its own "zlib" package with its built-in command; ours
     * takes the place of both, so the old version must be forgotten first. */
    const char *present = Tcl_PkgPresent(interp, "zlib", nullptr, 0);
    if (present && strcmp(present, "1.2") != 0) {
        int status;
        {
            vorn::ObjRef forget(Tcl_NewStringObj("::package forget zlib", -1));
            status = Tcl_EvalObjEx(interp, forget.get(), TCL_EVAL_GLOBAL);
        }
        if (status != TCL_OK) {
            return status;
        }
    }
    Tcl_ResetResult(interp);
    return Tcl_PkgProvide(interp, "zlib", "1.2");
}
