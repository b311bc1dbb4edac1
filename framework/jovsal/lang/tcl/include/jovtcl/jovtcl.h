/*
 * jovtcl.h -- the `jov` Tcl package: digests, clocks, system facts, the
 * default local address and tensors for scripts; and, for the engine's other
 * Tcl layers, the bridges between Tcl and the framework: the "JovTensor" value
 * type and nested-list conversions, streams over Tcl channels ("tclchannel")
 * and Tcl channels over streams ("jstream"), published as the JovTclStub
 * function table. Everything runs on the thread of the interpreter that uses it.
 */
#ifndef JOVTCL_JOVTCL_H
#define JOVTCL_JOVTCL_H

#include "jovsal/stream.h"
#include "jovsal/tensor.h"
#include "jovtcl/package.h"
#include "vornpkg/module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The function table other layers fill through the stub initialiser of the
 * package's environment "jov". */
typedef struct JovTclStub {
    JovTensor *(*getTensorFromObj)(Tcl_Interp *interp, Tcl_Obj *value, int32_t type);
    Tcl_Obj *(*newTensorObj)(JovTensor *tensor);
    Jstream *(*createChannelStream)(Tcl_Channel channel, int writable);
    Tcl_Channel (*createStreamChannel)(Tcl_Interp *interp, Jstream *stream);
} JovTclStub;

/* Fills the four slots; 0, or -1 for a null table (a JovTclStub *). */
int JovTclStub_init(void *table);

/* Package entry points: Jovtcl_GlobalInit, Jovtcl_getEnv, Jovtcl_PreInit and
 * Jovtcl_InitStandAlone (init and safe init of the package). */
VORN_MODULE_DECLARE(Jovtcl)

/* ---- tensor values ---- */

/* A new value (reference count 0) holding a new reference to the tensor,
 * which must not be null. */
Tcl_Obj *Jovtcl_newTensorObj(JovTensor *tensor);
/* Makes an unshared value hold a new reference to the tensor (a shared value
 * is a programming error: Tcl panics). */
void Jovtcl_setTensorObj(Tcl_Obj *value, JovTensor *tensor);
/* A new reference to the value's tensor, or to one built from its nested
 * list with the element type (0: float); null on failure (Tcl's message in
 * the interpreter when its reader gave one). The value is not converted. */
JovTensor *Jovtcl_getTensorFromObj(Tcl_Interp *interp, Tcl_Obj *value, int32_t type);
/* The type's set-from-any procedure: a float tensor from the list; 0 or 1. */
int Jovtcl_tensorSetFromAny(Tcl_Interp *interp, Tcl_Obj *value);

/* ---- nested-list conversion ---- */

/* Rank of a value (a tensor, or a nested list walked along its first
 * elements); up to capacity dimensions go to dims when it is not null. -1 for
 * a value that is no usable nested list, and for a list nested deeper than
 * 64 levels (with a message in the interpreter; the fill refuses numbers
 * wrapped that deep the same way). */
int Jovtcl_listShape(Tcl_Interp *interp, Tcl_Obj *value, int32_t *dims, int capacity);
/* A new tensor of the type (0: float) shaped and filled from the list; null
 * on failure, and for a raw type (a positive code), which no number fills. */
JovTensor *Jovtcl_tensorFromList(Tcl_Interp *interp, Tcl_Obj *value, int32_t type);
/* Writes the value at address: a nested list at depth < rank, one number at
 * depth = rank. 0, or 1 on failure. */
int Jovtcl_fillTensor(JovTensor *tensor, int rank, int depth, void *address, Tcl_Interp *interp,
                      Tcl_Obj *value);
/* A new value (one reference held by the caller) for the tensor part at
 * address; null when an element type has no Tcl form. */
Tcl_Obj *Jovtcl_tensorToList(JovTensor *tensor, int rank, int depth, const void *address);

/* ---- streams and channels ---- */

/* A stream over the channel ("tclchannel"): writable (write, flush) or
 * readable (read, rewind, size, seek). Holds a reference on the channel until
 * the stream closes; with the stream's auto-release flag closing it drops the
 * channel (closing it when that was the last reference), otherwise the
 * channel is left open. Null for a null channel or no memory. */
Jstream *Jovtcl_createChannelStream(Tcl_Channel channel, int writable);
/* A channel "jstreamN" over a readable or writable stream (new reference),
 * open both ways, unbuffered and non-blocking, registered in no interpreter.
 * Null for any other stream. The interpreter is not used. */
Tcl_Channel Jovtcl_createStreamChannel(Tcl_Interp *interp, Jstream *stream);

#ifdef __cplusplus
}
#endif

#endif /* JOVTCL_JOVTCL_H */
