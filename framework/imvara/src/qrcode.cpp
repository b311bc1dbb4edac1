/*
 * qrcode.cpp -- the QR Code encoder class over qrcodegen: one symbol per
 * encoder in qrcodegen's packed form, encoded with low error correction
 * (boosted), versions 1 to 40 and an automatic mask.
 */
#include "imvara_internal.h"

#include <qrcodegen/qrcodegen.h>

#include <string.h>

// Encodes text or raw bytes into a QR symbol held inside the encoder object and answers queries
// about its modules. An encode call must succeed before the symbol can be read. The size field
// links the two sides: it is zeroed before encoding, set on success, and bounds every module
// lookup.
struct ImvaraQRCodeEncoder {
    uint8_t symbol[qrcodegen_BUFFER_LEN_MAX];
    int32_t size;
};

namespace {

// Must stay at least qrcodegen_BUFFER_LEN_MAX, which is 3918 bytes for version 40 (177 modules a
// side).
constexpr size_t kScratch = 3920;

void *encoderInit(void *object)
{
    ((ImvaraQRCodeEncoder *)object)->size = 0;
    return object;
}

void encoderDestroy(void *) {}

} // namespace

extern "C" {

JOVSAL_CLASS_DEFINE(ImvaraQRCodeEncoder, "ImvaraQRCodeEncoder", sizeof(ImvaraQRCodeEncoder), encoderInit,
                    encoderDestroy, nullptr)

ImvaraQRCodeEncoder *ImvaraQRCodeEncoder_create(void)
{
    return ImvaraQRCodeEncoder_allocate();
}

int ImvaraQRCodeEncoder_encodeText(ImvaraQRCodeEncoder *e, const char *text)
{
    if (!e) {
        return -1;
    }
    e->size = 0;
    if (!text) {
        return -1;
    }
    uint8_t scratch[kScratch];
    if (!qrcodegen_encodeText(text, scratch, e->symbol, qrcodegen_Ecc_LOW, qrcodegen_VERSION_MIN,
                              qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true)) {
        return -1;
    }
    e->size = qrcodegen_getSize(e->symbol);
    return 0;
}

int ImvaraQRCodeEncoder_encodeBinary(ImvaraQRCodeEncoder *e, const void *bytes, int32_t length)
{
    // Refusals here come before the reset, so an earlier symbol stays readable.
    if (!e || !bytes || length <= 0) {
        return -1;
    }
    e->size = 0;
    if (length > qrcodegen_BUFFER_LEN_MAX) {
        return -1;
    }
    uint8_t scratch[kScratch];
    // qrcodegen takes the payload in its working buffer and overwrites it, hence the copy. The
    // length check above keeps it within scratch.
    memcpy(scratch, bytes, (size_t)length);
    if (!qrcodegen_encodeBinary(scratch, (size_t)length, e->symbol, qrcodegen_Ecc_LOW, qrcodegen_VERSION_MIN,
                                qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true)) {
        return -1;
    }
    e->size = qrcodegen_getSize(e->symbol);
    return 0;
}

int32_t ImvaraQRCodeEncoder_getSize(ImvaraQRCodeEncoder *e)
{
    return e ? e->size : 0;
}

int ImvaraQRCodeEncoder_getModule(ImvaraQRCodeEncoder *e, int32_t x, int32_t y)
{
    // With size 0 every coordinate is out of range, so nothing is read from an unfilled symbol.
    if (!e || x < 0 || y < 0 || x >= e->size || y >= e->size) {
        return 0;
    }
    return qrcodegen_getModule(e->symbol, x, y) ? 1 : 0;
}

} // extern "C"
