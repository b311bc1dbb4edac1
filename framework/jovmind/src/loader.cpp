/*
 * loader.cpp -- the loader registry, the process-wide registry with the
 * "riff" loader, and the reading entry points that go through it. The
 * "json" loader is in loader_json.cpp.
 */
#include "mind_internal.h"

#include <jovsal/log.h>
#include <jovsal/mem.h>
#include <jovsal/posixio.h>
#include <jovsal/thread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Keeps an ordered registry of named sets of hooks that read a network, and sends each read
// through it. A read walks the entries in registration order: a probe may decline the stream, then
// the stream hook and the path hook are tried until one returns 0. The default registry is built
// on first use with "riff" already in it. Reads made through the network entry points also check
// the finished graph and store the failure reason, which travels in a per-thread string, in the
// network.
struct JovCNNLoader {
    JovCNNLoaderProbeFunc probe;
    JovCNNLoaderReadFunc read;
    JovCNNLoaderReadFileFunc readFile;
    JovCNNLoaderReadMeanFunc readMean;
    JovCNNLoaderReservedFunc reserved1;
    JovCNNLoaderReservedFunc reserved2;
};

namespace {

// The name is the entry's own copy, so the caller's string need not outlive registration.
struct LoaderEntry {
    std::string name;
    JovCNNLoader loader;
};

} // namespace

struct JovCNNLoaderDB {
    /* Registration order; an entry's loader never moves once made (the
     * vector holds pointers). */
    std::vector<LoaderEntry *> *entries;
};

namespace {

void *dbInit(void *object)
{
    auto *db = static_cast<JovCNNLoaderDB *>(object);
    db->entries = new (std::nothrow) std::vector<LoaderEntry *>();
    return db->entries != nullptr ? db : nullptr;
}

// Entries are allocated one by one and owned by the vector, so each is deleted before the vector
// itself. Pointers returned by add, find and name die here.
void dbDestroy(void *object)
{
    auto *db = static_cast<JovCNNLoaderDB *>(object);
    if (db->entries != nullptr) {
        for (LoaderEntry *e : *db->entries) {
            delete e;
        }
        delete db->entries;
        db->entries = nullptr;
    }
}

} // namespace

JOVSAL_CLASS_DEFINE(JovCNNLoaderDB, "JovCNNLoaderDB", sizeof(JovCNNLoaderDB), dbInit, dbDestroy, nullptr)

JovCNNLoaderDB *JovCNNLoaderDB_create(void)
{
    return JovCNNLoaderDB_allocate();
}

// Returns the hooks to fill in, owned by the registry, or nullptr for a null registry, an empty or
// null name, or failed allocation. A new entry starts with all hooks null and is skipped by reads
// until a setter fills one.
JovCNNLoader *JovCNNLoaderDB_add(JovCNNLoaderDB *db, const char *name)
{
    if (db == nullptr || name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    for (LoaderEntry *e : *db->entries) {
        if (e->name == name) {
            // Registering a name again wipes its hooks but keeps its place in the order. Pointers
            // handed out earlier stay valid and now see the emptied hooks.
            e->loader = JovCNNLoader{};
            return &e->loader;
        }
    }
    auto *e = new (std::nothrow) LoaderEntry{name, JovCNNLoader{}};
    if (e == nullptr) {
        return nullptr;
    }
    db->entries->push_back(e);
    return &e->loader;
}

JovCNNLoader *JovCNNLoaderDB_find(JovCNNLoaderDB *db, const char *name)
{
    if (db == nullptr || name == nullptr) {
        return nullptr;
    }
    for (LoaderEntry *e : *db->entries) {
        if (e->name == name) {
            return &e->loader;
        }
    }
    return nullptr;
}

int32_t JovCNNLoaderDB_count(JovCNNLoaderDB *db)
{
    return db != nullptr ? static_cast<int32_t>(db->entries->size()) : 0;
}

// Valid indexes run from 0 to count - 1; with two entries, 2 gives nullptr. The string belongs to
// the entry, so the caller must not free it.
const char *JovCNNLoaderDB_name(JovCNNLoaderDB *db, int32_t i)
{
    if (db == nullptr || i < 0 || i >= JovCNNLoaderDB_count(db)) {
        return nullptr;
    }
    return (*db->entries)[static_cast<size_t>(i)]->name.c_str();
}

// Returns 0 as soon as one hook succeeds, and -1 when none does. A null path limits the walk to
// stream hooks.
int JovCNNLoaderDB_read(JovCNNLoaderDB *db, JovCNN *network, Jstream *stream, const char *path,
                        JovValue *options)
{
    if (db == nullptr || stream == nullptr) {
        return -1;
    }
    /* A copy of the order: a hook that registers a loader cannot disturb
     * the walk. */
    std::vector<LoaderEntry *> order(*db->entries);
    for (LoaderEntry *e : order) {
        const JovCNNLoader &l = e->loader;
        // Only a probe result of 0 skips the loader. One without a probe is always tried, so its
        // read hook must itself reject data it does not know.
        if (l.probe != nullptr && l.probe(network, stream, path, options) == 0) {
            continue;
        }
        if (l.read != nullptr) {
            if (l.read(network, stream, options) == 0) {
                return 0;
            }
            // The failed hook may have consumed input, and the next probe must see the stream from
            // its start. If it cannot be rewound the walk ends, without trying this loader's path
            // hook either.
            if (Jstream_rewind(stream) != 0) {
                return -1;
            }
        }
        // Reached when the loader has no stream hook or that hook failed, so one loader can offer
        // both ways of reading.
        if (path != nullptr && l.readFile != nullptr && l.readFile(network, path, options) == 0) {
            return 0;
        }
    }
    return -1;
}

/* ---- hook setters ---- */

#define JOVMIND_LOADER_SETTER(Name, Field, Type)                                                             \
    int JovCNNLoader_set##Name(JovCNNLoader *loader, Type f)                                                 \
    {                                                                                                        \
        if (loader == nullptr) {                                                                             \
            return -1;                                                                                       \
        }                                                                                                    \
        loader->Field = f;                                                                                   \
        return 0;                                                                                            \
    }

// Passing nullptr as the function clears that hook. A null loader gives -1, so a failed add can be
// passed straight in.
JOVMIND_LOADER_SETTER(Probe, probe, JovCNNLoaderProbeFunc)
JOVMIND_LOADER_SETTER(Read, read, JovCNNLoaderReadFunc)
JOVMIND_LOADER_SETTER(ReadFile, readFile, JovCNNLoaderReadFileFunc)
JOVMIND_LOADER_SETTER(ReadMean, readMean, JovCNNLoaderReadMeanFunc)
JOVMIND_LOADER_SETTER(Reserved1, reserved1, JovCNNLoaderReservedFunc)
JOVMIND_LOADER_SETTER(Reserved2, reserved2, JovCNNLoaderReservedFunc)

/* ---- the process-wide registry ---- */

namespace {

JovsalOnce g_loadersOnce = JOVSAL_ONCE_INIT;
JovCNNLoaderDB *g_loaders = nullptr;

/* "riff": four bytes "CNWB" at the start, pushed back after the peek. */
int riffProbe(JovCNN *, Jstream *stream, const char *, JovValue *)
{
    char head[4];
    int64_t got = Jstream_read(stream, head, sizeof(head));
    if (got <= 0) {
        return 0;
    }
    // Exactly the bytes obtained go back, even on a short read. A three-byte stream gets its three
    // bytes back and the probe answers 0, leaving the next loader an intact start.
    Jstream_push(stream, head, static_cast<size_t>(got));
    return got == 4 && std::memcmp(head, "CNWB", 4) == 0 ? 1 : 0;
}

int riffRead(JovCNN *network, Jstream *stream, JovValue *)
{
    return JovCNN_readRiff(network, stream);
}

void freeLoaders(void *)
{
    // Swapping in nullptr before the release means no later load can pick up the pointer being
    // released, and a second call would find nothing to do.
    JovCNNLoaderDB *db = __atomic_exchange_n(&g_loaders, nullptr, __ATOMIC_ACQ_REL);
    if (db != nullptr) {
        JovCNNLoaderDB_release(db);
    }
}

int makeLoaders(void)
{
    JovCNNLoaderDB *db = JovCNNLoaderDB_create();
    JovCNNLoader *riff = JovCNNLoaderDB_add(db, "riff");
    // This one test covers both failures, since add returns nullptr for a null registry; only a
    // registry that was really created is released.
    if (riff == nullptr) {
        if (db != nullptr) {
            JovCNNLoaderDB_release(db);
        }
        return -1;
    }
    JovCNNLoader_setProbe(riff, riffProbe);
    JovCNNLoader_setRead(riff, riffRead);
    // Published only after both hooks are set. The release store pairs with the acquire load in
    // the getter, so a thread that sees the pointer also sees a complete "riff" entry.
    __atomic_store_n(&g_loaders, db, __ATOMIC_RELEASE);
    Jovsal_atexit(freeLoaders, nullptr);
    return 0;
}

} // namespace

// Returns nullptr if the registry could not be built or has been torn down at exit. The add, find,
// count and read functions accept that null.
JovCNNLoaderDB *JovCNNLoaderDB_getDefault(void)
{
    Jovsal_runOnce(&g_loadersOnce, makeLoaders);
    return __atomic_load_n(&g_loaders, __ATOMIC_ACQUIRE);
}

JovCNNLoader *JovCNN_registerLoader(const char *name)
{
    return JovCNNLoaderDB_add(JovCNNLoaderDB_getDefault(), name);
}

/* ---- refusals and their reasons ---- */

namespace {

// One string per thread, so reads running on different threads do not overwrite each other's
// reason.
thread_local std::string t_reason;

/* A network a loader built must be one the runtime can walk and whose
 * sizes stay within the limits: 0, or -1 with the refusal made. */
int checkBuilt(JovCNN *network)
{
    JovCNNNode *cycle = jovmind_nodeOnCycle(network);
    if (cycle != nullptr) {
        const char *name = JovCNN_getName(network, cycle);
        jovmind_refuse(JOVMIND_TAG_CONVNET, "the graph has a cycle through node \"%s\"", name ? name : "");
        return -1;
    }
    // Runs only once the graph is known to have no cycle.
    return jovmind_checkGeometry(network);
}

/* One read through the registry, with the reason of a failure kept in the
 * network. */
int readChecked(JovCNN *network, Jstream *stream, const char *path, JovValue *options)
{
    // Drops any reason left by earlier work on this thread, so that it is not blamed on this read.
    jovmind_clearReason();
    int rc = JovCNNLoaderDB_read(JovCNNLoaderDB_getDefault(), network, stream, path, options);
    // A loader's success is provisional: a network that fails the check turns the result into -1,
    // with no further loader tried.
    if (rc == 0 && checkBuilt(network) != 0) {
        rc = -1;
    }
    // Must come before the clear below, which empties the string the reason points into. Success
    // passes nullptr; a failure for which nobody gave a reason passes an empty string.
    jovmind_setReadError(network, rc == 0 ? nullptr : jovmind_reason());
    jovmind_clearReason();
    return rc;
}

} // namespace

// Logs the message and also keeps it as this thread's reason, replacing the previous one. Text
// beyond 511 characters is cut off.
void jovmind_refuse(const char *tag, const char *format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    JovLog_print(JOVLOG_ERROR, tag, "%s", buffer);
    t_reason = buffer;
}

// Like the refusal above but without the log line. Formatting goes through a local buffer, so an
// argument may point into the current reason, for instance to add a prefix to it.
void jovmind_keepReason(const char *format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    t_reason = buffer;
}

// Never null. The pointer is good only until this thread next sets or clears its reason.
const char *jovmind_reason(void)
{
    return t_reason.c_str();
}

void jovmind_clearReason(void)
{
    t_reason.clear();
}

int JovCNN_read(JovCNN *network, Jstream *stream, JovValue *options)
{
    if (network == nullptr || stream == nullptr) {
        return -1;
    }
    return readChecked(network, stream, nullptr, options);
}

// Gives loaders both the open stream and the path, so path hooks can take part. If the file cannot
// be opened, it returns before the network's stored read error is touched.
int JovCNN_readFile(JovCNN *network, const char *path, JovValue *options)
{
    if (network == nullptr || path == nullptr) {
        return -1;
    }
    int fd = JovPosixIO_open(path, JOVPOSIXIO_READ);
    if (fd < 0) {
        return -1;
    }
    Jstream *stream = Jstream_createFd(fd, 0);
    int rc = stream != nullptr ? readChecked(network, stream, path, options) : -1;
    if (stream != nullptr) {
        // The stream works on the descriptor, so it is released before the descriptor is closed.
        Jstream_release(stream);
    }
    JovPosixIO_close(fd);
    return rc;
}

// Does not walk the registry or probe: it needs an entry named "protobuf" with a mean hook, and
// returns -1 otherwise.
int JovCNN_readMean(void *target, Jstream *stream)
{
    JovCNNLoader *loader = JovCNNLoaderDB_find(JovCNNLoaderDB_getDefault(), "protobuf");
    if (loader == nullptr || loader->readMean == nullptr) {
        return -1;
    }
    return loader->readMean(target, stream, 0, "mean");
}

int JovCNN_readMeanFile(void *target, const char *path)
{
    // A null path takes the same exit as a failed open.
    int fd = path != nullptr ? JovPosixIO_open(path, JOVPOSIXIO_READ) : -1;
    if (fd < 0) {
        return -1;
    }
    Jstream *stream = Jstream_createFd(fd, 0);
    int rc = stream != nullptr ? JovCNN_readMean(target, stream) : -1;
    if (stream != nullptr) {
        Jstream_release(stream);
    }
    JovPosixIO_close(fd);
    return rc;
}
