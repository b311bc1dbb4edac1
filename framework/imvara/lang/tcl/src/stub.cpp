/*
 * stub.cpp -- the published bitmap function table: the package fills it
 * through its environment's stub initialiser, other layers fetch one
 * process-wide copy under a mutex; and image name resolution.
 */
#include "imvaratcl_int.h"

#include <mutex>

namespace {

ImvaraTclStub gTable;
/* -1 never tried, 0 tried without success, 1 loaded. */
int32_t gState = -1;
/* Guards the table and its state; a C++ mutex, as nothing here needs Tcl's. */
std::mutex gMutex;

const ImvaraTclStub *fetch(Tcl_Interp *interp)
{
    std::lock_guard<std::mutex> guard(gMutex);
    const ImvaraTclStub *answer = nullptr;
    if (gState == 1) {
        answer = &gTable;
    } else {
        if (gState == -1) {
            gState = 0;
            gTable = ImvaraTclStub{};
        }
        if (interp) {
            VornUtilsEnv *env = VornUtils_getEnv(interp, "imvara");
            VornUtilsStubInitProc *init = env ? VornUtils_getStubInit(env) : nullptr;
            if (init && init(&gTable) == 0) {
                gState = 1;
                answer = &gTable;
            }
        }
    }
    return answer;
}

} // namespace

extern "C" {

int ImvaraTclStub_init(void *table)
{
    if (!table) {
        return -1;
    }
    ImvaraTclStub *t = (ImvaraTclStub *)table;
    t->getBitmap = ImvaraTcl_getBitmap;
    t->retain = ImvaraBitmap_retain;
    t->release = ImvaraBitmap_release;
    t->lock = ImvaraBitmap_lock;
    t->unlock = ImvaraBitmap_unlock;
    t->getWidth = ImvaraBitmap_getWidth;
    t->getHeight = ImvaraBitmap_getHeight;
    t->getPitch = ImvaraBitmap_getPitch;
    t->getBuffer = ImvaraBitmap_getBuffer;
    t->getColormode = ImvaraBitmap_getColormode;
    t->transform = ImvaraBitmap_transform;
    t->toTensor = ImvaraBitmap_toTensor;
    return 0;
}

int ImvaraTclStub_load(Tcl_Interp *interp)
{
    return fetch(interp) ? 0 : 1;
}

const ImvaraTclStub *ImvaraTclStub_get(void)
{
    return fetch(nullptr);
}

ImvaraBitmap *ImvaraTcl_getBitmap(Tcl_Interp *interp, const char *name)
{
    if (!interp || !name) {
        return nullptr;
    }
    VornUtilsEnv *core = VornUtils_getEnv(interp, IMVARA_CORE_ENV);
    if (!core) {
        return nullptr;
    }
    /* 1. An image handle of this interpreter. */
    VornUtilsHandleType *type = VornUtils_getHandleType(core, IMVARA_HANDLE_TYPE);
    ImvaraBitmap *b = type ? (ImvaraBitmap *)VornUtils_getHandle(type, name) : nullptr;
    if (b) {
        return ImvaraBitmap_retain(b);
    }
    /* 2. The current frame of a camera stream. */
    {
        if (JovMediaStream *stream = ImvaraTcl_getMediaStream(interp, name)) {
            JovMediaFrame *frame = JovMediaStream_getFrame(stream);
            if (frame) {
                b = ImvaraTcl_createFrameBitmap(frame);
                JovMediaFrame_release(frame);
            }
            JovMediaStream_release(stream);
            if (b) {
                return b;
            }
        }
    }
    /* 3. A Tk photo image, when Tk is loaded. */
    if (ImvaraTcl_initTkExtension(interp) == 0) {
        return ImvaraTcl_createPhotoBitmap(interp, name);
    }
    return nullptr;
}

} // extern "C"
