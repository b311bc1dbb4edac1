/*
 * jovpkg.cpp -- the `jov` package: its module description and function
 * table, and the script commands ::jov::digest, ::jov::tensor,
 * ::jov::clock::*, ::jov::system::info and ::jov::net::localip. The tensor
 * value type and list conversions live in tensorobj.cpp, the channel
 * adapters in channelstream.cpp.
 */
#include "jovtcl/jovtcl.h"
#include "jovtcl_internal.h"

#include "jovsal/digest.h"
#include "jovsal/hash.h"
#include "jovsal/hashalg.h"
#include "jovsal/jtime.h"
#include "jovsal/mem.h"
#include "jovsal/net.h"
#include "jovsal/sys.h"

#include <string.h>
#include <string>
#include <vector>

namespace {

// Registers the script commands of the package and the function table for other layers.
// createCommands runs for an interpreter: tensor and digest each get an environment, a handle type
// and a command whose client data is that type, while the clock, system and network commands carry
// no state. Handles map names to reference-counted objects; a registered object belongs to its
// handle until a subcommand detaches or deletes it. One-shot digests skip the handles and live in
// a DigestRef for the length of the call. Command procedures report failure by setting the
// interpreter's result and returning TCL_ERROR.
constexpr const char *kLogTag = "jovtcl::init";

/* ---- shared helpers ---- */

void setResult(Tcl_Interp *interp, const std::string &text)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), static_cast<int>(text.size())));
}

/* A reference on a digest, dropped with the holder unless taken. */
class DigestRef {
  public:
    // Takes over the caller's reference without adding one, so the result of a create call can be
    // passed straight in; callers test get() for a failed creation.
    explicit DigestRef(JovDigest *digest) : digest_(digest) {}
    ~DigestRef() { JovDigest_release(digest_); }
    DigestRef(const DigestRef &) = delete;
    DigestRef &operator=(const DigestRef &) = delete;
    JovDigest *get() const { return digest_; }
    // Hands the reference to the caller and empties the holder, so the destructor no longer drops
    // it. Used once a handle has become the owner.
    JovDigest *take()
    {
        JovDigest *d = digest_;
        digest_ = nullptr;
        return d;
    }

  private:
    JovDigest *digest_;
};

/* The bytes of a byte-string argument; false (with "expected byte string")
 * for a value holding characters above U+00FF, which must not be hashed as
 * something else. */
bool byteArgument(Tcl_Interp *interp, Tcl_Obj *value, const unsigned char **bytes, Tcl_Size *length)
{
    *bytes = Tcl_GetBytesFromObj(nullptr, value, length);
    // Tcl was given no interpreter and so left no message; this one is set instead. On success the
    // bytes still belong to the value and stay valid only while it keeps its byte-array form.
    if (*bytes == nullptr) {
        setResult(interp, "expected byte string");
        return false;
    }
    return true;
}

const JovHashAlgorithm *getAlgorithm(Tcl_Interp *interp, Tcl_Obj *value)
{
    const char *name = Tcl_GetString(value);
    // An empty name is refused without a look-up and gets the same message as an unknown one.
    const JovHashAlgorithm *algorithm = *name != '\0' ? JovHash_algorithmByName(name) : nullptr;
    if (algorithm == nullptr) {
        setResult(interp, "invalid algorithm");
    }
    return algorithm;
}

const JovHashAlgorithm *defaultAlgorithm()
{
    // The algorithm for hash, hmac, pbkdf2 and create when the script names none. Scripts that
    // omit the name depend on it, so another choice here changes their results.
    return JovHash_algorithmByName("sha1");
}

/* Feeds every data argument; false (message set) for a non-byte argument. */
bool feed(Tcl_Interp *interp, JovDigest *digest, int objc, Tcl_Obj *const objv[])
{
    // Arguments go in one after another, so the digest sees their concatenation: "ab" "c" hashes
    // like "abc". Each is checked only when its turn comes, so those before a refused one have
    // already been added.
    for (int i = 0; i < objc; i++) {
        const unsigned char *bytes;
        Tcl_Size length;
        if (!byteArgument(interp, objv[i], &bytes, &length)) {
            return false;
        }
        if (length > 0) {
            JovDigest_update(digest, bytes, static_cast<size_t>(length));
        }
    }
    return true;
}

/* Handle types are the client data of the commands over them. */
void releaseTypeOfCommand(ClientData clientData)
{
    // Runs when Tcl deletes the command and gives back the reference that createHandleCommand took
    // for it.
    VornUtils_releaseHandleType(static_cast<VornUtilsHandleType *>(clientData));
}

void emptyFinalizer(Tcl_Interp *, VornUtilsEnv *) {}

/* The environment, handle type and command of one handle-based command. */
int createHandleCommand(Tcl_Interp *interp, const char *envName, const char *typeName,
                        VornUtilsReleaseProc *release, const char *command, Tcl_ObjCmdProc *proc)
{
    // An environment already present under this name is reused and keeps its finalizer; only a new
    // one gets the empty finalizer.
    VornUtilsEnv *env = VornUtils_getEnv(interp, envName);
    if (env == nullptr) {
        env = VornUtils_createEnv(interp, envName);
        if (env == nullptr) {
            return TCL_ERROR;
        }
        VornUtils_setFinalizer(env, emptyFinalizer);
    }
    VornUtilsHandleType *type = VornUtils_getHandleType(env, typeName);
    if (type == nullptr) {
        return TCL_ERROR;
    }
    // The release procedure is set before the command exists, so no script can register an object
    // under a type that does not know how to drop it.
    VornUtils_setReleaseProc(type, release);
    // The command keeps the type as client data and needs a reference of its own;
    // releaseTypeOfCommand is the matching release, so the two must change together.
    VornUtils_retainHandleType(type);
    Tcl_CreateObjCommand(interp, command, proc, type, releaseTypeOfCommand);
    return TCL_OK;
}

/* ---- ::jov::digest ---- */

void releaseDigest(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    JovDigest_release(static_cast<JovDigest *>(object));
}

int digestMissing(Tcl_Interp *interp, const char *handle)
{
    // Clears what an earlier step left in the interpreter before the message is set. The return
    // value is always TCL_ERROR, so a caller can return this call directly.
    Tcl_ResetResult(interp);
    setResult(interp, std::string("digest \"") + handle + "\" doesn't exist");
    return TCL_ERROR;
}

/* The first four digest bytes as a big-endian number (missing ones 0). */
uint32_t leadingWord(const uint8_t *bytes, size_t length)
{
    // Shifts in four bytes, first byte highest. With the two bytes 12 34 (hex) the result is
    // 0x12340000: missing bytes fill the low end, and nothing past length is read.
    uint32_t v = 0;
    for (size_t i = 0; i < 4; i++) {
        v = (v << 8) | (i < length ? bytes[i] : 0u);
    }
    return v;
}

/* Feed data to a fresh digest and leave its value as the byte-array result. */
int digestData(Tcl_Interp *interp, JovDigest *digest, Tcl_Obj *data)
{
    // Creation failures of hashCommand and hmacCommand are reported here, which is why both pass
    // the digest on untested. The digest stays the caller's to release.
    if (digest == nullptr) {
        setResult(interp, "digest initialization failed");
        return TCL_ERROR;
    }
    if (!feed(interp, digest, 1, &data)) {
        return TCL_ERROR;
    }
    // Called without a buffer, this gives the number of bytes to make room for; the second call
    // copies them, and the result is set only when that full length came back.
    size_t length = JovDigest_digest(digest, nullptr, 0);
    std::vector<unsigned char> out(length);
    if (JovDigest_digest(digest, out.data(), length) == length) {
        Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(out.data(), static_cast<int>(length)));
    }
    return TCL_OK;
}

int hashCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The count includes the command and subcommand words: 3 is data alone, 4 adds the algorithm.
    // Data is the last word in both forms, so it is addressed from the end.
    if (objc != 3 && objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "?algorithm? data");
        return TCL_ERROR;
    }
    const JovHashAlgorithm *algorithm = objc == 4 ? getAlgorithm(interp, objv[2]) : defaultAlgorithm();
    if (algorithm == nullptr) {
        return TCL_ERROR;
    }
    DigestRef digest(JovDigest_create(algorithm));
    return digestData(interp, digest.get(), objv[objc - 1]);
}

int hmacCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4 && objc != 5) {
        Tcl_WrongNumArgs(interp, 2, objv, "?algorithm? key data");
        return TCL_ERROR;
    }
    const JovHashAlgorithm *algorithm = objc == 5 ? getAlgorithm(interp, objv[2]) : defaultAlgorithm();
    if (algorithm == nullptr) {
        return TCL_ERROR;
    }
    const unsigned char *key;
    Tcl_Size keyLength;
    // Counting from the end makes one expression serve both forms: the key is objv[2] without an
    // algorithm (4 words) and objv[3] with one (5 words).
    if (!byteArgument(interp, objv[objc - 2], &key, &keyLength)) {
        return TCL_ERROR;
    }
    DigestRef digest(JovDigest_createHMAC(algorithm, key, static_cast<size_t>(keyLength)));
    return digestData(interp, digest.get(), objv[objc - 1]);
}

int pbkdf2Command(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 6 && objc != 7) {
        Tcl_WrongNumArgs(interp, 2, objv, "?algorithm? pass salt rounds keylen");
        return TCL_ERROR;
    }
    const JovHashAlgorithm *algorithm = objc == 7 ? getAlgorithm(interp, objv[2]) : defaultAlgorithm();
    if (algorithm == nullptr) {
        return TCL_ERROR;
    }
    Tcl_WideInt rounds, keyLength;
    // Both numbers are read before any byte pointer is taken. Tcl may pass one shared value for
    // two arguments, and reading it as an integer replaces its byte-array form, which would leave
    // an earlier pointer to its bytes dangling.
    if (Tcl_GetWideIntFromObj(interp, objv[objc - 2], &rounds) != TCL_OK ||
        Tcl_GetWideIntFromObj(interp, objv[objc - 1], &keyLength) != TCL_OK) {
        return TCL_ERROR;
    }
    // The upper limit is 2^32 - 1, the largest count that the uint32_t cast in the derivation call
    // can carry, so the cast cannot shorten the value.
    if (rounds < 1 || rounds > 4294967295LL) {
        setResult(interp, "rounds must be at least 1");
        return TCL_ERROR;
    }
    // This range is wider than what can be returned: a length from 2147483648 to 4294967295 passes
    // here, then gets no block because of the INT_MAX test below and ends with the buffer message.
    if (keyLength < 1 || keyLength > 4294967295LL) {
        setResult(interp, "key length out of range");
        return TCL_ERROR;
    }
    const unsigned char *pass, *salt;
    Tcl_Size passLength, saltLength;
    if (!byteArgument(interp, objv[objc - 4], &pass, &passLength) ||
        !byteArgument(interp, objv[objc - 3], &salt, &saltLength)) {
        return TCL_ERROR;
    }
    // The key is derived into our own block first: Tcl's allocator stops the
    // process when memory runs out, and its byte arrays count in int.
    unsigned char *key = keyLength <= INT_MAX
                             ? static_cast<unsigned char *>(JovMem_malloc(static_cast<size_t>(keyLength)))
                             : nullptr;
    if (key == nullptr) {
        setResult(interp, "key buffer not available");
        return TCL_ERROR;
    }
    size_t made = JovCrypt_PBKDF2(algorithm, key, static_cast<size_t>(keyLength), pass,
                                  static_cast<size_t>(passLength), salt, static_cast<size_t>(saltLength),
                                  static_cast<uint32_t>(rounds));
    // A short derivation is not handed out: the block is freed and the script gets an error
    // instead of a partial key.
    if (made != static_cast<size_t>(keyLength)) {
        JovMem_free(key);
        setResult(interp, "incomplete key");
        return TCL_ERROR;
    }
    // The byte array receives its own copy, so the block can then be cleared and freed. The
    // clearing must come before the free, since the block may not be touched afterwards.
    Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(key, static_cast<int>(keyLength)));
    memset(key, 0, static_cast<size_t>(keyLength));
    JovMem_free(key);
    return TCL_OK;
}

int checksumCommand(Tcl_Interp *interp, const JovHashAlgorithm *algorithm, int objc,
                    Tcl_Obj *const objv[])
{
    // Every word after the subcommand is data, so the checksum runs over all of them joined. With
    // none, nothing is fed and the value is that of empty input, which the standards define as 0
    // for CRC-32 and 1 for Adler-32.
    DigestRef digest(JovDigest_create(algorithm));
    uint32_t value = 0;
    if (digest.get() != nullptr) {
        if (!feed(interp, digest.get(), objc - 2, objv + 2)) {
            return TCL_ERROR;
        }
        if (JovDigest_final(digest.get()) == 0) {
            // The digest bytes are read as a big-endian number: CB F4 39 26 (hex) gives
            // 3421780262.
            value = leadingWord(JovDigest_getBuffer(digest.get()),
                                JovDigest_digest(digest.get(), nullptr, 0));
        }
    }
    // The unsigned 32-bit value is widened to Tcl's 64-bit integer, so values from 2147483648 on
    // reach the script as positive numbers.
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(value));
    return TCL_OK;
}

int createDigestCommand(Tcl_Interp *interp, VornUtilsHandleType *type, int objc, Tcl_Obj *const objv[])
{
    const JovHashAlgorithm *algorithm = objc >= 3 ? getAlgorithm(interp, objv[2]) : defaultAlgorithm();
    if (algorithm == nullptr) {
        return TCL_ERROR;
    }
    DigestRef digest(JovDigest_create(algorithm));
    if (digest.get() == nullptr) {
        setResult(interp, "out of memory");
        return TCL_ERROR;
    }
    // On success the returned name is the script's only way to the digest; on failure the holder
    // still owns the digest and drops it on return.
    const char *name = VornUtils_registerHandle(type, nullptr, digest.get());
    if (name == nullptr) {
        setResult(interp, "internal error : failed to create digest instance.");
        return TCL_ERROR;
    }
    // From here the handle owns the reference, which releaseDigest or the close subcommand drops
    // later. Without this call the holder would release a digest that scripts can still name.
    digest.take();
    setResult(interp, name);
    return TCL_OK;
}

int finalDigest(Tcl_Interp *interp, JovDigest *digest, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-format", nullptr};
    static const char *const formats[] = {"bytearray", "hexadecimal", "integer", nullptr};
    // Indexes the formats table: 0 byte array, 1 hexadecimal, 2 integer. A repeated -format
    // overrides the earlier one.
    int format = 0;
    // Words 0 to 2 are the command, the subcommand and the handle; after them come option and
    // value pairs. All pairs are checked before the digest is finalized, so a mistyped option
    // leaves it open for more data.
    for (int i = 3; i < objc; i += 2) {
        int option;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            setResult(interp, std::string("value for \"") + Tcl_GetString(objv[i]) + "\" missing");
            return TCL_ERROR;
        }
        // Tcl's look-up also takes unique abbreviations, so "hex" selects hexadecimal. A new
        // format name that shares a prefix with an old one makes such short forms ambiguous.
        if (Tcl_GetIndexFromObj(interp, objv[i + 1], formats, "format", 0, &format) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    JovDigest_final(digest);
    size_t length = JovDigest_digest(digest, nullptr, 0);
    const uint8_t *bytes = JovDigest_getBuffer(digest);
    // With no digest bytes to show, the command succeeds with an empty result.
    if (length == 0 || bytes == nullptr) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (format == 0) {
        Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(bytes, static_cast<int>(length)));
    } else if (format == 1) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(2 * length);
        for (size_t i = 0; i < length; i++) {
            // The high half of the byte comes first: A5 (hex) becomes "a5", two characters per
            // byte.
            hex += digits[bytes[i] >> 4];
            hex += digits[bytes[i] & 15];
        }
        setResult(interp, hex);
    } else if (length <= 4) {
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(leadingWord(bytes, length)));
    } else {
        // Longer digests become a list of unsigned 32-bit big-endian words: the 20 bytes of SHA-1
        // give five integers. If the length is no multiple of 4, leadingWord fills the last word
        // with zero bytes at its low end.
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (size_t i = 0; i < length; i += 4) {
            Tcl_ListObjAppendElement(nullptr, list,
                                     Tcl_NewWideIntObj(leadingWord(bytes + i, length - i)));
        }
        Tcl_SetObjResult(interp, list);
    }
    return TCL_OK;
}

// Works in two stages: the first switch serves the subcommands that need no existing handle and
// returns from each; the rest fall through to one shared handle look-up and the second switch.
int digestCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *type = static_cast<VornUtilsHandleType *>(clientData);
    if (type == nullptr) {
        setResult(interp, "internal error");
        return TCL_ERROR;
    }
    static const char *const options[] = {"hash",   "hmac", "pbkdf2", "crc32", "adler32", "create",
                                          "release", "info", "append", "final", "close",   nullptr};
    // The values are indexes into the options table, so both lists must keep the same order; a new
    // subcommand goes to the same place in each.
    enum { HASH, HMAC, PBKDF2, CRC32, ADLER32, CREATE, RELEASE, INFO, APPEND, FINAL, CLOSE };
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int option;
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &option) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (option) {
    case HASH:
        return hashCommand(interp, objc, objv);
    case HMAC:
        return hmacCommand(interp, objc, objv);
    case PBKDF2:
        return pbkdf2Command(interp, objc, objv);
    case CRC32:
        return checksumCommand(interp, JovHashCRC32_algorithm(), objc, objv);
    case ADLER32:
        return checksumCommand(interp, JovHashAdler32_algorithm(), objc, objv);
    case CREATE:
        return createDigestCommand(interp, type, objc, objv);
    default:
        break;
    }
    // The handle is required for each remaining subcommand, but only info refuses further words;
    // append and final read theirs from index 3.
    if (objc < 3 || (option == INFO && objc != 3)) {
        Tcl_WrongNumArgs(interp, 2, objv, "handle");
        return TCL_ERROR;
    }
    const char *handle = Tcl_GetString(objv[2]);
    auto *digest = static_cast<JovDigest *>(VornUtils_getHandle(type, handle));
    if (digest == nullptr) {
        return digestMissing(interp, handle);
    }
    switch (option) {
    case RELEASE:
        // The handle table is left to dispose of the object here, so this code must not release
        // the digest itself. The close subcommand does it the other way round: it detaches the
        // handle and then releases.
        VornUtils_deleteHandle(type, handle);
        Tcl_ResetResult(interp);
        return TCL_OK;
    case INFO: {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        // Appends a name and its value as two elements, so the finished list can be read as a Tcl
        // dictionary.
        auto add = [list](const char *name, Tcl_Obj *value) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name, -1));
            Tcl_ListObjAppendElement(nullptr, list, value);
        };
        const char *mode = JovDigest_getModeName(JovDigest_getAlgorithm(digest));
        add("mode", Tcl_NewStringObj(mode != nullptr ? mode : "", -1));
        // The length is in bytes, so a 20-byte digest reports 160 bits.
        add("bits", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(JovDigest_getDigestLength(digest) * 8)));
        add("offset", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(JovDigest_getOffset(digest))));
        add("final", Tcl_NewIntObj(JovDigest_isFinalized(digest) ? 1 : 0));
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    case APPEND:
        // Checked before any data is fed, so a refused append leaves the finalized digest as it
        // was.
        if (JovDigest_isFinalized(digest)) {
            setResult(interp, std::string("digest \"") + handle + "\" has been finalized");
            return TCL_ERROR;
        }
        if (!feed(interp, digest, objc - 3, objv + 3)) {
            return TCL_ERROR;
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    case FINAL:
        return finalDigest(interp, digest, objc, objv);
    case CLOSE: {
        // The result holds its own copy of the digest value, so the digest can go afterwards. When
        // an option is bad the handle stays registered, and the script can try again with the same
        // name.
        int status = finalDigest(interp, digest, objc, objv);
        if (status == TCL_OK) {
            VornUtils_detachHandle(type, handle);
            JovDigest_release(digest);
        }
        return status;
    }
    default:
        return TCL_OK;
    }
}

/* ---- ::jov::tensor ---- */

void releaseTensor(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    JovTensor_release(static_cast<JovTensor *>(object));
}

/* Element-type names in code order after "generic": index i is code -i. */
const char *const kTypeNames[] = {"generic", "float",  "double", "int",   "uint",  "short",
                                  "ushort",  "long",   "ulong",  "bool",  "int64", "uint64",
                                  "int32",   "uint32", "int16",  "uint16", "int8", "uint8",
                                  "uint8clamp", nullptr};

/* A type word: a name (generic refused silently), else an integer code (0
 * refused silently). False on refusal, with Tcl's message for a non-integer. */
bool tensorType(Tcl_Interp *interp, Tcl_Obj *word, int32_t *type)
{
    int index;
    // The name look-up gets no interpreter, because a failure only means the word may still be a
    // number. "double" is index 2 and gives code -2, the same as the word "-2"; "generic" gives
    // index 0 and is refused.
    if (Tcl_GetIndexFromObj(nullptr, word, kTypeNames, "type", 0, &index) == TCL_OK) {
        *type = -index;
        return index != 0;
    }
    int code;
    if (Tcl_GetIntFromObj(interp, word, &code) != TCL_OK) {
        return false;
    }
    *type = code;
    // Any other integer is accepted here, positive raw codes included; whether such a tensor can
    // be built from the value is decided by the conversion.
    return code != 0;
}

int tensorMissing(Tcl_Interp *interp, const char *name)
{
    setResult(interp, std::string("tensor \"") + name + "\" doesn't exist");
    return TCL_ERROR;
}

/* The result is a tensor value over the tensor, whose own reference goes. */
int tensorResult(Tcl_Interp *interp, JovTensor *tensor)
{
    // The new value takes its own reference first, then the creator's is dropped. In the opposite
    // order the tensor could be freed before the value holds it.
    Tcl_SetObjResult(interp, Jovtcl_newTensorObj(tensor));
    JovTensor_release(tensor);
    return TCL_OK;
}

int tensorCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *type = static_cast<VornUtilsHandleType *>(clientData);
    if (type == nullptr) {
        setResult(interp, "internal error");
        return TCL_ERROR;
    }
    static const char *const modes[] = {"create", "vector", "matrix", "rank", "shape",
                                        "load",   "save",   "delete", nullptr};
    // Indexes into the modes table, so the order of the two lists must match.
    enum { CREATE, VECTOR, MATRIX, RANK, SHAPE, LOAD, SAVE, DELETE };
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "mode");
        return TCL_ERROR;
    }
    int mode;
    if (Tcl_GetIndexFromObj(interp, objv[1], modes, "option", 0, &mode) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (mode) {
    case CREATE: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "value");
            return TCL_ERROR;
        }
        // The conversion may leave a message of its own; the fixed text below replaces it.
        JovTensor *tensor = Jovtcl_tensorFromList(interp, objv[2], JOVTENSOR_FLOAT);
        if (tensor == nullptr) {
            setResult(interp, "invalid tensor constructor");
            return TCL_ERROR;
        }
        return tensorResult(interp, tensor);
    }
    case VECTOR: {
        // A rank of 1 followed by its single dimension: four floats. Words after the mode are not
        // looked at, here and for matrix.
        JovTensor *tensor = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 1, 4);
        if (tensor == nullptr) {
            setResult(interp, "internal error : out of memory.");
            return TCL_ERROR;
        }
        return tensorResult(interp, tensor); // storage starts zero-filled
    }
    case MATRIX: {
        JovTensor *tensor = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 2, 4, 4);
        if (tensor == nullptr) {
            setResult(interp, "internal error : out of memory.");
            return TCL_ERROR;
        }
        // Only the diagonal has to be written, since the storage starts at zero; the result is the
        // 4 by 4 identity matrix.
        for (int i = 0; i < 4; i++) {
            *static_cast<float *>(JovTensor_data2(tensor, i, i)) = 1.0f;
        }
        return tensorResult(interp, tensor);
    }
    case RANK: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "");
            return TCL_ERROR;
        }
        // With no array and a capacity of 0 only the rank is worked out.
        int rank = Jovtcl_listShape(interp, objv[2], nullptr, 0);
        if (rank < 0) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewIntObj(rank));
        return TCL_OK;
    }
    case SHAPE: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "");
            return TCL_ERROR;
        }
        std::vector<int32_t> dims(4);
        // The return value is the full rank even when only four dimensions fit. For rank 6 the
        // first call stores four, the array grows to 6 and a second call stores them all; a second
        // answer other than 6 counts as a failure.
        int rank = Jovtcl_listShape(interp, objv[2], dims.data(), 4);
        if (rank > 4) {
            dims.resize(static_cast<size_t>(rank));
            if (Jovtcl_listShape(interp, objv[2], dims.data(), rank) != rank) {
                return TCL_ERROR;
            }
        }
        if (rank < 0) {
            return TCL_ERROR;
        }
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        // A value of rank 0 has no dimensions and gives an empty list.
        for (int i = 0; i < rank; i++) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(dims[static_cast<size_t>(i)]));
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    case LOAD: {
        if (objc != 3 && objc != 4) {
            Tcl_WrongNumArgs(interp, 2, objv, "?type? data");
            return TCL_ERROR;
        }
        int32_t code = JOVTENSOR_FLOAT;
        if (objc == 4 && !tensorType(interp, objv[2], &code)) {
            return TCL_ERROR;
        }
        // This yields a reference of our own. If the value already holds a tensor, that same
        // tensor is returned and shared with the value; the type code matters only when one is
        // built from a list.
        JovTensor *tensor = Jovtcl_getTensorFromObj(interp, objv[objc - 1], code);
        if (tensor == nullptr) {
            return TCL_ERROR;
        }
        // A successful registration passes our reference to the handle, so only the failure path
        // releases it.
        const char *name = VornUtils_registerHandle(type, nullptr, tensor);
        if (name == nullptr) {
            JovTensor_release(tensor);
            setResult(interp, "internal error : failed to create tensor instance.");
            return TCL_ERROR;
        }
        setResult(interp, name);
        return TCL_OK;
    }
    case SAVE: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "name");
            return TCL_ERROR;
        }
        const char *name = Tcl_GetString(objv[2]);
        auto *tensor = static_cast<JovTensor *>(VornUtils_getHandle(type, name));
        if (tensor == nullptr) {
            return tensorMissing(interp, name);
        }
        const void *base = JovTensor_data(tensor, 0, nullptr);
        // Depth 0 with the address of the first element converts the whole tensor.
        Tcl_Obj *list = Jovtcl_tensorToList(tensor, static_cast<int>(JovTensor_rank(tensor)), 0, base);
        if (list == nullptr) {
            Tcl_ResetResult(interp);
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, list);
        // The list came with one reference held for us and the result has taken its own, so ours
        // is dropped; without this the list would leak.
        Tcl_DecrRefCount(list);
        return TCL_OK;
    }
    case DELETE: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "name");
            return TCL_ERROR;
        }
        const char *name = Tcl_GetString(objv[2]);
        // Detaching removes the name and gives the object back unreleased, so the release below is
        // needed. A tensor that a script value still shares lives on after it.
        auto *tensor = static_cast<JovTensor *>(VornUtils_detachHandle(type, name));
        if (tensor == nullptr) {
            return tensorMissing(interp, name);
        }
        JovTensor_release(tensor);
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    default:
        return TCL_OK;
    }
}

/* ---- clocks, system facts, network ---- */

int microsecondsCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Jtime_ticksus()));
    return TCL_OK;
}

int millisecondsCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Jtime_ticksms()));
    return TCL_OK;
}

int systemInfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?property?");
        return TCL_ERROR;
    }
    int major = 0, minor = 0, build = 0;
    const char *version = JovSys_osVersionInfo(&major, &minor, &build);
    // One count answers all four cpu properties.
    int cores = JovSys_getCpuCores();
    // A table row. The make function turns either the text or the number into a Tcl value and
    // ignores the other, so values are created only for the rows a script asks for.
    struct Property {
        const char *name;
        Tcl_Obj *(*make)(const char *text, int number);
        const char *text;
        int number;
    };
    // Both lambdas must stay without captures, because only such lambdas convert to the plain
    // function pointer in the row.
    auto text = [](const char *t, int) { return Tcl_NewStringObj(t != nullptr ? t : "", -1); };
    auto number = [](const char *, int n) { return Tcl_NewIntObj(n); };
    const Property properties[] = {
        {"os.name", text, JovSys_os(), 0},        {"os.version", text, version, 0},
        {"os.major", number, nullptr, major},     {"os.minor", number, nullptr, minor},
        {"os.patchlevel", number, nullptr, build}, {"cpu.available", number, nullptr, cores},
        {"cpu.active", number, nullptr, cores},   {"cpu.physical", number, nullptr, cores},
        {"cpu.logical", number, nullptr, cores},
    };
    /* A safe interpreter has the system's name, version and machine taken
     * out of tcl_platform: it gets them no more here, only the CPU
     * counts. */
    bool os = objc == 1 || strncmp(Tcl_GetString(objv[1]), "os.", 3) == 0;
    // The list of all properties contains the os rows, so a safe interpreter is refused it as a
    // whole and has to ask for cpu properties one at a time.
    if (os && Tcl_IsSafe(interp)) {
        setResult(interp, "operating system information not permitted in safe mode");
        return TCL_ERROR;
    }
    if (objc == 1) {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (const Property &p : properties) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(p.name, -1));
            Tcl_ListObjAppendElement(nullptr, list, p.make(p.text, p.number));
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    int length = 0;
    const char *name = Tcl_GetStringFromObj(objv[1], &length);
    // The length limit also bounds the error message below, which repeats the name.
    if (length == 0 || length >= 4096) {
        setResult(interp, "invalid property name");
        return TCL_ERROR;
    }
    if (strncmp(name, "os.", 3) == 0 || strncmp(name, "cpu.", 4) == 0) {
        for (const Property &p : properties) {
            if (strcmp(p.name, name) == 0) {
                Tcl_SetObjResult(interp, p.make(p.text, p.number));
                return TCL_OK;
            }
        }
    }
    setResult(interp, std::string("invalid property \"") + name + "\"");
    return TCL_ERROR;
}

int localIpCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    /* The look-up opens a socket, and the answer is the host's network
     * address: neither is for a safe interpreter. */
    if (Tcl_IsSafe(interp)) {
        setResult(interp, "network access not permitted in safe mode");
        return TCL_ERROR;
    }
    char address[64] = "";
    // A failed look-up is no script error: the buffer is emptied again, in case something was
    // written to it, and the command returns an empty string.
    if (JovsalNet_getDefaultIP(JovsalNet_getInstance(), address, sizeof address) != 0) {
        address[0] = '\0';
    }
    setResult(interp, address);
    return TCL_OK;
}

/* ---- the module ---- */

int createCommands(Tcl_Interp *interp, VornUtilsEnv *, VornModuleData *)
{
    // Each step stands alone: one that fails leaves the others in place.
    (void)createHandleCommand(interp, "jov::tensor", "tensor", releaseTensor, "::jov::tensor",
                              tensorCmd);
    // Makes the tensor value type known to Tcl by name; this call does not depend on whether the
    // tensor command was created.
    jovtclRegisterTensorType();
    Tcl_CreateObjCommand(interp, "::jov::clock::microseconds", microsecondsCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::jov::clock::milliseconds", millisecondsCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::jov::system::info", systemInfoCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::jov::net::localip", localIpCmd, nullptr, nullptr);
    (void)createHandleCommand(interp, "jov::digest", "digest", releaseDigest, "::jov::digest",
                              digestCmd);
    // Success is reported whatever the two handle commands returned, so a failure in one does not
    // stop the package from loading.
    return TCL_OK;
}

// Describes the package to the module framework. One description serves ordinary and safe
// interpreters, so the limits for safe ones sit inside systemInfoCmd and localIpCmd. It is not
// const, as its last member is the module's state.
VornModule jovModule = {
    JOVTCL_PACKAGE_NAME,    /* packageName */
    JOVTCL_PACKAGE_VERSION, /* version */
    "jov",                  /* envName */
    kLogTag,                /* logTag */
    "JovTcl",               /* logWord: "JovTcl global init" ... */
    0,                      /* clientDataSize: the interpreter record only */
    JovTclStub_init,        /* stubInit */
    nullptr,                /* globalInitHook */
    nullptr,                /* globalFiniHook */
    createCommands,
    nullptr,                /* interpFiniHook */
    VORN_MODULE_STATE_INIT,
};

} // namespace

int JovTclStub_init(void *table)
{
    auto *stub = static_cast<JovTclStub *>(table);
    // The table arrives as an untyped pointer, so null is all that can be checked; the caller must
    // pass a real JovTclStub. A function added to that structure needs its assignment here as
    // well, or its slot keeps whatever the caller had in it.
    if (stub == nullptr) {
        return -1;
    }
    stub->getTensorFromObj = Jovtcl_getTensorFromObj;
    stub->newTensorObj = Jovtcl_newTensorObj;
    stub->createChannelStream = Jovtcl_createChannelStream;
    stub->createStreamChannel = Jovtcl_createStreamChannel;
    return 0;
}

// The prefix must be the one given to VORN_MODULE_DECLARE in jovtcl.h, since the entry points
// declared there are built from it.
VORN_MODULE_DEFINE(Jovtcl, jovModule)
