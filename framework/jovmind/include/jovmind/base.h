/*
 * base.h -- what every jovmind header shares: the framework's base types,
 * the C linkage brackets, the export marker and the class-family
 * declaration. No functions of the library itself are declared here.
 */
#ifndef JOVMIND_BASE_H
#define JOVMIND_BASE_H

#include <jovsal/base.h>
#include <jovsal/object.h>

#define JOVMIND_BEGIN_DECLS JOVSAL_BEGIN_DECLS
#define JOVMIND_END_DECLS JOVSAL_END_DECLS
/* Marks functions that the neural-network library exports. */
#define JOVMIND_API __attribute__((visibility("default")))

/* The standard family of a counted class X of this library: X_prototype,
 * X_allocate, X_retain, X_release, X_recycle, X_isshared (the framework's
 * class protocol; every function accepts null). */
#define JOVMIND_CLASS_DECLARE(X)                                                                             \
    JOVMIND_API JovClassPrototype *X##_prototype(void);                                                      \
    JOVMIND_API X *X##_allocate(void);                                                                       \
    JOVMIND_API X *X##_retain(X *object);                                                                    \
    JOVMIND_API int32_t X##_release(X *object);                                                              \
    JOVMIND_API X *X##_recycle(X *object);                                                                   \
    JOVMIND_API int X##_isshared(X *object)

/* Opaque types shared by the headers of this library. */
typedef struct JovCNN JovCNN;
typedef struct JovCNNNode JovCNNNode;
typedef struct JovCNNLayer JovCNNLayer;
typedef struct JovCNNLayerAttr JovCNNLayerAttr;
typedef struct JovCNNLayerClass JovCNNLayerClass;
typedef struct JovCNNLayerClassDB JovCNNLayerClassDB;
typedef struct JovCNNRuntime JovCNNRuntime;
typedef struct JovRiff JovRiff;

#endif /* JOVMIND_BASE_H */
