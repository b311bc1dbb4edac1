/*
 * mjpeg.cpp -- Motion-JPEG pictures to RGB rows on libjpeg-turbo. Cameras
 * leave the Huffman tables out of their pictures; when a picture has none the
 * standard tables of JPEG Annex K.3 are installed. The decoder keeps all its
 * state on the caller's stack and heap, so threads may decode at once.
 */
#include "media_internal.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace {

/* Annex K.3: code lengths (index 1..16) and values of the four tables. */
const uint8_t kDcLumaBits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromaBits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumaBits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChromaBits[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    bool endOfData; /* the source ran out before the picture was complete */
};

void onFatal(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

/* Warnings are counted as the library counts them; nothing is printed. A
 * source that runs dry is remembered: libjpeg pads the rest of the picture
 * and only warns. */
void onEmit(j_common_ptr cinfo, int level)
{
    if (level < 0) {
        cinfo->err->num_warnings++;
        if (cinfo->err->msg_code == JWRN_JPEG_EOF)
            reinterpret_cast<ErrorManager *>(cinfo->err)->endOfData = true;
    }
}
void onOutput(j_common_ptr) {}
void onFormat(j_common_ptr, char *buffer) { buffer[0] = '\0'; }
void onReset(j_common_ptr cinfo)
{
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

/* Fills a slot: slot 0 always gets a new table (as the decoder's own tables
 * may be shared), other slots reuse the table object they hold. */
void setTable(j_decompress_ptr cinfo, JHUFF_TBL **slot, bool fresh, const uint8_t *bits,
              const uint8_t *values, int count)
{
    if (fresh || !*slot)
        *slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
    memcpy((*slot)->bits, bits, 17);
    memset((*slot)->huffval, 0, sizeof((*slot)->huffval));
    memcpy((*slot)->huffval, values, (size_t)count);
    (*slot)->sent_table = FALSE;
}

void installStandardTables(j_decompress_ptr cinfo)
{
    setTable(cinfo, &cinfo->dc_huff_tbl_ptrs[0], true, kDcLumaBits, kDcValues, 12);
    setTable(cinfo, &cinfo->dc_huff_tbl_ptrs[1], false, kDcChromaBits, kDcValues, 12);
    setTable(cinfo, &cinfo->ac_huff_tbl_ptrs[0], true, kAcLumaBits, kAcLumaValues, 162);
    setTable(cinfo, &cinfo->ac_huff_tbl_ptrs[1], false, kAcChromaBits, kAcChromaValues, 162);
}

/* Runs the decode; kept apart from the entry so that no object with a
 * destructor lives in the frame that longjmp crosses. */
int decode(int width, int height, const uint8_t *source, int64_t length, uint8_t *destination)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onFatal;
    errors.base.output_message = onOutput;
    errors.base.emit_message = onEmit;
    errors.endOfData = false;
    errors.base.format_message = onFormat;
    errors.base.reset_error_mgr = onReset;
    /* volatile: read after a longjmp back into this frame. */
    volatile int result = -1;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, source, (unsigned long)length);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    if (!cinfo.dc_huff_tbl_ptrs[0])
        installStandardTables(&cinfo);
    cinfo.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(&cinfo);
    jpeg_start_decompress(&cinfo);
    size_t rowBytes = (size_t)cinfo.output_width * (size_t)cinfo.output_components;
    JDIMENSION perRead = rowBytes <= 32768 ? (JDIMENSION)(32768 / rowBytes) : 1;
    if (perRead > cinfo.output_height)
        perRead = cinfo.output_height;
    if (perRead < 1)
        perRead = 1;
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 (JDIMENSION)rowBytes, perRead);
    const size_t outRow = (size_t)width * 3;
    const size_t copy = rowBytes < outRow ? rowBytes : outRow;
    int k = 0;
    JDIMENSION total = 0;
    /* Rows the caller's picture holds whole are decoded straight into it;
     * the others go through the row buffer. */
    JSAMPROW direct[64];
    while (cinfo.output_scanline < cinfo.output_height) {
        JDIMENSION want = perRead;
        JSAMPARRAY into = rows;
        if (rowBytes == outRow && k < height) {
            want = std::min<JDIMENSION>({perRead, (JDIMENSION)(height - k), (JDIMENSION)64,
                                         cinfo.output_height - cinfo.output_scanline});
            for (JDIMENSION i = 0; i < want; i++)
                direct[i] = destination + (size_t)(k + (int)i) * outRow;
            into = direct;
        }
        JDIMENSION got = jpeg_read_scanlines(&cinfo, into, want);
        if (got == 0) {
            JovLog_print(JOVLOG_DEBUG, jovmedia::kTagMjpeg, "decoding error (nlines=%d)\n", (int)got);
            break;
        }
        total += got;
        if (into == direct) {
            k += (int)got;
            continue;
        }
        for (JDIMENSION i = 0; i < got; i++, k++) {
            if (k < height)
                memcpy(destination + (size_t)k * outRow, rows[i], copy);
        }
    }
    /* libjpeg pads a picture cut short with grey and only warns; such a
     * picture ended early and is a failure (its rows stay written). */
    bool endedEarly = false;
    if (total > 0 && cinfo.output_scanline >= cinfo.output_height)
        endedEarly = errors.endOfData;
    if (total > 0 && cinfo.output_scanline >= cinfo.output_height && !endedEarly) {
        jpeg_finish_decompress(&cinfo);
        result = 0;
    } else {
        jpeg_abort_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return result;
}

} // namespace

extern "C" int JovMedia_decodeMJPEG(int width, int height, const uint8_t *source,
                                    int64_t sourceLength, uint8_t *destination)
{
    if (!source || sourceLength <= 0 || !destination || width <= 0 || height <= 0)
        return -1;
    return decode(width, height, source, sourceLength, destination);
}
