/*
 * htmluri.cpp -- the Tcl commands ::jovhtml::uri (URI objects), decode,
 * encode and escape_uri. The parsing and codec work is in htmlcodec.cpp;
 * this file only reads arguments and makes results.
 */
#include <atomic>
#include <string>

#include "html.h"
#include "htmlcodec.h"

namespace {

// Gives scripts URI objects and byte codecs. Jovhtml_uriCmd parses its argument into a heap
// HtmlUri and creates a command that owns it; uriObjCmd serves that command's subcommands, and
// uriDelete frees the value when the command goes. The other three commands keep no state: they
// turn the argument into plain bytes, call the codec and wrap the result. The counter makes each
// command name unique in the process, and it is atomic because interpreters can live in different
// threads.
std::atomic<unsigned> uriCounter{0};

/* The standard UTF-8 form of a value: Tcl keeps NUL as C0 80 inside. */
std::string utf8Of(Tcl_Obj *obj)
{
    int length = 0;
    const char *p = Tcl_GetStringFromObj(obj, &length);
    std::string out;
    // The result is never longer than the input, so one allocation is enough.
    out.reserve(length);
    for (int i = 0; i < length; i++) {
        // Bytes 41 C0 80 42 become 41 00 42. The bound check keeps a C0 at the very end from being
        // paired with a byte past the value.
        if ((unsigned char)p[i] == 0xC0 && i + 1 < length && (unsigned char)p[i + 1] == 0x80) {
            out += '\0';
            i++;
        } else {
            out += p[i];
        }
    }
    return out;
}

// Runs however the command ends: through destroy, by renaming it to an empty name, or with the
// interpreter.
void uriDelete(ClientData clientData)
{
    delete static_cast<HtmlUri *>(clientData);
}

int uriObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    HtmlUri *uri = static_cast<HtmlUri *>(clientData);
    static const char *const subs[] = {"resolve", "load",      "get",   "get_no_fragment", "scheme",
                                       "authority", "path", "query", "fragment", "destroy", nullptr};
    enum { RESOLVE, LOAD, GET, GET_NO_FRAGMENT, SCHEME, AUTHORITY, PATH, QUERY, FRAGMENT, DESTROY };
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "SUB-COMMAND ...");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], subs, "sub-command", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index == RESOLVE || index == LOAD) {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "URI");
            return TCL_ERROR;
        }
        // Both subcommands resolve the argument against the current value. resolve returns the
        // text and leaves the object alone; load stores the result as the new base and returns
        // nothing.
        HtmlUri resolved = HtmlUri_resolve(*uri, HtmlUri_parse(Tcl_GetString(objv[2])));
        if (index == LOAD) {
            *uri = resolved;
            Tcl_ResetResult(interp);
        } else {
            std::string text = HtmlUri_format(resolved, true);
            Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), (int)text.size()));
        }
        return TCL_OK;
    }
    // All remaining subcommands take no argument.
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return TCL_ERROR;
    }
    const std::optional<std::string> *component = nullptr;
    switch (index) {
    case GET:
    case GET_NO_FRAGMENT: {
        std::string text = HtmlUri_format(*uri, index == GET);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), (int)text.size()));
        return TCL_OK;
    }
    case SCHEME: component = &uri->scheme; break;
    case AUTHORITY: component = &uri->authority; break;
    case PATH: component = &uri->path; break;
    case QUERY: component = &uri->query; break;
    case FRAGMENT: component = &uri->fragment; break;
    case DESTROY:
        // Deleting the command runs uriDelete, so uri is dangling from here on and the function
        // must return without touching it. objv[0] is the name used for this call, so a renamed
        // object works too.
        Tcl_DeleteCommand(interp, Tcl_GetString(objv[0]));
        return TCL_OK;
    }
    // A missing component leaves the result empty, which a script cannot tell from a component
    // that is present but empty.
    if (component != nullptr && component->has_value()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj((*component)->data(), (int)(*component)->size()));
    }
    return TCL_OK;
}

} // namespace

int Jovhtml_uriCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "URI");
        return TCL_ERROR;
    }
    // The nothrow form covers the object itself and makes the null test below meaningful.
    HtmlUri *uri = new (std::nothrow) HtmlUri(HtmlUri_parse(Tcl_GetString(objv[1])));
    if (uri == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
        return TCL_ERROR;
    }
    char name[64];
    snprintf(name, sizeof name, "::jovhtml::uri%u", uriCounter.fetch_add(1));
    // Ownership of uri passes to the command here; uriDelete is what frees it.
    Tcl_CreateObjCommand(interp, name, uriObjCmd, uri, uriDelete);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

int Jovhtml_decodeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-base64", "-form", nullptr};
    if (objc < 2 || objc > 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-base64? data");
        return TCL_ERROR;
    }
    bool base64 = false;
    bool form = false;
    // The last argument is always the data, even if it looks like an option; at most two options
    // can come before it.
    for (int i = 1; i < objc - 1; i++) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        (index == 0 ? base64 : form) = true;
    }
    /* The data must be bytes: a character above U+00FF cannot be one. */
    Tcl_Obj *data = objv[objc - 1];
    int length = 0;
    const char *p = Tcl_GetStringFromObj(data, &length);
    std::string bytes;
    bytes.reserve(length);
    // Each character of the string becomes one byte. U+00E9 is held by Tcl as the two bytes C3 A9
    // and comes out as the single byte E9.
    for (const char *end = p + length; p < end;) {
        Tcl_UniChar ch = 0;
        p += Tcl_UtfToUniChar(p, &ch);
        if (ch > 0xFF) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("expected a byte string", -1));
            return TCL_ERROR;
        }
        bytes += (char)ch;
    }
    // A plus sign is a digit in base64, so with -base64 it stays as it is unless -form is given
    // too. Without -base64 it turns into a space in either case.
    bool plusToSpace = !base64 || form;
    std::string out = HtmlCodec_decode(bytes, plusToSpace, base64);
    // A byte array and not a string, since the decoded data may hold NUL or bytes that are not
    // valid UTF-8.
    Tcl_SetObjResult(interp, Tcl_NewByteArrayObj((const unsigned char *)out.data(), (int)out.size()));
    return TCL_OK;
}

int Jovhtml_encodeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "DATA");
        return TCL_ERROR;
    }
    // utf8Of comes first so that a NUL in the data is encoded as one zero byte and not as Tcl's
    // internal pair.
    std::string out = HtmlCodec_encode(utf8Of(objv[1]));
    Tcl_SetObjResult(interp, Tcl_NewStringObj(out.data(), (int)out.size()));
    return TCL_OK;
}

int Jovhtml_escapeUriCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2 && objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-query? URI-COMPONENT");
        return TCL_ERROR;
    }
    // The component is the last argument in both call forms, and the count of 3 is what selects
    // the query variant.
    std::string out = HtmlCodec_escapeUri(utf8Of(objv[objc - 1]), objc == 3);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(out.data(), (int)out.size()));
    return TCL_OK;
}
