/*
 * statictable.cpp -- the static package table: registration with its
 * name-to-version record, the "package ifneeded" declarations, and the three
 * batches listing every package this build carries. Loading and initialising
 * a package is Tcl's work (through `load {}`); this file only tells Tcl what
 * exists.
 */
#include "vorn/statictable.h"

#include <map>
#include <string.h>
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine_internal.h"
#include "carried.h"
#include "extensions.h"
#include "loadable.h"
#include "imvara/package.h"
#include "jovdio/package.h"
#include "jovgpu/package.h"
#include "jovhtml/package.h"
#include "jovmind/package.h"
#include "jovscript/package.h"
#include "jovsal/log.h"
#include "vornpkg/guard.h"
#include "jovtcl/package.h"
#include "jovwasm/package.h"
#include "mtls/package.h"
#include "scene/package.h"
#include "tclsee/package.h"
#include "vorn/crypto.h"
#include "vorn/packages.h"
#include "vorn/vorn.h"
#include "vorn/zvfs.h"

namespace {

/* name -> version of every package registered with a version; process-wide,
 * lives until exit. Written during start-up, read by the declarations. */
struct VersionRecord {
    std::mutex mutex;
    std::map<std::string, std::string> versions;
};

VersionRecord &versionRecord()
{
    static VersionRecord *record = new VersionRecord; /* never destroyed: read until exit */
    return *record;
}

std::vector<std::pair<std::string, std::string>> recordedPackages()
{
    VersionRecord &record = versionRecord();
    std::lock_guard<std::mutex> guard(record.mutex);
    return {record.versions.begin(), record.versions.end()};
}

/* The words every declaration shares ("package", "ifneeded", "load", the
 * empty file name), made once per batch of declarations: Tcl keeps its
 * command look-up in the first word between evaluations. */
struct DeclareWords {
    Tcl_Obj *package = Tcl_NewStringObj("package", -1);
    Tcl_Obj *ifneeded = Tcl_NewStringObj("ifneeded", -1);
    Tcl_Obj *load = Tcl_NewStringObj("load", -1);
    Tcl_Obj *empty = Tcl_NewObj();
    DeclareWords()
    {
        for (Tcl_Obj *word : {package, ifneeded, load, empty}) {
            Tcl_IncrRefCount(word);
        }
    }
    ~DeclareWords()
    {
        for (Tcl_Obj *word : {package, ifneeded, load, empty}) {
            Tcl_DecrRefCount(word);
        }
    }
    DeclareWords(const DeclareWords &) = delete;
    DeclareWords &operator=(const DeclareWords &) = delete;
};

/* Whether a name stands as one list element as it is (letters, digits and
 * the punctuation of package names only). */
bool plainWord(const std::string &name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
               c == '_' || c == '.' || c == '-';
    });
}

/* `package ifneeded name version [list load {} name]`. The script goes as
 * its text when the name needs no quoting: the command keeps the script's
 * text, which a list would have to be turned into first. */
int declare(Tcl_Interp *interp, const DeclareWords &shared, const std::string &name, const std::string &version)
{
    Tcl_Obj *nameObj = Tcl_NewStringObj(name.c_str(), int(name.size()));
    Tcl_Obj *script;
    if (plainWord(name)) {
        std::string text = "load {} " + name;
        script = Tcl_NewStringObj(text.c_str(), int(text.size()));
    } else {
        Tcl_Obj *loadWords[] = {shared.load, shared.empty, nameObj};
        script = Tcl_NewListObj(3, loadWords);
    }
    Tcl_Obj *words[] = {shared.package, shared.ifneeded, nameObj,
                        Tcl_NewStringObj(version.c_str(), int(version.size())), script};
    /* The words themselves are the command: no list to build and copy. */
    for (Tcl_Obj *word : words) {
        Tcl_IncrRefCount(word);
    }
    int status = Tcl_EvalObjv(interp, 5, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *word : words) {
        Tcl_DecrRefCount(word);
    }
    return status;
}

/* Registers one installed Tcl extension by name, when this build found it. */
void registerExtension(Tcl_Interp *interp, const char *name)
{
    for (const VornExtension *extension = vornInstalledExtensions(); extension->name; extension++) {
        if (strcmp(extension->name, name) == 0) {
            registerStaticPackage(interp, extension->name, extension->version, extension->init,
                                  extension->safeInit);
            return;
        }
    }
}

/* Registers one package of a loadable module by name, when this build
 * carries it. */
void registerLoadable(Tcl_Interp *interp, const char *name)
{
    const VornLoadablePackage *package = vornFindLoadablePackage(name);
    if (package != nullptr) {
        registerStaticPackage(interp, package->name, package->version, package->init, package->safeInit);
    }
}

/* One framework package: its batch, and its name, version and init
 * procedures from its <pkg>/package.h. A package without an init procedure
 * lives in a loadable module (loadable.cpp), which gives the procedures
 * that open it. */

/* The packages that open a system library at their first use check for it
 * at `package require`, so that a missing one is named (with its Debian
 * package) at once instead of failing later inside the package. */
constexpr const char *ASOUND_LIBRARIES[] = {"libasound.so.2", nullptr};
constexpr const char *GL_LIBRARIES[] = {"libEGL.so.1", "libGL.so.1", nullptr};
constexpr const char *SSL_LIBRARIES[] = {"libssl.so.3", nullptr};

int jovdioInit(Tcl_Interp *interp)
{
    return vornRequireSystemLibrary(interp, ASOUND_LIBRARIES) == TCL_OK ? Jovdio_Init(interp) : TCL_ERROR;
}

int jovgpuInit(Tcl_Interp *interp)
{
    return vornRequireSystemLibrary(interp, GL_LIBRARIES) == TCL_OK ? Jovgpu_InitStandAlone(interp) : TCL_ERROR;
}

int mtlsInit(Tcl_Interp *interp)
{
    return vornRequireSystemLibrary(interp, SSL_LIBRARIES) == TCL_OK ? Mtls_Init(interp) : TCL_ERROR;
}

/* Registers the framework packages of one batch, in registration order.
 * Written as calls rather than a table of names and procedures, which the
 * loader would rewrite at every start. */
void registerModulePackages(Tcl_Interp *interp, int batch)
{
    if (batch == 2) {
        registerStaticPackage(interp, JOVGPU_PACKAGE_NAME, JOVGPU_PACKAGE_VERSION, jovgpuInit, jovgpuInit);
        registerStaticPackage(interp, SCENE_PACKAGE_NAME, SCENE_PACKAGE_VERSION, Scene_InitStandAlone,
                              Scene_InitStandAlone);
        registerStaticPackage(interp, JOVHTML_PACKAGE_NAME, JOVHTML_PACKAGE_VERSION, Jovhtml_Init, Jovhtml_SafeInit);
        registerLoadable(interp, TCLSEE_PACKAGE_NAME);
    } else if (batch == 3) {
        registerStaticPackage(interp, JOVTCL_PACKAGE_NAME, JOVTCL_PACKAGE_VERSION, Jovtcl_InitStandAlone,
                              Jovtcl_InitStandAlone);
        registerStaticPackage(interp, MTLS_PACKAGE_NAME, MTLS_PACKAGE_VERSION, mtlsInit, nullptr);
        registerStaticPackage(interp, JOVDIO_PACKAGE_NAME, JOVDIO_PACKAGE_VERSION, jovdioInit, nullptr);
        registerStaticPackage(interp, JOVWASM_PACKAGE_NAME, JOVWASM_PACKAGE_VERSION, Jovwasm_InitStandAlone,
                              Jovwasm_InitStandAlone);
        registerLoadable(interp, JOVSCRIPT_PACKAGE_NAME);
        registerStaticPackage(interp, IMVARA_PACKAGE_NAME, IMVARA_PACKAGE_VERSION, Imvara_InitStandAlone,
                              Imvara_InitStandAlone);
        registerStaticPackage(interp, IMVARAVISION_PACKAGE_NAME, IMVARAVISION_PACKAGE_VERSION, Imvaravision_Init,
                              Imvaravision_SafeInit);
    }
}

} // namespace

int registerStaticPackage(Tcl_Interp *interp, const char *name, const char *version,
                          Tcl_PackageInitProc *init, Tcl_PackageInitProc *safeInit)
{
    (void)interp;
    if (name == nullptr || *name == '\0') {
        return 1;
    }
    if (version != nullptr && *version != '\0') {
        VersionRecord &record = versionRecord();
        std::lock_guard<std::mutex> guard(record.mutex);
        record.versions[name] = version;
    }
    Tcl_StaticLibrary(nullptr, name, init, safeInit);
    return 0;
}

int declareStaticPackages(Tcl_Interp *interp)
{
    if (interp == nullptr || Tcl_InterpDeleted(interp)) {
        return 1;
    }
    DeclareWords shared;
    for (const auto &[name, version] : recordedPackages()) {
        if (name.empty() || version.empty()) {
            continue;
        }
        if (declare(interp, shared, name, version) != TCL_OK) {
            JovLog_print(JOVLOG_WARNING, nullptr, "failed to declare package %s %s", name.c_str(),
                         version.c_str());
        }
    }
    Tcl_ResetResult(interp);
    return 0;
}

int reRegisterStaticPackage(Tcl_Interp *interp, const char *name)
{
    if (interp == nullptr || name == nullptr || *name == '\0') {
        return 1;
    }
    std::string version;
    {
        VersionRecord &record = versionRecord();
        std::lock_guard<std::mutex> guard(record.mutex);
        auto found = record.versions.find(name);
        if (found == record.versions.end() || found->second.empty()) {
            return 1;
        }
        version = found->second;
    }
    DeclareWords shared;
    return declare(interp, shared, name, version);
}

/* The engine's own small packages and Debian's Tcl extensions. Left out on
 * this platform: registry and dde (Windows only), vlerq (not available). */
int registerStaticBatch1(Tcl_Interp *interp)
{
    registerStaticPackage(interp, "system", nullptr, syscallSystemInit, nullptr);
    registerStaticPackage(interp, "zlib", nullptr, zlibInit, zlibInit);
    registerExtension(interp, "Memchan");
    registerStaticPackage(interp, "zvfs", VORN_ZVFS_VERSION, zvfsPackageInit, nullptr);
    registerStaticPackage(interp, "vorn::crypto", VORN_CRYPTO_VERSION, vornCryptoInit, vornCryptoInit);
    registerExtension(interp, "Thread");
    registerStaticPackage(interp, "w32kit", VORN_W32KIT_VERSION, w32kitInit, nullptr);
    registerExtension(interp, "udp");
    registerExtension(interp, "sqlite3");
    registerExtension(interp, "tdom");
    registerExtension(interp, "Tdom");
    registerExtension(interp, "xml::c");
    registerExtension(interp, "xml");
    registerExtension(interp, "xml::expat");
    return 0;
}

/* The Tk-based packages: blend and Debian's Tktable, treectrl and tkdnd
 * (their libraries open on first use); tkdnd goes through the Tk layer,
 * which adds its X error handler. The HTML, GPU and scene widgets join here
 * as they are built. */
int registerStaticBatch2(Tcl_Interp *interp)
{
    if (vornProgramHooks.tkRegisterBatch != nullptr) {
        vornProgramHooks.tkRegisterBatch(interp);
    }
    registerExtension(interp, "Tktable");
    registerExtension(interp, "treectrl");
    registerModulePackages(interp, 2);
    return 0;
}

/* The module packages (script engines, image and vision, audio, TLS) and the
 * archive-backed packages join here as they are built. jovscript (with
 * Tclsee) comes from a loadable module, opened on first use. TWAPI is left out:
 * it is Windows only. */
int registerStaticBatch3(Tcl_Interp *interp)
{
    registerModulePackages(interp, 3);
    return 0;
}

int mountModuleArchive(const char *name, const unsigned char *bytes, size_t length)
{
    Tcl_Obj *root = vornVfsRoot();
    if (name == nullptr || *name == '\0' || strchr(name, '/') != nullptr || bytes == nullptr ||
        length == 0 || root == nullptr) {
        return 1;
    }
    std::string mountPoint = Tcl_GetString(root);
    mountPoint += "/modules/";
    mountPoint += name;
    return vfsMountStatic(bytes, length, mountPoint.c_str(), nullptr, 0, 0) != nullptr ? 0 : 1;
}

namespace {

/* Gives a carried package back its own declaration when an index read by
 * `package unknown` (a pkgIndex.tcl planted on auto_path or TCLLIBPATH)
 * declared it anew: every version of it is forgotten and the static one
 * declared again. A package already loaded is left alone. */
void reclaimPackage(Tcl_Interp *interp, const char *name)
{
    {
        VersionRecord &record = versionRecord();
        std::lock_guard<std::mutex> guard(record.mutex);
        if (record.versions.find(name) == record.versions.end()) {
            return;
        }
    }
    if (Tcl_PkgPresent(interp, name, nullptr, 0) != nullptr) {
        return;
    }
    Tcl_Obj *words[] = {Tcl_NewStringObj("package", -1), Tcl_NewStringObj("forget", -1),
                        Tcl_NewStringObj(name, -1)};
    vorn::ObjRef command(Tcl_NewListObj(3, words));
    if (Tcl_EvalObjEx(interp, command.get(), TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT) == TCL_OK) {
        reRegisterStaticPackage(interp, name);
    }
}

/* The engine's script packages keep only their own declarations. Their
 * names come once from the index files and modules of the engine's archives
 * (the core archive and the module archives, under the VFS root); a version
 * of one of them is the engine's when its script names a file there (or is
 * a static package's `load {} ...`, reclaimed in C). Every other version
 * (an index planted on TCLLIBPATH or auto_path, a kit's own copy) is
 * forgotten unless that package is already loaded; the engine's versions
 * are declared again. */
const char KEEP_OWN_PROC[] = R"TCL(
proc ::vorn::KeepOwnPackages {} {
    variable OwnPackages
    variable OwnSources
    set root [::vorn::vorn vfspath]
    set places [list [file join $root core]/ [file join $root modules]/]
    if {![info exists OwnPackages]} {
        # name -> the engine's index files and modules that declare it
        array set OwnSources {}
        set queue [list [file join $root core] [file join $root modules]]
        while {[llength $queue]} {
            set queue [lassign $queue dir]
            foreach path [glob -nocomplain -directory $dir *] {
                set tail [file tail $path]
                if {[file isdirectory $path]} {
                    lappend queue $path
                } elseif {$tail eq "pkgIndex.tcl"} {
                    catch {
                        set channel [open $path r]
                        set text [read $channel]
                        close $channel
                        foreach {- name} [regexp -all -inline -line {package\s+ifneeded\s+([^\s\$\[\{\"\]]+)} $text] {
                            lappend OwnSources($name) index $dir
                        }
                    }
                } elseif {[regexp {/tcl8/(.+)-([0-9][0-9.]*)\.tm$} $path -> module version]} {
                    lappend OwnSources([string map {/ ::} $module]) module [list $version $path]
                }
            }
        }
        set OwnPackages [lsort [array names OwnSources]]
    }
    foreach name $OwnPackages {
        if {[package provide $name] ne ""} {
            continue
        }
        set own {}
        set foreign 0
        foreach version [package versions $name] {
            set script [package ifneeded $name $version]
            set mine [expr {[lrange $script 0 1] eq {load {}}}]
            foreach place $places {
                if {[string first $place $script] >= 0} {
                    set mine 1
                }
            }
            if {$mine} {
                lappend own $version $script
            } else {
                set foreign 1
            }
        }
        if {!$foreign} {
            continue
        }
        # Another declaration may have replaced the engine's of the same
        # version: the engine's are made again from its own files.
        package forget $name
        foreach {version script} $own {
            package ifneeded $name $version $script
        }
        foreach {kind source} $OwnSources($name) {
            if {$kind eq "index"} {
                catch {apply {{dir} {source [file join $dir pkgIndex.tcl]}} $source}
            } else {
                lassign $source version file
                package ifneeded $name $version \
                        "[list package provide $name $version];[list source -encoding utf-8 $file]"
            }
        }
    }
}
)TCL";

/* `::vorn::CarriedUnknown next ?args?`: runs the package unknown handler
 * next with args, then keeps the engine's script packages to their own
 * declarations (::vorn::KeepOwnPackages) and reclaims every package the
 * engine registers statically or carries in its core archive (its own,
 * Debian's extensions, Tk, the loadable module's). Returns what next
 * returned. */
int carriedUnknownCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "next ?args?");
        return TCL_ERROR;
    }
    int code;
    {
        vorn::ObjRef command(Tcl_DuplicateObj(objv[1]));
        for (int i = 2; i < objc; i++) {
            Tcl_ListObjAppendElement(nullptr, command.get(), objv[i]);
        }
        code = Tcl_EvalObjEx(interp, command.get(), TCL_EVAL_GLOBAL);
    }
    Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
    if (Tcl_FindCommand(interp, "::vorn::KeepOwnPackages", nullptr, 0) == nullptr) {
        Tcl_EvalEx(interp, KEEP_OWN_PROC, -1, TCL_EVAL_GLOBAL);
    }
    if (Tcl_EvalEx(interp, "::vorn::KeepOwnPackages", -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        JovLog_print(JOVLOG_WARNING, nullptr, "the engine's packages not kept: %s", Tcl_GetStringResult(interp));
    }
    for (const auto &[name, version] : recordedPackages()) {
        reclaimPackage(interp, name.c_str());
    }
    for (const VornExtension *extension = vornInstalledExtensions(); extension->name; extension++) {
        reclaimPackage(interp, extension->name);
    }
    for (const char *name : {"Tk", "tk", JOVSCRIPT_PACKAGE_NAME, TCLSEE_PACKAGE_NAME}) {
        reclaimPackage(interp, name);
    }
    return Tcl_RestoreInterpState(interp, state);
}

} // namespace

int vornGuardCarriedPackages(Tcl_Interp *interp)
{
    if (Tcl_CreateObjCommand(interp, "::vorn::CarriedUnknown", carriedUnknownCmd, nullptr, nullptr) == nullptr ||
        Tcl_EvalEx(interp, "package unknown [list ::vorn::CarriedUnknown [package unknown]]", -1,
                   TCL_EVAL_GLOBAL) != TCL_OK) {
        return 1;
    }
    Tcl_ResetResult(interp);
    return 0;
}
