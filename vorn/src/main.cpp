/*
 * main.cpp -- the process entry of the vorn executable: installs the panic
 * procedure, hands the engine what only the executable carries (the Tk
 * layer and the core archive), describes the process to the engine and runs
 * it.
 */
#include "engine_internal.h"

/* The core script archive (corearchive.S). */
extern "C" const unsigned char vornCoreArchiveData[];
extern "C" const unsigned char vornCoreArchiveEnd[];

int main(int argc, char **argv)
{
    Tcl_SetPanicProc(vornFatalError);
    vornProgramHooks = {vornTkStaticPackages, vornTkHasMainLoop, vornTkMainLoop, vornTkCreateConsole,
                        vornTkRegisterBatch,  vornTkWarningBox,  vornCoreArchiveData, vornCoreArchiveEnd};
    JovRuntime *runtime = JovRuntime_setDefaultPosix(argc, argv);
    Vorn_Main(runtime, vornAppInit, -1);
    return 0;
}
