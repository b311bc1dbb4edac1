/*
 * zvfs_memchan.cpp -- the channel type "zvfsmemchan": a byte buffer seen as
 * a Tcl channel. Over borrowed bytes (an archive image in the executable)
 * it is read-only and never copies; over its own copy it can also be
 * written and resized. End of data reads as end of file.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "zvfs_internal.h"

namespace {

// State of one open channel, shared by all the driver callbacks below; created by
// vfsMemChannelOpen and deleted by memClose. length counts the valid bytes, allocated the room
// behind data, and length never exceeds allocated.
struct MemChannel {
    // Offset of the next read or write. It can lie past length after memTruncate shortens the
    // data, so readers and writers check for that.
    Tcl_WideInt position = 0;
    size_t allocated = 0;
    size_t length = 0;
    uint8_t *data = nullptr;
    bool borrowed = false;
    /* The archive whose image the bytes are, held while the channel is
     * open so that an unmount cannot free them; null otherwise. */
    ZvfsArchive *owner = nullptr;
    Tcl_Channel channel = nullptr;
    // True while a MemEvent for this record sits in Tcl's queue, which keeps it to one at a time
    // and tells memClose whether there is one to remove.
    bool eventPending = false;
    int watchMask = 0;
};

/* A readiness notification queued by watch. */
struct MemEvent {
    Tcl_Event header;
    MemChannel *rec;
};

int memEventProc(Tcl_Event *evPtr, int)
{
    MemChannel *rec = reinterpret_cast<MemEvent *>(evPtr)->rec;
    // Cleared before the notification, because Tcl may call memWatch from within it and that call
    // must be able to queue the next event.
    rec->eventPending = false;
    int mask = rec->watchMask & (TCL_READABLE | TCL_WRITABLE);
    if (mask != 0) {
        // A handler run from here may close the channel and so free rec; nothing may touch rec
        // after this call.
        Tcl_NotifyChannel(rec->channel, mask);
    }
    // 1 reports the event as handled, and Tcl then frees it.
    return 1;
}

// Tcl_DeleteEvents offers events of other kinds too, so proc is compared before the cast reads
// rec.
int memEventMatches(Tcl_Event *evPtr, ClientData clientData)
{
    return evPtr->proc == memEventProc && reinterpret_cast<MemEvent *>(evPtr)->rec == clientData;
}

int memClose(ClientData instanceData, Tcl_Interp *)
{
    auto *rec = static_cast<MemChannel *>(instanceData);
    // A queued event still points at rec and would fire on freed memory if it outlived the delete
    // below.
    if (rec->eventPending) {
        Tcl_DeleteEvents(memEventMatches, rec);
    }
    if (!rec->borrowed) {
        free(rec->data);
    }
    if (rec->owner != nullptr) {
        rec->owner->release();
    }
    delete rec;
    return 0;
}

int memInput(ClientData instanceData, char *buf, int toRead, int *)
{
    auto *rec = static_cast<MemChannel *>(instanceData);
    // Returning 0 is end of file. The test also keeps the subtraction below from wrapping when
    // position is past length.
    if (toRead <= 0 || rec->position >= Tcl_WideInt(rec->length)) {
        return 0;
    }
    // With length 10 and position 7, a request for 8 bytes gets 3.
    size_t n = rec->length - size_t(rec->position);
    if (n > size_t(toRead)) {
        n = size_t(toRead);
    }
    memcpy(buf, rec->data + rec->position, n);
    rec->position += Tcl_WideInt(n);
    return int(n);
}

/* Makes room for `need` bytes, growing by at least 512. */
bool reserve(MemChannel *rec, size_t need)
{
    if (need <= rec->allocated) {
        return true;
    }
    // Grows by half, or by 512 if that is more: 0 becomes 512, 4096 becomes 6144. A larger need is
    // taken exactly.
    size_t grown = rec->allocated + (rec->allocated / 2 > 512 ? rec->allocated / 2 : 512);
    if (grown < need) {
        grown = need;
    }
    auto *data = static_cast<uint8_t *>(realloc(rec->data, grown));
    // A failed realloc leaves the old block in place, so rec stays valid and unchanged.
    if (data == nullptr) {
        return false;
    }
    rec->data = data;
    rec->allocated = grown;
    return true;
}

int memOutput(ClientData instanceData, const char *buf, int toWrite, int *errorCodePtr)
{
    auto *rec = static_cast<MemChannel *>(instanceData);
    if (rec->borrowed) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    if (toWrite <= 0) {
        return 0;
    }
    size_t end = size_t(rec->position) + size_t(toWrite);
    if (end > 0xFFFFFFFFu || !reserve(rec, end)) {
        *errorCodePtr = ENOMEM;
        return -1;
    }
    // Fills the gap left by a truncation with zeros, so that the cut-off bytes do not reappear.
    // With position 10, length cut to 4 and 2 bytes written, bytes 4 to 9 are zeroed and length
    // becomes 12.
    if (size_t(rec->position) > rec->length) {
        memset(rec->data + rec->length, 0, size_t(rec->position) - rec->length);
    }
    memcpy(rec->data + rec->position, buf, size_t(toWrite));
    rec->position = Tcl_WideInt(end);
    // Overwriting inside the data leaves length as it is.
    if (end > rec->length) {
        rec->length = end;
    }
    return toWrite;
}

Tcl_WideInt memWideSeek(ClientData instanceData, Tcl_WideInt offset, int mode, int *errorCodePtr)
{
    auto *rec = static_cast<MemChannel *>(instanceData);
    Tcl_WideInt from;
    switch (mode) {
    case SEEK_SET:
        from = 0;
        break;
    case SEEK_CUR:
        from = rec->position;
        break;
    case SEEK_END:
        from = Tcl_WideInt(rec->length);
        break;
    default:
        *errorCodePtr = EINVAL;
        return -1;
    }
    /* from is never negative, so only an offset past the range can
     * overflow the sum, and such a target is refused anyway. */
    if (offset > LLONG_MAX - from) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    Tcl_WideInt target = from + offset;
    // The end itself is a valid target, anything beyond it is not: with length 10, SEEK_END with
    // -3 gives 7, with 1 it fails. A refused seek leaves position alone.
    if (target < 0 || target > Tcl_WideInt(rec->length)) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    rec->position = target;
    return target;
}

int memSeek(ClientData instanceData, long offset, int mode, int *errorCodePtr)
{
    Tcl_WideInt result = memWideSeek(instanceData, Tcl_WideInt(int(offset)), mode, errorCodePtr);
    if (result > 0x7FFFFFFF) {
        *errorCodePtr = EOVERFLOW;
        return -1;
    }
    return int(result);
}

// Returns 0 or an errno value directly. Growing appends zeros; shrinking keeps the allocation and
// does not move position.
int memTruncate(ClientData instanceData, Tcl_WideInt length)
{
    auto *rec = static_cast<MemChannel *>(instanceData);
    /* The bytes of a borrowed image are not ours to resize. */
    if (rec->borrowed || length < 0 || length > Tcl_WideInt(0xFFFFFFFFu)) {
        return EINVAL;
    }
    size_t n = size_t(length);
    if (n > rec->length) {
        if (!reserve(rec, n)) {
            return ENOMEM;
        }
        memset(rec->data + rec->length, 0, n - rec->length);
    }
    rec->length = n;
    return 0;
}

int memGetOption(ClientData instanceData, Tcl_Interp *interp, const char *optionName, Tcl_DString *dsPtr)
{
    auto *rec = static_cast<MemChannel *>(instanceData);
    char value[32];
    // A null optionName asks for all options, returned as name and value pairs; a named option
    // yields its value alone.
    if (optionName == nullptr || strcmp(optionName, "-length") == 0) {
        if (optionName == nullptr) {
            Tcl_DStringAppendElement(dsPtr, "-length");
        }
        snprintf(value, sizeof value, "%zu", rec->length);
        Tcl_DStringAppendElement(dsPtr, value);
        if (optionName != nullptr) {
            return TCL_OK;
        }
    }
    if (optionName == nullptr || strcmp(optionName, "-allocated") == 0) {
        if (optionName == nullptr) {
            Tcl_DStringAppendElement(dsPtr, "-allocated");
        }
        snprintf(value, sizeof value, "%zu", rec->borrowed ? rec->length : rec->allocated);
        Tcl_DStringAppendElement(dsPtr, value);
        return TCL_OK;
    }
    return Tcl_BadChannelOption(interp, optionName, "length allocated");
}

void memWatch(ClientData instanceData, int mask)
{
    auto *rec = static_cast<MemChannel *>(instanceData);
    rec->watchMask = mask;
    // With an event already queued, storing the new mask is enough, since memEventProc reads
    // watchMask when it runs.
    if (mask != 0 && !rec->eventPending) {
        // Allocated with ckalloc because Tcl releases handled events with ckfree.
        auto *ev = static_cast<MemEvent *>(static_cast<void *>(ckalloc(sizeof(MemEvent))));
        ev->header.proc = memEventProc;
        ev->header.nextPtr = nullptr;
        ev->rec = rec;
        rec->eventPending = true;
        Tcl_QueueEvent(&ev->header, TCL_QUEUE_TAIL);
    }
}

// Reads and writes here never wait, so both modes are accepted with nothing to change.
int memBlockMode(ClientData, int)
{
    return 0;
}

// There is no operating system handle behind the bytes.
int memGetHandle(ClientData, int, ClientData *)
{
    return TCL_ERROR;
}

// Tcl reads the slots by position; version 5 is what makes it use the last one, memTruncate.
const Tcl_ChannelType memChannelType = {
    "zvfsmemchan",
    TCL_CHANNEL_VERSION_5,
    memClose,
    memInput,
    memOutput,
    memSeek,
    nullptr, /* set option */
    memGetOption,
    memWatch,
    memGetHandle,
    nullptr, /* close2 */
    memBlockMode,
    nullptr, /* flush */
    nullptr, /* handler */
    memWideSeek,
    nullptr, /* thread action */
    memTruncate,
};

} // namespace

// Null bytes are accepted only with length 0. Borrowed bytes must outlive the channel; otherwise
// the caller's buffer is free for reuse on return.
extern "C" Tcl_Channel vfsMemChannelOpen(const void *bytes, size_t length, int borrowed)
{
    if (length > 0xFFFFFFFFu || (bytes == nullptr && length > 0)) {
        return nullptr;
    }
    auto *rec = new MemChannel();
    rec->borrowed = borrowed != 0;
    rec->length = length;
    if (rec->borrowed) {
        // The const is cast away only to share the field: memOutput and memTruncate refuse
        // borrowed records.
        rec->data = static_cast<uint8_t *>(const_cast<void *>(bytes));
        rec->allocated = length;
    } else if (length > 0) {
        if (!reserve(rec, length)) {
            delete rec;
            return nullptr;
        }
        memcpy(rec->data, bytes, length);
    }
    char name[40];
    // The number comes from a process-wide counter, so each channel gets its own name.
    snprintf(name, sizeof name, "zchan%ld", zvfsNextNameNumber());
    int mode = rec->borrowed ? TCL_READABLE : (TCL_READABLE | TCL_WRITABLE);
    rec->channel = Tcl_CreateChannel(&memChannelType, name, rec, mode);
    // Unbuffered, so written bytes reach memOutput at once.
    Tcl_SetChannelOption(nullptr, rec->channel, "-buffering", "none");
    Tcl_SetChannelOption(nullptr, rec->channel, "-blocking", "0");
    return rec->channel;
}

Tcl_Channel zvfsMemChannelOpenHeld(ZvfsArchive *archive)
{
    Tcl_Channel channel = vfsMemChannelOpen(archive->bytes, archive->length, 1);
    if (channel != nullptr) {
        // Retained only once the channel exists, so a failed open leaves no reference behind;
        // memClose drops it through owner. The caller must keep the archive alive until then.
        archive->retain();
        static_cast<MemChannel *>(Tcl_GetChannelInstanceData(channel))->owner = archive;
    }
    return channel;
}
