/*
 * htmlpkg.cpp -- the package entry of Jovhtml: stub binding, the helper
 * commands of ::jovhtml (version, htmlstyle, byteoffset, charoffset,
 * swproc_rt), the argument parser the subcommands share, and the bindings
 * script evaluated at load time. The widget itself is in htmlwidget.cpp.
 */
#include <string.h>

#include "html.h"
#include "jovhtml/jovhtml.h"
#include "vornpkg/hooks.h"

namespace {

/* The bindings script: mouse-wheel scrolling for the Html class, the procs
 * that the default style sheet calls through tcl(), and the scrollbar
 * makers of scrollable boxes. Document attribute values reach arithmetic
 * only after `string is` has accepted them as plain numbers. */
const char bindingsScript[] = R"TCL(
# Mouse-wheel scrolling of html widgets.
switch -- $::tcl_platform(platform) {
    windows {
        bind Html <MouseWheel> {%W yview scroll [expr {%D/-30}] units}
    }
    macintosh {
        bind Html <MouseWheel> {%W yview scroll [expr {%D*-4}] units}
    }
    default {
        bind Html <ButtonPress-4> {%W yview scroll -4 units}
        bind Html <ButtonPress-5> {%W yview scroll 4 units}
    }
}

namespace eval jovhtml {

    # Width of an <input> from its size and type attributes.
    proc inputsize_to_css {} {
        upvar N node
        set size [$node attribute -default "" size]
        set type [string tolower [$node attribute -default text type]]
        if {![string is integer -strict $size]} {
            return $size
        }
        switch -- $type {
            text - password {return "[expr {int($size/10)+1+$size}]ex"}
            file {return "[expr {$size+10}]ex"}
            default {return "${size}px"}
        }
    }

    proc if_disabled {if else} {
        upvar N node
        set disabled [$node attribute -default 0 disabled]
        if {[string is boolean -strict $disabled] && !$disabled} {
            return $else
        }
        return $if
    }

    proc textarea_width {} {
        upvar N node
        set cols [$node attribute -default "" cols]
        if {[string is integer -strict $cols]} {
            return "${cols}ex"
        }
        return $cols
    }

    proc textarea_height {} {
        upvar N node
        set rows [$node attribute -default "" rows]
        if {[string is double -strict $rows]} {
            return "[expr {$rows * 1.2}]em"
        }
        return $rows
    }

    proc size_to_fontsize {} {
        upvar N node
        set size [$node attribute size]
        if {![regexp {[0-9]} $size]} {
            error "not an integer"
        }
        if {![string is integer -strict $size]} {
            return $size
        }
        set sign [string index [string trim $size] 0]
        if {$sign eq "-"} {
            if {$size == -1} {return smaller}
            return "[expr {100 * pow(0.85, -$size)}]%"
        }
        if {$sign eq "+"} {
            if {$size == 1} {return larger}
            return "[expr {100 * pow(1.176, $size)}]%"
        }
        switch -- [expr {int($size)}] {
            1 {return xx-small}
            2 {return small}
            3 {return medium}
            4 {return large}
            5 {return x-large}
            6 {return xx-large}
        }
        error "out of range: $size"
    }

    proc vscrollbar {base node} {
        set sb [scrollbar ${base}.vsb_[string map {: _} $node] -orient vertical]
        $sb configure -borderwidth 1 -highlightthickness 0 -command [list $node yview]
        return $sb
    }

    proc hscrollbar {base node} {
        set sb [scrollbar ${base}.hsb_[string map {: _} $node] -orient horizontal]
        $sb configure -borderwidth 1 -highlightthickness 0 -command [list $node xview]
        return $sb
    }

    proc ol_liststyletype {} {
        upvar N node
        switch -exact -- [$node attribute -default "" type] {
            i {return lower-roman}
            I {return upper-roman}
            a {return lower-alpha}
            A {return upper-alpha}
            1 {return decimal}
        }
        error "Unrecognized type attribute on OL element"
    }
}
)TCL";

/* Defines swproc in the global namespace. */
const char swprocScript[] = R"TCL(
proc ::swproc {procname argspec body} {
    uplevel 1 [list proc $procname args "::jovhtml::swproc_rt [list $argspec] \$args\n$body"]
}
)TCL";

int versionCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(JOVHTML_VERSION, -1));
    return TCL_OK;
}

// Accepts no argument or exactly -quirks. The quirks text is appended to the default sheet, so it
// is never returned alone. A single argument other than -quirks fails the first test and falls
// through to the usage error.
int htmlstyleCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc == 2 && strcmp(Tcl_GetString(objv[1]), "-quirks") == 0) {
        Tcl_Obj *text = Tcl_NewStringObj(htmlDefaultStyle, -1);
        Tcl_AppendToObj(text, htmlQuirksStyle, -1);
        Tcl_SetObjResult(interp, text);
        return TCL_OK;
    }
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-quirks?");
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(htmlDefaultStyle, -1));
    return TCL_OK;
}

/* Offsets outside the string are clamped to 0 .. its length. */
int byteoffsetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "STRING CHAR-OFFSET");
        return TCL_ERROR;
    }
    // Turns a character index into an index in Tcl's UTF-8 form of the string. For "éa", where é
    // takes two bytes, character offset 1 gives 2, and offset 9 is first clamped to 2 characters
    // and gives 3.
    int offset;
    if (Tcl_GetIntFromObj(interp, objv[2], &offset) != TCL_OK) {
        return TCL_ERROR;
    }
    int length = 0;
    const char *text = Tcl_GetStringFromObj(objv[1], &length);
    int chars = Tcl_NumUtfChars(text, length);
    // Tcl_UtfAtIndex steps forward without knowing where the string ends, so an index beyond the
    // last character must be cut back before the call.
    offset = offset < 0 ? 0 : (offset > chars ? chars : offset);
    Tcl_SetObjResult(interp, Tcl_NewIntObj((int)(Tcl_UtfAtIndex(text, offset) - text)));
    return TCL_OK;
}

int charoffsetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "STRING BYTE-OFFSET");
        return TCL_ERROR;
    }
    // The reverse of byteoffsetCmd, which counts the characters in the leading bytes. For "éa",
    // byte offset 2 gives 1 and byte offset 3 gives 2.
    int offset;
    if (Tcl_GetIntFromObj(interp, objv[2], &offset) != TCL_OK) {
        return TCL_ERROR;
    }
    int length = 0;
    const char *text = Tcl_GetStringFromObj(objv[1], &length);
    // The lower bound matters as much as the upper one: Tcl_NumUtfChars reads a negative length as
    // "up to the null byte", so an unclamped -1 would count the whole string.
    offset = offset < 0 ? 0 : (offset > length ? length : offset);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Tcl_NumUtfChars(text, offset)));
    return TCL_OK;
}

/* ::jovhtml::swproc_rt CONF ARGS: parses ARGS by CONF into the caller's
 * (the swproc-defined proc's) variables. */
int swprocRtCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "CONF ARGS");
        return TCL_ERROR;
    }
    int nConf = 0;
    Tcl_Obj **conf = nullptr;
    int nArgs = 0;
    Tcl_Obj **args = nullptr;
    // The element arrays belong to the two list objects, so nothing here is freed.
    if (Tcl_ListObjGetElements(interp, objv[1], &nConf, &conf) != TCL_OK ||
        Tcl_ListObjGetElements(interp, objv[2], &nArgs, &args) != TCL_OK) {
        return TCL_ERROR;
    }
    // One entry more than CONF has. It keeps the kind End, which is what stops the spec loop in
    // HtmlParseArgs.
    std::vector<HtmlArgSpec> specs(nConf + 1, HtmlArgSpec{HtmlArgKind::End, nullptr, nullptr, nullptr});
    for (int i = 0; i < nConf; i++) {
        int n = 0;
        Tcl_Obj **parts = nullptr;
        if (Tcl_ListObjGetElements(interp, conf[i], &n, &parts) != TCL_OK) {
            return TCL_ERROR;
        }
        // The length of a spec picks its kind. With CONF {a {b 5} {c 0 1}} and ARGS {x -c}, a is
        // positional and becomes x, b is an option and keeps 5, and c is a switch that goes from 0
        // to 1. Names are written without the dash that callers type.
        if (n < 1 || n > 3) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad argument spec \"%s\": must be NAME, NAME DEFAULT, or "
                                                   "NAME DEFAULT SWITCH-VALUE",
                                                   Tcl_GetString(conf[i])));
            return TCL_ERROR;
        }
        specs[i].kind = n == 1 ? HtmlArgKind::Positional : (n == 2 ? HtmlArgKind::Option : HtmlArgKind::Switch);
        // The name and value strings are borrowed from the list elements, so specs is usable only
        // while the CONF object is alive.
        specs[i].name = Tcl_GetString(parts[0]);
        specs[i].defaultValue = n >= 2 ? Tcl_GetString(parts[1]) : nullptr;
        specs[i].switchValue = n == 3 ? Tcl_GetString(parts[2]) : nullptr;
    }
    std::vector<Tcl_Obj *> results(nConf + 1, nullptr);
    // A failed parse leaves no references in results and its message in the interpreter, so
    // returning at once leaks nothing.
    if (HtmlParseArgs(interp, nArgs, args, specs.data(), results.data()) != 0) {
        return TCL_ERROR;
    }
    int status = TCL_OK;
    // Goes through all results even after a failed assignment: the status test stops further
    // variables from being set, but each reference handed over by HtmlParseArgs still has to be
    // released. A command written in C has no call frame of its own, so Tcl_SetVar2Ex writes the
    // locals of the proc that called it.
    for (int i = 0; i < nConf; i++) {
        if (results[i] != nullptr) {
            if (status == TCL_OK && Tcl_SetVar2Ex(interp, specs[i].name, nullptr, results[i], TCL_LEAVE_ERR_MSG) == nullptr) {
                status = TCL_ERROR;
            }
            Tcl_DecrRefCount(results[i]);
        }
    }
    // On failure the result holds the error message and must be left alone.
    if (status == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return status;
}

// Replaces the object in a slot, moving one reference count with it; a null value just empties the
// slot. The new value is counted before the old one is released, so storing the object a slot
// already holds cannot free it in between.
void setRef(Tcl_Obj **slot, Tcl_Obj *value)
{
    if (value != nullptr) {
        Tcl_IncrRefCount(value);
    }
    if (*slot != nullptr) {
        Tcl_DecrRefCount(*slot);
    }
    *slot = value;
}

} // namespace

// Parses words by a spec array that ends with kind End. Returns 0 on success, when each non-null
// result carries one reference the caller must release, or 1 with a message in the interpreter.
// results needs a slot per spec, and its old contents are overwritten, not released. The first
// spec and the first word select one of three layouts: positionals first, options first, or
// positionals at the end.
int HtmlParseArgs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const HtmlArgSpec *specs,
                  Tcl_Obj **results)
{
    int nSpecs = 0;
    int nPositional = 0;
    for (; specs[nSpecs].kind != HtmlArgKind::End; nSpecs++) {
        results[nSpecs] = nullptr;
        if (specs[nSpecs].kind == HtmlArgKind::Positional) {
            nPositional++;
        } else if (specs[nSpecs].defaultValue != nullptr) {
            // An option without a default keeps a null result, which lets the caller tell that it
            // was not given.
            setRef(&results[nSpecs], Tcl_NewStringObj(specs[nSpecs].defaultValue, -1));
        }
    }
    /* On failure no result keeps a reference. */
    HtmlUndo clearResults([&]() {
        for (int i = 0; i < nSpecs; i++) {
            setRef(&results[i], nullptr);
        }
    });
    auto fail = [&](Tcl_Obj *message) {
        Tcl_SetObjResult(interp, message);
        return 1;
    };
    // Success has to be returned through here: without the dismissal, clearResults would empty the
    // results on the way out.
    auto finish = [&](bool ok) {
        if (ok) clearResults.dismiss();
        return ok ? 0 : 1;
    };
    // Every later index relies on this check. It keeps assignPositionals(0) inside objv and objc -
    // nPositional from going negative.
    if (objc < nPositional) {
        return fail(Tcl_NewStringObj("Insufficient args", -1));
    }
    // Hands out consecutive words in spec order, skipping option specs, so positional specs may be
    // mixed with options. At least nPositional words must exist from first on.
    auto assignPositionals = [&](int first) {
        int k = first;
        for (int i = 0; i < nSpecs; i++) {
            if (specs[i].kind == HtmlArgKind::Positional) {
                setRef(&results[i], objv[k++]);
            }
        }
    };
    /* Options are read from `from` to `to`; a value without a leading "-"
     * ends them. With `rest`, that value starts the positional arguments. */
    auto scanOptions = [&](int from, int to, int *stoppedAt) -> bool {
        int i = from;
        while (i < to) {
            const char *word = Tcl_GetString(objv[i]);
            if (word[0] != '-') {
                if (stoppedAt != nullptr) {
                    break;
                }
                fail(Tcl_ObjPrintf("No such option: %s", word));
                return false;
            }
            // Positional specs are left out of the search, so a positional's name with a dash in
            // front is an unknown option. If two specs share a name, the first one wins.
            int found = -1;
            for (int s = 0; s < nSpecs; s++) {
                if (specs[s].kind != HtmlArgKind::Positional && strcmp(specs[s].name, word + 1) == 0) {
                    found = s;
                    break;
                }
            }
            if (found < 0) {
                fail(Tcl_ObjPrintf("No such option: %s", word));
                return false;
            }
            if (specs[found].kind == HtmlArgKind::Switch) {
                // Replaces the default or the value from an earlier occurrence, so the last
                // occurrence of a repeated option counts.
                setRef(&results[found], Tcl_NewStringObj(specs[found].switchValue, -1));
                i++;
            } else {
                // The value must lie before `to`, not just before the end of objv, so an option
                // cannot swallow a trailing positional. With one trailing positional, the words
                // "-b x" fail here because x is already reserved.
                if (i + 1 >= to) {
                    fail(Tcl_ObjPrintf("Option \"%s\"requires an argument", word));
                    return false;
                }
                // The value is taken whatever it looks like, so "-b -5" sets b to -5.
                setRef(&results[found], objv[i + 1]);
                i += 2;
            }
        }
        if (stoppedAt != nullptr) {
            *stoppedAt = i;
        }
        return true;
    };

    bool firstPositional = nSpecs > 0 && specs[0].kind == HtmlArgKind::Positional;
    // Only the first character of the first word decides, so a leading positional value that
    // starts with "-" is read as an option. An empty first word counts as positional.
    if (firstPositional && objc > 0 && Tcl_GetString(objv[0])[0] != '-') {
        /* NAME ?-OPTION VALUE ...?: positionals lead. */
        assignPositionals(0);
        return finish(scanOptions(nPositional, objc, nullptr));
    }
    if (firstPositional) {
        /* The caller put its options first: read them, then what is left
         * must be exactly the positional arguments. */
        int stopped = 0;
        if (!scanOptions(0, objc, &stopped)) {
            return 1;
        }
        // The earlier count included the option words, so it has to be repeated on what remains.
        // With specs a and {b 5}, the words "-b 7" pass the first check, but the scan stops at 2
        // and leaves nothing for a.
        if (objc - stopped < nPositional) {
            return fail(Tcl_NewStringObj("Insufficient args", -1));
        }
        // Options cannot follow the positionals in this layout: in "-b 7 x -c" the scan stops at
        // x, and two words are left for one positional.
        if (objc - stopped > nPositional) {
            return fail(Tcl_ObjPrintf("No such option: %s", Tcl_GetString(objv[stopped])));
        }
        assignPositionals(stopped);
        return finish(true);
    }
    /* ?-OPTION VALUE ...? NAME ...: positionals trail. */
    assignPositionals(objc - nPositional);
    // Here the positionals are found by counting from the end, not by their look, so they may
    // start with "-".
    return finish(scanOptions(0, objc - nPositional, nullptr));
}

extern "C" int Jovhtml_Init(Tcl_Interp *interp)
{
    // Tcl functions are reached through the stub table this call fills in, so it must come before
    // every other Tcl call.
    if (Tcl_InitStubs(interp, "8.4-", 0) == nullptr) {
        return TCL_ERROR;
    }
    // Tk has to be present in the interpreter before its own stub table can be bound below.
    if (Tcl_PkgRequireEx(interp, "Tk", "8.4-", 0, nullptr) == nullptr) {
        return TCL_ERROR;
    }
    if (Tk_InitStubs(interp, "8.4-", 0) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_PkgProvideEx(interp, JOVHTML_PACKAGE_NAME, JOVHTML_VERSION, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    /* The script binding finds node slots through this hook. */
    VornPkg_setHook(JOVHTML_NODE_SLOT_HOOK, reinterpret_cast<VornPkgHookProc>(Jovhtml_nodeScriptSlot));
    // A name without qualifiers is created in the global namespace. Tcl creates the jovhtml
    // namespace for the qualified names, so the table does not depend on the bindings script
    // having run.
    struct {
        const char *name;
        Tcl_ObjCmdProc *proc;
    } commands[] = {
        {"html", Jovhtml_widgetCreate},
        {"::jovhtml::htmlstyle", htmlstyleCmd},
        {"::jovhtml::version", versionCmd},
        {"::jovhtml::decode", Jovhtml_decodeCmd},
        {"::jovhtml::encode", Jovhtml_encodeCmd},
        {"::jovhtml::escape_uri", Jovhtml_escapeUriCmd},
        {"::jovhtml::uri", Jovhtml_uriCmd},
        {"::jovhtml::byteoffset", byteoffsetCmd},
        {"::jovhtml::charoffset", charoffsetCmd},
        {"::jovhtml::swproc_rt", swprocRtCmd},
    };
    for (const auto &command : commands) {
        Tcl_CreateObjCommand(interp, command.name, command.proc, nullptr, nullptr);
    }
    // Procs made by swproc call ::jovhtml::swproc_rt when they run.
    if (Tcl_EvalEx(interp, swprocScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        return TCL_ERROR;
    }
    // Global evaluation matters because the script says "namespace eval jovhtml" without leading
    // colons, which would otherwise resolve inside the namespace that is loading the package.
    Tcl_EvalEx(interp, bindingsScript, -1, TCL_EVAL_GLOBAL);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Tcl's load command calls this entry in place of Jovhtml_Init when the target is a safe
// interpreter; that interpreter gets the same commands and scripts.
extern "C" int Jovhtml_SafeInit(Tcl_Interp *interp)
{
    return Jovhtml_Init(interp);
}
