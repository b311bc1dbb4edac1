/*
 * crypto_channel.cpp -- the stacked channel transform "crypto" (AES-256 in
 * independent 16-byte blocks: decrypt on read, encrypt on write, spaces pad
 * the last block at close) and the package vorn::crypto with its command
 * ::vorn::crypto. The container format of encrypted archives is read by
 * zvfs_reader.cpp; this file is the channel form of the same cipher.
 */
#include <errno.h>
#include <limits.h>
#include <string.h>

#include "aes_ecb.h"
#include "secret_wipe.h"
#include "vorn/crypto.h"
#include "vornpkg/tclcompat.h"

namespace {

// Must stay a multiple of VORN_AES_BLOCK: writeBlocks divides it into whole blocks, and
// cryptoInput decrypts up to a full raw buffer into plain, which has the same size.
constexpr size_t kChunk = 4096;   /* raw bytes read or written per call below */
constexpr uint8_t kPadding = 0x20;

// State of one stacked channel, allocated by cryptoChannelPush and deleted by cryptoClose. After a
// successful read rawFill is below 16, and plainStart to plainEnd marks decrypted bytes still owed
// to the reader. Since blocks are independent, a seek can restart at any block boundary counted
// from base.
struct CryptoChannel {
    Tcl_Channel self = nullptr;
    Tcl_Channel below = nullptr;
    int mode = 0;                   /* TCL_READABLE 2 decrypts, TCL_WRITABLE 4 encrypts */
    Tcl_WideInt base = 0;           /* position below when stacked */
    // When known, cryptoWideSeek uses it as the end of the data and clamps targets to it.
    Tcl_WideInt plainLength = -1;   /* -1: unknown */
    // Counts bytes handed to the reader or accepted from the writer, not bytes read ahead into raw
    // or plain.
    Tcl_WideInt position = 0;       /* plain bytes, relative to base */
    VornAesEcb aes;
    /* Read state: raw bytes not yet a whole block, decrypted bytes not yet
     * delivered. */
    uint8_t raw[kChunk];
    size_t rawFill = 0;
    uint8_t plain[kChunk];
    size_t plainStart = 0;
    size_t plainEnd = 0;
    /* Write state: the plain block being filled. */
    uint8_t block[VORN_AES_BLOCK];
    size_t blockFill = 0;

    ~CryptoChannel()
    {
        // plain and block hold unencrypted text; raw holds only bytes as they came from the
        // channel below.
        vornWipeSecret(plain, sizeof plain);
        vornWipeSecret(block, sizeof block);
    }

    // Buffered input belongs to the old position, so cryptoWideSeek drops it before it moves the
    // channel below. position is left for the caller to set.
    void discardState()
    {
        rawFill = 0;
        plainStart = plainEnd = 0;
        blockFill = 0;
    }
};

// Delivers decrypted bytes left from an earlier call first, and reads below only once plain is
// empty. It keeps looping until the request is filled or the channel below has nothing more to
// give. cryptoWideSeek also calls it to skip into a block.
int cryptoInput(ClientData instanceData, char *buf, int toRead, int *errorCodePtr)
{
    auto *rec = static_cast<CryptoChannel *>(instanceData);
    size_t delivered = 0;
    size_t want = toRead > 0 ? size_t(toRead) : 0;
    while (delivered < want) {
        if (rec->plainStart < rec->plainEnd) {
            size_t n = rec->plainEnd - rec->plainStart;
            if (n > want - delivered) {
                n = want - delivered;
            }
            memcpy(buf + delivered, rec->plain + rec->plainStart, n);
            rec->plainStart += n;
            delivered += n;
            rec->position += Tcl_WideInt(n);
            continue;
        }
        int got = Tcl_ReadRaw(rec->below, reinterpret_cast<char *>(rec->raw) + rec->rawFill,
                              int(kChunk - rec->rawFill));
        if (got < 0) {
            // Bytes already copied to buf are reported before any failure; the next call asks the
            // channel below again.
            if (delivered > 0) {
                break;
            }
            *errorCodePtr = Tcl_GetErrno();
            return -1;
        }
        if (got == 0) {
            /* Nothing more below: a partial raw block stays pending. */
            if (delivered == 0 && !Tcl_Eof(rec->below)) {
                *errorCodePtr = EAGAIN;
                return -1;
            }
            // At end of file with nothing delivered this leads to a return of 0, which Tcl takes
            // as end of file.
            break;
        }
        rec->rawFill += size_t(got);
        // Only whole blocks can be decrypted. With 3 bytes pending and 30 read, rawFill is 33: 32
        // are decrypted and 1 moves to the front of raw. If no block is complete yet, the loop
        // simply reads again.
        size_t whole = rec->rawFill & ~size_t(VORN_AES_BLOCK - 1);
        if (whole > 0) {
            if (!rec->aes.decrypt(rec->raw, rec->plain, whole / VORN_AES_BLOCK)) {
                *errorCodePtr = EIO;
                return -1;
            }
            // Overwriting plain from its start loses nothing, because this point is reached only
            // when all of it has been delivered.
            rec->plainStart = 0;
            rec->plainEnd = whole;
            memmove(rec->raw, rec->raw + whole, rec->rawFill - whole);
            rec->rawFill -= whole;
        }
    }
    return int(delivered);
}

/* Encrypts and writes `blocks` plain blocks; false on a short write. */
bool writeBlocks(CryptoChannel *rec, const uint8_t *plain, size_t blocks, int *errorCodePtr)
{
    uint8_t out[kChunk];
    while (blocks > 0) {
        // At most 256 blocks fit in out, so 600 blocks go out as 256, 256 and 88.
        size_t n = blocks < kChunk / VORN_AES_BLOCK ? blocks : kChunk / VORN_AES_BLOCK;
        if (!rec->aes.encrypt(plain, out, n)) {
            *errorCodePtr = EIO;
            return false;
        }
        int bytes = int(n * VORN_AES_BLOCK);
        int written = Tcl_WriteRaw(rec->below, reinterpret_cast<const char *>(out), bytes);
        // A short count is treated as a failure, because out is local and nothing keeps the
        // unwritten rest for a later call.
        if (written != bytes) {
            *errorCodePtr = written < 0 ? Tcl_GetErrno() : EIO;
            return false;
        }
        plain += bytes;
        blocks -= n;
    }
    return true;
}

// Whole blocks are encrypted straight from the caller's buffer, but only while block is empty;
// otherwise they would overtake the bytes waiting there. With 10 bytes pending and 40 arriving, 6
// complete the block, 32 go directly and 2 stay pending.
int cryptoOutput(ClientData instanceData, const char *buf, int toWrite, int *errorCodePtr)
{
    auto *rec = static_cast<CryptoChannel *>(instanceData);
    const uint8_t *in = reinterpret_cast<const uint8_t *>(buf);
    size_t left = toWrite > 0 ? size_t(toWrite) : 0;
    size_t taken = 0;
    while (left > 0) {
        if (rec->blockFill == 0 && left >= VORN_AES_BLOCK) {
            size_t blocks = left / VORN_AES_BLOCK;
            if (!writeBlocks(rec, in + taken, blocks, errorCodePtr)) {
                return taken > 0 ? int(taken) : -1;
            }
            taken += blocks * VORN_AES_BLOCK;
            left -= blocks * VORN_AES_BLOCK;
            rec->position += Tcl_WideInt(blocks * VORN_AES_BLOCK);
            continue;
        }
        size_t n = VORN_AES_BLOCK - rec->blockFill;
        if (n > left) {
            n = left;
        }
        memcpy(rec->block + rec->blockFill, in + taken, n);
        rec->blockFill += n;
        taken += n;
        left -= n;
        rec->position += Tcl_WideInt(n);
        if (rec->blockFill == VORN_AES_BLOCK) {
            rec->blockFill = 0;
            if (!writeBlocks(rec, rec->block, 1, errorCodePtr)) {
                return int(taken) > 0 ? int(taken) : -1;
            }
        }
    }
    return int(taken);
}

// Pads and writes the last partial block, so 5 pending bytes get 11 spaces, while data that ends
// on a block boundary gets no padding. The record is deleted even when that write fails, and the
// result is 0 or an errno value.
int cryptoClose(ClientData instanceData, Tcl_Interp *)
{
    auto *rec = static_cast<CryptoChannel *>(instanceData);
    int result = 0;
    if (rec->blockFill > 0) {
        memset(rec->block + rec->blockFill, kPadding, VORN_AES_BLOCK - rec->blockFill);
        rec->blockFill = 0;
        int error = 0;
        if (!writeBlocks(rec, rec->block, 1, &error)) {
            result = error != 0 ? error : EIO;
        }
    }
    delete rec;
    return result;
}

/* Seeks the channel below through its driver (a transform must not go
 * through the stack's shared buffers). */
Tcl_WideInt seekBelow(CryptoChannel *rec, Tcl_WideInt offset, int mode, int *errorCodePtr)
{
    const Tcl_ChannelType *type = Tcl_GetChannelType(rec->below);
    ClientData data = Tcl_GetChannelInstanceData(rec->below);
    Tcl_DriverWideSeekProc *wide = Tcl_ChannelWideSeekProc(type);
    // The wide procedure is preferred because the narrow one takes a long; the range test below
    // keeps the cast from changing the offset.
    if (wide != nullptr) {
        return wide(data, offset, mode, errorCodePtr);
    }
    Tcl_DriverSeekProc *narrow = Tcl_ChannelSeekProc(type);
    if (narrow == nullptr || offset < LONG_MIN || offset > LONG_MAX) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    return narrow(data, long(offset), mode, errorCodePtr);
}

// Offsets and results are plain positions relative to base, while end, from and target are
// absolute positions in the channel below. Plain and encrypted data have the same length, so one
// converts to the other by adding base.
Tcl_WideInt cryptoWideSeek(ClientData instanceData, Tcl_WideInt offset, int mode, int *errorCodePtr)
{
    auto *rec = static_cast<CryptoChannel *>(instanceData);
    // This is how Tcl asks for the current position; answering here keeps the buffers intact.
    if (mode == SEEK_CUR && offset == 0) {
        return rec->position;
    }
    Tcl_WideInt current = rec->position;
    rec->discardState();
    Tcl_WideInt end;
    if (rec->plainLength >= 0) {
        end = rec->base + rec->plainLength;
    } else {
        int error = 0;
        // Without a known length the end is asked of the channel below, and only SEEK_END needs
        // it. The 0 used for the other modes is never read as a position.
        end = mode == SEEK_END ? seekBelow(rec, 0, SEEK_END, &error) : 0;
        if (end < 0) {
            *errorCodePtr = EINVAL;
            return -1;
        }
    }
    Tcl_WideInt from;
    switch (mode) {
    case SEEK_SET:
        if (offset < 0) {
            *errorCodePtr = EINVAL;
            return -1;
        }
        from = rec->base;
        break;
    case SEEK_CUR:
        from = rec->base + current;
        break;
    case SEEK_END:
        from = end;
        break;
    default:
        *errorCodePtr = EINVAL;
        return -1;
    }
    /* from is never negative: only a large positive offset can pass the
     * range, and that is clamped like any target past the end. */
    Tcl_WideInt target = offset > LLONG_MAX - from ? LLONG_MAX : from + offset;
    // A relative seek to before the start stops at base: from position 20, an offset of -50 gives
    // 0. A negative SEEK_SET offset has already been refused above.
    if (target < rec->base) {
        target = rec->base;
    }
    if (rec->plainLength >= 0 && target > end) {
        target = end;
    }
    /* Blocks are counted from the base, so a base that is not a multiple
     * of 16 still lands on block starts. */
    Tcl_WideInt blockStart = rec->base + ((target - rec->base) & ~Tcl_WideInt(VORN_AES_BLOCK - 1));
    int error = 0;
    if (seekBelow(rec, blockStart, SEEK_SET, &error) != blockStart) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    rec->position = blockStart - rec->base;
    // The rest of the way is decrypted and thrown away. With base 10 and a SEEK_SET to 37, target
    // is 47 and blockStart 42, so position becomes 32 and cryptoInput skips 5 bytes, which brings
    // it to 37.
    size_t skip = size_t(target - blockStart);
    if (skip > 0) {
        char scratch[VORN_AES_BLOCK];
        int readError = 0;
        if (cryptoInput(rec, scratch, int(skip), &readError) != int(skip)) {
            *errorCodePtr = EINVAL;
            return -1;
        }
    }
    return rec->position;
}

// This driver entry returns int, so a position above INT_MAX is reported as EOVERFLOW instead of
// being truncated. A -1 from cryptoWideSeek passes through with its error code.
int cryptoSeek(ClientData instanceData, long offset, int mode, int *errorCodePtr)
{
    Tcl_WideInt result = cryptoWideSeek(instanceData, offset, mode, errorCodePtr);
    if (result > INT_MAX) {
        *errorCodePtr = EOVERFLOW;
        return -1;
    }
    return int(result);
}

void cryptoWatch(ClientData, int)
{
}

// Accepts both modes because the transform keeps no blocking state; cryptoInput reports EAGAIN
// when the channel below has nothing yet.
int cryptoBlockMode(ClientData, int)
{
    return 0;
}

// The transform has no system handle of its own to give.
int cryptoGetHandle(ClientData, int, ClientData *)
{
    return TCL_ERROR;
}

void cryptoThreadAction(ClientData, int)
{
}

int cryptoTruncate(ClientData, Tcl_WideInt)
{
    return EINVAL;
}

// The initializers are positional and must follow Tcl's field order. The version tells Tcl that
// the slots up to truncate are present. The table is shared by all crypto channels; what differs
// between them lives in CryptoChannel.
const Tcl_ChannelType cryptoChannelType = {
    "crypto",
    TCL_CHANNEL_VERSION_5,
    cryptoClose,
    cryptoInput,
    cryptoOutput,
    cryptoSeek,
    nullptr, /* set option */
    nullptr, /* get option */
    cryptoWatch,
    cryptoGetHandle,
    nullptr, /* close2 */
    cryptoBlockMode,
    nullptr, /* flush */
    nullptr, /* handler */
    cryptoWideSeek,
    cryptoThreadAction,
    cryptoTruncate,
};

int cryptoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "chan password");
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[1]);
    int mode = 0;
    Tcl_Channel channel = Tcl_GetChannel(interp, name, &mode);
    if (channel == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("channel \"%s\" doesn't exist", name));
        return TCL_ERROR;
    }
    Tcl_Size length = 0;
    const unsigned char *password = Tcl_GetBytesFromObj(interp, objv[2], &length);
    if (password == nullptr) {
        return TCL_ERROR;
    }
    // A length of -1 means unknown, so seeks from the end rely on the size of the channel below.
    if (cryptoChannelPush(interp, channel, mode, -1, password, size_t(length)) == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("cryptographic transformation initialization failed", -1));
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

extern "C" {

// The key is set up before the channel is touched, so a refused key leaves the channel as it was.
// Once stacking succeeds the record belongs to the channel and cryptoClose frees it; before that,
// each failure path must delete it here.
Tcl_Channel cryptoChannelPush(Tcl_Interp *interp, Tcl_Channel channel, int mode, Tcl_WideInt plainLength,
                              const void *key, size_t keyLength)
{
    if (channel == nullptr) {
        return nullptr;
    }
    mode &= TCL_READABLE | TCL_WRITABLE;
    auto *rec = new CryptoChannel();
    rec->mode = mode;
    rec->below = channel;
    rec->plainLength = plainLength < 0 ? -1 : plainLength;
    if (!rec->aes.setKey(key, keyLength, true, true)) {
        delete rec;
        return nullptr;
    }
    // The position must be read before stacking, while channel is still the top. An unseekable
    // channel answers -1, and base then becomes 0.
    Tcl_WideInt base = Tcl_Tell(channel);
    rec->base = base < 0 ? 0 : base;
    rec->self = Tcl_StackChannel(interp, &cryptoChannelType, rec, mode, channel);
    if (rec->self == nullptr) {
        delete rec;
        return nullptr;
    }
    return rec->self;
}

int vornCryptoInit(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::vorn::crypto", cryptoCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "vorn::crypto", VORN_CRYPTO_VERSION);
}

} // extern "C"
