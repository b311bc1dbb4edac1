/*
 * vision_int.h -- what the files of the imvara::vision package share: the
 * environment and handle type names, the command procedures and the owner
 * guards (the library's own, mind_guard.hpp) of the objects they hold for
 * the length of a command.
 */
#ifndef JOVMIND_VISION_INT_H
#define JOVMIND_VISION_INT_H

#include "jovmind/package.h"

#include <jovmind.h>
#include "mind_guard.hpp"
#include <jovsal/stream.h>
#include <jovsal/value.h>
#include <tcl.h>

/* Environment holding the "cnn" and "cnnrt" handle types. */
#define VISION_HANDLES_ENV "jovmind::tcl"
#define VISION_CNN_TYPE "cnn"
#define VISION_CNNRT_TYPE "cnnrt"
#define VISION_ENV IMVARAVISION_PACKAGE_NAME
#define VISION_LOG_TAG "imvaravision"
#define VISION_IMAGE_LOG_TAG "imvara::tclcnn"

namespace vision {

using jovmind::Owned;

using StreamRef = Owned<Jstream, Jstream_release>;
using ValueRef = Owned<JovValue, JovValue_release>;
using NetworkRef = Owned<JovCNN, JovCNN_release>;
using RuntimeRef = Owned<JovCNNRuntime, JovCNNRuntime_release>;

/* Sets the message as the result and answers TCL_ERROR. */
int fail(Tcl_Interp *interp, const char *message);

} // namespace vision

extern "C" {

/* ::imvara::cnn; client data: the "cnn" handle type. */
int VisionTcl_cnnObjCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* ::imvara::cnnrt; client data: the "cnnrt" handle type. */
int VisionTcl_cnnrtObjCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* Release procedures of the two handle types. */
void VisionTcl_releaseNetwork(VornUtilsHandleType *type, const char *name, void *object, VornUtilsHandle *handle);
void VisionTcl_releaseRuntime(VornUtilsHandleType *type, const char *name, void *object, VornUtilsHandle *handle);

} // extern "C"

#endif /* JOVMIND_VISION_INT_H */
