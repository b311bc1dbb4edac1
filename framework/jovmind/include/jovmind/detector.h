/*
 * detector.h -- Detector, a classification network coupled with a current
 * frame (an image bitmap): a caller hands it frames and asks for the best
 * classes of the latest one. Its entry points for object detection, face
 * detection and shape prediction exist but do no work: no such model can
 * be loaded, faces are never found and shapes have no points.
 *
 * Every entry point takes the detector's own (recursive) mutex and holds a
 * reference of the detector for the call, so threads may share a detector:
 * loading a network while another thread classifies waits for that
 * classification, and never releases a network or runtime in use.
 */
#ifndef JOVMIND_DETECTOR_H
#define JOVMIND_DETECTOR_H

#include "jovmind/base.h"

#include <jovsal/stream.h>

JOVMIND_BEGIN_DECLS

typedef struct ImvaraBitmap ImvaraBitmap;
typedef struct Detector Detector;

/* A face found in a frame, in pixels. */
typedef struct DetectorRect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
} DetectorRect;

/* A shape point, in pixels. */
typedef struct DetectorPoint {
    int32_t x;
    int32_t y;
} DetectorPoint;

/* The points a shape prediction can write (its output array's room). */
#define DETECTOR_SHAPE_POINTS 68

/* Class "Detector": Detector_allocate makes one without frame, network or
 * runtime (null when its mutex cannot be made); the last release drops the
 * frame, the runtime, the network and the mutex. */
JOVMIND_CLASS_DECLARE(Detector);

/* Makes the bitmap (retained; null drops the frame) the current frame and
 * records its size (0 x 0 when it cannot be locked). 0, or -1 when the
 * detector or bitmap cannot be retained, or memory runs out. */
JOVMIND_API int DetectorFrame(Detector *detector, ImvaraBitmap *bitmap);
/* The current frame's size; 0 without a frame. */
JOVMIND_API int32_t Detector_getWidth(Detector *detector);
JOVMIND_API int32_t Detector_getHeight(Detector *detector);

/* Reads a network from the stream through the loader registry; on success
 * (logged "loaded network in %ldms") it replaces the detector's network and
 * drops its runtime. A failed read keeps the previous network and gives -1;
 * a null stream drops the network and gives 0. Reading happens outside the
 * mutex, the replacement under it. */
JOVMIND_API int classify_load_model(Detector *detector, Jstream *stream);
/* The same from a file path; labelsPath (may be null) is then read as a
 * label file into the new network, first line class 0. */
JOVMIND_API int classify_load_model_file(Detector *detector, const char *networkPath, const char *labelsPath);
/* The label of a class index, borrowed from the network (valid until the
 * network is replaced), or null. */
JOVMIND_API const char *classify_label(Detector *detector, int32_t index);
/* Makes and prepares the runtime ("opencl" 0) when there is a network and
 * no runtime. 0 (also when there is nothing to do or the detector cannot be
 * locked), or -1 when the runtime cannot be made. */
JOVMIND_API int classify_prepare(Detector *detector);
/* Classifies the current frame: up to max entries of class index (labels)
 * and score (scores), best first; either array may be null. The number
 * written; 0 without network or frame, or when the run fails (logged under
 * "imvara::detect"). */
JOVMIND_API int32_t classify_run(Detector *detector, int32_t max, int32_t *labels, float *scores);

/* Object detection: a null model clears it (0); no model is accepted (-1). */
JOVMIND_API int detect_load_model(Detector *detector, void *model);
/* 0: there is never an object-detection model. */
JOVMIND_API int detect_run(Detector *detector);
/* Shape prediction: a null path clears the model (0); every file is refused
 * (-1), as is a null detector. */
JOVMIND_API int shape_load_model(Detector *detector, const char *path);
/* Faces in the current frame: none (0); at most maxCount would be written
 * to faces and confidences (1024 = certain). */
JOVMIND_API int32_t DetectorFace(Detector *detector, int32_t minSize, int32_t maxCount, DetectorRect *faces,
                                 int32_t *confidences);
/* The shape points of the face at (x, y) of the size: none (0); up to
 * DETECTOR_SHAPE_POINTS would be written. */
JOVMIND_API int32_t DetectorShape(Detector *detector, int32_t x, int32_t y, int32_t size,
                                  DetectorPoint *points);

JOVMIND_END_DECLS

#endif /* JOVMIND_DETECTOR_H */
