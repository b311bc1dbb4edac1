/*
 * package.h -- the Tcl package jovgpu: its name and version, the layer's
 * module entry points (registered in the engine's static package table) and
 * JovGPUTclStub, the function table through which other layers find the
 * application behind a handle name.
 */
#ifndef JOVGPU_PACKAGE_H
#define JOVGPU_PACKAGE_H

#include <tcl.h>

#include "jovgpu/application.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The package's name and version: the one definition that `package
 * provide`, the engine's static package table and the tests all use. */
#define JOVGPU_PACKAGE_NAME "jovgpu"
#define JOVGPU_PACKAGE_VERSION "0.2"

typedef struct JovGPUTclStub {
    int count;
    /* The application of a handle with a new reference, or null. */
    JovGPUApplication *(*getApplication)(Tcl_Interp *interp, const char *handle);
} JovGPUTclStub;

int Jovgpu_GlobalInit(Tcl_Interp *interp);
int Jovgpu_InitStandAlone(Tcl_Interp *interp);
int JovGPUTclStub_init(void *table);

#ifdef __cplusplus
}
#endif

#endif /* JOVGPU_PACKAGE_H */
