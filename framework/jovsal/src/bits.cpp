/*
 * bits.cpp -- the numeric helpers of the text layer: quiet NaN and infinity,
 * their tests, and the bit scans and population counts. Independent of the C
 * library's math functions and of floating-point environment flags.
 */
#include "jovsal/text.h"

#include <string.h>

namespace {

template <typename To, typename From>
To bitCast(From value)
{
    static_assert(sizeof(To) == sizeof(From));
    To result;
    memcpy(&result, &value, sizeof result);
    return result;
}

} // namespace

float Jov_nanf(void)
{
    return bitCast<float>(0x7FC00000u);
}

double Jov_nan(void)
{
    return bitCast<double>(0x7FF8000000000000ull);
}

float Jov_inff(void)
{
    return bitCast<float>(0x7F800000u);
}

double Jov_inf(void)
{
    return bitCast<double>(0x7FF0000000000000ull);
}

/* Bit tests rather than comparisons, so they hold under any compiler flags. */
int Jov_isnanf(float value)
{
    return (bitCast<uint32_t>(value) & 0x7FFFFFFFu) > 0x7F800000u;
}

int Jov_isnan(double value)
{
    return (bitCast<uint64_t>(value) & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

int Jov_isinff(float value)
{
    return (bitCast<uint32_t>(value) & 0x7FFFFFFFu) == 0x7F800000u;
}

int Jov_isinf(double value)
{
    return (bitCast<uint64_t>(value) & 0x7FFFFFFFFFFFFFFFull) == 0x7FF0000000000000ull;
}

int Jov_clz32(uint32_t value)
{
    return value == 0 ? 32 : __builtin_clz(value);
}

int Jov_clz64(uint64_t value)
{
    return value == 0 ? 64 : __builtin_clzll(value);
}

int Jov_ctz32(uint32_t value)
{
    return value == 0 ? 32 : __builtin_ctz(value);
}

int Jov_ctz64(uint64_t value)
{
    return value == 0 ? 64 : __builtin_ctzll(value);
}

int Jov_ffs32(uint32_t value)
{
    return __builtin_ffs(static_cast<int>(value));
}

int Jov_ffs64(uint64_t value)
{
    return __builtin_ffsll(static_cast<long long>(value));
}

int Jov_popcount32(uint32_t value)
{
    return __builtin_popcount(value);
}

int Jov_popcount64(uint64_t value)
{
    return __builtin_popcountll(value);
}
