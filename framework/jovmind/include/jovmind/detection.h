/*
 * detection.h -- turning the outputs of single-shot detector networks into
 * final boxes: soft non-maximum suppression (Gaussian, linear or hard decay,
 * or sort-and-threshold) with the "nms" layer over it, the SSD anchor grid
 * of the "ssdanchors" layer, and the runtime's decoding of detector outputs.
 *
 * Nothing here locks: the functions work on the caller's tensors, and a
 * layer runs for one runtime at a time. The detector that couples a network
 * with camera frames is in detector.h.
 */
#ifndef JOVMIND_DETECTION_H
#define JOVMIND_DETECTION_H

#include "jovmind/base.h"

#include <jovsal/matrix.h>
#include <jovsal/tensor.h>

JOVMIND_BEGIN_DECLS

/* The runtime layer-data slot holding an "ssdanchors" layer's anchor matrix. */
#define JOVCNN_SLOT_SSD_ANCHORS 0

/* ---- soft non-maximum suppression ---- */

/* Private data of an "nms" layer, and its layer-chunk payload in this order
 * (little-endian); JovCNN_addNms sets 0.0, 1.0, 0.35, 0.15 and 0. */
typedef struct JovCNNNmsParams {
    float lower; /* with upper: max(lower, 0) >= min(upper, 1) picks sort mode */
    float upper;
    float threshold; /* lowest score emitted */
    float sigma; /* > 0 Gaussian decay, 0 (or NaN) linear, < 0 hard */
    int32_t max_count; /* most detections; 0 or less: as many as there are scores */
} JovCNNNmsParams;

/* Picks detections among scored boxes. boxes: A x 4 float tensor in corner
 * form (low and high edge of one axis in values 0 and 2, of the other in 1
 * and 3); scores: float vector of S = A or S = u x A values (score j belongs
 * to anchor j / u); classes: null or a vector of S values (checked, not
 * used). Scores below 0 and NaN are no candidates. With max(lower, 0) >=
 * min(upper, 1) the candidates are sorted by score (equal scores in index
 * order) and emitted while at least threshold; otherwise greedy soft
 * suppression lowers the scores of the boxes overlapping each chosen one.
 * Writes at most max_count entries (score index, anchor index, final score)
 * into each output array that is not null, and returns their number; 0 for
 * invalid inputs (logged under "jovmind::nms" where the message says what is
 * wrong). Scores are decayed in single precision with the C library's
 * expf; the call allocates one block of candidates. */
JOVMIND_API int32_t JovMind_softNMS(JovTensor *boxes, JovTensor *classes, JovTensor *scores,
                                    int32_t max_count, float lower, float upper, float threshold, float sigma,
                                    int32_t *out_score_index, int32_t *out_anchor_index, float *out_score);

/* Applies JovMind_softNMS to a set {boxes, scores} or {boxes, features,
 * scores} (features: S rows of F values) with max_count 0 or above S taken
 * as S. A new set {boxes n x 4, scores n} or {boxes, scores, features n x
 * F}, with the final scores, or null (invalid set, logged; no detection). */
JOVMIND_API JovTensorSet *JovMind_softNMSSet(JovTensorSet *set, int32_t max_count, float lower, float upper,
                                             float threshold, float sigma);

/* Adds an "nms" layer with the default parameters under the name (an
 * automatic name for null or empty); the node, or null with nothing left
 * behind. */
JOVMIND_API JovCNNNode *JovCNN_addNms(JovCNN *network, const char *name);

/* ---- SSD anchors ---- */

/* The anchor-grid configuration; arrays hold 8 entries, counts say how many
 * are used (a count above 8 is refused when anchors are made). */
typedef struct JovMindSSDConfig {
    int32_t num_layers; /* number of feature maps */
    int32_t multiscale; /* non-zero is refused */
    float min_scale; /* scale of the first layer */
    float max_scale; /* scale of the last layer */
    int32_t input_height; /* input size in pixels */
    int32_t input_width;
    float anchor_offset_x; /* anchor centre inside its cell */
    float anchor_offset_y;
    int32_t strides_count; /* strides used */
    int32_t strides[8]; /* stride of each layer in pixels */
    int32_t aspect_ratios_count; /* aspect ratios used */
    int32_t feature_map_height_count; /* feature-map heights given */
    float feature_map_heights[8]; /* per layer, truncated when used */
    int32_t feature_map_width_count; /* feature-map widths given */
    float feature_map_widths[8];
    float aspect_ratios[8]; /* width to height */
    float interpolated_scale_aspect_ratio; /* ratio of the extra anchor; <= 0 adds none */
    int32_t fixed_anchor_size; /* non-zero: every anchor 1 x 1 */
    int32_t reduce_boxes_in_lowest_layer; /* > 0: layer 0 gets three fixed anchors */
} JovMindSSDConfig;

/* Zeroes the record and sets the defaults: anchor offsets 0.5, one stride of
 * 1, one aspect ratio of 1.0, interpolated ratio 1.0, fixed anchor size 1.
 * The record, or null for null. */
JOVMIND_API JovMindSSDConfig *JovMindSSDConfig_init(JovMindSSDConfig *config);

/* Adds an "ssdanchors" layer holding a copy of the configuration (the
 * defaults for null); the node, or null with nothing left behind. Its
 * prepare hook makes the anchor matrix (1 row, N columns of (xmin, ymin,
 * xmax, ymax) relative to the input) in the runtime's slot
 * JOVCNN_SLOT_SSD_ANCHORS; its forward puts the anchors before its inputs. */
JOVMIND_API JovCNNNode *JovCNN_addSSDAnchors(JovCNN *network, const char *name,
                                             const JovMindSSDConfig *config);

/* Class "JovMindSSD": a counted holder of one anchor matrix (none at
 * first); the last release releases the matrix. */
typedef struct JovMindSSD JovMindSSD;
JOVMIND_CLASS_DECLARE(JovMindSSD);

/* ---- detector decoding ---- */

/* Runs the tensor through the runtime and decodes a detector's outputs:
 * four outputs (boxes, classes, scores, count) are logged and give null;
 * three (boxes N x 4, class scores N x C, scores N) give {boxes k x 4,
 * scores k, class scores k x C} of at most 10 soft-NMS detections (null for
 * none); one output of rank 2 or 3 (a mask) gives a set holding it. A new
 * set, or null (logged under "jovmind::runtime"). */
JOVMIND_API JovTensorSet *JovCNNRuntime_decodeDetections(JovCNNRuntime *runtime, JovTensor *tensor);

JOVMIND_END_DECLS

#endif /* JOVMIND_DETECTION_H */
