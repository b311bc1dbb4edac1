/*
 * shader.cpp -- the widget's programmable-pipeline subcommands: `program`
 * (compile through the GPU layer's shader prelude, link, select, list the
 * active variables), `bindattribute` (draw arrays of vertex attributes taken
 * from tensors through the widget's attribute buffer) and `binduniform`
 * (set a uniform of the current program from a value of the right shape).
 * Programs live in the widget's "prog" name map. Textures are not here.
 */
#include "scenetcl_int.h"

// This has to stand before the two GL headers: glext.h declares the prototypes of the newer entry
// points, such as the shader and buffer calls used below, when it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovsal/assert.h>
#include <jovsal/log.h>
#include <jovsal/tensor.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

const char kTag[] = "scene";

// The order is that of GL's primitive constants, GL_POINTS (0) to GL_POLYGON (9), because
// bindattribute adds the index found here to GL_POINTS. "triangles" is index 4, which is
// GL_TRIANGLES. Reordering or inserting a name would draw the wrong primitive. The null ends the
// table for Tcl's index lookup.
const char *const kPrimitives[] = {"points",         "lines",        "line_loop", "line_strip",
                                   "triangles",      "triangle_strip", "triangle_fan", "quads",
                                   "quad_strip",     "polygon",      nullptr};

// Lets a TensorRef own one tensor reference, so that the early error returns below drop it without
// a release call of their own.
struct TensorRelease {
    void operator()(JovTensor *tensor) const { JovTensor_release(tensor); }
};
using TensorRef = std::unique_ptr<JovTensor, TensorRelease>;

/* Detaches and deletes the shaders and the program; the context is current. */
void freeProgram(const SceneProgram &record)
{
    // Zero names are skipped, so a half-built record from programCreate can be passed at whatever
    // stage creation stopped. Detaching comes first because GL merely flags an attached shader for
    // deletion and keeps it until it is detached.
    for (GLuint shader : {record.vertex, record.fragment}) {
        if (shader != 0) {
            if (record.program != 0) {
                glDetachShader(record.program, shader);
            }
            glDeleteShader(shader);
        }
    }
    // GL puts off deleting a program that is current until another one is selected, so deleting
    // the program in use does not disturb drawing with it.
    if (record.program != 0) {
        glDeleteProgram(record.program);
    }
}

/* Appends a GL info log of more than one character to errorInfo. */
void appendLog(Tcl_Interp *interp, GLuint object, bool shader)
{
    GLint length = 0;
    if (shader) {
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    // GL counts the terminating null in the length, so 1 means an empty log and 0 means no log at
    // all.
    if (length <= 1) {
        return;
    }
    std::string text(static_cast<size_t>(length), '\0');
    if (shader) {
        glGetShaderInfoLog(object, length, nullptr, text.data());
    } else {
        glGetProgramInfoLog(object, length, nullptr, text.data());
    }
    // Cuts the string at the first null, which drops the terminator GL wrote into the buffer.
    text.resize(std::strlen(text.c_str()));
    Tcl_AddErrorInfo(interp, ("\n" + text).c_str());
}

/* A shader of the stage from header + source: 0 without error for an
 * absent or empty source, 0 with the message on failure (log in errorInfo). */
GLuint compileShader(Tcl_Interp *interp, GLenum stage, Tcl_Obj *header, Tcl_Obj *source, bool *failed)
{
    unsigned int shader = 0;
    *failed = Scene_compileShader(interp, stage, header != nullptr ? Tcl_GetString(header) : nullptr,
                                  source != nullptr ? Tcl_GetString(source) : nullptr, &shader) != TCL_OK;
    return shader;
}

// Compiles the stages given, links them and files the result under a fresh name, which becomes the
// Tcl result. The record gathers GL names as they are made, and the failure paths after
// compilation start hand it to freeProgram, so a failed create leaves no GL object and no map
// entry behind.
int programCreate(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-vertex",   "-vertexheader",   "-fragment", "-fragmentheader",
                                          "-geometry", "-geometryheader", nullptr};
    // Indexed like options: a stage's source sits at an even index and its header right after it,
    // so 2 is the fragment source and 3 the fragment header. An option not given stays null, and a
    // repeated one keeps its last value.
    Tcl_Obj *values[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    for (int i = 3; i + 1 < objc; i += 2) {
        int option = 0;
        // With flags 0 Tcl takes unique abbreviations too. "-vertex" is an exact match although
        // "-vertexheader" starts with it, while "-v" is ambiguous and fails.
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        values[option] = objv[i + 1];
    }
    SceneProgram record;
    bool failed = false;
    record.vertex = compileShader(interp, GL_VERTEX_SHADER, values[1], values[0], &failed);
    // The fragment stage is skipped after a vertex failure, so the vertex message stays the
    // result.
    if (!failed) {
        record.fragment = compileShader(interp, GL_FRAGMENT_SHADER, values[3], values[2], &failed);
    }
    if (failed) {
        freeProgram(record);
        return TCL_ERROR;
    }
    record.program = glCreateProgram();
    // Stays 0 when glCreateProgram gives no name, so that case and a failed link share the error
    // path below.
    GLint linked = 0;
    if (record.program != 0) {
        for (GLuint shader : {record.vertex, record.fragment}) {
            if (shader != 0) {
                glAttachShader(record.program, shader);
            }
        }
        glLinkProgram(record.program);
        glGetProgramiv(record.program, GL_LINK_STATUS, &linked);
    }
    if (!linked) {
        // The log has to be read before freeProgram deletes the program that holds it.
        if (record.program != 0) {
            appendLog(interp, record.program, false);
        }
        freeProgram(record);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("program link failed", -1));
        return TCL_ERROR;
    }
    if (scene->programs == nullptr) {
        scene->programs = new (std::nothrow) std::map<std::string, SceneProgram>();
        if (scene->programs == nullptr) {
            freeProgram(record);
            Tcl_SetObjResult(interp, Tcl_NewStringObj("internal allocation error", -1));
            return TCL_ERROR;
        }
    }
    JOV_ASSERT(record.program != 0);
    // The counter is not wound back when a program is deleted, so a script holding the name of a
    // deleted program does not reach a newer one through it.
    std::string name = Scene_nextName(*scene->programs, "prog", &scene->programCounter);
    (*scene->programs)[name] = record;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
    return TCL_OK;
}

// Answers a pointer into the widget's map, or null for an unknown name or when no map was made
// yet. It stays good while other programs are added, as a std::map does not move its entries, but
// ends when this entry is erased.
const SceneProgram *findProgram(Scene *scene, Tcl_Obj *name)
{
    if (scene->programs == nullptr) {
        return nullptr;
    }
    auto found = scene->programs->find(Tcl_GetString(name));
    return found != scene->programs->end() ? &found->second : nullptr;
}

// Sets the message and answers TCL_ERROR, so callers can return its result directly.
int invalidProgram(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid program  \"%s\"", Tcl_GetString(name)));
    return TCL_ERROR;
}

// Script-side names for the type codes GL reports. A code without a case becomes "unknown" rather
// than an error, so one unusual variable does not stop the whole listing.
const char *typeName(GLenum type)
{
    switch (type) {
    case GL_FLOAT: return "float";
    case GL_INT: return "int";
    case GL_UNSIGNED_INT: return "uint";
    case GL_FLOAT_VEC2: return "vec2";
    case GL_FLOAT_VEC3: return "vec3";
    case GL_FLOAT_VEC4: return "vec4";
    case GL_INT_VEC2: return "ivec2";
    case GL_INT_VEC3: return "ivec3";
    case GL_INT_VEC4: return "ivec4";
    case GL_BOOL: return "bool";
    case GL_BOOL_VEC2: return "bvec2";
    case GL_BOOL_VEC3: return "bvec3";
    case GL_BOOL_VEC4: return "bvec4";
    case GL_FLOAT_MAT2: return "mat2x2";
    case GL_FLOAT_MAT3: return "mat3x3";
    case GL_FLOAT_MAT4: return "mat4x4";
    case GL_SAMPLER_2D: return "sampler2d";
    case GL_SAMPLER_CUBE: return "cubetexture";
    default: return "unknown";
    }
}

// Selects a program by its "prog" name or by a plain GL number. A missing or empty argument leaves
// program at 0, which deselects the current one.
int programUse(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 4) {
        Tcl_WrongNumArgs(interp, 3, objv, "?program?");
        return TCL_ERROR;
    }
    GLuint program = 0;
    if (objc == 4 && Tcl_GetCharLength(objv[3]) > 0) {
        const SceneProgram *found = findProgram(scene, objv[3]);
        int number = 0;
        if (found != nullptr) {
            // The map is asked first and the integer reading is a fallback. Tcl_GetIntFromObj gets
            // no interpreter, so a word that is no number leaves no message and the "invalid
            // program" one is set instead.
            program = found->program;
        } else if (Tcl_GetIntFromObj(nullptr, objv[3], &number) == TCL_OK) {
            program = static_cast<GLuint>(number);
        } else {
            return invalidProgram(interp, objv[3]);
        }
    }
    glUseProgram(program);
    JovGPU_checkGLError("GL error in scene at %s:%d", "framework/scene/lang/tcl/src/shader", 428);
    return TCL_OK;
}

/* One name-value pair of bindattribute. */
struct AttribBinding {
    // Holds the reference from the checking pass to the upload pass, so the data outlives the loop
    // that looked it up.
    TensorRef tensor;
    GLint location = -1;
    int rows = 0;
    int components = 0;
    GLsizei stride = 0;
    size_t size = 0;
    // Byte position of this binding's block in the attribute buffer that the bindings of one call
    // share.
    size_t offset = 0;
};

/* Rows, components, stride and size from the tensor's shape. */
void shapeBinding(AttribBinding *binding)
{
    // Rows become vertices and columns components. A 100 x 3 tensor with a pitch of 12 bytes gives
    // 100 rows, 3 components, stride 12 and size 1200. A tensor of rank 3 or more matches no
    // branch and keeps size 0, which makes the caller skip it.
    JovTensor *tensor = binding->tensor.get();
    uint32_t rank = JovTensor_rank(tensor);
    if (rank == 0) {
        // A scalar is one vertex with one component; 4 is the byte size of the single float.
        binding->rows = 1, binding->components = 1, binding->stride = 0, binding->size = 4;
    } else if (rank == 1) {
        uint32_t pitch = JovTensor_pitch(tensor, 0);
        // A flat vector is taken as one vertex, its elements being the components, not as a list
        // of one-component vertices.
        binding->rows = 1;
        binding->components = static_cast<int>(JovTensor_dimension(tensor, 0));
        binding->stride = static_cast<GLsizei>(pitch);
        binding->size = static_cast<size_t>(binding->components) * pitch;
    } else if (rank == 2) {
        uint32_t pitch = JovTensor_pitch(tensor, 0);
        binding->rows = static_cast<int>(JovTensor_dimension(tensor, 0));
        binding->components = static_cast<int>(JovTensor_dimension(tensor, 1));
        binding->stride = static_cast<GLsizei>(pitch);
        binding->size = static_cast<size_t>(binding->rows) * pitch;
    }
}

} // namespace

// Compiles one stage through JovGPU_loadShader. On success the caller owns the shader in
// *shaderOut. Having no source counts as success with 0 there, so callers have to look at the
// status and not at the shader to notice a failure.
int Scene_compileShader(Tcl_Interp *interp, unsigned int stage, const char *header, const char *source,
                        unsigned int *shaderOut)
{
    *shaderOut = 0;
    if (source == nullptr || *source == '\0') {
        return TCL_OK;
    }
    GLuint shader = glCreateShader(stage);
    const char *headers[1] = {header != nullptr ? header : ""};
    // An absent or empty header is passed as a count of 0, so the loader sees no header text.
    int headerCount = header != nullptr && *header != '\0' ? 1 : 0;
    const char *sources[1] = {source};
    if (shader != 0 && JovGPU_loadShader(shader, stage, headerCount, headers, nullptr, 1, sources, nullptr) == 0) {
        *shaderOut = shader;
        return TCL_OK;
    }
    Tcl_ResetResult(interp);
    if (shader != 0) {
        // Both logs are fetched while the shader still exists; deleting it would discard them.
        JovGPU_getShaderInfoLog(shader);
        appendLog(interp, shader, true);
        glDeleteShader(shader);
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s shader compilation failed",
                                           stage == GL_VERTEX_SHADER ? "vertex" : "fragment"));
    return TCL_ERROR;
}

// Lists the uniforms, or the attributes when uniforms is 0, of the program current in the context,
// which need not be one from the widget's map. Each item is {name type size location}, where size
// is the array length and 1 for a plain variable.
int Scene_listActiveVariables(Tcl_Interp *interp, int uniforms)
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid program", -1));
        return TCL_ERROR;
    }
    GLint count = 0;
    GLint longest = 0;
    glGetProgramiv(program, uniforms ? GL_ACTIVE_UNIFORMS : GL_ACTIVE_ATTRIBUTES, &count);
    glGetProgramiv(program, uniforms ? GL_ACTIVE_UNIFORM_MAX_LENGTH : GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &longest);
    // GL's longest name length includes the terminator. The extra byte and the minimum of 1 keep
    // the buffer non-empty even when the program has no active variables.
    std::vector<char> name(static_cast<size_t>(longest > 0 ? longest : 1) + 1);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        name[0] = '\0';
        if (uniforms) {
            glGetActiveUniform(program, i, static_cast<GLsizei>(name.size()), nullptr, &size, &type, name.data());
        } else {
            glGetActiveAttrib(program, i, static_cast<GLsizei>(name.size()), nullptr, &size, &type, name.data());
        }
        // Type and name are cleared before the query, so an entry GL did not fill in is recognised
        // here and left out.
        if (type == 0 || name[0] == '\0') {
            continue;
        }
        // Built-in variables such as gl_Vertex can be active as well; GL gives them no location,
        // so they are listed with -1.
        GLint location = uniforms ? glGetUniformLocation(program, name.data())
                                  : glGetAttribLocation(program, name.data());
        Tcl_Obj *item[4] = {Tcl_NewStringObj(name.data(), -1), Tcl_NewStringObj(typeName(type), -1),
                            Tcl_NewIntObj(size), Tcl_NewIntObj(location)};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(4, item));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int SceneCmd_program(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const commands[] = {"create", "delete", "use", "uniforms", "attributes", nullptr};
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "command ?arg arg ...?");
        return TCL_ERROR;
    }
    int command = 0;
    if (Tcl_GetIndexFromObj(interp, objv[2], commands, "command", 0, &command) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (command) {
    case 0:
        return programCreate(scene, interp, objc, objv);
    case 1: {
        if (objc != 4) {
            Tcl_WrongNumArgs(interp, 3, objv, "program");
            return TCL_ERROR;
        }
        const SceneProgram *found = findProgram(scene, objv[3]);
        if (found == nullptr) {
            return invalidProgram(interp, objv[3]);
        }
        // found points into the map, so the GL objects are freed before the entry is erased.
        freeProgram(*found);
        scene->programs->erase(Tcl_GetString(objv[3]));
        return TCL_OK;
    }
    case 2:
        return programUse(scene, interp, objc, objv);
    // Indices 3 (uniforms) and 4 (attributes) end up here, and the comparison turns them into the
    // flag. A new subcommand appended to the table would need its own case above this one.
    default:
        return Scene_listActiveVariables(interp, command == 3 ? 1 : 0);
    }
}

// Works in two passes. The first checks the pairs and lays them out one after another without
// changing GL state, so a bad name or value fails before anything is uploaded. The second fills
// the buffer, points the attributes into it and draws.
int Scene_bindAttributeCmd(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "mode ?name value ...?");
        return TCL_ERROR;
    }
    // After the three leading words the rest must form pairs: "bindattribute points pos" has 4
    // words and leaves 1, which is refused. A mode without pairs passes and ends in the warning
    // below.
    if ((objc - 3) % 2 != 0) {
        Tcl_WrongNumArgs(interp, 2, objv, "mode name value ?name value ...?");
        return TCL_ERROR;
    }
    int mode = 0;
    if (Tcl_GetIndexFromObj(interp, objv[2], kPrimitives, "flag", 0, &mode) != TCL_OK) {
        return TCL_ERROR;
    }
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("no current program", -1));
        return TCL_ERROR;
    }
    std::vector<AttribBinding> bindings(static_cast<size_t>((objc - 3) / 2));
    size_t total = 0;
    for (size_t k = 0; k < bindings.size(); ++k) {
        AttribBinding &binding = bindings[k];
        const char *name = Tcl_GetString(objv[3 + 2 * k]);
        binding.location = glGetAttribLocation(static_cast<GLuint>(program), name);
        if (binding.location == -1) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("attribute \"%s\" not found", name));
            return TCL_ERROR;
        }
        binding.tensor.reset(SceneTcl_getTensor(interp, scene->state, objv[4 + 2 * k]));
        // The elements go to GL as raw GL_FLOAT bytes, so a tensor of another element type is
        // refused instead of converted.
        if (binding.tensor == nullptr || JovTensor_type(binding.tensor.get()) != JOVTENSOR_FLOAT) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("no such vector", -1));
            return TCL_ERROR;
        }
        shapeBinding(&binding);
        // Blocks are packed end to end: with sizes 1200 and 1600 the second one starts at 1200 and
        // the buffer needs 2800 bytes.
        binding.offset = total;
        total += binding.size;
    }
    if (scene->attribBuffer == 0) {
        glGenBuffers(1, &scene->attribBuffer);
    }
    glBindBuffer(GL_ARRAY_BUFFER, scene->attribBuffer);
    // Gives the buffer a new store of the full size without content; the loop below then copies
    // each block into its place.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(total), nullptr, GL_STATIC_DRAW);
    scene->attribBufferSize = total;
    // -1 stands for "no usable binding yet". Afterwards it holds the smallest row count, so that
    // no array is read past its end: 100 positions with 80 colours draw 80 vertices.
    int count = -1;
    for (AttribBinding &binding : bindings) {
        if (binding.size == 0) {
            continue;
        }
        // Copies the block in one piece, any padding between rows included, which is why the
        // pointer call below passes the pitch as stride.
        glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(binding.offset),
                        static_cast<GLsizeiptr>(binding.size), JovTensor_data(binding.tensor.get(), 0, nullptr));
        glEnableVertexAttribArray(static_cast<GLuint>(binding.location));
        // While a buffer is bound to GL_ARRAY_BUFFER the last argument is a byte offset into that
        // buffer and not an address.
        glVertexAttribPointer(static_cast<GLuint>(binding.location), binding.components, GL_FLOAT, GL_FALSE,
                              binding.stride, reinterpret_cast<const void *>(binding.offset));
        count = count < 0 || binding.rows < count ? binding.rows : count;
    }
    if (count >= 1) {
        // New drawing means the frame last shown is out of date, so the flag is cleared before the
        // draw call.
        scene->frameShown = 0;
        glDrawArrays(GL_POINTS + static_cast<GLenum>(mode), 0, count);
    } else {
        // Having nothing to draw is logged but is no script error; the command still answers
        // TCL_OK.
        JovLog_print(JOVLOG_WARNING, kTag, "invalid number of elements in draw");
    }
    // Enabled arrays and the buffer binding are context state, so both are undone here; otherwise
    // later draws in this context would still read from this buffer.
    for (AttribBinding &binding : bindings) {
        if (binding.size > 0) {
            glDisableVertexAttribArray(static_cast<GLuint>(binding.location));
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return TCL_OK;
}

// The map pointer and the buffer name are reset after release, so a second call finds nothing to
// free and a later command would make them anew.
void SceneShader_freeResources(Scene *scene)
{
    if (scene->programs != nullptr) {
        for (auto &entry : *scene->programs) {
            freeProgram(entry.second);
        }
        delete scene->programs;
        scene->programs = nullptr;
    }
    if (scene->attribBuffer != 0) {
        glDeleteBuffers(1, &scene->attribBuffer);
        scene->attribBuffer = 0;
    }
}

namespace {

/* Shape of a uniform type: components (rows x columns for matrices; rows
 * 0 for scalars and vectors) and whether it takes ints. */
struct UniformShape {
    int rows;
    int columns;
    bool integer;
};

// Looks up the value shape of a GL type. Samplers are not in the table, so they have to be handled
// before this call, as binduniform does for its two sampler types. For a type not found, *shape is
// left as it was.
bool uniformShape(GLenum type, UniformShape *shape)
{
    struct Row {
        GLenum type;
        UniformShape shape;
    };
    static const Row rows[] = {
        {GL_FLOAT, {0, 1, false}},        {GL_FLOAT_VEC2, {0, 2, false}},   {GL_FLOAT_VEC3, {0, 3, false}},
        {GL_FLOAT_VEC4, {0, 4, false}},   {GL_INT, {0, 1, true}},           {GL_BOOL, {0, 1, true}},
        {GL_INT_VEC2, {0, 2, true}},      {GL_INT_VEC3, {0, 3, true}},      {GL_INT_VEC4, {0, 4, true}},
        {GL_BOOL_VEC2, {0, 2, true}},     {GL_BOOL_VEC3, {0, 3, true}},     {GL_BOOL_VEC4, {0, 4, true}},
        {GL_FLOAT_MAT2, {2, 2, false}},   {GL_FLOAT_MAT3, {3, 3, false}},   {GL_FLOAT_MAT4, {4, 4, false}},
        {GL_FLOAT_MAT2x3, {2, 3, false}}, {GL_FLOAT_MAT2x4, {2, 4, false}}, {GL_FLOAT_MAT3x2, {3, 2, false}},
        {GL_FLOAT_MAT3x4, {3, 4, false}}, {GL_FLOAT_MAT4x2, {4, 2, false}}, {GL_FLOAT_MAT4x3, {4, 3, false}},
    };
    for (const Row &row : rows) {
        if (row.type == type) {
            *shape = row.shape;
            return true;
        }
    }
    return false;
}

/* Checks the tensor's shape against the uniform's (n array elements): the
 * accepted shapes, else the rank or dimension message. */
bool checkUniformShape(Tcl_Interp *interp, JovTensor *tensor, const UniformShape &shape, int n)
{
    // Builds the wanted dimensions outermost first: array length, matrix rows, columns. Four vec3
    // elements want [4, 3], a single mat4 wants [4, 4], and a single float wants no dimensions at
    // all, which is a scalar.
    std::vector<int> want;
    if (n > 1) {
        want.push_back(n);
    }
    if (shape.rows > 0) {
        want.push_back(shape.rows);
        want.push_back(shape.columns);
    } else if (shape.columns > 1 || n > 1) {
        if (shape.columns > 1) {
            want.push_back(shape.columns);
        }
    }
    int rank = static_cast<int>(JovTensor_rank(tensor));
    std::vector<int> got;
    for (int i = 0; i < rank; ++i) {
        got.push_back(static_cast<int>(JovTensor_dimension(tensor, i)));
    }
    /* n = 1 also takes a leading dimension of 1 (and a scalar a [1]). */
    if (n == 1 && rank == static_cast<int>(want.size()) + 1 && got[0] == 1) {
        // Drops the extra leading 1, so a vec3 takes [1, 3] like [3]. Dimension numbers in the
        // message below are therefore counted without it, while the rank message reports the rank
        // as given.
        got.erase(got.begin());
    }
    if (got.size() != want.size()) {
        Tcl_AppendResult(interp, Tcl_GetString(Tcl_ObjPrintf("invalid rank, expected %d but got %d",
                                                             static_cast<int>(want.size()), rank)),
                         nullptr);
        return false;
    }
    for (size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) {
            Tcl_AppendResult(interp, Tcl_GetString(Tcl_ObjPrintf("invalid dimension %d, expected %d but got %d",
                                                                 static_cast<int>(i), want[i], got[i])),
                             nullptr);
            return false;
        }
    }
    return true;
}

// Sends n elements to the current program. Its callers must have checked the shape, as GL reads n
// times the component count from the vector without knowing its length.
void uploadUniform(GLint location, GLenum type, const UniformShape &shape, int n, const std::vector<float> &f,
                   const std::vector<GLint> &ints)
{
    if (shape.integer) {
        // Bool uniforms come this way too, since GL accepts the integer calls for them, so the
        // column count alone picks the call.
        switch (shape.columns) {
        case 1: glUniform1iv(location, n, ints.data()); break;
        case 2: glUniform2iv(location, n, ints.data()); break;
        case 3: glUniform3iv(location, n, ints.data()); break;
        default: glUniform4iv(location, n, ints.data()); break;
        }
        return;
    }
    switch (type) {
    case GL_FLOAT: glUniform1fv(location, n, f.data()); break;
    case GL_FLOAT_VEC2: glUniform2fv(location, n, f.data()); break;
    case GL_FLOAT_VEC3: glUniform3fv(location, n, f.data()); break;
    case GL_FLOAT_VEC4: glUniform4fv(location, n, f.data()); break;
    // With GL_FALSE GL takes the data column by column, so row i of the tensor becomes column i of
    // the matrix. GL_FLOAT_MAT2x3 has 2 columns of 3 values, which matches its 2 x 3 entry in the
    // shape table.
    case GL_FLOAT_MAT2: glUniformMatrix2fv(location, n, GL_FALSE, f.data()); break;
    case GL_FLOAT_MAT3: glUniformMatrix3fv(location, n, GL_FALSE, f.data()); break;
    case GL_FLOAT_MAT4: glUniformMatrix4fv(location, n, GL_FALSE, f.data()); break;
    case GL_FLOAT_MAT2x3: glUniformMatrix2x3fv(location, n, GL_FALSE, f.data()); break;
    case GL_FLOAT_MAT2x4: glUniformMatrix2x4fv(location, n, GL_FALSE, f.data()); break;
    case GL_FLOAT_MAT3x2: glUniformMatrix3x2fv(location, n, GL_FALSE, f.data()); break;
    case GL_FLOAT_MAT3x4: glUniformMatrix3x4fv(location, n, GL_FALSE, f.data()); break;
    case GL_FLOAT_MAT4x2: glUniformMatrix4x2fv(location, n, GL_FALSE, f.data()); break;
    default: glUniformMatrix4x3fv(location, n, GL_FALSE, f.data()); break;
    }
}

/* Every element of the tensor in index order, as floats and as ints. */
void readElements(JovTensor *tensor, std::vector<float> *f, std::vector<GLint> *ints)
{
    // Steps an index through the tensor with the last axis fastest: a 2 x 3 tensor is read as 00,
    // 01, 02, 10, 11, 12. The first element is read before any bound is tested, so no dimension
    // may be 0; the shape check made beforehand sees to that.
    int rank = static_cast<int>(JovTensor_rank(tensor));
    std::vector<int32_t> index(static_cast<size_t>(rank), 0);
    int32_t type = JovTensor_type(tensor);
    while (true) {
        const void *address = JovTensor_data(tensor, rank, index.data());
        // Goes through double because that holds float and 32-bit integer values exactly. The
        // integer copy then drops the fraction, so 2.9 becomes 2. An element type not listed reads
        // as 0.
        double value = type == JOVTENSOR_FLOAT    ? *static_cast<const float *>(address)
                       : type == JOVTENSOR_DOUBLE ? *static_cast<const double *>(address)
                       : type == JOVTENSOR_INT    ? *static_cast<const int32_t *>(address)
                                                  : 0.0;
        f->push_back(static_cast<float>(value));
        ints->push_back(static_cast<GLint>(value));
        int axis = rank - 1;
        // Raises the last axis and, where it reaches its dimension, resets it and carries to the
        // axis before. A carry out of axis 0 makes axis -1, which ends the walk; a scalar has axis
        // -1 from the start and gives one element.
        while (axis >= 0 && ++index[axis] >= static_cast<int32_t>(JovTensor_dimension(tensor, axis))) {
            index[axis--] = 0;
        }
        if (axis < 0) {
            return;
        }
    }
}

} // namespace

// Converts a script value to a tensor that fits a uniform of glType with count array elements. On
// success the caller owns the reference in *tensorOut; on failure that is null and the result
// holds a message.
int Scene_uniformTensor(Tcl_Interp *interp, Scene *scene, Tcl_Obj *value, unsigned int glType, int count,
                        JovTensor **tensorOut)
{
    *tensorOut = nullptr;
    UniformShape shape{};
    if (!uniformShape(glType, &shape)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("uniform of unsupported type", -1));
        return TCL_ERROR;
    }
    TensorRef tensor(SceneTcl_getTensor(interp, scene->state, value));
    if (tensor == nullptr) {
        /* An empty value converts to no tensor without a message of its own. */
        if (Tcl_GetCharLength(Tcl_GetObjResult(interp)) == 0) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("expected a tensor value", -1));
        }
        return TCL_ERROR;
    }
    // checkUniformShape appends to the result, so text left from the conversion has to go first.
    Tcl_ResetResult(interp);
    if (!checkUniformShape(interp, tensor.get(), shape, count > 1 ? count : 1)) {
        return TCL_ERROR;
    }
    *tensorOut = tensor.release();
    return TCL_OK;
}

// Finds the uniform in the current program, then sets it: a 2-D sampler from a texture name, other
// types from a tensor whose shape must match.
int Scene_bindUniformCmd(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "name value");
        return TCL_ERROR;
    }
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("no current program", -1));
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[2]);
    GLint location = glGetUniformLocation(static_cast<GLuint>(program), name);
    if (location == -1) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("uniform \"%s\" not found", name));
        return TCL_ERROR;
    }
    // The location alone tells neither type nor array length, so the active uniforms are searched
    // for the name. The loop stops at the match, leaving that uniform's type and size in the
    // variables.
    GLint count = 0;
    GLint longest = 0;
    glGetProgramiv(static_cast<GLuint>(program), GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(static_cast<GLuint>(program), GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::vector<char> active(static_cast<size_t>(longest > 0 ? longest : 1) + 1);
    GLenum type = 0;
    GLint size = 0;
    bool found = false;
    for (GLint i = 0; i < count && !found; ++i) {
        GLsizei length = 0;
        glGetActiveUniform(static_cast<GLuint>(program), static_cast<GLuint>(i), static_cast<GLsizei>(active.size()),
                           &length, &size, &type, active.data());
        /* GL reports an array uniform as "name[0]": the bare name finds it too. */
        size_t given = std::strlen(name);
        // The reported length excludes the terminator. For "lights" (6) an active "lights[0]" has
        // length 9, which is 6 + 3, and the rest is compared with "[0]". "light" does not match
        // it, as 9 is neither 5 nor 8.
        found = std::strncmp(active.data(), name, given) == 0 &&
                (static_cast<size_t>(length) == given ||
                 (static_cast<size_t>(length) == given + 3 && std::strcmp(active.data() + given, "[0]") == 0));
    }
    if (!found) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("uniform \"%s\" not active", name));
        return TCL_ERROR;
    }
    if (type == GL_SAMPLER_CUBE) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("uniform of type GL_SAMPLER_CUBE not supported", -1));
        return TCL_ERROR;
    }
    if (type == GL_SAMPLER_2D) {
        SceneTexture *texture = SceneTexture_find(scene, Tcl_GetString(objv[3]));
        if (texture == nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("no such texture", -1));
            return TCL_ERROR;
        }
        // The texture goes to the unit that is active now, and the sampler gets that unit's index:
        // with GL_TEXTURE0 + 3 active it is set to 3. Several samplers therefore need a different
        // active unit chosen before each call.
        GLint unit = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        unit = unit < GL_TEXTURE0 ? GL_TEXTURE0 : unit;
        glActiveTexture(static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, texture->id);
        glUniform1i(location, unit - GL_TEXTURE0);
        return TCL_OK;
    }
    UniformShape shape{};
    if (!uniformShape(type, &shape)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("uniform of unsupported type", -1));
        return TCL_ERROR;
    }
    JovTensor *converted = nullptr;
    if (Scene_uniformTensor(interp, scene, objv[3], type, size, &converted) != TCL_OK) {
        return TCL_ERROR;
    }
    // Takes over the reference from Scene_uniformTensor, so it is released on return, after the
    // elements have been copied out.
    TensorRef tensor(converted);
    std::vector<float> floats;
    std::vector<GLint> ints;
    readElements(tensor.get(), &floats, &ints);
    uploadUniform(location, type, shape, size, floats, ints);
    return TCL_OK;
}
