/*
 * jovsal.h -- the framework's core runtime, hashes and numeric arrays.
 *
 * The umbrella header: it declares everything the jovsal library exports by
 * including one header per concern. Code outside the module includes this
 * file (or a single concern header when it wants to keep its includes small).
 */
#ifndef JOVSAL_H
#define JOVSAL_H

#include "jovsal/base.h"
#include "jovsal/mem.h"
#include "jovsal/log.h"
#include "jovsal/sys.h"
#include "jovsal/random.h"
#include "jovsal/stub.h"
#include "jovsal/net.h"
#include "jovsal/vector.h"
#include "jovsal/text.h"
#include "jovsal/unicode.h"
#include "jovsal/hash.h"
#include "jovsal/format.h"
#include "jovsal/ref.h"
#include "jovsal/hashalg.h"
#include "jovsal/digest.h"
#include "jovsal/thread.h"
#include "jovsal/object.h"
#include "jovsal/ptr.h"
#include "jovsal/mpthread.h"
#include "jovsal/mpmutex.h"
#include "jovsal/task.h"
#include "jovsal/mp.h"
#include "jovsal/runtime.h"
#include "jovsal/literal.h"
#include "jovsal/rbtree.h"
#include "jovsal/options.h"
#include "jovsal/event.h"
#include "jovsal/graph.h"
#include "jovsal/value.h"
#include "jovsal/sort.h"
#include "jovsal/array.h"
#include "jovsal/list.h"
#include "jovsal/hashmap.h"
#include "jovsal/posixio.h"
#include "jovsal/jtime.h"
#include "jovsal/buffer.h"
#include "jovsal/term.h"
#include "jovsal/repl.h"
#include "jovsal/stream.h"
#include "jovsal/matrix.h"
#include "jovsal/tensor.h"
#include "jovsal/linear.h"

#endif /* JOVSAL_H */
