/*
 * netfile.cpp -- reading network files of versions 1 and 2 and writing
 * version 2. Every count and dimension read from a file is computed in 64
 * bits and compared with the bytes the chunk still holds before anything
 * is allocated; layers whose parameters are invalid fail the read, and so
 * do sizes beyond the limits of jovmind/layers.h. Weights a layer declares
 * but the file does not give are made as zeros only once the file's sizes
 * have been checked.
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

#include <jovsal/log.h>
#include <jovsal/vector.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

using jovmind::MatrixRef;

namespace {

using Text = jovmind::MemBlock<char>;

// Chunk ids are four bytes without a terminator, so they are compared by length and not as
// strings; name must have at least four characters.
bool isChunk(const char id[4], const char *name)
{
    return std::memcmp(id, name, 4) == 0;
}

// Leaves the rest of the current chunk behind and yields the error code, so the version loops can
// end with a single return.
int failed(JovRiff *riff)
{
    JovRiff_skipChunk(riff);
    return -1;
}

void unsupportedChunk(const char id[4])
{
    // The id is copied into a buffer one byte longer because the %s below needs a terminated
    // string.
    char text[5];
    std::memcpy(text, id, 4);
    text[4] = '\0';
    jovmind_refuse(JOVMIND_TAG_RIFF, "Unsupported chunk '%s'", text);
}

/* Reads count values (halves or float32) into dst; 0, or -1. */
int readValues(JovRiff *riff, float *dst, int64_t count, bool half)
{
    if (!half) {
        return JovRiff_readBytes(riff, dst, static_cast<size_t>(count) * sizeof(float));
    }
    // Halves take 2 bytes and floats 4, so they are read into a buffer of their own and then
    // widened into dst, which must have room for count floats.
    std::vector<uint16_t> halves(static_cast<size_t>(count));
    if (JovRiff_readBytes(riff, halves.data(), halves.size() * sizeof(uint16_t)) != 0) {
        return -1;
    }
    Jov_getFloatFromHalf(dst, halves.data(), count);
    return 0;
}

/* Reads height x width x channels values row by row into the matrix after
 * checking that the chunk holds them; 0, or -1 (logged). */
int readRows(JovRiff *riff, JovMatrix *m, bool half)
{
    // The product is taken in 64 bits. A matrix of 32 rows, width 5 and 3 channels has 15 values
    // per row and 480 in all: 960 bytes as halves, 1920 as floats.
    int64_t perRow = static_cast<int64_t>(JovMatrix_getWidth(m)) * JovMatrix_getChannels(m);
    int64_t bytes = perRow * JovMatrix_getHeight(m) * (half ? 2 : 4);
    if (bytes > JovRiff_bytesLeft(riff)) {
        jovmind_refuse(JOVMIND_TAG_RIFF, "matrix input error");
        return -1;
    }
    // The file packs its rows without gaps, while the matrix may space them for alignment, so the
    // address of each row is asked for and the values are not read as one block.
    for (int32_t y = 0; y < JovMatrix_getHeight(m); y++) {
        if (readValues(riff, jovmind_row(m, y), perRow, half) != 0) {
            jovmind_refuse(JOVMIND_TAG_RIFF, "matrix input error");
            return -1;
        }
    }
    return 0;
}

/* A new rows x width x channels matrix (rows aligned to 16 bytes when
 * asked) of the values that follow, or null (logged). A chunk's length
 * need not be what the stream holds: the bytes are read in pieces, the
 * buffer growing with what arrives, before the matrix is made, so a short
 * file cannot make the reader allocate what the length claims. */
JovMatrix *readNewMatrix(JovRiff *riff, int32_t rows, int32_t width, int32_t channels, bool half,
                         bool aligned)
{
    // Callers must have compared these sizes with the bytes left in the chunk first; the
    // multiplications here have no overflow check of their own.
    const int64_t perRow = static_cast<int64_t>(width) * channels;
    const int64_t total = perRow * rows * (half ? 2 : 4);
    std::vector<uint8_t> bytes;
    constexpr int64_t kPiece = int64_t(1) << 20;
    // Pieces are at most 1 MiB: a total of 2.5 MiB is read as 1, 1 and 0.5 MiB. The first failed
    // read ends the loop with no more than one piece allocated beyond what has arrived.
    for (int64_t done = 0; done < total;) {
        const int64_t n = std::min(kPiece, total - done);
        bytes.resize(static_cast<size_t>(done + n));
        if (JovRiff_readBytes(riff, bytes.data() + done, static_cast<size_t>(n)) != 0) {
            jovmind_refuse(JOVMIND_TAG_RIFF, "matrix input error");
            return nullptr;
        }
        done += n;
    }
    MatrixRef m(aligned ? JovMatrix_create_align(rows, width, channels, 16)
                        : JovMatrix_create(rows, width, channels));
    if (!m) {
        jovmind_refuse(JOVMIND_TAG_RIFF, "failed to allocate matrix");
        return nullptr;
    }
    const size_t rowBytes = static_cast<size_t>(perRow) * (half ? 2 : 4);
    // Holds one row of halves and is reused for each row; it stays empty for float32 input.
    // Copying into it gives the conversion properly typed and aligned values, which the byte
    // buffer does not promise.
    std::vector<uint16_t> halves(half ? static_cast<size_t>(perRow) : 0);
    for (int32_t y = 0; y < rows; y++) {
        const uint8_t *src = bytes.data() + rowBytes * static_cast<size_t>(y);
        if (half) {
            std::memcpy(halves.data(), src, rowBytes);
            Jov_getFloatFromHalf(jovmind_row(m.get(), y), halves.data(), perRow);
        } else {
            std::memcpy(jovmind_row(m.get(), y), src, rowBytes);
        }
    }
    // The caller becomes the owner; the returns above leave the release to the guard.
    return m.take();
}

} // namespace

// Fills a matrix that already has its size. A negative count means the stream holds the count
// ahead of the half flag, as v1Block uses it; v1Mean passes the count and only the flag is read. A
// matrix of 2 rows, width 3 and 4 channels accepts a count of 24 and nothing else, because the
// values carry no dimensions to fit them by.
int JovRiff_readMatrix(JovRiff *riff, JovMatrix *matrix, int32_t count)
{
    if (count < 0) {
        count = JovRiff_readInt(riff);
    }
    int32_t half = JovRiff_readInt(riff);
    if (JovRiff_failed(riff) || matrix == nullptr) {
        jovmind_refuse(JOVMIND_TAG_RIFF, "can't read matrix");
        return -1;
    }
    int64_t expected = static_cast<int64_t>(JovMatrix_getWidth(matrix)) * JovMatrix_getChannels(matrix) *
                       JovMatrix_getHeight(matrix);
    if (count != expected) {
        jovmind_refuse(JOVMIND_TAG_RIFF, "invalid matrix dimension (got %d, expected %lld)", count,
                       static_cast<long long>(expected));
        return -1;
    }
    return readRows(riff, matrix, half != 0);
}

namespace {

/* ---- version 2 ---- */

int readLayer(JovCNN *network, JovRiff *riff)
{
    // The chunk holds the node name, the class name and then whatever the read hook of that class
    // takes. The layer is filled completely before it joins the network, so a layer with bad
    // parameters is never added.
    Text node(JovRiff_readString(riff));
    Text cls(JovRiff_readString(riff));
    if (!node || !cls) {
        return -1;
    }
    jovmind::LayerRef layer(JovCNNLayer_createByClass(cls.get()));
    if (!layer) {
        jovmind_refuse(JOVMIND_TAG_RIFF, "layer \"%s\": invalid layer class '%s'", node.get(), cls.get());
        return -1;
    }
    JovCNNLayerReadFunc read = JovCNNLayerClass_getRead(JovCNNLayer_classOf(layer.get()));
    // The reason is kept per thread, so an older one must be cleared or it would be reported as
    // this layer's.
    jovmind_clearReason();
    // A class without a read hook is accepted with the state it was created in, and only a
    // negative result counts as failure.
    if (read != nullptr && read(riff, layer.get()) < 0) {
        /* The hook's own reason, when it gave one, named with the layer. */
        std::string why = jovmind_reason();
        jovmind_refuse(JOVMIND_TAG_RIFF, "layer \"%s\" (%s): %s", node.get(), cls.get(),
                       why.empty() ? "invalid parameters" : why.c_str());
        return -1;
    }
    bool data = JovCNNLayer_isClass(layer.get(), "data") != 0;
    // Taken while the guard still holds the layer, since the scale has to be set after ownership
    // has moved on. If adding the layer fails, the guard still releases it.
    JovCNNLayer *held = layer.get();
    if (JovCNN_addLayer(network, node.get(), held) == nullptr) {
        return -1;
    }
    layer.take(); /* the node's reference now */
    if (data) {
        // Set after the read hook has run, so it stands over a scale the hook may have stored.
        // v1Topology gives its data layer the same value.
        JovCNNLayer_setFloat(held, "scale", 255.0f);
    }
    return 0;
}

// The layer must already be in the network, so a LATT chunk has to follow the LAYR chunk of its
// node; writeLayers keeps that order.
int readAttribute(JovCNN *network, JovRiff *riff)
{
    Text node(JovRiff_readString(riff));
    Text name(JovRiff_readString(riff));
    // Declarators are evaluated from left to right, so these reads follow the file's order:
    // height, width, channels, half flag. Reordering them would swap the dimensions without an
    // error.
    int32_t height = JovRiff_readInt(riff), width = JovRiff_readInt(riff);
    int32_t channels = JovRiff_readInt(riff), half = JovRiff_readInt(riff);
    // The reader's failure state is tested once after all the reads; until then none of the values
    // may be relied on.
    if (!node || !name || JovRiff_failed(riff)) {
        jovmind_refuse(JOVMIND_TAG_RIFF, "error reading matrix");
        return -1;
    }
    if (height <= 0 || width <= 0 || channels <= 0) {
        jovmind_refuse(JOVMIND_TAG_RIFF, "matrix %s[%s] has null dimension", node.get(), name.get());
        return -1;
    }
    JovCNNLayer *layer = JovCNN_getLayer(network, JovCNN_getNode(network, node.get()));
    if (layer == nullptr) {
        jovmind_refuse(JOVMIND_TAG_RIFF, "matrix %s[%s] belongs to no layer", node.get(), name.get());
        return -1;
    }
    /* Three int32 sizes can exceed 64 bits together: multiplied with
     * overflow checks, any product above the chunk's bytes refused. */
    int64_t bytes = 0;
    // Every step is checked, not just the last. Three sizes of 2,000,000 multiply to 8e18, which
    // still fits in 64 bits, but the factor 2 for halves takes it past the limit. The chain stops
    // at the first overflow, so the comparison with the chunk sees only a true product.
    if (__builtin_mul_overflow(static_cast<int64_t>(height), static_cast<int64_t>(width), &bytes) ||
        __builtin_mul_overflow(bytes, static_cast<int64_t>(channels), &bytes) ||
        __builtin_mul_overflow(bytes, static_cast<int64_t>(half ? 2 : 4), &bytes) ||
        bytes > JovRiff_bytesLeft(riff)) {
        jovmind_refuse(JOVMIND_TAG_RIFF,
                       "matrix input error: matrix %s[%s] of %dx%dx%d values is larger than its chunk",
                       node.get(), name.get(), height, width, channels);
        return -1;
    }
    // This check is what readNewMatrix relies on for its own arithmetic. The rows are aligned to
    // 16 bytes here, unlike the weights v1Block makes.
    MatrixRef m(readNewMatrix(riff, height, width, channels, half != 0, true));
    if (!m) {
        return -1;
    }
    // The matrix is only lent to the call; the guard drops this function's own reference on
    // return.
    return JovCNNLayer_setMatrix(layer, name.get(), m.get()) != nullptr ? 0 : -1;
}

// Links are stored by node name, so both ends must have been read from LAYR chunks before. An
// unknown parent is no error: its whole chunk is passed over and the read goes on.
int readFlow(JovCNN *network, JovRiff *riff)
{
    Text name(JovRiff_readString(riff));
    JovCNNNode *node = name ? JovCNN_getNode(network, name.get()) : nullptr;
    if (node == nullptr) {
        return 0; /* the chunk is skipped */
    }
    int32_t count = JovRiff_readInt(riff);
    // The count is not checked beforehand: a negative one runs no turn, and one that is too large
    // ends when the reader fails.
    for (int32_t i = 0; i < count && !JovRiff_failed(riff); i++) {
        Text child(JovRiff_readString(riff));
        JovCNNNode *target = child ? JovCNN_getNode(network, child.get()) : nullptr;
        // Children with unknown names are left out, and so is a node that names itself, which
        // would be a cycle of one node.
        if (target != nullptr && target != node) {
            JovCNN_connect(network, node, target);
        }
    }
    return JovRiff_failed(riff) ? -1 : 0;
}

int readLabels(JovCNN *network, JovRiff *riff)
{
    // The chunk has no label count; index and text pairs follow each other until its bytes are
    // used up.
    while (JovRiff_bytesLeft(riff) > 0) {
        int32_t index = JovRiff_readInt(riff);
        Text label(JovRiff_readString(riff));
        if (!label) {
            return -1;
        }
        // A label with a negative index is still read, which keeps the position right for the next
        // pair, but it is not stored.
        if (index >= 0 && JovCNN_setCategory(network, index, label.get()) != 0) {
            return -1;
        }
    }
    return 0;
}

// Shared by both versions. The order is width, height, channels, number of layers; on -1 the
// contents of dims mean nothing.
int readTopology(JovRiff *riff, int32_t dims[4])
{
    for (int i = 0; i < 4; i++) {
        dims[i] = JovRiff_readInt(riff);
    }
    return JovRiff_failed(riff) ? -1 : 0;
}

// Success comes only from the CNWE chunk, so a file cut between two chunks is refused. Handlers
// add straight to the network, and whatever was added before a failure stays there.
int readVersion2(JovCNN *network, JovRiff *riff)
{
    char id[4];
    while (JovRiff_readChunkHeader(riff, id) == 0) {
        int rc = 0;
        if (isChunk(id, "CNWE")) {
            JovRiff_skipChunk(riff);
            return 0;
        } else if (isChunk(id, "TOPO")) {
            // The topology is only logged in this version and builds nothing; the input size comes
            // from the data layer's own LAYR chunk.
            int32_t d[4];
            rc = readTopology(riff, d);
            if (rc == 0) {
                JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_RIFF, "CNN is %dx%d (%d channels) with %d layers",
                             d[0], d[1], d[2], d[3]);
            }
        } else if (isChunk(id, "LAYR")) {
            rc = readLayer(network, riff);
        } else if (isChunk(id, "LATT")) {
            rc = readAttribute(network, riff);
        } else if (isChunk(id, "FLOW")) {
            rc = readFlow(network, riff);
        } else if (isChunk(id, "LABL")) {
            rc = readLabels(network, riff);
        } else {
            unsupportedChunk(id);
            rc = -1;
        }
        if (rc != 0) {
            return failed(riff);
        }
        // Moves to the next header wherever the handler stopped, which is what lets a handler
        // return early and leave the rest of its chunk unread.
        JovRiff_skipChunk(riff);
    }
    jovmind_refuse(JOVMIND_TAG_RIFF, "network file ends before its end chunk");
    return -1;
}

} // namespace

namespace {

/* ---- version 1 ---- */

struct V1State {
    JovCNN *network = nullptr;
    JovRiff *riff = nullptr;
    // Null until the TOPO chunk has been read. v1Chunk tests it to refuse a second topology and
    // any other chunk that comes before the first.
    JovCNNNode *data = nullptr;
    int32_t topo[4] = {0, 0, 0, 0}; /* width, height, channels, layers */
    // Layer ids of the file to their nodes, used by the weight and bias blocks. When an id occurs
    // twice, the later layer takes its place.
    std::unordered_map<int32_t, JovCNNNode *> ids;
};

int v1Topology(V1State &s)
{
    if (readTopology(s.riff, s.topo) != 0) {
        return -1;
    }
    char why[192];
    // The file gives width first, while this check and the data layer take height first, hence the
    // indices 1, 0, 2. A topology of 320, 200, 3 becomes height 200, width 320 and 3 channels. The
    // check comes before the layer is made so that a refused size adds nothing.
    if (jovmind_checkDataSize(s.topo[1], s.topo[0], s.topo[2], why, sizeof(why)) != 0) {
        jovmind_refuse(JOVMIND_TAG_RIFF, "topology: %s", why);
        return -1;
    }
    JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_RIFF, "CNNv1 is %dx%d (%d channels) with %d layers", s.topo[0],
                 s.topo[1], s.topo[2], s.topo[3]);
    s.data = JovCNN_addDataLayer(s.network, nullptr, s.topo[1], s.topo[0], s.topo[2]);
    if (s.data == nullptr) {
        return -1;
    }
    JovCNNLayer_setFloat(JovCNN_getLayer(s.network, s.data), "scale", 255.0f);
    // The data layer has no LAYR chunk in this version, so it is made here and linked below the
    // root.
    return JovCNN_connect(s.network, JovCNN_getRoot(s.network), s.data) == 0 ? 0 : -1;
}

int v1Mean(V1State &s)
{
    int32_t width = JovRiff_readInt(s.riff), height = JovRiff_readInt(s.riff),
            channels = JovRiff_readInt(s.riff);
    if (JovRiff_failed(s.riff)) {
        return -1;
    }
    if (width != s.topo[0] || height != s.topo[1] || channels != s.topo[2]) {
        return 0; /* not this network's mean: skipped */
    }
    // The sizes equal the topology, which v1Topology has already checked against the limits, so
    // the matrix can be made before its bytes are read.
    MatrixRef mean(JovMatrix_create_align(height, width, channels, 16));
    if (!mean ||
        JovRiff_readMatrix(s.riff, mean.get(),
                           static_cast<int32_t>(static_cast<int64_t>(width) * height * channels)) != 0) {
        return -1;
    }
    return JovCNNLayer_setMatrix(JovCNN_getLayer(s.network, s.data), "mean", mean.get()) != nullptr ? 0 : -1;
}

/* Makes the layer of a version-1 type; the node, null for a type this
 * format does not know (*made false), or null (logged) when the layer's
 * fields are invalid. */
JovCNNNode *v1Make(V1State &s, int32_t type, int32_t a, int32_t b, bool *made)
{
    JovRiff *r = s.riff;
    int32_t f[7] = {0, 0, 0, 0, 0, 0, 0};
    *made = type >= 1 && type <= 5;
    // How many integers follow for each type: 7, 2, 3, 3 and 1. Type 5 then has three floats as
    // well, and an unknown type reads nothing. The unused entries of f stay 0.
    int count = type == 1 ? 7 : type == 2 ? 2 : (type == 3 || type == 4) ? 3 : type == 5 ? 1 : 0;
    for (int i = 0; i < count; i++) {
        f[i] = JovRiff_readInt(r);
    }
    float k = 0, alpha = 0, beta = 0;
    if (type == 5) {
        k = JovRiff_readFloat(r);
        alpha = JovRiff_readFloat(r);
        beta = JovRiff_readFloat(r);
    }
    // A failed read of a known type returns null with *made true, so v1Layer reports an invalid
    // layer and does not skip it as an unknown one.
    if (!*made || JovRiff_failed(r)) {
        return nullptr;
    }
    switch (type) {
    case 1: /* kernel h, kernel w, input channels, groups, outputs, stride, padding */
        // A nonzero a overrides the group count in the fields. The fields 3, 3, 64, 1, 128, 2, 1
        // with a = 0 give 128 outputs from 64 input channels in 1 group, kernel 3x3, stride 2,
        // padding 1; with a = 2 there are 2 groups.
        return JovCNN_addConvolution(s.network, nullptr, f[4], f[2], a != 0 ? a : f[3], f[0], f[1], f[5],
                                     f[5], f[6], f[6], 1);
    case 2: /* outputs, flag */
        return JovCNN_addFullConnect(s.network, nullptr, b, f[0], f[1]);
    case 3: /* stride, padding, kernel size */
        // This version stores one stride, one padding and one kernel size, and each is used for
        // both directions.
        return JovCNN_addMaxPool(s.network, nullptr, f[2], f[2], f[0], f[0], f[1], f[1]);
    case 4:
        return JovCNN_addAveragePool(s.network, nullptr, f[2], f[2], f[0], f[0], f[1], f[1]);
    default: /* 5: local size, k, alpha, beta */
        return JovCNN_addResponseNorm(s.network, nullptr, a, f[0], k, alpha, beta);
    }
}

int v1Layer(V1State &s)
{
    int32_t id = JovRiff_readInt(s.riff), type = JovRiff_readInt(s.riff);
    // These three values are not used, but they must be read because a, b and the fields of the
    // type come after them.
    for (int i = 0; i < 3; i++) {
        JovRiff_readInt(s.riff);
    }
    int32_t a = JovRiff_readInt(s.riff), b = JovRiff_readInt(s.riff);
    if (JovRiff_failed(s.riff)) {
        return -1;
    }
    bool known = false;
    JovCNNNode *node = v1Make(s, type, a, b, &known);
    if (!known) {
        return 0; /* another type: the chunk is skipped */
    }
    if (node == nullptr) {
        std::string why = jovmind_reason();
        jovmind_refuse(JOVMIND_TAG_RIFF, "invalid layer %d of type %d%s%s", id, type, why.empty() ? "" : ": ",
                       why.c_str());
        return -1;
    }
    /* The parent is the layer of id - 1, which the smallest id has none of
     * (and whose subtraction would overflow). */
    auto parent = id > INT32_MIN ? s.ids.find(id - 1) : s.ids.end();
    s.ids[id] = node;
    return JovCNN_connect(s.network, parent != s.ids.end() ? parent->second : s.data, node) == 0 ? 0 : -1;
}

// Reads the weights or the bias of a layer named by its id, so its LAYR chunk has to come first.
// Bias and weights differ in strictness: a bias without a matching layer or slot fails the read,
// while such weights are logged and skipped.
int v1Block(V1State &s, bool bias)
{
    int32_t id = JovRiff_readInt(s.riff);
    auto found = s.ids.find(id);
    if (JovRiff_failed(s.riff)) {
        return -1;
    }
    if (found == s.ids.end()) {
        jovmind_refuse(JOVMIND_TAG_RIFF, "%s blocks references invalid layer Id %d",
                       bias ? "bias" : "weights", id);
        return bias ? -1 : 0;
    }
    JovCNNLayer *layer = JovCNN_getLayer(s.network, found->second);
    // Only convolution and fully connected layers have a weight attribute to fill; for the weights
    // of another class attr stays null and the block ends in the branch below.
    const char *attr = bias                                         ? "bias"
                       : JovCNNLayer_isClass(layer, "convolution")  ? "filter"
                       : JovCNNLayer_isClass(layer, "full_connect") ? "weights"
                                                                    : nullptr;
    JovMatrix *target = attr != nullptr ? JovCNNLayer_getMatrix(layer, attr) : nullptr;
    int32_t rows = 0, width = 0, channels = 0;
    // Weights are deferred during a read, so a layer normally has no matrix yet and the shape is
    // worked out from its parameters. A matrix that already exists, as after an earlier block for
    // the same layer, is filled in place at the end of the function.
    if (target == nullptr && attr != nullptr && jovmind_weightShape(layer, attr, &rows, &width, &channels)) {
        /* Made only when the block holds every value the layer declares
         * (its weights are not made before the file gives them). */
        int32_t count = JovRiff_readInt(s.riff), half = JovRiff_readInt(s.riff);
        int64_t expected = static_cast<int64_t>(rows) * width * channels;
        if (JovRiff_failed(s.riff)) {
            jovmind_refuse(JOVMIND_TAG_RIFF, "can't read matrix");
            return -1;
        }
        if (count != expected) {
            jovmind_refuse(JOVMIND_TAG_RIFF, "invalid matrix dimension (got %d, expected %lld)", count,
                           static_cast<long long>(expected));
            return -1;
        }
        // The count is an int32 equal to the expected number, so multiplying by 4 cannot overflow
        // here. For 8 rows, width 9 and 4 channels, 288 values need 576 bytes as halves or 1152 as
        // floats.
        if (expected * (half ? 2 : 4) > JovRiff_bytesLeft(s.riff)) {
            jovmind_refuse(JOVMIND_TAG_RIFF, "matrix input error");
            return -1;
        }
        MatrixRef m(readNewMatrix(s.riff, rows, width, channels, half != 0, false));
        if (!m) {
            return -1;
        }
        return JovCNNLayer_setMatrix(layer, attr, m.get()) != nullptr ? 0 : -1;
    }
    if (target == nullptr) {
        if (bias) {
            jovmind_refuse(JOVMIND_TAG_RIFF, "layer %s of class \"%s\" has no bias",
                           JovCNN_getName(s.network, found->second), JovCNNLayer_className(layer));
        } else {
            JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_RIFF, "layer %s\" of class \"%s\" doesn't need weights",
                         JovCNN_getName(s.network, found->second), JovCNNLayer_className(layer));
        }
        return bias ? -1 : 0;
    }
    // The -1 tells the matrix reader to take the count from the block, which has been read only up
    // to its layer id.
    return JovRiff_readMatrix(s.riff, target, -1);
}

// Every handler but the one for TOPO uses the data layer or the topology, so TOPO must be the
// first chunk after the version and may appear only once.
int v1Chunk(V1State &s, const char id[4])
{
    if (isChunk(id, "TOPO")) {
        return s.data == nullptr ? v1Topology(s) : -1;
    }
    if (s.data == nullptr) {
        jovmind_refuse(JOVMIND_TAG_RIFF, "network file has no topology before its layers");
        return -1;
    }
    if (isChunk(id, "MEAN")) {
        return v1Mean(s);
    }
    if (isChunk(id, "LAYR")) {
        return v1Layer(s);
    }
    if (isChunk(id, "LWEI") || isChunk(id, "LBIA")) {
        return v1Block(s, isChunk(id, "LBIA"));
    }
    if (isChunk(id, "LABL")) {
        // Here a LABL chunk holds a single label, where version 2 packs many into one.
        int32_t index = JovRiff_readInt(s.riff);
        Text label(JovRiff_readString(s.riff));
        if (!label) {
            return -1;
        }
        // The whole condition is evaluated before the conditional operator: a negative index
        // succeeds without storing anything, otherwise the result of the store decides.
        return index < 0 || JovCNN_setCategory(s.network, index, label.get()) == 0 ? 0 : -1;
    }
    unsupportedChunk(id);
    return -1;
}

int readVersion1(JovCNN *network, JovRiff *riff)
{
    // The id table and the data node matter only while one file is read; the nodes themselves
    // belong to the network.
    V1State s;
    s.network = network;
    s.riff = riff;
    char id[4];
    while (JovRiff_readChunkHeader(riff, id) == 0) {
        if (isChunk(id, "CNWE")) {
            JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_RIFF, "CNN end");
            JovRiff_skipChunk(riff);
            return 0;
        }
        if (v1Chunk(s, id) != 0) {
            return failed(riff);
        }
        JovRiff_skipChunk(riff);
    }
    jovmind_refuse(JOVMIND_TAG_RIFF, "network file ends before its end chunk");
    return -1;
}

} // namespace

// Reads the version chunk, lets the matching reader build the network, then checks the sizes and
// fills in absent weights. A failure does not undo nodes already added, so the caller should
// discard the network when this returns -1.
int JovCNN_readRiff(JovCNN *network, Jstream *stream)
{
    if (network == nullptr || stream == nullptr) {
        return -1;
    }
    JovRiff *riff = JovRiff_create(stream);
    if (riff == nullptr) {
        return -1;
    }
    char id[4];
    // Stays 0 when the first chunk is not CNWB, which sends a foreign file into the unsupported
    // branch below.
    int32_t version = 0;
    if (JovRiff_readChunkHeader(riff, id) == 0 && isChunk(id, "CNWB")) {
        version = JovRiff_readInt(riff);
    }
    int rc = -1;
    if (JovRiff_failed(riff) || (version != 1 && version != 2)) {
        JovLog_print(JOVLOG_INFO, JOVMIND_TAG_RIFF, "unsupported version \"%d\"",
                     JovRiff_failed(riff) ? 0 : version);
        // The log line above has only info priority, so the reason is kept separately for the
        // caller to report.
        jovmind_keepReason("unsupported network file version %d", JovRiff_failed(riff) ? 0 : version);
        JovRiff_skipChunk(riff);
    } else {
        JovRiff_skipChunk(riff);
        /* Weights the file declares are made when it is read through and
         * its sizes check (the ones it gives come with their bytes). */
        jovmind_deferWeights(true);
        rc = version == 1 ? readVersion1(network, riff) : readVersion2(network, riff);
        // Must run after a failed read as well, so there is no return between the two calls. The
        // setting belongs to the thread, and layers made on it later would otherwise lack their
        // weights.
        jovmind_deferWeights(false);
        // The order matters: the sizes are held to the limits before any weights are allocated
        // from them. Both steps run only when the file was read to its end chunk.
        if (rc == 0 && (jovmind_checkGeometry(network) != 0 || jovmind_completeWeights(network) != 0)) {
            rc = -1;
        }
    }
    JovRiff_release(riff);
    return rc;
}

namespace {

/* ---- writing version 2 ---- */

void writeMatrix(JovRiff *riff, const char *node, const char *name, JovMatrix *m)
{
    // Writes the fields in the order readAttribute takes them. Values are always stored as halves,
    // so saving loses precision: 0.1 comes back as about 0.09998.
    JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_RIFF, "Saving matrix %s[%s]", node, name);
    int32_t height = JovMatrix_getHeight(m), width = JovMatrix_getWidth(m),
            channels = JovMatrix_getChannels(m);
    bool empty = height <= 0 || width <= 0;
    JovRiff_beginChunk(riff, "LATT");
    JovRiff_writeString(riff, node);
    JovRiff_writeString(riff, name);
    JovRiff_writeInt(riff, empty ? 0 : height);
    JovRiff_writeInt(riff, empty ? 0 : width);
    JovRiff_writeInt(riff, channels < 0 ? 0 : channels);
    JovRiff_writeInt(riff, 1);
    if (!empty) {
        int64_t perRow = static_cast<int64_t>(width) * channels;
        JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_RIFF,
                     "RIFFMatrix (H:%d W:%d C:%d) -> %lld values (%lld bytes) per line, %lld bytes total",
                     height, width, channels, static_cast<long long>(perRow),
                     static_cast<long long>(perRow * 2), static_cast<long long>(perRow * 2 * height));
        // One row of halves, reused for every row, so the file gets packed values whatever the row
        // spacing in memory. Width 5 with 3 channels makes 15 values, or 30 bytes per row.
        std::vector<uint16_t> halves(static_cast<size_t>(perRow));
        for (int32_t y = 0; y < height; y++) {
            Jov_getHalfFromFloat(halves.data(), jovmind_row(m, y), perRow);
            JovRiff_writeBytes(riff, halves.data(), halves.size() * sizeof(uint16_t));
        }
    }
    JovRiff_endChunk(riff);
}

/* "LAYR" and "LATT" chunks of every node whose layer has a class. */
void writeLayers(JovCNN *network, JovRiff *riff)
{
    for (JovCNNNode *node = JovCNN_getFirst(network); node != nullptr; node = JovCNN_getNext(network, node)) {
        JovCNNLayer *layer = JovCNN_getLayer(network, node);
        const char *cls = JovCNNLayer_className(layer);
        const char *name = JovCNN_getName(network, node);
        if (cls == nullptr || cls[0] == '\0') {
            continue;
        }
        JovRiff_beginChunk(riff, "LAYR");
        JovRiff_writeString(riff, name);
        JovRiff_writeString(riff, cls);
        JovCNNLayer_write(riff, layer); /* a class without a payload writes none */
        JovRiff_endChunk(riff);
        // The matrices follow directly after their layer's LAYR chunk because the reader looks the
        // layer up by name. Attributes of other kinds are not written here; they are kept only if
        // the class writes them in its own payload.
        for (JovCNNLayerAttr *a = JovCNNLayer_getFirstAttr(layer); a != nullptr;
             a = JovCNNLayer_getNextAttr(layer, a)) {
            if (JovCNNLayer_getAttrKind(a) == JOVCNN_ATTR_MATRIX) {
                writeMatrix(riff, name, JovCNNLayer_getAttrName(a), JovCNNLayer_getAttrMatrix(a));
            }
        }
    }
}

// Runs after writeLayers, since the links name nodes that the reader must already have. Each chunk
// holds a parent, its number of children and their names; a node without children gets no chunk.
void writeFlow(JovCNN *network, JovRiff *riff)
{
    JovCNNFlow *flow = JovCNNFlow_create(network);
    for (JovCNNNode *node = JovCNNFlow_getNext(flow, nullptr); node != nullptr;
         node = JovCNNFlow_getNext(flow, node)) {
        int32_t children = JovCNN_getNumberOfChildren(network, node);
        if (children <= 0) {
            continue;
        }
        JovRiff_beginChunk(riff, "FLOW");
        JovRiff_writeString(riff, JovCNN_getName(network, node));
        JovRiff_writeInt(riff, children);
        for (int32_t i = 0; i < children; i++) {
            JovRiff_writeString(riff, JovCNN_getName(network, JovCNN_getChild(network, node, i)));
        }
        JovRiff_endChunk(riff);
    }
    if (flow != nullptr) {
        JovCNNFlow_release(flow);
    }
}

void writeLabels(JovCNN *network, JovRiff *riff)
{
    // The first call only counts, the second fills the vector. The count is taken again from the
    // second call, so the loop covers just the entries that were stored.
    int32_t count = jovmind_labelIndices(network, nullptr, 0);
    if (count <= 0) {
        return;
    }
    std::vector<int32_t> indices(static_cast<size_t>(count));
    count = jovmind_labelIndices(network, indices.data(), count);
    JovRiff_beginChunk(riff, "LABL");
    for (int32_t i = 0; i < count; i++) {
        const char *label = JovCNN_getCategory(network, indices[static_cast<size_t>(i)]);
        // Empty labels can be left out because each one is stored with its index: labels at 0 and
        // 3 are written as two pairs and return to the same places.
        if (label != nullptr && label[0] != '\0') {
            JovRiff_writeInt(riff, indices[static_cast<size_t>(i)]);
            JovRiff_writeString(riff, label);
        }
    }
    JovRiff_endChunk(riff);
}

} // namespace

// Writes the version, the layers with their matrices, the links, the labels and the end chunk. The
// reader resolves names as it goes, so the layers have to stay ahead of the links.
int JovCNN_writeRiff(JovCNN *network, Jstream *stream)
{
    if (network == nullptr || stream == nullptr) {
        return -1;
    }
    JovRiff *riff = JovRiff_create(stream);
    if (riff == nullptr) {
        return -1;
    }
    JovRiff_beginChunk(riff, "CNWB");
    JovRiff_writeInt(riff, 2);
    JovRiff_endChunk(riff);
    writeLayers(network, riff);
    writeFlow(network, riff);
    writeLabels(network, riff);
    JovRiff_beginChunk(riff, "CNWE");
    JovRiff_endChunk(riff);
    // Single writes are not checked; the failure state of the riff covers them all and must be
    // read before the release.
    int rc = JovRiff_failed(riff) ? -1 : 0;
    JovRiff_release(riff);
    return rc;
}

int JovCNN_saveRiff(JovCNN *network, Jstream *stream, int32_t)
{
    if (stream == nullptr || !Jstream_isWritable(stream)) {
        return -1;
    }
    // The last parameter is ignored, and a null network is refused by the call itself.
    return JovCNN_writeRiff(network, stream);
}
