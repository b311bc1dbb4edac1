/*
 * riff.cpp -- the bounded RIFF WAVE reader: the RIFF header, then chunks
 * until both "fmt " and "data" were seen; every chunk must lie inside the
 * bytes given. Playback lives in jovdio.cpp.
 */
#include "riff.h"

#include <string.h>

#include "jovsal/assert.h"

namespace {

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

} // namespace

bool riffParse(const uint8_t *bytes, size_t length, RiffWave *wave, const char **why)
{
    *wave = RiffWave();
    if (bytes == nullptr || length < 12 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0) {
        *why = "no RIFF WAVE header";
        return false;
    }
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= length) {
        const uint8_t *chunk = bytes + at;
        uint32_t size = le32(chunk + 4);
        size_t left = length - at - 8;
        if (size > left) {
            *why = memcmp(chunk, "data", 4) == 0 ? "data chunk larger than the file" : "chunk larger than the file";
            return false;
        }
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) {
                *why = "format chunk too short";
                return false;
            }
            uint16_t tag = le16(chunk + 8);
            wave->channels = le16(chunk + 10);
            uint32_t rate = le32(chunk + 12);
            wave->bits = le16(chunk + 22);
            if (tag != 1 || (wave->channels != 1 && wave->channels != 2) || rate == 0 || rate > 262144 ||
                (wave->bits != 8 && wave->bits != 16)) {
                *why = "unsupported sample format";
                return false;
            }
            wave->rate = static_cast<int>(rate);
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                *why = "data before the format chunk";
                return false;
            }
            size_t frame = static_cast<size_t>(wave->channels) * static_cast<size_t>(wave->bits / 8);
            JOV_ASSERT(frame == 1 || frame == 2 || frame == 4);
            wave->data = chunk + 8;
            wave->size = size - size % frame;
            /* The samples handed to playback lie inside the bytes given. */
            JOV_ASSERT(wave->data + wave->size <= bytes + length);
            return true;
        }
        // Chunks are padded to an even length.
        at += 8 + size + (size & 1);
        /* The padding byte of the last chunk may reach one past the end. */
        JOV_ASSERT(at <= length + 1);
    }
    *why = haveFormat ? "no data chunk" : "no format chunk";
    return false;
}
