/*
 * draw.cpp -- the widget's fixed-function drawing subcommands: immediate
 * mode, display lists, texture environment, blending, lights, materials,
 * fog, indexed elements from tensors and the frame snapshot into a Tk
 * photo. All run with the widget's context current; they map onto GL 1.x
 * calls of the compatibility profile. Shader programs and textures are not
 * here.
 */
#include "scenetcl_int.h"

// Must stand before the GL headers: it makes them declare prototypes for later entry points such
// as glBindBuffer and glBindVertexArray, which drawElements calls directly.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovsal/assert.h>
#include <jovsal/tensor.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The order is that of the GL primitive constants, which run without gaps from GL_POINTS (0) to
// GL_POLYGON (9). Callers add the index to GL_POINTS, so "quads" at index 7 becomes GL_QUADS.
// Moving or inserting a name would select wrong primitives.
const char *const kPrimitives[] = {"points",    "lines",          "line_loop",    "line_strip", "triangles",
                                   "triangle_strip", "triangle_fan", "quads",   "quad_strip", "polygon",
                                   nullptr};

// Parses as a double and narrows to float. On failure *out is left untouched and Tcl's message
// stays in the interpreter.
int getFloat(Tcl_Interp *interp, Tcl_Obj *value, float *out)
{
    double number = 0;
    if (Tcl_GetDoubleFromObj(interp, value, &number) != TCL_OK) {
        return TCL_ERROR;
    }
    *out = static_cast<float>(number);
    return TCL_OK;
}

/* count numbers as words 2.. or one vector word; usage otherwise. */
int getNumbers(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int count, const char *usage,
               float *out)
{
    // Three words can only mean the vector form: callers ask for 2 or 3 numbers, so the
    // spelled-out form has 4 or 5 words.
    if (objc == 3) {
        return SceneTcl_getVector(interp, scene->state, objv[2], count, out);
    }
    if (objc != 2 + count) {
        Tcl_WrongNumArgs(interp, 2, objv, usage);
        return TCL_ERROR;
    }
    for (int i = 0; i < count; ++i) {
        if (getFloat(interp, objv[2 + i], &out[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Checks for exactly one argument after the subcommand. Callers put it first in an || chain, so
// objv[2] is read only once it is known to exist.
bool oneArg(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *usage)
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, usage);
        return false;
    }
    return true;
}

/* A frame is being drawn: a snapshot now reads the back buffer. */
void drawing(Scene *scene)
{
    // Scene_takePhoto tests this flag before it copies from the window. begin, lcall and element
    // clear it; vertex and the other per-vertex commands do not, as they rely on begin having done
    // so.
    scene->frameShown = 0;
}

/* Drops a tensor reference at the end of the scope. */
struct TensorRelease {
    // unique_ptr calls this only for a non-null pointer, so a failed lookup needs no separate
    // case.
    void operator()(JovTensor *tensor) const { JovTensor_release(tensor); }
};
using TensorRef = std::unique_ptr<JovTensor, TensorRelease>;

/* One -vertices / -normals / -texcoords array copied tight as floats. */
struct FloatArray {
    std::vector<float> data;
    int rows = -1; /* -1: not given */
};

/* Reads an n x columns tensor value into a tight float copy. */
int readRows(Scene *scene, Tcl_Interp *interp, Tcl_Obj *value, int columns, FloatArray *out)
{
    // Built before the lookup and held by its own reference, so the single decrement at the end is
    // right on both paths: it frees an unused message, while one set as the result lives on
    // through the interpreter's reference.
    Tcl_Obj *message = Tcl_ObjPrintf("expected an n x %d tensor", columns);
    Tcl_IncrRefCount(message);
    TensorRef tensor(SceneTcl_getTensor(interp, scene->state, value));
    // The null test comes first because the later calls need a tensor. Type, rank and column count
    // must all match before a row is copied; nothing is converted.
    bool ok = tensor != nullptr && JovTensor_type(tensor.get()) == JOVTENSOR_FLOAT &&
              JovTensor_rank(tensor.get()) == 2 &&
              JovTensor_dimension(tensor.get(), 1) == static_cast<uint32_t>(columns);
    if (ok) {
        uint32_t rows = JovTensor_dimension(tensor.get(), 0);
        out->data.resize(static_cast<size_t>(rows) * columns);
        // Each row's address is asked of the tensor, so rows need not be adjacent in the source;
        // only the floats within a row are taken to be. The copy has no gaps, which the zero
        // strides in drawElements depend on.
        for (uint32_t i = 0; i < rows; ++i) {
            std::memcpy(&out->data[static_cast<size_t>(i) * columns], JovTensor_data1(tensor.get(), i),
                        sizeof(float) * columns);
        }
        out->rows = static_cast<int>(rows);
    } else if (tensor != nullptr || Tcl_GetCharLength(Tcl_GetObjResult(interp)) == 0) {
        // Reached when a tensor was found but has the wrong type or shape, or when the lookup
        // failed without a message. If the lookup did leave a message, that one is kept.
        Tcl_SetObjResult(interp, message);
    }
    Tcl_DecrRefCount(message);
    return ok ? TCL_OK : TCL_ERROR;
}

/* The arrays of one `element` call. */
struct ElementArrays {
    FloatArray vertices, normals, texcoords;
    std::vector<uint8_t> colors;
    bool haveColors = false;
    std::vector<GLushort> indices;
    bool haveIndices = false;
};

// Turns a list of n colours into 4n bytes in RGBA order. haveColors is set only after the whole
// list parsed, and also for an empty list, which indicesFit then rejects because no index is below
// zero colours.
int readColors(Tcl_Interp *interp, Tcl_Obj *value, ElementArrays *arrays)
{
    Tcl_Size count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, value, &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    arrays->colors.resize(static_cast<size_t>(count) * 4);
    for (Tcl_Size i = 0; i < count; ++i) {
        if (Scene_getColorBytes(interp, items[i], &arrays->colors[static_cast<size_t>(i) * 4]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    arrays->haveColors = true;
    return TCL_OK;
}

// Stores the indices as 16-bit values, matching the GL_UNSIGNED_SHORT that drawElements passes. An
// empty list is accepted here and turned down by Scene_elementCmd.
int readIndices(Tcl_Interp *interp, Tcl_Obj *value, ElementArrays *arrays)
{
    Tcl_Size count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, value, &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    arrays->indices.resize(static_cast<size_t>(count));
    for (Tcl_Size i = 0; i < count; ++i) {
        int index = 0;
        if (Tcl_GetIntFromObj(interp, items[i], &index) != TCL_OK) {
            return TCL_ERROR;
        }
        // The test has to precede the narrowing: 65536 cast to GLushort would become 0 and
        // silently pick the first vertex.
        if (index < 0 || index > 65535) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("index %d out of range 0 to 65535", index));
            return TCL_ERROR;
        }
        arrays->indices[static_cast<size_t>(i)] = static_cast<GLushort>(index);
    }
    arrays->haveIndices = true;
    return TCL_OK;
}

/* The option words of `element` (from word 3). */
int readElementOptions(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], ElementArrays *arrays)
{
    // The position in this table is the case number in the switch below and the slot in seen, so
    // all three change together. It is static because Tcl_GetIndexFromObj may cache the table's
    // address in the word object.
    static const char *const options[] = {"-vertices", "-normals", "-texcoords", "-colors", "-indices", nullptr};
    bool seen[5] = {false, false, false, false, false};
    // Words come in pairs, the option at i and its value at i + 1; an option left without a value
    // is reported before anything is read from beyond objv.
    for (int i = 3; i < objc; i += 2) {
        int option = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("missing argument after %s option", options[option]));
            return TCL_ERROR;
        }
        // Works on the matched index, not the spelling, so an abbreviation such as -v followed by
        // -vertices also counts as a repeat.
        if (seen[option]) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("option %s given twice", options[option]));
            return TCL_ERROR;
        }
        seen[option] = true;
        Tcl_Obj *value = objv[i + 1];
        int status = TCL_OK;
        switch (option) {
        case 0: status = readRows(scene, interp, value, 3, &arrays->vertices); break;
        case 1: status = readRows(scene, interp, value, 3, &arrays->normals); break;
        case 2: status = readRows(scene, interp, value, 2, &arrays->texcoords); break;
        case 3: status = readColors(interp, value, arrays); break;
        default: status = readIndices(interp, value, arrays); break;
        }
        if (status != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/* 1 when every index fits every given array. */
bool indicesFit(const ElementArrays &arrays)
{
    // Comparing the largest index alone is enough, since the indices are unsigned. An empty list
    // would leave 0 here, but the caller has ruled that out beforehand.
    GLushort largest = 0;
    for (GLushort index : arrays.indices) {
        largest = index > largest ? index : largest;
    }
    // A row count of -1 marks an array that was not given and is skipped. With 4 rows, a largest
    // index of 3 passes and 4 fails; an array given with 0 rows fails for every index.
    for (const FloatArray *array : {&arrays.vertices, &arrays.normals, &arrays.texcoords}) {
        if (array->rows >= 0 && largest >= array->rows) {
            return false;
        }
    }
    // Colours take four bytes each: 3 colours are 12 bytes, 12 / 4 = 3, so the largest index
    // allowed is 2.
    return !arrays.haveColors || largest < arrays.colors.size() / 4;
}

/* Client-side arrays and indices: Mesa refuses client pointers while the
 * widget's vertex array object (or a buffer) is bound, so the default
 * object and no buffers are bound around the draw and restored after. */
void drawElements(GLenum mode, const ElementArrays &arrays)
{
    GLint vertexArray = 0;
    GLint arrayBuffer = 0;
    GLint elementBuffer = 0;
    // The element buffer binding belongs to the vertex array object. Switching to object 0 before
    // querying it means the value saved below is the default object's, and the widget's own object
    // is never altered.
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glBindVertexArray(0);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
    // With a buffer bound, GL would take the pointers below as offsets into that buffer instead of
    // addresses in client memory.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    struct Client {
        GLenum state;
        bool on;
    } clients[] = {{GL_VERTEX_ARRAY, arrays.vertices.rows >= 0},
                   {GL_NORMAL_ARRAY, arrays.normals.rows >= 0},
                   {GL_TEXTURE_COORD_ARRAY, arrays.texcoords.rows >= 0},
                   {GL_COLOR_ARRAY, arrays.haveColors}};
    // Only the arrays that were given are enabled; GL would otherwise fetch through a pointer this
    // call never set. The fixed order of clients is what ties clients[0] to [3] to the pointer
    // calls that follow.
    for (const Client &client : clients) {
        if (client.on) {
            glEnableClientState(client.state);
        }
    }
    if (clients[0].on) {
        glVertexPointer(3, GL_FLOAT, 0, arrays.vertices.data.data());
    }
    if (clients[1].on) {
        glNormalPointer(GL_FLOAT, 0, arrays.normals.data.data());
    }
    if (clients[2].on) {
        glTexCoordPointer(2, GL_FLOAT, 0, arrays.texcoords.data.data());
    }
    if (clients[3].on) {
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, arrays.colors.data());
    }
    // GL reads the client memory during this call, not when the pointers were set, so the vectors
    // in arrays must stay alive and unresized until it returns.
    glDrawElements(mode, static_cast<GLsizei>(arrays.indices.size()), GL_UNSIGNED_SHORT, arrays.indices.data());
    // The pointers refer to vectors that die with the caller's ElementArrays. Leaving an array
    // enabled would let a later draw on the default object read freed memory.
    for (const Client &client : clients) {
        if (client.on) {
            glDisableClientState(client.state);
        }
    }
    // The element buffer goes back while object 0 is still bound, because that is where it was
    // read. Rebinding the widget's object first would write this binding into that object instead.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    glBindVertexArray(static_cast<GLuint>(vertexArray));
}

/* The light options from word `first`. */
int lightOptions(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first, GLenum light)
{
    // The order groups the options by value kind, and the code below tests index ranges: 0 to 2
    // are colours, 3 and 4 vectors, the rest single numbers. names must keep the same order.
    static const char *const options[] = {"-ambient",  "-diffuse",  "-specular", "-position", "-direction",
                                          "-exponent", "-cutoff",   "-constant", "-linear",   "-quadratic",
                                          nullptr};
    static const GLenum names[] = {GL_AMBIENT,       GL_DIFFUSE,     GL_SPECULAR,           GL_POSITION,
                                   GL_SPOT_DIRECTION, GL_SPOT_EXPONENT, GL_SPOT_CUTOFF, GL_CONSTANT_ATTENUATION,
                                   GL_LINEAR_ATTENUATION, GL_QUADRATIC_ATTENUATION};
    // Each option is applied as soon as it is read. If a later one is bad, the earlier ones stay
    // in effect; if one is repeated, the last value wins.
    for (int i = first; i < objc; i += 2) {
        int option = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "flag", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("missing argument after %s option", options[option]));
            return TCL_ERROR;
        }
        Tcl_Obj *value = objv[i + 1];
        // The zeros matter for a three-number position: its fourth component stays 0, which GL
        // takes as a directional light. So {0 0 1} gives a direction, while {0 0 1 1} gives a
        // light at that point.
        float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (option <= 2) {
            if (Scene_getColorf(interp, value, v, nullptr) != TCL_OK) {
                return TCL_ERROR;
            }
            glLightfv(light, names[option], v);
        } else if (option <= 4) {
            Tcl_Size length = 0;
            // Only -position may have four components. The length is asked with no interpreter, so
            // a value that is not a list leaves no error and is tried as a three-component vector.
            int count = option == 3 && Tcl_ListObjLength(nullptr, value, &length) == TCL_OK && length == 4 ? 4 : 3;
            if (SceneTcl_getVector(interp, scene->state, value, count, v) != TCL_OK) {
                return TCL_ERROR;
            }
            // GL transforms a position or spot direction by the modelview matrix current at this
            // moment, so the view must be set up before the light is placed.
            glLightfv(light, names[option], v);
        } else {
            if (getFloat(interp, value, v) != TCL_OK) {
                return TCL_ERROR;
            }
            glLightf(light, names[option], v[0]);
        }
    }
    return TCL_OK;
}

} // namespace

// Opens a primitive that SceneCmd_end closes. The mode is fully checked before any state changes,
// so a bad word leaves neither GL nor insideBegin inside a primitive.
int SceneCmd_begin(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int mode = 0;
    if (!oneArg(interp, objc, objv, "mode") ||
        Tcl_GetIndexFromObj(interp, objv[2], kPrimitives, "flag", 0, &mode) != TCL_OK) {
        return TCL_ERROR;
    }
    drawing(scene);
    glBegin(GL_POINTS + static_cast<GLenum>(mode));
    scene->insideBegin = 1;
    return TCL_OK;
}

// Closes the primitive and clears insideBegin in step with GL, so the flag mirrors whether a
// glBegin is open.
int SceneCmd_end(Scene *scene, Tcl_Interp *, int, Tcl_Obj *const[])
{
    glEnd();
    scene->insideBegin = 0;
    return TCL_OK;
}

// Reserves one list id, starts recording and returns the id for use with lcall and ldelete. GL
// gives 0 when it cannot supply an id, and 0 is never a valid list. GL_COMPILE records the
// commands without executing them.
int SceneCmd_lbegin(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    GLuint id = glGenLists(1);
    if (id == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to generate a display list Id", -1));
        return TCL_ERROR;
    }
    glNewList(id, GL_COMPILE);
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(id));
    return TCL_OK;
}

// Ends the recording begun by lbegin; only from here on does the id stand for the recorded
// commands.
int SceneCmd_lend(Scene *, Tcl_Interp *, int, Tcl_Obj *const[])
{
    glEndList();
    return TCL_OK;
}

// Deletes the ids one by one, so those before a malformed word are already gone when the error
// returns. GL silently ignores ids that name no list, and no ids at all is a success.
int SceneCmd_ldelete(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    for (int i = 2; i < objc; ++i) {
        int id = 0;
        if (Tcl_GetIntFromObj(interp, objv[i], &id) != TCL_OK) {
            return TCL_ERROR;
        }
        glDeleteLists(static_cast<GLuint>(id), 1);
    }
    return TCL_OK;
}

// Runs the lists in argument order, each as soon as its id parses, so lists before a malformed
// word have already drawn. Ids of 0 or below are skipped, and GL ignores a positive id with no
// list.
int SceneCmd_lcall(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    drawing(scene);
    for (int i = 2; i < objc; ++i) {
        int id = 0;
        if (Tcl_GetIntFromObj(interp, objv[i], &id) != TCL_OK) {
            return TCL_ERROR;
        }
        if (id > 0) {
            glCallList(static_cast<GLuint>(id));
        }
    }
    return TCL_OK;
}

// Emits one vertex, given as three words or one vector. GL attaches the current colour, normal and
// texture coordinates at this call, so a script must set those first.
int SceneCmd_vertex(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    float v[3];
    if (getNumbers(scene, interp, objc, objv, 3, "x y z", v) != TCL_OK) {
        return TCL_ERROR;
    }
    glVertex3f(v[0], v[1], v[2]);
    return TCL_OK;
}

// Sets the current normal, which stays in force for all following vertices until changed. The
// values are passed on without normalising.
int SceneCmd_normal(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    float v[3];
    if (getNumbers(scene, interp, objc, objv, 3, "x y z", v) != TCL_OK) {
        return TCL_ERROR;
    }
    glNormal3f(v[0], v[1], v[2]);
    return TCL_OK;
}

int SceneCmd_texcoords(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    float v[2];
    if (getNumbers(scene, interp, objc, objv, 2, "x y", v) != TCL_OK) {
        return TCL_ERROR;
    }
    glTexCoord2f(v[0], v[1]);
    return TCL_OK;
}

// Sets the current colour from four bytes; GL maps 0 to 255 onto 0.0 to 1.0.
int SceneCmd_color(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    uint8_t rgba[4];
    if (!oneArg(interp, objc, objv, "color") || Scene_getColorBytes(interp, objv[2], rgba) != TCL_OK) {
        return TCL_ERROR;
    }
    glColor4ub(rgba[0], rgba[1], rgba[2], rgba[3]);
    return TCL_OK;
}

// Sets the constant colour of the texture environment, which among the modes of SceneCmd_texmode
// only "blend" uses.
int SceneCmd_texcolor(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    float rgba[4];
    if (!oneArg(interp, objc, objv, "color") || Scene_getColorf(interp, objv[2], rgba, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, rgba);
    return TCL_OK;
}

int SceneCmd_texmode(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // names and modes run in parallel: the index matched in the first picks the GL constant from
    // the second.
    static const char *const names[] = {"decal", "replace", "modulate", "blend", nullptr};
    static const GLenum modes[] = {GL_DECAL, GL_REPLACE, GL_MODULATE, GL_BLEND};
    int index = 0;
    if (!oneArg(interp, objc, objv, "mode") ||
        Tcl_GetIndexFromObj(interp, objv[2], names, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<float>(modes[index]));
    return TCL_OK;
}

int SceneCmd_blendfunc(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Source and destination have separate tables because their choices differ: dst_color and
    // src_alpha_saturate are offered only for the source, src_color only for the destination. Each
    // name table must stay in step with its factor table.
    static const char *const sources[] = {"zero", "one", "dst_color", "one_minus_dst_color", "src_alpha",
                                          "one_minus_src_alpha", "dst_alpha", "one_minus_dst_alpha",
                                          "src_alpha_saturate", nullptr};
    static const GLenum sourceFactors[] = {GL_ZERO, GL_ONE, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,
                                           GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                                           GL_SRC_ALPHA_SATURATE};
    static const char *const destinations[] = {"zero", "one", "src_color", "one_minus_src_color", "src_alpha",
                                               "one_minus_src_alpha", "dst_alpha", "one_minus_dst_alpha",
                                               nullptr};
    static const GLenum destinationFactors[] = {GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                                GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
                                                GL_ONE_MINUS_DST_ALPHA};
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "srcmode destmode");
        return TCL_ERROR;
    }
    int source = 0;
    int destination = 0;
    if (Tcl_GetIndexFromObj(interp, objv[2], sources, "sfactor", 0, &source) != TCL_OK ||
        Tcl_GetIndexFromObj(interp, objv[3], destinations, "dfactor", 0, &destination) != TCL_OK) {
        return TCL_ERROR;
    }
    // This sets only the factors; blending itself is switched on elsewhere. With src_alpha and
    // one_minus_src_alpha, a source alpha of 0.25 gives a quarter of the new colour plus three
    // quarters of the old.
    glBlendFunc(sourceFactors[source], destinationFactors[destination]);
    return TCL_OK;
}

int SceneCmd_material(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-side",     "-ambient",   "-diffuse", "-specular",
                                          "-emission", "-shininess", "-texture", nullptr};
    // The zeros keep the table aligned with options; -side and -texture have no material parameter
    // and never look up their entry.
    static const GLenum names[] = {0, GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION, GL_SHININESS, 0};
    static const char *const sides[] = {"front", "back", "both", nullptr};
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "-option value ?-option value ...?");
        return TCL_ERROR;
    }
    // Options take effect one at a time, so an error in a later pair leaves the earlier parameters
    // set.
    for (int i = 2; i < objc; i += 2) {
        int option = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "flag", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("missing argument after %s option", options[option]));
            return TCL_ERROR;
        }
        Tcl_Obj *value = objv[i + 1];
        int index = 0;
        float v[4];
        if (option == 0) {
            /* The side is checked; parameters go to the front face. */
            if (Tcl_GetIndexFromObj(interp, value, sides, "option", 0, &index) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (option <= 4) {
            if (Scene_getColorf(interp, value, v, nullptr) != TCL_OK) {
                return TCL_ERROR;
            }
            glMaterialfv(GL_FRONT, names[option], v);
        } else if (option == 5) {
            if (getFloat(interp, value, v) != TCL_OK) {
                return TCL_ERROR;
            }
            glMaterialf(GL_FRONT, GL_SHININESS, v[0]);
        } else {
            SceneTexture *texture = SceneTexture_find(scene, Tcl_GetString(value));
            if (texture == nullptr) {
                Tcl_SetObjResult(interp, Tcl_NewStringObj("texture not found", -1));
                return TCL_ERROR;
            }
            // The binding outlasts the command: the texture stays bound on the active unit until
            // something else is bound there.
            glBindTexture(GL_TEXTURE_2D, texture->id);
        }
    }
    return TCL_OK;
}

int SceneCmd_light(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?lightid? -option value ?-option value ...?");
        return TCL_ERROR;
    }
    int id = -1;
    // The id is optional. It is parsed without an interpreter so that a word like -diffuse leaves
    // no error and selects light 0 with options from word 2. A number outside 0 to 7 takes the
    // same path and is then refused as an unknown flag.
    if (Tcl_GetIntFromObj(nullptr, objv[2], &id) == TCL_OK && id >= 0 && id <= 7) {
        return lightOptions(scene, interp, objc, objv, 3, GL_LIGHT0 + static_cast<GLenum>(id));
    }
    return lightOptions(scene, interp, objc, objv, 2, GL_LIGHT0);
}

int SceneCmd_fog(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    /* The widget's fixed view volume. */
    const float nearPlane = 0.01f;
    const float farPlane = 10.0f;
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "-option value ?-option value ...?");
        return TCL_ERROR;
    }
    const float color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_DENSITY, 0.6f);
    // The start is 0.01 + 0.7 * 9.99 = 7.003. Linear fog therefore leaves nearer fragments
    // unchanged, is about half strength at 8.5 and complete at 10.
    glFogf(GL_FOG_START, nearPlane + 0.7f * (farPlane - nearPlane));
    glFogf(GL_FOG_END, farPlane);
    glFogfv(GL_FOG_COLOR, color);
    glHint(GL_FOG_HINT, GL_DONT_CARE);
    return TCL_OK;
}

int Scene_elementCmd(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "mode ?options ...?");
        return TCL_ERROR;
    }
    int mode = 0;
    if (Tcl_GetIndexFromObj(interp, objv[2], kPrimitives, "flag", 0, &mode) != TCL_OK) {
        return TCL_ERROR;
    }
    // The mode is word 2, so fewer than five words cannot hold even one option with its value.
    if (objc < 5) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("null element", -1));
        return TCL_ERROR;
    }
    // All input is copied and checked here before the first GL call, so a failing command draws
    // nothing and leaves GL state alone.
    ElementArrays arrays;
    if (readElementOptions(scene, interp, objc, objv, &arrays) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!arrays.haveIndices || arrays.indices.empty()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("null element", -1));
        return TCL_ERROR;
    }
    // GL does not check indices against client arrays; one that is too large would make it read
    // past the end of a vector.
    if (!indicesFit(arrays)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("indices out of bound", -1));
        return TCL_ERROR;
    }
    drawing(scene);
    drawElements(GL_POINTS + static_cast<GLenum>(mode), arrays);
    return TCL_OK;
}

/* True when the top-left width x height pixels of the window are mapped
 * and inside its screen: the X server gives the image of nothing else. */
static bool onScreen(Tk_Window tkwin, int width, int height)
{
    // A window can be mapped while an ancestor is not, and is then invisible, so each level is
    // checked up to and including the toplevel.
    for (Tk_Window w = tkwin; w != nullptr; w = Tk_Parent(w)) {
        if (!Tk_IsMapped(w)) {
            return false;
        }
        if (Tk_IsTopLevel(w)) {
            break;
        }
    }
    int x = 0, y = 0;
    Tk_GetRootCoords(tkwin, &x, &y);
    Screen *screen = Tk_Screen(tkwin);
    // The far edges are tested too: a window at x = 1800 and 200 wide ends at 2000 and fails on a
    // screen 1920 wide.
    return x >= 0 && y >= 0 && static_cast<long>(x) + width <= WidthOfScreen(screen) &&
           static_cast<long>(y) + height <= HeightOfScreen(screen);
}

int SceneCmd_takephoto(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (!oneArg(interp, objc, objv, "name")) {
        return TCL_ERROR;
    }
    return Scene_takePhoto(scene, interp, Tcl_GetString(objv[2]));
}

// Copies the frame into an existing photo, reading either from the window or from a GL buffer. The
// photo is looked up first, so an unknown name is an error even while the widget has no size.
int Scene_takePhoto(Scene *scene, Tcl_Interp *interp, const char *name)
{
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, name);
    if (photo == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("image \"%s\" doesn't exist or is not a photo image", name));
        return TCL_ERROR;
    }
    int width = scene->width;
    int height = scene->height;
    // A widget without an area has nothing to copy; this counts as success and leaves the photo as
    // it was.
    if (width <= 0 || height <= 0) {
        return TCL_OK;
    }
    // The cast makes the whole product size_t, so large sizes do not overflow int; 640 x 480 needs
    // 1228800 bytes. With nothrow, a failed allocation becomes a Tcl error rather than an
    // exception crossing into Tcl's C code.
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[static_cast<size_t>(width) * height * 4]);
    if (pixels == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for the photo", -1));
        return TCL_ERROR;
    }
    /* After a swap the front buffer of a double-buffered GLX window reads
     * black on Mesa: what was shown comes from the window itself. */
    bool fromWindow = scene->doubleBuffer && scene->frameShown && !scene->pbuffer &&
                      width <= Tk_Width(scene->tkwin) && height <= Tk_Height(scene->tkwin) &&
                      onScreen(scene->tkwin, width, height) &&
                      SceneP_readWindow(scene->platform, width, height, pixels.get()) == 0;
    // Also reached when the window copy was tried and failed; glReadPixels then overwrites the
    // whole buffer. Window rows skip the flip below and are used in the order they arrive.
    if (!fromWindow) {
        // This attribute group holds the read buffer selected next, so the pop gives back the
        // caller's choice.
        glPushAttrib(GL_PIXEL_MODE_BIT);
        glReadBuffer(scene->doubleBuffer && !scene->pbuffer ? GL_BACK : GL_FRONT);
        // Pack settings are client state, which glPushAttrib does not cover, so they need this
        // second stack.
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        // These settings make GL write rows back to back. RGBA rows are always a multiple of 4
        // bytes, so an alignment of 4 adds no padding, and a row length of 0 means the width
        // passed to glReadPixels.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.get());
        glPopClientAttrib();
        glPopAttrib();
        /* GL rows run bottom-up; the photo's top-down. */
        size_t pitch = static_cast<size_t>(width) * 4;
        std::vector<uint8_t> row(pitch);
        // Swaps rows from the outside in, with row as the spare. For a height of 5, rows 0 and 4
        // then 1 and 3 change places, and the middle row 2 stays.
        for (int i = 0; i < height / 2; ++i) {
            uint8_t *a = pixels.get() + pitch * i;
            uint8_t *b = pixels.get() + pitch * (height - 1 - i);
            std::memcpy(row.data(), a, pitch);
            std::memcpy(a, b, pitch);
            std::memcpy(b, row.data(), pitch);
        }
    }
    Tk_PhotoImageBlock block{};
    block.pixelPtr = pixels.get();
    block.width = width;
    block.height = height;
    block.pitch = width * 4;
    block.pixelSize = 4;
    // Byte positions of red, green, blue and alpha within each four-byte pixel, matching GL_RGBA
    // with unsigned bytes.
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // COMPOSITE_SET replaces the photo's pixels, alpha included, instead of blending over them. Tk
    // copies the block, so pixels can be freed on return.
    return Tk_PhotoPutBlock(interp, photo, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET);
}
