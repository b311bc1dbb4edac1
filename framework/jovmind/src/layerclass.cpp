/*
 * layerclass.cpp -- the layer-class registry: class records under unique
 * names in a hash map, their hook setters and getters, and the process-wide
 * registry filled once with the seventeen built-in classes. The classes'
 * hooks live in the layers_*.cpp files; layers in layer.cpp.
 */
#include "mind_internal.h"

#include <jovsal/assert.h>
#include <jovsal/hashmap.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>
#include <jovsal/text.h>
#include <jovsal/thread.h>

#include <atomic>
#include <new>

// A registry owns its map, and through it one reference on each record that the map's entries
// point to; releaseClass gives that reference back when an entry goes.
struct JovCNNLayerClassDB {
    JovHashmap *classes; /* name -> JovCNNLayerClass * (owned record) */
};

// The record of one layer class. It starts zeroed, so a hook that was not set is null and its
// getter says so. JovCNNLayerClass_create fills db and entry last and releaseClass clears them, so
// a non-null db means that the class is still in that registry.
struct JovCNNLayerClass {
    JovCNNLayerInitFunc init;
    JovCNNLayerDestroyFunc destroy;
    JovCNNLayerPrepareFunc prepare;
    JovCNNLayerReservedFunc reserved;
    JovCNNLayerWriteFunc write;
    JovCNNLayerReadFunc read;
    JovCNNLayerForwardFunc forward;
    JovCNNLayerForwardEachFunc forwardEach;
    JovCNNLayerClassDB *db; /* the registry holding it; null once it has left */
    JovHashmapEntry *entry; /* its entry there; null once it has left */
    char *name; /* own copy: the name outlives the entry */
    /* One reference for the registry, one per layer of the class: layers
     * torn down on another thread while the process exits (a Thread worker's
     * interpreter) may outlive the registry the exit hook releases. */
    std::atomic<int> refs;
};

namespace {

JovsalOnce g_builtinsOnce = JOVSAL_ONCE_INIT;
// Null before the first registration and again after JovCNNLayerClassDB_free. It is accessed
// through the atomic builtins only, so that a thread that sees the pointer also sees the map
// behind it.
JovCNNLayerClassDB *g_registry = nullptr;

// Gives back one reference and destroys the record with the last. fetch_sub returns the count
// before the subtraction: with the registry and two layers holding the class, three calls read 3,
// 2 and 1, and the one that reads 1 frees. The acquire-release order makes what other holders
// wrote to the record visible before it is destroyed.
void dropClass(JovCNNLayerClass *cls)
{
    if (cls->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        JovMem_free(cls->name);
        // The record was built by placement new in a JovMem_calloc block, so the destructor is
        // called by hand and the block goes back through JovMem_free, not delete.
        cls->~JovCNNLayerClass();
        JovMem_free(cls);
    }
}

/* The map's element release: the registry's reference goes with its entry;
 * the record stays while layers of the class remain. */
void releaseClass(JovHashmapEntry *entry, void *)
{
    auto *cls = static_cast<JovCNNLayerClass *>(JovHashmap_valueV(entry));
    // An entry can be without a record, because JovCNNLayerClass_create puts the entry first and
    // sets its value afterwards.
    if (cls != nullptr) {
        // Both links are cleared before the reference is dropped, since dropClass may free the
        // record. A class kept alive by its layers then belongs to no registry, and
        // JovCNNLayerClassDB_getNext refuses it.
        cls->db = nullptr;
        cls->entry = nullptr;
        dropClass(cls);
    }
}

void addBuiltin(JovCNNLayerClassDB *db, const char *name, void (*setup)(JovCNNLayerClass *cls))
{
    // The registry is passed explicitly: JovCNNLayerClass_register would ask for the default one
    // and so enter the once-guard again from inside registerBuiltins.
    JovCNNLayerClass *cls = JovCNNLayerClass_create(db, name);
    if (cls != nullptr) {
        setup(cls);
    }
}

int registerBuiltins(void)
{
    JovCNNLayerClassDB *db = JovCNNLayerClassDB_create();
    if (db == nullptr) {
        return -1;
    }
    /* The built-in classes in registration order, named in code: a table of
     * name and function addresses would be rewritten by the loader at every
     * start of the program. */
    addBuiltin(db, "data", jovmind_classData);
    addBuiltin(db, "convolution", jovmind_classConvolution);
    addBuiltin(db, "full_connect", jovmind_classFullConnect);
    addBuiltin(db, "relu", jovmind_classRelu);
    addBuiltin(db, "scale", jovmind_classScale);
    addBuiltin(db, "split", jovmind_classSplit);
    addBuiltin(db, "concat", jovmind_classConcat);
    addBuiltin(db, "response_norm", jovmind_classResponseNorm);
    addBuiltin(db, "max_pool", jovmind_classMaxPool);
    addBuiltin(db, "average_pool", jovmind_classAveragePool);
    addBuiltin(db, "softmax", jovmind_classSoftmax);
    addBuiltin(db, "flatten", jovmind_classFlatten);
    addBuiltin(db, "slide", jovmind_classSlide);
    addBuiltin(db, "dropout", jovmind_classDropout);
    addBuiltin(db, "nms", jovmind_classNms);
    addBuiltin(db, "ssdanchors", jovmind_classSSDAnchors);
    addBuiltin(db, "network-in-network", jovmind_classNetworkInNetwork);
    // Published after the last addBuiltin, so a thread that loads the pointer with acquire order
    // finds the map already filled.
    __atomic_store_n(&g_registry, db, __ATOMIC_RELEASE);
    Jovsal_atexit(JovCNNLayerClassDB_free, nullptr);
    return 0;
}

JovCNNLayerClassDB *registryOrDefault(JovCNNLayerClassDB *db)
{
    return db != nullptr ? db : JovCNNLayerClassDB_getDefault();
}

} // namespace

/* ---- registries ---- */

JovCNNLayerClassDB *JovCNNLayerClassDB_create(void)
{
    auto *db = static_cast<JovCNNLayerClassDB *>(JovMem_calloc(1, sizeof(JovCNNLayerClassDB)));
    if (db == nullptr) {
        return nullptr;
    }
    db->classes = JovHashmap_create();
    if (db->classes == nullptr) {
        JovMem_free(db);
        return nullptr;
    }
    // The map holds plain pointers; without this function the registry's references would not be
    // given back when entries go.
    JovHashmap_setElementReleaseFunc(db->classes, releaseClass, nullptr);
    return db;
}

// Null is accepted, as JovCNNLayerClassDB_free passes it when there is no default registry.
// Classes that layers still hold outlive this call.
void JovCNNLayerClassDB_release(JovCNNLayerClassDB *db)
{
    if (db == nullptr) {
        return;
    }
    /* Reset first: the element release frees every record. */
    JovHashmap_reset(db->classes);
    JovHashmap_release(db->classes);
    JovMem_free(db);
}

int JovCNNLayerClassDB_registerBuiltins(void)
{
    Jovsal_runOnce(&g_builtinsOnce, registerBuiltins);
    // The result comes from the pointer and not from the once-guard, so later callers get it too,
    // and it is -1 after the default registry has been freed.
    return __atomic_load_n(&g_registry, __ATOMIC_ACQUIRE) != nullptr ? 0 : -1;
}

JovCNNLayerClassDB *JovCNNLayerClassDB_getDefault(void)
{
    JovCNNLayerClassDB_registerBuiltins();
    return __atomic_load_n(&g_registry, __ATOMIC_ACQUIRE);
}

void JovCNNLayerClassDB_free(void *)
{
    // The exchange takes the pointer out in one step, so a second call, even a concurrent one,
    // gets null and releases nothing.
    JovCNNLayerClassDB *db = __atomic_exchange_n(&g_registry, nullptr, __ATOMIC_ACQ_REL);
    JovCNNLayerClassDB_release(db);
}

/* ---- classes ---- */

JovCNNLayerClass *JovCNNLayerClass_create(JovCNNLayerClassDB *db, const char *name)
{
    if (db == nullptr || name == nullptr) {
        return nullptr;
    }
    // A name is taken once per registry: a second class of that name gets null and the first stays
    // as it is. The map is searched directly because JovCNNLayerClassDB_find would log the
    // expected miss as an error.
    if (JovHashmap_find(db->classes, name, -1) != nullptr) {
        return nullptr;
    }
    void *block = JovMem_calloc(1, sizeof(JovCNNLayerClass));
    if (block == nullptr) {
        return nullptr;
    }
    auto *cls = new (block) JovCNNLayerClass();
    // This first reference is the registry's. If the insertion below fails, dropClass gives the
    // same one back and so frees the record.
    cls->refs.store(1, std::memory_order_relaxed);
    cls->name = JovMem_strdup(name);
    int inserted = 0;
    JovHashmapEntry *entry =
        cls->name != nullptr ? JovHashmap_put(db->classes, name, -1, &inserted) : nullptr;
    // The put can succeed and setting the value still fail; the entry is then taken out again, so
    // the name does not stay bound to nothing.
    if (entry == nullptr || JovHashmap_setValue(db->classes, entry, cls, 0) != 0) {
        if (entry != nullptr) {
            JovHashmap_detach(db->classes, entry);
        }
        dropClass(cls);
        return nullptr;
    }
    JOV_ASSERT(inserted == 1);
    cls->db = db;
    cls->entry = entry;
    return cls;
}

JovCNNLayerClass *JovCNNLayerClass_register(const char *name)
{
    // Asking for the default registry registers the built-in classes first, so a name such as
    // "relu" is already taken here and gives null.
    return JovCNNLayerClass_create(JovCNNLayerClassDB_getDefault(), name);
}

JovCNNLayerClass *JovCNNLayerClassDB_find(JovCNNLayerClassDB *db, const char *name)
{
    // A null registry or name is handled like an unknown name: logged, then null.
    JovHashmapEntry *entry =
        db != nullptr && name != nullptr ? JovHashmap_find(db->classes, name, -1) : nullptr;
    if (entry == nullptr) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CONVNET, "invalid layer class '%s'",
                     name != nullptr ? name : "(null)");
        return nullptr;
    }
    return static_cast<JovCNNLayerClass *>(JovHashmap_valueV(entry));
}

JovCNNLayerClass *JovCNNLayerClass_find(const char *name)
{
    return JovCNNLayerClassDB_find(JovCNNLayerClassDB_getDefault(), name);
}

JovCNNLayerClass *JovCNNLayerClassDB_getFirst(JovCNNLayerClassDB *db)
{
    // Unlike in JovCNNLayerClassDB_find, a null registry stands for the default one here and in
    // JovCNNLayerClassDB_getNext.
    db = registryOrDefault(db);
    JovHashmapEntry *entry = db != nullptr ? JovHashmap_getFirst(db->classes) : nullptr;
    return entry != nullptr ? static_cast<JovCNNLayerClass *>(JovHashmap_valueV(entry)) : nullptr;
}

JovCNNLayerClass *JovCNNLayerClassDB_getNext(JovCNNLayerClassDB *db, JovCNNLayerClass *cls)
{
    db = registryOrDefault(db);
    // The map steps on from the class's own entry, so the class must be in this very registry; one
    // from another registry, or one that has left, ends the walk.
    if (db == nullptr || cls == nullptr || cls->db != db) {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_getNext(db->classes, cls->entry);
    return entry != nullptr ? static_cast<JovCNNLayerClass *>(JovHashmap_valueV(entry)) : nullptr;
}

const char *JovCNNLayerClass_name(JovCNNLayerClass *cls)
{
    // The string belongs to the record, so it is valid as long as a reference on the class is
    // held.
    return cls != nullptr ? cls->name : nullptr;
}

void jovmind_retainLayerClass(JovCNNLayerClass *cls)
{
    if (cls != nullptr) {
        // Relaxed order is enough for adding, since the caller must already reach the record
        // through a held reference; the ordering matters in dropClass.
        cls->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

void jovmind_releaseLayerClass(JovCNNLayerClass *cls)
{
    if (cls != nullptr) {
        dropClass(cls);
    }
}

/* ---- hooks ---- */

#define JOVMIND_HOOK_ACCESSORS(Name, field, Type)                                                            \
    JovCNNLayerClass *JovCNNLayerClass_set##Name(JovCNNLayerClass *cls, Type f)                              \
    {                                                                                                        \
        if (cls != nullptr) {                                                                                \
            cls->field = f;                                                                                  \
        }                                                                                                    \
        return cls;                                                                                          \
    }                                                                                                        \
    Type JovCNNLayerClass_get##Name(JovCNNLayerClass *cls)                                                   \
    {                                                                                                        \
        return cls != nullptr ? cls->field : nullptr;                                                        \
    }

// Each line defines a setter and a getter for one hook. The setter returns the class it was given,
// null included, so calls can be chained; the getter returns null both for a null class and for a
// hook that was not set.
JOVMIND_HOOK_ACCESSORS(Init, init, JovCNNLayerInitFunc)
JOVMIND_HOOK_ACCESSORS(Destroy, destroy, JovCNNLayerDestroyFunc)
JOVMIND_HOOK_ACCESSORS(Prepare, prepare, JovCNNLayerPrepareFunc)
JOVMIND_HOOK_ACCESSORS(Reserved, reserved, JovCNNLayerReservedFunc)
JOVMIND_HOOK_ACCESSORS(Write, write, JovCNNLayerWriteFunc)
JOVMIND_HOOK_ACCESSORS(Read, read, JovCNNLayerReadFunc)
JOVMIND_HOOK_ACCESSORS(Forward, forward, JovCNNLayerForwardFunc)
JOVMIND_HOOK_ACCESSORS(ForwardEach, forwardEach, JovCNNLayerForwardEachFunc)
