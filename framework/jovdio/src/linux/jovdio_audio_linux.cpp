/*
 * jovdio_audio_linux.cpp -- the audio device over ALSA's default PCM output,
 * opened (libasound, through jovsal's loader) on the first device rather
 * than at engine start-up.
 * Streams are interleaved signed 16-bit or unsigned 8-bit samples at the
 * stream's own rate and channel count, so queue space needs no conversion.
 */
#include "../jovdio_platform.h"

#include <errno.h>

#include <mutex>
#include <new>

#include <alsa/asoundlib.h>

#include <jovsal/assert.h>
#include <jovsal/stub.h>

struct JovdioDevice {
    snd_pcm_t *pcm;
    int frameBytes;
};

namespace {

struct AlsaTable {
    decltype(&snd_pcm_open) open;
    decltype(&snd_pcm_set_params) setParams;
    decltype(&snd_pcm_writei) writei;
    decltype(&snd_pcm_recover) recover;
    decltype(&snd_pcm_drain) drain;
    decltype(&snd_pcm_drop) drop;
    decltype(&snd_pcm_prepare) prepare;
    decltype(&snd_pcm_avail) avail;
    decltype(&snd_pcm_close) close;
};

AlsaTable alsa;
bool loaded = false;
std::once_flag once;

template <typename T>
bool lookup(void *handle, const char *name, T *slot)
{
    *slot = reinterpret_cast<T>(JovStub_findSymbol(handle, name, nullptr));
    return *slot != nullptr;
}

void load()
{
    void *h = JovStub_openLibraryWith("libasound.so.2", 0, nullptr);
    loaded = h != nullptr && lookup(h, "snd_pcm_open", &alsa.open) &&
             lookup(h, "snd_pcm_set_params", &alsa.setParams) && lookup(h, "snd_pcm_writei", &alsa.writei) &&
             lookup(h, "snd_pcm_recover", &alsa.recover) && lookup(h, "snd_pcm_drain", &alsa.drain) &&
             lookup(h, "snd_pcm_drop", &alsa.drop) && lookup(h, "snd_pcm_prepare", &alsa.prepare) &&
             lookup(h, "snd_pcm_avail", &alsa.avail) && lookup(h, "snd_pcm_close", &alsa.close);
}

} // namespace

JovdioDevice *JovdioP_open(int rate, int channels, JovdioFormat format)
{
    std::call_once(once, load);
    if (!loaded) {
        return nullptr;
    }
    snd_pcm_t *pcm = nullptr;
    if (alsa.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        return nullptr;
    }
    bool wide = format == JovdioFormat::Linear16;
    // Half a second of queue, resampled by ALSA when the device needs it.
    if (alsa.setParams(pcm, wide ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8, SND_PCM_ACCESS_RW_INTERLEAVED,
                       static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1, 500000) < 0) {
        alsa.close(pcm);
        return nullptr;
    }
    auto *device = new (std::nothrow) JovdioDevice{pcm, channels * (wide ? 2 : 1)};
    if (device == nullptr) {
        alsa.close(pcm);
    }
    return device;
}

void JovdioP_close(JovdioDevice *device)
{
    if (device != nullptr) {
        alsa.close(device->pcm);
        delete device;
    }
}

int JovdioP_write(JovdioDevice *device, const void *bytes, int count)
{
    JOV_ASSERT(device != nullptr && (device->frameBytes == 1 || device->frameBytes == 2 ||
                                     device->frameBytes == 4));
    JOV_ASSERT(count >= 0);
    // Whole frames only; a trailing partial frame is not played.
    snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(count / device->frameBytes);
    const auto *p = static_cast<const uint8_t *>(bytes);
    snd_pcm_uframes_t done = 0;
    while (done < frames) {
        snd_pcm_sframes_t n = alsa.writei(device->pcm, p + done * static_cast<unsigned>(device->frameBytes),
                                          frames - done);
        if (n < 0) {
            // An underrun or a stopped stream is recovered once per failure.
            if (alsa.recover(device->pcm, static_cast<int>(n), 1) < 0) {
                return done > 0 ? static_cast<int>(done) * device->frameBytes : -1;
            }
            continue;
        }
        done += static_cast<snd_pcm_uframes_t>(n);
        /* ALSA never takes more frames than it was offered. */
        JOV_ASSERT(done <= frames);
    }
    return static_cast<int>(done) * device->frameBytes;
}

int JovdioP_flush(JovdioDevice *device)
{
    int rc = alsa.drain(device->pcm) < 0 ? -1 : 0;
    alsa.prepare(device->pcm); // a drained stream must be prepared to play again
    return rc;
}

int JovdioP_drain(JovdioDevice *device)
{
    int rc = alsa.drop(device->pcm) < 0 ? -1 : 0;
    alsa.prepare(device->pcm);
    return rc;
}

int64_t JovdioP_space(JovdioDevice *device)
{
    snd_pcm_sframes_t frames = alsa.avail(device->pcm);
    return frames < 0 ? 0 : static_cast<int64_t>(frames) * device->frameBytes;
}
