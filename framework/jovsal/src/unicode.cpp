/*
 * unicode.cpp -- code-point classes, one-code-point UTF-8 and UTF-16 decoding
 * and encoding with status codes, and whole-text conversion between the two.
 * Case folding is in unicode_casefold.cpp.
 */
#include "jovsal/unicode.h"

namespace {

// Stands in for each undecodable sequence in convert(); it takes three bytes in UTF-8 and one unit
// in UTF-16.
constexpr uint32_t kReplacement = 0xFFFD;

// Halves of UTF-16 pairs, which are not characters on their own; the decoders and encoders here
// refuse them as code points.
inline bool isSurrogate(uint32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

/* A budget below 0 is unlimited. */
inline size_t available(ptrdiff_t budget)
{
    // SIZE_MAX doubles as the mark for "no limit", which convert() turns back into -1 before it
    // calls a decoder.
    return budget < 0 ? SIZE_MAX : static_cast<size_t>(budget);
}

} // namespace

int JovUni_isValidCodepoint(uint32_t cp)
{
    return cp < 0x110000 && !isSurrogate(cp);
}

// Decoders return code points and statuses in one uint32_t, so the status values must stay above
// 0x10FFFF and none may lie below JOVUNI_STATUS_INVALID.
int JovUni_isStatus(uint32_t value)
{
    return value >= JOVUNI_STATUS_INVALID;
}

int JovUni_isPrivate(uint32_t cp)
{
    // The two upper ranges stop at FFFD because the last two code points of a plane are
    // noncharacters.
    return (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) || (cp >= 0x100000 && cp <= 0x10FFFD);
}

// Gives 1 for spaces and line breaks, 2 for invisible characters without width such as 0x200B, and
// 0 otherwise. A caller that only tests for nonzero treats both kinds as space.
int JovUni_isSpace(uint32_t cp)
{
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return 1;
    case 0x180E: case 0x200B: case 0x200C: case 0x200D: case 0x2060: case 0xFEFF:
        return 2;
    default:
        return (cp >= 0x2000 && cp <= 0x200A) ? 1 : 0;
    }
}

/*
 * A NUL met with stopAtNul gives end without consuming it, so the end
 * position stays on the terminator and a further call answers end again.
 */
uint32_t JovUni_fromUTF8(const char *bytes, ptrdiff_t budget, int stopAtNul, const char **end)
{
    // Read as unsigned, since char may be signed and the comparison with 0x80 would then fail for
    // lead bytes.
    const auto *p = reinterpret_cast<const uint8_t *>(bytes);
    size_t avail = available(budget);
    size_t consumed = 0;
    uint32_t result;
    if (p == nullptr || avail == 0) {
        result = JOVUNI_STATUS_END;
    } else if (p[0] < 0x80) {
        if (p[0] == 0 && stopAtNul) {
            result = JOVUNI_STATUS_END;
        } else {
            result = p[0];
            consumed = 1;
        }
    } else {
        size_t length;
        uint32_t value;
        // The lead byte's high bits give the length and its low bits start the value. E2 82 AC
        // starts with 2, grows to 0x82 and ends as 0x20AC.
        if ((p[0] & 0xE0) == 0xC0) {
            length = 2;
            value = p[0] & 0x1F;
        } else if ((p[0] & 0xF0) == 0xE0) {
            length = 3;
            value = p[0] & 0x0F;
        } else if ((p[0] & 0xF8) == 0xF0) {
            length = 4;
            value = p[0] & 0x07;
        } else {
            // A continuation byte without a lead, or F8 and above: one byte is consumed so that
            // the caller moves on.
            length = 0;
            value = 0;
        }
        if (length == 0) {
            result = JOVUNI_STATUS_INVALID;
            consumed = 1;
        } else {
            result = 0;
            consumed = 1;
            for (; consumed < length; consumed++) {
                // The budget is checked before the byte is read, so a sequence cut short never
                // reads past it.
                if (consumed >= avail) {
                    result = JOVUNI_STATUS_TRUNCATED;
                    break;
                }
                // The offending byte is not consumed. E2 41 gives invalid with one byte used, and
                // the next call decodes 41 as 'A'; a NUL inside a sequence is likewise left in
                // place.
                if ((p[consumed] & 0xC0) != 0x80) {
                    result = JOVUNI_STATUS_INVALID;
                    break;
                }
                value = (value << 6) | (p[consumed] & 0x3F);
            }
            if (result == 0) {
                // Smallest value that needs each length, indexed by length. C0 80 decodes to 0,
                // below 0x80, so this overlong form is refused although all its bytes are
                // consumed.
                static const uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
                bool scalar = value >= kMinimum[length] && value <= 0x10FFFF && !isSurrogate(value);
                result = scalar ? value : JOVUNI_STATUS_NOT_SCALAR;
            }
        }
    }
    if (end != nullptr) {
        *end = bytes == nullptr ? nullptr : bytes + consumed;
    }
    return result;
}

// Returns the bytes needed, or 0 for an invalid code point. With a null or too small buffer
// nothing is written but the length is still returned, which convert() uses to measure. No NUL is
// added.
int JovUni_toUTF8(char *buffer, size_t size, uint32_t cp)
{
    if (!JovUni_isValidCodepoint(cp)) {
        return 0;
    }
    int n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (buffer == nullptr || size < static_cast<size_t>(n)) {
        return n;
    }
    auto *out = reinterpret_cast<uint8_t *>(buffer);
    switch (n) {
    case 1:
        out[0] = static_cast<uint8_t>(cp);
        break;
    case 2:
        out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
    case 3:
        out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
    default:
        out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
    }
    return n;
}

uint32_t JovUni_fromUTF16(const uint16_t *units, ptrdiff_t budget, int stopAtNul, const uint16_t **end)
{
    size_t avail = available(budget);
    size_t consumed = 0;
    uint32_t result;
    if (units == nullptr || avail == 0) {
        result = JOVUNI_STATUS_END;
    } else if (!isSurrogate(units[0])) {
        if (units[0] == 0 && stopAtNul) {
            result = JOVUNI_STATUS_END;
        } else {
            result = units[0];
            consumed = 1;
        }
    } else if (units[0] <= 0xDBFF && avail >= 2 && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x3D and 0x200, joined to 0xF600, plus
        // 0x10000 is 0x1F600.
        result = (((units[0] & 0x3FFu) << 10) | (units[1] & 0x3FFu)) + 0x10000;
        consumed = 2;
    } else {
        // A low half first, or a high half without its partner inside the budget; only this unit
        // is consumed, so the next one is decoded afresh.
        result = JOVUNI_STATUS_INVALID;
        consumed = 1;
    }
    if (end != nullptr) {
        *end = units == nullptr ? nullptr : units + consumed;
    }
    return result;
}

int JovUni_toUTF16(uint16_t *buffer, size_t size, uint32_t cp)
{
    if (!JovUni_isValidCodepoint(cp)) {
        return 0;
    }
    if (cp < 0x10000) {
        if (buffer != nullptr && size >= 1) {
            buffer[0] = static_cast<uint16_t>(cp);
        }
        return 1;
    }
    if (buffer != nullptr && size >= 2) {
        // The offset leaves 20 bits to split: 0x1F600 becomes 0xF600, giving D83D and DE00.
        cp -= 0x10000;
        buffer[0] = static_cast<uint16_t>(0xD800 | (cp >> 10));
        buffer[1] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
    }
    return 2;
}

namespace {

/*
 * The shared conversion loop: Decode(from, remaining, &next) gives one code
 * point or status, Encode(buffer, room, cp) the units it needs. Writes each
 * encoding while it fits whole, stops writing after the first that does not,
 * and keeps counting. A NUL goes into whatever room is left.
 */
template <typename In, typename Out, typename Decode, typename Encode>
size_t convert(const In *text, ptrdiff_t budget, Out *dst, size_t dstSize, Decode decode, Encode encode)
{
    // Returns 0 and leaves dst untouched, not even terminated; an empty text with a nonzero budget
    // returns 1 instead.
    if (budget == 0 || text == nullptr) {
        return 0;
    }
    if (dst == nullptr) {
        dstSize = 0;
    }
    size_t avail = available(budget);
    const In *p = text;
    size_t total = 0;
    size_t written = 0;
    bool full = false;
    for (;;) {
        size_t used = static_cast<size_t>(p - text);
        const In *next = p;
        uint32_t cp = decode(p, avail == SIZE_MAX ? -1 : static_cast<ptrdiff_t>(avail - used), &next);
        if (cp == JOVUNI_STATUS_END) {
            break;
        }
        if (JovUni_isStatus(cp)) {
            cp = kReplacement;
        }
        // Every result other than end consumes at least one input unit, so the loop makes progress
        // on malformed text too.
        p = next;
        size_t units = static_cast<size_t>(encode(nullptr, 0, cp));
        // Once full is set it stays set; otherwise a shorter character could be written after a
        // dropped one and leave a gap in the output.
        if (!full && written + units <= dstSize) {
            encode(dst + written, units, cp);
            written += units;
        } else {
            full = true;
        }
        total += units;
    }
    if (written < dstSize) {
        dst[written] = 0;
    }
    // Counts the NUL as well, so a result above dstSize means that the text was cut or left
    // unterminated.
    return total + 1;
}

} // namespace

size_t JovUTF16_fromUTF8(const char *text, ptrdiff_t budget, uint16_t *dst, size_t dstUnits)
{
    return convert(
        text, budget, dst, dstUnits,
        [](const char *p, ptrdiff_t b, const char **next) { return JovUni_fromUTF8(p, b, 1, next); },
        JovUni_toUTF16);
}

size_t JovUTF8_fromUTF16(const uint16_t *text, ptrdiff_t budget, char *dst, size_t dstBytes)
{
    return convert(
        text, budget, dst, dstBytes,
        [](const uint16_t *p, ptrdiff_t b, const uint16_t **next) { return JovUni_fromUTF16(p, b, 1, next); },
        JovUni_toUTF8);
}
