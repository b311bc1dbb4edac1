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
#include <vornpkg/module.h>

/* Environment holding the "cnn" and "cnnrt" handle types. */
#define VISION_HANDLES_ENV "jovmind::tcl"
#define VISION_CNN_TYPE "cnn"
#define VISION_CNNRT_TYPE "cnnrt"
#define VISION_ENV IMVARAVISION_PACKAGE_NAME
#define VISION_LOG_TAG "imvaravision"
#define VISION_IMAGE_LOG_TAG "imvara::tclcnn"
#define VISION_DETECT_LOG_TAG "imvara::tclvision"
/* The handle type of detectors, in the package's own environment. */
#define VISION_DETECTOR_TYPE "detector"

/* The package state of an interpreter (the environment's client data and
 * the client data of ::imvara::vision): the module record first, then the
 * detector handle type, retained until the environment goes. */
struct ImvaravisionState {
    VornModuleData module;
    VornUtilsHandleType *detectors;
};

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
/* ::imvara::vision; client data: the package state. */
int VisionTcl_visionObjCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* Release procedures of the three handle types. */
void VisionTcl_releaseNetwork(VornUtilsHandleType *type, const char *name, void *object,
                              VornUtilsHandle *handle);
void VisionTcl_releaseRuntime(VornUtilsHandleType *type, const char *name, void *object,
                              VornUtilsHandle *handle);
void VisionTcl_releaseDetector(VornUtilsHandleType *type, const char *name, void *object,
                               VornUtilsHandle *handle);

} // extern "C"

#endif /* JOVMIND_VISION_INT_H */
