/*
 * registry.cpp -- image format plug-in records and their registry: a
 * recursive mutex and a hash map from name to record iterating in
 * registration order. The process-wide registry is created once with the
 * built-in formats and deliberately never freed, so a decode still running
 * on another thread at exit never sees it vanish.
 */
#include "imvara_internal.h"

#include <jovsal/guard.hpp>
#include <jovsal/hashmap.h>
#include <jovsal/mem.h>
#include <jovsal/text.h>
#include <jovsal/thread.h>

#include <string.h>

// Keeps one heap record of callbacks and capability bits per format name, and finds it again by
// name, file extension or stream content. Registration stores the record as the value of a hash
// map entry and points the record back at that entry, so its name and its successor can be reached
// from the record alone. Records belong to the registry and go when it is destroyed; callers get
// borrowed pointers. Registration and probing take the registry's mutex themselves, and the
// exported lock calls let a caller hold it across several calls. The functions without a registry
// argument work on the process-wide registry, built on first use.
struct ImvaraFormat {
    JovHashmapEntry *entry;
    ImvaraFormatProbeFunc probe;
    ImvaraFormatDecodeFunc decode;
    ImvaraFormatEncodeFunc encode;
    ImvaraFormatTranscodeFunc transcode;
    ImvaraFormatCreateMediaFunc createMedia;
    uint32_t flags;
};

struct ImvaraFormatRegistry {
    JovsalMutex mutex;
    JovHashmap *formats;
};

namespace {

// Records come from Imvara_calloc, so they go back through Imvara_free and not through
// JovMem_free, which serves the registry struct.
void freeRecord(JovHashmapEntry *entry, void *)
{
    Imvara_free(JovHashmap_valueV(entry));
}

JovsalOnce registryOnce = JOVSAL_ONCE_INIT;
ImvaraFormatRegistry *processRegistry = nullptr;

int createProcessRegistry(void)
{
    ImvaraFormatRegistry *r = ImvaraFormatRegistry_create();
    // The built-ins are registered through r, since processRegistry is still null here.
    if (r) {
        Imvara_registerBuiltinFormats(r);
    }
    // Published only after the built-ins are in. The release store pairs with the acquire load in
    // ImvaraFormatRegistry_get, so a thread that sees the pointer also sees the filled registry. A
    // failed creation publishes null.
    __atomic_store_n(&processRegistry, r, __ATOMIC_RELEASE);
    return 0;
}

// n is the length of path. Testing n >= k first keeps path + n - k inside the string: for "a.png"
// and ".png" the comparison starts at index 1.
bool endsWith(const char *path, size_t n, const char *ext)
{
    size_t k = strlen(ext);
    return n >= k && Jov_strcasecmp(path + n - k, ext) == 0;
}

} // namespace

extern "C" {

// A setter returns its record, null included, so calls can be chained straight onto a registration
// that may have failed. A getter gives null both for a null record and for a callback that was not
// set, so Type has to be a pointer type.
#define FORMAT_SETTER(Name, field, Type)                                                                     \
    ImvaraFormat *ImvaraFormat_set##Name(ImvaraFormat *f, Type value)                                        \
    {                                                                                                        \
        if (f)                                                                                               \
            f->field = value;                                                                                \
        return f;                                                                                            \
    }                                                                                                        \
    Type ImvaraFormat_get##Name(ImvaraFormat *f)                                                             \
    {                                                                                                        \
        return f ? f->field : nullptr;                                                                       \
    }
FORMAT_SETTER(Probe, probe, ImvaraFormatProbeFunc)
FORMAT_SETTER(Decode, decode, ImvaraFormatDecodeFunc)
FORMAT_SETTER(Encode, encode, ImvaraFormatEncodeFunc)
FORMAT_SETTER(Transcode, transcode, ImvaraFormatTranscodeFunc)
FORMAT_SETTER(CreateMedia, createMedia, ImvaraFormatCreateMediaFunc)

ImvaraFormat *ImvaraFormat_setFlag(ImvaraFormat *f, int capability)
{
    // Capability 1 sets the bit of value 2 and capability 2 that of value 4; other numbers are
    // ignored, which also keeps the shift in range.
    if (f && (capability == 1 || capability == 2)) {
        f->flags |= 1u << capability;
    }
    return f;
}

int ImvaraFormat_hasFlag(ImvaraFormat *f, int capability)
{
    if (!f || (capability != 1 && capability != 2)) {
        return 0;
    }
    return (f->flags >> capability) & 1;
}

// The record holds no name of its own: the name is the key of its map entry.
const char *ImvaraFormat_getName(ImvaraFormat *f)
{
    return f && f->entry ? (const char *)JovHashmap_key(f->entry, nullptr) : nullptr;
}

ImvaraFormatRegistry *ImvaraFormatRegistry_create(void)
{
    ImvaraFormatRegistry *r = (ImvaraFormatRegistry *)JovMem_calloc(1, sizeof *r);
    if (!r) {
        return nullptr;
    }
    r->formats = JovHashmap_create();
    // Linking gives the map its registration order, on which the precedence in probing rests, so a
    // map that can't be linked counts as a failed creation.
    if (!r->formats || JovHashmap_link(r->formats) < 0) {
        if (r->formats) {
            JovHashmap_release(r->formats);
        }
        JovMem_free(r);
        return nullptr;
    }
    JovHashmap_setElementReleaseFunc(r->formats, freeRecord, nullptr);
    // Set up last, so the failure paths above have no mutex to clean up.
    Jovsal_mutexSetup(&r->mutex);
    return r;
}

// Takes no lock, so the caller must make sure that no other thread still uses the registry or a
// record obtained from it.
int ImvaraFormatRegistry_destroy(ImvaraFormatRegistry *r)
{
    if (!r) {
        return 0;
    }
    JovHashmap_reset(r->formats); /* frees every record through the release callback */
    JovHashmap_release(r->formats);
    Jovsal_mutexCleanup(&r->mutex);
    JovMem_free(r);
    return 0;
}

// Finds or creates: a name already present yields its existing record with callbacks and flags
// untouched, so setters applied to the result change the record that earlier callers hold.
ImvaraFormat *ImvaraFormatRegistry_register(ImvaraFormatRegistry *r, const char *name)
{
    if (!r || !name || !*name) {
        return nullptr;
    }
    MutexGuard lock(&r->mutex);
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_put(r->formats, name, -1, &inserted);
    if (!entry) {
        return nullptr;
    }
    if (!inserted) {
        return (ImvaraFormat *)JovHashmap_valueV(entry);
    }
    ImvaraFormat *f = (ImvaraFormat *)Imvara_calloc(1, sizeof(ImvaraFormat));
    if (!f) {
        // Without this the name would stay in the map with no record behind it, and the next
        // registration would take it for an existing format.
        JovHashmap_remove(r->formats, entry);
        return nullptr;
    }
    JovLog_print(JOVLOG_DEBUG, "imvara::formatsdb", "Registering format '%s'", name);
    JovHashmap_setvalue(entry, f, 0);
    f->entry = entry;
    return f;
}

ImvaraFormat *ImvaraFormatRegistry_lookup(ImvaraFormatRegistry *r, const char *name)
{
    if (!r || !name || !*name) {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_find(r->formats, name, -1);
    return entry ? (ImvaraFormat *)JovHashmap_valueV(entry) : nullptr;
}

ImvaraFormat *ImvaraFormatRegistry_probe(ImvaraFormatRegistry *r, Jstream *stream)
{
    if (!r || !stream || !Jstream_isReadable(stream)) {
        return nullptr;
    }
    // Held while the probe callbacks run; as the mutex is recursive, a callback may call back into
    // the registry on the same thread.
    MutexGuard lock(&r->mutex);
    if (!lock.held()) {
        return nullptr;
    }
    for (JovHashmapEntry *e = JovHashmap_getFirst(r->formats); e; e = JovHashmap_getNext(r->formats, e)) {
        ImvaraFormat *f = (ImvaraFormat *)JovHashmap_valueV(e);
        // The first callback that accepts the stream wins, so earlier registrations take
        // precedence. Formats without a probe callback can't be found this way.
        if (f && f->probe && f->probe(stream)) {
            return f;
        }
    }
    return nullptr;
}

ImvaraFormat *ImvaraFormatRegistry_findByExtension(ImvaraFormatRegistry *r, const char *path)
{
    static const struct {
        const char *extension, *name;
    } kExtensions[] = {{".png", "png"}, {".jpg", "jpeg"}, {".jpeg", "jpeg"}, {".webp", "webp"},
                       {".gif", "gif"}, {".bmp", "bmp"},  {".svg", "svg"}};
    // The fallback for a null path or an unlisted extension: "photo.tiff" looks up "jpeg". The
    // result is still null if that format isn't registered.
    const char *name = "jpeg";
    if (path) {
        size_t n = strlen(path);
        for (const auto &e : kExtensions) {
            // Every listed extension starts with its only dot, so none is the tail of another and
            // the table's order doesn't matter.
            if (endsWith(path, n, e.extension)) {
                name = e.name;
                break;
            }
        }
    }
    return ImvaraFormatRegistry_lookup(r, name);
}

int ImvaraFormatRegistry_count(ImvaraFormatRegistry *r)
{
    return r ? (int)JovHashmap_getSize(r->formats) : 0;
}

ImvaraFormat *ImvaraFormatRegistry_first(ImvaraFormatRegistry *r)
{
    if (!r) {
        return nullptr;
    }
    JovHashmapEntry *e = JovHashmap_getFirst(r->formats);
    return e ? (ImvaraFormat *)JovHashmap_valueV(e) : nullptr;
}

ImvaraFormat *ImvaraFormatRegistry_next(ImvaraFormatRegistry *r, ImvaraFormat *f)
{
    if (!r) {
        return nullptr;
    }
    // A null record starts the iteration, so a loop can begin and continue with this one function.
    if (!f) {
        return ImvaraFormatRegistry_first(r);
    }
    if (!f->entry) {
        return nullptr;
    }
    JovHashmapEntry *e = JovHashmap_getNext(r->formats, f->entry);
    return e ? (ImvaraFormat *)JovHashmap_valueV(e) : nullptr;
}

int ImvaraFormatRegistry_lock(ImvaraFormatRegistry *r)
{
    return r ? Jovsal_mutexLock(&r->mutex) : -1;
}

int ImvaraFormatRegistry_unlock(ImvaraFormatRegistry *r)
{
    return r ? Jovsal_mutexUnlock(&r->mutex) : -1;
}

ImvaraFormatRegistry *ImvaraFormatRegistry_get(void)
{
    Jovsal_runOnce(&registryOnce, createProcessRegistry);
    return __atomic_load_n(&processRegistry, __ATOMIC_ACQUIRE);
}

ImvaraFormat *Imvara_registerFormat(const char *name)
{
    return ImvaraFormatRegistry_register(ImvaraFormatRegistry_get(), name);
}

ImvaraFormat *ImvaraFormatRegistry_findByName(const char *name)
{
    ImvaraFormatRegistry *r = ImvaraFormatRegistry_get();
    ImvaraFormat *f = ImvaraFormatRegistry_lookup(r, name);
    // Tried only after the exact name failed, so a format registered as "jpg" itself would win
    // over the alias.
    if (!f && name && strcmp(name, "jpg") == 0) {
        f = ImvaraFormatRegistry_lookup(r, "jpeg");
    }
    return f;
}

ImvaraFormat *Imvara_probeFormat(Jstream *stream)
{
    return ImvaraFormatRegistry_probe(ImvaraFormatRegistry_get(), stream);
}

ImvaraFormat *Imvara_findFormatForPath(const char *path)
{
    return ImvaraFormatRegistry_findByExtension(ImvaraFormatRegistry_get(), path);
}

} // extern "C"
