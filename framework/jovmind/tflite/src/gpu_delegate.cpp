/*
 * gpu_delegate.cpp -- the GPU delegate: the float32 operators of an
 * interpreter run as GL ES 3.1 compute shaders (one storage buffer per
 * tensor, fp32 throughout) in the GL context current on the calling thread.
 * The delegate takes a graph only when it can run every operator that is
 * not folded at creation; the caller then runs the whole graph through it.
 * GL is reached through the GPU layer's dispatch functions; the entries the
 * delegate needs are checked before the first call, so a context without
 * compute shaders refuses the graph instead of stopping the process.
 *
 * Every shader sums in the order of the CPU kernels (bias first, then the
 * taps in (ky, kx, channel) order), so results agree to rounding.
 */
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "kernel_util.h"
#include "tfl_internal.h"

#include <jovgpu/dispatch.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

namespace jovtflite {

namespace {

constexpr int kGroup = 64;          // invocations per work group
constexpr int kBlock = 8;
constexpr int64_t kUniformBytes = 16384;  // the smallest uniform block GL ES 3.1 allows           // output channels per work group of a convolution
constexpr GLuint kMaxGroupsX = 65535;

std::mutex gDelegateMutex;
std::set<const TfLiteDelegate *> gDelegates;  // the live delegates

// GL entries the delegate calls; all must be present in the current table.
const char *const kNeeded[] = {
    "glCreateShader", "glShaderSource", "glCompileShader", "glGetShaderiv", "glGetShaderInfoLog",
    "glDeleteShader", "glCreateProgram", "glAttachShader", "glLinkProgram", "glGetProgramiv",
    "glGetProgramInfoLog", "glDeleteProgram", "glUseProgram", "glGenBuffers", "glDeleteBuffers",
    "glBindBuffer", "glBufferData", "glBufferSubData", "glBindBufferBase", "glDispatchCompute",
    "glMemoryBarrier", "glMapBufferRange", "glUnmapBuffer", "glGetError", "glGetString", "glFinish",
};

bool glReady(std::string &why)
{
    if (JovGPU_getCurrentTableGL() == nullptr) {
        why = "no GL context is current";
        return false;
    }
    for (const char *name : kNeeded)
        if (JovGPU_getFunctionGL(JovGPU_indexGL(name)) == nullptr) {
            why = std::string("the GL context lacks ") + name;
            return false;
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
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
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
    case Activation::Relu: return "max(x, 0.0)";
    case Activation::Relu6: return "min(max(x, 0.0), 6.0)";
    case Activation::ReluN1To1: return "min(max(x, -1.0), 1.0)";
    default: return "x";
    }
}

const char *const kHead =
    "#version 310 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "layout(local_size_x = 64) in;\n"
    "layout(std430, binding = 0) writeonly buffer Out { float o[]; };\n"
    "layout(std430, binding = 1) readonly buffer In0 { float a[]; };\n"
    "layout(std430, binding = 2) readonly buffer In1 { float b[]; };\n"
    "layout(std430, binding = 3) readonly buffer In2 { float c[]; };\n"
    "float act(float x) { return ACT; }\n"
    "void main() {\n"
    "  int i = int(gl_GlobalInvocationID.y) * ROWLEN + int(gl_GlobalInvocationID.x);\n"
    "  if (i >= COUNT) return;\n";

// One dispatch: the program, its buffers (output, up to three inputs) and
// the work size.
struct Step {
    GLuint program = 0;
    int32_t out = -1, in[3] = {-1, -1, -1};
    int64_t count = 0;
    GLuint groupsX = 0, groupsY = 0;
    std::string source;
    // Weights laid out for the shader, bound in place of in[1], and their
    // buffer.
    std::shared_ptr<const std::vector<float>> weights;
    GLuint weightBuffer = 0;
    // The weights are read as a uniform block (binding 0) instead of a
    // storage buffer.
    bool uniformWeights = false;
    // A standalone activation (out = act(in0)), a candidate for fusion
    // into the step that writes its input.
    Activation standalone = Activation::None;
};

} // namespace

struct GpuGraph {
    JovStub *table = nullptr;          // GL table of the context the objects live in
    std::vector<GLuint> buffers;       // per tensor, 0 when unused
    std::vector<Step> steps;
    std::vector<int32_t> uploads;      // graph inputs, sent before each run
    std::vector<int32_t> downloads;    // graph outputs computed on the GPU
    ~GpuGraph()
    {
        // GL names mean nothing in another context (and no context may be
        // current at all): the objects are then left to their context.
        if (JovGPU_getCurrentTableGL() != table)
            return;
        for (Step &s : steps) {
            if (s.program)
                glDeleteProgram(s.program);
            if (s.weightBuffer)
                glDeleteBuffers(1, &s.weightBuffer);
        }
        for (GLuint b : buffers)
            if (b)
                glDeleteBuffers(1, &b);
    }
};

namespace {

// Builds the source of one node's dispatches; false when the node is not
// one the delegate runs.
struct Builder {
    std::vector<TfLiteTensor> &tensors;
    std::vector<Step> steps;

    bool isFloat(int32_t t) const { return t >= 0 && tensors[size_t(t)].type == kTfLiteFloat32; }

    void add(int32_t out, std::initializer_list<int32_t> ins, int64_t count, Activation a, const std::string &defs,
             const std::string &body)
    {
        if (count <= 0)
            return;  // nothing to compute
        Step s;
        s.out = out;
        size_t k = 0;
        for (int32_t t : ins)
            s.in[k++] = t;
        s.count = count;
        const int64_t groups = (count + kGroup - 1) / kGroup;
        s.groupsX = GLuint(std::min<int64_t>(groups, kMaxGroupsX));
        s.groupsY = GLuint((groups + s.groupsX - 1) / s.groupsX);
        std::string head = kHead;
        head.replace(head.find("ACT"), 3, activate(a));
        s.source = head.substr(0, head.find('\n') + 1) + def("ROWLEN", int64_t(s.groupsX) * kGroup) +
                   def("COUNT", count) + defs + head.substr(head.find('\n') + 1) + body + "}\n";
        steps.push_back(std::move(s));
    }

    bool conv(const PreparedNode &p, bool depthwise)
    {
        const ConvData &d = *static_cast<const ConvData *>(p.data.get());
        const OpOptions &o = p.desc->options;
        const NodeDesc &n = *p.desc;
        const bool bias = n.inputs.size() > 2 && n.inputs[2] >= 0;
        std::string defs = def("IH", d.ih) + def("IW", d.iw) + def("IC", d.ic) + def("OH", d.oh) + def("OW", d.ow) +
                           def("OC", d.oc) + def("KH", d.kh) + def("KW", d.kw) + def("SH", o.strideH) +
                           def("SW", o.strideW) + def("DH", o.dilationH) + def("DW", o.dilationW) +
                           def("PH", d.wy.pad) + def("PW", d.wx.pad) + def("MULT", d.oc / std::max(1, d.ic));
        std::string body =
            "  int k = i % OC, px = i / OC, ox = px % OW, oy = (px / OW) % OH, n = px / (OW * OH);\n"
            + std::string(bias ? "  float s = c[k];\n" : "  float s = 0.0;\n") +
            "  for (int ky = 0; ky < KH; ky++) {\n"
            "    int iy = oy * SH - PH + ky * DH;\n"
            "    if (iy < 0 || iy >= IH) continue;\n"
            "    for (int kx = 0; kx < KW; kx++) {\n"
            "      int ix = ox * SW - PW + kx * DW;\n"
            "      if (ix < 0 || ix >= IW) continue;\n"
            "      int base = ((n * IH + iy) * IW + ix) * IC;\n";
        if (pixelGroups(d) <= int64_t(kMaxGroupsX))
            return convBlocked(p, depthwise, defs, bias);
        if (!depthwise && d.oc % 4 == 0)
            return conv4(p, defs, bias);
        if (depthwise)
            body += "      s += a[base + k / MULT] * b[(ky * KW + kx) * OC + k];\n";
        else
            body += "      int w = ((k * KH + ky) * KW + kx) * IC;\n"
                    "      for (int ch = 0; ch < IC; ch++) s += a[base + ch] * b[w + ch];\n";
        body += "    }\n  }\n  o[i] = act(s);\n";
        if (bias)
            add(n.outputs[0], {n.inputs[0], n.inputs[1], n.inputs[2]}, elementCount(tensors[n.outputs[0]].dims),
                o.activation, defs, body);
        else
            add(n.outputs[0], {n.inputs[0], n.inputs[1]}, elementCount(tensors[n.outputs[0]].dims), o.activation,
                defs, body);
        return true;
    }

    static int64_t pixelGroups(const ConvData &d)
    {
        return (int64_t(d.n) * d.oh * d.ow + kGroup - 1) / kGroup;
    }

    /* One output pixel per invocation and a block of kBlock output channels
     * per work group (the work group's y), so every lane of a work group
     * reads the same weights at the same time: llvmpipe then loads each
     * weight once for all lanes instead of once per lane, and one input
     * value serves the whole block. A tap outside the image reads 0 and
     * still adds 0 x weight, as the CPU kernels' patches do; each channel
     * sums bias first, then the taps in (ky, kx, channel) order. */
    bool convBlocked(const PreparedNode &p, bool depthwise, std::string defs, bool bias)
    {
        const ConvData &d = *static_cast<const ConvData *>(p.data.get());
        const NodeDesc &n = *p.desc;
        const int32_t blocks = (d.oc + kBlock - 1) / kBlock, ocp = blocks * kBlock;
        defs += def("CB", kBlock) + def("OCP", ocp) + def("PIXELS", int64_t(d.n) * d.oh * d.ow);
        // The block's channels as named sums (s0, s1, ...): llvmpipe keeps
        // them in registers, where an indexed array would go to memory.
        auto each = [](const std::string &pattern) {
            std::string out;
            for (int j = 0; j < kBlock; j++) {
                std::string line = pattern;
                for (size_t at; (at = line.find('#')) != std::string::npos;)
                    line.replace(at, 1, std::to_string(j));
                out += line;
            }
            return out;
        };
        const bool ubo = int64_t(d.kh) * d.kw * (depthwise ? 1 : d.ic) * ocp * 4 <= kUniformBytes;
        auto wt = [&](const char *index) {
            // weight j of the block at float offset w (a multiple of 4)
            return ubo ? std::string("wv[w / 4 + ") + index + " / 4][" + index + " % 4]"
                       : std::string("b[w + ") + index + "]";
        };
        std::string body =
            "  int px = min(int(gl_GlobalInvocationID.x), PIXELS - 1);\n"
            "  int k0 = int(gl_WorkGroupID.y) * CB;\n"
            "  int ox = px % OW, oy = (px / OW) % OH, n = px / (OW * OH);\n" +
            each(bias ? "  float s# = c[min(k0 + #, OC - 1)];\n" : "  float s# = 0.0;\n") +
            "  for (int ky = 0; ky < KH; ky++) {\n"
            "    int iy = oy * SH - PH + ky * DH;\n"
            "    bool iny = iy >= 0 && iy < IH;\n"
            "    for (int kx = 0; kx < KW; kx++) {\n"
            "      int ix = ox * SW - PW + kx * DW;\n"
            "      bool inside = iny && ix >= 0 && ix < IW;\n"
            "      int base = ((n * IH + clamp(iy, 0, IH - 1)) * IW + clamp(ix, 0, IW - 1)) * IC;\n";
        if (depthwise)
            body += "      int w = (ky * KW + kx) * OCP + k0;\n" +
                    each("      float x# = a[base + min(k0 + #, OC - 1) / MULT];\n") +
                    each("      s# += (inside ? x# : 0.0) * " + wt("#") + ";\n");
        else
            body += "      int w = (ky * KW + kx) * IC * OCP + k0;\n"
                    "      for (int ch = 0; ch < IC; ch++, w += OCP) {\n"
                    "        float x = a[base + ch];\n"
                    "        x = inside ? x : 0.0;\n" +
                    each("        s# += x * " + wt("#") + ";\n") + "      }\n";
        body += "    }\n  }\n"
                "  if (int(gl_GlobalInvocationID.x) >= PIXELS) return;\n" +
                each("  if (k0 + # < OC) o[px * OC + k0 + #] = act(s#);\n");
        if (ubo)
            defs += "layout(std140, binding = 0) uniform Weights { highp vec4 wv[" +
                    std::to_string(int64_t(d.kh) * d.kw * (depthwise ? 1 : d.ic) * ocp / 4) + "]; };\n";
        Step st;
        st.out = n.outputs[0];
        st.in[0] = n.inputs[0];
        st.in[1] = n.inputs[1];
        st.in[2] = bias ? n.inputs[2] : -1;
        st.count = int64_t(d.n) * d.oh * d.ow * d.oc;
        st.groupsX = GLuint(pixelGroups(d));
        st.groupsY = GLuint(blocks);
        std::string head = kHead;
        head.replace(head.find("ACT"), 3, activate(p.desc->options.activation));
        const size_t cut = head.find("  int i =");
        st.source = head.substr(0, head.find('\n') + 1) + defs + head.substr(head.find('\n') + 1, cut - head.find('\n') - 1) + body + "}\n";
        /* The filter ([oc][ky][kx][ic], or [1][ky][kx][oc] for a depthwise
         * one) as [ky][kx][ic][ocp] with zeros in the padding channels. */
        const float *f = dataOf<float>(tensors[size_t(n.inputs[1])]);
        const int32_t ic = depthwise ? 1 : d.ic;
        auto w = std::make_shared<std::vector<float>>(size_t(d.kh) * d.kw * ic * ocp, 0.0f);
        for (int32_t oc = 0; oc < d.oc; oc++)
            for (int32_t ky = 0; ky < d.kh; ky++)
                for (int32_t kx = 0; kx < d.kw; kx++)
                    for (int32_t c = 0; c < ic; c++)
                        (*w)[((size_t(ky) * d.kw + kx) * ic + c) * ocp + oc] =
                            depthwise ? f[(size_t(ky) * d.kw + kx) * d.oc + oc]
                                      : f[((size_t(oc) * d.kh + ky) * d.kw + kx) * d.ic + c];
        st.weights = std::move(w);
        st.uniformWeights = ubo;
        steps.push_back(std::move(st));
        return true;
    }

    // Four output channels per invocation over the weights in [ky][kx][ic][oc]
    // order; each channel still sums bias first, then the taps in order.
    bool conv4(const PreparedNode &p, const std::string &defs, bool bias)
    {
        const ConvData &d = *static_cast<const ConvData *>(p.data.get());
        const NodeDesc &n = *p.desc;
        std::string body =
            "  int k = (i % (OC / 4)) * 4, px = i / (OC / 4), ox = px % OW, oy = (px / OW) % OH, n = px / (OW * OH);\n"
            + std::string(bias ? "  vec4 s = vec4(c[k], c[k + 1], c[k + 2], c[k + 3]);\n" : "  vec4 s = vec4(0.0);\n") +
            "  for (int ky = 0; ky < KH; ky++) {\n"
            "    int iy = oy * SH - PH + ky * DH;\n"
            "    if (iy < 0 || iy >= IH) continue;\n"
            "    for (int kx = 0; kx < KW; kx++) {\n"
            "      int ix = ox * SW - PW + kx * DW;\n"
            "      if (ix < 0 || ix >= IW) continue;\n"
            "      int base = ((n * IH + iy) * IW + ix) * IC;\n"
            "      int w = (ky * KW + kx) * IC * OC + k;\n"
            "      for (int ch = 0; ch < IC; ch++, w += OC)\n"
            "        s += a[base + ch] * vec4(b[w], b[w + 1], b[w + 2], b[w + 3]);\n"
            "    }\n  }\n"
            "  for (int j = 0; j < 4; j++) o[px * OC + k + j] = act(s[j]);\n";
        const int32_t bt = bias ? n.inputs[2] : -1;
        add(n.outputs[0], {n.inputs[0], n.inputs[1], bt}, elementCount(tensors[n.outputs[0]].dims) / 4,
            p.desc->options.activation, defs, body);
        if (!steps.empty() && steps.back().out == n.outputs[0]) {
            /* The filter [oc][ky][kx][ic] turned to [ky][kx][ic][oc], so four
             * neighbouring output channels read one vec4. */
            const float *f = dataOf<float>(tensors[size_t(n.inputs[1])]);
            auto w = std::make_shared<std::vector<float>>(size_t(d.kh) * d.kw * d.ic * d.oc);
            for (int32_t oc = 0; oc < d.oc; oc++)
                for (int32_t ky = 0; ky < d.kh; ky++)
                    for (int32_t kx = 0; kx < d.kw; kx++)
                        for (int32_t ic = 0; ic < d.ic; ic++)
                            (*w)[((size_t(ky) * d.kw + kx) * d.ic + ic) * d.oc + oc] =
                                f[((size_t(oc) * d.kh + ky) * d.kw + kx) * d.ic + ic];
            steps.back().weights = std::move(w);
        }
        return true;
    }

    bool pool(const PreparedNode &p, bool max)
    {
        const PoolData &d = *static_cast<const PoolData *>(p.data.get());
        const OpOptions &o = p.desc->options;
        std::string defs = def("IH", d.ih) + def("IW", d.iw) + def("C", d.c) + def("OH", d.oh) + def("OW", d.ow) +
                           def("SH", o.strideH) + def("SW", o.strideW) + def("FH", o.filterH) +
                           def("FW", o.filterW) + def("PH", d.wy.pad) + def("PW", d.wx.pad);
        std::string body =
            "  int k = i % C, px = i / C, ox = px % OW, oy = (px / OW) % OH, n = px / (OW * OH);\n"
            "  int y0 = max(0, oy * SH - PH), y1 = min(IH, oy * SH - PH + FH);\n"
            "  int x0 = max(0, ox * SW - PW), x1 = min(IW, ox * SW - PW + FW);\n"
            "  float s = 0.0;\n  bool first = true;\n"
            "  for (int y = y0; y < y1; y++)\n"
            "    for (int x = x0; x < x1; x++) {\n"
            "      float v = a[((n * IH + y) * IW + x) * C + k];\n";
        body += max ? "      s = first ? v : max(s, v);\n      first = false;\n    }\n  o[i] = act(s);\n"
                    : "      s += v;\n    }\n  o[i] = act(s / float(max(1, (y1 - y0) * (x1 - x0))));\n";
        const NodeDesc &n = *p.desc;
        add(n.outputs[0], {n.inputs[0]}, elementCount(tensors[n.outputs[0]].dims), o.activation, defs, body);
        return true;
    }

    bool binary(const PreparedNode &p)
    {
        const BinaryData &d = *static_cast<const BinaryData *>(p.data.get());
        const NodeDesc &n = *p.desc;
        const char *op = n.op == kOpAdd ? "+" : n.op == kOpSub ? "-" : "*";
        std::string defs, body = "  int r = i, ia = 0, ib = 0, q;\n";
        for (int k = kMaxBroadcastRank - 1; k >= 0; k--)
            body += "  q = r % " + std::to_string(d.bc.dims[k]) + "; r /= " + std::to_string(d.bc.dims[k]) +
                    "; ia += q * " + std::to_string(d.bc.sa[k]) + "; ib += q * " + std::to_string(d.bc.sb[k]) + ";\n";
        body += std::string("  o[i] = act(a[ia] ") + op + " b[ib]);\n";
        add(n.outputs[0], {n.inputs[0], n.inputs[1]}, elementCount(tensors[n.outputs[0]].dims),
            n.options.activation, defs, body);
        return true;
    }

    bool unary(const PreparedNode &p)
    {
        const NodeDesc &n = *p.desc;
        const Activation a = n.op == kOpRelu ? Activation::Relu : n.op == kOpRelu6 ? Activation::Relu6
                           : n.op == kOpReluN1To1 ? Activation::ReluN1To1 : Activation::None;
        add(n.outputs[0], {n.inputs[0]}, elementCount(tensors[n.outputs[0]].dims), a, "", "  o[i] = act(a[i]);\n");
        if (!steps.empty() && steps.back().out == n.outputs[0])
            steps.back().standalone = a;
        return true;
    }

    bool pad(const PreparedNode &p)
    {
        const NodeDesc &n = *p.desc;
        const TfLiteTensor &in = tensors[n.inputs[0]], &out = tensors[n.outputs[0]];
        const int32_t *pd = dataOf<int32_t>(tensors[n.inputs[1]]);
        int32_t id[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1}, before[4] = {0, 0, 0, 0};
        const size_t off = 4 - in.dims.size();
        for (size_t i = 0; i < in.dims.size(); i++) {
            id[off + i] = in.dims[i];
            od[off + i] = out.dims[i];
            before[off + i] = pd[2 * i];
        }
        std::string body = "  int r = i, q, src = 0; bool inside = true;\n";
        for (int k = 3; k >= 0; k--) {
            body += "  q = r % " + std::to_string(od[k]) + " - " + std::to_string(before[k]) + "; r /= " +
                    std::to_string(od[k]) + ";\n  inside = inside && q >= 0 && q < " + std::to_string(id[k]) + ";\n";
        }
        // Second pass: the source index, once the element is known to be inside.
        body += "  r = i;\n  int scale = 1;\n";
        for (int k = 3; k >= 0; k--)
            body += "  q = r % " + std::to_string(od[k]) + " - " + std::to_string(before[k]) + "; r /= " +
                    std::to_string(od[k]) + "; src += q * scale; scale *= " + std::to_string(id[k]) + ";\n";
        body += "  o[i] = inside ? a[src] : 0.0;\n";
        add(n.outputs[0], {n.inputs[0]}, elementCount(out.dims), Activation::None, "", body);
        return true;
    }

    bool copy(const PreparedNode &p)
    {
        const NodeDesc &n = *p.desc;
        add(n.outputs[0], {n.inputs[0]}, elementCount(tensors[n.outputs[0]].dims), Activation::None, "",
            "  o[i] = a[i];\n");
        return true;
    }

    // One dispatch per input, each writing its slices into the output.
    bool concat(const PreparedNode &p)
    {
        const NodeDesc &n = *p.desc;
        const TfLiteTensor &out = tensors[n.outputs[0]];
        const int32_t rank = int32_t(out.dims.size());
        const int32_t axis = n.options.axis < 0 ? n.options.axis + rank : n.options.axis;
        int64_t inner = 1;
        for (int32_t k = axis + 1; k < rank; k++)
            inner *= out.dims[k];
        const int64_t outChunk = out.dims[axis] * inner;
        int64_t offset = 0;
        for (int32_t t : n.inputs) {
            const int64_t chunk = tensors[t].dims[axis] * inner;
            const std::string body = "  o[(i / " + std::to_string(chunk) + ") * " + std::to_string(outChunk) +
                                     " + " + std::to_string(offset) + " + i % " + std::to_string(chunk) +
                                     "] = a[i];\n";
            add(n.outputs[0], {t}, elementCount(tensors[t].dims), Activation::None, "", body);
            offset += chunk;
        }
        return true;
    }

    bool resize(const PreparedNode &p)
    {
        const NodeDesc &n = *p.desc;
        const TfLiteTensor &in = tensors[n.inputs[0]], &out = tensors[n.outputs[0]];
        const OpOptions &opt = n.options;
        auto scale = [&](int32_t inSize, int32_t outSize) {
            return (opt.alignCorners && outSize > 1) ? float(inSize - 1) / float(outSize - 1)
                                                     : float(inSize) / float(outSize);
        };
        std::string defs = def("IH", in.dims[1]) + def("IW", in.dims[2]) + def("C", in.dims[3]) +
                           def("OH", out.dims[1]) + def("OW", out.dims[2]) + "#define SY " +
                           lit(scale(in.dims[1], out.dims[1])) + "\n#define SX " +
                           lit(scale(in.dims[2], out.dims[2])) + "\n";
        const std::string pos = opt.halfPixelCenters ? "(float(%) + 0.5) * S# - 0.5" : "float(%) * S#";
        auto at = [&](const char *o, const char *s) {
            std::string e = pos;
            e.replace(e.find('%'), 1, o);
            e.replace(e.find('#'), 1, s);
            return e;
        };
        std::string body =
            "  int k = i % C, px = i / C, ox = px % OW, oy = (px / OW) % OH, n = px / (OW * OH);\n"
            "  float fy = " + at("oy", "Y") + ", fx = " + at("ox", "X") + ";\n"
            "  int y0 = max(int(floor(fy)), 0), y1 = min(int(ceil(fy)), IH - 1);\n"
            "  int x0 = max(int(floor(fx)), 0), x1 = min(int(ceil(fx)), IW - 1);\n"
            "  float dy = fy - float(y0), dx = fx - float(x0);\n"
            "  float p00 = a[((n * IH + y0) * IW + x0) * C + k], p01 = a[((n * IH + y0) * IW + x1) * C + k];\n"
            "  float p10 = a[((n * IH + y1) * IW + x0) * C + k], p11 = a[((n * IH + y1) * IW + x1) * C + k];\n"
            "  o[i] = p00 * (1.0 - dy) * (1.0 - dx) + p10 * dy * (1.0 - dx) + p01 * (1.0 - dy) * dx"
            " + p11 * dy * dx;\n";
        add(n.outputs[0], {n.inputs[0]}, elementCount(out.dims), Activation::None, defs, body);
        return true;
    }

    // The node's dispatches, or false with the reason.
    bool node(const PreparedNode &p, std::string &why)
    {
        const NodeDesc &n = *p.desc;
        // Tensors the shaders read or write must be float32; the paddings
        // and sizes are read here.
        const size_t dataInputs = (n.op == kOpPad || n.op == kOpResizeBilinear || n.op == kOpReshape) ? 1
                                                                                                        : n.inputs.size();
        bool ok = n.outputs.size() == 1 && isFloat(n.outputs[0]) && !n.inputs.empty();
        for (size_t k = 0; ok && k < dataInputs; k++)
            ok = n.inputs[k] < 0 ? k == 2 : isFloat(n.inputs[k]);
        if (ok) {
            switch (n.op) {
            case kOpConv2D: return conv(p, false);
            case kOpDepthwiseConv2D: return conv(p, true);
            case kOpMaxPool2D: return pool(p, true);
            case kOpAveragePool2D: return pool(p, false);
            case kOpAdd: case kOpSub: case kOpMul: return binary(p);
            case kOpRelu: case kOpRelu6: case kOpReluN1To1: return unary(p);
            case kOpPad: return pad(p);
            case kOpReshape: case kOpSqueeze: return copy(p);
            case kOpConcatenation: return concat(p);
            case kOpResizeBilinear: return resize(p);
            default: break;
            }
        }
        why = "the GPU delegate cannot run " + opName(n);
        return false;
    }
};

// Folds a standalone activation into the step just before it when that
// step alone writes the activation's input, applies no activation of its
// own, and nothing else reads the input: the step then writes the
// activation's output directly. The values are the same (the activation
// of the same sum), with one dispatch less.
void fuseActivations(std::vector<Step> &steps, const std::vector<int32_t> &outputs)
{
    const std::string plain = "float act(float x) { return x; }";
    std::vector<Step> kept;
    size_t prev = 0;  // index in steps of the step kept last
    for (size_t i = 0; i < steps.size(); i++) {
        Step &s = steps[i];
        const int32_t t = s.in[0];
        bool fuse = s.standalone != Activation::None && !kept.empty() && kept.back().out == t &&
                    kept.back().source.find(plain) != std::string::npos &&
                    std::find(outputs.begin(), outputs.end(), t) == outputs.end();
        for (size_t j = 0; fuse && j < steps.size(); j++)
            if (j != i && j != prev &&
                (steps[j].out == t || steps[j].in[0] == t || steps[j].in[1] == t || steps[j].in[2] == t))
                fuse = false;
        // A step that reads the activation's output cannot take it over.
        for (int32_t k = 0; fuse && k < 3; k++)
            fuse = kept.back().in[k] != s.out;
        if (!fuse) {
            kept.push_back(std::move(s));
            prev = i;
            continue;
        }
        Step &p = kept.back();
        p.source.replace(p.source.find(plain), plain.size(),
                         "float act(float x) { return " + activate(s.standalone) + "; }");
        p.out = s.out;
    }
    steps = std::move(kept);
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

// A storage buffer of the tensor's size, with its data when given.
GLuint makeBuffer(const TfLiteTensor &t, bool withData)
{
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, b);
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(std::max<size_t>(t.bytes, 4)), withData ? t.data : nullptr,
                 GL_DYNAMIC_DRAW);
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
    Builder b{tensors, {}};
    for (size_t i = 0; i < nodes.size(); i++)
        if (!folded[i] && !b.node(nodes[i], why))
            return nullptr;
    if (!glReady(why))
        return nullptr;
    std::unique_ptr<GpuGraph> g(new GpuGraph);
    g->table = JovGPU_getCurrentTableGL();
    g->buffers.assign(tensors.size(), 0);
    fuseActivations(b.steps, outputs);
    g->steps = std::move(b.steps);
    while (glGetError() != GL_NO_ERROR) {
    }
    for (Step &s : g->steps) {
        if (!(s.program = compile(s.source, why)))
            return nullptr;
        if (s.weights) {
            glGenBuffers(1, &s.weightBuffer);
            glBindBuffer(GL_SHADER_STORAGE_BUFFER, s.weightBuffer);
            glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(s.weights->size() * sizeof(float)), s.weights->data(),
                         GL_STATIC_DRAW);
        }
        for (int32_t t : {s.out, s.in[0], s.weights ? -1 : s.in[1], s.in[2]})
            if (t >= 0 && !g->buffers[size_t(t)])
                g->buffers[size_t(t)] = makeBuffer(tensors[size_t(t)], tensors[size_t(t)].constant);
    }
    for (int32_t t : inputs)
        if (g->buffers[size_t(t)])
            g->uploads.push_back(t);
    for (int32_t t : outputs)
        if (g->buffers[size_t(t)] && !tensors[size_t(t)].constant)
            g->downloads.push_back(t);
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
    for (int32_t t : g->uploads) {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, g->buffers[size_t(t)]);
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(tensors[size_t(t)].bytes), tensors[size_t(t)].data);
    }
    for (const Step &s : g->steps) {
        glUseProgram(s.program);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, g->buffers[size_t(s.out)]);
        for (GLuint k = 0; k < 3; k++)
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, k + 1,
                             k == 1 && s.weightBuffer ? s.weightBuffer
                             : s.in[k] >= 0           ? g->buffers[size_t(s.in[k])]
                                                      : g->buffers[size_t(s.out)]);
        if (s.uniformWeights)
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, s.weightBuffer);
        glDispatchCompute(s.groupsX, s.groupsY, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    for (int32_t t : g->downloads) {
        TfLiteTensor &out = tensors[size_t(t)];
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, g->buffers[size_t(t)]);
        const void *p = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(out.bytes), GL_MAP_READ_BIT);
        if (p == nullptr) {
            why = "an output buffer could not be read back";
            return false;
        }
        std::memcpy(out.data, p, out.bytes);
        glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    }
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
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
    if (graph)
        for (const Step &s : graph->steps)
            out.push_back(s.source);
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
    o.inference_preference = 0;   // fast single answer
    o.inference_priority1 = 1;    // maximum precision
    o.inference_priority2 = 3;    // auto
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
    if (!delegate)
        return;
    {
        std::lock_guard<std::mutex> lock(gDelegateMutex);
        if (!gDelegates.erase(delegate))
            return;
    }
    delete delegate;
}

} // extern "C"
