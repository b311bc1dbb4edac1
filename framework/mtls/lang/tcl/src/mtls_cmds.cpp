/*
 * mtls_cmds.cpp -- the `mtls` package's commands: option sets with their
 * parse and merge rules, ::mtls::socket, import, init, handshake, status,
 * unimport, ciphers, protocols, version and debug, the ::tls aliases and the
 * configuration table. The TLS context and channel type live in
 * mtls_channel.cpp.
 */
#include "mtls/mtls.h"

#include "mtls_internal.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "jovsal/texttable.hpp"
#include "vornpkg/tclcompat.h"

namespace {

/* The option names in slot order (a text table: no addresses for the loader
 * to rewrite at start-up). */
constexpr auto kOptionNames = jov::makeTextTable([] {
    // A name's position here is its slot number, so this order has to match the MTLS_ slot
    // constants. Parsing, error messages and the dictionary returned by init all index by that
    // number.
    return std::to_array<std::string_view>({
        "-cadir",          "-cafile",         "-certfile",      "-cert",       "-cipher",
        "-command",        "-dhparams",       "-keyfile",       "-key",        "-model",
        "-password",       "-request",        "-require",       "-server",     "-servername",
        "-ssl2",           "-ssl3",           "-tls1",          "-tls1.1",     "-tls1.2",
        "-tls1.3",         "-alpn",           "-autoservername", "-ciphersuites", "-post_handshake",
        "-security_level", "-session_id",     "-validatecommand", "-vcmd",     "-accept",
    });
});
// Catches a name added without a slot or the reverse. Two swapped names keep the count and pass,
// so the order needs checking by eye.
static_assert(kOptionNames.size() == MTLS_SLOT_COUNT);

// Key under which each interpreter holds its own default option set; Mtls_Init stores it and
// defaultSet reads it back.
constexpr const char *kAssocKey = "mtls";

// Slots whose value parseOptions must be able to read as a Tcl boolean. A new on/off option
// belongs here too, otherwise a misspelt value is accepted at parse time and boolSlot later falls
// back to its default.
bool isBooleanSlot(int slot)
{
    return slot == MTLS_REQUEST || slot == MTLS_REQUIRE || slot == MTLS_SERVER || slot == MTLS_TLS11 ||
           slot == MTLS_TLS12 || slot == MTLS_TLS13 || slot == MTLS_AUTOSERVERNAME;
}

// Options that are accepted with a value, which parseOptions then drops. Scripts that pass them
// still run, and their slots stay null in the parsed set.
bool isIgnoredSlot(int slot)
{
    // The range test relies on the slots from MTLS_CIPHERSUITES to MTLS_VCMD being adjacent. An
    // option inserted between them would be dropped as well.
    return slot == MTLS_SSL2 || slot == MTLS_SSL3 || slot == MTLS_TLS1 ||
           (slot >= MTLS_CIPHERSUITES && slot <= MTLS_VCMD);
}

// Leaves the message as the result and {MTLS code} as the error code, and returns TCL_ERROR so
// that a command can write "return fail(...)". A null code leaves the error code alone.
int fail(Tcl_Interp *interp, const std::string &message, const char *code)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    if (code != nullptr) {
        Tcl_SetErrorCode(interp, "MTLS", code, nullptr);
    }
    return TCL_ERROR;
}

/* Empty-string slots count as unset after every merge. */
void dropEmpty(MtlsOptionSet *set)
{
    for (int i = 0; i < MTLS_SLOT_COUNT; i++) {
        if (set->slot[i] != nullptr && Tcl_GetCharLength(set->slot[i]) == 0) {
            set->set(i, nullptr);
        }
    }
}

// Replace makes the destination a copy of the source, unset slots included. Given lets the slots
// set in the source win. Defaults fills just what the destination lacks.
enum class Merge { Replace = 0, Given = 1, Defaults = 2 };

// Certificate and key each come in two spellings, a file and a value, and each pair is merged as
// one setting. Both spellings therefore never end up set from different sources, which
// parseOptions would have refused within one command.
void mergeOptions(const MtlsOptionSet &source, MtlsOptionSet *destination, Merge mode)
{
    const int pairs[2][2] = {{MTLS_CERTFILE, MTLS_CERT}, {MTLS_KEYFILE, MTLS_KEY}};
    switch (mode) {
    case Merge::Replace:
        for (int i = 0; i < MTLS_SLOT_COUNT; i++) {
            destination->set(i, source.slot[i]);
        }
        break;
    case Merge::Given:
        // Either spelling in the source clears both in the destination before the copy. With
        // -certfile a.pem in the destination and -cert X in the source, just -cert X remains.
        for (const auto &p : pairs) {
            if (source.slot[p[0]] != nullptr || source.slot[p[1]] != nullptr) {
                destination->set(p[0], nullptr);
                destination->set(p[1], nullptr);
            }
        }
        for (int i = 0; i < MTLS_SLOT_COUNT; i++) {
            if (source.slot[i] != nullptr) {
                destination->set(i, source.slot[i]);
            }
        }
        break;
    case Merge::Defaults:
        for (int i = 0; i < MTLS_SLOT_COUNT; i++) {
            // Paired slots are held back from the slot-by-slot fill. Otherwise a default -certfile
            // would slip in beside a -cert that the caller gave.
            bool paired = i == MTLS_CERTFILE || i == MTLS_CERT || i == MTLS_KEYFILE || i == MTLS_KEY;
            if (!paired && destination->slot[i] == nullptr && source.slot[i] != nullptr) {
                destination->set(i, source.slot[i]);
            }
        }
        // A pair is taken from the source as a whole, and just when the destination has neither
        // spelling. Certificate and key are judged separately, so a given certificate can still be
        // joined by a default key.
        for (const auto &p : pairs) {
            if (destination->slot[p[0]] == nullptr && destination->slot[p[1]] == nullptr) {
                destination->set(p[0], source.slot[p[0]]);
                destination->set(p[1], source.slot[p[1]]);
            }
        }
        break;
    }
    // Empties go after the copy, so in importCmd an option given as "" is already unset when the
    // Defaults merge runs, and the default value then fills it. An empty string cannot be used to
    // switch a default off.
    dropEmpty(destination);
}

/* Parses option pairs from objv[first] into a new set; null with the
 * message on failure. */
std::unique_ptr<MtlsOptionSet> parseOptions(Tcl_Interp *interp, int first, int objc, Tcl_Obj *const objv[])
{
    // The set belongs to the unique_ptr until the final return, so the early exits free whatever
    // was parsed so far. Callers see a complete set or null.
    auto set = std::make_unique<MtlsOptionSet>();
    // objc is an exclusive end, not always the command's word count: the accept form of importCmd
    // stops before its three trailing words. For an option given twice the later value is stored
    // over the earlier one.
    for (int i = first; i < objc; i += 2) {
        int slot;
        // Flags of 0 allow unique abbreviations, so -cad finds -cadir. An exact name wins over a
        // longer one, which keeps -cert distinct from -certfile. On a miss Tcl has already written
        // the message listing the choices.
        if (Tcl_GetIndexFromObj(interp, objv[i], jov::nameList<kOptionNames>(), "option", 0, &slot) != TCL_OK) {
            return nullptr;
        }
        // With first = 2 and objc = 5, the option at index 4 has no partner, since 4 + 1 >= 5.
        if (i + 1 >= objc) {
            fail(interp, std::string("missing argument to ") + kOptionNames[slot] + " option", "NOVAL");
            return nullptr;
        }
        Tcl_Obj *value = objv[i + 1];
        if (isBooleanSlot(slot)) {
            int b;
            // The null interpreter keeps Tcl's own message out, because the text set below names
            // the option. The value is stored as given and read again by boolSlot.
            if (Tcl_GetBooleanFromObj(nullptr, value, &b) != TCL_OK) {
                fail(interp,
                     std::string("boolean value expected for option ") + kOptionNames[slot] + " but got '" +
                         Tcl_GetString(value) + "' instead",
                     "BADARG");
                return nullptr;
            }
        }
        // Here the model just has to be an existing channel. Whether it carries TLS and has
        // options to copy is checked in importCmd.
        if (slot == MTLS_MODEL && Tcl_GetChannel(interp, Tcl_GetString(value), nullptr) == nullptr) {
            fail(interp,
                 std::string("channel name expected for option -model but got '") + Tcl_GetString(value) +
                     "' instead",
                 "BADARG");
            return nullptr;
        }
        if (!isIgnoredSlot(slot)) {
            set->set(slot, value);
        }
    }
    // Checked once all options are in, so the order of the two spellings does not matter. Empty
    // values still count here, as they are dropped during merging: -cert "" together with
    // -certfile a.pem is refused.
    const int pairs[2][2] = {{MTLS_CERTFILE, MTLS_CERT}, {MTLS_KEYFILE, MTLS_KEY}};
    for (const auto &p : pairs) {
        if (set->slot[p[0]] != nullptr && set->slot[p[1]] != nullptr) {
            fail(interp,
                 "both " + std::string(kOptionNames.view(p[0])) + " and " + std::string(kOptionNames.view(p[1])) +
                     " options are specified, but only one of them is allowed",
                 "INVAL");
            return nullptr;
        }
    }
    return set;
}

// Returns a borrowed pointer that the interpreter owns, or null if no set has been stored. Callers
// test for null.
MtlsOptionSet *defaultSet(Tcl_Interp *interp)
{
    return static_cast<MtlsOptionSet *>(Tcl_GetAssocData(interp, kAssocKey, nullptr));
}

// Tcl calls this when the interpreter goes away, which ends the life of the set that Mtls_Init
// allocated.
void deleteDefaultSet(ClientData data, Tcl_Interp *)
{
    delete static_cast<MtlsOptionSet *>(data);
}

// An unset slot and an unreadable value both give the fallback, so callers need no error path.
bool boolSlot(const MtlsOptionSet &set, int slot, bool fallback)
{
    int b;
    if (set.slot[slot] == nullptr || Tcl_GetBooleanFromObj(nullptr, set.slot[slot], &b) != TCL_OK) {
        return fallback;
    }
    return b != 0;
}

// Appends the elements of a list-valued slot to out. An unset slot succeeds and leaves out as it
// was; a malformed list sets the error and returns false.
bool listSlot(Tcl_Interp *interp, const MtlsOptionSet &set, int slot, const char *what,
              std::vector<std::string> *out)
{
    if (set.slot[slot] == nullptr) {
        return true;
    }
    int n = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(nullptr, set.slot[slot], &n, &items) != TCL_OK) {
        fail(interp, std::string(what) + " arg is not valid list: " + Tcl_GetString(set.slot[slot]),
             "WRONGARGS");
        return false;
    }
    for (int i = 0; i < n; i++) {
        out->push_back(Tcl_GetString(items[i]));
    }
    return true;
}

/* Evaluates the -password script at global level with the interpreter's
 * state kept; false (background error reported) when it fails. */
bool passwordOf(Tcl_Interp *interp, Tcl_Obj *script, std::string *password)
{
    // The script runs in the middle of another command, so the result and error information are
    // put aside first. Both ways out have to restore this state, which also frees it.
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    int rc = Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
    // {return pw} answers through the return code, as a callback may.
    if (rc != TCL_OK && rc != TCL_RETURN) {
        // The exception is handed over before the restore, while the interpreter still holds the
        // script's error details.
        Tcl_BackgroundException(interp, rc);
        Tcl_RestoreInterpState(interp, saved);
        return false;
    }
    *password = Tcl_GetStringResult(interp);
    // The phrase leaves the result before the old state comes back.
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    // A shared object, such as a literal in the script, has other users whose value the wipe would
    // destroy, so just an unshared one is overwritten. By now the phrase has been copied to
    // *password.
    if (result->bytes != nullptr && !Tcl_IsShared(result)) {
        memset(result->bytes, 0, static_cast<size_t>(result->length));
    }
    Tcl_ResetResult(interp);
    Tcl_RestoreInterpState(interp, saved);
    return true;
}

/* ::mtls::import channel ?options?, and the accept form. */
int importCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "channel ?options?");
        return TCL_ERROR;
    }
    // The accept form is "import accept ?options? channel host port", where the last three words
    // are appended by ::socket for a new connection. For "import accept -server 1 sock host port",
    // objc is 7, the channel is word 4 and the options are words 2 and 3.
    bool acceptForm = objc > 4 && strcmp(Tcl_GetString(objv[1]), "accept") == 0;
    int channelIndex = acceptForm ? objc - 3 : 1;
    int optionsFirst = acceptForm ? 2 : 2;
    int optionsEnd = acceptForm ? objc - 3 : objc;
    const char *name = Tcl_GetString(objv[channelIndex]);
    Tcl_Channel channel = Tcl_GetChannel(interp, name, nullptr);
    if (channel == nullptr) {
        return fail(interp, std::string("invalid channel \"") + name + "\" specified", "WRONGARGS");
    }
    // Works from the top of the channel's stack, so TLS goes above any layer already there. The
    // comparison after the password callback relies on this as well.
    channel = Tcl_GetTopChannel(channel);
    std::unique_ptr<MtlsOptionSet> given = parseOptions(interp, optionsFirst, optionsEnd, objv);
    if (!given) {
        return TCL_ERROR;
    }
    // Merging into an empty set copies what was given and drops empty values, which leaves those
    // slots open for the model or the defaults below.
    auto options = std::make_unique<MtlsOptionSet>();
    mergeOptions(*given, options.get(), Merge::Given);
    if (options->slot[MTLS_MODEL] != nullptr) {
        const char *model = options->text(MTLS_MODEL);
        Tcl_Channel modelChannel = Tcl_GetChannel(interp, model, nullptr);
        if (modelChannel == nullptr) {
            return fail(interp, std::string("can not find model channel named \"") + model + "\"", "WRONGARGS");
        }
        // Three separate checks, since an existing channel may carry no TLS and a TLS channel may
        // have no option set. The messages tell the cases apart.
        MtlsChannel *state = mtlsChannelOf(modelChannel);
        if (state == nullptr) {
            return fail(interp, std::string("bad model channel \"") + model + "\": not a TLS channel", "WRONGARGS");
        }
        if (mtlsChannelOptions(state) == nullptr) {
            return fail(interp, std::string("bad model channel \"") + model + "\": no config", "WRONGARGS");
        }
        // The model takes the place of the defaults set by init: they are not consulted when
        // -model is present, not even for slots the model leaves unset.
        mergeOptions(*mtlsChannelOptions(state), options.get(), Merge::Defaults);
    } else if (MtlsOptionSet *defaults = defaultSet(interp)) {
        mergeOptions(*defaults, options.get(), Merge::Defaults);
    }

    MtlsConfig config;
    // Read first, because the default for -require depends on the role.
    config.server = boolSlot(*options, MTLS_SERVER, false);
    if (options->slot[MTLS_REQUIRE] == nullptr) {
        // Without -require, a client gets 1 and a server gets 0, and -request takes the same
        // value. One object serves both slots.
        Tcl_Obj *flag = Tcl_NewBooleanObj(!config.server);
        options->set(MTLS_REQUIRE, flag);
        options->set(MTLS_REQUEST, flag);
    }
    // A certificate without a key also stands for the key, in the same spelling: -certfile a.pem
    // sets -keyfile to a.pem, so one file can hold both. This runs after the merges, so a default
    // key is found before this rule applies.
    if (options->slot[MTLS_KEYFILE] == nullptr && options->slot[MTLS_KEY] == nullptr) {
        if (options->slot[MTLS_CERTFILE] != nullptr) {
            options->set(MTLS_KEYFILE, options->slot[MTLS_CERTFILE]);
        } else if (options->slot[MTLS_CERT] != nullptr) {
            options->set(MTLS_KEY, options->slot[MTLS_CERT]);
        }
    }
    config.require = boolSlot(*options, MTLS_REQUIRE, !config.server);
    config.tls12 = boolSlot(*options, MTLS_TLS12, true);
    config.tls13 = boolSlot(*options, MTLS_TLS13, true);
    // Unset slots become empty strings in the configuration, since std::string cannot be built
    // from a null pointer.
    auto text = [&](int slot) { return std::string(options->text(slot) ? options->text(slot) : ""); };
    config.caDir = text(MTLS_CADIR);
    config.caFile = text(MTLS_CAFILE);
    config.certFile = text(MTLS_CERTFILE);
    config.cert = text(MTLS_CERT);
    config.keyFile = text(MTLS_KEYFILE);
    config.key = text(MTLS_KEY);
    config.dhParams = text(MTLS_DHPARAMS);
    config.serverName = text(MTLS_SERVERNAME);
    // These four settings travel both as text and as the Tcl object held in the option slot.
    config.caFileValue = options->slot[MTLS_CAFILE];
    config.certFileValue = options->slot[MTLS_CERTFILE];
    config.keyFileValue = options->slot[MTLS_KEYFILE];
    config.dhParamsValue = options->slot[MTLS_DHPARAMS];
    // The lists are split before the channel's settings are touched, so a malformed one returns
    // with nothing to undo.
    if (!listSlot(interp, *options, MTLS_CIPHER, "cipher", &config.ciphers) ||
        !listSlot(interp, *options, MTLS_ALPN, "alpn", &config.alpn)) {
        return TCL_ERROR;
    }
    if (options->slot[MTLS_PASSWORD] != nullptr) {
        // The callback is a script: it may close the channel. A reference
        // of our own keeps it from being freed meanwhile, and the channel
        // must still be the interpreter's under its name afterwards.
        std::string held = name;
        // Registering with a null interpreter just raises the channel's reference count. It must
        // be paired with the unregister below on every path, so no return may be placed between
        // the two.
        Tcl_RegisterChannel(nullptr, channel);
        bool answered = passwordOf(interp, options->slot[MTLS_PASSWORD], &config.password);
        Tcl_Channel again = Tcl_GetChannel(interp, held.c_str(), nullptr);
        // A matching name is not enough: the callback may have closed the channel and opened
        // another under that name, or stacked a layer on it. Comparing the top channel catches
        // both.
        bool kept = again != nullptr && Tcl_GetTopChannel(again) == channel;
        Tcl_UnregisterChannel(nullptr, channel); // closes it when the callback did
        // Both checks come before any further use of channel, which may have been freed by the
        // unregister if the callback closed it.
        if (!answered) {
            return fail(interp, "password callback failed with error", "CALLBACK");
        }
        if (!kept) {
            return fail(interp, "channel \"" + held + "\" was closed or changed by the password callback", "CALLBACK");
        }
    }

    // The channel works in binary and blocking mode under TLS; its own
    // settings move to the TLS channel.
    const char *kept[] = {"-eofchar", "-encoding", "-translation", "-blocking"};
    // All four values are read before the first change, because binary translation also alters the
    // encoding and end-of-file settings and the originals would be lost. The index ties each value
    // to its name in kept.
    std::string values[4];
    for (int i = 0; i < 4; i++) {
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        Tcl_GetChannelOption(nullptr, channel, kept[i], &ds);
        values[i] = Tcl_DStringValue(&ds);
        Tcl_DStringFree(&ds);
    }
    // A blocking channel is left as it is: setting the mode again would
    // only repeat the socket's mode calls, and the TLS channel starts in
    // the mode of the channel below.
    bool blocking = values[3] == "1";
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    if (!blocking) {
        Tcl_SetChannelOption(nullptr, channel, "-blocking", "1");
    }
    // The option set is about to be given away, and its references with it. The callback is needed
    // after that, so it gets a reference of its own, dropped on each path below.
    Tcl_Obj *accept = options->slot[MTLS_ACCEPT];
    if (accept != nullptr) {
        Tcl_IncrRefCount(accept);
    }
    // release() ends this function's ownership of the set whatever the outcome, so options must
    // not be used from here on.
    Tcl_Channel tls = mtlsStack(interp, channel, config, options.release());
    if (tls == nullptr) {
        // The channel gets its settings back: binary translation had also
        // set its encoding and end-of-file characters.
        for (int i = 0; i < 4; i++) {
            // An empty -eofchar is a real setting, meaning no such character, so index 0 is
            // written back even when empty. For the others, empty means no value was read. Index 3
            // is skipped for a channel that was blocking, as its mode was not changed.
            if ((!values[i].empty() || i == 0) && !(i == 3 && blocking)) {
                // The null interpreter keeps a failure here from replacing the error already in
                // the result.
                Tcl_SetChannelOption(nullptr, channel, kept[i], values[i].c_str());
            }
        }
        if (accept != nullptr) {
            Tcl_DecrRefCount(accept);
        }
        return TCL_ERROR;
    }
    // The same selection as in the failure path, now applied to the TLS channel, so the script
    // sees the settings it had before the import. -blocking comes last, so a non-blocking channel
    // returns to that mode after the rest is in place.
    for (int i = 0; i < 4; i++) {
        if ((!values[i].empty() || i == 0) && !(i == 3 && blocking)) {
            Tcl_SetChannelOption(nullptr, tls, kept[i], values[i].c_str());
        }
    }
    const char *tlsName = Tcl_GetChannelName(tls);
    if (acceptForm && accept != nullptr) {
        // The callback is copied because appending to a shared list object makes Tcl panic. A
        // callback "serve" runs as "serve channel host port", and its result and return code
        // become those of the import.
        Tcl_Obj *script = Tcl_DuplicateObj(accept);
        Tcl_IncrRefCount(script);
        Tcl_ListObjAppendElement(interp, script, Tcl_NewStringObj(tlsName, -1));
        Tcl_ListObjAppendElement(interp, script, objv[objc - 2]);
        Tcl_ListObjAppendElement(interp, script, objv[objc - 1]);
        int rc = Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(script);
        Tcl_DecrRefCount(accept);
        return rc;
    }
    // Reached by the plain form, where -accept has no effect, and by an accept form without a
    // callback. Both answer with the channel name.
    if (accept != nullptr) {
        Tcl_DecrRefCount(accept);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(tlsName, -1));
    return TCL_OK;
}

/* ::mtls::socket ?options? host port */
int socketCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The words are sorted into two lists: what ::socket understands and what ::mtls::import is to
    // receive. Building lists rather than strings keeps words with spaces or brackets intact when
    // they are evaluated.
    Tcl_Obj *socketCall = Tcl_NewListObj(0, nullptr);
    Tcl_Obj *tlsOptions = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(socketCall);
    Tcl_IncrRefCount(tlsOptions);
    // Drops both list references on every return, including the ones that return the value of an
    // evaluation directly.
    struct Guard {
        Tcl_Obj *a, *b;
        ~Guard()
        {
            Tcl_DecrRefCount(a);
            Tcl_DecrRefCount(b);
        }
    } guard{socketCall, tlsOptions};
    Tcl_ListObjAppendElement(nullptr, socketCall, Tcl_NewStringObj("::socket", -1));
    Tcl_Obj *serverCallback = nullptr;
    bool autoServerName = true;
    bool explicitName = false;
    // The default set by init applies first; an -autoservername among the words below overrides
    // it.
    if (MtlsOptionSet *defaults = defaultSet(interp)) {
        autoServerName = boolSlot(*defaults, MTLS_AUTOSERVERNAME, true);
    }
    int i = 1;
    // Options end at the first word without a leading dash; i then marks where host and port
    // begin. An option lacking its value is copied alone and brings i to objc, so it ends in the
    // usage error after the loop.
    for (; i < objc; i++) {
        const char *word = Tcl_GetString(objv[i]);
        if (word[0] != '-') {
            break;
        }
        if (strcmp(word, "-async") == 0) {
            Tcl_ListObjAppendElement(nullptr, socketCall, objv[i]);
        } else if (strcmp(word, "-myaddr") == 0 || strcmp(word, "-myport") == 0) {
            Tcl_ListObjAppendElement(nullptr, socketCall, objv[i]);
            if (i + 1 < objc) {
                Tcl_ListObjAppendElement(nullptr, socketCall, objv[++i]);
            }
        } else if (strcmp(word, "-server") == 0) {
            // Here -server takes a callback script, as in ::socket, while the import option of
            // that name is a boolean. The script is kept aside and wrapped below.
            if (i + 1 < objc) {
                serverCallback = objv[++i];
            } else {
                Tcl_ListObjAppendElement(nullptr, socketCall, objv[i]);
            }
        } else {
            if (strcmp(word, "-servername") == 0) {
                explicitName = true;
            }
            if (strcmp(word, "-autoservername") == 0 && i + 1 < objc) {
                int b = 1;
                // An unreadable value counts as true here. The option is still copied to the TLS
                // list, where parseOptions rejects it with a proper message.
                autoServerName = Tcl_GetBooleanFromObj(nullptr, objv[i + 1], &b) != TCL_OK || b;
            }
            Tcl_ListObjAppendElement(nullptr, tlsOptions, objv[i]);
            if (i + 1 < objc) {
                Tcl_ListObjAppendElement(nullptr, tlsOptions, objv[++i]);
            }
        }
    }
    if (i >= objc) {
        Tcl_WrongNumArgs(interp, 1, objv, "?options? host port");
        return TCL_ERROR;
    }
    // Listening sockets get "::mtls::import accept options -server 1 -accept callback" as their
    // script. ::socket adds channel, address and port for each connection, which gives the accept
    // form that importCmd recognises. The TLS options are parsed at that time, so a bad one shows
    // up on a connection and not in this call.
    if (serverCallback != nullptr) {
        Tcl_Obj *accept = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, accept, Tcl_NewStringObj("::mtls::import", -1));
        Tcl_ListObjAppendElement(nullptr, accept, Tcl_NewStringObj("accept", -1));
        Tcl_ListObjAppendList(nullptr, accept, tlsOptions);
        // Placed after the script's own options: for a repeated option parseOptions keeps the last
        // value, so these two win.
        Tcl_ListObjAppendElement(nullptr, accept, Tcl_NewStringObj("-server", -1));
        Tcl_ListObjAppendElement(nullptr, accept, Tcl_NewStringObj("1", -1));
        Tcl_ListObjAppendElement(nullptr, accept, Tcl_NewStringObj("-accept", -1));
        Tcl_ListObjAppendElement(nullptr, accept, serverCallback);
        Tcl_ListObjAppendElement(nullptr, socketCall, Tcl_NewStringObj("-server", -1));
        Tcl_ListObjAppendElement(nullptr, socketCall, accept);
        for (; i < objc; i++) {
            Tcl_ListObjAppendElement(nullptr, socketCall, objv[i]);
        }
        return Tcl_EvalObjEx(interp, socketCall, TCL_EVAL_GLOBAL);
    }
    // The host names the server unless the script named it itself.
    if (autoServerName && !explicitName && objc - 2 >= 1) {
        // The host is the word before the port: in "socket -async host 443" objc is 4 and objv[2]
        // is the host. This applies to clients, as the server branch has already returned.
        Tcl_ListObjAppendElement(nullptr, tlsOptions, Tcl_NewStringObj("-servername", -1));
        Tcl_ListObjAppendElement(nullptr, tlsOptions, objv[objc - 2]);
    }
    for (; i < objc; i++) {
        Tcl_ListObjAppendElement(nullptr, socketCall, objv[i]);
    }
    if (Tcl_EvalObjEx(interp, socketCall, TCL_EVAL_GLOBAL) != TCL_OK) {
        return TCL_ERROR;
    }
    // The result object needs a reference of its own, because the import evaluated next replaces
    // the interpreter's result.
    Tcl_Obj *channel = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(channel);
    Tcl_Obj *import = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(import);
    Tcl_ListObjAppendElement(nullptr, import, Tcl_NewStringObj("::mtls::import", -1));
    Tcl_ListObjAppendElement(nullptr, import, channel);
    Tcl_ListObjAppendList(nullptr, import, tlsOptions);
    int rc = Tcl_EvalObjEx(interp, import, TCL_EVAL_GLOBAL);
    if (rc != TCL_OK) {
        // The caller never learned the name of the plain socket, so it must be closed here or it
        // would stay open. The import's error is saved first, since ::close overwrites the result,
        // and the restore hands back the original return code.
        Tcl_InterpState saved = Tcl_SaveInterpState(interp, rc);
        Tcl_Obj *close = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(close);
        Tcl_ListObjAppendElement(nullptr, close, Tcl_NewStringObj("::close", -1));
        Tcl_ListObjAppendElement(nullptr, close, channel);
        Tcl_EvalObjEx(interp, close, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(close);
        rc = Tcl_RestoreInterpState(interp, saved);
    }
    Tcl_DecrRefCount(import);
    Tcl_DecrRefCount(channel);
    return rc;
}

int initCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Parsing into a separate set means a bad option leaves the existing defaults unchanged.
    std::unique_ptr<MtlsOptionSet> given = parseOptions(interp, 1, objc, objv);
    MtlsOptionSet *defaults = defaultSet(interp);
    if (!given || defaults == nullptr) {
        return defaults == nullptr ? fail(interp, "internal error", "INTERNAL") : TCL_ERROR;
    }
    // Each call starts over rather than adding to the last: after "init -cafile ca.pem", a later
    // "init -require 1" leaves -require as the one default.
    mergeOptions(*given, defaults, Merge::Replace);
    // These three belong to a single connection and are cleared after the merge, so they are
    // accepted by init but neither kept nor shown in its answer.
    defaults->set(MTLS_MODEL, nullptr);
    defaults->set(MTLS_SERVER, nullptr);
    defaults->set(MTLS_SERVERNAME, nullptr);
    // The answer lists the defaults now in force, keyed by option name, with ignored, empty and
    // cleared options absent.
    Tcl_Obj *dict = Tcl_NewDictObj();
    for (int i = 0; i < MTLS_SLOT_COUNT; i++) {
        if (defaults->slot[i] != nullptr) {
            Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(kOptionNames[i], -1), defaults->slot[i]);
        }
    }
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}

/* The TLS state of the channel named by arg, or null with the error left in interp. */
MtlsChannel *tlsChannelArgument(Tcl_Interp *interp, Tcl_Obj *arg)
{
    const char *name = Tcl_GetString(arg);
    Tcl_Channel channel = Tcl_GetChannel(interp, name, nullptr);
    if (channel == nullptr) {
        fail(interp, std::string("invalid channel \"") + name + "\" specified", "WRONGARGS");
        return nullptr;
    }
    // An ordinary channel gives null here, which keeps the handshake and status commands from
    // working on a channel without TLS state.
    MtlsChannel *state = mtlsChannelOf(channel);
    if (state == nullptr) {
        fail(interp, std::string("bad channel \"") + name + "\": not a TLS channel", "WRONGARGS");
        return nullptr;
    }
    return state;
}

int handshakeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "channel");
        return TCL_ERROR;
    }
    MtlsChannel *state = tlsChannelArgument(interp, objv[1]);
    if (state == nullptr) {
        return TCL_ERROR;
    }
    std::string error;
    int rc = mtlsHandshake(state, &error);
    // -2 is tested before the other negative codes because it has its own error code, WRONGSTATE.
    // Zero and above are not errors and go to the script as an integer.
    if (rc == -2) {
        return fail(interp, error, "WRONGSTATE");
    }
    if (rc < 0) {
        return fail(interp, error, "INTERNAL");
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(rc));
    return TCL_OK;
}

int statusCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2 && objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-local? channel");
        return TCL_ERROR;
    }
    if (objc == 3 && strcmp(Tcl_GetString(objv[1]), "-local") != 0) {
        return fail(interp,
                    std::string("unknown flag \"") + Tcl_GetString(objv[1]) +
                        "\" is specified where \"-local\" is expected",
                    "WRONGARGS");
    }
    // The channel is the last word with or without the flag, hence objc - 1.
    MtlsChannel *state = tlsChannelArgument(interp, objv[objc - 1]);
    if (state == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, mtlsStatus(state));
    return TCL_OK;
}

int unimportCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "channel");
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[1]);
    Tcl_Channel channel = Tcl_GetChannel(interp, name, nullptr);
    if (channel == nullptr) {
        return fail(interp, std::string("can not find channel named \"") + name + "\"", "WRONGARGS");
    }
    // Unstacking a channel with no layer on it may close it in Tcl, so a channel without TLS is
    // turned away first.
    if (mtlsChannelOf(channel) == nullptr) {
        return fail(interp, std::string("bad channel \"") + name + "\": not a TLS channel", "WRONGARGS");
    }
    // Takes off the top layer, and the channel below carries on under the same name. Tcl flushes
    // pending output on the way, so this can fail; its return code is passed on.
    return Tcl_UnstackChannel(interp, Tcl_GetTopChannel(channel));
}

int ciphersCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const protocols[] = {"ssl2", "ssl3", "tls1", "tls1.1", "tls1.2", "tls1.3", nullptr};
    if (objc < 2 || objc > 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "protocol ?verbose? ?supported?");
        return TCL_ERROR;
    }
    int protocol;
    if (Tcl_GetIndexFromObj(nullptr, objv[1], protocols, "protocol", 0, &protocol) != TCL_OK) {
        return fail(interp, std::string("unknown protocol \"") + Tcl_GetString(objv[1]) + "\" specified",
                    "WRONGARGS");
    }
    // Names for the error text by position. The limit of four words keeps i - 2 at 0 or 1.
    const char *what[] = {"verbose", "supported"};
    for (int i = 2; i < objc; i++) {
        int b;
        if (Tcl_GetBooleanFromObj(nullptr, objv[i], &b) != TCL_OK) {
            return fail(interp,
                        std::string("expected boolean value for ") + what[i - 2] + " arg but got \"" +
                            Tcl_GetString(objv[i]) + "\"",
                        "WRONGARGS");
        }
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    const MtlsSsl *ssl = MtlsP_ssl(nullptr);
    // The index follows the protocols table, so 4 is tls1.2 and 5 is tls1.3. Older names are
    // recognised but give an empty list instead of an error, as does a library that is not loaded.
    // Reordering the table would break both comparisons.
    if (ssl != nullptr && protocol >= 4) {
        for (const std::string &name : mtlsCipherNames(ssl, protocol == 5)) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name.c_str(), -1));
        }
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int protocolsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    // The text is also a valid two-element Tcl list. It has to agree with the entries marked 1 for
    // protocols in the table of Mtls_Init.
    Tcl_SetObjResult(interp, Tcl_NewStringObj("tls1.2 tls1.3", -1));
    return TCL_OK;
}

// Returns a std::string so that the library's text and the fallback can be handled alike by
// versionCmd.
std::string backendName()
{
    const MtlsSsl *ssl = MtlsP_ssl(nullptr);
    return ssl != nullptr ? ssl->OpenSSL_version(OPENSSL_VERSION) : "OpenSSL (not loaded)";
}

int versionCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(backendName().c_str(), -1));
    return TCL_OK;
}

int debugCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const levels[] = {"none", "error", "warning", "info", "debug", "trace", nullptr};
    if (objc > 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?level? ?backend_level?");
        return TCL_ERROR;
    }
    if (objc == 1) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
        return TCL_OK;
    }
    int level;
    // An integer is tried first and answered unchanged; it excludes a second level. Otherwise the
    // words are looked up by name.
    if (Tcl_GetIntFromObj(nullptr, objv[1], &level) == TCL_OK) {
        if (objc == 3) {
            return fail(interp, "backend_level should not be specified if the first parameter is an integer",
                        "WRONGARGS");
        }
        Tcl_SetObjResult(interp, Tcl_NewIntObj(level));
        return TCL_OK;
    }
    int backend = 0;
    if (Tcl_GetIndexFromObj(interp, objv[1], levels, "level", 0, &level) != TCL_OK ||
        (objc == 3 && Tcl_GetIndexFromObj(interp, objv[2], levels, "backend_level", 0, &backend) != TCL_OK)) {
        return TCL_ERROR;
    }
    // The answer is the sum of the two positions in levels: "debug warning info" gives 2 + 3 = 5,
    // and a missing backend level adds 0.
    Tcl_SetObjResult(interp, Tcl_NewIntObj(level + backend));
    return TCL_OK;
}

/*
 * The build text: "<patchlevel>+<commit>.<tag>.<tag>...", the layout of
 * Tcl's own build information, answered the same way since Tcl 8.6 has no
 * build-info command of its own to reuse. Tags are the compiler
 * (gcc-MMmm / clang-MMmm), the TLS backend with its run-time version
 * (openssl-3_0_19: no dots, which separate tags) and "no-optimize" for an
 * unoptimised build.
 */
std::string buildText(const MtlsSsl *ssl)
{
    // The text after '+' up to the first dot is what build-info answers for "commit".
    std::string text = MTLS_PACKAGE_VERSION "+vorn";
    char tag[64];
#if defined(__clang__)
    // Clang is tested first because it defines __GNUC__ too and would otherwise be reported as
    // gcc.
    snprintf(tag, sizeof tag, ".clang-%d%02d", __clang_major__, __clang_minor__);
#elif defined(__GNUC__)
    // The minor number is padded to two digits, so 13.2 becomes gcc-1302.
    snprintf(tag, sizeof tag, ".gcc-%d%02d", __GNUC__, __GNUC_MINOR__);
#else
    snprintf(tag, sizeof tag, ".cc-unknown");
#endif
    text += tag;
    std::string backend = ssl->OpenSSL_version(OPENSSL_VERSION_STRING);
    // A dot would split the tag in buildTags, and a dash separates a tag's word from its value, so
    // both are replaced along with spaces.
    for (char &c : backend) {
        if (c == '.' || c == '-' || c == ' ') {
            c = '_';
        }
    }
    text += ".openssl-" + backend;
#if !defined(__OPTIMIZE__)
    text += ".no-optimize";
#endif
    return text;
}

/* The tags after the patch level and commit, split at '.'. */
std::vector<std::string_view> buildTags(std::string_view text)
{
    // The views point into text, so they are valid just as long as the caller's string.
    std::vector<std::string_view> tags;
    // The search starts at '+' because the patch level before it has dots of its own.
    // "1.2+vorn.gcc-1302.openssl-3_0_19" gives "gcc-1302" and "openssl-3_0_19". Without a '+' it
    // starts at the beginning.
    size_t dot = text.find('.', text.find('+') == std::string_view::npos ? 0 : text.find('+'));
    while (dot != std::string_view::npos) {
        size_t next = text.find('.', dot + 1);
        // The last tag has no dot after it, so it runs to the end of the text.
        tags.push_back(text.substr(dot + 1, next == std::string_view::npos ? std::string_view::npos : next - dot - 1));
        dot = next;
    }
    return tags;
}

/*
 * ::mtls::build-info ?option?: the whole text; "patchlevel" (before '+'),
 * "version" (major.minor), "commit" (after '+' up to the first tag),
 * "compiler" (the compiler tag), or any other word: the value of a tag
 * "word-value", 1 for a tag "word", else 0.
 */
int buildInfoCmd(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The client data is the process-wide buildInfo, filled before this command is created, so the
    // views taken below stay valid throughout.
    const std::string &text = *static_cast<const std::string *>(data);
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?option?");
        return TCL_ERROR;
    }
    std::string_view all(text);
    std::string_view answer = all;
    if (objc == 2) {
        std::string_view word = Tcl_GetString(objv[1]);
        size_t plus = all.find('+');
        std::string_view patch = all.substr(0, plus);
        std::vector<std::string_view> tags = buildTags(all);
        if (word == "patchlevel") {
            answer = patch;
        } else if (word == "version") {
            size_t first = patch.find('.');
            // Cuts at the second dot: "1.2.3" gives "1.2". With one dot or none the search ends in
            // npos and the whole patch level is returned.
            answer = patch.substr(0, first == std::string_view::npos ? first : patch.find('.', first + 1));
        } else if (word == "commit") {
            std::string_view rest = plus == std::string_view::npos ? std::string_view() : all.substr(plus + 1);
            answer = rest.substr(0, rest.find('.'));
        } else if (word == "compiler") {
            // Starts empty so that a build whose compiler tag has none of these prefixes answers
            // with an empty string, not the full text.
            answer = std::string_view();
            for (std::string_view t : tags) {
                if (t.starts_with("gcc-") || t.starts_with("clang-") || t.starts_with("icc-") ||
                    t.starts_with("msvc-")) {
                    answer = t;
                    break;
                }
            }
        } else {
            answer = "0";
            for (std::string_view t : tags) {
                if (t == word) {
                    answer = "1";
                    break;
                }
                // The dash must follow the word directly, so "openssl" yields "3_0_19" while
                // "open" does not match. The size test comes first to keep the index inside the
                // tag.
                if (t.size() > word.size() && t.starts_with(word) && t[word.size()] == '-') {
                    answer = t.substr(word.size() + 1);
                    break;
                }
            }
        }
    }
    // The length is passed because a view into the middle of the text is not terminated at its own
    // end.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(answer.data(), static_cast<int>(answer.size())));
    return TCL_OK;
}

/* Creates ::mtls::<name> and, when `alias` is set, its ::tls::<name> alias. */
void createCommand(Tcl_Interp *interp, const char *name, Tcl_ObjCmdProc *proc, bool alias)
{
    // The fully qualified name makes the command land in ::mtls whatever namespace is current. The
    // alias refers to this name in the same interpreter and carries no extra arguments.
    std::string full = std::string("::mtls::") + name;
    Tcl_CreateObjCommand(interp, full.c_str(), proc, nullptr, nullptr);
    if (alias) {
        std::string aliasName = std::string("::tls::") + name;
        Tcl_CreateAlias(interp, aliasName.c_str(), interp, full.c_str(), 0, nullptr);
    }
}

/* Values of the configuration table live as long as the process. */
std::string configVersion, configName;
// Written once under the once_flag in Mtls_Init and read afterwards by buildInfoCmd through a
// pointer.
std::string buildInfo;

} // namespace

int Mtls_Init(Tcl_Interp *interp)
{
    // Has to come first, as the other Tcl calls go through the stub table it sets up.
    if (Tcl_InitStubs(interp, VORN_TCL_STUBS_VERSION, 0) == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Unable to initialize Tcl stubs", -1));
        return TCL_ERROR;
    }
    // Refused before the library is requested or any command is created, so a safe interpreter is
    // left without parts of the package.
    if (Tcl_IsSafe(interp)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("package \"mtls\" is not available in a safe interpreter", -1));
        return TCL_ERROR;
    }
    const char *why = nullptr;
    // A null library pointer ends the load with its reason as the result. Later steps may
    // therefore use ssl without another test.
    const MtlsSsl *ssl = MtlsP_ssl(&why);
    if (ssl == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(why, -1));
        Tcl_SetErrorCode(interp, "MTLS", "INTERNAL", nullptr);
        return TCL_ERROR;
    }
    // A repeated load in the same interpreter keeps the defaults already set by init.
    if (defaultSet(interp) == nullptr) {
        auto *set = new (std::nothrow) MtlsOptionSet;
        if (set == nullptr) {
            return fail(interp, "Unable to initialize the default config", "INTERNAL");
        }
        // From here the interpreter owns the set and frees it through deleteDefaultSet.
        Tcl_SetAssocData(interp, kAssocKey, deleteDefaultSet, set);
    }
    static std::once_flag once;
    // The strings are shared by all interpreters of the process, which may load the package from
    // different threads. Filling them once keeps the pointers taken from them valid.
    std::call_once(once, [ssl] {
        configName = ssl->OpenSSL_version(OPENSSL_VERSION);
        configVersion = ssl->OpenSSL_version(OPENSSL_FULL_VERSION_STRING);
        // The search starts behind "OpenSSL ", so the cut falls after the version number: "OpenSSL
        // 3.0.19 and more" becomes "OpenSSL 3.0.19". Without a further space the text stays whole.
        size_t cut = configName.find(' ', strlen("OpenSSL "));
        configName = configName.substr(0, cut);
        buildInfo = buildText(ssl);
    });
    static Tcl_Config table[] = {
        {"version", MTLS_PACKAGE_VERSION}, {"client", "1"}, {"server", "1"},
        {"ssl2,protocol", "0"}, {"ssl3,protocol", "0"}, {"tls1,protocol", "0"},
        {"tls1.1,protocol", "0"}, {"tls1.2,protocol", "1"}, {"tls1.3,protocol", "1"},
        {"version,backend", nullptr}, {"name,backend", nullptr}, {"type,backend", "openssl"},
        {nullptr, nullptr},
    };
    // Entries 9 and 10 are the two backend rows with null values above. A row added before them
    // shifts these indexes.
    table[9].value = configVersion.c_str();
    table[10].value = configName.c_str();
    Tcl_CreateNamespace(interp, "::mtls", nullptr, nullptr);
    Tcl_RegisterConfig(interp, MTLS_PACKAGE_NAME, table, "iso8859-1");
    if (Tcl_PkgProvide(interp, MTLS_PACKAGE_NAME, MTLS_PACKAGE_VERSION) != TCL_OK) {
        return fail(interp, "Unable to provide package", "INTERNAL");
    }
    // An existing ::tls namespace, from another package or an earlier load, is left as it is and
    // gets no aliases. The test must come before the namespace is created below.
    bool aliases = Tcl_FindNamespace(interp, "::tls", nullptr, TCL_GLOBAL_ONLY) == nullptr;
    if (aliases) {
        Tcl_CreateNamespace(interp, "::tls", nullptr, nullptr);
    }
    /* One call each rather than a table of names and procedures, which the
     * loader would rewrite at every start. */
    createCommand(interp, "socket", socketCmd, aliases);
    createCommand(interp, "init", initCmd, aliases);
    createCommand(interp, "import", importCmd, aliases);
    createCommand(interp, "handshake", handshakeCmd, aliases);
    createCommand(interp, "debug", debugCmd, aliases);
    createCommand(interp, "ciphers", ciphersCmd, aliases);
    createCommand(interp, "protocols", protocolsCmd, aliases);
    createCommand(interp, "version", versionCmd, aliases);
    createCommand(interp, "unimport", unimportCmd, aliases);
    createCommand(interp, "status", statusCmd, aliases);
    // Created directly because it needs client data, which createCommand does not pass; it also
    // has no ::tls alias.
    Tcl_CreateObjCommand(interp, "::mtls::build-info", buildInfoCmd, &buildInfo, nullptr);
    // Clears what the calls above may have left in the result, such as Tcl's complaint about a
    // namespace that already exists on a repeated load.
    Tcl_ResetResult(interp);
    return TCL_OK;
}
