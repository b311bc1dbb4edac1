/*
 * plainencodings.cpp -- the "utf-8" and "iso8859-1" encodings with a fast
 * path for plain ASCII.
 *
 * Tcl 8.6 converts one character at a time with several tests per byte
 * (about 25 instructions a byte for UTF-8): reading the library's scripts
 * at start-up spent more time there than anywhere else. Almost every byte
 * of a script is 7-bit ASCII, which both directions of both encodings copy
 * unchanged. The encodings registered here copy the leading run of such
 * bytes themselves and hand the rest of the buffer to Tcl's own converter,
 * so their results are Tcl's to the byte: the same output, the same counts
 * and the same status for every input, flag and buffer size
 * (tests/test_plainencodings.cpp checks this against Tcl's converters).
 *
 * NUL takes Tcl's path in both directions: reading turns it into the
 * two-byte form C0 80, and the plain run stops before it.
 */
#include "engine_internal.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace {

/*
 * An encoding whose plain bytes both directions copy, and how Tcl's
 * converter bounds each direction: it stops once the output is past
 * dst + dstLen - margin, and, when it honours a character limit, converts
 * while the count is at most the limit.
 */
struct Plain {
    const char *name;
    Tcl_Encoding tcl; /* Tcl's converter, kept for what the plain run leaves */
    int toMargin;
    int fromMargin;
    bool fromLimit;
};

Plain plainEncodings[] = {
    /* Writing external UTF-8 keeps room for four bytes: a surrogate pair
     * becomes one four-byte sequence. */
    {"utf-8", nullptr, TCL_UTF_MAX, 4, true},
    {"iso8859-1", nullptr, TCL_UTF_MAX, 1, false},
};

/* Bytes copied as they are: 1..127. */
inline bool plainByte(unsigned char byte)
{
    return byte - 1u < 127u;
}

/* Copies the plain bytes at the start of src, at most n of them; answers
 * how many. */
long copyPlainRun(const unsigned char *src, long n, char *dst)
{
    long i = 0;
    /* Eight bytes at a time while none has its top bit set or is zero. */
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        memcpy(&word, src + i, 8);
        if (((word | ((word - 0x0101010101010101ull) & ~word)) & 0x8080808080808080ull) != 0) {
            break;
        }
        memcpy(dst + i, &word, 8);
    }
    for (; i < n && plainByte(src[i]); i++) {
        dst[i] = char(src[i]);
    }
    return i;
}

/*
 * Both directions. Tcl's converter takes one character per turn while the
 * source lasts and the count is at most the limit (TCL_OK when either
 * ends it); in the turn it first answers TCL_CONVERT_MULTIBYTE for a cut
 * sequence at the end of the source, then TCL_CONVERT_NOSPACE once the
 * output is past dst + dstLen - margin. The plain run follows those rules;
 * the first other byte and everything after it go to Tcl's converter with
 * the same flags and the rest of the room, which converts them as one pass
 * would have (the run ends on a character boundary and Tcl keeps no state
 * for either encoding).
 */
int convert(const Plain &plain, bool toUtf, const char *src, int srcLen, int flags, Tcl_EncodingState *statePtr,
            char *dst, int dstLen, int *srcReadPtr, int *dstWrotePtr, int *dstCharsPtr)
{
    bool limited = (flags & TCL_ENCODING_CHAR_LIMIT) && (toUtf || plain.fromLimit);
    long charLimit = limited ? *dstCharsPtr : 0x7fffffffL;
    long room = long(dstLen) - (toUtf ? plain.toMargin : plain.fromMargin) + 1;
    long n = std::min({long(srcLen), charLimit + 1, std::max(room, 0L)});
    const auto *in = reinterpret_cast<const unsigned char *>(src);
    long done = copyPlainRun(in, n, dst);
    if (done == srcLen || done == charLimit + 1 || (done == n && plainByte(in[done]))) {
        *srcReadPtr = int(done);
        *dstWrotePtr = int(done);
        *dstCharsPtr = int(done);
        return done == srcLen || done == charLimit + 1 ? TCL_OK : TCL_CONVERT_NOSPACE;
    }
    int read = 0, wrote = 0, chars = int(charLimit - done);
    int restFlags = flags | TCL_ENCODING_NO_TERMINATE;
    int code = toUtf ? Tcl_ExternalToUtf(nullptr, plain.tcl, src + done, int(srcLen - done), restFlags, statePtr,
                                         dst + done, int(dstLen - done), &read, &wrote, &chars)
                     /* Tcl_UtfToExternal keeps a byte for its terminator whatever the flags say:
                      * given back here, so that the rest has the room Tcl's converter would have. Its
                      * terminator lands where the caller's goes (Tcl's callers keep that byte). */
                     : Tcl_UtfToExternal(nullptr, plain.tcl, src + done, int(srcLen - done), restFlags, statePtr,
                                         dst + done, int(dstLen - done) + 1, &read, &wrote, &chars);
    *srcReadPtr = int(done) + read;
    *dstWrotePtr = int(done) + wrote;
    *dstCharsPtr = int(done) + chars;
    return code;
}

int toUtfProc(ClientData clientData, const char *src, int srcLen, int flags, Tcl_EncodingState *statePtr,
              char *dst, int dstLen, int *srcReadPtr, int *dstWrotePtr, int *dstCharsPtr)
{
    return convert(*static_cast<const Plain *>(clientData), true, src, srcLen, flags, statePtr, dst, dstLen,
                   srcReadPtr, dstWrotePtr, dstCharsPtr);
}

int fromUtfProc(ClientData clientData, const char *src, int srcLen, int flags, Tcl_EncodingState *statePtr,
                char *dst, int dstLen, int *srcReadPtr, int *dstWrotePtr, int *dstCharsPtr)
{
    return convert(*static_cast<const Plain *>(clientData), false, src, srcLen, flags, statePtr, dst, dstLen,
                   srcReadPtr, dstWrotePtr, dstCharsPtr);
}

/* Tcl calls this with its encoding lock held (when it finalises, or once
 * another "utf-8" replaced this one and the last user let go), so Tcl's
 * converter cannot be released here: it is left to the end of the
 * process, like Tcl's other built-in encodings. */
void freeProc(ClientData clientData)
{
    static_cast<Plain *>(clientData)->tcl = nullptr;
}

} // namespace

void vornInstallPlainEncodings(void)
{
    for (Plain &plain : plainEncodings) {
        if (plain.tcl != nullptr) {
            continue;
        }
        plain.tcl = Tcl_GetEncoding(nullptr, plain.name);
        if (plain.tcl == nullptr) {
            continue;
        }
        Tcl_EncodingType type = {plain.name, toUtfProc, fromUtfProc, freeProc, &plain, 1};
        /* Replaces Tcl's entry by name; Tcl's encoding lives on through the
         * reference taken above. */
        Tcl_CreateEncoding(&type);
    }
    /* The system encoding, if one of these, is set again by name so that it
     * is the new one. */
    const char *system = Tcl_GetEncodingName(nullptr);
    for (const Plain &plain : plainEncodings) {
        if (system != nullptr && strcmp(system, plain.name) == 0) {
            Tcl_SetSystemEncoding(nullptr, plain.name);
            break;
        }
    }
}
