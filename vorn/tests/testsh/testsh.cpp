/*
 * testsh.cpp -- vorn-testsh, the test shell: a Tcl interpreter with the
 * engine's packages registered as static packages, running the script named
 * by its first argument (or an interactive loop without one). Tcl-level tests
 * of packages run here until they run in the engine itself.
 */
#include <tcl.h>

#include "engine_platform.h"
#include "testsh.h"

static int appInit(Tcl_Interp *interp)
{
    if (Tcl_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    return VornTestsh_registerPackages(interp);
}

int main(int argc, char **argv)
{
    /* The engine's notifier, as in the engine itself. */
    VornP_installNotifier();
    Tcl_Main(argc, argv, appInit);
    return 0;
}
