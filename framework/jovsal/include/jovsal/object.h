/*
 * object.h -- the class system every framework object rests on: class
 * registration and ids, reference-counted instances with a hidden header,
 * one weak reference per object, and the 32-bit atomic counter functions.
 * Callers hold only instance pointers; the header lies in front of them.
 *
 * Every object function accepts null and then returns 0 or null.
 */
#ifndef JOVSAL_OBJECT_H
#define JOVSAL_OBJECT_H

#include "base.h"
#include "thread.h"

JOVSAL_BEGIN_DECLS

typedef struct JovClassPrototype JovClassPrototype;
typedef struct JovClassWeakReference JovClassWeakReference;

/* Runs on every new instance (whose bytes read as zero); a null result makes
 * the creation fail, and destroy then does not run. */
typedef void *(*JovClassInit)(void *object);
/* Runs once, when the last reference goes. */
typedef void (*JovClassDestroy)(void *object);
/* Resets an unshared instance for reuse; returns it, or null. */
typedef void *(*JovClassRecycle)(void *object);
/* A listener of a class: (prototype, event code, object, count). */
typedef void (*JovClassListenerCallback)(JovClassPrototype *prototype, int event, void *object,
                                         int32_t count);

/* Listener event codes. */
enum {
    JOVCLASS_EVENT_ALLOCATE = 1,
    JOVCLASS_EVENT_DESTROY = 2,
    JOVCLASS_EVENT_RETAIN = 4,
    JOVCLASS_EVENT_RELEASE = 8,
    JOVCLASS_EVENT_RECYCLE = 16,
    JOVCLASS_EVENT_NORECYCLE = 32
};

/* ---- registration and prototypes ---- */

/* Registers a class; the database owns the prototype. Null when the class
 * database is unusable or memory runs out. An empty name is stored as null. */
JOVSAL_API JovClassPrototype *JovClass_register(const char *name, uint32_t instanceSize,
                                                JovClassInit init, JovClassDestroy destroy,
                                                JovClassRecycle recycle);
/* The prototype registered under an id (borrowed); null for id <= 0 and ids
 * not handed out. Id 1 is JovClassBase, id 2 JovClassWeakReference. */
JOVSAL_API JovClassPrototype *JovClass_getPrototypeFromId(int32_t id);
/* Adds a reference; null when the prototype is null or already released. */
JOVSAL_API JovClassPrototype *JovClassPrototype_retain(JovClassPrototype *prototype);
/* Drops a reference and returns the remaining count; frees it at zero. */
JOVSAL_API int32_t JovClassPrototype_release(JovClassPrototype *prototype);
/* Pushes a listener (newest first); 0, or -1 for null or no memory. */
JOVSAL_API int JovClassPrototype_listen(JovClassPrototype *prototype,
                                        JovClassListenerCallback callback);
/* Pushes the trace listener, which logs the events it is given. */
JOVSAL_API int JovClassPrototype_debug(JovClassPrototype *prototype);
/* The class name (null when registered without one) and the class id. */
JOVSAL_API const char *JovClassPrototype_getName(JovClassPrototype *prototype);
JOVSAL_API uint32_t JovClassPrototype_getClassId(JovClassPrototype *prototype);

/* ---- objects ---- */

/* A new instance of the class (null: JovClassBase) with extra bytes after the
 * instance data, all zero when init runs; count 1. Null when memory runs out
 * or init returned null. */
JOVSAL_API void *JovClassObject_createas(JovClassPrototype *prototype, size_t extra);
/* Lock-free increment; returns the object. The prototype is not used. */
JOVSAL_API void *JovClassObject_retain(void *object);
JOVSAL_API void *JovClassObject_retainas(void *object, JovClassPrototype *prototype);
/* Drops a reference; returns the remaining count, 0 when the object was
 * destroyed now or was already dying. With a prototype its destroy hook runs,
 * without one the object's own. */
JOVSAL_API int32_t JovClassObject_release(void *object);
JOVSAL_API int32_t JovClassObject_releaseas(void *object, JovClassPrototype *prototype);
/* At count exactly 1 runs the recycle hook (the prototype's, else the
 * object's own) and returns its result; null otherwise or without a hook. */
JOVSAL_API void *JovClassObject_recycle(void *object);
JOVSAL_API void *JovClassObject_recycleas(void *object, JovClassPrototype *prototype);
/* 1 when the count is above 1. */
JOVSAL_API int JovClassObject_isshared(void *object);
JOVSAL_API int JovClassObject_issharedas(void *object, JovClassPrototype *prototype);
/* 1 when the count is exactly 1 and no weak reference is attached: the
 * caller holding that reference is the only one who can reach the object,
 * so it may reset and reuse it in place of a release. */
JOVSAL_API int JovClassObject_isunique(void *object);
/* 1 when the object's class is the prototype's (same prototype or id). */
JOVSAL_API int JovClassObject_isinstanceof(void *object, JovClassPrototype *prototype);
JOVSAL_API JovClassPrototype *JovClassObject_getPrototype(void *object);
JOVSAL_API uint32_t JovClassObject_getClassId(void *object);
/* The super object of a class with a super part; null for every other. */
JOVSAL_API void *JovClassObject_super(void *object);
JOVSAL_API void *JovClassObject_superas(void *object);
/* A plain read of the count, 0 when negative. */
JOVSAL_API int32_t JovClassObject_refcount(void *object);
/* Locks or unlocks the class mutex of the object's class (shared by all its
 * objects); the mutex result, or -1 when there is none. */
JOVSAL_API int JovClassObject_lock(void *object);
JOVSAL_API int JovClassObject_unlock(void *object);
/* Retaining assignment into a pointer slot (slot points to a void * sized
 * pointer field): retains the new object, stores it, releases the old one.
 * 0, or -1 for a null slot. */
JOVSAL_API int JovClassObject_set(void *slot, void *object);

/* ---- weak references ---- */

/* The object's weak reference with a new reference for the caller, made on
 * first request; concurrent first requests all get the same one. */
JOVSAL_API JovClassWeakReference *JovClassWeakReference_create(void *object);
/* The existing weak reference with a new reference, or null; never creates. */
JOVSAL_API JovClassWeakReference *JovClassWeakReference_fetch(void *object);
/* The target with a new reference; null once its count has reached zero
 * (it is gone or being destroyed) or after the weak reference was cleared. */
JOVSAL_API void *JovClassWeakReference_get(JovClassWeakReference *weak);
/* Detaches the target: gets return null from then on. 0, or -1. */
JOVSAL_API int JovClassWeakReference_clear(JovClassWeakReference *weak);
/* Clears the object's weak reference (if any) while the object lives on; the
 * weak reference stays attached. The result of dropping the reference it
 * took, 0 when there was none. */
JOVSAL_API int32_t JovClassWeakReference_terminate(void *object);

/* ---- per-class families ---- */

/* Declares the standard family of a class X (an opaque struct type):
 * X_prototype, X_allocate, X_retain, X_release, X_recycle, X_isshared. */
#define JOVSAL_CLASS_DECLARE(X)                                                                    \
    JOVSAL_API JovClassPrototype *X##_prototype(void);                                             \
    JOVSAL_API X *X##_allocate(void);                                                              \
    JOVSAL_API X *X##_retain(X *object);                                                           \
    JOVSAL_API int32_t X##_release(X *object);                                                     \
    JOVSAL_API X *X##_recycle(X *object);                                                          \
    JOVSAL_API int X##_isshared(X *object)

/* Defines the family declared above, in one source file of the class.
 * X_prototype registers the class once per process; X_release runs X's
 * destroy hook; X_recycle uses X's hook (the object's own when X was never
 * registered). */
#define JOVSAL_CLASS_DEFINE(X, name, instanceSize, init, destroy, recycle)                         \
    static JovsalOnce X##_classOnce = JOVSAL_ONCE_INIT;                                            \
    static JovClassPrototype *X##_classPrototype = 0;                                              \
    static int X##_classRegister(void)                                                             \
    {                                                                                              \
        __atomic_store_n(&X##_classPrototype,                                                      \
                         JovClass_register(name, instanceSize, init, destroy, recycle),            \
                         __ATOMIC_RELEASE);                                                        \
        return 0;                                                                                  \
    }                                                                                              \
    static JovClassPrototype *X##_classPeek(void)                                                  \
    {                                                                                              \
        return __atomic_load_n(&X##_classPrototype, __ATOMIC_ACQUIRE);                             \
    }                                                                                              \
    JovClassPrototype *X##_prototype(void)                                                         \
    {                                                                                              \
        Jovsal_runOnce(&X##_classOnce, X##_classRegister);                                         \
        return X##_classPeek();                                                                    \
    }                                                                                              \
    X *X##_allocate(void)                                                                          \
    {                                                                                              \
        JovClassPrototype *prototype = X##_prototype();                                            \
        return prototype ? (X *)JovClassObject_createas(prototype, 0) : (X *)0;                    \
    }                                                                                              \
    X *X##_retain(X *object) { return (X *)JovClassObject_retainas(object, X##_classPeek()); }     \
    int32_t X##_release(X *object) { return JovClassObject_releaseas(object, X##_classPeek()); }   \
    X *X##_recycle(X *object) { return (X *)JovClassObject_recycleas(object, X##_classPeek()); }   \
    int X##_isshared(X *object) { return JovClassObject_issharedas(object, X##_classPeek()); }

/* The built-in classes. Their prototype functions return the prototypes made
 * when the class database starts (null before), registering nothing. */
JOVSAL_API JovClassPrototype *JovClassBase_prototype(void);
JOVSAL_API void *JovClassBase_allocate(void);
JOVSAL_API void *JovClassBase_retain(void *object);
JOVSAL_API int32_t JovClassBase_release(void *object);
JOVSAL_API void *JovClassBase_recycle(void *object);
JOVSAL_API int JovClassBase_isshared(void *object);

JOVSAL_API JovClassPrototype *JovClassWeakReference_prototype(void);
/* A weak reference attached to nothing. */
JOVSAL_API JovClassWeakReference *JovClassWeakReference_allocate(void);
JOVSAL_API JovClassWeakReference *JovClassWeakReference_retain(JovClassWeakReference *weak);
JOVSAL_API int32_t JovClassWeakReference_release(JovClassWeakReference *weak);
JOVSAL_API JovClassWeakReference *JovClassWeakReference_recycle(JovClassWeakReference *weak);
JOVSAL_API int JovClassWeakReference_isshared(JovClassWeakReference *weak);

/* ---- 32-bit atomics ---- */

/* Locked (sequentially consistent) operations; each returns the new value,
 * 0 for a null counter. JovAtomic_add (counter, 0) is the atomic read. */
JOVSAL_API int32_t JovAtomic_incr(int32_t *counter);
JOVSAL_API int32_t JovAtomic_decr(int32_t *counter);
JOVSAL_API int32_t JovAtomic_add(int32_t *counter, int32_t n);
JOVSAL_API int32_t JovAtomic_sub(int32_t *counter, int32_t n);
/* Plain store, to initialise a counter before it is shared; returns the
 * value. A null counter is skipped. */
JOVSAL_API int32_t JovAtomic_set(int32_t *counter, int32_t value);
/* Plain read; 0 for null. */
JOVSAL_API int32_t JovAtomic_load(int32_t *counter);
/* The same operations as a read and a store under one process-wide mutex;
 * the new value, or 0 when that mutex cannot be set up or locked. */
JOVSAL_API int32_t JovAtomic_set_lock(int32_t *counter, int32_t value);
JOVSAL_API int32_t JovAtomic_add_lock(int32_t *counter, int32_t n);
JOVSAL_API int32_t JovAtomic_sub_lock(int32_t *counter, int32_t n);
JOVSAL_API int32_t JovAtomic_incr_lock(int32_t *counter);
JOVSAL_API int32_t JovAtomic_decr_lock(int32_t *counter);

/* ---- classes of the thread layer ---- */

JOVSAL_CLASS_DECLARE(JovMPTls);
JOVSAL_CLASS_DECLARE(JovMPMonitor);

JOVSAL_END_DECLS

#endif /* JOVSAL_OBJECT_H */
