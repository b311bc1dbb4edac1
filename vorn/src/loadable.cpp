/*
 * loadable.cpp -- the packages this build carries in a loadable module
 * instead of linking them into the program: jovscript and Tclsee, whose
 * SpiderMonkey would otherwise be loaded and relocated at every start-up.
 * The static package table registers them like Debian's extensions; the
 * first load of either opens the module (from the core archive, or beside
 * the program when it carries no archive) and calls its init.
 */
#include "loadable.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "carried.h"
#include "engine_internal.h"
#include "jovscript/package.h"
#include "pkg_platform.h"
#include "tclsee/package.h"
#include "vornpkg/tclcompat.h"
#include "vorn/vorn.h"

namespace {

#ifdef VORN_JS_MODULE

using NodeDeletedProc = void(void *object);

/* The module, opened once per process, under the flag. */
struct Module {
    const char *file;
    std::once_flag once;
    void *handle = nullptr;
    std::string where;
    std::string reason;
};

Module jsModule{VORN_JS_MODULE, {}, nullptr, {}, {}};

/* The binding's node-deletion callback, once the module is open. */
std::atomic<NodeDeletedProc *> nodeDeleted{nullptr};

/* Opens the module: a program with a core archive takes only the archive's
 * copy (modules/ of the library directory), checked and loaded from memory; a program
 * without one (the test shell) the file beside its executable. */
void openModule(Module &module)
{
    const char *reason = "";
    if (vornProgramHooks.coreArchiveData != nullptr) {
        std::string member = std::string("modules/") + module.file;
        module.where = member;
        const VornCarriedObject *object = vornFindCarried(member.c_str());
        if (object == nullptr) {
            module.reason = "the program does not carry it";
            return;
        }
        module.handle = vornOpenCarried(object, 0, &module.reason);
        return;
    } else {
        std::string executable = Tcl_GetNameOfExecutable() != nullptr ? Tcl_GetNameOfExecutable() : "";
        size_t slash = executable.rfind('/');
        module.where = (slash == std::string::npos ? std::string(".") : executable.substr(0, slash)) + "/" +
                       module.file;
        module.handle = VornP_openLibrary(module.where.c_str(), &reason);
    }
    if (module.handle == nullptr && module.reason.empty()) {
        /* dlerror's text lives in thread storage: keep a copy. */
        module.reason = vornExplainLoadFailure(reason);
    }
}

int callInit(Module &module, const char *symbol, Tcl_Interp *interp)
{
    std::call_once(module.once, [&module] {
        openModule(module);
        if (module.handle != nullptr) {
            const char *reason = "";
            nodeDeleted.store(reinterpret_cast<NodeDeletedProc *>(
                VornP_librarySymbol(module.handle, "Tclsee_nodeDeleted", &reason)));
        }
    });
    if (module.handle == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't load library \"%s\": %s", module.where.c_str(),
                                               module.reason.c_str()));
        Tcl_SetErrorCode(interp, "VORN", "LOAD", module.where.c_str(), (char *)NULL);
        return TCL_ERROR;
    }
    const char *reason = "";
    auto *init = reinterpret_cast<Tcl_PackageInitProc *>(VornP_librarySymbol(module.handle, symbol, &reason));
    if (init == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't find procedure %s in \"%s\": %s", symbol,
                                               module.where.c_str(), reason));
        Tcl_SetErrorCode(interp, "VORN", "LOAD", module.where.c_str(), (char *)NULL);
        return TCL_ERROR;
    }
    return init(interp);
}

int jovscriptInit(Tcl_Interp *interp)
{
    return callInit(jsModule, "Jovscript_InitStandAlone", interp);
}

int tclseeInit(Tcl_Interp *interp)
{
    return callInit(jsModule, "Tclsee_Init", interp);
}

/* jovscript has a safe form (its init refuses what a safe interpreter may
 * not do); Tclsee has none. */
const VornLoadablePackage packages[] = {
    {JOVSCRIPT_PACKAGE_NAME, JOVSCRIPT_PACKAGE_VERSION, jovscriptInit, jovscriptInit},
    {TCLSEE_PACKAGE_NAME, TCLSEE_PACKAGE_VERSION, tclseeInit, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

#else

const VornLoadablePackage packages[] = {
    {nullptr, nullptr, nullptr, nullptr},
};

#endif

} // namespace

const VornLoadablePackage *vornFindLoadablePackage(const char *name)
{
    for (const VornLoadablePackage *package = packages; package->name != nullptr; package++) {
        if (strcmp(package->name, name) == 0) {
            return package;
        }
    }
    return nullptr;
}

/* The HTML widget tells the script binding that a linked node is gone
 * through this name; the binding lives in the module, so the call is passed
 * on once the module is open (before that no node can be linked). */
extern "C" void Tclsee_nodeDeleted(void *object)
{
#ifdef VORN_JS_MODULE
    NodeDeletedProc *proc = nodeDeleted.load();
    if (proc != nullptr) {
        proc(object);
    }
#else
    (void)object;
#endif
}
