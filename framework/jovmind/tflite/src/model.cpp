/*
 * model.cpp -- TfLiteModelCreate: the flatbuffer bytes pass the generated
 * verifier, then the semantic checks this interpreter relies on (tensor
 * and buffer indices in range, constant sizes equal to shape x element
 * size, operator codes known), and are decoded into the model's tensor and
 * operator descriptions. Operators are checked against the kernels later,
 * when an interpreter is made.
 */
#include "tfl_internal.h"

#include "tflite_model_generated.h"

#include <flatbuffers/flexbuffers.h>

#include <cstring>
#include <new>

namespace fb = jovtflite::fb;

namespace jovtflite {
namespace {

// Model-file element types to the C API's codes.
TfLiteType mapType(fb::TensorType t)
{
    switch (t) {
    case fb::TensorType_FLOAT32:
        return kTfLiteFloat32;
    case fb::TensorType_FLOAT16:
        return kTfLiteFloat16;
    case fb::TensorType_INT32:
        return kTfLiteInt32;
    case fb::TensorType_UINT8:
        return kTfLiteUInt8;
    case fb::TensorType_INT64:
        return kTfLiteInt64;
    case fb::TensorType_STRING:
        return kTfLiteString;
    case fb::TensorType_BOOL:
        return kTfLiteBool;
    case fb::TensorType_INT16:
        return kTfLiteInt16;
    case fb::TensorType_COMPLEX64:
        return kTfLiteComplex64;
    case fb::TensorType_INT8:
        return kTfLiteInt8;
    case fb::TensorType_FLOAT64:
        return kTfLiteFloat64;
    }
    return kTfLiteNoType;
}

// Reads the padding, strides and activation fields common to the
// convolution and pooling option tables.
template <typename T>
void readWindow(const T *o, OpOptions &out)
{
    out.samePadding = o->padding() == fb::Padding_SAME;
    out.strideW = o->stride_w();
    out.strideH = o->stride_h();
    out.activation = static_cast<Activation>(o->fused_activation_function());
}

// The options table an operator of this interpreter reads, by its code;
// NONE for operators whose options are not read.
fb::BuiltinOptions expectedOptions(int32_t op)
{
    switch (op) {
    case kOpConv2D:
        return fb::BuiltinOptions_Conv2DOptions;
    case kOpDepthwiseConv2D:
        return fb::BuiltinOptions_DepthwiseConv2DOptions;
    case kOpAveragePool2D:
    case kOpMaxPool2D:
        return fb::BuiltinOptions_Pool2DOptions;
    case kOpFullyConnected:
        return fb::BuiltinOptions_FullyConnectedOptions;
    case kOpSoftmax:
        return fb::BuiltinOptions_SoftmaxOptions;
    case kOpConcatenation:
        return fb::BuiltinOptions_ConcatenationOptions;
    case kOpAdd:
        return fb::BuiltinOptions_AddOptions;
    case kOpMul:
        return fb::BuiltinOptions_MulOptions;
    case kOpSub:
        return fb::BuiltinOptions_SubOptions;
    case kOpResizeBilinear:
        return fb::BuiltinOptions_ResizeBilinearOptions;
    case kOpMean:
        return fb::BuiltinOptions_ReducerOptions;
    default:
        return fb::BuiltinOptions_NONE;
    }
}

// An empty table: every field of any table type read through it gives the
// schema's default. It stands in for an options table the file leaves out.
const flatbuffers::Table *emptyTable()
{
    static const std::vector<uint8_t> bytes = [] {
        flatbuffers::FlatBufferBuilder b(64);
        const flatbuffers::uoffset_t start = b.StartTable();
        b.Finish(flatbuffers::Offset<flatbuffers::Table>(b.EndTable(start)));
        return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
    }();
    return flatbuffers::GetRoot<flatbuffers::Table>(bytes.data());
}

// The operator's options table of type T, or the empty table when the file
// leaves it out (the union's type NONE, or the type given without a table).
template <typename T>
const T *optionsOf(const fb::Operator *op)
{
    const T *t = op->builtin_options_type() == fb::BuiltinOptionsTraits<T>::enum_value
                     ? static_cast<const T *>(op->builtin_options())
                     : nullptr;
    return t ? t : reinterpret_cast<const T *>(emptyTable());
}

// Decodes the options table of a built-in operator into o. A table the
// file leaves out reads as the schema's defaults (zero strides, for
// instance, which the kernels then refuse); a table of another operator's
// type is refused (false).
bool readBuiltinOptions(const fb::Operator *op, int32_t code, OpOptions &o)
{
    const fb::BuiltinOptions want = expectedOptions(code);
    if (want == fb::BuiltinOptions_NONE) {
        return true;
    }
    if (op->builtin_options_type() != fb::BuiltinOptions_NONE && op->builtin_options_type() != want) {
        return false;
    }
    switch (want) {
    case fb::BuiltinOptions_Conv2DOptions: {
        auto *c = optionsOf<fb::Conv2DOptions>(op);
        readWindow(c, o);
        o.dilationW = c->dilation_w_factor();
        o.dilationH = c->dilation_h_factor();
        break;
    }
    case fb::BuiltinOptions_DepthwiseConv2DOptions: {
        auto *c = optionsOf<fb::DepthwiseConv2DOptions>(op);
        readWindow(c, o);
        o.depthMultiplier = c->depth_multiplier();
        o.dilationW = c->dilation_w_factor();
        o.dilationH = c->dilation_h_factor();
        break;
    }
    case fb::BuiltinOptions_Pool2DOptions: {
        auto *c = optionsOf<fb::Pool2DOptions>(op);
        readWindow(c, o);
        o.filterW = c->filter_width();
        o.filterH = c->filter_height();
        break;
    }
    case fb::BuiltinOptions_FullyConnectedOptions: {
        auto *c = optionsOf<fb::FullyConnectedOptions>(op);
        o.activation = static_cast<Activation>(c->fused_activation_function());
        o.keepNumDims = c->keep_num_dims();
        break;
    }
    case fb::BuiltinOptions_SoftmaxOptions:
        o.beta = optionsOf<fb::SoftmaxOptions>(op)->beta();
        break;
    case fb::BuiltinOptions_ConcatenationOptions: {
        auto *c = optionsOf<fb::ConcatenationOptions>(op);
        o.axis = c->axis();
        o.activation = static_cast<Activation>(c->fused_activation_function());
        break;
    }
    case fb::BuiltinOptions_AddOptions:
        o.activation = static_cast<Activation>(optionsOf<fb::AddOptions>(op)->fused_activation_function());
        break;
    case fb::BuiltinOptions_MulOptions:
        o.activation = static_cast<Activation>(optionsOf<fb::MulOptions>(op)->fused_activation_function());
        break;
    case fb::BuiltinOptions_SubOptions:
        o.activation = static_cast<Activation>(optionsOf<fb::SubOptions>(op)->fused_activation_function());
        break;
    case fb::BuiltinOptions_ResizeBilinearOptions: {
        auto *c = optionsOf<fb::ResizeBilinearOptions>(op);
        o.alignCorners = c->align_corners();
        o.halfPixelCenters = c->half_pixel_centers();
        break;
    }
    case fb::BuiltinOptions_ReducerOptions:
        o.keepDims = optionsOf<fb::ReducerOptions>(op)->keep_dims();
        break;
    default:
        break;
    }
    return true;
}

// Decodes the FlexBuffers map of TFLite_Detection_PostProcess; false when
// the bytes are not a well-formed map.
bool readDetectionOptions(const flatbuffers::Vector<uint8_t> *bytes, OpOptions &o)
{
    if (!bytes || bytes->size() == 0) {
        return false;
    }
    std::vector<uint8_t> reuse;
    if (!flexbuffers::VerifyBuffer(bytes->data(), bytes->size(), &reuse)) {
        return false;
    }
    auto root = flexbuffers::GetRoot(bytes->data(), bytes->size());
    if (!root.IsMap()) {
        return false;
    }
    auto m = root.AsMap();
    o.maxDetections = m["max_detections"].AsInt32();
    o.maxClassesPerDetection = m["max_classes_per_detection"].AsInt32();
    o.detectionsPerClass = m["detections_per_class"].IsNull() ? 100 : m["detections_per_class"].AsInt32();
    o.useRegularNms = m["use_regular_nms"].AsBool();
    o.nmsScoreThreshold = m["nms_score_threshold"].AsFloat();
    o.nmsIouThreshold = m["nms_iou_threshold"].AsFloat();
    o.numClasses = m["num_classes"].AsInt32();
    o.yScale = m["y_scale"].AsFloat();
    o.xScale = m["x_scale"].AsFloat();
    o.hScale = m["h_scale"].AsFloat();
    o.wScale = m["w_scale"].AsFloat();
    return true;
}

// Reads the tensors of the subgraph; a non-empty string is the failure.
std::string readTensors(TfLiteModel &m, const fb::Model *model, const fb::SubGraph *sg)
{
    const auto *buffers = model->buffers();
    const uint32_t nbuf = buffers ? buffers->size() : 0;
    const auto *tensors = sg->tensors();
    if (!tensors) {
        return "subgraph has no tensors";
    }
    m.tensors.resize(tensors->size());
    for (uint32_t i = 0; i < tensors->size(); i++) {
        const fb::Tensor *t = tensors->Get(i);
        TensorDesc &d = m.tensors[i];
        d.type = mapType(t->type());
        if (t->name()) {
            d.name = t->name()->str();
        }
        if (t->shape()) {
            for (int32_t v : *t->shape()) {
                if (v < 0) {
                    return "tensor " + std::to_string(i) + " has a negative dimension";
                }
                d.dims.push_back(v);
            }
        }
        if (t->buffer() >= nbuf && t->buffer() != 0) {
            return "tensor " + std::to_string(i) + " refers to buffer " + std::to_string(t->buffer()) +
                   " of " + std::to_string(nbuf);
        }
        if (const auto *q = t->quantization()) {
            if (q->scale() && q->scale()->size() > 0) {
                d.quantCount = static_cast<int32_t>(q->scale()->size());
                d.scale = q->scale()->Get(0);
                if (q->zero_point() && q->zero_point()->size() > 0) {
                    // The verifier aligns a vector's length, not its 8-byte
                    // elements: copied out rather than loaded in place.
                    int64_t z = 0;
                    std::memcpy(&z, q->zero_point()->Data(), sizeof z);
                    z = flatbuffers::EndianScalar(z);
                    if (z < -2147483647 || z > 2147483647) {
                        return "tensor " + std::to_string(i) + " has an out-of-range zero point";
                    }
                    d.zeroPoint = static_cast<int32_t>(z);
                }
            }
        }
        // A sparse tensor's buffer is smaller than its shape; only the
        // DENSIFY operator reads it, and the interpreter refuses that.
        d.sparse = t->sparsity() != nullptr;
        if (t->buffer() == 0 || t->buffer() >= nbuf || d.sparse) {
            continue;
        }
        const fb::Buffer *b = buffers->Get(t->buffer());
        if (b->offset() > 1 || b->size() > 0) {
            return "tensor " + std::to_string(i) + " keeps its data outside the flatbuffer";
        }
        if (!b->data() || b->data()->size() == 0) {
            continue;
        }
        const int64_t count = elementCount(d.dims);
        const size_t esize = elementSize(d.type);
        if (count < 0 || esize == 0 || static_cast<uint64_t>(count) * esize != b->data()->size()) {
            return "tensor " + std::to_string(i) + " (" + d.name + "): buffer of " +
                   std::to_string(b->data()->size()) + " bytes does not match its shape";
        }
        d.constData = b->data()->data();
        d.constBytes = b->data()->size();
        d.constAligned = reinterpret_cast<uintptr_t>(d.constData) % esize == 0;
    }
    return {};
}

// Checks a list of tensor indices; -1 is allowed only where optional is set.
bool indicesValid(const flatbuffers::Vector<int32_t> *list, size_t count, bool optional)
{
    if (!list) {
        return true;
    }
    for (int32_t v : *list) {
        if (v < (optional ? -1 : 0) || static_cast<size_t>(v) >= count) {
            return false;
        }
    }
    return true;
}

// Reads the operators of the subgraph; a non-empty string is the failure.
std::string readOperators(TfLiteModel &m, const fb::Model *model, const fb::SubGraph *sg)
{
    const auto *codes = model->operator_codes();
    const size_t ntensors = m.tensors.size();
    if (!indicesValid(sg->inputs(), ntensors, false) || !indicesValid(sg->outputs(), ntensors, false)) {
        return "subgraph input or output index out of range";
    }
    if (sg->inputs()) {
        m.inputs.assign(sg->inputs()->begin(), sg->inputs()->end());
    }
    if (sg->outputs()) {
        m.outputs.assign(sg->outputs()->begin(), sg->outputs()->end());
    }
    if (!sg->operators()) {
        return {};
    }
    for (uint32_t i = 0; i < sg->operators()->size(); i++) {
        const fb::Operator *op = sg->operators()->Get(i);
        const std::string where = " at node " + std::to_string(i);
        if (!codes || op->opcode_index() >= codes->size()) {
            return "operator code index out of range" + where;
        }
        if (!indicesValid(op->inputs(), ntensors, true) || !indicesValid(op->outputs(), ntensors, false)) {
            return "tensor index out of range" + where;
        }
        const fb::OperatorCode *code = codes->Get(op->opcode_index());
        NodeDesc n;
        // Older files keep the code in the byte field only; newer ones in
        // both, with the byte field saturated for large codes.
        n.op = std::max<int32_t>(code->deprecated_builtin_code(), code->builtin_code());
        n.version = code->version();
        if (op->inputs()) {
            n.inputs.assign(op->inputs()->begin(), op->inputs()->end());
        }
        if (op->outputs()) {
            n.outputs.assign(op->outputs()->begin(), op->outputs()->end());
        }
        if (!readBuiltinOptions(op, n.op, n.options)) {
            return "the options of " + opName(n) + where + " are those of another operator";
        }
        if (n.op == kOpCustom) {
            n.customName = code->custom_code() ? code->custom_code()->str() : std::string();
            if (n.customName == "TFLite_Detection_PostProcess") {
                n.op = kOpDetectionPostProcess;
                if (!readDetectionOptions(op->custom_options(), n.options)) {
                    return "malformed options of TFLite_Detection_PostProcess" + where;
                }
            }
        }
        m.nodes.push_back(std::move(n));
    }
    return {};
}

} // namespace
} // namespace jovtflite

extern "C" TfLiteModel *TfLiteModelCreate(const void *model_data, size_t model_size)
{
    using namespace jovtflite;
    if (!model_data || model_size < 8 || model_size > FLATBUFFERS_MAX_BUFFER_SIZE) {
        report(nullptr, nullptr, "model of %zu bytes is too short or too long", model_size);
        return nullptr;
    }
    const auto *bytes = static_cast<const uint8_t *>(model_data);
    flatbuffers::Verifier verifier(bytes, model_size);
    if (!fb::ModelBufferHasIdentifier(bytes) || !fb::VerifyModelBuffer(verifier)) {
        report(nullptr, nullptr, "the model is not a valid TensorFlow Lite flatbuffer (%zu bytes)",
               model_size);
        return nullptr;
    }
    const fb::Model *model = fb::GetModel(bytes);
    if (model->version() != 3) {
        report(nullptr, nullptr, "model schema version %u is not supported (3 is)", model->version());
        return nullptr;
    }
    if (!model->subgraphs() || model->subgraphs()->size() == 0) {
        report(nullptr, nullptr, "the model has no subgraph");
        return nullptr;
    }
    std::unique_ptr<TfLiteModel> m(new (std::nothrow) TfLiteModel);
    if (!m) {
        return nullptr;
    }
    m->bytes = bytes;
    m->size = model_size;
    const fb::SubGraph *sg = model->subgraphs()->Get(0);
    std::string why = readTensors(*m, model, sg);
    if (why.empty()) {
        why = readOperators(*m, model, sg);
    }
    if (!why.empty()) {
        report(nullptr, nullptr, "invalid model: %s", why.c_str());
        return nullptr;
    }
    return m.release();
}

extern "C" void TfLiteModelDelete(TfLiteModel *model)
{
    delete model;
}
