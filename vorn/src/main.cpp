/*
 * main.cpp -- the process entry of the vorn executable: installs the panic
 * procedure, hands the engine what only the executable carries (the Tk
 * layer and the core archive), describes the process to the engine and runs
 * it.
 */
#include "carried.h"
#include "engine_internal.h"
#include "engine_platform.h"

/* The core script archive (corearchive.S). */
extern "C" const unsigned char vornCoreArchiveData[];
extern "C" const unsigned char vornCoreArchiveEnd[];
/* The table of the shared objects carried in it (generated carried.cpp). */
extern const VornCarriedObject vornCarriedObjects[];

int main(int argc, char **argv)
{
    VornP_fillStartupHeap();
    /* Before anything in Tcl: the notifier is chosen once per process. */
    VornP_installNotifier();
    Tcl_SetPanicProc(vornFatalError);
    vornProgramHooks = {vornTkStaticPackages, vornTkHasMainLoop, vornTkMainLoop, vornTkCreateConsole,
                        vornTkRegisterBatch,  vornTkWarningBox,  vornCoreArchiveData, vornCoreArchiveEnd,
                        vornCarriedObjects};
    JovRuntime *runtime = JovRuntime_setDefaultPosix(argc, argv);
    Vorn_Main(runtime, vornAppInit, -1);
    return 0;
}
