/*
 * casepolicy.cpp -- the built-in case-folding policies that text keys can be
 * compared and hashed under: ASCII letters, Latin-1 letters, Latin-1 with the
 * expansions of U+00B5 and U+00DF, and full Unicode case folding.
 */
#include "jovsal/unicode.h"
#include "jovsal/value.h"

namespace {

int foldAscii(uint32_t cp, uint32_t *out)
{
    out[0] = cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    return 1;
}

int foldLatin1(uint32_t cp, uint32_t *out)
{
    bool upper = (cp >= 'A' && cp <= 'Z') || (cp >= 192 && cp <= 214) || (cp >= 216 && cp <= 222);
    out[0] = upper ? cp + 32 : cp;
    return 1;
}

int foldLatin1Full(uint32_t cp, uint32_t *out)
{
    if (cp == 181) {
        out[0] = 956; // micro sign folds to Greek small mu
        return 1;
    }
    if (cp == 223) {
        out[0] = 's'; // sharp s folds to "ss"
        out[1] = 's';
        return 2;
    }
    return foldLatin1(cp, out);
}

int foldUnicode(uint32_t cp, uint32_t *out)
{
    return JovUni_foldCaseFull(cp, out);
}

constexpr JovCasePolicy AsciiPolicy = {0, 65, 90, foldAscii};
constexpr JovCasePolicy Latin1Policy = {0, 65, 255, foldLatin1};
constexpr JovCasePolicy Latin1FullPolicy = {1, 65, 255, foldLatin1Full};
constexpr JovCasePolicy UnicodePolicy = {1, 65, 131071, foldUnicode};

} // namespace

const JovCasePolicy *JovCasePolicy_ascii(void)
{
    return &AsciiPolicy;
}

const JovCasePolicy *JovCasePolicy_latin1(void)
{
    return &Latin1Policy;
}

const JovCasePolicy *JovCasePolicy_latin1Full(void)
{
    return &Latin1FullPolicy;
}

const JovCasePolicy *JovCasePolicy_unicode(void)
{
    return &UnicodePolicy;
}

int JovCasePolicy_apply(const JovCasePolicy *policy, uint32_t cp, uint32_t *out)
{
    // Outside the policy's range nothing changes: skip the fold call.
    if (policy == nullptr || policy->fold == nullptr || cp < static_cast<uint32_t>(policy->lowest) ||
        cp > policy->highest) {
        out[0] = cp;
        return 1;
    }
    return policy->fold(cp, out);
}
