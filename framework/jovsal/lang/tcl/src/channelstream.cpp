/*
 * channelstream.cpp -- the two adapters between Tcl channels and framework
 * streams: the "tclchannel" stream engine over a Tcl channel, and the
 * "jstream" Tcl channel type over a Jstream. Both run on the thread that owns
 * the channel; the channel-name counter is the only shared state.
 */
#include "jovtcl/jovtcl.h"

#include "jovsal/mem.h"

#include <atomic>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <new>

namespace {

/* ---- "tclchannel": a stream over a Tcl channel ---- */

struct ChannelEngine {
    Tcl_Channel channel;
    Tcl_Interp *interp; /* always none: the channel is used without one */
    bool registered;    /* the stream holds its own reference on the channel */
    bool writable;
};

ChannelEngine *engineOf(Jstream *stream)
{
    return static_cast<ChannelEngine *>(Jstream_getEngine(stream));
}

int64_t channelRead(Jstream *stream, void *buffer, int64_t count, int64_t)
{
    ChannelEngine *engine = engineOf(stream);
    if (count <= 0) {
        return 0;
    }
    int wanted = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    int n = Tcl_Read(engine->channel, static_cast<char *>(buffer), wanted);
    if (n < 0) {
        // A failed read is a failure, not the end of the data.
        return JSTREAM_ERROR;
    }
    if (n == 0) {
        return Tcl_Eof(engine->channel) ? JSTREAM_END : 0;
    }
    return n;
}

int channelRewind(Jstream *stream)
{
    return Tcl_Seek(engineOf(stream)->channel, 0, SEEK_SET) < 0 ? -1 : 0;
}

int64_t channelSize(Jstream *stream)
{
    Tcl_Channel channel = engineOf(stream)->channel;
    Tcl_WideInt current = Tcl_Seek(channel, 0, SEEK_CUR);
    if (current < 0) {
        return -1;
    }
    Tcl_WideInt end = Tcl_Seek(channel, 0, SEEK_END);
    Tcl_WideInt back = Tcl_Seek(channel, current, SEEK_SET);
    if (end < 0 || back != current || end < current) {
        return -1;
    }
    return end - current;
}

/* The whole 64-bit position is used, so files past 2 GiB seek correctly. */
int channelSeek(Jstream *stream, uint64_t position)
{
    if (position > static_cast<uint64_t>(INT64_MAX)) {
        return -1;
    }
    Tcl_WideInt wanted = static_cast<Tcl_WideInt>(position);
    return Tcl_Seek(engineOf(stream)->channel, wanted, SEEK_SET) == wanted ? 0 : -1;
}

int32_t channelWrite(Jstream *stream, const void *bytes, int32_t count)
{
    if (count == 0) {
        return 0;
    }
    int n = Tcl_Write(engineOf(stream)->channel, static_cast<const char *>(bytes), count);
    return n < 0 ? -1 : count;
}

int channelFlush(Jstream *stream)
{
    return Tcl_Flush(engineOf(stream)->channel) == TCL_OK ? 0 : -1;
}

int channelClose(Jstream *stream)
{
    ChannelEngine *engine = engineOf(stream);
    if (engine == nullptr) {
        return 0;
    }
    if (engine->channel != nullptr) {
        if (engine->writable) {
            Tcl_Flush(engine->channel);
        }
        if (engine->registered) {
            if (Jstream_getAutoRelease(stream)) {
                Tcl_UnregisterChannel(nullptr, engine->channel);
            } else {
                Tcl_DetachChannel(nullptr, engine->channel);
            }
        }
        engine->channel = nullptr;
    }
    delete engine;
    return 0;
}

/* ---- "jstream": a Tcl channel over a stream ---- */

struct StreamChannel {
    Jstream *stream;
    Tcl_Channel channel;
    Tcl_TimerToken timer; /* pending readiness notice, or none */
    int mask;             /* TCL_READABLE / TCL_WRITABLE interest */
};

/* Number of the next channel name, shared by every thread. */
std::atomic<unsigned long> channelCounter{0};

int streamInput(ClientData data, char *buffer, int count, int *errorCode)
{
    auto *sc = static_cast<StreamChannel *>(data);
    *errorCode = 0;
    if (count == 0) {
        return 0;
    }
    int64_t n = Jstream_read(sc->stream, buffer, static_cast<size_t>(count));
    if (n < 0) {
        if (Jstream_eof(sc->stream) && !Jstream_error(sc->stream)) {
            return 0;
        }
        *errorCode = ENODATA;
        return -1;
    }
    if (n == 0) {
        // Nothing for now is not the end: Tcl would take 0 for end of file.
        if (Jstream_eof(sc->stream)) {
            return 0;
        }
        *errorCode = EAGAIN;
        return -1;
    }
    return static_cast<int>(n);
}

int streamOutput(ClientData data, const char *bytes, int count, int *errorCode)
{
    auto *sc = static_cast<StreamChannel *>(data);
    *errorCode = 0;
    if (count == 0) {
        return 0;
    }
    if (!Jstream_isWritable(sc->stream)) {
        *errorCode = EINVAL;
        return -1;
    }
    int64_t n = Jstream_write(sc->stream, bytes, static_cast<size_t>(count));
    if (n < 0) {
        *errorCode = EIO;
        return -1;
    }
    return static_cast<int>(n);
}

Tcl_WideInt streamWideSeek(ClientData data, Tcl_WideInt offset, int mode, int *errorCode)
{
    auto *sc = static_cast<StreamChannel *>(data);
    *errorCode = 0;
    Tcl_WideInt base = 0;
    if (mode == SEEK_CUR) {
        base = static_cast<Tcl_WideInt>(Jstream_getOffset(sc->stream));
    } else if (mode == SEEK_END) {
        uint64_t length = Jstream_getLength(sc->stream);
        if (length == JSTREAM_NO_LENGTH) {
            *errorCode = EINVAL;
            return -1;
        }
        base = static_cast<Tcl_WideInt>(length);
    } else if (mode != SEEK_SET) {
        // Tcl's seek command only passes the three modes.
        *errorCode = EINVAL;
        return -1;
    }
    Tcl_WideInt target = base + offset;
    if (target < 0 || Jstream_seek(sc->stream, static_cast<uint64_t>(target)) != 0) {
        *errorCode = EINVAL;
        return -1;
    }
    return target;
}

int streamSeek(ClientData data, long offset, int mode, int *errorCode)
{
    Tcl_WideInt position = streamWideSeek(data, offset, mode, errorCode);
    if (position < 0) {
        return -1;
    }
    if (position > INT_MAX) {
        *errorCode = EOVERFLOW;
        return -1;
    }
    return static_cast<int>(position);
}

int streamGetOption(ClientData, Tcl_Interp *interp, const char *name, Tcl_DString *)
{
    if (name == nullptr) {
        return TCL_OK;
    }
    return Tcl_BadChannelOption(interp, name, "");
}

void readinessNotice(ClientData data);

/* Streams never make a reader wait the way a socket does, so a channel with
 * interest is reported ready, as Tcl reports plain files. A zero-delay timer
 * (not a queued event that requeues itself) keeps other event sources
 * running between notices. */
void armNotice(StreamChannel *sc)
{
    if (sc->mask != 0 && sc->timer == nullptr) {
        sc->timer = Tcl_CreateTimerHandler(0, readinessNotice, sc);
    }
}

void readinessNotice(ClientData data)
{
    auto *sc = static_cast<StreamChannel *>(data);
    sc->timer = nullptr;
    int ready = sc->mask & (TCL_READABLE | TCL_WRITABLE);
    if (!Jstream_isWritable(sc->stream)) {
        ready &= ~TCL_WRITABLE;
    }
    if (ready != 0) {
        armNotice(sc);
        Tcl_NotifyChannel(sc->channel, ready);
    }
}

void disarmNotice(StreamChannel *sc)
{
    if (sc->timer != nullptr) {
        Tcl_DeleteTimerHandler(sc->timer);
        sc->timer = nullptr;
    }
}

void streamWatch(ClientData data, int mask)
{
    auto *sc = static_cast<StreamChannel *>(data);
    sc->mask = mask;
    if (mask == 0) {
        disarmNotice(sc);
    } else {
        armNotice(sc);
    }
}

int streamGetHandle(ClientData, int, ClientData *)
{
    return TCL_ERROR;
}

int streamBlockMode(ClientData, int)
{
    return 0;
}

int streamClose2(ClientData data, Tcl_Interp *, int flags)
{
    auto *sc = static_cast<StreamChannel *>(data);
    if ((flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) != 0) {
        return EINVAL;
    }
    disarmNotice(sc);
    Jstream_release(sc->stream);
    delete sc;
    return 0;
}

void streamThreadAction(ClientData data, int action)
{
    auto *sc = static_cast<StreamChannel *>(data);
    if (action == TCL_CHANNEL_THREAD_REMOVE) {
        disarmNotice(sc);
        sc->mask = 0;
    }
}

int streamTruncate(ClientData, Tcl_WideInt)
{
    return EINVAL;
}

Tcl_ChannelType streamChannelType = {
    "jstream",
    TCL_CHANNEL_VERSION_5,
    TCL_CLOSE2PROC,
    streamInput,
    streamOutput,
    streamSeek,
    nullptr, /* no set-option */
    streamGetOption,
    streamWatch,
    streamGetHandle,
    streamClose2,
    streamBlockMode,
    nullptr, /* no flush */
    nullptr, /* no handler */
    streamWideSeek,
    streamThreadAction,
    streamTruncate,
};

} // namespace

Jstream *Jovtcl_createChannelStream(Tcl_Channel channel, int writable)
{
    if (channel == nullptr) {
        return nullptr;
    }
    auto *engine = new (std::nothrow) ChannelEngine{channel, nullptr, false, writable != 0};
    if (engine == nullptr) {
        return nullptr;
    }
    Tcl_RegisterChannel(nullptr, channel);
    engine->registered = true;
    Jstream *stream;
    if (writable) {
        stream = Jstream_createWritable("tclchannel", engine, channelWrite, channelFlush,
                                        channelClose);
    } else {
        stream = Jstream_createReadable("tclchannel", engine, channelRead, channelRewind,
                                        channelClose);
        Jstream_setSizeFunc(stream, channelSize);
        Jstream_setSeekFunc(stream, channelSeek);
    }
    if (stream == nullptr) {
        Tcl_DetachChannel(nullptr, channel);
        delete engine;
    }
    return stream;
}

Tcl_Channel Jovtcl_createStreamChannel(Tcl_Interp *, Jstream *stream)
{
    if (stream == nullptr || (!Jstream_isReadable(stream) && !Jstream_isWritable(stream))) {
        return nullptr;
    }
    auto *sc = new (std::nothrow) StreamChannel{stream, nullptr, nullptr, 0};
    if (sc == nullptr) {
        return nullptr;
    }
    unsigned long number = channelCounter.fetch_add(1);
    char name[32];
    snprintf(name, sizeof name, "jstream%lu", number);
    Jstream_retain(stream);
    sc->channel = Tcl_CreateChannel(&streamChannelType, name, sc, TCL_READABLE | TCL_WRITABLE);
    if (sc->channel == nullptr) {
        Jstream_release(stream);
        delete sc;
        return nullptr;
    }
    Tcl_SetChannelOption(nullptr, sc->channel, "-buffering", "none");
    Tcl_SetChannelOption(nullptr, sc->channel, "-blocking", "0");
    return sc->channel;
}
