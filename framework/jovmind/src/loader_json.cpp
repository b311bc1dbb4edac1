/*
 * loader_json.cpp -- the "json" loader: it accepts a stream whose first
 * non-blank byte is "[", parses it with jansson and prints the tree to
 * standard output, then fails: a JSON model never builds a network, and the
 * search goes on with the remaining loaders.
 */
#include "mind_internal.h"

#include <jovsal/log.h>

#include <jansson.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

// The probe hook looks at the start of a stream and puts the bytes back, so the read hook can
// parse from the first byte. The read hook pulls its text through the feed callback, and the
// printer then walks the parsed tree recursively, with deeper values indented further. The printer
// takes the tree as an untyped pointer, so callers need no jansson type to use it, but the pointer
// must be a json_t.
#define JOVMIND_TAG_JSON "jovmind::json"

namespace {

void line(Jstream *out, int indent, const std::string &text)
{
    // A negative indent counts as 0; converted to size_t directly it would ask for an enormous
    // string.
    std::string s(static_cast<size_t>(indent > 0 ? indent : 0), ' ');
    s += text;
    s += '\n';
    Jstream_write(out, s.data(), s.size());
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char buffer[128];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    if (n < 0) {
        return std::string();
    }
    // vsnprintf returns the full length without the terminator even when it cuts the text. A
    // result of 127 characters fits the 128-byte buffer, while 128 needs the second pass below.
    if (static_cast<size_t>(n) < sizeof(buffer)) {
        return std::string(buffer, static_cast<size_t>(n));
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again before it is read a
    // second time.
    va_start(args, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    return big;
}

/* json_load_callback's source: up to the requested size from the stream,
 * 0 at the end. */
size_t feed(void *buffer, size_t size, void *data)
{
    size_t want = size < static_cast<size_t>(INT32_MAX) ? size : static_cast<size_t>(INT32_MAX);
    int64_t got = Jstream_read(static_cast<Jstream *>(data), buffer, want);
    // A read error is passed on as 0 too, so jansson sees it as the end of the input and a
    // half-read document fails to parse.
    return got > 0 ? static_cast<size_t>(got) : 0;
}

int jsonProbe(JovCNN *, Jstream *stream, const char *, JovValue *)
{
    char head[16];
    int64_t got = Jstream_read(stream, head, sizeof(head));
    if (got <= 0) {
        return 0;
    }
    // Must come before any verdict: the read hook, or the next loader's probe, needs these bytes
    // again.
    Jstream_push(stream, head, static_cast<size_t>(got));
    for (int64_t i = 0; i < got; i++) {
        char c = head[i];
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') {
            return c == '[' ? 1 : 0;
        }
    }
    // Nothing but blanks in the first 16 bytes at most counts as no match.
    return 0;
}

int jsonRead(JovCNN *, Jstream *stream, JovValue *)
{
    if (!Jstream_isReadable(stream)) {
        return -1;
    }
    json_error_t error;
    // With this flag jansson stops after the first complete value and does not reject data that
    // follows it.
    json_t *root = json_load_callback(feed, stream, JSON_DISABLE_EOF_CHECK, &error);
    if (root == nullptr) {
        return -1;
    }
    Jstream *out = Jstream_createFd(1, 1);
    if (out != nullptr) {
        JovMindJson_printTree(out, root, 0);
        Jstream_flush(out);
        Jstream_release(out);
    }
    json_decref(root);
    return -1;
}

const char *plural(size_t n)
{
    return n == 1 ? "" : "s";
}

} // namespace

void JovMindJson_printTree(Jstream *out, const void *value, int indent)
{
    auto *v = static_cast<json_t *>(const_cast<void *>(value));
    if (out == nullptr || v == nullptr) {
        return;
    }
    switch (json_typeof(v)) {
    case JSON_OBJECT: {
        size_t n = json_object_size(v);
        line(out, indent, format("JSON Object of %ld pair%s:", static_cast<long>(n), plural(n)));
        const char *key;
        json_t *item;
        json_object_foreach(v, key, item)
        {
            // A key and its value share one indent: [{"a": true}] prints the array at 0, the
            // object at 2, then both the key line and "JSON True" at 4.
            line(out, indent + 2, format("JSON Key: \"%s\"", key));
            JovMindJson_printTree(out, item, indent + 2);
        }
        break;
    }
    case JSON_ARRAY: {
        size_t n = json_array_size(v);
        line(out, indent, format("JSON Array of %ld element%s:", static_cast<long>(n), plural(n)));
        for (size_t i = 0; i < n; i++) {
            JovMindJson_printTree(out, json_array_get(v, i), indent + 2);
        }
        break;
    }
    case JSON_STRING:
        line(out, indent,
             "JSON String: \"" + std::string(json_string_value(v), json_string_length(v)) + "\"");
        break;
    case JSON_INTEGER:
        line(out, indent, format("JSON Integer: %lld", static_cast<long long>(json_integer_value(v))));
        break;
    case JSON_REAL:
        line(out, indent, format("JSON Real: %f", json_real_value(v)));
        break;
    case JSON_TRUE:
        line(out, indent, "JSON True");
        break;
    case JSON_FALSE:
        line(out, indent, "JSON False");
        break;
    case JSON_NULL:
        line(out, indent, "JSON Null");
        break;
    default:
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_JSON, "unrecognized JSON type %d",
                     static_cast<int>(json_typeof(v)));
        break;
    }
}

int JovCNN_registerJsonLoader(void)
{
    JovCNNLoader *loader = JovCNN_registerLoader("json");
    if (loader == nullptr) {
        return -1;
    }
    JovCNNLoader_setProbe(loader, jsonProbe);
    JovCNNLoader_setRead(loader, jsonRead);
    return 0;
}
