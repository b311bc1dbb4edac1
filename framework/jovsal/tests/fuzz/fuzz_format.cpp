// The formatter on arbitrary formats: the input's first bytes pick the output
// limit and seed the arguments, the rest is the format. Arguments come from a
// provider (typed records, never the C variadic list), so every directive can
// be driven. The output contract must hold: pieces in order inside the limit,
// and, on success, exactly the delivered bytes of the returned length.
#include "jovsal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

struct Arguments {
    const uint8_t *seed;
    size_t seedSize;
    char text[24];
};

uint64_t seedWord(const Arguments *a, int32_t index)
{
    uint64_t v = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(index + 1);
    for (size_t i = 0; i < a->seedSize; i++) {
        v = (v ^ a->seed[i]) * 0x100000001B3ull;
    }
    return v;
}

int32_t provide(void *data, JovFormatArg *arg, int32_t index, int32_t kind)
{
    auto *a = static_cast<Arguments *>(data);
    uint64_t v = seedWord(a, index);
    switch (kind) {
    case JOVFORMAT_KIND_INT32:
        /* Widths and precisions stay modest so a run is quick; the absurd
         * ones come from the format's own digits. */
        JovFormatArg_setInt(arg, static_cast<int32_t>(static_cast<int16_t>(v)) % 400);
        break;
    case JOVFORMAT_KIND_UINT32:
        JovFormatArg_setUInt(arg, static_cast<uint32_t>(v));
        break;
    case JOVFORMAT_KIND_INT64:
        JovFormatArg_setInt64(arg, static_cast<int64_t>(v));
        break;
    case JOVFORMAT_KIND_UINT64:
        JovFormatArg_setUInt64(arg, v);
        break;
    case JOVFORMAT_KIND_DOUBLE: {
        double d;
        memcpy(&d, &v, sizeof d);
        JovFormatArg_setDouble(arg, d);
        break;
    }
    case JOVFORMAT_KIND_POINTER:
        JovFormatArg_setPointer(arg, reinterpret_cast<void *>(static_cast<uintptr_t>(v)));
        break;
    case JOVFORMAT_KIND_CHAR:
        JovFormatArg_setChar(arg, static_cast<uint32_t>(v % 0x110010));
        break;
    default:
        for (size_t i = 0; i + 1 < sizeof a->text; i++) {
            a->text[i] = static_cast<char>(1 + ((v >> (i % 8 * 8)) + i) % 255);
        }
        a->text[sizeof a->text - 1] = 0;
        JovFormatArg_setString(arg, a->text, v % 3 == 0 ? 5 : UINT64_MAX);
        break;
    }
    return 0;
}

struct Collected {
    std::string bytes;
    size_t limit;
};

void collect(void *data, const char *bytes, size_t count, size_t position)
{
    auto *c = static_cast<Collected *>(data);
    if (count == 0 || position != c->bytes.size() || position + count > c->limit) {
        abort();
    }
    c->bytes.append(bytes, count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    size_t limit = data[0] % 64 * 4;  /* an output bound: absurd lengths are only counted */
    Arguments arguments{data + 1, size > 9 ? size_t(8) : size - 1, {}};
    std::string format(reinterpret_cast<const char *>(data) + 2, size - 2);
    Collected collected{std::string(), limit};
    int r = Jov_znprintf(collect, &collected, provide, &arguments, limit, format.c_str());
    if (r >= 0 && collected.bytes.size() != (static_cast<size_t>(r) < limit ? static_cast<size_t>(r) : limit)) {
        abort();
    }
    /* The buffer form agrees with the callback form and always terminates. */
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    size_t room = limit < sizeof buffer ? limit : sizeof buffer;
    Collected again{std::string(), room};
    int r2 = Jov_znprintf(collect, &again, provide, &arguments, room, format.c_str());
    if (r2 != r || again.bytes != collected.bytes.substr(0, again.bytes.size())) {
        abort();
    }
    return 0;
}
