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

JOVSAL_CLASS_DECLARE(JovMediaFrame);
/* A fresh frame (every field 0), or null. JovMediaFrame_recycle answers the
 * frame itself, unchanged, when only the caller holds it; else null. */
JOVMEDIA_API JovMediaFrame *JovMediaFrame_create(void);

JOVMEDIA_API int JovMediaFrame_setId(JovMediaFrame *frame, uint64_t id);
JOVMEDIA_API uint64_t JovMediaFrame_getId(JovMediaFrame *frame);
JOVMEDIA_API int JovMediaFrame_setTimestamp(JovMediaFrame *frame, uint64_t timestamp);
JOVMEDIA_API uint64_t JovMediaFrame_getTimestamp(JovMediaFrame *frame);
/* Sets size and format (0 keeps the format), reallocating the pixels only
 * when the size in bytes changes; formats without row bytes get no buffer.
 * -1 with the frame unchanged when memory runs out. */
JOVMEDIA_API int JovMediaFrame_resize(JovMediaFrame *frame, int width, int height, int format);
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
 * one interleaved chroma plane; an odd last row is not written. */
JOVMEDIA_API int JovMedia_convertFrame(int width, int height, const uint8_t *luma, const uint8_t *u,
                                     const uint8_t *v, uint8_t *destination, int outputType,
                                     int mode);
/* Refuse (-1, nothing written) a source shorter than the picture. */
JOVMEDIA_API int JovMedia_convertNV12(int width, int height, const uint8_t *source,
                                    int64_t sourceLength, uint8_t *destination, int outputType,
                                    int mode);
JOVMEDIA_API int JovMedia_convertNV21(int width, int height, const uint8_t *source,
                                    int64_t sourceLength, uint8_t *destination, int outputType,
                                    int mode);
/* Source rows are 2 x width rounded up to a multiple of 4 bytes. */
JOVMEDIA_API int JovMedia_convertYUY2(int width, int height, const uint8_t *source,
                                    int64_t sourceLength, uint8_t *destination, int outputType);
/* Decodes one Motion-JPEG picture (standard Huffman tables when it has none)
 * into at most height RGB rows of width x 3 bytes. -1 for a picture that is
 * not a JPEG image, is damaged or ends early. */
JOVMEDIA_API int JovMedia_decodeMJPEG(int width, int height, const uint8_t *source,
                                    int64_t sourceLength, uint8_t *destination);

/* ---- back-ends, media objects, devices ---- */

/* Hook record that a back-end's attach hook fills in a media object. */
typedef struct JovMediaWaiter {
    JovMPMonitor *monitor;
    int32_t done;
} JovMediaWaiter;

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

JOVSAL_CLASS_DECLARE(JovMediaBackend);
JOVMEDIA_API JovMediaBackend *JovMediaBackend_create(JovMediaAttachFunc attach);
JOVMEDIA_API int JovMediaBackend_setAttach(JovMediaBackend *backend, JovMediaAttachFunc attach);

JOVSAL_CLASS_DECLARE(JovMedia);
JOVMEDIA_API int JovMedia_registerBackend(JovMediaBackend *backend);
JOVMEDIA_API JovMedia *JovMedia_create(void);
JOVMEDIA_API JovMedia *JovMedia_createAs(JovMediaBackend *backend);
JOVMEDIA_API JovMediaBackend *JovMedia_getBackend(JovMedia *media);
/* Media object state: 0 new, 1 started, 2 terminated, 3 failed. */
JOVMEDIA_API int JovMedia_getState(JovMedia *media);
JOVMEDIA_API int JovMedia_requestDevices(JovMedia *media, JovMediaCompletion callback, void *data);
JOVMEDIA_API int JovMedia_requestDevicesCompleted(JovMedia *media);
JOVMEDIA_API int JovMedia_addDevice(JovMedia *media, JovMediaDevice *device);
JOVMEDIA_API JovMediaDevice *JovMedia_getDevice(JovMedia *media, int id);
JOVMEDIA_API int JovMedia_getDeviceIdAt(JovMedia *media, int index);
JOVMEDIA_API JovMediaDevice *JovMedia_getDefaultDevice(JovMedia *media, int type);
JOVMEDIA_API int JovMedia_devices(JovMedia *media);
JOVMEDIA_API int JovMedia_resetDevice(JovMedia *media);
JOVMEDIA_API JovMediaWaiter *JovMedia_getWaiter(JovMedia *media);
JOVMEDIA_API int JovMedia_javascript_onRequestDevicesCompleted(JovMedia *media, int flag);

JOVSAL_CLASS_DECLARE(JovMediaDevice);
JOVMEDIA_API JovMediaDevice *JovMediaDevice_create(JovMedia *media, int type);
JOVMEDIA_API JovMedia *JovMediaDevice_getContext(JovMediaDevice *device);
JOVMEDIA_API int JovMediaDevice_getType(JovMediaDevice *device);
JOVMEDIA_API int JovMediaDevice_getContentType(JovMediaDevice *device);
JOVMEDIA_API int JovMediaDevice_setContentType(JovMediaDevice *device, int value);
JOVMEDIA_API int JovMediaDevice_setId(JovMediaDevice *device, const char *text, int length);
JOVMEDIA_API int JovMediaDevice_setGroupId(JovMediaDevice *device, const char *text, int length);
JOVMEDIA_API int JovMediaDevice_setLabel(JovMediaDevice *device, const char *text, int length);
JOVMEDIA_API const char *JovMediaDevice_getId(JovMediaDevice *device);
JOVMEDIA_API const char *JovMediaDevice_getGroupId(JovMediaDevice *device);
JOVMEDIA_API const char *JovMediaDevice_getLabel(JovMediaDevice *device);
JOVMEDIA_API int JovMediaDevice_setHooks(JovMediaDevice *device, JovMediaDeviceReleaseFunc release,
                                       JovMediaOpenVideoFunc openVideo);
JOVMEDIA_API int JovMediaDevice_setBackendData(JovMediaDevice *device, void *data);
JOVMEDIA_API void *JovMediaDevice_getBackendData(JovMediaDevice *device);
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

JOVSAL_CLASS_DECLARE(JovMediaStream);
JOVMEDIA_API JovMediaStream *JovMediaStream_create(JovMediaDevice *device);
JOVMEDIA_API JovMediaDevice *JovMediaStream_getDevice(JovMediaStream *stream);
JOVMEDIA_API int JovMediaStream_request(JovMediaStream *stream);
/* Called by back-ends: a frame (new reference) that only the caller holds,
 * with the next id. Null when memory runs out. */
JOVMEDIA_API JovMediaFrame *JovMediaStream_prepareFrame(JovMediaStream *stream);
JOVMEDIA_API JovMediaFrame *JovMediaStream_getFrame(JovMediaStream *stream);
JOVMEDIA_API int JovMediaStream_refresh(JovMediaStream *stream);
JOVMEDIA_API int JovMediaStream_terminate(JovMediaStream *stream);
JOVMEDIA_API int JovMediaStream_close(JovMediaStream *stream);
JOVMEDIA_API int JovMediaStream_setData(JovMediaStream *stream, void *data);
JOVMEDIA_API void *JovMediaStream_getData(JovMediaStream *stream);
JOVMEDIA_API int JovMediaStream_setDataObject(JovMediaStream *stream, void *object);
JOVMEDIA_API void *JovMediaStream_getDataObject(JovMediaStream *stream);
JOVMEDIA_API int JovMediaStream_setProperty(JovMediaStream *stream, const char *key, JovValue *value);
JOVMEDIA_API JovValue *JovMediaStream_getProperty(JovMediaStream *stream, const char *key);
JOVMEDIA_API int JovMediaStream_registerProcessor(JovMediaStream *stream, JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaStream_setRelease(JovMediaStream *stream, JovMediaStreamReleaseFunc callback,
                                         void *data);
JOVMEDIA_API JovMediaStreamHooks *JovMediaStream_getHooks(JovMediaStream *stream);
JOVMEDIA_API int JovMediaStream_setBackendData(JovMediaStream *stream, void *data);
JOVMEDIA_API void *JovMediaStream_getBackendData(JovMediaStream *stream);
JOVMEDIA_API int JovMediaStream_getStatus(JovMediaStream *stream);
JOVMEDIA_API int JovMediaStream_setStatus(JovMediaStream *stream, int state);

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

JOVSAL_CLASS_DECLARE(JovMediaProcessor);
JOVMEDIA_API JovMediaProcessor *JovMediaProcessor_create(JovMediaStream *stream);
JOVMEDIA_API int JovMediaProcessor_setOnPrepare(JovMediaProcessor *processor,
                                              JovMediaProcessorPrepareFunc fn, void *data);
JOVMEDIA_API int JovMediaProcessor_setOnFrame(JovMediaProcessor *processor,
                                            JovMediaProcessorFrameFunc fn, void *data);
JOVMEDIA_API int JovMediaProcessor_setOnTerminate(JovMediaProcessor *processor,
                                                JovMediaProcessorTerminateFunc fn, void *data);
JOVMEDIA_API int JovMediaProcessor_setData(JovMediaProcessor *processor, void *data);
JOVMEDIA_API void *JovMediaProcessor_getData(JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaProcessor_setDataObject(JovMediaProcessor *processor, void *object);
JOVMEDIA_API void *JovMediaProcessor_getDataObject(JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaProcessor_setProperty(JovMediaProcessor *processor, const char *key,
                                             void *object);
JOVMEDIA_API void *JovMediaProcessor_getProperty(JovMediaProcessor *processor, const char *key);
JOVMEDIA_API int JovMediaProcessor_setPropertyValue(JovMediaProcessor *processor, const char *key,
                                                  void *object);
JOVMEDIA_API JovValue *JovMediaProcessor_getPropertyValue(JovMediaProcessor *processor,
                                                        const char *key);
JOVMEDIA_API int JovMediaProcessor_isReady(JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaProcessor_isIdle(JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaProcessor_getState(JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaProcessor_prepare(JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaProcessor_run(JovMediaProcessor *processor, JovMediaFrame *frame);
JOVMEDIA_API int JovMediaProcessor_terminate(JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaProcessor_setThread(JovMediaProcessor *processor);
JOVMEDIA_API JovMediaStream *JovMediaProcessor_getStream(JovMediaProcessor *processor);
JOVMEDIA_API JovMediaFrame *JovMediaProcessor_getFrame(JovMediaProcessor *processor);
JOVMEDIA_API int JovMediaProcessor_setOutputTensor(JovMediaProcessor *processor, JovTensorSet *set);
JOVMEDIA_API JovTensorSet *JovMediaProcessor_getOutputTensor(JovMediaProcessor *processor);

/* ---- the V4L2 back-end ---- */

/* The capture back-end of this platform (a new reference). Devices come from
 * /dev/video*, or from the generated devices that JOVMEDIA_FAKE_V4L2
 * describes when that variable is set. */
JOVMEDIA_API JovMediaBackend *JovMediaV4l2_createBackend(void);

JOVSAL_END_DECLS

#endif /* JOVMEDIA_H */
