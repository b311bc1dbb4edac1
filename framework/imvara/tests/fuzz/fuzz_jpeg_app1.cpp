// libFuzzer target: a JPEG header whose APP1 segment carries the input
// (Exif or XMP by its first byte), decoded size-only, plus the Exif
// orientation reader and the XMP parser on the raw bytes.
#include "imvara.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ImvaraJpeg_readExifOrientation(data, (int64_t)size);
    ImvaraBitmapXmp *r = ImvaraBitmapXmp_create();
    ImvaraXmp_parse(r, (const char *)data, (int32_t)size);
    ImvaraBitmapXmp_release(r);
    if (size < 1 || size > 65000) {
        return 0;
    }
    std::string payload =
        (data[0] & 1) ? std::string("Exif\0\0", 6) : std::string("http://ns.adobe.com/xap/1.0/") + '\0';
    payload.append((const char *)data + 1, size - 1);
    size_t len = payload.size() + 2;
    std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xE1, (uint8_t)(len >> 8), (uint8_t)len};
    j.insert(j.end(), payload.begin(), payload.end());
    /* A minimal 8x8 greyscale frame header follows; the scan is missing. */
    static const uint8_t kSof[] = {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0};
    j.insert(j.end(), kSof, kSof + sizeof kSof);
    ImvaraBitmap *b = ImvaraBitmap_createMemory(11);
    Jstream *s = Jstream_createMemory(j.data(), j.size());
    Imvara_decodeResize(b, s, 8, 8, 0);
    Jstream_release(s);
    ImvaraBitmap_release(b);
    return 0;
}
