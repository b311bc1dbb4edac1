/*
 * qrcode.h -- QR Code symbols from text or bytes (error correction low,
 * boosted; versions 1 to 40; automatic mask), read back module by module.
 */
#ifndef IMVARA_QRCODE_H
#define IMVARA_QRCODE_H

#include "base.h"
#include <jovsal/object.h>

IMVARA_BEGIN_DECLS

typedef struct ImvaraQRCodeEncoder ImvaraQRCodeEncoder;

/* The reference-counted encoder class (_retain / _release); it holds the last symbol. One thread
 * uses an encoder at a time. */
JOVSAL_CLASS_DECLARE(ImvaraQRCodeEncoder);
/* An encoder without symbol (size 0), or null when out of memory. */
IMVARA_API ImvaraQRCodeEncoder *ImvaraQRCodeEncoder_create(void);
/* 0, or -1 (size 0) when the text does not fit a symbol. */
IMVARA_API int ImvaraQRCodeEncoder_encodeText(ImvaraQRCodeEncoder *encoder, const char *text);
/* 0, or -1; a length of 0 or less keeps the last symbol. */
IMVARA_API int ImvaraQRCodeEncoder_encodeBinary(ImvaraQRCodeEncoder *encoder, const void *bytes,
                                                int32_t length);
/* The symbol's side in modules (21 to 177); 0 without symbol or for null. */
IMVARA_API int32_t ImvaraQRCodeEncoder_getSize(ImvaraQRCodeEncoder *encoder);
/* 1 dark, 0 light or outside the symbol. */
IMVARA_API int ImvaraQRCodeEncoder_getModule(ImvaraQRCodeEncoder *encoder, int32_t x, int32_t y);

IMVARA_END_DECLS

#endif /* IMVARA_QRCODE_H */
