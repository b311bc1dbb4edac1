/*
 * package.h -- the Tcl package imvara::vision (neural-network inference on
 * images): its name, version and entry points, for the engine's static
 * package table and for layers that look up a network by handle name.
 */
#ifndef JOVMIND_PACKAGE_H
#define JOVMIND_PACKAGE_H

#include <vornpkg/registry.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JovCNN JovCNN;

/* The package's name and version: the one definition that `package
 * provide`, the static package table and the tests use. */
#define IMVARAVISION_PACKAGE_NAME "imvara::vision"
#define IMVARAVISION_PACKAGE_VERSION "0.10"

/* Once per process: needs the imvara package in interp; 0, or 1 with the
 * message in the result. */
int Imvaravision_GlobalInit(Tcl_Interp *interp);
/* The package's "imvara::vision" environment of interp, or null. */
VornUtilsEnv *Imvaravision_getEnv(Tcl_Interp *interp);
/* The existing environment, else global init and a new one; null on failure. */
VornUtilsEnv *Imvaravision_PreInit(Tcl_Interp *interp);
/* Init and safe init: loads imvara first when interp lacks it, then creates
 * ::imvara::cnn and ::imvara::cnnrt and provides the package. */
int Imvaravision_InitStandAlone(Tcl_Interp *interp);
int Imvaravision_Init(Tcl_Interp *interp);
int Imvaravision_SafeInit(Tcl_Interp *interp);
/* Stand-alone application initialiser (not used by the engine): Tcl_Init,
 * the package, and tcl_rcFileName "Imvaravision.ini". */
int Imvaravision_appInit(Tcl_Interp *interp);
/* The network of a "cnn" handle name of interp (borrowed), or null. */
JovCNN *Imvaravision_getNetwork(Tcl_Interp *interp, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* JOVMIND_PACKAGE_H */
