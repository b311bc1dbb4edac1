/*
 * vision_int.h -- what the files of the imvara::vision package share: the
 * environment and handle type names, the command procedures and the owner
 * guards of the objects they hold for the length of a command.
 */
#ifndef JOVMIND_VISION_INT_H
#define JOVMIND_VISION_INT_H

#include "jovmind/package.h"

#include <jovmind.h>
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

/* Owns one counted reference and drops it with Release at scope end unless
 * handed on with take(). */
template <class T, auto Release>
class Owned {
public:
    Owned() = default;
    explicit Owned(T *object) : object_(object) {}
    ~Owned() { reset(); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    T *get() const { return object_; }
    T *take()
    {
        T *object = object_;
        object_ = nullptr;
        return object;
    }
    void reset(T *object = nullptr)
    {
        T *old = object_;
        object_ = object;
        if (old != nullptr)
            Release(old);
    }

private:
    T *object_ = nullptr;
};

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
