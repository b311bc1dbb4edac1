/*
 * extensions.cpp -- loads a Tcl or Tk extension's shared library the first
 * time its package is loaded into any interpreter, then calls the library's
 * init for that interpreter. The library stays loaded for the life of the
 * process, as Tcl's own `load` keeps it. A program with a core archive
 * takes only the copy it carries (checked and loaded from memory, with
 * the extension's scripts read from beside it in the archive); a program
 * without one (the test shell) the installed library.
 */
#include "extensions.h"

#include <string.h>

#include <mutex>
#include <string>

#include "carried.h"
#include "pkg_platform.h"
#include "tclextensions.h"
#include "vorn/vorn.h"
#include "vornpkg/guard.h"

namespace {

/* Where one extension's init lives; resolved once, under the slot's flag. */
struct LoaderSlot {
    const char *library;
    const char *symbol;
    std::once_flag once;
    Tcl_PackageInitProc *proc = nullptr;
    std::string where; /* the library as the failure names it */
    std::string reason;
};

int callInit(LoaderSlot &slot, Tcl_Interp *interp)
{
    std::call_once(slot.once, [&slot] {
        const char *reason = "";
        slot.where = slot.library;
        if (vornCarriedTable() != nullptr) {
            slot.where = vornCarriedMember(slot.library);
            const VornCarriedObject *object = vornFindCarried(slot.where.c_str());
            void *handle = object != nullptr ? vornOpenCarried(object, 0, &slot.reason) : nullptr;
            if (object == nullptr) {
                slot.reason = "the program does not carry it";
            } else if (handle != nullptr) {
                slot.proc = (Tcl_PackageInitProc *)VornP_librarySymbol(handle, slot.symbol, &reason);
                if (!slot.proc) {
                    slot.reason = reason ? reason : "";
                }
            }
            return;
        }
        slot.proc = (Tcl_PackageInitProc *)VornP_loadSymbol(slot.library, slot.symbol, &reason);
        if (!slot.proc) {
            /* dlerror's text lives in thread storage: keep a copy. */
            slot.reason = vornExplainLoadFailure(reason);
        }
    });
    if (!slot.proc) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't load library \"%s\": %s", slot.where.c_str(),
                                               slot.reason.c_str()));
        Tcl_SetErrorCode(interp, "VORN", "LOAD", slot.where.c_str(), (char *)NULL);
        return TCL_ERROR;
    }
    return slot.proc(interp);
}


#define VORN_LOADER(fn, lib, sym)                                              \
    int fn(Tcl_Interp *interp)                                                 \
    {                                                                          \
        static LoaderSlot slot{lib, sym, {}, nullptr, {}, {}};            \
        return callInit(slot, interp);                                         \
    }

#ifdef VORN_EXT_SQLITE3_VERSION
VORN_LOADER(sqlite3Init, VORN_EXT_SQLITE3_LIBRARY, "Tclsqlite3_Init")
#endif
#ifdef VORN_EXT_THREAD_VERSION
VORN_LOADER(threadInit, VORN_EXT_THREAD_LIBRARY, "Thread_Init")
#endif
#ifdef VORN_EXT_MEMCHAN_VERSION
VORN_LOADER(memchanInit, VORN_EXT_MEMCHAN_LIBRARY, "Memchan_Init")
#endif
#ifdef VORN_EXT_UDP_VERSION
VORN_LOADER(udpInit, VORN_EXT_UDP_LIBRARY, "Udp_Init")
#endif

#ifdef VORN_EXT_TKTABLE_VERSION
VORN_LOADER(tktableInit, VORN_EXT_TKTABLE_LIBRARY, "Tktable_Init")
VORN_LOADER(tktableSafeInit, VORN_EXT_TKTABLE_LIBRARY, "Tktable_SafeInit")
#endif
#ifdef VORN_EXT_TREECTRL_VERSION
VORN_LOADER(treectrlLibraryInit, VORN_EXT_TREECTRL_LIBRARY, "Treectrl_Init")

#endif
#ifdef VORN_EXT_TKDND_VERSION
VORN_LOADER(tkdndInit, VORN_EXT_TKDND_LIBRARY, "Tkdnd_Init")
#endif

/* The directory of an extension's scripts (see vornExtensionDirectory). */
std::string libraryDirectory(const char *library)
{
    if (vornCarriedTable() != nullptr) {
        std::string member = vornCarriedMember(library);
        vorn::ObjRef path(vornLibraryPath(member.substr(0, member.rfind('/')).c_str()));
        if (path.get() != nullptr) {
            return Tcl_GetString(path.get());
        }
    }
    std::string path = library;
    return path.substr(0, path.rfind('/'));
}

#ifdef VORN_EXT_TREECTRL_VERSION
/* treectrl finds its scripts through ::treectrl_library: the ones beside
 * its shared library. */
int treectrlInit(Tcl_Interp *interp)
{
    if (Tcl_GetVar2(interp, "treectrl_library", nullptr, TCL_GLOBAL_ONLY) == nullptr) {
        Tcl_SetVar2(interp, "treectrl_library", nullptr, libraryDirectory(VORN_EXT_TREECTRL_LIBRARY).c_str(),
                    TCL_GLOBAL_ONLY);
    }
    return treectrlLibraryInit(interp);
}
#endif

/* Runs a script at global level as the body of `apply {dir {...}}` with
 * dir set to the given value (a directory, or a list for xmlInit). */
int evalInDirectory(Tcl_Interp *interp, const char *body, const std::string &dir)
{
    Tcl_Obj *lambda[] = {Tcl_NewStringObj("dir", -1), Tcl_NewStringObj(body, -1)};
    Tcl_Obj *words[] = {Tcl_NewStringObj("apply", -1), Tcl_NewListObj(2, lambda),
                        Tcl_NewStringObj(dir.c_str(), int(dir.size()))};
    Tcl_Obj *command = Tcl_NewListObj(3, words);
    Tcl_IncrRefCount(command);
    int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(command);
    return code;
}

#ifdef VORN_EXT_TDOM_VERSION
VORN_LOADER(tdomLibraryInit, VORN_EXT_TDOM_LIBRARY, "Tdom_Init")

/* tDOM: the library's commands, then its Tcl-level procedures (tdom.tcl,
 * installed beside the library), as its own index loads them. tDOM also
 * makes a ::xml::parser of its own (its expat parser under TclXML's name),
 * which would replace TclXML's generic parser command when TclXML is
 * loaded first: that one is kept. */
int tdomInit(Tcl_Interp *interp)
{
    bool keepParser = Tcl_FindCommand(interp, "::xml::parser", nullptr, TCL_GLOBAL_ONLY) != nullptr &&
                      Tcl_EvalEx(interp, "rename ::xml::parser ::xml::parser.vorn-kept", -1, TCL_EVAL_GLOBAL) == TCL_OK;
    int code = tdomLibraryInit(interp);
    if (keepParser) {
        Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
        Tcl_EvalEx(interp, "catch {rename ::xml::parser {}}; rename ::xml::parser.vorn-kept ::xml::parser", -1,
                   TCL_EVAL_GLOBAL);
        code = Tcl_RestoreInterpState(interp, state);
    }
    if (code != TCL_OK) {
        return TCL_ERROR;
    }
    return evalInDirectory(interp, "uplevel #0 [list source [file join $dir tdom.tcl]]",
                           libraryDirectory(VORN_EXT_TDOM_LIBRARY));
}
#endif

#ifdef VORN_EXT_XML_VERSION
VORN_LOADER(tclxmlInit, VORN_EXT_XML_LIBRARY, "Tclxml_Init")

/* TclXML's generic package: what its installed index does when `xml` is
 * required, but with its C layer reached through the static package xml::c
 * instead of a file load. The installed index declares the script packages
 * (xml::tcl, xmldefs, sgml, the Tcl parser, xpath, ...) at their installed
 * versions; their scripts are read from the installed directory. */
const char XML_INIT_BODY[] = R"TCL(
    lassign $dir dir tcllib
    source [file join $dir pkgIndex.tcl]
    if {$::xml::pkginit} {
        return
    }
    uplevel #0 {
        package require xmldefs
        package require xml::tcl
        load {} xml::c
    }
    set ::xml::libxml2::_init 1
    set ::dom::libxml2::_init 1
    set ::xslt::_init 1
    uplevel #0 [list source [file join $dir tcldom-libxml2.tcl]]
    uplevel #0 [list source [file join $dir tclxslt-libxslt.tcl]]
    # The Tcl parser's SGML layer needs tcllib's uri, which Debian's TclXML
    # depends on, its resources tcllib's base64: the engine carries both
    # (their indexes are read here, as they lie on no search path).
    foreach name {uri base64} {
        set index [file join $tcllib $name pkgIndex.tcl]
        if {[file readable $index]} {
            apply {{dir} {source [file join $dir pkgIndex.tcl]}} [file dirname $index]
        }
    }
    uplevel #0 {package require xml::tclparser}
    set version [package present xml::c]
    foreach name {tclparser xml::libxml2 xml dom dom::libxml2 xslt xslt::libxslt} {
        package provide $name $version
    }
    set ::xml::pkginit 1
)TCL";

int xmlInit(Tcl_Interp *interp)
{
    Tcl_Obj *tcllib = vornLibraryPath(VORN_EXT_XML_TCLLIB);
    Tcl_Obj *words[] = {Tcl_NewStringObj(libraryDirectory(VORN_EXT_XML_LIBRARY).c_str(), -1),
                        tcllib != nullptr ? tcllib : Tcl_NewObj()};
    Tcl_Obj *both = Tcl_NewListObj(2, words);
    Tcl_IncrRefCount(both);
    std::string arguments = Tcl_GetString(both);
    Tcl_DecrRefCount(both);
    return evalInDirectory(interp, XML_INIT_BODY, arguments);
}
#endif

#if defined(VORN_EXT_XML_VERSION) && defined(VORN_EXT_TDOM_VERSION)
/* TclXML's expat parser class (xml::expat), which Debian's TclXML is built
 * without: the class "expat" over tDOM's expat parser, which calls the
 * same callbacks with the same arguments. TclXML's generic layer hands
 * every option to the class; the ones tDOM knows under the same name pass
 * through, -baseuri and -parameterentityparsing take tDOM's names, the
 * ones that do not apply to expat are dropped and tDOM refuses the rest. */
const char XML_EXPAT_BODY[] = R"TCL(
    uplevel #0 {package require tdom; package require xml}
    namespace eval ::xml::expat {
        variable parsers
        proc Parser {name} {
            return ::xml::expat::P$name
        }
        proc reset {name} {
            variable parsers
            set parser [Parser $name]
            if {[info exists parsers($name)]} {
                $parser reset
            } else {
                ::expat $parser
                set parsers($name) 1
            }
            return $parser
        }
        # TclXML's generic layer does not call the class's delete command
        # when a parser is freed: the tDOM parser goes with the parser's
        # command instead (which exists once the parser is in use).
        proc Watch {name} {
            variable watched
            if {[info exists watched($name)]} {
                return
            }
            set command [uplevel #0 [list namespace which -command $name]]
            if {$command ne ""} {
                set watched($name) 1
                trace add command $command delete [list ::xml::expat::Gone $name]
            }
        }
        proc Gone {name args} {
            variable watched
            unset -nocomplain watched($name)
            delete $name
        }
        proc create {name} {
            return [reset $name]
        }
        proc createentityparser {parent name} {
            return [reset $name]
        }
        proc configure {name args} {
            variable parsers
            if {![info exists parsers($name)]} {
                reset $name
            }
            Watch $name
            set options {}
            foreach {option value} $args {
                switch -- $option {
                    -baseuri { lappend options -baseurl $value }
                    -parser - -validate - -reportempty { }
                    -parameterentityparsing { lappend options -paramentityparsing $value }
                    default { lappend options $option $value }
                }
            }
            if {[llength $options]} {
                [Parser $name] configure {*}$options
            }
            return
        }
        proc parse {name xml args} {
            variable parsers
            if {![info exists parsers($name)]} {
                reset $name
            }
            Watch $name
            if {[llength $args]} {
                configure $name {*}$args
            }
            [Parser $name] parse $xml
            return
        }
        proc delete {name} {
            variable parsers
            if {[info exists parsers($name)]} {
                unset parsers($name)
                [Parser $name] free
            }
            return
        }
    }
    ::xml::parserclass create expat \
        -createcommand ::xml::expat::create \
        -createentityparsercommand ::xml::expat::createentityparser \
        -parsecommand ::xml::expat::parse \
        -configurecommand ::xml::expat::configure \
        -deletecommand ::xml::expat::delete \
        -resetcommand ::xml::expat::reset
    package provide xml::expat [package present xml]
)TCL";

int xmlExpatInit(Tcl_Interp *interp)
{
    return evalInDirectory(interp, XML_EXPAT_BODY, "");
}
#endif

/* Every extension here but Tktable opens files, sockets or threads (or
 * drops data into files): none has a safe form, so a safe interpreter is
 * refused. */
const VornExtension extensions[] = {
#ifdef VORN_EXT_MEMCHAN_VERSION
    {"Memchan", VORN_EXT_MEMCHAN_VERSION, VORN_EXT_MEMCHAN_LIBRARY, memchanInit, nullptr},
#endif
#ifdef VORN_EXT_THREAD_VERSION
    {"Thread", VORN_EXT_THREAD_VERSION, VORN_EXT_THREAD_LIBRARY, threadInit, nullptr},
#endif
#ifdef VORN_EXT_UDP_VERSION
    {"udp", VORN_EXT_UDP_VERSION, VORN_EXT_UDP_LIBRARY, udpInit, nullptr},
#endif
#ifdef VORN_EXT_SQLITE3_VERSION
    {"sqlite3", VORN_EXT_SQLITE3_VERSION, VORN_EXT_SQLITE3_LIBRARY, sqlite3Init, nullptr},
#endif
#ifdef VORN_EXT_TDOM_VERSION
    {"tdom", VORN_EXT_TDOM_VERSION, VORN_EXT_TDOM_LIBRARY, tdomInit, nullptr},
    {"Tdom", nullptr, VORN_EXT_TDOM_LIBRARY, tdomInit, nullptr},
#endif
#ifdef VORN_EXT_XML_VERSION
    {"xml::c", VORN_EXT_XML_VERSION, VORN_EXT_XML_LIBRARY, tclxmlInit, nullptr},
    {"xml", VORN_EXT_XML_VERSION, VORN_EXT_XML_LIBRARY, xmlInit, nullptr},
#endif
#if defined(VORN_EXT_XML_VERSION) && defined(VORN_EXT_TDOM_VERSION)
    {"xml::expat", VORN_EXT_XML_VERSION, VORN_EXT_TDOM_LIBRARY, xmlExpatInit, nullptr},
#endif
#ifdef VORN_EXT_TKTABLE_VERSION
    {"Tktable", VORN_EXT_TKTABLE_VERSION, VORN_EXT_TKTABLE_LIBRARY, tktableInit, tktableSafeInit},
#endif
#ifdef VORN_EXT_TREECTRL_VERSION
    {"treectrl", VORN_EXT_TREECTRL_VERSION, VORN_EXT_TREECTRL_LIBRARY, treectrlInit, nullptr},
#endif
#ifdef VORN_EXT_TKDND_VERSION
    {"tkdnd", VORN_EXT_TKDND_VERSION, VORN_EXT_TKDND_LIBRARY, tkdndInit, nullptr},
#endif
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

const VornExtension *vornInstalledExtensions(void)
{
    return extensions;
}

std::string vornExtensionDirectory(const VornExtension *extension)
{
    return libraryDirectory(extension->library);
}

const VornExtension *vornFindExtension(const char *name)
{
    for (const VornExtension *extension = extensions; extension->name != nullptr; extension++) {
        if (strcmp(extension->name, name) == 0) {
            return extension;
        }
    }
    return nullptr;
}
