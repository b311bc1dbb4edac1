/*
 * jovdio.cpp -- the `jovdio` command: the per-interpreter table of output
 * streams and the create, delete, send, drain, space, flush and play
 * subcommands. The device layer lives in the module's src/linux, the WAVE
 * reader in its src/riff.cpp.
 */
#include "jovdio/jovdio.h"

#include "jovdio_platform.h"
#include "riff.h"

#include <string.h>

#include <new>
#include <string>

#include "jovsal/assert.h"
#include "vornpkg/guard.h"
#include "vornpkg/tclcompat.h"

namespace {

// Gives scripts named handles for output devices and plays whole WAVE sources. Jovdio_Init hangs
// one State on the interpreter, and jovdioCmd receives it as client data, so handles are private
// to that interpreter. create opens a device and files it under a new name; the other stream
// subcommands look that name up first. play bypasses the table: it reads the source into memory,
// parses it, and runs a temporary device until the sound has ended, blocking the caller meanwhile.
constexpr const char *kAssocKey = "jovdio";
/* The most bytes a WAVE source may hold (a larger one is refused). */
constexpr int64_t kMaxWaveBytes = int64_t(1) << 30;
/* Playback writes in pieces of at most this many bytes. */
constexpr int kPiece = 8192;
/* The one message of a device that cannot be opened or played on. */
constexpr const char *kNoDevice = "failed to open audio stream.";

// Value of one table entry. It owns its device, which is non-null from createStream until delete
// or deleteState closes it.
struct Stream {
    JovdioDevice *device;
};

struct State {
    Tcl_Interp *interp;
    Tcl_HashTable streams;
    // Only ever counts up, so a deleted stream's name is not handed out again: after audio0 is
    // deleted the next stream is audio1.
    unsigned long counter;
};

// Runs when the interpreter's associated data is torn down. Devices and Stream objects go first,
// since deleting the hash table frees only its entries, not what their values point to.
void deleteState(ClientData data, Tcl_Interp *)
{
    auto *state = static_cast<State *>(data);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&state->streams, &search); e != nullptr;
         e = Tcl_NextHashEntry(&search)) {
        auto *stream = static_cast<Stream *>(Tcl_GetHashValue(e));
        JovdioP_close(stream->device);
        delete stream;
    }
    Tcl_DeleteHashTable(&state->streams);
    delete state;
}

int fail(Tcl_Interp *interp, const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    return TCL_ERROR;
}

// Checks every option before the device is opened, so a bad argument leaves nothing to undo.
// Options come in pairs, a repeated one overrides the earlier, and those left out keep the
// defaults of one channel, 11025 Hz and 16 bits.
int createStream(Tcl_Interp *interp, State *state, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-channels", "-rate", "-format", nullptr};
    int channels = 1, rate = 11025, format = 16;
    for (int i = 2; i < objc; i += 2) {
        int option;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return fail(interp, std::string("missing value after ") + options[option] + " option");
        }
        int value;
        if (Tcl_GetIntFromObj(interp, objv[i + 1], &value) != TCL_OK) {
            return TCL_ERROR;
        }
        if (option == 0) {
            if (value != 1 && value != 2) {
                return fail(interp, "invalid number of channels. Should be 1 or 2.");
            }
            channels = value;
        } else if (option == 1) {
            if (value < 1 || value > 262144) {
                return fail(interp, "invalid rate");
            }
            rate = value;
        } else {
            if (value != 8 && value != 16) {
                return fail(interp, "invalid format. Should be 8 or 16.");
            }
            format = value;
        }
    }
    JovdioDevice *device =
        JovdioP_open(rate, channels, format == 16 ? JovdioFormat::Linear16 : JovdioFormat::Linear8);
    if (device == nullptr) {
        return fail(interp, kNoDevice);
    }
    auto *stream = new (std::nothrow) Stream{device};
    std::string name;
    Tcl_HashEntry *entry = nullptr;
    int isNew = 0;
    // Tries names until the table reports a new one, so an existing entry is never overwritten. If
    // the allocation failed the loop is skipped and entry stays null, which leads to the cleanup
    // below.
    while (stream != nullptr) {
        name = "audio" + std::to_string(state->counter++);
        entry = Tcl_CreateHashEntry(&state->streams, name.c_str(), &isNew);
        if (isNew) {
            break;
        }
    }
    if (stream == nullptr || entry == nullptr) {
        JovdioP_close(device);
        delete stream;
        return fail(interp, "could not create a new entry for stream.");
    }
    JOV_ASSERT(isNew && stream->device == device);
    Tcl_SetHashValue(entry, stream);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
    return TCL_OK;
}

/* Reads a whole channel, refusing more than kMaxWaveBytes. */
bool readAll(Tcl_Channel channel, std::string *bytes)
{
    char buffer[65536];
    bytes->clear();
    for (;;) {
        int n = Tcl_Read(channel, buffer, sizeof buffer);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            // Zero bytes counts as success only at end of file. A non-blocking channel that merely
            // has nothing to deliver yet is a failure, not a short file.
            return Tcl_Eof(channel) != 0;
        }
        // Tested before appending, so the string never grows past the limit; a source of exactly
        // kMaxWaveBytes is still accepted.
        if (static_cast<int64_t>(bytes->size()) + n > kMaxWaveBytes) {
            return false;
        }
        bytes->append(buffer, static_cast<size_t>(n));
    }
}

/* Why a play command failed. */
enum class PlayResult {
    Played,
    NoRiff,   /* the source holds no valid RIFF WAVE data */
    NoDevice, /* the device could not be opened, or refused the samples */
};

/* Plays parsed samples to the end on a device of their own; NoDevice when
 * the device cannot be opened or a write or the final flush fails. */
PlayResult playWave(const RiffWave &wave)
{
    JovdioDevice *device = JovdioP_open(
        wave.rate, wave.channels, wave.bits == 16 ? JovdioFormat::Linear16 : JovdioFormat::Linear8);
    if (device == nullptr) {
        return PlayResult::NoDevice;
    }
    bool ok = true;
    for (size_t at = 0; at < wave.size && ok;) {
        // 20000 bytes go out as 8192, 8192 and 3616. kPiece is a multiple of the possible frame
        // sizes 1, 2 and 4, so no piece splits a frame; JovdioP_write would drop the partial one.
        int piece = static_cast<int>(wave.size - at < size_t(kPiece) ? wave.size - at : size_t(kPiece));
        JOV_ASSERT(piece > 0 && piece <= kPiece && at + size_t(piece) <= wave.size);
        ok = JovdioP_write(device, wave.data + at, piece) >= 0;
        at += static_cast<size_t>(piece);
    }
    // The flush stands left of the && so that it runs even after a failed write. It waits for the
    // queued sound to finish, which JovdioP_close does not do.
    ok = JovdioP_flush(device) == 0 && ok;
    JovdioP_close(device);
    return ok ? PlayResult::Played : PlayResult::NoDevice;
}

/* Reads and plays a channel's WAVE data. */
PlayResult playChannel(Tcl_Channel channel)
{
    // Must outlive playWave: riffParse copies no samples, and wave.data points into this buffer.
    std::string bytes;
    RiffWave wave;
    const char *why = nullptr;
    if (!readAll(channel, &bytes) ||
        !riffParse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &wave, &why)) {
        return PlayResult::NoRiff;
    }
    return playWave(wave);
}

// Collects the sources first and then acts on one: -file wins over -channel, and -channel over
// -data, whatever their order on the command line.
int playCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?options?");
        return TCL_ERROR;
    }
    Tcl_Obj *file = nullptr, *channelName = nullptr, *data = nullptr;
    for (int i = 2; i + 1 < objc; i += 2) {
        const char *word = Tcl_GetString(objv[i]);
        if (strcmp(word, "-file") == 0) {
            file = objv[i + 1];
        } else if (strcmp(word, "-channel") == 0) {
            channelName = objv[i + 1];
        } else if (strcmp(word, "-data") == 0) {
            data = objv[i + 1];
        } else {
            return fail(interp, std::string("unknown option \"") + word + "\"");
        }
    }
    if (file != nullptr) {
        vorn::FileChannel channel;
        if (!channel.open(interp, file, "r")) {
            return TCL_ERROR;
        }
        PlayResult played = playChannel(channel.get());
        channel.close();
        if (played == PlayResult::NoRiff) {
            return fail(interp, std::string("file \"") + Tcl_GetString(file) + "\" does not contain valid RIFF data");
        }
        if (played == PlayResult::NoDevice) {
            return fail(interp, kNoDevice);
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (channelName != nullptr) {
        int mode = 0;
        const char *name = Tcl_GetString(channelName);
        Tcl_Channel channel = Tcl_GetChannel(interp, name, &mode);
        // An unknown channel, or one not open for reading, gets the same message as bad data. The
        // channel belongs to the script, so it is read from its current position and left open.
        PlayResult played =
            channel != nullptr && (mode & TCL_READABLE) ? playChannel(channel) : PlayResult::NoRiff;
        if (played == PlayResult::NoRiff) {
            return fail(interp, std::string("channel \"") + name + "\" does not contain valid RIFF data");
        }
        if (played == PlayResult::NoDevice) {
            return fail(interp, kNoDevice);
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (data != nullptr && Tcl_GetBytesFromObj(nullptr, data, nullptr) != nullptr) {
        return fail(interp, "playing RIFF from data not yet implemented");
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int jovdioCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *state = static_cast<State *>(clientData);
    static const char *const options[] = {"create", "delete", "send", "drain", "space", "flush", "play", nullptr};
    // Values index the options table above, so both lists must keep the same order.
    enum { CREATE, DELETE, SEND, DRAIN, SPACE, FLUSH, PLAY };
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int option;
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &option) != TCL_OK) {
        return TCL_ERROR;
    }
    if (option == CREATE) {
        return createStream(interp, state, objc, objv);
    }
    if (option == PLAY) {
        return playCommand(interp, objc, objv);
    }
    // Counts the words jovdio, subcommand and stream name, plus the data for send.
    int wanted = option == SEND ? 4 : 3;
    if (objc != wanted) {
        Tcl_WrongNumArgs(interp, 2, objv, option == SEND ? "stream data" : "stream");
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[2]);
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&state->streams, name);
    if (entry == nullptr) {
        return fail(interp, std::string("stream \"") + name + "\" doesn't exist");
    }
    auto *stream = static_cast<Stream *>(Tcl_GetHashValue(entry));
    switch (option) {
    case DELETE:
        JovdioP_close(stream->device);
        delete stream;
        Tcl_DeleteHashEntry(entry);
        Tcl_ResetResult(interp);
        return TCL_OK;
    // Answers with the bytes accepted, in whole frames: 10 bytes sent to a 16-bit stereo stream,
    // with 4-byte frames, give 8. A value with no byte form, or an empty one, gives 0 without
    // touching the device.
    case SEND: {
        Tcl_Size length = 0;
        const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, objv[3], &length);
        int sent = 0;
        if (bytes != nullptr && length > 0) {
            sent = JovdioP_write(stream->device, bytes, static_cast<int>(length));
        }
        Tcl_SetObjResult(interp, Tcl_NewIntObj(sent));
        return TCL_OK;
    }
    // Throws away what is queued, unlike ALSA's own drain, which plays it out; that is flush here.
    case DRAIN:
        JovdioP_drain(stream->device);
        Tcl_ResetResult(interp);
        return TCL_OK;
    case SPACE:
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(JovdioP_space(stream->device)));
        return TCL_OK;
    // Blocks the interpreter until everything queued has been heard. The stream can take more data
    // afterwards.
    case FLUSH:
        JovdioP_flush(stream->device);
        Tcl_ResetResult(interp);
        return TCL_OK;
    default:
        return TCL_OK;
    }
}

} // namespace

int Jovdio_Init(Tcl_Interp *interp)
{
    // Has to come before any other Tcl call, since with stubs those calls go through the table
    // this fills in.
    if (Tcl_InitStubs(interp, VORN_TCL_STUBS_VERSION, 0) == nullptr) {
        return TCL_ERROR;
    }
    // A repeated init in the same interpreter finds the existing state, so open streams and the
    // name counter survive.
    auto *state = static_cast<State *>(Tcl_GetAssocData(interp, kAssocKey, nullptr));
    if (state == nullptr) {
        state = new (std::nothrow) State;
        if (state == nullptr) {
            return fail(interp, "out of memory");
        }
        state->interp = interp;
        state->counter = 0;
        Tcl_InitHashTable(&state->streams, TCL_STRING_KEYS);
        Tcl_SetAssocData(interp, kAssocKey, deleteState, state);
    }
    // No delete procedure is given because the state belongs to the associated data; removing the
    // command alone must not free it.
    Tcl_CreateObjCommand(interp, "jovdio", jovdioCmd, state, nullptr);
    return Tcl_PkgProvide(interp, JOVDIO_PACKAGE_NAME, JOVDIO_PACKAGE_VERSION);
}
