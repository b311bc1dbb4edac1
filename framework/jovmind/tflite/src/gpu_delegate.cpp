/*
 * gpu_delegate.cpp -- the GPU delegate: the float32 operators of an
 * interpreter run as GL ES 3.1 compute shaders (storage buffers, fp32
 * throughout) in the GL context current on the calling thread. Operators
 * that only move, pad, pool into a residual sum or activate values are
 * folded into the dispatch computing their input (see Builder), so a
 * residual block is its convolutions' dispatches and nothing more.
 * The delegate takes a graph only when it can run every operator that is
 * not folded at creation; the caller then runs the whole graph through it.
 * GL is reached through the GPU layer's dispatch functions; the entries the
 * delegate needs are checked before the first call, so a context without
 * compute shaders refuses the graph instead of stopping the process.
 *
 * Every shader sums in the order of the CPU kernels (bias first, then the
 * taps in (ky, kx, channel) order), so results agree to rounding. On Mesa's
 * llvmpipe the time goes into the shaders themselves (a dispatch costs
 * tens of microseconds there, and wakes every llvmpipe thread, each of
 * which takes a share of the work groups; a loaded machine makes every
 * dispatch wait for its slowest thread): the convolutions are laid out so
 * a work group's lanes share their weight reads, each invocation computes
 * several pixels, and in a GL ES 3.2 context every shader reads its inputs
 * and residuals through buffer textures over the storage buffers and its
 * weights from uniform blocks only (llvmpipe fetches texels for all lanes
 * at once and a uniform for all lanes in one load, but reads a storage
 * buffer lane by lane).
 */
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "kernel_util.h"
#include "tfl_internal.h"

#include <jovgpu/dispatch.h>
#include <jovsal/texttable.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace jovtflite {

namespace {

constexpr int kGroup = 64; // invocations per work group
// A step over values (the elementwise ones) computes kItems values per
// invocation in work groups of up to kItemGroup: llvmpipe pays for every
// work group it starts, so 1024 values a group instead of 64.
constexpr int kItemGroup = 256;
constexpr int kItems = 4;
constexpr int kBlock = 8; // output channels per work group of a convolution
constexpr int kPixels = 4; // output pixels per invocation of a convolution
// Blocks start at multiples of 4 weights: the shaders pick a block's vec4
// of the uniform weights at run time, its components at compile time.
static_assert(kBlock % 4 == 0, "a block of output channels is whole vec4s");
constexpr GLuint kMaxGroupsX = 65535;

std::mutex gDelegateMutex;
std::set<const TfLiteDelegate *> gDelegates; // the live delegates

// GL entries the delegate calls; all must be present in the current table.
constexpr auto kNeeded = jov::makeTextTable([] {
    return std::to_array<std::string_view>({
        "glCreateShader",     "glShaderSource",   "glCompileShader",     "glGetShaderiv",
        "glGetShaderInfoLog", "glDeleteShader",   "glCreateProgram",     "glAttachShader",
        "glLinkProgram",      "glGetProgramiv",   "glGetProgramInfoLog", "glDeleteProgram",
        "glUseProgram",       "glGenBuffers",     "glDeleteBuffers",     "glBindBuffer",
        "glBufferData",       "glBufferSubData",  "glBindBufferBase",    "glDispatchCompute",
        "glMemoryBarrier",    "glMapBufferRange", "glUnmapBuffer",       "glGetError",
        "glGetString",        "glFinish",         "glGetIntegerv",       "glBindBufferRange",
    });
});

// GL entries for reading inputs through buffer textures, which also need
// GL ES 3.2; without them inputs are read from the storage buffers.
constexpr auto kTextureNeeded = jov::makeTextTable([] {
    return std::to_array<std::string_view>({
        "glGenTextures",
        "glDeleteTextures",
        "glBindTexture",
        "glActiveTexture",
        "glTexBuffer",
    });
});

// Whether the current context (GL ES 3.1 or later) reads buffer textures.
bool glTextures()
{
    for (size_t i = 0; i < kTextureNeeded.size(); i++) {
        if (JovGPU_getFunctionGL(JovGPU_indexGL(kTextureNeeded[i])) == nullptr) {
            return false;
        }
    }
    int major = 0, minor = 0;
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    return version && std::sscanf(version, "OpenGL ES %d.%d", &major, &minor) == 2 &&
           major * 10 + minor >= 32;
}

bool glReady(std::string &why)
{
    if (JovGPU_getCurrentTableGL() == nullptr) {
        why = "no GL context is current";
        return false;
    }
    for (size_t i = 0; i < kNeeded.size(); i++) {
        if (JovGPU_getFunctionGL(JovGPU_indexGL(kNeeded[i])) == nullptr) {
            why = std::string("the GL context lacks ") + kNeeded[i];
            return false;
        }
    }
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (!version || std::sscanf(version, "OpenGL ES %d.%d", &major, &minor) != 2 || major * 10 + minor < 31) {
        why = std::string("the GL context is not GL ES 3.1 or later (") + (version ? version : "?") + ")";
        return false;
    }
    return true;
}

// A float as a GLSL literal that reads back to the same value.
std::string lit(float v)
{
    char b[40];
    std::snprintf(b, sizeof b, "%.9g", double(v));
    std::string s(b);
    if (s.find_first_of(".e") == std::string::npos) {
        s += ".0";
    }
    return s;
}

std::string def(const char *name, int64_t v)
{
    return "#define " + std::string(name) + " " + std::to_string(v) + "\n";
}

// The fused activation as an expression over x ("" for none).
std::string activate(Activation a)
{
    switch (a) {
    case Activation::Relu:
        return "max(x, 0.0)";
    case Activation::Relu6:
        return "min(max(x, 0.0), 6.0)";
    case Activation::ReluN1To1:
        return "min(max(x, -1.0), 1.0)";
    default:
        return "x";
    }
}

const char *const kHead = "precision highp float;\n"
                          "precision highp int;\n"
                          "layout(std430, binding = 0) writeonly buffer Out { float o[]; };\n"
                          "layout(std430, binding = 1) readonly buffer In0 { float a[]; };\n"
                          "layout(std430, binding = 2) readonly buffer In1 { float b[]; };\n"
                          "layout(std430, binding = 3) readonly buffer In2 { float c[]; };\n";

// The residual read of a fused addition: a tensor, optionally pooled, then
// optionally padded, or else optionally resized, computed where it is read
// instead of in dispatches of its own.
struct Residual {
    int32_t tensor = -1; // the tensor read (binding 4)
    const PreparedNode *pool = nullptr; // a pooling of it
    const PreparedNode *pad = nullptr; // a padding of that
    const PreparedNode *resize = nullptr; // a bilinear resize of it (neither pooled nor padded)
    Activation act = Activation::None; // an activation of the tensor, applied as it is read
    bool first = false; // the residual is the addition's first operand
};

bool isUnary(const PreparedNode *p)
{
    return p && (p->desc->op == kOpRelu || p->desc->op == kOpRelu6 || p->desc->op == kOpReluN1To1);
}

bool isPool(const PreparedNode *p)
{
    return p && (p->desc->op == kOpMaxPool2D || p->desc->op == kOpAveragePool2D);
}

Activation unaryActivation(const NodeDesc &n)
{
    return n.op == kOpRelu        ? Activation::Relu
           : n.op == kOpRelu6     ? Activation::Relu6
           : n.op == kOpReluN1To1 ? Activation::ReluN1To1
                                  : Activation::None;
}

// One dispatch: the program, its buffers (output, up to three inputs, the
// residual), the work size and the shader in parts; the store function
// (activation, residual, placement) is written once the graph is planned.
struct Step {
    GLuint program = 0;
    int32_t out = -1, in[3] = {-1, -1, -1};
    int32_t tensor = -1; // the tensor the step computes (out holds it, maybe within a larger one)
    GLuint groupsX = 0, groupsY = 0;
    int local = kGroup; // invocations per work group
    // The input (in[0]) is also read through a buffer texture on unit 0:
    // 1 = one float per texel, 4 = four; 0 = not.
    int texFormat = 0;
    GLuint texture = 0;
    // The residual is read through a buffer texture on unit 1 instead of
    // the storage buffer at binding 4, one float per texel or (resFormat
    // 4) four.
    bool resTexture = false;
    int resFormat = 1;
    GLuint resTextureName = 0;
    // The body stores four values at a time (store4 of four consecutive
    // ones, the first a multiple of 4).
    bool quads = false;
    // item: the function computing value i of a step over values.
    std::string defs, item, body, source;
    Activation act = Activation::None;
    // An activation of the step's own value before a fused addition adds
    // the residual (act then applies to the sum).
    Activation preAct = Activation::None;
    bool fixed = false; // writes o[] itself: takes no fusion
    Residual res;
    // Placement inside a concatenation: value i goes to
    // (i / chunk) * outChunk + offset + i % chunk (chunk 0: at i).
    int64_t chunk = 0, outChunk = 0, offset = 0;
    // Weights laid out for the shader, bound in place of in[1], and their
    // buffer.
    std::shared_ptr<const std::vector<float>> weights;
    GLuint weightBuffer = 0;
    // The weights are read as a uniform block (binding 0) instead of a
    // storage buffer.
    bool uniformWeights = false;
    // Weights too many for one uniform block are split by channel block
    // over uniformChunks blocks (bindings 0 on) of chunkBytes each.
    int uniformChunks = 1;
    int64_t chunkBytes = 0;
    // Storage buffers the shader reads or writes.
    int blocks() const
    {
        int n = 1 + (res.tensor >= 0 && !resTexture);
        for (int k = 0; k < 3; k++) {
            n += in[k] >= 0 && !(k == 1 && uniformWeights);
        }
        return n;
    }
};

} // namespace

struct GpuGraph {
    JovStub *table = nullptr; // GL table of the context the objects live in
    std::vector<GLuint> buffers; // per tensor, 0 when unused
    std::vector<Step> steps;
    std::vector<int32_t> uploads; // graph inputs, sent before each run
    std::vector<int32_t> padded; // per tensor: channels a graph input is sent with (0: as it is)
    std::vector<std::vector<float>> staging; // per upload: the padded input on its way
    std::vector<int32_t> downloads; // graph outputs computed on the GPU
    std::vector<int32_t> root; // per tensor: the tensor whose buffer holds it
    std::vector<GLuint> textures; // buffer textures over the buffers, per tensor and format
    ~GpuGraph()
    {
        // GL names mean nothing in another context (and no context may be
        // current at all): the objects are then left to their context.
        if (JovGPU_getCurrentTableGL() != table) {
            return;
        }
        for (Step &s : steps) {
            if (s.program) {
                glDeleteProgram(s.program);
            }
            if (s.weightBuffer) {
                glDeleteBuffers(1, &s.weightBuffer);
            }
        }
        for (GLuint t : textures) {
            if (t) {
                glDeleteTextures(1, &t);
            }
        }
        for (GLuint b : buffers) {
            if (b) {
                glDeleteBuffers(1, &b);
            }
        }
    }
};

namespace {

// Dimensions padded to four at the front.
void dims4(const std::vector<int32_t> &d, int32_t out[4])
{
    const size_t off = 4 - d.size();
    for (size_t i = 0; i < 4; i++) {
        out[i] = i < off ? 1 : d[i - off];
    }
}

// Plans the graph's dispatches node by node. Reshapes become aliases of
// their input's buffer; a padding or pooling read by one addition, or a
// padding read by one convolution or pooling, only waits to be folded
// into it; an activation, an
// addition of the same shape and the placement into a concatenation are
// folded into the step that computes their input when nothing else reads
// it. Whatever cannot be folded gets its own dispatch.
// The corners of output value (n, oy, ox, k) of a bilinear resize from in
// to out and their weights, read through the function read(j) of input
// value j; kResizeSum is then the value.
std::string resizeSource(const NodeDesc &n, const TfLiteTensor &in, const TfLiteTensor &out, const char *read)
{
    const OpOptions &opt = n.options;
    auto scale = [&](int32_t inSize, int32_t outSize) {
        return (opt.alignCorners && outSize > 1) ? float(inSize - 1) / float(outSize - 1)
                                                 : float(inSize) / float(outSize);
    };
    auto at = [&](const char *o, int32_t inSize, int32_t outSize) {
        const std::string s = lit(scale(inSize, outSize));
        return opt.halfPixelCenters ? "(float(" + std::string(o) + ") + 0.5) * " + s + " - 0.5"
                                    : "float(" + std::string(o) + ") * " + s;
    };
    const std::string ih = std::to_string(in.dims[1]), iw = std::to_string(in.dims[2]),
                      c = std::to_string(in.dims[3]), r = read;
    auto corner = [&](const char *name, const char *y, const char *x) {
        return "  float " + std::string(name) + " = " + r + "(((n * " + ih + " + " + y + ") * " + iw + " + " +
               x + ") * " + c + " + k);\n";
    };
    return "  float fy = " + at("oy", in.dims[1], out.dims[1]) +
           ", fx = " + at("ox", in.dims[2], out.dims[2]) +
           ";\n"
           "  int y0 = max(int(floor(fy)), 0), y1 = min(int(ceil(fy)), " +
           ih +
           " - 1);\n"
           "  int x0 = max(int(floor(fx)), 0), x1 = min(int(ceil(fx)), " +
           iw +
           " - 1);\n"
           "  float dy = fy - float(y0), dx = fx - float(x0);\n" +
           corner("p00", "y0", "x0") + corner("p01", "y0", "x1") + corner("p10", "y1", "x0") +
           corner("p11", "y1", "x1");
}

const char *const kResizeSum =
    "p00 * (1.0 - dy) * (1.0 - dx) + p10 * dy * (1.0 - dx) + p01 * (1.0 - dy) * dx + p11 * dy * dx";

struct Builder {
    std::vector<TfLiteTensor> &tensors;
    const std::vector<int32_t> &outputs;
    int maxBlocks; // storage buffers a compute shader may use
    int64_t uniformBytes; // size of a uniform block
    bool textures; // inputs may be read through buffer textures
    int64_t maxTexels; // texels of a buffer texture
    int uniformBlocks; // uniform blocks a compute shader may use
    int64_t uniformAlign; // offset alignment of a uniform buffer range
    std::vector<Step> steps;
    std::vector<int32_t> root; // per tensor: the tensor whose buffer holds it
    std::vector<int> readers; // per tensor: nodes reading it
    std::vector<const PreparedNode *> waiting; // per tensor: its padding or pooling not yet dispatched
    std::vector<int> producer; // per tensor: the step computing it, -1
    std::vector<int32_t> aliasIn; // per tensor: the tensor it reshapes, -1
    std::vector<int32_t> inputs; // the graph's inputs
    // Per tensor: a graph input of fewer than 4 channels sent with its
    // channels padded to 4 with zeros (only a convolution reads it), so
    // the convolution reads a pixel in one texel fetch; 0 = as it is.
    std::vector<int32_t> padded;

    bool isFloat(int32_t t) const { return t >= 0 && tensors[size_t(t)].type == kTfLiteFloat32; }
    bool isOutput(int32_t t) const { return std::find(outputs.begin(), outputs.end(), t) != outputs.end(); }
    // Read by one node only and not a graph output: a fusion may take it.
    bool private1(int32_t t) const { return readers[size_t(t)] == 1 && !isOutput(t); }

    // The step of a node writing out as o[i] = value for i < count:
    // the body calls store(i, value) and reads its first input as A(j),
    // through a buffer texture where the context has them (llvmpipe
    // fetches texels for all lanes at once, a storage buffer lane by lane).
    Step &add(int32_t out, std::initializer_list<int32_t> ins, int64_t count, Activation a, std::string defs,
              const std::string &body)
    {
        Step s;
        s.out = root[size_t(out)];
        s.tensor = out;
        size_t k = 0;
        for (int32_t t : ins) {
            s.in[k++] = t >= 0 ? root[size_t(t)] : -1;
        }
        // Invocation j of a work group computes values j, j + local, ... of
        // the group's kItems * local, so the lanes of a pass stay side by side.
        s.local = int(std::clamp<int64_t>(((count + kItems - 1) / kItems + 7) / 8 * 8, 8, kItemGroup));
        const int64_t perGroup = int64_t(s.local) * kItems;
        const int64_t groups = (std::max<int64_t>(count, 1) + perGroup - 1) / perGroup;
        s.groupsX = GLuint(std::min<int64_t>(groups, kMaxGroupsX));
        s.groupsY = GLuint((groups + s.groupsX - 1) / s.groupsX);
        s.act = a;
        // A(j) comes before the definitions, whose macros may read through it too.
        if ((defs + body).find("A(") != std::string::npos) {
            if (textures && s.in[0] >= 0 && elementCount(tensors[size_t(s.in[0])].dims) <= maxTexels) {
                s.texFormat = 1;
                defs = "layout(binding = 0) uniform highp samplerBuffer tin;\n#define A(j) texelFetch(tin, "
                       "j).x\n" +
                       defs;
            } else {
                defs = "#define A(j) a[j]\n" + defs;
            }
        }
        s.defs = def("ROWLEN", int64_t(s.groupsX) * perGroup) + def("COUNT", count) + def("ITEMS", kItems) +
                 def("LOCAL", s.local) + defs;
        s.item = "void item(int i) {\n" + body + "}\n";
        s.body = "  int i0 = int(gl_WorkGroupID.y) * ROWLEN + int(gl_WorkGroupID.x) * (ITEMS * LOCAL) +\n"
                 "           int(gl_LocalInvocationID.x);\n"
                 "  for (int e = 0; e < ITEMS; e++) {\n"
                 "    int i = i0 + e * LOCAL;\n"
                 "    if (i < COUNT) item(i);\n"
                 "  }\n";
        producer[size_t(out)] = int(steps.size());
        steps.push_back(std::move(s));
        return steps.back();
    }

    // Dispatches the padding, pooling, activation or resize t waits for
    // (and what it reads).
    void settle(int32_t t)
    {
        if (t < 0 || !waiting[size_t(t)]) {
            return;
        }
        const PreparedNode &p = *waiting[size_t(t)];
        waiting[size_t(t)] = nullptr;
        if (p.desc->op == kOpResizeBilinear) {
            resize(p); // applies an activation waiting for it itself
            return;
        }
        settle(p.desc->inputs[0]);
        if (p.desc->op == kOpPad) {
            pad(p);
        } else if (isUnary(&p)) {
            unary(p);
        } else {
            pool(p, p.desc->op == kOpMaxPool2D);
        }
    }

    // Whether a padding is of the height and width of a rank 4 tensor only.
    bool spatialPad(const PreparedNode &p) const
    {
        const NodeDesc &n = *p.desc;
        if (tensors[size_t(n.inputs[0])].dims.size() != 4) {
            return false;
        }
        const int32_t *pd = dataOf<int32_t>(tensors[size_t(n.inputs[1])]);
        return pd[0] == 0 && pd[1] == 0 && pd[6] == 0 && pd[7] == 0;
    }

    // The node's dispatches, or false with the reason.
    bool node(const PreparedNode &p, const std::vector<const PreparedNode *> &readerOf, std::string &why);
    bool conv(const PreparedNode &p, bool depthwise);
    bool convBlocked(const PreparedNode &p, bool depthwise, const ConvData &d, int32_t input,
                     std::string defs, bool bias);
    bool pool(const PreparedNode &p, bool max);
    bool binary(const PreparedNode &p);
    bool unary(const PreparedNode &p);
    bool foldUnary(const PreparedNode &p);
    bool pad(const PreparedNode &p);
    bool concat(const PreparedNode &p);
    bool resize(const PreparedNode &p);
    bool fuseAdd(const PreparedNode &p);
    // Writes the step's store function and whole source.
    std::string residualSource(const Residual &r, bool texture, int format) const;
    void finish(Step &s) const;
};

bool Builder::conv(const PreparedNode &p, bool depthwise)
{
    ConvData d = *static_cast<const ConvData *>(p.data.get());
    const OpOptions &o = p.desc->options;
    const NodeDesc &n = *p.desc;
    int32_t input = n.inputs[0];
    // A padding of height and width before the convolution is its own
    // padding made larger: the taps it adds read 0 either way.
    if (waiting[size_t(input)] && waiting[size_t(input)]->desc->op == kOpPad) {
        const PreparedNode &pp = *waiting[size_t(input)];
        waiting[size_t(input)] = nullptr;
        const int32_t *pd = dataOf<int32_t>(tensors[size_t(pp.desc->inputs[1])]);
        input = pp.desc->inputs[0];
        settle(input);
        d.ih = tensors[size_t(input)].dims[1];
        d.iw = tensors[size_t(input)].dims[2];
        d.wy.pad += pd[2];
        d.wx.pad += pd[4];
    }
    settle(input);
    const bool bias = n.inputs.size() > 2 && n.inputs[2] >= 0;
    const bool blocked = (int64_t(d.n) * d.oh * d.ow + kGroup - 1) / kGroup <= int64_t(kMaxGroupsX);
    const TfLiteTensor &it = tensors[size_t(input)];
    if (blocked && !depthwise && textures && d.ic < 4 && readers[size_t(input)] == 1 && !isOutput(input) &&
        root[size_t(input)] == input && !it.constant && it.dims.size() == 4 &&
        std::find(inputs.begin(), inputs.end(), input) != inputs.end() &&
        elementCount(it.dims) / d.ic <= maxTexels) {
        padded[size_t(input)] = 4;
    }
    const int32_t ic = padded[size_t(input)] ? 4 : d.ic;
    std::string defs = def("IH", d.ih) + def("IW", d.iw) + def("IC", ic) + def("OH", d.oh) + def("OW", d.ow) +
                       def("OC", d.oc) + def("KH", d.kh) + def("KW", d.kw) + def("SH", o.strideH) +
                       def("SW", o.strideW) + def("DH", o.dilationH) + def("DW", o.dilationW) +
                       def("PH", d.wy.pad) + def("PW", d.wx.pad) + def("MULT", d.oc / std::max(1, d.ic));
    if (blocked) {
        return convBlocked(p, depthwise, d, input, defs, bias);
    }
    std::string body =
        "  int k = i % OC, px = i / OC, ox = px % OW, oy = (px / OW) % OH, n = px / (OW * OH);\n" +
        std::string(bias ? "  float s = c[k];\n" : "  float s = 0.0;\n") +
        "  for (int ky = 0; ky < KH; ky++) {\n"
        "    int iy = oy * SH - PH + ky * DH;\n"
        "    if (iy < 0 || iy >= IH) continue;\n"
        "    for (int kx = 0; kx < KW; kx++) {\n"
        "      int ix = ox * SW - PW + kx * DW;\n"
        "      if (ix < 0 || ix >= IW) continue;\n"
        "      int base = ((n * IH + iy) * IW + ix) * IC;\n";
    if (depthwise) {
        body += "      s += a[base + k / MULT] * b[(ky * KW + kx) * OC + k];\n";
    } else {
        body += "      int w = ((k * KH + ky) * KW + kx) * IC;\n"
                "      for (int ch = 0; ch < IC; ch++) s += a[base + ch] * b[w + ch];\n";
    }
    body += "    }\n  }\n  store(i, s);\n";
    add(n.outputs[0], {input, n.inputs[1], bias ? n.inputs[2] : -1}, elementCount(tensors[n.outputs[0]].dims),
        o.activation, defs, body);
    return true;
}

/* A block of kBlock output channels per work group (the work group's x,
 * so consecutive work groups, which llvmpipe gives to one thread, cover
 * all channels of the same pixels) and kPixels output pixels per
 * invocation, so every lane of a work group reads the same weights at
 * the same time (llvmpipe then loads each weight once for all lanes, only
 * outside any branch, so nothing returns early) and each weight read
 * serves kPixels pixels; one input read serves the
 * whole block. Inputs are read through a buffer texture when the context
 * has them (llvmpipe fetches texels for all lanes at once, where a storage
 * buffer is read lane by lane), four channels per fetch when the channels
 * come in fours. A tap outside the image reads 0 and adds 0 x weight, as
 * the CPU kernels' patches do; each channel sums bias first, then the taps
 * in (ky, kx, channel) order. */
/* The filter ([oc][ky][kx][ic], or [1][ky][kx][oc] for a depthwise one)
 * as [ky][kx][ic][ocp] with zeros in the padding channels; or, split into
 * chunks of perChunk channel blocks chunk floats apart, each block as
 * [ky][kx][ic][kBlock]. ic may be more than the filter's input channels
 * (an input stored with padding channels): their weights are 0. */
std::shared_ptr<const std::vector<float>> blockedFilter(const float *f, const ConvData &d, bool depthwise,
                                                        int32_t ocp, int32_t perChunk, int64_t chunk,
                                                        int32_t ic)
{
    const int32_t blocks = ocp / kBlock;
    const size_t blockFloats = size_t(d.kh) * d.kw * ic * kBlock;
    const size_t total = perChunk ? size_t((blocks + perChunk - 1) / perChunk) * size_t(chunk)
                                  : size_t(d.kh) * d.kw * ic * ocp;
    auto w = std::make_shared<std::vector<float>>(total, 0.0f);
    if (!depthwise && d.ic == 0) {
        return w; // no taps: the loops below would only walk the window
    }
    for (int32_t oc = 0; oc < d.oc; oc++) {
        const int32_t blk = oc / kBlock;
        const size_t base =
            perChunk ? size_t(blk / perChunk) * size_t(chunk) + size_t(blk % perChunk) * blockFloats : 0;
        for (int32_t ky = 0; ky < d.kh; ky++) {
            for (int32_t kx = 0; kx < d.kw; kx++) {
                for (int32_t c = 0; c < (depthwise ? 1 : d.ic); c++) {
                    const size_t tap = (size_t(ky) * d.kw + kx) * ic + c;
                    (*w)[perChunk ? base + tap * kBlock + oc % kBlock : tap * ocp + oc] =
                        depthwise ? f[(size_t(ky) * d.kw + kx) * d.oc + oc]
                                  : f[((size_t(oc) * d.kh + ky) * d.kw + kx) * d.ic + c];
                }
            }
        }
    }
    return w;
}

bool Builder::convBlocked(const PreparedNode &p, bool depthwise, const ConvData &d, int32_t input,
                          std::string defs, bool bias)
{
    const NodeDesc &n = *p.desc;
    const int32_t blocks = (d.oc + kBlock - 1) / kBlock, ocp = blocks * kBlock;
    const int32_t icp = padded[size_t(input)] ? padded[size_t(input)] : d.ic; // channels as stored
    const int32_t ic = depthwise ? 1 : icp;
    const int64_t weightCount = int64_t(d.kh) * d.kw * ic * ocp;
    const int64_t pixels = int64_t(d.n) * d.oh * d.ow;
    const int64_t inputCount = elementCount(tensors[size_t(input)].dims) / d.ic * icp;
    // Four channels per read: the channels of a pixel start at a multiple
    // of 4 and a block's channels are whole fours.
    const bool quad = depthwise ? d.ic == d.oc && d.oc % 4 == 0 : icp % 4 == 0;
    const int texFormat = !textures                             ? 0
                          : quad && inputCount / 4 <= maxTexels ? 4
                          : inputCount <= maxTexels             ? 1
                                                                : 0;
    const int cv = texFormat == 4 ? 4 : 1;
    // Weights in uniform blocks: one when they fit, else (GL ES 3.2, whose
    // shaders may pick a block of an array by a work group's number) whole
    // channel blocks per uniform block, so no weight is read from a storage
    // buffer, which llvmpipe reads lane by lane inside loops.
    const int64_t blockBytes = int64_t(d.kh) * d.kw * ic * kBlock * 4;
    const int64_t perChunk = blockBytes > 0 ? uniformBytes / blockBytes : 0;
    const int64_t chunkBytes = perChunk > 0 ? perChunk * blockBytes / uniformAlign * uniformAlign : 0;
    const int64_t chunks = perChunk > 0 ? (blocks + perChunk - 1) / perChunk : 0;
    const bool single = weightCount * 4 <= uniformBytes;
    const bool chunked = !single && texFormat && perChunk > 0 && chunkBytes >= perChunk * blockBytes &&
                         chunks <= uniformBlocks;
    const bool ubo = single || chunked;
    // Pixels per invocation: kPixels, or up to 2 more where that leaves
    // fewer lanes of llvmpipe's 8 idle (a 6 x 6 image: 5 pixels per
    // invocation fill one 8-lane pass, 4 need two).
    int np = kPixels;
    auto lanePixels = [&](int k) { return ((pixels + k - 1) / k + 7) / 8 * 8 * k; };
    // A depthwise row of whole fours keeps whole groups (see below).
    const bool rows = depthwise && d.ow % kPixels == 0;
    for (int k = kPixels + 1; k <= kPixels + 2; k++) {
        if (lanePixels(k) < lanePixels(np) && (!rows || d.ow % k == 0)) {
            np = k;
        }
    }
    const int64_t invocations = (pixels + np - 1) / np;
    const int local = int(std::clamp<int64_t>((invocations + 7) / 8 * 8, 8, kGroup));
    defs += def("CB", kBlock) + def("OCP", ocp) + def("PIXELS", pixels) + def("NP", np);
    // Tap (ky, kx) of the block starts WROW * (its tap number) + WBASE
    // floats in; the next input channel WROW further.
    if (chunked) {
        defs += "layout(std140, binding = 0) uniform Weights { highp vec4 wv[" +
                std::to_string(chunkBytes / 16) + "]; } wb[" + std::to_string(chunks) + "];\n" +
                def("BPU", perChunk) + def("BLOCKW", blockBytes / 4) + "#define WROW CB\n#define WBASE wb0\n";
    } else {
        if (ubo) {
            defs += "layout(std140, binding = 0) uniform Weights { highp vec4 wv[" +
                    std::to_string(weightCount / 4) + "]; };\n";
        }
        defs += "#define WROW OCP\n#define WBASE k0\n";
    }
    if (texFormat) {
        defs += "layout(binding = 0) uniform highp samplerBuffer tin;\n";
    }
    // IN(i) reads input value i, or with four channels per texel the four
    // from i on (i is a multiple of 4, never negative: taps are clamped).
    defs += texFormat == 4 ? "#define IN(i) texelFetch(tin, (i) >> 2)\n"
            : texFormat    ? "#define IN(i) texelFetch(tin, i).x\n"
                           : "#define IN(i) a[i]\n";
    auto num = [](int64_t v) { return std::to_string(v); };
    // Weight j of the block for channel c of a tap, w floats into the
    // weights. w is a multiple of 8 (a block's start), so in the uniform
    // block only the vec4 is chosen at run time, never its component.
    const int64_t row = chunked ? kBlock : ocp;
    auto weight = [&](int c, int j, const std::string &w = "w") {
        return ubo ? std::string(chunked ? "wb[ub]." : "") + "wv[(" + w + " >> 2) + " +
                         num((int64_t(c) * row + j) / 4) + "][" + num(j % 4) + "]"
                   : "b[" + w + " + " + num(int64_t(c) * row + j) + "]";
    };
    // The block's biases are read once for the invocation's pixels.
    std::string body = "  int g = (int(gl_WorkGroupID.y) * int(gl_WorkGroupSize.x) + "
                       "int(gl_LocalInvocationID.x)) * NP;\n  int k0 = int(gl_WorkGroupID.x) * CB;\n";
    if (chunked) {
        body += "  int ub = int(gl_WorkGroupID.x) / BPU, wb0 = (int(gl_WorkGroupID.x) % BPU) * BLOCKW;\n";
    }
    for (int j = 0; j < kBlock; j++) {
        body += "  float bias" + num(j) + " = " +
                (bias ? "c[min(k0 + " + num(j) + ", OC - 1)]" : std::string("0.0")) + ";\n";
    }
    for (int q = 0; q < np; q++) {
        const std::string P = num(q);
        body += "  int px" + P + " = min(g + " + P +
                ", PIXELS - 1);\n"
                "  int ox" +
                P + " = px" + P + " % OW, oy" + P + " = (px" + P + " / OW) % OH, n" + P + " = px" + P +
                " / (OW * OH);\n";
        for (int j = 0; j < kBlock; j++) {
            body += "  float s" + P + "_" + num(j) + " = bias" + num(j) + ";\n";
        }
    }
    // A depthwise convolution whose invocations' pixels lie side by side
    // in one row reads each input column of a filter row once for all of
    // them (a 3 wide filter at stride 1: 6 columns for 4 pixels instead of
    // 12), each pixel still summing its taps in (ky, kx) order.
    if (depthwise && cv == 4 && d.ow % np == 0) {
        const int sw = n.options.strideW, dw = n.options.dilationW;
        const int columns = (np - 1) * sw + (d.kw - 1) * dw + 1;
        body += "  for (int ky = 0; ky < KH; ky++) {\n"
                "    int iy = oy0 * SH - PH + ky * DH;\n"
                "    bool rowIn = iy >= 0 && iy < IH;\n"
                "    int row = (n0 * IH + clamp(iy, 0, IH - 1)) * IW;\n"
                "    int ix0 = ox0 * SW - PW;\n";
        for (int kx = 0; kx < d.kw; kx++) {
            body += "    int w" + num(kx) + " = (ky * KW + " + num(kx) + ") * WROW + WBASE;\n";
        }
        for (int t = 0; t < columns; t++) {
            const std::string T = num(t);
            body += "    {\n      int ix = ix0 + " + T +
                    ";\n      bool inside = rowIn && ix >= 0 && ix < IW;\n"
                    "      int b = (row + clamp(ix, 0, IW - 1)) * IC;\n";
            for (int v = 0; v < kBlock / 4; v++) {
                body += "      vec4 x" + num(v) + " = IN(b + min(k0 + " + num(4 * v) +
                        ", IC - 4));\n      x" + num(v) + " = inside ? x" + num(v) + " : vec4(0.0);\n";
            }
            for (int q = 0; q < np; q++) {
                for (int kx = 0; kx < d.kw; kx++) {
                    if (q * sw + kx * dw != t) {
                        continue;
                    }
                    for (int j = 0; j < kBlock; j++) {
                        body += "      s" + num(q) + "_" + num(j) + " += x" + num(j / 4) + "[" + num(j % 4) +
                                "] * " + weight(0, j, "w" + num(kx)) + ";\n";
                    }
                }
            }
            body += "    }\n";
        }
    } else {
        body += "  for (int ky = 0; ky < KH; ky++)\n  for (int kx = 0; kx < KW; kx++) {\n";
        for (int q = 0; q < np; q++) {
            const std::string P = num(q);
            body += "    int iy" + P + " = oy" + P + " * SH - PH + ky * DH, ix" + P + " = ox" + P +
                    " * SW - PW + kx * DW;\n"
                    "    bool in" +
                    P + " = iy" + P + " >= 0 && iy" + P + " < IH && ix" + P + " >= 0 && ix" + P +
                    " < IW;\n"
                    "    int b" +
                    P + " = ((n" + P + " * IH + clamp(iy" + P + ", 0, IH - 1)) * IW + clamp(ix" + P +
                    ", 0, IW - 1)) * IC;\n";
        }
        if (depthwise) {
            // Channel k0 + j of the input for each output channel of the block.
            body += "    int w = (ky * KW + kx) * WROW + WBASE;\n";
            for (int q = 0; q < np; q++) {
                const std::string P = num(q);
                // A last block of four channels reads its pixel's last four
                // again for the four it does not have.
                if (cv == 4) {
                    for (int v = 0; v < kBlock / 4; v++) {
                        body +=
                            "    vec4 x" + P + "_" + num(v) + " = IN(b" + P + " + min(k0 + " + num(4 * v) +
                            ", IC - 4));\n"
                            "    x" +
                            P + "_" + num(v) + " = in" + P + " ? x" + P + "_" + num(v) + " : vec4(0.0);\n";
                    }
                } else {
                    for (int j = 0; j < kBlock; j++) {
                        body += "    float x" + P + "_" + num(j) + " = IN(b" + P + " + min(k0 + " + num(j) +
                                ", OC - 1) / MULT);\n"
                                "    x" +
                                P + "_" + num(j) + " = in" + P + " ? x" + P + "_" + num(j) + " : 0.0;\n";
                    }
                }
            }
            for (int j = 0; j < kBlock; j++) {
                body += "    { float wt = " + weight(0, j) + ";\n";
                for (int q = 0; q < np; q++) {
                    body += "      s" + num(q) + "_" + num(j) + " += " +
                            (cv == 4 ? "x" + num(q) + "_" + num(j / 4) + "[" + num(j % 4) + "]"
                                     : "x" + num(q) + "_" + num(j)) +
                            " * wt;\n";
                }
                body += "    }\n";
            }
        } else {
            body += "    int w = (ky * KW + kx) * IC * WROW + WBASE;\n"
                    "    for (int ch = 0; ch < IC; ch += " +
                    num(cv) + ", w += " + num(cv) + " * WROW) {\n";
            for (int q = 0; q < np; q++) {
                const std::string P = num(q);
                body += cv == 4 ? "      vec4 x" + P + " = IN(b" + P + " + ch);\n      x" + P + " = in" + P +
                                      " ? x" + P + " : vec4(0.0);\n"
                                : "      float x" + P + " = IN(b" + P + " + ch);\n      x" + P + " = in" + P +
                                      " ? x" + P + " : 0.0;\n";
            }
            for (int c = 0; c < cv; c++) {
                for (int j = 0; j < kBlock; j++) {
                    body += "      { float wt = " + weight(c, j) + ";\n";
                    for (int q = 0; q < np; q++) {
                        body += "        s" + num(q) + "_" + num(j) + " += x" + num(q) +
                                (cv == 4 ? "[" + num(c) + "]" : "") + " * wt;\n";
                    }
                    body += "      }\n";
                }
            }
            body += "    }\n";
        }
    }
    body += "  }\n";
    // Output channels in fours are stored four at a time (llvmpipe writes
    // a storage buffer lane by lane, then a vec4 a lane).
    const bool quads = d.oc % 4 == 0;
    for (int q = 0; q < np; q++) {
        const std::string P = num(q);
        body += "  if (g + " + P + " < PIXELS) {\n";
        for (int j = 0; j < kBlock; j += quads ? 4 : 1) {
            const std::string at = "px" + P + " * OC + k0 + " + num(j), sum = "s" + P + "_";
            body += "    if (k0 + " + num(j) + " < OC) " +
                    (quads ? "store4(" + at + ", vec4(" + sum + num(j) + ", " + sum + num(j + 1) + ", " +
                                 sum + num(j + 2) + ", " + sum + num(j + 3) + "));\n"
                           : "store(" + at + ", " + sum + num(j) + ");\n");
        }
        body += "  }\n";
    }
    Step s;
    s.out = root[size_t(n.outputs[0])];
    s.tensor = n.outputs[0];
    s.in[0] = root[size_t(input)];
    s.in[1] = n.inputs[1];
    s.in[2] = bias ? root[size_t(n.inputs[2])] : -1;
    s.groupsY = GLuint((invocations + local - 1) / local);
    s.groupsX = GLuint(blocks);
    s.local = local;
    s.texFormat = texFormat;
    s.quads = quads;
    s.act = n.options.activation;
    s.defs = defs;
    s.body = body;
    s.weights = blockedFilter(dataOf<float>(tensors[size_t(n.inputs[1])]), d, depthwise, ocp,
                              chunked ? int32_t(perChunk) : 0, chunked ? chunkBytes / 4 : 0, ic);
    s.uniformWeights = ubo;
    s.uniformChunks = chunked ? int(chunks) : 1;
    s.chunkBytes = chunked ? chunkBytes : 0;
    producer[size_t(n.outputs[0])] = int(steps.size());
    steps.push_back(std::move(s));
    return true;
}

bool Builder::pool(const PreparedNode &p, bool max)
{
    const PoolData &d = *static_cast<const PoolData *>(p.data.get());
    const OpOptions &o = p.desc->options;
    const NodeDesc &n = *p.desc;
    // A padding of height and width before the pooling: the window runs
    // over the padded image as on the CPU and reads 0 outside the input.
    int32_t input = n.inputs[0], rh = d.ih, rw = d.iw, bh = 0, bw = 0;
    if (waiting[size_t(input)] && waiting[size_t(input)]->desc->op == kOpPad) {
        const PreparedNode &pp = *waiting[size_t(input)];
        waiting[size_t(input)] = nullptr;
        const int32_t *pd = dataOf<int32_t>(tensors[size_t(pp.desc->inputs[1])]);
        input = pp.desc->inputs[0];
        rh = tensors[size_t(input)].dims[1];
        rw = tensors[size_t(input)].dims[2];
        bh = pd[2];
        bw = pd[4];
    }
    settle(input);
    std::string defs = def("IH", d.ih) + def("IW", d.iw) + def("C", d.c) + def("OH", d.oh) + def("OW", d.ow) +
                       def("SH", o.strideH) + def("SW", o.strideW) + def("FH", o.filterH) +
                       def("FW", o.filterW) + def("PH", d.wy.pad) + def("PW", d.wx.pad) + def("RH", rh) +
                       def("RW", rw) + def("BH", bh) + def("BW", bw);
    std::string body =
        "  int k = i % C, px = i / C, ox = px % OW, oy = (px / OW) % OH, n = px / (OW * OH);\n"
        "  int y0 = max(0, oy * SH - PH), y1 = min(IH, oy * SH - PH + FH);\n"
        "  int x0 = max(0, ox * SW - PW), x1 = min(IW, ox * SW - PW + FW);\n"
        "  float s = 0.0;\n  bool first = true;\n"
        "  for (int y = y0; y < y1; y++)\n"
        "    for (int x = x0; x < x1; x++) {\n"
        "      int ry = y - BH, rx = x - BW;\n"
        "      float v = 0.0;\n"
        "      if (ry >= 0 && ry < RH && rx >= 0 && rx < RW) v = A(((n * RH + ry) * RW + rx) * C + k);\n";
    body += max ? "      s = first ? v : max(s, v);\n      first = false;\n    }\n  store(i, s);\n"
                : "      s += v;\n    }\n  store(i, s / float(max(1, (y1 - y0) * (x1 - x0))));\n";
    add(n.outputs[0], {input}, elementCount(tensors[n.outputs[0]].dims), o.activation, defs, body);
    return true;
}

bool Builder::binary(const PreparedNode &p)
{
    const BinaryData &d = *static_cast<const BinaryData *>(p.data.get());
    const NodeDesc &n = *p.desc;
    const char *op = n.op == kOpAdd ? "+" : n.op == kOpSub ? "-" : "*";
    std::string body = "  int r = i, ia = 0, ib = 0, q;\n";
    if (d.bc.same) {
        body = "  int ia = i, ib = i;\n";
    } else {
        for (int k = kMaxBroadcastRank - 1; k >= 0; k--) {
            body += "  q = r % " + std::to_string(d.bc.dims[k]) + "; r /= " + std::to_string(d.bc.dims[k]) +
                    "; ia += q * " + std::to_string(d.bc.sa[k]) + "; ib += q * " +
                    std::to_string(d.bc.sb[k]) + ";\n";
        }
    }
    body += std::string("  store(i, A(ia) ") + op + " b[ib]);\n";
    add(n.outputs[0], {n.inputs[0], n.inputs[1]}, elementCount(tensors[n.outputs[0]].dims),
        n.options.activation, "", body);
    return true;
}

// A standalone activation: folded into the step computing its input when
// that step applies none and nothing else reads the input.
bool Builder::foldUnary(const PreparedNode &p)
{
    const NodeDesc &n = *p.desc;
    const int32_t in = n.inputs[0];
    const int at = producer[size_t(in)];
    if (at >= 0 && at + 1 == int(steps.size()) && root[size_t(in)] == in && private1(in)) {
        Step &s = steps.back();
        if (!s.fixed && s.act == Activation::None && s.chunk == 0) {
            s.act = unaryActivation(n);
            s.tensor = n.outputs[0];
            s.out = root[size_t(n.outputs[0])];
            producer[size_t(n.outputs[0])] = at;
            return true;
        }
    }
    return false;
}

bool Builder::unary(const PreparedNode &p)
{
    const NodeDesc &n = *p.desc;
    const Activation a = unaryActivation(n);
    const int32_t in = n.inputs[0];
    if (foldUnary(p)) {
        return true;
    }
    add(n.outputs[0], {in}, elementCount(tensors[n.outputs[0]].dims), a, "", "  store(i, A(i));\n");
    return true;
}

bool Builder::pad(const PreparedNode &p)
{
    const NodeDesc &n = *p.desc;
    // The padding's read function (the one a fused addition uses) over the
    // whole output.
    Step &s = add(n.outputs[0], {}, elementCount(tensors[n.outputs[0]].dims), Activation::None, "",
                  "  o[i] = res(i);\n");
    s.res.tensor = root[size_t(n.inputs[0])];
    s.res.pad = &p;
    s.fixed = true;
    return true;
}

// One dispatch per input that no step could write in place, each writing
// its slices into the output.
bool Builder::concat(const PreparedNode &p)
{
    const NodeDesc &n = *p.desc;
    const TfLiteTensor &out = tensors[n.outputs[0]];
    const int32_t rank = int32_t(out.dims.size());
    const int32_t axis = n.options.axis < 0 ? n.options.axis + rank : n.options.axis;
    int64_t inner = 1;
    for (int32_t k = axis + 1; k < rank; k++) {
        inner *= out.dims[k];
    }
    const int64_t outChunk = out.dims[axis] * inner;
    int64_t offset = 0;
    for (int32_t t : n.inputs) {
        settle(t);
        const int64_t chunk = tensors[t].dims[axis] * inner;
        // The step computing the input (through reshapes read by nothing
        // else) writes its values straight into place.
        bool direct = private1(t);
        int32_t src = t;
        while (direct && root[size_t(src)] != src) {
            src = aliasIn[size_t(src)];
            direct = src >= 0 && private1(src);
        }
        const int at = direct ? producer[size_t(src)] : -1;
        if (at >= 0 && !steps[size_t(at)].fixed && steps[size_t(at)].chunk == 0 &&
            steps[size_t(at)].tensor == src && root[size_t(n.outputs[0])] == n.outputs[0]) {
            Step &s = steps[size_t(at)];
            s.out = n.outputs[0];
            s.chunk = chunk;
            s.outChunk = outChunk;
            s.offset = offset;
        } else {
            const std::string body = "  o[(i / " + std::to_string(chunk) + ") * " + std::to_string(outChunk) +
                                     " + " + std::to_string(offset) + " + i % " + std::to_string(chunk) +
                                     "] = A(i);\n";
            add(n.outputs[0], {t}, elementCount(tensors[t].dims), Activation::None, "", body).fixed = true;
        }
        offset += chunk;
    }
    return true;
}

bool Builder::resize(const PreparedNode &p)
{
    const NodeDesc &n = *p.desc;
    // An activation waiting for the resize is applied to each value read.
    int32_t input = n.inputs[0];
    Activation inAct = Activation::None;
    if (isUnary(waiting[size_t(input)])) {
        const PreparedNode &u = *waiting[size_t(input)];
        waiting[size_t(input)] = nullptr;
        inAct = unaryActivation(*u.desc);
        input = u.desc->inputs[0];
    }
    settle(input);
    const TfLiteTensor &in = tensors[size_t(input)], &out = tensors[n.outputs[0]];
    std::string defs = def("C", in.dims[3]) + def("OH", out.dims[1]) + def("OW", out.dims[2]) +
                       "float inAct(float x) { return " + activate(inAct) + "; }\n" +
                       "#define value(j) inAct(A(j))\n";
    std::string body =
        "  int k = i % C, px = i / C, ox = px % OW, oy = (px / OW) % OH, n = px / (OW * OH);\n" +
        resizeSource(n, in, out, "value") + "  store(i, " + kResizeSum + ");\n";
    add(n.outputs[0], {input}, elementCount(out.dims), Activation::None, defs, body);
    return true;
}

// An addition of two tensors of one shape folded into the step computing
// one of them: the step adds the other (read directly, or through the
// padding and pooling or the resize waiting for this addition) before its
// store, after its own activation if it has one.
// IEEE addition commutes, so the sum is the CPU's whichever side it is.
bool Builder::fuseAdd(const PreparedNode &p)
{
    const NodeDesc &n = *p.desc;
    if (!static_cast<const BinaryData *>(p.data.get())->bc.same || n.inputs[0] == n.inputs[1]) {
        return false;
    }
    for (int side = 1; side >= 0; side--) {
        const int32_t x = n.inputs[size_t(side)];
        const int at = producer[size_t(x)];
        if (at < 0 || at + 1 != int(steps.size()) || root[size_t(x)] != x || !private1(x)) {
            continue;
        }
        Step &s = steps.back();
        if (s.fixed || s.chunk != 0 || s.res.tensor >= 0 || s.blocks() + 1 > maxBlocks) {
            continue;
        }
        Residual r;
        r.first = side == 1;
        int32_t y = n.inputs[size_t(1 - side)];
        if (waiting[size_t(y)] && waiting[size_t(y)]->desc->op == kOpResizeBilinear) {
            r.resize = waiting[size_t(y)];
            y = r.resize->desc->inputs[0];
        }
        if (!r.resize && waiting[size_t(y)] && waiting[size_t(y)]->desc->op == kOpPad) {
            r.pad = waiting[size_t(y)];
            y = r.pad->desc->inputs[0];
        }
        if (!r.resize && isPool(waiting[size_t(y)])) {
            r.pool = waiting[size_t(y)];
            y = r.pool->desc->inputs[0];
        }
        const PreparedNode *act = isUnary(waiting[size_t(y)]) ? waiting[size_t(y)] : nullptr;
        if (act) {
            r.act = unaryActivation(*act->desc);
            y = act->desc->inputs[0];
        }
        if (waiting[size_t(y)] || producer[size_t(y)] == at) {
            continue;
        }
        if (r.resize) {
            waiting[size_t(r.resize->desc->outputs[0])] = nullptr;
        }
        if (r.pad) {
            waiting[size_t(r.pad->desc->outputs[0])] = nullptr;
        }
        if (r.pool) {
            waiting[size_t(r.pool->desc->outputs[0])] = nullptr;
        }
        if (act) {
            waiting[size_t(act->desc->outputs[0])] = nullptr;
        }
        r.tensor = root[size_t(y)];
        s.res = r;
        s.preAct = s.act;
        s.act = n.options.activation;
        s.tensor = n.outputs[0];
        s.out = root[size_t(n.outputs[0])];
        producer[size_t(n.outputs[0])] = at;
        return true;
    }
    return false;
}

bool Builder::node(const PreparedNode &p, const std::vector<const PreparedNode *> &readerOf, std::string &why)
{
    const NodeDesc &n = *p.desc;
    // Tensors the shaders read or write must be float32; the paddings
    // and sizes are read here.
    const size_t dataInputs =
        (n.op == kOpPad || n.op == kOpResizeBilinear || n.op == kOpReshape) ? 1 : n.inputs.size();
    bool ok = n.outputs.size() == 1 && isFloat(n.outputs[0]) && !n.inputs.empty();
    for (size_t k = 0; ok && k < dataInputs; k++) {
        ok = n.inputs[k] < 0 ? k == 2 : isFloat(n.inputs[k]);
    }
    if (!ok) {
        why = "the GPU delegate cannot run " + opName(n);
        return false;
    }
    const int32_t out = n.outputs[0];
    const PreparedNode *next = private1(out) ? readerOf[size_t(out)] : nullptr;
    auto sameAdd = [](const PreparedNode *q) {
        return q && q->desc->op == kOpAdd && static_cast<const BinaryData *>(q->data.get())->bc.same;
    };
    switch (n.op) {
    case kOpPad:
        // Waits for the addition or convolution reading it.
        if (sameAdd(next) || (next && next->desc->inputs[0] == out && spatialPad(p) &&
                              (next->desc->op == kOpConv2D || next->desc->op == kOpDepthwiseConv2D ||
                               next->desc->op == kOpMaxPool2D || next->desc->op == kOpAveragePool2D))) {
            waiting[size_t(out)] = &p;
            return true;
        }
        break;
    case kOpMaxPool2D:
    case kOpAveragePool2D:
        // Waits for a padding that waits for an addition.
        if (next && next->desc->op == kOpPad && private1(next->desc->outputs[0]) &&
            sameAdd(readerOf[size_t(next->desc->outputs[0])])) {
            waiting[size_t(out)] = &p;
            return true;
        }
        break;
    case kOpRelu:
    case kOpRelu6:
    case kOpReluN1To1:
        // Applied in the store of the step computing its input, or else
        // where the one resize or same-shape addition reading it reads it.
        if (!waiting[size_t(n.inputs[0])]) {
            if (foldUnary(p)) {
                return true;
            }
            if (next &&
                ((next->desc->op == kOpResizeBilinear && next->desc->inputs[0] == out) || sameAdd(next))) {
                waiting[size_t(out)] = &p;
                return true;
            }
        }
        break;
    case kOpReshape:
    case kOpSqueeze:
        settle(n.inputs[0]);
        root[size_t(out)] = root[size_t(n.inputs[0])];
        aliasIn[size_t(out)] = n.inputs[0];
        return true;
    case kOpResizeBilinear:
        // Waits for the same-shape addition reading it, which reads it
        // through the step computing its other operand.
        if (sameAdd(next) && tensors[size_t(n.inputs[0])].dims.size() == 4) {
            waiting[size_t(out)] = &p;
            return true;
        }
        break;
    case kOpAdd:
        if (fuseAdd(p)) {
            return true;
        }
        // A resize that waited in vain is dispatched, and the addition
        // folded into it.
        for (int32_t t : n.inputs) {
            if (waiting[size_t(t)] && waiting[size_t(t)]->desc->op == kOpResizeBilinear) {
                settle(t);
                if (fuseAdd(p)) {
                    return true;
                }
            }
        }
        break;
    default:
        break;
    }
    if (n.op != kOpConv2D && n.op != kOpDepthwiseConv2D && n.op != kOpMaxPool2D && n.op != kOpAveragePool2D &&
        n.op != kOpConcatenation) {
        for (size_t k = 0; k < dataInputs; k++) {
            // A resize applies an activation waiting for it itself.
            if (!(n.op == kOpResizeBilinear && k == 0 && isUnary(waiting[size_t(n.inputs[0])]))) {
                settle(n.inputs[k]);
            }
        }
    }
    switch (n.op) {
    case kOpConv2D:
        return conv(p, false);
    case kOpDepthwiseConv2D:
        return conv(p, true);
    case kOpMaxPool2D:
        return pool(p, true);
    case kOpAveragePool2D:
        return pool(p, false);
    case kOpAdd:
    case kOpSub:
    case kOpMul:
        return binary(p);
    case kOpRelu:
    case kOpRelu6:
    case kOpReluN1To1:
        return unary(p);
    case kOpPad:
        return pad(p);
    case kOpConcatenation:
        return concat(p);
    case kOpResizeBilinear:
        return resize(p);
    default:
        break;
    }
    why = "the GPU delegate cannot run " + opName(n);
    return false;
}

// The residual's read function res(i) over binding 4: the tensor, then
// its pooling (the CPU kernel's window and order), then its padding; or
// the tensor's resize.
std::string Builder::residualSource(const Residual &r, bool texture, int format) const
{
    auto num = [](int64_t v) { return std::to_string(v); };
    std::string src =
        std::string(!texture      ? "layout(std430, binding = 4) readonly buffer Res { float r[]; };\n"
                                    "float res0(int j) { float x = r[j]; "
                    : format == 4 ? "layout(binding = 1) uniform highp samplerBuffer tres;\n"
                                    "float res0(int j) { float x = texelFetch(tres, j >> 2)[j & 3]; "
                                  : "layout(binding = 1) uniform highp samplerBuffer tres;\n"
                                    "float res0(int j) { float x = texelFetch(tres, j).x; ") +
        "return " + activate(r.act) + "; }\n";
    if (texture && format == 4) {
        // Values j to j + 3 (j a multiple of 4) in one fetch.
        src += "vec4 res4(int j) { vec4 x = texelFetch(tres, j >> 2); return " + activate(r.act) + "; }\n";
    }
    std::string last = "res0";
    if (r.resize) {
        // The resize's own sums (see resize) over res0.
        const NodeDesc &n = *r.resize->desc;
        const TfLiteTensor &in = tensors[size_t(n.inputs[0])], &out = tensors[size_t(n.outputs[0])];
        src += "float res1(int i) {\n"
               "  int k = i % " +
               num(in.dims[3]) + ", px = i / " + num(in.dims[3]) + ", ox = px % " + num(out.dims[2]) +
               ", oy = (px / " + num(out.dims[2]) + ") % " + num(out.dims[1]) + ", n = px / " +
               num(int64_t(out.dims[2]) * out.dims[1]) + ";\n" + resizeSource(n, in, out, "res0") +
               "  return " + kResizeSum + ";\n}\n";
        last = "res1";
    }
    if (r.pool) {
        const PoolData &d = *static_cast<const PoolData *>(r.pool->data.get());
        const OpOptions &o = r.pool->desc->options;
        const bool max = r.pool->desc->op == kOpMaxPool2D;
        src += "float res1(int j) {\n"
               "  int k = j % " +
               num(d.c) + ", px = j / " + num(d.c) + ", ox = px % " + num(d.ow) + ", oy = (px / " +
               num(d.ow) + ") % " + num(d.oh) + ", n = px / " + num(int64_t(d.ow) * d.oh) +
               ";\n"
               "  int y0 = max(0, oy * " +
               num(o.strideH) + " - " + num(d.wy.pad) + "), y1 = min(" + num(d.ih) + ", oy * " +
               num(o.strideH) + " - " + num(d.wy.pad) + " + " + num(o.filterH) +
               ");\n"
               "  int x0 = max(0, ox * " +
               num(o.strideW) + " - " + num(d.wx.pad) + "), x1 = min(" + num(d.iw) + ", ox * " +
               num(o.strideW) + " - " + num(d.wx.pad) + " + " + num(o.filterW) +
               ");\n"
               "  float s = 0.0;\n  bool first = true;\n"
               "  for (int y = y0; y < y1; y++)\n"
               "    for (int x = x0; x < x1; x++) {\n"
               "      float v = res0(((n * " +
               num(d.ih) + " + y) * " + num(d.iw) + " + x) * " + num(d.c) + " + k);\n" +
               (max ? "      s = first ? v : max(s, v);\n      first = false;\n    }\n  float x = s;\n"
                    : "      s += v;\n    }\n  float x = s / float(max(1, (y1 - y0) * (x1 - x0)));\n") +
               "  return " + activate(o.activation) + ";\n}\n";
        last = "res1";
    }
    if (r.pad) {
        const NodeDesc &n = *r.pad->desc;
        int32_t id[4], od[4], before[4] = {0, 0, 0, 0};
        dims4(tensors[size_t(n.inputs[0])].dims, id);
        dims4(tensors[size_t(n.outputs[0])].dims, od);
        const int32_t *pd = dataOf<int32_t>(tensors[size_t(n.inputs[1])]);
        const size_t rank = tensors[size_t(n.inputs[0])].dims.size();
        for (size_t i = 0; i < rank; i++) {
            before[4 - rank + i] = pd[2 * i];
        }
        src += "float res(int i) {\n  int q, src = 0, scale = 1;\n";
        for (int k = 3; k >= 0; k--) {
            src += "  q = i % " + num(od[k]) + " - " + num(before[k]) + "; i /= " + num(od[k]) +
                   ";\n  if (q < 0 || q >= " + num(id[k]) +
                   ") return 0.0;\n  src += q * scale; scale *= " + num(id[k]) + ";\n";
        }
        src += "  return " + last + "(src);\n}\n";
    } else {
        src += "float res(int i) { return " + last + "(i); }\n";
    }
    return src;
}

void Builder::finish(Step &s) const
{
    // Buffer textures are core from GL ES 3.2, the only contexts given them.
    // A residual read through a texture: llvmpipe fetches texels for all
    // lanes at once, where it reads a storage buffer lane by lane.
    const int64_t resCount = s.res.tensor >= 0 ? elementCount(tensors[size_t(s.res.tensor)].dims) : 0;
    s.resTexture = s.res.tensor >= 0 && textures && resCount <= maxTexels;
    // Four values of a plain residual in one fetch for a step storing fours.
    const bool plain = !s.res.pool && !s.res.pad && !s.res.resize;
    s.resFormat = s.resTexture && s.quads && plain && resCount % 4 == 0 ? 4 : 1;
    // Fours stay whole and aligned in their place in a concatenation.
    const bool vectors =
        s.quads && (s.chunk == 0 || (s.chunk % 4 == 0 && s.outChunk % 4 == 0 && s.offset % 4 == 0));
    const bool es32 = s.texFormat || s.resTexture;
    std::string src = std::string(es32 ? "#version 320 es\n" : "#version 310 es\n") + kHead;
    src.insert(src.find('\n') + 1, s.defs + "layout(local_size_x = " + std::to_string(s.local) + ") in;\n");
    if (s.res.tensor >= 0) {
        src += residualSource(s.res, s.resTexture, s.resFormat);
    }
    if (!s.fixed) {
        auto place = [&](const char *i) {
            const std::string v = i;
            return s.chunk
                       ? "(" + v + " / " + std::to_string(s.chunk) + ") * " + std::to_string(s.outChunk) +
                             " + " + std::to_string(s.offset) + " + " + v + " % " + std::to_string(s.chunk)
                       : v;
        };
        // The residual's addition after the step's own activation, then
        // the activation of the sum, for one value and for four.
        std::string sum;
        if (s.res.tensor >= 0) {
            if (s.preAct != Activation::None) {
                sum += "  x = " + activate(s.preAct) + ";\n";
            }
            sum += s.res.first ? "  x = RES(i) + x;\n" : "  x = x + RES(i);\n";
        }
        auto with = [&](const char *res) {
            std::string t = sum;
            for (size_t at; (at = t.find("RES")) != std::string::npos;) {
                t.replace(at, 3, res);
            }
            return t;
        };
        src += "float act(float x) { return " + activate(s.act) +
               "; }\n"
               "void store(int i, float x) {\n" +
               with("res") + "  o[" + place("i") + "] = act(x);\n}\n";
        if (vectors) {
            if (s.res.tensor >= 0 && s.resFormat != 4) {
                src += "vec4 res4(int i) { return vec4(res(i), res(i + 1), res(i + 2), res(i + 3)); }\n";
            }
            src += "layout(std430, binding = 0) writeonly buffer Out4 { vec4 o4[]; };\n"
                   "vec4 act4(vec4 x) { return " +
                   activate(s.act) +
                   "; }\n"
                   "void store4(int i, vec4 x) {\n" +
                   with("res4") + "  o4[(" + place("i") + ") >> 2] = act4(x);\n}\n";
        } else if (s.quads) {
            src += "void store4(int i, vec4 x) {\n"
                   "  store(i, x.x);\n  store(i + 1, x.y);\n  store(i + 2, x.z);\n  store(i + 3, x.w);\n}\n";
        }
    }
    s.source = src + s.item + "void main() {\n" + s.body + "}\n";
}
GLuint compile(const std::string &source, std::string &why)
{
    GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    const char *text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    char log[2048] = "";
    if (!ok) {
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        why = std::string("a compute shader failed to compile: ") + log;
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDeleteShader(shader);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        glDeleteProgram(program);
        why = std::string("a compute program failed to link: ") + log;
        return 0;
    }
    return program;
}

// A storage buffer of the tensor's size (with its channels padded to
// channels when given), with its data when given.
GLuint makeBuffer(const TfLiteTensor &t, bool withData, int32_t channels)
{
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, b);
    const size_t bytes = channels ? t.bytes / size_t(t.dims.back()) * size_t(channels) : t.bytes;
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(std::max<size_t>(bytes, 4)),
                 withData && !channels ? t.data : nullptr, GL_DYNAMIC_DRAW);
    return b;
}

} // namespace

bool gpuKnows(const TfLiteDelegate *delegate)
{
    std::lock_guard<std::mutex> lock(gDelegateMutex);
    return gDelegates.count(delegate) != 0;
}

GpuGraph *gpuBuild(std::vector<TfLiteTensor> &tensors, const std::vector<PreparedNode> &nodes,
                   const std::vector<bool> &folded, const std::vector<int32_t> &inputs,
                   const std::vector<int32_t> &outputs, std::string &why)
{
    if (!glReady(why)) {
        return nullptr;
    }
    GLint maxBlocks = 0, uniformBytes = 0, maxTexels = 0, uniformBlocks = 0, uniformAlign = 0;
    glGetIntegerv(GL_MAX_COMPUTE_SHADER_STORAGE_BLOCKS, &maxBlocks);
    glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &uniformBytes);
    glGetIntegerv(GL_MAX_COMPUTE_UNIFORM_BLOCKS, &uniformBlocks);
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &uniformAlign);
    const bool textures = glTextures();
    if (textures) {
        glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &maxTexels);
    }
    Builder b{tensors,
              outputs,
              int(maxBlocks),
              std::max<int64_t>(uniformBytes, 16384),
              textures && maxTexels > 0,
              int64_t(maxTexels),
              int(uniformBlocks),
              std::max<int64_t>(uniformAlign, 4),
              {},
              {},
              {},
              {},
              {},
              {},
              inputs,
              {}};
    const size_t count = tensors.size();
    b.root.resize(count);
    for (size_t t = 0; t < count; t++) {
        b.root[t] = int32_t(t);
    }
    b.readers.assign(count, 0);
    b.waiting.assign(count, nullptr);
    b.producer.assign(count, -1);
    b.aliasIn.assign(count, -1);
    b.padded.assign(count, 0);
    std::vector<const PreparedNode *> readerOf(count, nullptr);
    for (size_t i = 0; i < nodes.size(); i++) {
        if (!folded[i]) {
            for (int32_t t : nodes[i].desc->inputs) {
                if (t >= 0) {
                    b.readers[size_t(t)]++;
                    readerOf[size_t(t)] = &nodes[i];
                }
            }
        }
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        if (!folded[i] && !b.node(nodes[i], readerOf, why)) {
            return nullptr;
        }
    }
    std::unique_ptr<GpuGraph> g(new GpuGraph);
    g->table = JovGPU_getCurrentTableGL();
    g->buffers.assign(count, 0);
    g->textures.assign(count * 2, 0);
    g->root = b.root;
    g->padded = b.padded;
    for (Step &s : b.steps) {
        b.finish(s);
    }
    g->steps = std::move(b.steps);
    while (glGetError() != GL_NO_ERROR) {
    }
    for (Step &s : g->steps) {
        if (!(s.program = compile(s.source, why))) {
            return nullptr;
        }
        if (s.weights) {
            glGenBuffers(1, &s.weightBuffer);
            glBindBuffer(GL_SHADER_STORAGE_BUFFER, s.weightBuffer);
            glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(s.weights->size() * sizeof(float)),
                         s.weights->data(), GL_STATIC_DRAW);
        }
        for (int32_t t : {s.out, s.in[0], s.weights ? -1 : s.in[1], s.in[2], s.res.tensor}) {
            if (t >= 0 && !g->buffers[size_t(t)]) {
                g->buffers[size_t(t)] =
                    makeBuffer(tensors[size_t(t)], tensors[size_t(t)].constant, b.padded[size_t(t)]);
            }
        }
        // One texture per buffer and format, made when first read.
        auto texture = [&](int32_t t, int format) {
            GLuint &tex = g->textures[size_t(t) * 2 + (format == 4)];
            if (!tex) {
                glGenTextures(1, &tex);
                glBindTexture(GL_TEXTURE_BUFFER, tex);
                glTexBuffer(GL_TEXTURE_BUFFER, format == 4 ? GL_RGBA32F : GL_R32F, g->buffers[size_t(t)]);
            }
            return tex;
        };
        if (s.texFormat) {
            s.texture = texture(s.in[0], s.texFormat);
        }
        if (s.resTexture) {
            s.resTextureName = texture(s.res.tensor, s.resFormat);
        }
    }
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    for (int32_t t : inputs) {
        if (g->buffers[size_t(t)]) {
            g->uploads.push_back(t);
        }
    }
    for (int32_t t : outputs) {
        if (g->buffers[size_t(g->root[size_t(t)])] && !tensors[size_t(t)].constant) {
            g->downloads.push_back(t);
        }
    }
    if (glGetError() != GL_NO_ERROR) {
        why = "the GL context could not hold the graph's buffers";
        return nullptr;
    }
    return g.release();
}

bool gpuRun(GpuGraph *g, std::vector<TfLiteTensor> &tensors, std::string &why)
{
    if (JovGPU_getCurrentTableGL() != g->table) {
        why = "the GL context of the graph is not current";
        return false;
    }
    g->staging.resize(g->uploads.size());
    for (size_t u = 0; u < g->uploads.size(); u++) {
        const int32_t t = g->uploads[u];
        const TfLiteTensor &in = tensors[size_t(t)];
        std::vector<float> &staging = g->staging[u];
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, g->buffers[size_t(t)]);
        if (const size_t to = size_t(g->padded[size_t(t)])) {
            // Each pixel's channels, then zeros up to its padded count: the
            // zeros are written once, the channels every run.
            const size_t from = size_t(in.dims.back()), pixels = in.bytes / 4 / from;
            if (staging.size() != pixels * to) {
                staging.assign(pixels * to, 0.0f);
            }
            float *dst = staging.data();
            const float *src = reinterpret_cast<const float *>(in.data);
            if (from == 3) {
                for (size_t px = 0; px < pixels; px++, dst += to, src += 3) {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                }
            } else {
                for (size_t px = 0; px < pixels; px++, dst += to, src += from) {
                    std::memcpy(dst, src, from * 4);
                }
            }
            glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(staging.size() * 4), staging.data());
        } else {
            glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(in.bytes), in.data);
        }
    }
    // Bindings are set only when they change; a barrier comes only before
    // a dispatch reading a buffer written since the last one.
    GLuint bound[5] = {0, 0, 0, 0, 0}, boundTexture = 0, boundResTexture = 0;
    glActiveTexture(GL_TEXTURE0);
    std::vector<GLuint> written;
    for (const Step &s : g->steps) {
        glUseProgram(s.program);
        const GLuint want[5] = {g->buffers[size_t(s.out)], s.in[0] >= 0 ? g->buffers[size_t(s.in[0])] : 0,
                                s.weightBuffer ? s.weightBuffer
                                : s.in[1] >= 0 ? g->buffers[size_t(s.in[1])]
                                               : 0,
                                s.in[2] >= 0 ? g->buffers[size_t(s.in[2])] : 0,
                                s.res.tensor >= 0 ? g->buffers[size_t(s.res.tensor)] : 0};
        bool reads = false;
        for (GLuint k = 0; k < 5; k++) {
            if (want[k] && want[k] != bound[k] && !(k == 4 && s.resTexture)) {
                glBindBufferBase(GL_SHADER_STORAGE_BUFFER, k, want[k]);
                bound[k] = want[k];
            }
            reads = reads ||
                    (k > 0 && want[k] && std::find(written.begin(), written.end(), want[k]) != written.end());
        }
        if (s.uniformWeights && s.chunkBytes) {
            for (int k = 0; k < s.uniformChunks; k++) {
                glBindBufferRange(GL_UNIFORM_BUFFER, GLuint(k), s.weightBuffer, GLintptr(k * s.chunkBytes),
                                  GLsizeiptr(s.chunkBytes));
            }
        } else if (s.uniformWeights) {
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, s.weightBuffer);
        }
        if (s.resTextureName && s.resTextureName != boundResTexture) {
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_BUFFER, s.resTextureName);
            glActiveTexture(GL_TEXTURE0);
            boundResTexture = s.resTextureName;
        }
        if (s.texture && s.texture != boundTexture) {
            glBindTexture(GL_TEXTURE_BUFFER, s.texture);
            boundTexture = s.texture;
        }
        if (reads) {
            glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
            written.clear();
        }
        glDispatchCompute(s.groupsX, s.groupsY, 1);
        written.push_back(want[0]);
    }
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    for (int32_t t : g->downloads) {
        TfLiteTensor &out = tensors[size_t(t)];
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, g->buffers[size_t(g->root[size_t(t)])]);
        const void *p = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(out.bytes), GL_MAP_READ_BIT);
        if (p == nullptr) {
            why = "an output buffer could not be read back";
            return false;
        }
        std::memcpy(out.data, p, out.bytes);
        glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    }
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (boundResTexture) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_BUFFER, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    if (boundTexture) {
        glBindTexture(GL_TEXTURE_BUFFER, 0);
    }
    glUseProgram(0);
    if (glGetError() != GL_NO_ERROR) {
        why = "the GL context reported an error";
        return false;
    }
    return true;
}

void gpuFree(GpuGraph *graph)
{
    delete graph;
}

std::vector<std::string> gpuSources(const GpuGraph *graph)
{
    std::vector<std::string> out;
    if (graph) {
        for (const Step &s : graph->steps) {
            out.push_back(s.source);
        }
    }
    return out;
}

} // namespace jovtflite

using namespace jovtflite;

struct TfLiteDelegate {
    TfLiteGpuDelegateOptionsV2 options;
};

extern "C" {

TfLiteGpuDelegateOptionsV2 TfLiteGpuDelegateOptionsV2Default(void)
{
    TfLiteGpuDelegateOptionsV2 o{};
    o.is_precision_loss_allowed = 0;
    o.inference_preference = 0; // fast single answer
    o.inference_priority1 = 1; // maximum precision
    o.inference_priority2 = 3; // auto
    o.inference_priority3 = 3;
    o.max_delegated_partitions = 1;
    return o;
}

TfLiteDelegate *TfLiteGpuDelegateV2Create(const TfLiteGpuDelegateOptionsV2 *options)
{
    auto *d = new (std::nothrow) TfLiteDelegate{options ? *options : TfLiteGpuDelegateOptionsV2Default()};
    if (d) {
        std::lock_guard<std::mutex> lock(gDelegateMutex);
        gDelegates.insert(d);
    }
    return d;
}

void TfLiteGpuDelegateV2Delete(TfLiteDelegate *delegate)
{
    if (!delegate) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gDelegateMutex);
        if (!gDelegates.erase(delegate)) {
            return;
        }
    }
    delete delegate;
}

} // extern "C"
