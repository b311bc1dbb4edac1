/*
 * filter.cpp -- Jfilter, a pull filter that turns one stream into another,
 * and the filter stream that reads through it. The base64 decoder, the one
 * filter shipped, is in base64.cpp.
 */
#include "stream_internal.h"

// Wraps an engine and its callbacks in a counted object, and lets a stream read through it.
// Jstream_createFilter makes the filter the stream's engine, so a read goes from filterStreamRead
// through Jfilter_read to the filter's read function. The stream holds its own reference until it
// is closed, so the caller may release the filter once the stream exists.
struct Jfilter {
    void *engine;
    JfilterDestroyFunc destroy;
    JfilterReadFunc read;
    JfilterSkipFunc skip;
};

namespace {

void *initFilter(void *object)
{
    return object;
}

void destroyFilter(void *object)
{
    auto *filter = static_cast<Jfilter *>(object);
    JfilterDestroyFunc destroy = filter->destroy;
    // Cleared before the call so that the function cannot run twice. The engine stays set until it
    // returns, so it can still be fetched with Jfilter_getEngine.
    filter->destroy = nullptr;
    if (destroy != nullptr) {
        destroy(filter);
    }
    filter->engine = nullptr;
}

int64_t filterStreamRead(Jstream *stream, void *buffer, int64_t count, int64_t wanted)
{
    auto *filter = static_cast<Jfilter *>(Jstream_getEngine(stream));
    if (filter == nullptr) {
        return JSTREAM_ERROR;
    }
    return Jfilter_read(filter, buffer, count, wanted);
}

int64_t filterStreamSkip(Jstream *stream, int64_t count)
{
    auto *filter = static_cast<Jfilter *>(Jstream_getEngine(stream));
    if (filter == nullptr || filter->skip == nullptr) {
        // Without a skip function, 0 reports that nothing was skipped.
        return 0;
    }
    return filter->skip(filter, count);
}

int filterStreamClose(Jstream *stream)
{
    Jfilter_release(static_cast<Jfilter *>(Jstream_getEngine(stream)));
    return 0;
}

} // namespace

JOVSAL_CLASS_DEFINE(Jfilter, "Jfilter", sizeof(Jfilter), initFilter, destroyFilter, nullptr)

Jfilter *Jfilter_create(void *engine, JfilterDestroyFunc destroy)
{
    Jfilter *filter = Jfilter_allocate();
    // On failure the engine is not destroyed and stays with the caller.
    if (filter != nullptr) {
        filter->engine = engine;
        filter->destroy = destroy;
    }
    return filter;
}

Jfilter *Jfilter_setReadFunc(Jfilter *filter, JfilterReadFunc read)
{
    if (filter != nullptr) {
        filter->read = read;
    }
    // Returns the filter, even a null one, so that setters can be chained.
    return filter;
}

Jfilter *Jfilter_setSkipFunc(Jfilter *filter, JfilterSkipFunc skip)
{
    if (filter != nullptr) {
        filter->skip = skip;
    }
    return filter;
}

void *Jfilter_getEngine(Jfilter *filter)
{
    return filter != nullptr ? filter->engine : nullptr;
}

int64_t Jfilter_read(Jfilter *filter, void *buffer, int64_t count, int64_t wanted)
{
    if (filter == nullptr || filter->read == nullptr) {
        return -1;
    }
    return filter->read(filter, buffer, count, wanted);
}

Jstream *Jstream_createFilter(Jfilter *filter)
{
    if (filter == nullptr) {
        return nullptr;
    }
    Jstream *stream = Jstream_createReadable("filter", Jfilter_retain(filter), filterStreamRead,
                                             nullptr, filterStreamClose);
    if (stream == nullptr) {
        // With no stream to close, the reference taken for it is dropped here.
        Jfilter_release(filter);
        return nullptr;
    }
    Jstream_setSkipFunc(stream, filterStreamSkip);
    return stream;
}
