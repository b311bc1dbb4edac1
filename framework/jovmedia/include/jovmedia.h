/*
 * jovmedia.h -- camera capture: media frames and their pixel conversions, the
 * process-wide list of capture back-ends, media objects and devices, video
 * streams and the frame processors that run client code on a stream's frames.
 * The Tcl command over these lives in the image package, not here.
 *
 * Status results are 0 for success and -1 for failure; a null object yields
 * -1 for status operations and null or 0 for getters.
 */
#ifndef JOVMEDIA_H
#define JOVMEDIA_H

#include "jovsal.h"
#include "jovsal/tensor.h"

/* Marks the functions the capture library exports. */
#define JOVMEDIA_API __attribute__((visibility("default")))

JOVSAL_BEGIN_DECLS

typedef struct JovMediaFrame JovMediaFrame;
typedef struct JovMediaBackend JovMediaBackend;
typedef struct JovMedia JovMedia;
typedef struct JovMediaDevice JovMediaDevice;
typedef struct JovMediaStream JovMediaStream;
typedef struct JovMediaProcessor JovMediaProcessor;

/* Media format codes: the pixel layout of a frame and the subtype a device
 * delivers. */
enum {
    JOVMEDIA_FORMAT_RGB24 = 1,  /* R, G, B */
    JOVMEDIA_FORMAT_RGB32 = 2,  /* R, G, B, A */
    JOVMEDIA_FORMAT_ARGB32 = 3, /* B, G, R, A */
    JOVMEDIA_FORMAT_NV12 = 4,   /* luma plane, then interleaved U, V (4:2:0) */
    JOVMEDIA_FORMAT_NV21 = 5,   /* luma plane, then interleaved V, U (4:2:0) */
    JOVMEDIA_FORMAT_YV12 = 6,   /* planar 4:2:0, read by no converter */
    JOVMEDIA_FORMAT_YUY2 = 7,   /* Y0 U Y1 V per pixel pair */
    JOVMEDIA_FORMAT_MJPG = 8    /* one Motion-JPEG picture */
};

/* ---- frames ---- */

/* The class family of frames (jovsal/object.h): counted references,
 * released with JovMediaFrame_release; the last one frees the pixels.
 * JovMediaFrame_recycle answers the frame itself, unchanged, when only the
 * caller holds it; else null. */
JOVSAL_CLASS_DECLARE(JovMediaFrame);
/* A fresh frame (every field 0) with one reference for the caller, or null
 * when memory runs out. */
JOVMEDIA_API JovMediaFrame *JovMediaFrame_create(void);
/* The frame's number and capture time: setters 0 (-1 for null), getters 0
 * for null. No lock: the stream's back-end fills a frame before anyone
 * else sees it. */
JOVMEDIA_API int JovMediaFrame_setId(JovMediaFrame *frame, uint64_t id);
JOVMEDIA_API uint64_t JovMediaFrame_getId(JovMediaFrame *frame);
JOVMEDIA_API int JovMediaFrame_setTimestamp(JovMediaFrame *frame, uint64_t timestamp);
JOVMEDIA_API uint64_t JovMediaFrame_getTimestamp(JovMediaFrame *frame);
/* Sets size and format (0 keeps the format), reallocating the pixels only
 * when the size in bytes changes; formats without row bytes get no buffer.
 * -1 with the frame unchanged when memory runs out. */
JOVMEDIA_API int JovMediaFrame_resize(JovMediaFrame *frame, int width, int height, int format);
/* Format (JOVMEDIA_FORMAT_*), width and height; 0 for null. */
JOVMEDIA_API int JovMediaFrame_getFormat(JovMediaFrame *frame);
JOVMEDIA_API int JovMediaFrame_getWidth(JovMediaFrame *frame);
JOVMEDIA_API int JovMediaFrame_getHeight(JovMediaFrame *frame);
/* Row bytes of the format, 0 for formats without a buffer. */
JOVMEDIA_API int JovMediaFrame_getPitch(JovMediaFrame *frame);
/* The pixels (borrowed: valid while the caller holds a reference and nobody
 * resizes the frame). */
JOVMEDIA_API uint8_t *JovMediaFrame_getData(JovMediaFrame *frame);

/* ---- conversions (output type 1: R G B; 2: R G B A with A 255) ---- */

/* Semi-planar 4:2:0 with U and V pointing at the first byte of their kind in
 * one interleaved chroma plane, into width x height pixels of the output
 * type (mode must be 0); an odd last row is not written. 0 (also for
 * nothing to convert), -1 for another output type, a null pointer or when
 * the tables cannot be made. The caller owns every buffer; any thread. */
JOVMEDIA_API int JovMedia_convertFrame(int width, int height, const uint8_t *luma, const uint8_t *u,
                                       const uint8_t *v, uint8_t *destination, int outputType,
                                       int mode);
/* The same from one NV12 (U first) or NV21 (V first) buffer of
 * sourceLength bytes: a shorter (or negative) length or a null pointer is
 * refused (-1, nothing written). */
JOVMEDIA_API int JovMedia_convertNV12(int width, int height, const uint8_t *source,
                                      int64_t sourceLength, uint8_t *destination, int outputType,
                                      int mode);
JOVMEDIA_API int JovMedia_convertNV21(int width, int height, const uint8_t *source,
                                      int64_t sourceLength, uint8_t *destination, int outputType,
                                      int mode);
/* Packed 4:2:2 (Y0 U Y1 V) into the output type; source rows are 2 x
 * width rounded up to a multiple of 4 bytes. 0, or -1 (nothing written)
 * for a source shorter than height rows or a negative length, another
 * output type or a null pointer. */
JOVMEDIA_API int JovMedia_convertYUY2(int width, int height, const uint8_t *source,
                                      int64_t sourceLength, uint8_t *destination, int outputType);
/* Decodes one Motion-JPEG picture (standard Huffman tables when it has none)
 * into at most height RGB rows of width x 3 bytes. -1 for a picture that is
 * not a JPEG image, is damaged or ends early; 0 otherwise. The caller owns
 * both buffers; any thread (no shared state). */
JOVMEDIA_API int JovMedia_decodeMJPEG(int width, int height, const uint8_t *source,
                                      int64_t sourceLength, uint8_t *destination);

/* ---- back-ends, media objects, devices ---- */

/* A completion a host-driven back-end waits on (monitor, done flag). */
typedef struct JovMediaWaiter {
    JovMPMonitor *monitor;
    int32_t done;
} JovMediaWaiter;

/* Hook record that a back-end's attach hook fills in a media object. */
typedef struct JovMediaHooks {
    void *backend0;
    void *backend1;
    int (*requestDevices)(JovMedia *media);
    int (*start)(JovMedia *media);
    void (*terminate)(JovMedia *media);
    void *reserved;
    JovMediaWaiter *waiter;
} JovMediaHooks;

typedef int (*JovMediaAttachFunc)(JovMediaBackend *backend, JovMedia *media, JovMediaHooks *hooks);
typedef void (*JovMediaCompletion)(JovMedia *media, void *data);
typedef void (*JovMediaDeviceReleaseFunc)(JovMediaDevice *device);
typedef JovMediaStream *(*JovMediaOpenVideoFunc)(JovMediaDevice *device, void *reserved,
                                                 int width, int height);

/* Device types and content types. */
enum {
    JOVMEDIA_DEVICE_AUDIOINPUT = 1,
    JOVMEDIA_DEVICE_AUDIOOUTPUT = 2,
    JOVMEDIA_DEVICE_VIDEOINPUT = 3
};
enum {
    JOVMEDIA_CONTENT_UNSPECIFIED = 1,
    JOVMEDIA_CONTENT_COLOR = 2,
    JOVMEDIA_CONTENT_GRAYSCALE = 3,
    JOVMEDIA_CONTENT_INFRARED = 4,
    JOVMEDIA_CONTENT_DEPTH = 5
};

/* The class family of back-ends (jovsal/object.h): counted references. */
JOVSAL_CLASS_DECLARE(JovMediaBackend);
/* A back-end with its attach hook, one reference for the caller; null
 * when memory runs out. setAttach replaces the hook (0, -1 for null). */
JOVMEDIA_API JovMediaBackend *JovMediaBackend_create(JovMediaAttachFunc attach);
JOVMEDIA_API int JovMediaBackend_setAttach(JovMediaBackend *backend, JovMediaAttachFunc attach);

/* The class family of media objects (jovsal/object.h): counted
 * references; the last release terminates a started back-end and drops
 * the devices. */
JOVSAL_CLASS_DECLARE(JovMedia);
/* Puts the back-end first in the process-wide list (which holds it), so
 * it is tried before the others. 0, -1 for null or no memory. Any
 * thread, but register before media objects start. */
JOVMEDIA_API int JovMedia_registerBackend(JovMediaBackend *backend);
/* A media object that picks its back-end when it first requests devices
 * (create), or attached to the given one (createAs: null when it is null,
 * has no attach hook or the hook fails). One reference for the caller. */
JOVMEDIA_API JovMedia *JovMedia_create(void);
JOVMEDIA_API JovMedia *JovMedia_createAs(JovMediaBackend *backend);
/* The back-end in use, borrowed; null before one is chosen. */
JOVMEDIA_API JovMediaBackend *JovMedia_getBackend(JovMedia *media);
/* Media object state: 0 new, 1 started, 2 terminated, 3 failed. */
JOVMEDIA_API int JovMedia_getState(JovMedia *media);
/* Starts the back-end when needed (the first of the list that attaches
 * and starts) and asks it for the devices; the old list is dropped and
 * callback(media, data) runs when the new one is complete (at once when
 * the back-end has no request hook or it fails). 0, or -1 for null, no
 * back-end that starts, or a request already pending. Not thread-safe:
 * one thread per media object. */
JOVMEDIA_API int JovMedia_requestDevices(JovMedia *media, JovMediaCompletion callback, void *data);
/* Called by the back-end: the pending request is complete (its callback
 * runs). 0, or -1 for null or no pending request. */
JOVMEDIA_API int JovMedia_requestDevicesCompleted(JovMedia *media);
/* Called by the back-end: adds the device (the media object holds it)
 * under the next id; the id, or -1 for a null argument or no memory. */
JOVMEDIA_API int JovMedia_addDevice(JovMedia *media, JovMediaDevice *device);
/* The device of an id, resp. the best of a type (0: any; colour cameras
 * first), with a new reference; null when none. getDeviceIdAt answers the
 * id at a position of the list, -1 out of range. */
JOVMEDIA_API JovMediaDevice *JovMedia_getDevice(JovMedia *media, int id);
JOVMEDIA_API int JovMedia_getDeviceIdAt(JovMedia *media, int index);
JOVMEDIA_API JovMediaDevice *JovMedia_getDefaultDevice(JovMedia *media, int type);
/* The number of devices (0 for null); resetDevice drops them all (0, -1
 * for null). */
JOVMEDIA_API int JovMedia_devices(JovMedia *media);
JOVMEDIA_API int JovMedia_resetDevice(JovMedia *media);
/* The back-end's waiter record (borrowed), read under the object's mutex;
 * null when none. */
JOVMEDIA_API JovMediaWaiter *JovMedia_getWaiter(JovMedia *media);
/* A host-driven back-end's completion: flag 0 completes the device
 * request, any other wakes the waiter (0 without one). -1 for null, else
 * as JovMedia_requestDevicesCompleted. Any thread. */
JOVMEDIA_API int JovMedia_javascript_onRequestDevicesCompleted(JovMedia *media, int flag);

/* The class family of devices (jovsal/object.h): counted references; the
 * last release runs the back-end's release hook. */
JOVSAL_CLASS_DECLARE(JovMediaDevice);
/* A device of the media object (held weakly) and type (video inputs start
 * with unspecified content), one reference for the caller; null when
 * memory runs out. */
JOVMEDIA_API JovMediaDevice *JovMediaDevice_create(JovMedia *media, int type);
/* The media object, borrowed (the caller's own reference keeps it); null
 * once it is gone. */
JOVMEDIA_API JovMedia *JovMediaDevice_getContext(JovMediaDevice *device);
/* Type and content type (JOVMEDIA_CONTENT_*), 0 for null; setContentType
 * answers 0 (-1 for null). */
JOVMEDIA_API int JovMediaDevice_getType(JovMediaDevice *device);
JOVMEDIA_API int JovMediaDevice_getContentType(JovMediaDevice *device);
JOVMEDIA_API int JovMediaDevice_setContentType(JovMediaDevice *device, int value);
/* Store a copy of length bytes of text (negative: up to 255 bytes of a C
 * string; null clears). 0, or -1 for null or no memory (old value kept). */
JOVMEDIA_API int JovMediaDevice_setId(JovMediaDevice *device, const char *text, int length);
JOVMEDIA_API int JovMediaDevice_setGroupId(JovMediaDevice *device, const char *text, int length);
JOVMEDIA_API int JovMediaDevice_setLabel(JovMediaDevice *device, const char *text, int length);
/* The stored strings, owned by the device: id (null when unset), group id
 * and label ("" when unset). */
JOVMEDIA_API const char *JovMediaDevice_getId(JovMediaDevice *device);
JOVMEDIA_API const char *JovMediaDevice_getGroupId(JovMediaDevice *device);
JOVMEDIA_API const char *JovMediaDevice_getLabel(JovMediaDevice *device);
/* The back-end's hooks (release: when the device is freed; openVideo)
 * and data (never freed here; the release hook does). Setters 0, -1 for
 * null; get null for null. */
JOVMEDIA_API int JovMediaDevice_setHooks(JovMediaDevice *device, JovMediaDeviceReleaseFunc release,
                                         JovMediaOpenVideoFunc openVideo);
JOVMEDIA_API int JovMediaDevice_setBackendData(JovMediaDevice *device, void *data);
JOVMEDIA_API void *JovMediaDevice_getBackendData(JovMediaDevice *device);
/* A video stream of the device at about width x height, made by the
 * back-end (one reference for the caller); null without a hook or when it
 * fails. */
JOVMEDIA_API JovMediaStream *JovMediaDevice_openVideo(JovMediaDevice *device, void *reserved,
                                                      int width, int height);

/* ---- streams ---- */

/* Stream states. */
enum {
    JOVMEDIA_STREAM_CREATED = 0,
    JOVMEDIA_STREAM_OPENING = 1,
    JOVMEDIA_STREAM_OPEN = 2,
    JOVMEDIA_STREAM_REQUESTED = 3,
    JOVMEDIA_STREAM_FAILED = 4,
    JOVMEDIA_STREAM_CLOSED = 5
};

/* A back-end's stream hooks and its data. */
typedef struct JovMediaStreamHooks {
    void (*destroy)(JovMediaStream *stream);
    int (*open)(JovMediaStream *stream);
    int (*close)(JovMediaStream *stream);
    int (*request)(JovMediaStream *stream);
    JovMediaFrame *(*fetch)(JovMediaStream *stream);
    void *data;
} JovMediaStreamHooks;

/* The record a host-driven back-end keeps as the stream's back-end data. */
typedef struct JovMediaHostFrame {
    JovsalMutex mutex;
    int32_t width;
    int32_t height;
    int32_t offered;
    int32_t state;
    uint8_t *buffer;
    uint64_t size;
} JovMediaHostFrame;

typedef void (*JovMediaStreamReleaseFunc)(JovMediaStream *stream, void *data);

/* The class family of streams (jovsal/object.h): counted references; the
 * last release runs the destroy hook and the release callback. */
JOVSAL_CLASS_DECLARE(JovMediaStream);
/* A created stream of the device (held), one reference for the caller;
 * null for null or no memory. Back-ends call it from openVideo. */
JOVMEDIA_API JovMediaStream *JovMediaStream_create(JovMediaDevice *device);
/* The device, borrowed (null for null). */
JOVMEDIA_API JovMediaDevice *JovMediaStream_getDevice(JovMediaStream *stream);
/* Asks for frames: opens a created stream (the open hook), requests on an
 * open one (the request hook), remembers the request while opening. 0,
 * or -1 for null, a failed lock, a failed hook or a closed or failed
 * stream (logged). Takes the stream lock. */
JOVMEDIA_API int JovMediaStream_request(JovMediaStream *stream);
/* Called by back-ends: a frame (new reference) that only the caller holds,
 * with the next id. Null when memory runs out. */
JOVMEDIA_API JovMediaFrame *JovMediaStream_prepareFrame(JovMediaStream *stream);
/* The current frame with a new reference (release it); null before the
 * first. Takes the stream lock. */
JOVMEDIA_API JovMediaFrame *JovMediaStream_getFrame(JovMediaStream *stream);
/* On a requested stream, fetches the back-end's next frame, makes it
 * current and runs the ready processors on it. 1 when a frame arrived,
 * else 0. Takes the stream lock (let go while the frame is swapped). */
JOVMEDIA_API int JovMediaStream_refresh(JovMediaStream *stream);
/* Terminates the processors of an open or requested stream. 0, -1 for
 * null or a failed lock. */
JOVMEDIA_API int JovMediaStream_terminate(JovMediaStream *stream);
/* Closes the stream (the close hook's error is returned and nothing else
 * is done) and drops its frames. 0, -1 for null or a failed lock. */
JOVMEDIA_API int JovMediaStream_close(JovMediaStream *stream);
/* The client's pointer (never used or freed) and object (held; get
 * answers a new reference), under the stream lock. Setters 0, -1 for null
 * or a failed lock; getters null then. */
JOVMEDIA_API int JovMediaStream_setData(JovMediaStream *stream, void *data);
JOVMEDIA_API void *JovMediaStream_getData(JovMediaStream *stream);
JOVMEDIA_API int JovMediaStream_setDataObject(JovMediaStream *stream, void *object);
JOVMEDIA_API void *JovMediaStream_getDataObject(JovMediaStream *stream);
/* Values by key: set stores value (held; null stores none) under a copy
 * of key; 0, -1 for a null argument, a failed lock or no memory. get
 * borrows the value (valid until the key is set again), null when none. */
JOVMEDIA_API int JovMediaStream_setProperty(JovMediaStream *stream, const char *key, JovValue *value);
JOVMEDIA_API JovValue *JovMediaStream_getProperty(JovMediaStream *stream, const char *key);
/* Adds a processor made for this stream (held) to those refresh runs. 0,
 * or -1 for a null argument, a failed lock, a processor of another
 * stream or no memory. */
JOVMEDIA_API int JovMediaStream_registerProcessor(JovMediaStream *stream, JovMediaProcessor *processor);
/* The callback (with data) run when the stream is freed. 0, -1 for null
 * or a failed lock. */
JOVMEDIA_API int JovMediaStream_setRelease(JovMediaStream *stream, JovMediaStreamReleaseFunc callback,
                                           void *data);
/* The stream's hook record, owned by the stream (back-ends fill it while
 * they make the stream); null for null. */
JOVMEDIA_API JovMediaStreamHooks *JovMediaStream_getHooks(JovMediaStream *stream);
/* The back-end's data (the hook record's data field, never freed here),
 * under the stream's mutex. set 0 (-1 for null), get null for null. */
JOVMEDIA_API int JovMediaStream_setBackendData(JovMediaStream *stream, void *data);
JOVMEDIA_API void *JovMediaStream_getBackendData(JovMediaStream *stream);
/* JOVMEDIA_STREAM_*; FAILED for null. */
JOVMEDIA_API int JovMediaStream_getStatus(JovMediaStream *stream);
/* Called by back-ends: stores state; OPEN is accepted only from CREATED
 * or OPENING (a remembered request then runs), else the stream fails
 * (logged). The resulting state, FAILED for null or a failed lock. */
JOVMEDIA_API int JovMediaStream_setStatus(JovMediaStream *stream, int state);

/* A host-driven back-end (its JovMediaHostFrame as the stream's back-end
 * data) offers a frame: onFrame answers the buffer to fill (width x height
 * x 4 bytes, owned by the record) when a frame is wanted, else null;
 * onFrameReady marks it filled (0, -1 without record); onOpenCompleted
 * ends an opening stream as open (ok > 0) or failed. Any thread. */
JOVMEDIA_API uint8_t *JovMedia_javascript_onFrame(JovMediaStream *stream, int width, int height);
JOVMEDIA_API int JovMedia_javascript_onFrameReady(JovMediaStream *stream);
JOVMEDIA_API void JovMedia_javascript_onOpenCompleted(JovMediaStream *stream, int ok);

/* ---- frame processors ---- */

enum {
    JOVMEDIA_PROCESSOR_NEW = 0,
    JOVMEDIA_PROCESSOR_PREPARING = 1,
    JOVMEDIA_PROCESSOR_READY = 2,
    JOVMEDIA_PROCESSOR_RUNNING = 3,
    JOVMEDIA_PROCESSOR_TERMINATED = 5,
    JOVMEDIA_PROCESSOR_FAILED = 6
};

typedef int (*JovMediaProcessorPrepareFunc)(JovMediaProcessor *processor, void *data);
typedef int (*JovMediaProcessorFrameFunc)(JovMediaProcessor *processor, void *data,
                                          JovMediaFrame *frame);
typedef void (*JovMediaProcessorTerminateFunc)(JovMediaProcessor *processor, void *data);

/* The class family of processors (jovsal/object.h): counted references;
 * the last release terminates the processor (without waiting for its
 * worker). */
JOVSAL_CLASS_DECLARE(JovMediaProcessor);
/* A new processor of the stream (held), one reference for the caller;
 * null for null or no memory. */
JOVMEDIA_API JovMediaProcessor *JovMediaProcessor_create(JovMediaStream *stream);
/* The client's callbacks with their data (borrowed): prepare (on the
 * worker; non-zero fails the processor), frame (on the worker, per frame;
 * non-zero fails it) and terminate (stored for the client; termination
 * does not call it). 0, -1 for null or a failed lock. */
JOVMEDIA_API int JovMediaProcessor_setOnPrepare(JovMediaProcessor *processor,
                                                JovMediaProcessorPrepareFunc fn, void *data);
JOVMEDIA_API int JovMediaProcessor_setOnFrame(JovMediaProcessor *processor,
                                              JovMediaProcessorFrameFunc fn, void *data);
JOVMEDIA_API int JovMediaProcessor_setOnTerminate(JovMediaProcessor *processor,
                                                  JovMediaProcessorTerminateFunc fn, void *data);
/* The client's pointer (never used or freed) and object (held; get
 * answers a new reference), under the processor lock. Setters 0, -1 for
 * null or a failed lock; getters null then. */
JOVMEDIA_API int JovMediaProcessor_setData(JovMediaProcessor *processor, void *data);
JOVMEDIA_API void *JovMediaProcessor_getData(JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaProcessor_setDataObject(JovMediaProcessor *processor, void *object);
JOVMEDIA_API void *JovMediaProcessor_getDataObject(JovMediaProcessor *processor);
/* Framework objects by key: set stores object (held) under a copy of key
 * (setPropertyValue is the same); 0, -1 for a null argument, a failed
 * lock or no memory. get answers it with a new reference, getPropertyValue
 * only when it is a JovValue; null otherwise. */
JOVMEDIA_API int JovMediaProcessor_setProperty(JovMediaProcessor *processor, const char *key,
                                               void *object);
JOVMEDIA_API void *JovMediaProcessor_getProperty(JovMediaProcessor *processor, const char *key);
JOVMEDIA_API int JovMediaProcessor_setPropertyValue(JovMediaProcessor *processor, const char *key,
                                                    void *object);
JOVMEDIA_API JovValue *JovMediaProcessor_getPropertyValue(JovMediaProcessor *processor,
                                                          const char *key);
/* 1 when ready for a frame (isIdle is the same), else 0; the state
 * (JOVMEDIA_PROCESSOR_*, -1 for null). Read under the processor's mutex;
 * any thread. */
JOVMEDIA_API int JovMediaProcessor_isReady(JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaProcessor_isIdle(JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaProcessor_getState(JovMediaProcessor *processor);
/* Starts a new processor: its worker thread (or the caller, when none
 * can be made) runs the prepare callback. 0 (also when already past
 * new), -1 for null, a terminated or failed processor. */
JOVMEDIA_API int JovMediaProcessor_prepare(JovMediaProcessor *processor);
/* Hands a ready processor the frame (held until the callback is done)
 * and runs the frame callback on the worker. 0 (also when busy: the frame
 * is skipped), -1 for null or a processor not ready. */
JOVMEDIA_API int JovMediaProcessor_run(JovMediaProcessor *processor, JovMediaFrame *frame);
/* Ends the processor: state terminated, worker stopped (a callback still
 * running gets 200 ms), its stream, properties, data object, frame and
 * output dropped. 0, -1 for null or a failed lock. */
JOVMEDIA_API int JovMediaProcessor_terminate(JovMediaProcessor *processor);
/* Records the calling thread as the processor's. 0, -1 for null or a
 * failed lock. */
JOVMEDIA_API int JovMediaProcessor_setThread(JovMediaProcessor *processor);
/* The stream, resp. the frame being processed, with a new reference;
 * null when none. */
JOVMEDIA_API JovMediaStream *JovMediaProcessor_getStream(JovMediaProcessor *processor);
JOVMEDIA_API JovMediaFrame *JovMediaProcessor_getFrame(JovMediaProcessor *processor);
/* The tensors the frame callback produced (held; null clears): set 0 (-1
 * for null), get a new reference or null. Under the processor's mutex;
 * any thread. */
JOVMEDIA_API int JovMediaProcessor_setOutputTensor(JovMediaProcessor *processor, JovTensorSet *set);
JOVMEDIA_API JovTensorSet *JovMediaProcessor_getOutputTensor(JovMediaProcessor *processor);

/* ---- the V4L2 back-end ---- */

/* The capture back-end of this platform (a new reference). Devices come from
 * /dev/video*, or from the generated devices that JOVMEDIA_FAKE_V4L2
 * describes when that variable is set. */
JOVMEDIA_API JovMediaBackend *JovMediaV4l2_createBackend(void);

JOVSAL_END_DECLS

#endif /* JOVMEDIA_H */
