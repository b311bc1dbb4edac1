/*
 * layer.h -- layer classes and layers of the neural-network library: the
 * class registry (one process-wide, filled once with the built-in classes),
 * the eight hooks of a class, JovCNNLayer with its private parameter block,
 * its free data pointer and its typed attributes, and the run of one node
 * (JovCNN_forwardNode). The built-in classes themselves live in layers.h.
 *
 * The process-wide registry is filled once and read afterwards without
 * locks; a layer is used by one run at a time.
 */
#ifndef JOVMIND_LAYER_H
#define JOVMIND_LAYER_H

#include "jovmind/base.h"

#include <jovsal/matrix.h>

JOVMIND_BEGIN_DECLS

/* Kinds of a layer attribute. */
enum {
    JOVCNN_ATTR_NONE = 0, /* not an attribute entry */
    JOVCNN_ATTR_FLOAT = 1, /* a float32 */
    JOVCNN_ATTR_INT = 2, /* an int32 */
    JOVCNN_ATTR_MATRIX = 3 /* a JovMatrix reference held by the layer */
};

/* The hooks of a layer class, in the order of the class record. */
/* Run when a layer of the class is made; non-zero makes creation fail. */
typedef int (*JovCNNLayerInitFunc)(JovCNNLayer *layer);
/* Run when a layer goes, before its parameter block is freed. */
typedef void (*JovCNNLayerDestroyFunc)(JovCNNLayer *layer);
/* Run for the node's layer when a runtime is prepared; non-zero is a
 * failure of that node. */
typedef int (*JovCNNLayerPrepareFunc)(JovCNNRuntime *runtime, JovCNNNode *node, JovCNNLayer *layer);
/* Reserved: no class sets it and nothing calls it. */
typedef void *(*JovCNNLayerReservedFunc)(JovCNNLayer *layer);
/* Writes the class's payload of a layer chunk; negative is failure. */
typedef int (*JovCNNLayerWriteFunc)(JovRiff *writer, JovCNNLayer *layer);
/* Reads that payload and sets the layer up; negative is failure. */
typedef int (*JovCNNLayerReadFunc)(JovRiff *reader, JovCNNLayer *layer);
/* Runs the layer on a set (null: no parents); a new set with one reference
 * for the caller, or null. The inputs are not changed. */
typedef JovMatrixSet *(*JovCNNLayerForwardFunc)(JovCNNRuntime *runtime, JovCNNLayer *layer,
                                                JovMatrixSet *inputs);
/* Runs the layer on one matrix (used only without a forward hook); a new
 * reference, or null to leave this input out. */
typedef JovMatrix *(*JovCNNLayerForwardEachFunc)(JovCNNRuntime *runtime, JovCNNLayer *layer,
                                                 JovMatrix *input);

/* ---- registries and classes ---- */

/* A new empty registry, or null. */
JOVMIND_API JovCNNLayerClassDB *JovCNNLayerClassDB_create(void);
/* Frees a registry made by JovCNNLayerClassDB_create and every class record
 * in it; null is ignored. Layers made from its classes must be gone. */
JOVMIND_API void JovCNNLayerClassDB_release(JovCNNLayerClassDB *db);
/* Fills the process-wide registry with the seventeen built-in classes, once
 * per process (later calls return at once); 0, or -1 when the registry
 * could not be made. */
JOVMIND_API int JovCNNLayerClassDB_registerBuiltins(void);
/* The process-wide registry (filled first), or null when it cannot be made. */
JOVMIND_API JovCNNLayerClassDB *JovCNNLayerClassDB_getDefault(void);
/* The exit hook of the process-wide registry: frees it. Run by the process
 * exit handlers; calling it earlier leaves the registry empty for good. */
JOVMIND_API void JovCNNLayerClassDB_free(void *unused);

/* A zeroed class record under the name (copied), owned by the registry;
 * null for a null registry or name, a name already registered (the existing
 * class is left untouched) or no memory. */
JOVMIND_API JovCNNLayerClass *JovCNNLayerClass_create(JovCNNLayerClassDB *db, const char *name);
/* JovCNNLayerClass_create in the process-wide registry. */
JOVMIND_API JovCNNLayerClass *JovCNNLayerClass_register(const char *name);
/* The class of the name, or null with "invalid layer class '<name>'" logged
 * at error priority. */
JOVMIND_API JovCNNLayerClass *JovCNNLayerClassDB_find(JovCNNLayerClassDB *db, const char *name);
/* JovCNNLayerClassDB_find in the process-wide registry. */
JOVMIND_API JovCNNLayerClass *JovCNNLayerClass_find(const char *name);
/* Walks a registry (null: the process-wide one) in its map's order: the
 * first class, or the class after the given one; null at the end, for an
 * empty registry and for a class of another registry. */
JOVMIND_API JovCNNLayerClass *JovCNNLayerClassDB_getFirst(JovCNNLayerClassDB *db);
JOVMIND_API JovCNNLayerClass *JovCNNLayerClassDB_getNext(JovCNNLayerClassDB *db, JovCNNLayerClass *cls);
/* The class name (borrowed from the registry), or null. */
JOVMIND_API const char *JovCNNLayerClass_name(JovCNNLayerClass *cls);

/* Hook setters return the record (null is accepted and returned). */
JOVMIND_API JovCNNLayerClass *JovCNNLayerClass_setInit(JovCNNLayerClass *cls, JovCNNLayerInitFunc f);
JOVMIND_API JovCNNLayerClass *JovCNNLayerClass_setDestroy(JovCNNLayerClass *cls, JovCNNLayerDestroyFunc f);
JOVMIND_API JovCNNLayerClass *JovCNNLayerClass_setPrepare(JovCNNLayerClass *cls, JovCNNLayerPrepareFunc f);
JOVMIND_API JovCNNLayerClass *JovCNNLayerClass_setReserved(JovCNNLayerClass *cls, JovCNNLayerReservedFunc f);
JOVMIND_API JovCNNLayerClass *JovCNNLayerClass_setWrite(JovCNNLayerClass *cls, JovCNNLayerWriteFunc f);
JOVMIND_API JovCNNLayerClass *JovCNNLayerClass_setRead(JovCNNLayerClass *cls, JovCNNLayerReadFunc f);
JOVMIND_API JovCNNLayerClass *JovCNNLayerClass_setForward(JovCNNLayerClass *cls, JovCNNLayerForwardFunc f);
JOVMIND_API JovCNNLayerClass *JovCNNLayerClass_setForwardEach(JovCNNLayerClass *cls,
                                                              JovCNNLayerForwardEachFunc f);
/* Hook getters: the hook, or null (also for a null record). */
JOVMIND_API JovCNNLayerInitFunc JovCNNLayerClass_getInit(JovCNNLayerClass *cls);
JOVMIND_API JovCNNLayerDestroyFunc JovCNNLayerClass_getDestroy(JovCNNLayerClass *cls);
JOVMIND_API JovCNNLayerPrepareFunc JovCNNLayerClass_getPrepare(JovCNNLayerClass *cls);
JOVMIND_API JovCNNLayerReservedFunc JovCNNLayerClass_getReserved(JovCNNLayerClass *cls);
JOVMIND_API JovCNNLayerWriteFunc JovCNNLayerClass_getWrite(JovCNNLayerClass *cls);
JOVMIND_API JovCNNLayerReadFunc JovCNNLayerClass_getRead(JovCNNLayerClass *cls);
JOVMIND_API JovCNNLayerForwardFunc JovCNNLayerClass_getForward(JovCNNLayerClass *cls);
JOVMIND_API JovCNNLayerForwardEachFunc JovCNNLayerClass_getForwardEach(JovCNNLayerClass *cls);

/* ---- layers ---- */

/* Class "JovCNNLayer"; releasing the last reference runs the class's
 * destroy hook, frees the parameter block and drops every attribute. */
JOVMIND_CLASS_DECLARE(JovCNNLayer);

/* A new layer (one reference) of the class in the process-wide registry, its
 * init hook run; a null name makes a layer without class. Null for an
 * unknown class (logged), a failing init hook or no memory. */
JOVMIND_API JovCNNLayer *JovCNNLayer_createByClass(const char *name);
/* The class record (borrowed), its name, or null. */
JOVMIND_API JovCNNLayerClass *JovCNNLayer_classOf(JovCNNLayer *layer);
JOVMIND_API const char *JovCNNLayer_className(JovCNNLayer *layer);
/* 1 when the layer's class name equals the text, else 0. */
JOVMIND_API int JovCNNLayer_isClass(JovCNNLayer *layer, const char *name);

/* The private parameter block: a new zeroed block of size bytes owned by the
 * layer (an earlier block is freed), or null (size 0, no memory). */
JOVMIND_API void *JovCNNLayer_allocParams(JovCNNLayer *layer, size_t size);
/* The parameter block (borrowed), or null. */
JOVMIND_API void *JovCNNLayer_getParams(JovCNNLayer *layer);
/* The free data pointer (not owned by the layer). */
JOVMIND_API void JovCNNLayer_setData(JovCNNLayer *layer, void *data);
JOVMIND_API void *JovCNNLayer_getData(JovCNNLayer *layer);

/* Attribute setters: the entry, or null on failure. Setting an existing name
 * replaces its value (a replaced matrix is released); a matrix is retained. */
JOVMIND_API JovCNNLayerAttr *JovCNNLayer_setInt(JovCNNLayer *layer, const char *name, int32_t value);
JOVMIND_API JovCNNLayerAttr *JovCNNLayer_setFloat(JovCNNLayer *layer, const char *name, float value);
JOVMIND_API JovCNNLayerAttr *JovCNNLayer_setMatrix(JovCNNLayer *layer, const char *name, JovMatrix *matrix);
/* Attribute getters: the value, or 0, 0.0 or null when the layer or the
 * attribute is missing or of another kind. The matrix is borrowed. */
JOVMIND_API int32_t JovCNNLayer_getInt(JovCNNLayer *layer, const char *name);
JOVMIND_API float JovCNNLayer_getFloat(JovCNNLayer *layer, const char *name);
JOVMIND_API JovMatrix *JovCNNLayer_getMatrix(JovCNNLayer *layer, const char *name);
/* Attribute walk in insertion order (null at the end) and entry access. */
JOVMIND_API JovCNNLayerAttr *JovCNNLayer_findAttr(JovCNNLayer *layer, const char *name);
JOVMIND_API JovCNNLayerAttr *JovCNNLayer_getFirstAttr(JovCNNLayer *layer);
JOVMIND_API JovCNNLayerAttr *JovCNNLayer_getNextAttr(JovCNNLayer *layer, JovCNNLayerAttr *attr);
/* The entry's name (borrowed), its kind (JOVCNN_ATTR_NONE for null) and its
 * matrix (borrowed; null unless a matrix attribute). */
JOVMIND_API const char *JovCNNLayer_getAttrName(JovCNNLayerAttr *attr);
JOVMIND_API int JovCNNLayer_getAttrKind(JovCNNLayerAttr *attr);
JOVMIND_API JovMatrix *JovCNNLayer_getAttrMatrix(JovCNNLayerAttr *attr);

/* Runs the class's write hook: -1 when it returns a negative value, else 0
 * (also without a hook). */
JOVMIND_API int JovCNNLayer_write(JovRiff *writer, JovCNNLayer *layer);
/* Runs the class's read hook and returns 0 whatever the hook returns. */
JOVMIND_API int JovCNNLayer_read(JovRiff *reader, JovCNNLayer *layer);

/* Runs one node: gathers the outputs the runtime keeps for the edges from
 * its parents, calls the class's forward hook (or forwardEach per matrix,
 * or passes the inputs through), logs and profiles the time under the class
 * name. The output set with one reference for the caller, or null. */
JOVMIND_API JovMatrixSet *JovCNN_forwardNode(JovCNN *network, JovCNNRuntime *runtime, JovCNNNode *node);

JOVMIND_END_DECLS

#endif /* JOVMIND_LAYER_H */
