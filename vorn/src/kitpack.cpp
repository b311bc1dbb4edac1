/*
 * kitpack.cpp -- ::vorn::kit::Pack, the member writer of the kit wrapper:
 * the members' bytes are deflated on a worker pool in pieces of 1 MiB and
 * written to the kit channel in order, each member as a ZIP local header
 * followed by its data.
 *
 * A piece is deflated on its own (raw deflate, level 6) with the 32 KiB
 * before it as the dictionary and ends on a sync flush, the member's last
 * piece on the final block; so the bytes depend only on the input, never on
 * how many workers ran or in which order they finished, and a member of one
 * piece is exactly the one-shot deflate of its bytes. Only a window of
 * pieces is out at a time, bounded in bytes (not per worker), so memory
 * stays bounded by a few pieces whatever the members' sizes and however
 * many processors the machine has. A member that does not shrink is stored instead: its
 * bytes are read again over the deflated ones and the channel truncated.
 * The channel must be seekable (each local header is written again once its
 * sizes are known).
 */
#include "kitpack.h"

#include "engine_platform.h"

#include <errno.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

#include "jovsal/assert.h"
#include "jovsal/guard.hpp"
#include "jovsal/hashalg.h"
#include "jovsal/mp.h"
#include "jovsal/sys.h"
#include "jovsal/thread.h"
#include "vornpkg/tclcompat.h"

namespace {

constexpr int64_t PIECE = 1 << 20;
constexpr int64_t WINDOW = 32 << 10;
constexpr int LEVEL = 6;
/* The input bytes of the pieces out at a time, and their number: each piece
 * out holds about its input again in deflated bytes, so the window costs
 * about twice this. */
constexpr int64_t WINDOW_BYTES = 8 * PIECE;
constexpr size_t WINDOW_PIECES = 512;
/* A worker keeps its read buffer and deflater (about 1.3 MiB), and every
 * worker past four costs processor time for little wall time: on a 50 MB
 * tree of 2,000 files the CPU time of all threads was about 1.34 s with
 * four workers, 1.45 s with six and 1.55 s with eight (one: 1.27 s), the
 * wall time 0.39, 0.30 and 0.26 s. So the count asked for is capped at
 * four (and never past the window's pieces). */
constexpr int MAX_WORKERS = 4;
static_assert(MAX_WORKERS <= int(WINDOW_BYTES / PIECE), "more workers than the window has pieces");

struct Member {
    std::string name; /* UTF-8 bytes */
    std::string path; /* native path */
    int time = 0, date = 0;
    int64_t size = 0;
    bool directory = false;
};

struct Pack;

/* One piece of a member: what the worker reads and what it gives back. */
struct Piece {
    Pack *pack = nullptr;
    const Member *member = nullptr;
    int64_t offset = 0;
    bool first = false, last = false;
    /* Results, valid once done. */
    bool done = false;
    /* Deflated bytes: allocated but not cleared (only what deflate
     * writes is touched). */
    std::unique_ptr<unsigned char[]> out;
    size_t outSize = 0;
    uint32_t crc = 0;
    int64_t length = 0;
    std::string error;

    /* The input bytes the piece stands for (at least one). */
    int64_t bytes() const
    {
        int64_t left = member->size - offset;
        return left < 1 ? 1 : left < PIECE ? left : PIECE;
    }
};

/* The pool, the monitor the workers signal on and the pieces out. */
struct Pack {
    JovMP *pool = nullptr;
    JovMPMonitor *monitor = nullptr;
    std::deque<std::unique_ptr<Piece>> out;
    /* The piece the writer waits for (under the monitor): only its end
     * wakes the writer, not that of every piece behind it. */
    const Piece *awaited = nullptr;

    ~Pack()
    {
        /* Pieces still out (after an error) are waited for before their
         * memory goes. */
        if (pool != nullptr) {
            JovMP_wait(pool);
            JovMP_terminate(pool);
            JovMP_waitEnd(pool);
            JovMP_release(pool);
        }
        if (monitor != nullptr) {
            JovMPMonitor_release(monitor);
        }
    }
};

/* Bytes read from a member: grows like a string but leaves the room it adds
 * uncleared, since the read that follows writes it (a string's resize
 * would first clear every megabyte read). */
class ReadBuffer {
public:
    char *data() { return bytes_.get(); }
    const char *data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    void release() { *this = ReadBuffer(); }

    /* Makes the size n; bytes past the old size are undefined until
     * written. */
    void resize(size_t n)
    {
        if (n > capacity_) {
            size_t grown = capacity_ * 2 > n ? capacity_ * 2 : n;
            auto bytes = std::make_unique_for_overwrite<char[]>(grown);
            if (size_ > 0) {
                memcpy(bytes.get(), bytes_.get(), size_);
            }
            bytes_ = std::move(bytes);
            capacity_ = grown;
        }
        size_ = n;
    }

private:
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0, capacity_ = 0;
};

/* Reads up to `length` bytes at offset (to the end of the file when length
 * is negative, expecting about `expect` bytes) and appends them to data;
 * false with errno on failure. */
bool readAt(int fd, int64_t offset, int64_t length, ReadBuffer &data, int64_t expect = PIECE)
{
    /* One byte over what is expected, so the end shows at once. */
    size_t chunk = length >= 0 ? size_t(length) : size_t(expect > 0 ? expect + 1 : 1);
    for (;;) {
        size_t have = data.size();
        data.resize(have + chunk);
        long long got = VornP_readAt(fd, data.data() + have, chunk, offset);
        if (got < 0) {
            data.resize(have);
            return false;
        }
        data.resize(have + size_t(got));
        offset += got;
        /* A short read of a regular file is its end. */
        if (got == 0 || (length >= 0 && (length -= got) == 0) || (length < 0 && size_t(got) < chunk)) {
            return true;
        }
        if (length >= 0) {
            chunk = size_t(length);
        } else {
            chunk = size_t(PIECE);
        }
    }
}

/* Deflates input (the bytes from `start` on; those before are the
 * dictionary) into piece->out. */
/* Each worker's deflater, made once and reset for every piece (a reset
 * stream gives the same bytes as a fresh one); this spares the allocation
 * and first touch of its tables for every small member. */
struct Deflater {
    z_stream stream{};
    bool ready = false;

    ~Deflater()
    {
        if (ready) {
            deflateEnd(&stream);
        }
    }
    z_stream *get()
    {
        if (ready) {
            ready = deflateReset(&stream) == Z_OK;
            if (!ready) {
                deflateEnd(&stream);
            }
        }
        if (!ready) {
            stream = z_stream{};
            ready = deflateInit2(&stream, LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        }
        return ready ? &stream : nullptr;
    }
};

thread_local Deflater workerDeflater;

bool deflatePiece(Piece *piece, const ReadBuffer &input, size_t start)
{
    z_stream *zs = workerDeflater.get();
    if (zs == nullptr) {
        return false;
    }
    z_stream &stream = *zs;
    bool ok = true;
    if (start > 0) {
        ok = deflateSetDictionary(&stream, (const Bytef *)input.data(), uInt(start)) == Z_OK;
    }
    size_t length = input.size() - start;
    size_t capacity = deflateBound(&stream, uLong(length)) + 16;
    piece->out = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    stream.next_in = (Bytef *)input.data() + start;
    stream.avail_in = uInt(length);
    stream.next_out = piece->out.get();
    stream.avail_out = uInt(capacity);
    int flush = piece->last ? Z_FINISH : Z_SYNC_FLUSH;
    while (ok) {
        int status = deflate(&stream, flush);
        /* A sync flush is complete when it leaves output space unused. */
        if (status == Z_STREAM_END ||
            (flush == Z_SYNC_FLUSH && status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0)) {
            break;
        }
        ok = status == Z_OK || status == Z_BUF_ERROR;
        if (ok && stream.avail_out == 0) {
            auto grown = std::make_unique_for_overwrite<unsigned char[]>(capacity * 2);
            memcpy(grown.get(), piece->out.get(), capacity);
            piece->out = std::move(grown);
            stream.next_out = piece->out.get() + capacity;
            stream.avail_out = uInt(capacity);
            capacity *= 2;
        }
    }
    piece->outSize = capacity - stream.avail_out;
    return ok;
}

/* On a worker: reads, checksums and deflates one piece, then signals. */
void runPiece(void *data)
{
    Piece *piece = static_cast<Piece *>(data);
    int fd = VornP_openForReading(piece->member->path.c_str());
    /* The worker's read buffer is kept (a piece and its dictionary at most,
     * or the whole of a last piece that grew). */
    thread_local ReadBuffer input;
    input.clear();
    if (fd < 0) {
        piece->error = "couldn't open \"" + piece->member->path + "\": " + Tcl_ErrnoMsg(errno);
    } else {
        int64_t before = piece->offset < WINDOW ? piece->offset : WINDOW;
        int64_t expect = before + piece->member->size - piece->offset;
        if (!readAt(fd, piece->offset - before, piece->last ? -1 : before + PIECE, input, expect)) {
            piece->error = "error reading \"" + piece->member->path + "\": " + Tcl_ErrnoMsg(errno);
        } else if (int64_t(input.size()) < before) {
            piece->error = "error reading \"" + piece->member->path + "\": the file shrank";
        } else {
            const Bytef *bytes = (const Bytef *)input.data() + before;
            piece->length = int64_t(input.size()) - before;
            piece->crc = JovHashCRC32_digest(bytes, size_t(piece->length));
            if (!deflatePiece(piece, input, size_t(before))) {
                piece->error = "deflate failed on \"" + piece->member->path + "\"";
            }
        }
        VornP_closeFile(fd);
    }
    if (input.capacity() > size_t(2 * PIECE)) {
        input.release();
    }
    MonitorGuard guard(piece->pack->monitor);
    piece->done = true;
    if (piece->pack->awaited == piece) {
        JovMPMonitor_notifyAll(piece->pack->monitor);
    }
}

std::string localHeader(const Member &member, int method, uint32_t crc, int64_t packed, int64_t size)
{
    unsigned char h[30];
    auto put16 = [&h](int at, unsigned v) {
        h[at] = (unsigned char)(v & 0xff);
        h[at + 1] = (unsigned char)((v >> 8) & 0xff);
    };
    auto put32 = [&put16](int at, uint32_t v) {
        put16(at, v & 0xffff);
        put16(at + 2, v >> 16);
    };
    bool ascii = true;
    for (unsigned char c : member.name) {
        ascii = ascii && c < 0x80;
    }
    put32(0, 0x04034b50);
    put16(4, 20);
    put16(6, ascii ? 0 : 0x800);
    put16(8, unsigned(method));
    put16(10, unsigned(member.time));
    put16(12, unsigned(member.date));
    put32(14, crc);
    put32(18, uint32_t(packed));
    put32(22, uint32_t(size));
    put16(26, unsigned(member.name.size()));
    put16(28, 0);
    return std::string((const char *)h, 30) + member.name;
}

/* What is written of the member being finished. */
struct Written {
    Tcl_WideInt start = 0;
    uint32_t crc = 0;
    int64_t packed = 0, size = 0;
};

int channelFailed(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("error writing the kit: %s", Tcl_PosixError(interp)));
    return TCL_ERROR;
}

/* Writes the member's bytes stored over its deflated ones (they did not
 * shrink) and truncates what is left of those. */
int storeMember(Tcl_Interp *interp, Tcl_Channel channel, const Member &member, Written &w)
{
    if (Tcl_Seek(channel, w.start + 30 + Tcl_WideInt(member.name.size()), SEEK_SET) < 0) {
        return channelFailed(interp);
    }
    int fd = VornP_openForReading(member.path.c_str());
    if (fd < 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open \"%s\": %s", member.path.c_str(), Tcl_ErrnoMsg(errno)));
        return TCL_ERROR;
    }
    w.crc = 0;
    w.size = 0;
    ReadBuffer data;
    bool ok = true;
    for (;;) {
        data.clear();
        int64_t want = member.size - w.size;
        want = want < 1 ? 1 : want > PIECE ? PIECE : want;
        if (!readAt(fd, w.size, want, data)) {
            ok = false;
            break;
        }
        if (data.empty()) {
            break;
        }
        w.crc = uint32_t(crc32_z(w.crc, (const Bytef *)data.data(), data.size()));
        w.size += int64_t(data.size());
        if (Tcl_Write(channel, data.data(), Tcl_Size(data.size())) < 0) {
            VornP_closeFile(fd);
            return channelFailed(interp);
        }
    }
    VornP_closeFile(fd);
    if (!ok) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("error reading \"%s\": %s", member.path.c_str(), Tcl_ErrnoMsg(errno)));
        return TCL_ERROR;
    }
    w.packed = w.size;
    if (Tcl_Flush(channel) != TCL_OK || Tcl_TruncateChannel(channel, Tcl_Tell(channel)) != TCL_OK) {
        return channelFailed(interp);
    }
    return TCL_OK;
}

/* Ends a member: stored when deflating did not pay, the local header
 * written again with the sizes, the member's results appended. */
int finishMember(Tcl_Interp *interp, Tcl_Channel channel, const Member &member, Written &w, Tcl_Obj *results)
{
    int method = 8;
    if (member.directory) {
        method = 0;
    } else if (w.packed >= w.size) {
        method = 0;
        if (storeMember(interp, channel, member, w) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    if (w.size > 0xffffffffLL || w.packed > 0xffffffffLL) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("kit too large for a ZIP archive (more than 4 GiB)", -1));
        return TCL_ERROR;
    }
    if (!member.directory) {
        Tcl_WideInt end = Tcl_Tell(channel);
        std::string header = localHeader(member, method, w.crc, w.packed, w.size);
        if (end < 0 || Tcl_Seek(channel, w.start, SEEK_SET) < 0 ||
            Tcl_Write(channel, header.data(), Tcl_Size(header.size())) < 0 || Tcl_Seek(channel, end, SEEK_SET) < 0) {
            return channelFailed(interp);
        }
    }
    Tcl_Obj *values[4] = {Tcl_NewWideIntObj(w.crc), Tcl_NewWideIntObj(w.packed), Tcl_NewWideIntObj(w.size),
                          Tcl_NewIntObj(method)};
    for (Tcl_Obj *value : values) {
        if (Tcl_ListObjAppendElement(interp, results, value) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/* The members list: five words per member (name, path, DOS time, DOS date,
 * size; directories end in "/"). */
int parseMembers(Tcl_Interp *interp, Tcl_Obj *list, std::vector<Member> &members, Tcl_Encoding utf8)
{
    Tcl_Size count;
    Tcl_Obj **words;
    if (Tcl_ListObjGetElements(interp, list, &count, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count % 5 != 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("members must come in fives", -1));
        return TCL_ERROR;
    }
    for (Tcl_Size i = 0; i < count; i += 5) {
        Member m;
        Tcl_WideInt size;
        Tcl_DString native;
        if (Tcl_GetIntFromObj(interp, words[i + 2], &m.time) != TCL_OK ||
            Tcl_GetIntFromObj(interp, words[i + 3], &m.date) != TCL_OK ||
            Tcl_GetWideIntFromObj(interp, words[i + 4], &size) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_Size length;
        const char *name = Tcl_GetStringFromObj(words[i], &length);
        Tcl_UtfToExternalDString(utf8, name, length, &native);
        m.name.assign(Tcl_DStringValue(&native), size_t(Tcl_DStringLength(&native)));
        Tcl_DStringFree(&native);
        if (m.name.size() > 0xffff) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("member name too long for a ZIP archive: %s", name));
            return TCL_ERROR;
        }
        m.directory = length > 0 && name[length - 1] == '/';
        m.path = Tcl_TranslateFileName(interp, Tcl_GetString(words[i + 1]), &native)
                     ? std::string(Tcl_DStringValue(&native))
                     : std::string();
        Tcl_DStringFree(&native);
        m.size = size;
        members.push_back(std::move(m));
    }
    return TCL_OK;
}

/* The pieces in order: a member of `size` bytes has max(1, size / PIECE
 * rounded up) of them; the last one reads to the file's end. */
struct PieceCursor {
    const std::vector<Member> &members;
    size_t member = 0;
    int64_t offset = 0;

    bool next(Pack &pack, std::unique_ptr<Piece> &piece)
    {
        while (member < members.size() && members[member].directory) {
            member++;
        }
        if (member >= members.size()) {
            return false;
        }
        const Member &m = members[member];
        piece = std::make_unique<Piece>();
        piece->pack = &pack;
        piece->member = &m;
        piece->offset = offset;
        piece->first = offset == 0;
        piece->last = offset + PIECE >= m.size;
        if (piece->last) {
            member++;
            offset = 0;
        } else {
            offset += PIECE;
        }
        return true;
    }
};

/* Writes the directories that come before the member of the next piece. */
int writeDirectories(Tcl_Interp *interp, Tcl_Channel channel, const std::vector<Member> &members, size_t &at,
                     const Member *until, Tcl_Obj *results)
{
    while (at < members.size() && &members[at] != until) {
        JOV_ASSERT(members[at].directory);
        Written w;
        std::string header = localHeader(members[at], 0, 0, 0, 0);
        if (Tcl_Write(channel, header.data(), Tcl_Size(header.size())) < 0) {
            return channelFailed(interp);
        }
        if (finishMember(interp, channel, members[at], w, results) != TCL_OK) {
            return TCL_ERROR;
        }
        at++;
    }
    return TCL_OK;
}

/* Writes one finished piece, opening and ending its member around it. */
int writePiece(Tcl_Interp *interp, Tcl_Channel channel, Piece &piece, Written &w, Tcl_Obj *results)
{
    if (!piece.error.empty()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(piece.error.c_str(), -1));
        return TCL_ERROR;
    }
    if (piece.first) {
        w = Written();
        w.start = Tcl_Tell(channel);
        std::string header = localHeader(*piece.member, 8, 0, 0, 0);
        if (w.start < 0 || Tcl_Write(channel, header.data(), Tcl_Size(header.size())) < 0) {
            return channelFailed(interp);
        }
    }
    w.crc = uint32_t(crc32_combine64(w.crc, piece.crc, piece.length));
    w.size += piece.length;
    w.packed += int64_t(piece.outSize);
    if (Tcl_Write(channel, (const char *)piece.out.get(), Tcl_Size(piece.outSize)) < 0) {
        return channelFailed(interp);
    }
    piece.out.reset();
    return piece.last ? finishMember(interp, channel, *piece.member, w, results) : TCL_OK;
}

/* ::vorn::kit::Processors: the number of processors the kit writer may
 * keep busy, those the process may run on (its CPU affinity). */
int processorsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "");
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(JovSys_getUsableThreads()));
    return TCL_OK;
}

/* ::vorn::kit::Pack channel members workers: writes the members and answers
 * four values per member (crc, packed size, size, method). */
int packCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "channel members workers");
        return TCL_ERROR;
    }
    int mode, workers;
    Tcl_Channel channel = Tcl_GetChannel(interp, Tcl_GetString(objv[1]), &mode);
    if (channel == nullptr || Tcl_GetIntFromObj(interp, objv[3], &workers) != TCL_OK) {
        return TCL_ERROR;
    }
    /* A transform (encryption) cannot be written at an earlier place. */
    if (Tcl_GetStackedChannel(channel) != nullptr || Tcl_Tell(channel) < 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("the kit channel must be a plain seekable file", -1));
        return TCL_ERROR;
    }
    std::vector<Member> members;
    Tcl_Encoding utf8 = Tcl_GetEncoding(interp, "utf-8");
    if (utf8 == nullptr) {
        return TCL_ERROR;
    }
    int parsed = parseMembers(interp, objv[2], members, utf8);
    Tcl_FreeEncoding(utf8);
    if (parsed != TCL_OK) {
        return TCL_ERROR;
    }
    Pack pack;
    pack.monitor = JovMPMonitor_create();
    pack.pool = JovMP_create();
    if (pack.monitor == nullptr || pack.pool == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("cannot start the kit's workers", -1));
        return TCL_ERROR;
    }
    workers = workers < 1 ? 1 : workers > MAX_WORKERS ? MAX_WORKERS : workers;
    JovMP_setConcurrency(pack.pool, workers);
    Tcl_Obj *results = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(results);
    int code = TCL_OK;
    PieceCursor cursor{members};
    size_t written = 0; /* members[written] is the next one to open */
    Written w;
    int64_t outBytes = 0; /* input bytes of the pieces out */
    bool more = true;
    while (code == TCL_OK && (more || !pack.out.empty())) {
        /* A window of pieces out, of a fixed number of bytes: small members
         * go many at a time and a worker held up on one does not stall the
         * others, and more workers share the same window. */
        while (more && outBytes < WINDOW_BYTES && pack.out.size() < WINDOW_PIECES) {
            std::unique_ptr<Piece> piece;
            if (!(more = cursor.next(pack, piece))) {
                break;
            }
            Piece *raw = piece.get();
            outBytes += piece->bytes();
            pack.out.push_back(std::move(piece));
            /* A pool that takes no more work: the piece runs here. */
            if (JovMP_add(pack.pool, runPiece, raw) != 0) {
                runPiece(raw);
            }
        }
        if (pack.out.empty()) {
            break;
        }
        Piece &front = *pack.out.front();
        {
            MonitorGuard guard(pack.monitor);
            while (!front.done) {
                pack.awaited = &front;
                JovMPMonitor_wait(pack.monitor);
            }
            pack.awaited = nullptr;
        }
        if (front.first) {
            code = writeDirectories(interp, channel, members, written, front.member, results);
            written++;
        }
        if (code == TCL_OK) {
            code = writePiece(interp, channel, front, w, results);
        }
        outBytes -= front.bytes();
        pack.out.pop_front();
    }
    if (code == TCL_OK) {
        code = writeDirectories(interp, channel, members, written, nullptr, results);
    }
    if (code == TCL_OK) {
        Tcl_SetObjResult(interp, results);
    }
    Tcl_DecrRefCount(results);
    return code;
}

} // namespace

void vornCreateKitCommands(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::vorn::kit::Pack", packCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::vorn::kit::Processors", processorsCmd, nullptr, nullptr);
}
