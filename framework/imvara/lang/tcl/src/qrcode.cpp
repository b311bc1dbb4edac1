/*
 * qrcode.cpp -- the `qrcode` image subcommand: a QR Code symbol of text or
 * bytes drawn centred in an area of the image, modules as squares of the
 * foreground colour on the background colour.
 */
#include "imvaratcl_int.h"

#include <algorithm>

using namespace imvaratcl;

namespace {

/* The encoder, released at scope end. */
using EncoderRef = imvara::Owned<ImvaraQRCodeEncoder, ImvaraQRCodeEncoder_release>;

int failCode(Tcl_Interp *interp, const char *text, const char *kind, const char *detail)
{
    fail(interp, text);
    Tcl_SetErrorCode(interp, "IMVARA", "QRCODE", kind, detail, (char *)nullptr);
    return TCL_ERROR;
}

/* The part of the box at coordinates 0 to INT32_MAX, where every pixel of
 * an image lies; the box itself may reach past the int32 range. */
void fillRect(ImvaraBitmap *image, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t colour)
{
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(x + w, INT32_MAX), y1 = std::min<int64_t>(y + h, INT32_MAX);
    if (x1 > x0 && y1 > y0) {
        ImvaraBitmap_drawRect(image, (int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0), colour, 2);
    }
}

} // namespace

extern "C" {

int ImvaraTcl_qrcodeCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    static const char *const options[] = {"-to", "-width", "-height", "-binary", "-text", nullptr};
    static const int words[] = {2, 1, 1, 0, 0};
    if (objc < first + 1) {
        Tcl_WrongNumArgs(interp, first, objv, "data ?options?");
        return TCL_ERROR;
    }
    int x = 0, y = 0, width = -1, height = -1;
    bool binary = false;
    for (int i = first + 1; i < objc;) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + words[index] >= objc) {
            return missingValue(interp, options[index]);
        }
        int status = TCL_OK;
        switch (index) {
        case 0:
            status = Tcl_GetIntFromObj(interp, objv[i + 1], &x);
            if (status == TCL_OK) {
                status = Tcl_GetIntFromObj(interp, objv[i + 2], &y);
            }
            break;
        case 1:
            status = Tcl_GetIntFromObj(interp, objv[i + 1], &width);
            break;
        case 2:
            status = Tcl_GetIntFromObj(interp, objv[i + 1], &height);
            break;
        case 3:
            binary = true;
            break;
        default:
            binary = false;
            break;
        }
        if (status != TCL_OK) {
            return TCL_ERROR;
        }
        i += 1 + words[index];
    }
    /* The area is the rest of the image right of and below -to unless given;
     * in 64 bits, as a -to far to the left or top leaves more than an int of
     * it. */
    int64_t areaWidth = width, areaHeight = height;
    if (width < 0) {
        areaWidth = std::max<int64_t>(0, (int64_t)ImvaraBitmap_getWidth(image) - x);
    }
    if (height < 0) {
        areaHeight = std::max<int64_t>(0, (int64_t)ImvaraBitmap_getHeight(image) - y);
    }

    EncoderRef qr(ImvaraQRCodeEncoder_create());
    if (!qr.get()) {
        return failCode(interp, "qrcode encoder initialization failed", "MEMORY", nullptr);
    }
    if (binary) {
        Tcl_Size length = 0;
        const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, objv[first], &length);
        if (bytes && length > 0 &&
            (length > INT32_MAX || ImvaraQRCodeEncoder_encodeBinary(qr.get(), bytes, (int32_t)length) != 0)) {
            return failCode(interp, "invalid QRCode binary data", "ENCODE", "BINARY");
        }
    } else {
        const char *text = Tcl_GetString(objv[first]);
        if (*text && ImvaraQRCodeEncoder_encodeText(qr.get(), text) != 0) {
            return failCode(interp, "invalid QRCode text data", "ENCODE", "TEXT");
        }
    }
    int32_t n = ImvaraQRCodeEncoder_getSize(qr.get());
    if (n <= 0) {
        return TCL_OK;
    }
    uint32_t fgw = ImvaraBitmap_getForeground(image), bgw = ImvaraBitmap_getBackground(image);
    const uint8_t *f = (const uint8_t *)&fgw, *b = (const uint8_t *)&bgw;
    uint32_t dark = Imvara_packColor(f[0], f[1], f[2], f[3]);
    uint32_t light = Imvara_packColor(b[0], b[1], b[2], b[3]);

    int64_t m =
        std::min(std::max<int64_t>(1, areaWidth / (n + 2)), std::max<int64_t>(1, areaHeight / (n + 2)));
    int64_t side = n * m;
    int64_t left = side < areaWidth ? x + (areaWidth - side) / 2 : x;
    int64_t top = side < areaHeight ? y + (areaHeight - side) / 2 : y;
    /* The margins around the symbol, then the modules row by row. */
    fillRect(image, x, y, areaWidth, top - y, light);
    fillRect(image, x, top + side, areaWidth, y + areaHeight - (top + side), light);
    fillRect(image, x, top, left - x, side, light);
    fillRect(image, left + side, top, x + areaWidth - (left + side), side, light);
    for (int32_t j = 0; j < n; j++) {
        for (int32_t k = 0; k < n; k++) {
            fillRect(image, left + k * m, top + j * m, m, m,
                     ImvaraQRCodeEncoder_getModule(qr.get(), k, j) ? dark : light);
        }
    }
    return TCL_OK;
}

} // extern "C"
