/*
 * unicode_casefold.cpp -- simple and full case folding over the generated
 * tables of Unicode 14.0 (common, simple and full entries; no Turkic ones).
 * Regenerate the tables with tools/gen-casefold.pl.
 */
#include "jovsal/unicode.h"

#include <algorithm>

namespace {

struct FoldRange {
    uint32_t first;
    uint32_t last;
    int32_t delta;
    uint32_t stride;
};

struct FoldFull {
    uint32_t cp;
    uint32_t out[3];
};

#include "unicode_casefold_tables.h"

} // namespace

uint32_t JovUni_foldCase(uint32_t cp)
{
    // The last range starting at or before cp is the only one that can hold it.
    const FoldRange *end = kSimpleFolds + sizeof kSimpleFolds / sizeof kSimpleFolds[0];
    const FoldRange *it =
        std::upper_bound(kSimpleFolds, end, cp, [](uint32_t value, const FoldRange &r) { return value < r.first; });
    if (it == kSimpleFolds) {
        return cp;
    }
    --it;
    if (cp > it->last || (cp - it->first) % it->stride != 0) {
        return cp;
    }
    return static_cast<uint32_t>(static_cast<int64_t>(cp) + it->delta);
}

int JovUni_foldCaseFull(uint32_t cp, uint32_t *out)
{
    const FoldFull *end = kFullFolds + sizeof kFullFolds / sizeof kFullFolds[0];
    const FoldFull *it =
        std::lower_bound(kFullFolds, end, cp, [](const FoldFull &f, uint32_t value) { return f.cp < value; });
    if (it != end && it->cp == cp) {
        int n = it->out[2] == 0 ? 2 : 3;
        if (out != nullptr) {
            std::copy(it->out, it->out + n, out);
        }
        return n;
    }
    if (out != nullptr) {
        out[0] = JovUni_foldCase(cp);
    }
    return 1;
}
