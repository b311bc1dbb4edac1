/*
 * js_std_linux.cpp -- the native object behind the module "std" on Linux: the
 * engine class FILE over C streams (files, pipes, temporary files, the
 * standard streams), formatted output through the framework's formatter,
 * errno Errors, environment, exit, gc, evalScript and loadScript. The os
 * module and the system poll live in js_system_linux.cpp.
 */
#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Interrupt.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/Stack.h>
#include <js/String.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../jovscript_platform.h"
#include "js_system_state.h"
#include "jovsal/format.h"

namespace jovjs {

// Paths, modes, format strings and written text all pass through here, so a change of encoding in
// this call changes all of them at once. False means the conversion failed, and callers hand that
// straight back to the engine.
bool toText(JSContext *cx, JS::HandleValue value, std::string &out)
{
    return valueToCesu8(cx, value, out);
}

// Finds the first byte at or above 0x80 and picks the cheaper route when there is none. An empty
// input also counts as ASCII, because i equals length at once, and gives an empty string.
bool setString(JSContext *cx, JS::MutableHandleValue rval, const char *bytes, size_t length)
{
    size_t i = 0;
    while (i < length && (unsigned char)bytes[i] < 0x80) {
        i++;
    }
    JSString *s = nullptr;
    if (i == length) {
        // This call makes one character of each byte, which is right just for ASCII. The two UTF-8
        // bytes C3 A9 would come out as two characters, so such text takes the decoding branch
        // below.
        s = JS_NewStringCopyN(cx, bytes, length);
    } else {
        std::u16string units = decodeHostText(bytes, length);
        s = JS_NewUCStringCopyN(cx, units.data(), units.size());
    }
    if (s == nullptr) {
        return false;
    }
    rval.setString(s);
    return true;
}

// Converts a script value to a whole number from 0 to 2^53 - 1, the range in which a double holds
// each integer exactly. Undefined and NaN give 0, 2.9 gives 2 and -0.5 gives 0, while -1 and
// Infinity throw a RangeError.
bool toIndex(JSContext *cx, JS::HandleValue value, uint64_t *out)
{
    double d = 0;
    if (!value.isUndefined() && !JS::ToNumber(cx, value, &d)) {
        return false;
    }
    // d != d is true for NaN alone. Truncating before the range test is what lets -0.5 through as
    // zero; the test must come before the cast, since casting an out-of-range double to uint64_t
    // is undefined.
    d = d != d ? 0 : std::trunc(d);
    if (d < 0 || d > 9007199254740991.0) {
        throwError(cx, "RangeError", "invalid array index");
        return false;
    }
    *out = (uint64_t)d;
    return true;
}

// Always answers false, so that a native can end with "return throwErrno(cx, error)" and leave the
// exception pending.
bool throwErrno(JSContext *cx, int error)
{
    JS::RootedObject object(cx, JovJSSystem_newErrnoError(cx, error));
    if (object == nullptr) {
        // The Error object itself could not be built. The failure that caused this is dropped and
        // null is thrown in its place, so the script still sees a throw.
        JS_ClearPendingException(cx);
        JS::RootedValue null(cx, JS::NullValue());
        JS_SetPendingException(cx, null);
        return false;
    }
    JS::RootedValue value(cx, JS::ObjectValue(*object));
    JS_SetPendingException(cx, value);
    return false;
}

} // namespace jovjs

// Builds the Error without throwing it: throwErrno makes it pending, while stdNewErrnoError
// returns it to the script as a plain value. On null, the exception left pending is the engine's
// own.
JSObject *JovJSSystem_newErrnoError(JSContext *cx, int error)
{
    JS::RootedString message(cx, JS_NewStringCopyZ(cx, strerror(error)));
    JS::RootedObject stack(cx);
    if (message == nullptr || !JS::CaptureCurrentStack(cx, &stack)) {
        return nullptr;
    }
    // The error carries an empty file name with line and column 0; where it came from is told by
    // the stack captured above.
    JS::RootedString file(cx, JS_GetEmptyString(cx));
    JS::RootedValue value(cx);
    if (!JS::CreateError(cx, JSEXN_ERR, stack, file, 0, 0, nullptr, message, JS::NothingHandleValue, &value)) {
        return nullptr;
    }
    JS::RootedObject object(cx, &value.toObject());
    // Attributes of 0 keep "errno" out of enumeration while scripts can still read and change it.
    if (!JS_DefineProperty(cx, object, "errno", error, 0)) {
        return nullptr;
    }
    return object;
}

namespace {

using namespace jovjs;

/* ---- formatted output ---- */

struct FormatCall {
    // State of one formatting call, shared by formatSink, which takes the output, and formatArg,
    // which supplies the arguments. A null stream means the text is gathered here for sprintf;
    // otherwise it goes to the stream and the text fields stay unused.
    FormatCall(JSContext *c, unsigned n, const JS::Value *v, FILE *s) : cx(c), argc(n), argv(v), stream(s) {}
    JSContext *cx;
    unsigned argc;
    const JS::Value *argv;
    FILE *stream;
    /* The text made so far (sprintf): in `small` while it fits, then all
     * of it in `out`, so that a short result costs no allocation. */
    char small[256];
    // Bytes of small in use, at most 256. No terminator is stored, so text() must be read together
    // with length().
    size_t used = 0;
    bool spilled = false;
    std::string out;
    /* Texts of %s arguments, alive until the formatter has copied them. */
    std::string texts[4];
    // Next free entry of texts. The first four %s arguments use the fixed array and later ones go
    // to moreTexts.
    unsigned nextText = 0;
    std::vector<std::string> moreTexts;
    const char *text() const { return spilled ? out.data() : small; }
    size_t length() const { return spilled ? out.size() : used; }
};

// Output callback of the formatter. For sprintf, a piece that exactly fills small still fits: with
// 250 bytes used, 6 more stay there, but 7 more copy the 250 into out and append, giving 257
// there. Once spilled is set, later pieces go to out even if they are short, which keeps the text
// in order.
void formatSink(void *data, const char *bytes, size_t count, size_t)
{
    auto *call = static_cast<FormatCall *>(data);
    if (call->stream != nullptr) {
        fwrite(bytes, 1, count, call->stream);
    } else if (!call->spilled && count <= sizeof call->small - call->used) {
        memcpy(call->small + call->used, bytes, count);
        call->used += count;
    } else {
        if (!call->spilled) {
            call->out.assign(call->small, call->used);
            call->spilled = true;
        }
        call->out.append(bytes, count);
    }
}

std::string *textSlot(FormatCall *call)
{
    if (call->nextText < 4) {
        return &call->texts[call->nextText++];
    }
    // Reserving before the first element is added keeps the strings in place as more follow.
    // Growth would move them and leave the formatter with pointers into freed memory, as formatArg
    // hands out c_str() of each slot. Repeating the call with the same argc changes nothing.
    call->moreTexts.reserve(call->argc);
    call->moreTexts.emplace_back();
    return &call->moreTexts.back();
}

/* The first code point of a string, 0 for the empty string. */
bool firstCodePoint(JSContext *cx, JSString *string, uint32_t *out)
{
    size_t length = JS_GetStringLength(string);
    char16_t unit = 0, next = 0;
    *out = 0;
    if (length == 0) {
        return true;
    }
    if (!JS_GetStringCharAt(cx, string, 0, &unit)) {
        return false;
    }
    *out = unit;
    // A high surrogate joins with the low surrogate after it: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. A surrogate without its partner is returned as it stands.
    if (unit >= 0xD800 && unit < 0xDC00 && length > 1) {
        if (!JS_GetStringCharAt(cx, string, 1, &next)) {
            return false;
        }
        if (next >= 0xDC00 && next < 0xE000) {
            *out = 0x10000 + ((uint32_t)(unit - 0xD800) << 10) + (next - 0xDC00);
        }
    }
    return true;
}

/* Argument index + 1 of the call converted to what the directive asks for;
 * -1 for a missing argument, a failed conversion or a bad character. */
int32_t formatArg(void *data, JovFormatArg *arg, int32_t index, int32_t kind)
{
    auto *call = static_cast<FormatCall *>(data);
    JSContext *cx = call->cx;
    // argv[0] is the format, so argument index sits at argv[index + 1]. With argc 3, indexes 0 and
    // 1 are valid and index 2 is refused.
    if (index < 0 || (unsigned)index + 1 >= call->argc) {
        return -1;
    }
    // The call's arguments are already traced by the engine, so a handle can point straight at the
    // slot and needs no extra root, even though the conversions below may run script and collect
    // garbage.
    JS::HandleValue value = JS::HandleValue::fromMarkedLocation(&call->argv[index + 1]);
    switch (kind) {
    case JOVFORMAT_KIND_INT32:
    case JOVFORMAT_KIND_UINT32: {
        int32_t v = 0;
        // Both 32-bit kinds use the wrapping ToInt32 and differ just in the cast: -1 stays -1 when
        // signed and becomes 4294967295 when unsigned.
        if (!JS::ToInt32(cx, value, &v)) {
            return -1;
        }
        if (kind == JOVFORMAT_KIND_INT32) {
            JovFormatArg_setInt(arg, v);
        } else {
            JovFormatArg_setUInt(arg, (uint32_t)v);
        }
        return 0;
    }
    case JOVFORMAT_KIND_INT64: {
        int64_t v = 0;
        if (!JS::ToInt64(cx, value, &v)) {
            return -1;
        }
        JovFormatArg_setInt64(arg, v);
        return 0;
    }
    case JOVFORMAT_KIND_UINT64: {
        uint64_t v = 0;
        // Unlike the 32-bit case this does not wrap: toIndex throws a RangeError for a negative
        // value or one above 2^53 - 1.
        if (!toIndex(cx, value, &v)) {
            return -1;
        }
        JovFormatArg_setUInt64(arg, v);
        return 0;
    }
    case JOVFORMAT_KIND_DOUBLE: {
        double v = 0;
        if (!JS::ToNumber(cx, value, &v)) {
            return -1;
        }
        JovFormatArg_setDouble(arg, v);
        return 0;
    }
    case JOVFORMAT_KIND_POINTER:
        // The argument has to be present, but its value is not looked at: a pointer directive is
        // given null, so no engine address reaches the output.
        JovFormatArg_setPointer(arg, nullptr);
        return 0;
    case JOVFORMAT_KIND_CHAR: {
        uint32_t code = 0;
        // A string gives its first code point and any other value is taken as a code point number,
        // so "A" and 65 print the same character. An empty string gives code 0.
        if (value.isString()) {
            if (!firstCodePoint(cx, value.toString(), &code)) {
                return -1;
            }
        } else {
            int32_t v = 0;
            if (!JS::ToInt32(cx, value, &v)) {
                return -1;
            }
            /* Negative characters are refused rather than wrapped. */
            if (v < 0) {
                return -1;
            }
            code = (uint32_t)v;
        }
        if (code > 0x10FFFF) {
            return -1;
        }
        JovFormatArg_setChar(arg, code);
        return 0;
    }
    case JOVFORMAT_KIND_STRING: {
        std::string *text = textSlot(call);
        if (!toText(cx, value, *text)) {
            return -1;
        }
        JovFormatArg_setString(arg, text->c_str(), text->size());
        return 0;
    }
    default:
        return -1;
    }
}

} // namespace

// Common body of printf and sprintf. With a stream the result is the formatter's count, without
// one it is the text. argv[0] is the format and the rest are its arguments, so callers pass their
// argument array unshifted.
bool JovJSSystem_printf(JSContext *cx, unsigned argc, const JS::Value *argv, FILE *stream,
                        JS::MutableHandleValue rval)
{
    if (stream != nullptr && argc == 0) {
        rval.setInt32(0);
        return true;
    }
    std::string format;
    if (argc == 0 || !toText(cx, JS::HandleValue::fromMarkedLocation(&argv[0]), format)) {
        // The two uses differ when the format can't be converted: printing drops the exception and
        // answers 0, while sprintf lets the exception through. With no arguments at all, sprintf
        // gives the empty string.
        if (stream != nullptr) {
            JS_ClearPendingException(cx);
            rval.setInt32(0);
            return true;
        }
        if (argc == 0) {
            rval.setString(JS_GetEmptyString(cx));
            return true;
        }
        return false;
    }
    FormatCall call(cx, argc, argv, stream);
    // The same call object is passed twice, once as the sink's data and once as the argument
    // source's data.
    int n = jovsal_znprintf(formatSink, &call, formatArg, &call, (size_t)-1, format.c_str());
    // Tested before n, so that an exception thrown while converting an argument, for example by a
    // script's valueOf, reaches the script instead of the general RangeError below. Output already
    // sent to a stream stays written.
    if (JS_IsExceptionPending(cx)) {
        return false;
    }
    if (stream != nullptr) {
        rval.setInt32(n);
        return true;
    }
    if (n < 0) {
        throwError(cx, "RangeError", "invalid arguments");
        return false;
    }
    return setString(cx, rval, call.text(), call.length());
}

namespace {

/* ---- FILE ---- */

struct FileRecord {
    // Null once the stream is closed. thisFile turns that into EBADF, and closeRecord relies on it
    // to avoid closing twice.
    FILE *stream = nullptr;
    // False for the standard streams: collecting their object then frees the record and leaves the
    // stream open.
    bool closeInFinalizer = false;
    // Chooses pclose over fclose; a stream from popen needs pclose, which also waits for the child
    // process.
    bool pipe = false;
    char *line = nullptr; /* getline's buffer, kept between calls */
    size_t lineCapacity = 0;
    /* Lines read ahead from a regular file opened only for reading: getline
     * takes lines from this buffer, and every other method first gives the
     * unread bytes back to the stream (syncAhead), so that positions, eof
     * and reads stay those of a stream read line by line. */
    bool readAhead = false;
    bool aheadFilled = false; /* the stream has read past the lines handed out */
    bool aheadAscii = false;  /* ahead[0, aheadEnd) is ASCII: lines share one base string */
    bool lineEof = false;     /* a plain getline would have met the end of the file */
    std::vector<char> ahead;
    // The unread bytes are ahead[aheadPos, aheadEnd). The vector is usually longer than aheadEnd,
    // and what lies past it is leftover content.
    size_t aheadPos = 0, aheadEnd = 0;
};

/* Reserved slots of a FILE object: its record, and the string holding the
 * read-ahead buffer's text that the lines handed out depend on. */
enum { kFileRecordSlot, kFileBaseSlot, kFileSlots };

// Used by both the script's close() and the finaliser. Clearing stream afterwards makes a second
// call do nothing but report 0. status may be null when the caller has no use for the result.
void closeRecord(FileRecord *record, int *status)
{
    int result = 0;
    if (record->stream != nullptr) {
        result = record->pipe ? pclose(record->stream) : fclose(record->stream);
    }
    record->stream = nullptr;
    if (status != nullptr) {
        *status = result;
    }
}

void fileFinalize(JS::GCContext *, JSObject *object)
{
    auto *record = JS::GetMaybePtrFromReservedSlot<FileRecord>(object, kFileRecordSlot);
    // newFile creates the object before its record, so an object whose record could not be
    // allocated arrives here with an empty slot.
    if (record == nullptr) {
        return;
    }
    if (record->closeInFinalizer) {
        closeRecord(record, nullptr);
    }
    // getline allocates this buffer with malloc, so it is released with free; freeing null is
    // harmless when getline was not used.
    free(record->line);
    delete record;
}

const JSClassOps fileOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fileFinalize, nullptr, nullptr,
                            nullptr};
// Foreground finalisation keeps fileFinalize off the engine's background sweeping thread, so
// streams are closed on the thread that runs the script.
const JSClass fileClass = {"FILE", JSCLASS_HAS_RESERVED_SLOTS(kFileSlots) | JSCLASS_FOREGROUND_FINALIZE, &fileOps, nullptr,
                           nullptr, nullptr};

/* A new FILE object over the stream; on failure the stream is closed when
 * the object would have owned it. */
bool newFile(JSContext *cx, FILE *stream, bool owned, bool pipe, JS::MutableHandleValue rval, bool readAhead = false)
{
    SystemState &state = systemState(cx);
    // The prototype is the one makeStdObject stored in the system state. Before that has run the
    // object gets a null prototype and so has no methods.
    JS::RootedObject proto(cx, state.fileProto ? state.fileProto->get() : nullptr);
    JS::RootedObject object(cx, JS_NewObjectWithGivenProto(cx, &fileClass, proto));
    auto *record = object != nullptr ? new (std::nothrow) FileRecord : nullptr;
    if (record == nullptr) {
        if (owned) {
            pipe ? pclose(stream) : fclose(stream);
        }
        // If the object itself could not be made, the engine has already reported why; just the
        // failed record allocation needs reporting here.
        if (object != nullptr) {
            JS_ReportOutOfMemory(cx);
        }
        return false;
    }
    record->stream = stream;
    record->closeInFinalizer = owned;
    record->pipe = pipe;
    record->readAhead = readAhead;
    JS::SetReservedSlot(object, kFileRecordSlot, JS::PrivateValue(record));
    rval.setObject(*object);
    return true;
}

/* Gives the bytes read ahead and not handed out back to the stream: its
 * position, end-of-file flag and buffer are then those of a stream whose
 * lines were read one by one. */
void syncAhead(JSObject *object, FileRecord *record)
{
    // Nothing was read ahead, so the stream's position is already right. This is the usual path
    // for streams without read-ahead.
    if (!record->aheadFilled) {
        return;
    }
    // Must be computed before the positions are reset. If 16384 bytes were read and lines covering
    // 100 of them handed out, 16284 are unread and the seek below puts the stream back at offset
    // 100.
    off_t unread = (off_t)(record->aheadEnd - record->aheadPos);
    record->aheadFilled = false;
    record->aheadPos = record->aheadEnd = 0;
    // The base string matches the buffer being dropped. Lines already handed out keep that string
    // alive themselves, so letting go of it here does not affect them.
    JS::SetReservedSlot(object, kFileBaseSlot, JS::UndefinedValue());
    if (!ferror(record->stream)) {
        fseeko(record->stream, -unread, SEEK_CUR); /* also clears the end-of-file flag */
        // The seek cleared the end-of-file flag even where a line-by-line reader would have met
        // the end. Reading one byte sets it again; if the file has grown since, the byte goes back
        // and the flag stays clear.
        if (record->lineEof) {
            int c = getc(record->stream); /* at the end: sets the flag again */
            if (c != EOF) {
                ungetc(c, record->stream);
            }
        }
    }
    // Lets a later getline try the stream again, for instance after a seek back to the start.
    record->lineEof = false;
}

/* This FILE's record with an open stream; throws (engine TypeError for a
 * foreign this, errno EBADF once closed) and answers null otherwise. Lines
 * read ahead are given back unless the caller is getline. */
FileRecord *thisFile(JSContext *cx, JS::CallArgs &args, bool keepAhead = false)
{
    if (!args.thisv().isObject()) {
        throwError(cx, "TypeError", "FILE object expected");
        return nullptr;
    }
    JS::RootedObject object(cx, &args.thisv().toObject());
    // Given args, JS_InstanceOf reports the TypeError itself, so there is nothing to throw here.
    if (!JS_InstanceOf(cx, object, &fileClass, &args)) {
        return nullptr;
    }
    auto *record = JS::GetMaybePtrFromReservedSlot<FileRecord>(object, kFileRecordSlot);
    if (record == nullptr || record->stream == nullptr) {
        throwErrno(cx, EBADF);
        return nullptr;
    }
    // Has to happen before the caller touches the stream: tell, seek, eof and the reads and writes
    // would otherwise see the position at the end of the buffer, not after the last line handed
    // out.
    if (!keepAhead) {
        syncAhead(object, record);
    }
    return record;
}

// The result of fclose or pclose is not passed on; the script gets undefined. For a pipe this call
// blocks until the child ends. Any later method on the object throws EBADF.
bool fileClose(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    if (record == nullptr) {
        return false;
    }
    closeRecord(record, nullptr);
    args.rval().setUndefined();
    return true;
}

// Converts and writes one argument at a time, so if the third fails to convert, the first two are
// already written. Lengths are passed explicitly, so a zero byte inside the text does not cut it
// short.
bool writeStrings(JSContext *cx, const JS::CallArgs &args, FILE *stream)
{
    std::string text;
    for (unsigned i = 0; i < args.length(); i++) {
        if (!toText(cx, args[i], text)) {
            return false;
        }
        fwrite(text.data(), 1, text.size(), stream);
    }
    return true;
}

bool filePuts(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    if (record == nullptr || !writeStrings(cx, args, record->stream)) {
        return false;
    }
    args.rval().setUndefined();
    return true;
}

bool filePrintf(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    return record != nullptr && JovJSSystem_printf(cx, args.length(), args.array(), record->stream, args.rval());
}

bool fileFlush(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    if (record == nullptr) {
        return false;
    }
    fflush(record->stream);
    args.rval().setUndefined();
    return true;
}

// The position is a double, exact up to 2^53. A stream that has no position, such as a pipe, gives
// -1 and no exception.
bool fileTell(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    if (record == nullptr) {
        return false;
    }
    args.rval().setNumber((double)ftello(record->stream));
    return true;
}

// whence is passed to C as a number, on Linux 0 for the start, 1 for the current position and 2
// for the end. A relative seek counts from the last line handed out, since thisFile has already
// returned the unread bytes.
bool fileSeek(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    int64_t offset = 0;
    int32_t whence = 0;
    if (record == nullptr || !JS::ToInt64(cx, args.get(0), &offset) || !JS::ToInt32(cx, args.get(1), &whence)) {
        return false;
    }
    /* 64-bit offsets: positions past 2 GiB stay exact. */
    if (fseeko(record->stream, (off_t)offset, whence) < 0) {
        return throwErrno(cx, errno != 0 ? errno : EBADF);
    }
    args.rval().setUndefined();
    return true;
}

// For a file holding "a" and a newline, eof() after the first getline is false although the
// read-ahead met the end, because syncAhead clears the flag. Without that newline, getline has set
// lineEof, the flag is set again and eof() is true.
bool fileEof(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    if (record == nullptr) {
        return false;
    }
    args.rval().setBoolean(feof(record->stream) != 0);
    return true;
}

bool fileFileno(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    if (record == nullptr) {
        return false;
    }
    args.rval().setInt32(fileno(record->stream));
    return true;
}

/* read/write(buffer, position, length) of an ArrayBuffer range. */
bool fileTransfer(JSContext *cx, unsigned argc, JS::Value *vp, bool writing)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    uint64_t position = 0, length = 0;
    if (record == nullptr || !toIndex(cx, args.get(1), &position) || !toIndex(cx, args.get(2), &length)) {
        return false;
    }
    // Looked up after the numbers are converted, because a valueOf run by toIndex may detach the
    // buffer or trigger a collection. From here to the transfer no script runs, so the raw
    // pointers stay valid.
    JSObject *buffer = args.get(0).isObject() ? &args.get(0).toObject() : nullptr;
    if (buffer == nullptr || !JS::IsArrayBufferObject(buffer)) {
        throwError(cx, "TypeError", "ArrayBuffer expected");
        return false;
    }
    size_t size = 0;
    bool shared = false;
    uint8_t *bytes = nullptr;
    JS::GetArrayBufferLengthAndData(buffer, &size, &shared, &bytes);
    // The first test catches wrap-around of the sum. For a buffer of 16 bytes, position 10 with
    // length 6 is accepted and with length 7 is refused; position 16 with length 0 is also
    // accepted.
    if (position + length < position || position + length > size) {
        throwError(cx, "RangeError", "read/write array buffer overflow");
        return false;
    }
    // The count may be smaller than length at the end of the file or on an error, and the script
    // has to compare the two.
    size_t moved = writing ? fwrite(bytes + position, 1, length, record->stream)
                           : fread(bytes + position, 1, length, record->stream);
    args.rval().setNumber((double)moved);
    return true;
}

bool fileRead(JSContext *cx, unsigned argc, JS::Value *vp) { return fileTransfer(cx, argc, vp, false); }
bool fileWrite(JSContext *cx, unsigned argc, JS::Value *vp) { return fileTransfer(cx, argc, vp, true); }

// Smallest size of the read-ahead buffer; aheadGetline makes it larger for longer lines.
constexpr size_t kAheadChunk = 16384;

// Ors all bytes together and tests the top bits once at the end. Ten bytes take one 8-byte word,
// copied with memcpy so that alignment does not matter, and two single bytes, which land in the
// lowest byte and are covered by the mask too.
bool allAscii(const char *bytes, size_t length)
{
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        high |= word;
    }
    for (; i < length; i++) {
        high |= (unsigned char)bytes[i];
    }
    return (high & 0x8080808080808080ull) == 0;
}

/* The next line from the read-ahead buffer, refilled from the stream when
 * it holds no whole line. A line of an ASCII buffer is a dependent string
 * of one string holding the buffer, so that lines cost no allocation of
 * their own; other lines are decoded one by one, as setString does. */
bool aheadGetline(JSContext *cx, JS::HandleObject object, FileRecord *record, JS::MutableHandleValue rval)
{
    // The end has been reported or a last unterminated line handed out. The answer stays null
    // until another method of this FILE runs syncAhead, which clears the mark.
    if (record->lineEof) {
        rval.setNull();
        return true;
    }
    const char *newline = nullptr;
    for (;;) {
        size_t unread = record->aheadEnd - record->aheadPos;
        newline = unread > 0 ? (const char *)memchr(record->ahead.data() + record->aheadPos, '\n', unread) : nullptr;
        // The end-of-file flag counts just when the buffer was filled by this loop. After a
        // syncAhead, aheadFilled is false, so the stream is read at least once before the end is
        // accepted.
        if (newline != nullptr || (record->aheadFilled && (feof(record->stream) || ferror(record->stream)))) {
            break;
        }
        /* Keep the partial line, make room for a chunk after it and read. */
        if (unread > 0) {
            memmove(record->ahead.data(), record->ahead.data() + record->aheadPos, unread);
        }
        // At least twice the partial line, so a long line needs few rounds: 16384 bytes without a
        // newline give a buffer of 32768 and room for 16384 more. It also means there is always
        // free space, so fread is never asked for zero bytes.
        size_t want = std::max(kAheadChunk, unread * 2);
        // Also shrinks the buffer once it is over four times what is needed, so that one huge line
        // does not hold its memory for as long as the file is open.
        if (record->ahead.size() < want || (record->ahead.size() > 4 * want)) {
            record->ahead.resize(want);
            record->ahead.shrink_to_fit();
        }
        record->aheadPos = 0;
        size_t got = fread(record->ahead.data() + unread, 1, record->ahead.size() - unread, record->stream);
        record->aheadEnd = unread + got;
        record->aheadFilled = true;
        // Covers the kept partial line as well as the new bytes. One byte at or above 0x80 sends
        // all lines of this filling through setString, until the next refill decides again.
        record->aheadAscii = allAscii(record->ahead.data(), record->aheadEnd);
        // The bytes have moved, so offsets into the old base string no longer fit; the next ASCII
        // line creates a new one.
        JS::SetReservedSlot(object, kFileBaseSlot, JS::UndefinedValue());
    }
    size_t start = record->aheadPos;
    // With "ab", a newline and "cd" in the buffer at the end of the file, the first call takes [0,
    // 2) and sets aheadPos to 3. The second finds no newline, takes [3, 5) and sets lineEof, and
    // the third answers null.
    size_t end = newline != nullptr ? (size_t)(newline - record->ahead.data()) : record->aheadEnd;
    // Needs both conditions: an empty line has start equal to end too, but with a newline, and
    // must give an empty string instead of null.
    if (newline == nullptr && start == end) {
        record->lineEof = true; /* nothing left: getline's end (or error) */
        rval.setNull();
        return true;
    }
    // Steps over the newline, which is not part of the line returned. A carriage return before it
    // is kept.
    record->aheadPos = newline != nullptr ? end + 1 : end;
    if (newline == nullptr) {
        record->lineEof = true; /* a last line without its newline */
    }
    if (!record->aheadAscii) {
        return setString(cx, rval, record->ahead.data() + start, end - start);
    }
    JS::RootedString base(cx);
    JS::Value held = JS::GetReservedSlot(object, kFileBaseSlot);
    if (held.isString()) {
        base = held.toString();
    } else {
        // Created by the first ASCII line after a refill and shared by the following ones. It
        // holds the whole buffer from index 0, so start and end serve unchanged as offsets into
        // it.
        base = JS_NewStringCopyN(cx, record->ahead.data(), record->aheadEnd);
        if (base == nullptr) {
            return false;
        }
        JS::SetReservedSlot(object, kFileBaseSlot, JS::StringValue(base));
    }
    JSString *line = JS_NewDependentString(cx, base, start, end - start);
    if (line == nullptr) {
        return false;
    }
    rval.setString(line);
    return true;
}

bool fileGetline(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // True keeps the read-ahead buffer; without it each call would seek back and read the same
    // chunk again.
    FileRecord *record = thisFile(cx, args, true);
    if (record == nullptr) {
        return false;
    }
    if (record->readAhead) {
        JS::RootedObject object(cx, &args.thisv().toObject());
        return aheadGetline(cx, object, record, args.rval());
    }
    // getline returns -1 both at the end of the file and on failure. Clearing errno first keeps an
    // old ENOMEM from being taken for this call's. Errors other than ENOMEM give null, the same as
    // the end.
    errno = 0;
    ssize_t n = getline(&record->line, &record->lineCapacity, record->stream);
    if (n < 0) {
        if (errno == ENOMEM) {
            JS_ReportOutOfMemory(cx);
            return false;
        }
        args.rval().setNull();
        return true;
    }
    if (n > 0 && record->line[n - 1] == '\n') {
        n--;
    }
    return setString(cx, args.rval(), record->line, (size_t)n);
}

bool fileReadAsString(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    // With no argument the limit is out of reach and the loop runs until fread returns nothing.
    uint64_t max = UINT64_MAX;
    if (record == nullptr || (!args.get(0).isUndefined() && !toIndex(cx, args[0], &max))) {
        return false;
    }
    std::string data;
    char chunk[65536];
    while (data.size() < max) {
        // The limit counts bytes, not characters. A limit of 100000 reads 65536 bytes and then
        // 34464; it may therefore end inside a multi-byte character.
        size_t want = max - data.size() < sizeof chunk ? (size_t)(max - data.size()) : sizeof chunk;
        size_t n = fread(chunk, 1, want, record->stream);
        if (n == 0) {
            break;
        }
        data.append(chunk, n);
    }
    return setString(cx, args.rval(), data);
}

bool fileGetByte(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    if (record == nullptr) {
        return false;
    }
    // Gives 0 to 255, or -1 (EOF) at the end of the file or on an error.
    args.rval().setInt32(fgetc(record->stream));
    return true;
}

bool filePutByte(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FileRecord *record = thisFile(cx, args);
    int32_t c = 0;
    if (record == nullptr || !JS::ToInt32(cx, args.get(0), &c)) {
        return false;
    }
    // fputc keeps the low 8 bits, so 300 writes and returns 44. A failed write returns -1.
    args.rval().setInt32(fputc(c, record->stream));
    return true;
}

// Installed on the shared prototype by makeStdObject. The numbers set each function's length
// property and are not enforced, which is why the methods read arguments with args.get, giving
// undefined for a missing one.
const JSFunctionSpec fileMethods[] = {
    JS_FN("close", fileClose, 0, 0),       JS_FN("puts", filePuts, 1, 0),
    JS_FN("printf", filePrintf, 1, 0),     JS_FN("flush", fileFlush, 0, 0),
    JS_FN("tell", fileTell, 0, 0),         JS_FN("seek", fileSeek, 2, 0),
    JS_FN("eof", fileEof, 0, 0),           JS_FN("fileno", fileFileno, 0, 0),
    JS_FN("read", fileRead, 3, 0),         JS_FN("write", fileWrite, 3, 0),
    JS_FN("getline", fileGetline, 0, 0),   JS_FN("readAsString", fileReadAsString, 0, 0),
    JS_FN("getByte", fileGetByte, 0, 0),   JS_FN("putByte", filePutByte, 1, 0),
    JS_FS_END,
};

/* ---- opening streams ---- */

/* Modes made only of the allowed characters (at least one). */
bool modeOf(const std::string &mode, const char *allowed)
{
    // Checks characters, not their order: "r+b" passes, while "" and "rt" are refused. A
    // combination such as "+r" passes here and is left to the C library to judge.
    return !mode.empty() && mode.find_first_not_of(allowed) == std::string::npos;
}

bool stdOpen(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path, mode;
    if (!toText(cx, args.get(0), path) || !toText(cx, args.get(1), mode)) {
        return false;
    }
    if (!modeOf(mode, "rwa+b")) {
        return throwErrno(cx, EINVAL);
    }
    FILE *stream = fopen(path.c_str(), mode.c_str());
    if (stream == nullptr) {
        return throwErrno(cx, errno);
    }
    /* Lines of a regular file opened only for reading are read ahead. */
    struct stat info;
    // Other files are excluded because syncAhead has to seek back: a pipe or terminal can't, and
    // read-ahead there would also wait for more input than the line asked for.
    bool readAhead = (mode == "r" || mode == "rb") && fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
    return newFile(cx, stream, true, false, args.rval(), readAhead);
}

bool stdPopen(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string command, mode;
    if (!toText(cx, args.get(0), command) || !toText(cx, args.get(1), mode)) {
        return false;
    }
    if (!modeOf(mode, "rw")) {
        return throwErrno(cx, EINVAL);
    }
    fflush(nullptr); /* the child must not inherit unwritten output */
    FILE *stream = popen(command.c_str(), mode.c_str());
    if (stream == nullptr) {
        return throwErrno(cx, errno);
    }
    return newFile(cx, stream, true, true, args.rval());
}

bool stdFdopen(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t fd = 0;
    std::string mode;
    if (!JS::ToInt32(cx, args.get(0), &fd) || !toText(cx, args.get(1), mode)) {
        return false;
    }
    if (!modeOf(mode, "rwa+b")) {
        return throwErrno(cx, EINVAL);
    }
    FILE *stream = fdopen(fd, mode.c_str());
    if (stream == nullptr) {
        return throwErrno(cx, errno);
    }
    // The FILE now owns the descriptor: close() or the finaliser closes fd as well, so code that
    // still uses the number must keep the object alive.
    return newFile(cx, stream, true, false, args.rval());
}

bool stdTmpfile(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    FILE *stream = tmpfile();
    if (stream == nullptr) {
        return throwErrno(cx, errno);
    }
    // The C library deletes the file when the stream is closed, here at the latest when the FILE
    // object is collected.
    return newFile(cx, stream, true, false, args.rval());
}

/* ---- output, environment, process ---- */

bool stdPuts(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The result is kept rather than returned at once, so that arguments written before a failed
    // conversion are still flushed.
    bool ok = writeStrings(cx, args, stdout);
    /* Console lines go straight to descriptor 1: keep the order. */
    fflush(stdout);
    args.rval().setUndefined();
    return ok;
}

bool stdPrintf(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    bool ok = JovJSSystem_printf(cx, args.length(), args.array(), stdout, args.rval());
    fflush(stdout);
    return ok;
}

bool stdSprintf(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The null stream is what selects text instead of output.
    return JovJSSystem_printf(cx, args.length(), args.array(), nullptr, args.rval());
}

bool stdStrerror(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t error = 0;
    if (!JS::ToInt32(cx, args.get(0), &error)) {
        return false;
    }
    const char *text = strerror(error);
    return setString(cx, args.rval(), text, strlen(text));
}

bool stdNewErrnoError(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t error = 0;
    if (!JS::ToInt32(cx, args.get(0), &error)) {
        return false;
    }
    JSObject *object = JovJSSystem_newErrnoError(cx, error);
    if (object == nullptr) {
        return false;
    }
    args.rval().setObject(*object);
    return true;
}

bool stdGetenv(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string name;
    if (!toText(cx, args.get(0), name)) {
        return false;
    }
    // A variable that is not set gives undefined, while one set to nothing gives an empty string.
    const char *value = getenv(name.c_str());
    if (value == nullptr) {
        args.rval().setUndefined();
        return true;
    }
    return setString(cx, args.rval(), value, strlen(value));
}

bool stdExit(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t status = 0;
    if (!JS::ToInt32(cx, args.get(0), &status)) {
        // A status that can't be converted must not stop the exit, so the exception is dropped.
        // The parent process sees -1 as 255, since just the low 8 bits are passed on.
        JS_ClearPendingException(cx);
        status = -1;
    }
    fflush(stdout);
    // Does not return, so no result is set. Handlers registered with atexit and on_exit run here.
    exit(status);
}

// A collection also finalises unreachable FILE objects, which closes the streams they own and can
// block on a pipe's child.
bool stdGc(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS_GC(cx);
    args.rval().setUndefined();
    return true;
}

/* Turns a SIGINT that arrived during std.evalScript into a catchable
 * InternalError "interrupted". */
bool interruptCallback(JSContext *cx)
{
    uint64_t bit = uint64_t(1) << SIGINT;
    // The order of the tests matters: the bit is cleared just when this context is the one
    // evaluating, so a SIGINT at another time stays pending for its other readers. fetch_and
    // clears the bit and returns the earlier value in one step, so a signal is consumed once.
    if (evaluating.load() == cx && (pendingSignals.fetch_and(~bit) & bit) != 0) {
        throwError(cx, "InternalError", "interrupted");
        // False stops the running script; since an exception is pending, script code can catch it
        // like any other.
        return false;
    }
    return true;
}

bool evalSource(JSContext *cx, const std::string &source, const char *name, JS::MutableHandleValue rval)
{
    std::u16string units = decodeHostText(source.data(), source.size());
    JS::CompileOptions options(cx);
    options.setFileAndLine(name, 1);
    JS::SourceText<char16_t> text;
    return text.init(cx, units.data(), units.size(), JS::SourceOwnership::Borrowed) &&
           JS::Evaluate(cx, options, text, rval);
}

bool stdEvalScript(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string source;
    if (!toText(cx, args.get(0), source)) {
        return false;
    }
    // Registered once per thread, since adding the callback on each call would pile up copies. The
    // flag takes the result, so a failed registration is tried again by the next evalScript.
    static thread_local bool callbackAdded = false;
    if (!callbackAdded) {
        callbackAdded = JS_AddInterruptCallback(cx, interruptCallback);
    }
    SystemState &state = systemState(cx);
    // The earlier value is saved and put back afterwards, so a nested evalScript leaves the outer
    // one interruptible. evalSource reports errors by its return value, so evalDepth and
    // evaluating are restored on failure too.
    JSContext *outer = evaluating.exchange(cx);
    state.evalDepth++;
    bool ok = evalSource(cx, source, "<evalScript>", args.rval());
    state.evalDepth--;
    evaluating.store(outer);
    return ok;
}

bool stdLoadScript(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path, source;
    if (!toText(cx, args.get(0), path)) {
        return false;
    }
    // A missing file throws here, whereas stdLoadFile answers null for it.
    if (JovscriptP_readFile(path.c_str(), source) != 0) {
        std::string message = "could not load '" + path + "'";
        throwError(cx, "ReferenceError", message.c_str());
        return false;
    }
    return evalSource(cx, source, path.c_str(), args.rval());
}

bool stdLoadFile(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path, data;
    if (!toText(cx, args.get(0), path)) {
        return false;
    }
    if (JovscriptP_readFile(path.c_str(), data) != 0) {
        // An unreadable path is an ordinary answer here, not an exception; an empty file gives an
        // empty string, so scripts should compare with null.
        args.rval().setNull();
        return true;
    }
    return setString(cx, args.rval(), data);
}

const JSFunctionSpec stdFunctions[] = {
    JS_FN("exit", stdExit, 1, 0),           JS_FN("gc", stdGc, 0, 0),
    JS_FN("evalScript", stdEvalScript, 1, 0), JS_FN("loadScript", stdLoadScript, 1, 0),
    JS_FN("loadFile", stdLoadFile, 1, 0),   JS_FN("getenv", stdGetenv, 1, 0),
    JS_FN("open", stdOpen, 2, 0),           JS_FN("popen", stdPopen, 2, 0),
    JS_FN("fdopen", stdFdopen, 2, 0),       JS_FN("tmpfile", stdTmpfile, 0, 0),
    JS_FN("puts", stdPuts, 1, 0),           JS_FN("printf", stdPrintf, 1, 0),
    JS_FN("sprintf", stdSprintf, 1, 0),     JS_FN("strerror", stdStrerror, 1, 0),
    JS_FN("newErrnoError", stdNewErrnoError, 1, 0),
    JS_FS_END,
};

// Copied by makeStdObject into the "errnos" object as enumerable properties, so scripts can list
// them. The values come from the system's headers.
const std::pair<const char *, int> kErrnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR},   {"EIO", EIO},       {"EBADF", EBADF},
    {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES}, {"EBUSY", EBUSY},   {"EEXIST", EEXIST},
    {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR}, {"EINVAL", EINVAL}, {"EMFILE", EMFILE}, {"ENOSPC", ENOSPC},
    {"ESPIPE", ESPIPE}, {"EPIPE", EPIPE},   {"ERANGE", ERANGE}, {"ENOSYS", ENOSYS},
};

/* print / console.log of JovJSSystem_addGlobals: the arguments' string
 * forms joined by spaces, one line on standard output. */
bool globalPrint(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string line, piece;
    for (unsigned i = 0; i < args.length(); i++) {
        if (!toText(cx, args[i], piece)) {
            return false;
        }
        line += (i > 0 ? " " : "") + piece;
    }
    line.push_back('\n');
    // The line is complete before anything is written, so a failed conversion prints nothing. This
    // write bypasses stdio's buffer, which is why stdPuts and stdPrintf flush stdout after each
    // call.
    JovscriptP_writeStdout(line.data(), line.size());
    args.rval().setUndefined();
    return true;
}

} // namespace

JSObject *JovJSSystem_moduleLoader(JSContext *cx, const char *name)
{
    std::string file = name != nullptr ? name : "";
    // The size test guards the subtraction: for a name shorter than three characters, size() - 3
    // would wrap around to a huge offset.
    if (file.size() >= 3 && file.compare(file.size() - 3, 3, ".so") == 0) {
        throwError(cx, "ReferenceError", "shared library modules are not supported yet");
        return nullptr;
    }
    std::string source;
    if (JovscriptP_readFile(file.c_str(), source) != 0) {
        std::string message = "could not load module filename '" + file + "'";
        throwError(cx, "ReferenceError", message.c_str());
        return nullptr;
    }
    std::string url = file;
    if (file.find(':') == std::string::npos) {
        char *full = realpath(file.c_str(), nullptr);
        if (full == nullptr) {
            throwError(cx, "TypeError", "realpath failure");
            return nullptr;
        }
        url = std::string("file://") + full;
        // realpath allocated this buffer because it was given null, so it is freed here after the
        // copy into url.
        free(full);
    }
    // The module is compiled under the name as given, while the resolved URL goes to
    // setModuleMeta.
    JS::RootedObject module(cx, compileModule(cx, decodeHostText(source.data(), source.size()), file.c_str()));
    if (module == nullptr || !setModuleMeta(cx, module, url, false)) {
        return nullptr;
    }
    return module;
}

bool JovJSSystem_addGlobals(JSContext *cx)
{
    JovJSContext *context = currentContext(cx);
    if (context == nullptr) {
        return false;
    }
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedObject console(cx, JS_NewPlainObject(cx));
    JS::RootedObject scriptArgs(cx, JS::NewArrayObject(cx, 0));
    // The null checks come first, so a failed allocation stops the chain before any property is
    // defined. A later failure leaves the globals defined so far in place.
    if (global == nullptr || console == nullptr || scriptArgs == nullptr ||
        !JS_DefineFunction(cx, console, "log", globalPrint, 1, 0) ||
        !JS_DefineProperty(cx, global, "console", console, 0) ||
        !JS_DefineFunction(cx, global, "print", globalPrint, 1, 0) ||
        !JS_DefineProperty(cx, global, "scriptArgs", scriptArgs, 0) ||
        !JS_DefineFunction(cx, global, "__loadScript", stdLoadScript, 1, 0)) {
        return false;
    }
    JovJSSystem_freeHandlers(cx);
    return true;
}

namespace jovjs {

JSObject *makeStdObject(JSContext *cx)
{
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    JS::RootedObject errnos(cx, JS_NewPlainObject(cx));
    JS::RootedObject proto(cx, JS_NewPlainObject(cx));
    if (object == nullptr || errnos == nullptr || proto == nullptr || !JS_DefineFunctions(cx, object, stdFunctions) ||
        !JS_DefineFunctions(cx, proto, fileMethods) || !JS_DefineProperty(cx, object, "errnos", errnos, 0)) {
        return nullptr;
    }
    for (const auto &item : kErrnos) {
        if (!JS_DefineProperty(cx, errnos, item.first, item.second, JSPROP_ENUMERATE)) {
            return nullptr;
        }
    }
    SystemState &state = systemState(cx);
    // Must be stored before the loop below, as newFile takes the prototype from the state. The
    // persistent root keeps it alive even if a script drops the std object.
    state.fileProto = std::make_unique<JS::PersistentRooted<JSObject *>>(cx, proto);
    /* The standard streams: never closed by a finaliser. */
    const struct {
        const char *name;
        FILE *stream;
    } standard[] = {{"in", stdin}, {"out", stdout}, {"err", stderr}};
    for (const auto &item : standard) {
        JS::RootedValue file(cx);
        // Passing false for owned also means that a failure inside newFile leaves the process's
        // standard stream open. A script's own close() still closes it.
        if (!newFile(cx, item.stream, false, false, &file) || !JS_DefineProperty(cx, object, item.name, file, 0)) {
            return nullptr;
        }
    }
    return object;
}

} // namespace jovjs
