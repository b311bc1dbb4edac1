/*
 * loader.h -- the loader registry: each network-file format has a loader
 * of hooks kept under a name; reading a network asks the loaders in
 * registration order whether the stream looks like their format and lets
 * the first that accepts it and succeeds build the network. The
 * process-wide registry starts with "riff" (the engine's own format); the
 * vision package adds the others ("json" prints what it parses and never
 * builds a network).
 */
#ifndef JOVMIND_LOADER_H
#define JOVMIND_LOADER_H

#include "jovmind/base.h"

#include <jovsal/stream.h>
#include <jovsal/value.h>

JOVMIND_BEGIN_DECLS

typedef struct JovCNNLoader JovCNNLoader;
typedef struct JovCNNLoaderDB JovCNNLoaderDB;

/* 1 when the stream looks like the loader's format; pushes back what it
 * peeks. */
typedef int (*JovCNNLoaderProbeFunc)(JovCNN *network, Jstream *stream, const char *path, JovValue *options);
/* Builds the network from the stream; 0 on success. */
typedef int (*JovCNNLoaderReadFunc)(JovCNN *network, Jstream *stream, JovValue *options);
/* Builds the network from a file path; 0 on success. */
typedef int (*JovCNNLoaderReadFileFunc)(JovCNN *network, const char *path, JovValue *options);
/* Reads a mean-value file into the target. */
typedef int (*JovCNNLoaderReadMeanFunc)(void *target, Jstream *stream, int32_t flags, const char *name);
/* The two slots no loader sets and nothing calls. */
typedef void *(*JovCNNLoaderReservedFunc)(void);

/* Class "JovCNNLoaderDB": the last reference releases every loader. */
JOVMIND_CLASS_DECLARE(JovCNNLoaderDB);

/* An empty registry, or null. */
JOVMIND_API JovCNNLoaderDB *JovCNNLoaderDB_create(void);
/* A new loader (no hooks) under the name, replacing the loader of that name
 * in its place in the order; null for a null or empty name. The loader
 * belongs to the registry. */
JOVMIND_API JovCNNLoader *JovCNNLoaderDB_add(JovCNNLoaderDB *db, const char *name);
/* The loader of the name (borrowed), or null. */
JOVMIND_API JovCNNLoader *JovCNNLoaderDB_find(JovCNNLoaderDB *db, const char *name);
/* The number of loaders and the name of the i-th (borrowed; null outside). */
JOVMIND_API int32_t JovCNNLoaderDB_count(JovCNNLoaderDB *db);
JOVMIND_API const char *JovCNNLoaderDB_name(JovCNNLoaderDB *db, int32_t i);
/* Tries the loaders in order: a loader whose probe answers 0 is passed
 * over; a read hook returning 0 succeeds, otherwise the stream is rewound
 * (a failed rewind ends the search); with a path, a readFile hook returning
 * 0 succeeds. 0, or -1 (also for a null stream). */
JOVMIND_API int JovCNNLoaderDB_read(JovCNNLoaderDB *db, JovCNN *network, Jstream *stream, const char *path,
                                    JovValue *options);

/* The process-wide registry, made once with the "riff" loader first. */
JOVMIND_API JovCNNLoaderDB *JovCNNLoaderDB_getDefault(void);
/* A new loader under the name in the process-wide registry, or null. */
JOVMIND_API JovCNNLoader *JovCNN_registerLoader(const char *name);
/* Registers the "json" loader in the process-wide registry (the vision
 * package does this at its global initialisation); 0, or -1. */
JOVMIND_API int JovCNN_registerJsonLoader(void);

/* Hook setters: 0, or -1 for a null loader. */
JOVMIND_API int JovCNNLoader_setProbe(JovCNNLoader *loader, JovCNNLoaderProbeFunc f);
JOVMIND_API int JovCNNLoader_setRead(JovCNNLoader *loader, JovCNNLoaderReadFunc f);
JOVMIND_API int JovCNNLoader_setReadFile(JovCNNLoader *loader, JovCNNLoaderReadFileFunc f);
JOVMIND_API int JovCNNLoader_setReadMean(JovCNNLoader *loader, JovCNNLoaderReadMeanFunc f);
JOVMIND_API int JovCNNLoader_setReserved1(JovCNNLoader *loader, JovCNNLoaderReservedFunc f);
JOVMIND_API int JovCNNLoader_setReserved2(JovCNNLoader *loader, JovCNNLoaderReservedFunc f);

/* Reads a network through the process-wide registry; -1 for a null network
 * or stream. A read fails too when the network it builds has a directed
 * cycle or sizes beyond the limits of jovmind/layers.h. */
JOVMIND_API int JovCNN_read(JovCNN *network, Jstream *stream, JovValue *options);
/* Opens the path read-only and reads it through the registry, the path
 * given to the loaders; 0, or -1. */
JOVMIND_API int JovCNN_readFile(JovCNN *network, const char *path, JovValue *options);
/* Why the last JovCNN_read or JovCNN_readFile of the network failed (for
 * instance "unsupported operator PRELU (version 1) at node 3" or "layer
 * \"c\" (convolution): padding 200000 is more than the input's 4 columns"),
 * borrowed until the next read; empty when the loaders gave no reason, null
 * after a successful read or for a null network. */
JOVMIND_API const char *JovCNN_getReadError(JovCNN *network);
/* The readMean hook of the loader named "protobuf" on (target, stream, 0,
 * "mean"); -1 when there is no such loader or hook. */
JOVMIND_API int JovCNN_readMean(void *target, Jstream *stream);
/* JovCNN_readMean over the opened file; -1 when it cannot be opened. */
JOVMIND_API int JovCNN_readMeanFile(void *target, const char *path);

/* Prints the JSON value (a json_t *) as an indented tree to the stream,
 * starting at indent spaces. */
JOVMIND_API void JovMindJson_printTree(Jstream *out, const void *value, int indent);

JOVMIND_END_DECLS

#endif /* JOVMIND_LOADER_H */
