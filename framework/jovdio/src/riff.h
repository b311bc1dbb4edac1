/*
 * riff.h -- the bounded RIFF WAVE reader of the audio package: it checks
 * every size against the bytes actually present and never allocates, so
 * truncated, oversized or garbage files are refused, not trusted.
 */
#ifndef JOVDIO_RIFF_H
#define JOVDIO_RIFF_H

#include <stddef.h>
#include <stdint.h>

struct RiffWave {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    const uint8_t *data = nullptr; /* points into the parsed bytes */
    size_t size = 0;
};

/* Parses PCM WAVE bytes (1 or 2 channels, 8 or 16 bits); false with a short
 * reason when the bytes are no such file. */
bool riffParse(const uint8_t *bytes, size_t length, RiffWave *wave, const char **why);

#endif /* JOVDIO_RIFF_H */
