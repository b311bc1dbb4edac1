/*
 * main.cpp -- the process entry of the vorn executable: installs the panic
 * procedure, describes the process to the engine and runs it.
 */
#include "engine_internal.h"

int main(int argc, char **argv)
{
    Tcl_SetPanicProc(vornFatalError);
    JovRuntime *runtime = JovRuntime_setDefaultPosix(argc, argv);
    Vorn_Main(runtime, vornAppInit, -1);
    return 0;
}
