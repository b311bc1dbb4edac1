/*
 * detector.cpp -- Detector: a network, its runtime and the current frame
 * under one mutex; loading networks, setting frames and classifying them,
 * and the object, face and shape entry points that have no model to run.
 * The Tcl command over it is in the vision package (visioncmd.cpp).
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

#include <imvara/bitmap.h>
#include <imvara/transform.h>
#include <jovsal/assert.h>
#include <jovsal/jtime.h>
#include <jovsal/log.h>
#include <jovsal/posixio.h>

#include <algorithm>

#define DETECT_TAG "imvara::detect"

/* The current frame: its bitmap (one reference) and size. */
struct DetectorFrameInfo {
    int32_t width;
    int32_t height;
    ImvaraBitmap *bitmap;
};

struct Detector {
    JovsalMutex *mutex;
    DetectorFrameInfo *frame;
    void *objectModel; /* never set: no object-detection model exists */
    JovCNN *network;
    JovCNNRuntime *runtime;
    void *shapeModel; /* never set: no shape model exists */
};

namespace {

using DetectorRef = jovmind::Owned<Detector, Detector_release>;
using NetworkRef = jovmind::Owned<JovCNN, JovCNN_release>;
using RuntimeRef = jovmind::Owned<JovCNNRuntime, JovCNNRuntime_release>;
using ClassifyRef = jovmind::Owned<JovCNNClassify, JovCNNClassify_release>;
using StreamRef = jovmind::Owned<Jstream, Jstream_release>;

/* A reference of the detector and its mutex for one call; held() is false
 * when either could not be had. */
class Locked {
public:
    explicit Locked(Detector *d) : ref_(Detector_retain(d)), guard_(ref_ ? ref_.get()->mutex : nullptr) {}
    bool held() const { return guard_.held(); }
    Detector *operator->() const { return ref_.get(); }
    Detector *get() const { return ref_.get(); }

private:
    DetectorRef ref_; /* released after the guard below unlocks */
    MutexGuard guard_;
};

void dropFrame(Detector *d)
{
    if (d->frame != nullptr) {
        ImvaraBitmap_release(d->frame->bitmap);
        JovMem_free(d->frame);
        d->frame = nullptr;
    }
}

void *detectorInit(void *object)
{
    auto *d = static_cast<Detector *>(object);
    d->mutex = Jovsal_mutexCreate();
    return d->mutex != nullptr ? object : nullptr;
}

void detectorDestroy(void *object)
{
    auto *d = static_cast<Detector *>(object);
    dropFrame(d);
    JovCNNRuntime_release(d->runtime);
    JovCNN_release(d->network);
    Jovsal_mutexRelease(d->mutex);
    d->runtime = nullptr;
    d->network = nullptr;
    d->mutex = nullptr;
}

int64_t elapsedMs(int64_t started)
{
    return (Jtime(JTIME_MONOTONIC) - started) / 1000000;
}

double elapsedMsExact(int64_t started)
{
    return static_cast<double>(Jtime(JTIME_MONOTONIC) - started) / 1e6;
}

/* Hands the new network (null: none) to the detector under its mutex; the
 * old network and runtime go after the lock is let go. */
int replaceNetwork(Detector *detector, JovCNN *network)
{
    NetworkRef incoming(network);
    NetworkRef oldNetwork;
    RuntimeRef oldRuntime;
    Locked d(detector);
    if (!d.held()) {
        return -1;
    }
    oldNetwork.reset(d->network);
    oldRuntime.reset(d->runtime);
    d->network = incoming.take();
    d->runtime = nullptr;
    return 0;
}

/* A network read by read(network) (0 on success), timed and logged; null
 * when the read fails. */
template <class Read>
JovCNN *readNetwork(Read read)
{
    int64_t started = Jtime(JTIME_MONOTONIC);
    NetworkRef network(JovCNN_create());
    if (!network || read(network.get()) != 0) {
        return nullptr;
    }
    JovLog_print(JOVLOG_DEBUG, DETECT_TAG, "loaded network in %ldms", static_cast<long>(elapsedMs(started)));
    return network.take();
}

/* The runtime of a locked detector, made and prepared when missing; null
 * without a network or when it cannot be made. */
JovCNNRuntime *preparedRuntime(Detector *d)
{
    if (d->network != nullptr && d->runtime == nullptr) {
        RuntimeRef runtime(JovCNNRuntime_create(d->network));
        if (!runtime) {
            return nullptr;
        }
        JovCNNRuntime_setOpenCL(runtime.get(), 0);
        JovCNNRuntime_prepare(runtime.get());
        d->runtime = runtime.take();
    }
    return d->runtime;
}

/* Classifies the locked detector's frame; the result or null (logged). */
JovCNNClassify *classifyFrame(Detector *d, int32_t max)
{
    int64_t started = Jtime(JTIME_MONOTONIC);
    int32_t width = JovCNN_getWidth(d->network), height = JovCNN_getHeight(d->network);
    jovmind::TensorRef tensor(ImvaraBitmap_toTensor(d->frame->bitmap, width, height));
    if (!tensor) {
        JovLog_print(JOVLOG_ERROR, DETECT_TAG, "can't create scaled copy (%dx%d) of input", width, height);
        JovCNNRuntime_dumpProfile(d->runtime);
        JovLog_print(JOVLOG_INFO, DETECT_TAG, "classify completed in %.2f ms", elapsedMsExact(started));
        return nullptr;
    }
    JovCNNRuntime_resetProfile(d->runtime);
    JovCNNClassify *result = JovCNNRuntime_classify(d->runtime, tensor.get(), 0, max);
    tensor.reset();
    JovCNNRuntime_dumpProfile(d->runtime);
    JovLog_print(JOVLOG_INFO, DETECT_TAG, "classify completed in %.2f ms", elapsedMsExact(started));
    return result;
}

} // namespace

JOVSAL_CLASS_DEFINE(Detector, "Detector", sizeof(Detector), detectorInit, detectorDestroy, nullptr)

int DetectorFrame(Detector *detector, ImvaraBitmap *bitmap)
{
    Locked d(detector);
    if (!d.held()) {
        return -1;
    }
    dropFrame(d.get());
    if (bitmap == nullptr) {
        return 0;
    }
    jovmind::MemBlock<DetectorFrameInfo> frame(
        static_cast<DetectorFrameInfo *>(JovMem_calloc(1, sizeof(DetectorFrameInfo))));
    if (!frame) {
        return -1;
    }
    frame.get()->bitmap = ImvaraBitmap_retain(bitmap);
    if (frame.get()->bitmap == nullptr) {
        return -1;
    }
    if (ImvaraBitmap_lock(bitmap) == 0) {
        frame.get()->width = ImvaraBitmap_getWidth(bitmap);
        frame.get()->height = ImvaraBitmap_getHeight(bitmap);
        ImvaraBitmap_unlock(bitmap);
    }
    d->frame = frame.take();
    return 0;
}

int32_t Detector_getWidth(Detector *detector)
{
    Locked d(detector);
    return d.held() && d->frame != nullptr ? d->frame->width : 0;
}

int32_t Detector_getHeight(Detector *detector)
{
    Locked d(detector);
    return d.held() && d->frame != nullptr ? d->frame->height : 0;
}

int classify_load_model(Detector *detector, Jstream *stream)
{
    if (detector == nullptr) {
        return -1;
    }
    JovCNN *network = nullptr;
    if (stream != nullptr) {
        network = readNetwork([stream](JovCNN *n) { return JovCNN_read(n, stream, nullptr); });
        if (network == nullptr) {
            return -1;
        }
    }
    return replaceNetwork(detector, network);
}

int classify_load_model_file(Detector *detector, const char *networkPath, const char *labelsPath)
{
    if (detector == nullptr) {
        return -1;
    }
    JovCNN *network = nullptr;
    if (networkPath != nullptr) {
        network = readNetwork([networkPath](JovCNN *n) { return JovCNN_readFile(n, networkPath, nullptr); });
        if (network == nullptr) {
            return -1;
        }
        int fd = labelsPath != nullptr ? JovPosixIO_open(labelsPath, JOVPOSIXIO_READ) : -1;
        if (fd >= 0) {
            StreamRef labels(Jstream_createFd(fd, 0));
            JovCNN_readLabels(network, labels.get(), 0);
            labels.reset();
            JovPosixIO_close(fd);
        }
    }
    return replaceNetwork(detector, network);
}

const char *classify_label(Detector *detector, int32_t index)
{
    Locked d(detector);
    return d.held() ? JovCNN_getCategory(d->network, index) : nullptr;
}

int classify_prepare(Detector *detector)
{
    Locked d(detector);
    if (!d.held() || d->network == nullptr) {
        return 0;
    }
    return preparedRuntime(d.get()) != nullptr ? 0 : -1;
}

int32_t classify_run(Detector *detector, int32_t max, int32_t *labels, float *scores)
{
    Locked d(detector);
    if (d.get() == nullptr) {
        JovLog_print(JOVLOG_ERROR, DETECT_TAG, "reference to detector not available");
        return 0;
    }
    /* The mutex is recursive: preparing inside the lock means no load can
     * drop the runtime between preparing and running. */
    if (!d.held() || classify_prepare(d.get()) != 0) {
        return 0;
    }
    if (d->network == nullptr || d->runtime == nullptr) {
        JovLog_print(JOVLOG_ERROR, DETECT_TAG, "no active network for classifier");
        return 0;
    }
    if (d->frame == nullptr) {
        JovLog_print(JOVLOG_ERROR, DETECT_TAG, "no active frame for classifier");
        return 0;
    }
    ClassifyRef result(classifyFrame(d.get(), max));
    if (!result) {
        return 0;
    }
    int32_t n = std::min(JovCNNClassify_getLength(result.get()), max);
    for (int32_t i = 0; i < n; i++) {
        if (labels != nullptr) {
            labels[i] = JovCNNClassify_getLabel(result.get(), i);
        }
        if (scores != nullptr) {
            scores[i] = JovCNNClassify_getScore(result.get(), i);
        }
    }
    return std::max(n, 0);
}

int detect_load_model(Detector *detector, void *model)
{
    Locked d(detector);
    if (!d.held()) {
        return -1;
    }
    JOV_ASSERT(d->objectModel == nullptr);
    return model == nullptr ? 0 : -1;
}

int detect_run(Detector *detector)
{
    Locked d(detector);
    if (d.held() && d->objectModel != nullptr) {
        JovLog_print(JOVLOG_INFO, DETECT_TAG, "total : %d (%d low confidence) in time %.2fms", 0, 0, 0.0);
    }
    return 0;
}

int shape_load_model(Detector *detector, const char *path)
{
    Locked d(detector);
    if (!d.held()) {
        return -1;
    }
    JOV_ASSERT(d->shapeModel == nullptr);
    return path == nullptr ? 0 : -1;
}

int32_t DetectorFace(Detector *detector, int32_t, int32_t, DetectorRect *, int32_t *)
{
    Locked d(detector);
    return 0;
}

int32_t DetectorShape(Detector *detector, int32_t, int32_t, int32_t, DetectorPoint *)
{
    Locked d(detector);
    if (!d.held()) {
        return 0;
    }
    int64_t started = Jtime(JTIME_MONOTONIC);
    JovLog_print(JOVLOG_INFO, DETECT_TAG, "shape predictor completed in %.2f ms", elapsedMsExact(started));
    return 0;
}
