/*
 * layer.cpp -- JovCNNLayer: its class, private parameter block, data pointer
 * and typed attributes (16-byte records in an insertion-ordered hash map),
 * the payload hooks' entry points, and the run of one node with its timing
 * and profile. The registry is in layerclass.cpp, the node walk of a whole
 * network in runtime_run.cpp.
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

#include <jovsal/hashmap.h>
#include <jovsal/jtime.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>

#include <cstring>

// Builds, describes, stores and runs one layer object, whose behaviour comes from the hooks of its
// class. Creation attaches a retained class and runs its init hook; destruction runs the class's
// destroy hook and then frees what the layer holds. Attributes pass through one pair of helpers
// that write and read fixed-size records in a map, and the map entry itself serves as the public
// attribute handle. Running a node collects the outputs its parents left for it, hands them to a
// forward hook or passes them on unchanged, and records the time taken.
struct JovCNNLayer {
    JovCNNLayerClass *cls; /* borrowed from the process-wide registry */
    void *params; /* owned JovMem block */
    void *data; /* not owned */
    JovHashmap *attrs; /* name -> AttrRecord, made on first use */
};

namespace {

/* One attribute as stored in the map (copied in, 16 bytes). */
struct AttrRecord {
    // A JOVCNN_ATTR_ value telling which union member is valid; only a matrix record carries a
    // reference to release.
    int32_t kind;
    int32_t unused;
    union {
        float f;
        int32_t i;
        JovMatrix *matrix;
    } value;
};
// With 8-byte pointers this is 4 + 4 + 8 bytes. recordOf accepts a value by this exact length, so
// the layout and that check must change together.
static_assert(sizeof(AttrRecord) == 16, "attribute records are 16 bytes");

// Gives null for a null entry, an entry without a value, or a value of another length. The result
// points at the map's own bytes, so it must not be used after the entry is replaced or removed.
const AttrRecord *recordOf(JovHashmapEntry *entry)
{
    int32_t length = 0;
    const void *bytes = entry != nullptr ? JovHashmap_value(entry, &length) : nullptr;
    return bytes != nullptr && length == static_cast<int32_t>(sizeof(AttrRecord))
               ? static_cast<const AttrRecord *>(bytes)
               : nullptr;
}

/* Element release and update: a matrix value goes with its entry or when
 * replaced. */
void releaseAttr(JovHashmapEntry *entry, void *)
{
    const AttrRecord *record = recordOf(entry);
    if (record != nullptr && record->kind == JOVCNN_ATTR_MATRIX) {
        JovMatrix_release(record->value.matrix);
    }
}

// Sets no field, yet attrMap tests attrs against null and JovCNNLayer_allocParams frees the old
// params, so both depend on the object's memory starting out zeroed.
void *layerInit(void *object)
{
    return object;
}

void layerDestroy(void *object)
{
    auto *layer = static_cast<JovCNNLayer *>(object);
    JovCNNLayerDestroyFunc destroy = JovCNNLayerClass_getDestroy(layer->cls);
    // The class hook goes first, while params, attributes and class are still in place for it to
    // use.
    if (destroy != nullptr) {
        destroy(layer);
    }
    JovMem_free(layer->params);
    layer->params = nullptr;
    JovHashmap_release(layer->attrs);
    layer->attrs = nullptr;
    // The class reference goes last because the destroy hook called above came from that class.
    jovmind_releaseLayerClass(layer->cls);
    layer->cls = nullptr;
}

JovHashmap *attrMap(JovCNNLayer *layer)
{
    if (layer->attrs == nullptr) {
        JovHashmap *map = JovHashmap_create();
        if (map == nullptr) {
            return nullptr;
        }
        // The same callback serves removal and replacement, so a matrix reference is dropped
        // exactly once whichever way its record leaves the map.
        JovHashmap_setElementReleaseFunc(map, releaseAttr, nullptr);
        JovHashmap_setElementUpdateFunc(map, releaseAttr, nullptr);
        // The layer receives the map only after linking succeeds; a failure leaves attrs null, and
        // the next set tries again from the start.
        if (JovHashmap_link(map) != 0) {
            JovHashmap_release(map);
            return nullptr;
        }
        layer->attrs = map;
    }
    return layer->attrs;
}

// Finds or adds the entry first and stores the record second. On null the map has not taken the
// record, so a matrix reference inside it still belongs to the caller.
JovCNNLayerAttr *setAttr(JovCNNLayer *layer, const char *name, const AttrRecord &record)
{
    JovHashmap *map = layer != nullptr && name != nullptr ? attrMap(layer) : nullptr;
    if (map == nullptr) {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_put(map, name, -1, nullptr);
    if (entry == nullptr) {
        return nullptr;
    }
    if (JovHashmap_setValue(map, entry, &record, sizeof(record)) != 0) {
        /* The entry keeps its former value; a new, empty entry goes. */
        if (recordOf(entry) == nullptr) {
            JovHashmap_remove(map, entry);
        }
        return nullptr;
    }
    // The handle is the map entry under another type, with no allocation of its own; it is valid
    // only while that entry stays in the map.
    return reinterpret_cast<JovCNNLayerAttr *>(entry);
}

// The kind must match exactly, with no conversion: an attribute set as int 3 is not found when
// asked for as float. Reading never creates the map.
const AttrRecord *getAttr(JovCNNLayer *layer, const char *name, int32_t kind)
{
    if (layer == nullptr || name == nullptr || layer->attrs == nullptr) {
        return nullptr;
    }
    const AttrRecord *record = recordOf(JovHashmap_find(layer->attrs, name, -1));
    return record != nullptr && record->kind == kind ? record : nullptr;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovCNNLayer, "JovCNNLayer", sizeof(JovCNNLayer), layerInit, layerDestroy, nullptr)

/* ---- creation and class ---- */

JovCNNLayer *JovCNNLayer_createByClass(const char *name)
{
    // Stays null when no name is given, which makes a layer without a class; a name that is not
    // registered fails instead.
    JovCNNLayerClass *cls = nullptr;
    if (name != nullptr) {
        cls = JovCNNLayerClass_find(name);
        if (cls == nullptr) {
            return nullptr;
        }
    }
    jovmind::LayerRef layer(JovCNNLayer_allocate());
    if (!layer) {
        return nullptr;
    }
    // Retained before init runs, so that the release in layerDestroy is balanced even when init
    // fails and the layer is dropped.
    jovmind_retainLayerClass(cls);
    layer.get()->cls = cls;
    JovCNNLayerInitFunc init = JovCNNLayerClass_getInit(cls);
    if (init != nullptr && init(layer.get()) != 0) {
        return nullptr;
    }
    return layer.take();
}

JovCNNLayerClass *JovCNNLayer_classOf(JovCNNLayer *layer)
{
    return layer != nullptr ? layer->cls : nullptr;
}

const char *JovCNNLayer_className(JovCNNLayer *layer)
{
    return layer != nullptr ? JovCNNLayerClass_name(layer->cls) : nullptr;
}

int JovCNNLayer_isClass(JovCNNLayer *layer, const char *name)
{
    const char *own = JovCNNLayer_className(layer);
    return own != nullptr && name != nullptr && std::strcmp(own, name) == 0 ? 1 : 0;
}

void *JovCNNLayer_allocParams(JovCNNLayer *layer, size_t size)
{
    if (layer == nullptr || size == 0) {
        return nullptr;
    }
    // The new zeroed block is obtained before the old one is freed, so a failure leaves the old
    // parameters usable. Success invalidates earlier params pointers, and the old contents are not
    // carried over.
    void *block = JovMem_calloc(1, size);
    if (block == nullptr) {
        return nullptr;
    }
    JovMem_free(layer->params);
    layer->params = block;
    return block;
}

void *JovCNNLayer_getParams(JovCNNLayer *layer)
{
    return layer != nullptr ? layer->params : nullptr;
}

void JovCNNLayer_setData(JovCNNLayer *layer, void *data)
{
    if (layer != nullptr) {
        layer->data = data;
    }
}

void *JovCNNLayer_getData(JovCNNLayer *layer)
{
    return layer != nullptr ? layer->data : nullptr;
}

/* ---- attributes ---- */

JovCNNLayerAttr *JovCNNLayer_setInt(JovCNNLayer *layer, const char *name, int32_t value)
{
    AttrRecord record{};
    record.kind = JOVCNN_ATTR_INT;
    record.value.i = value;
    return setAttr(layer, name, record);
}

JovCNNLayerAttr *JovCNNLayer_setFloat(JovCNNLayer *layer, const char *name, float value)
{
    AttrRecord record{};
    record.kind = JOVCNN_ATTR_FLOAT;
    record.value.f = value;
    return setAttr(layer, name, record);
}

JovCNNLayerAttr *JovCNNLayer_setMatrix(JovCNNLayer *layer, const char *name, JovMatrix *matrix)
{
    if (matrix == nullptr) {
        return nullptr;
    }
    AttrRecord record{};
    record.kind = JOVCNN_ATTR_MATRIX;
    // The new reference is taken before the old record is released. If the same matrix is set
    // again under its name and the map holds the only reference, the count goes 1, 2, 1 rather
    // than touching 0.
    record.value.matrix = JovMatrix_retain(matrix);
    JovCNNLayerAttr *attr = setAttr(layer, name, record);
    if (attr == nullptr) {
        // The record was not stored, so the reference taken above is given back here.
        JovMatrix_release(matrix);
    }
    return attr;
}

int32_t JovCNNLayer_getInt(JovCNNLayer *layer, const char *name)
{
    const AttrRecord *record = getAttr(layer, name, JOVCNN_ATTR_INT);
    // A missing attribute and one of another kind both read as 0; JovCNNLayer_findAttr tells a
    // missing name from a stored 0.
    return record != nullptr ? record->value.i : 0;
}

float JovCNNLayer_getFloat(JovCNNLayer *layer, const char *name)
{
    const AttrRecord *record = getAttr(layer, name, JOVCNN_ATTR_FLOAT);
    return record != nullptr ? record->value.f : 0.0f;
}

JovMatrix *JovCNNLayer_getMatrix(JovCNNLayer *layer, const char *name)
{
    const AttrRecord *record = getAttr(layer, name, JOVCNN_ATTR_MATRIX);
    // The reference stays with the attribute, so a caller that needs the matrix after the
    // attribute is replaced or the layer destroyed must retain it.
    return record != nullptr ? record->value.matrix : nullptr;
}

JovCNNLayerAttr *JovCNNLayer_findAttr(JovCNNLayer *layer, const char *name)
{
    if (layer == nullptr || name == nullptr || layer->attrs == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<JovCNNLayerAttr *>(JovHashmap_find(layer->attrs, name, -1));
}

JovCNNLayerAttr *JovCNNLayer_getFirstAttr(JovCNNLayer *layer)
{
    if (layer == nullptr || layer->attrs == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<JovCNNLayerAttr *>(JovHashmap_getFirst(layer->attrs));
}

JovCNNLayerAttr *JovCNNLayer_getNextAttr(JovCNNLayer *layer, JovCNNLayerAttr *attr)
{
    if (layer == nullptr || layer->attrs == nullptr || attr == nullptr) {
        return nullptr;
    }
    // The step starts from the entry itself, so the current attribute must still be in the map
    // when the next one is asked for.
    auto *entry = reinterpret_cast<JovHashmapEntry *>(attr);
    return reinterpret_cast<JovCNNLayerAttr *>(JovHashmap_getNext(layer->attrs, entry));
}

const char *JovCNNLayer_getAttrName(JovCNNLayerAttr *attr)
{
    auto *entry = reinterpret_cast<JovHashmapEntry *>(attr);
    return entry != nullptr ? static_cast<const char *>(JovHashmap_key(entry, nullptr)) : nullptr;
}

int JovCNNLayer_getAttrKind(JovCNNLayerAttr *attr)
{
    const AttrRecord *record = recordOf(reinterpret_cast<JovHashmapEntry *>(attr));
    return record != nullptr ? record->kind : JOVCNN_ATTR_NONE;
}

JovMatrix *JovCNNLayer_getAttrMatrix(JovCNNLayerAttr *attr)
{
    const AttrRecord *record = recordOf(reinterpret_cast<JovHashmapEntry *>(attr));
    return record != nullptr && record->kind == JOVCNN_ATTR_MATRIX ? record->value.matrix : nullptr;
}

/* ---- payloads ---- */

int JovCNNLayer_write(JovRiff *writer, JovCNNLayer *layer)
{
    JovCNNLayerWriteFunc write = JovCNNLayerClass_getWrite(JovCNNLayer_classOf(layer));
    // A class without a write hook has no payload, which counts as success.
    if (write == nullptr) {
        return 0;
    }
    return write(writer, layer) < 0 ? -1 : 0;
}

int JovCNNLayer_read(JovRiff *reader, JovCNNLayer *layer)
{
    JovCNNLayerReadFunc read = JovCNNLayerClass_getRead(JovCNNLayer_classOf(layer));
    if (read != nullptr) {
        read(reader, layer);
    }
    return 0;
}

/* ---- running one node ---- */

namespace {

/* The outputs kept for the edges from every parent into the node, in the
 * order of its parent list; null when none arrived. */
JovMatrixSet *gatherInputs(JovCNN *network, JovCNNRuntime *runtime, JovCNNNode *node)
{
    jovmind::MatrixSetRef inputs;
    JovList *parents = JovCNN_getParents(network, node);
    for (JovListNode *n = JovList_getFirst(parents); n != nullptr; n = JovList_getNext(parents, n)) {
        auto *parent = static_cast<JovCNNNode *>(JovList_getValue(n));
        jovmind::MatrixSetRef taken(JovCNNRuntime_takeOutput(runtime, parent, node));
        // Parents that left nothing take up no position: with parents A, B and C giving one matrix
        // each except B, C's matrix is input 1, not 2.
        if (!taken || JovMatrixSet_getSize(taken.get()) == 0) {
            continue;
        }
        // Created only when a first output arrives, so that null, not an empty set, tells
        // JovCNN_forwardNode that there is no input.
        if (!inputs) {
            inputs.reset(JovMatrixSet_create());
            if (!inputs) {
                return nullptr;
            }
        }
        JovMatrixSet_concat(inputs.get(), taken.get());
    }
    return inputs.take();
}

/* forwardEach over every input; the results that are not null. */
JovMatrixSet *forwardEachInput(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrixSet *inputs,
                               JovCNNLayerForwardEachFunc forwardEach)
{
    jovmind::MatrixSetRef outputs(JovMatrixSet_create());
    if (!outputs) {
        return nullptr;
    }
    size_t count = JovMatrixSet_getSize(inputs);
    for (size_t i = 0; i < count; i++) {
        jovmind::MatrixRef result(forwardEach(runtime, layer, JovMatrixSet_get(inputs, i)));
        // Null results are skipped, so output positions may not match input positions: three
        // inputs with a null second result give two outputs. If all are null, the set is empty but
        // not null.
        if (result) {
            JovMatrixSet_append(outputs.get(), result.get());
        }
    }
    return outputs.take();
}

} // namespace

JovMatrixSet *JovCNN_forwardNode(JovCNN *network, JovCNNRuntime *runtime, JovCNNNode *node)
{
    int64_t started = Jtime(1);
    JovCNNLayer *layer = JovCNN_getLayer(network, node);
    if (layer == nullptr) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_LAYER, "forward of null layer");
        return nullptr;
    }
    const char *className = JovCNNLayer_className(layer);
    const char *nodeName = JovCNN_getName(network, node);
    JovCNNLayerForwardFunc forward = JovCNNLayerClass_getForward(layer->cls);
    JovCNNLayerForwardEachFunc forwardEach = JovCNNLayerClass_getForwardEach(layer->cls);

    jovmind::MatrixSetRef inputs(gatherInputs(network, runtime, node));
    JovMatrixSet *output = nullptr;
    if (inputs) {
        // The whole-set hook wins when a class has both; forwardEach is used only without it.
        if (forward != nullptr) {
            output = forward(runtime, layer, inputs.get());
        } else if (forwardEach != nullptr) {
            output = forwardEachInput(runtime, layer, inputs.get(), forwardEach);
        } else {
            // Ownership moves out of the guard, which would otherwise release the set on return.
            output = inputs.take(); /* pass-through */
        }
    } else if (forward != nullptr) {
        // A node without input can still produce output through forward, which must accept null
        // inputs here. With only forwardEach, or no hook, the output stays null.
        output = forward(runtime, layer, nullptr);
    }

    // The clock counts nanoseconds, as the factor to milliseconds below shows. The span includes
    // gathering the inputs, not just the hook.
    int64_t elapsed = Jtime(1) - started;
    JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_LAYER, "layer_forward[(%s) %s] %.2f ms",
                 className != nullptr ? className : "", nodeName != nullptr ? nodeName : "",
                 static_cast<double>(elapsed) * 1e-6);
    if (runtime != nullptr && className != nullptr) {
        // Rounds to the nearest microsecond: 1499 ns is recorded as 1 and 1500 ns as 2.
        jovmind_profileRecord(runtime, className, (elapsed + 500) / 1000);
    }
    return output;
}
