/*
 * jpeg.cpp -- the JPEG codec over libjpeg-turbo: probe, decode with k/8
 * scaling inside the decompressor and rows through the Transformer, encode
 * with alpha flattened onto the background, and decode-then-recompress
 * transcode that can keep the input's markers. Library errors never reach
 * the console: a silent error manager jumps back to the operation.
 */
#include "imvara_internal.h"
#include "pixelpath.h"

#include <imvara/guard.hpp>
#include <jovsal/assert.h>

#include <algorithm>
#include <limits.h>
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// Serves two purposes: the byte count srcFill asks of the stream at a time, and the budget for one
// batch of decoded rows in ImvaraJpeg_prepareDecode, where 3000-byte rows give 32768 / 3000 = 10
// rows a batch.
constexpr size_t kChunk = 32768;
// dstTerm works out how many bytes are pending from this constant, so the allocation in
// setDestination and the counts in dstInit and dstEmpty must all use the same value.
constexpr size_t kOutBuffer = 16384;
/* Destination bitmaps above this many pixels are refused before allocation. */
constexpr uint64_t kMaxPixels = (uint64_t)1 << 28;

/* ---- silent error manager ---- */

struct SilentError {
    // Must stay the first member: the library only knows the address of pub, and silentExit casts
    // that pointer back to the whole SilentError.
    jpeg_error_mgr pub;
    // Armed with setjmp by the operation that owns this struct. That function's frame must still
    // be active whenever the library can raise an error.
    jmp_buf jump;
    /* The row pipeline alive during the scanline loop, released by the
     * operation when a library error jumps out of that loop; or the bitmap
     * locked while the library writes its rows straight into it. */
    Transformer *transformer;
    ImvaraBitmap *locked;
};

// Each pointer is cleared once it is released, so calling this again does nothing. Both the normal
// ends of decodeStraight and the setjmp handlers rely on that.
void releasePipeline(SilentError *e)
{
    if (e->transformer) {
        Transformer_release(e->transformer);
        e->transformer = nullptr;
    }
    if (e->locked) {
        ImvaraBitmap_unlock(e->locked);
        e->locked = nullptr;
    }
}

// The library requires error_exit never to return, hence the jump. The frames between here and the
// setjmp are dropped without cleanup, so whatever they hold must sit in a library pool or be
// reachable from the operation, as the transformer and the locked bitmap are through SilentError.
void silentExit(j_common_ptr cinfo)
{
    SilentError *e = (SilentError *)cinfo->err;
    longjmp(e->jump, 1);
}

void silentOutput(j_common_ptr) {}

void silentFormat(j_common_ptr, char *buffer)
{
    buffer[0] = 0;
}

// The library passes a negative level for warnings about damaged data and zero or more for trace
// messages. Warnings are only counted, so a damaged file keeps decoding as far as it can.
void silentEmit(j_common_ptr cinfo, int level)
{
    if (level < 0) {
        cinfo->err->num_warnings++;
    }
}

void silentReset(j_common_ptr cinfo)
{
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

// jpeg_std_error fills in the complete table first and the silent handlers then replace its
// entries; the other order would lose them. The two owner pointers start null so that
// releasePipeline has nothing to do if an error comes early.
void initSilent(SilentError *e)
{
    jpeg_std_error(&e->pub);
    e->pub.error_exit = silentExit;
    e->pub.output_message = silentOutput;
    e->pub.format_message = silentFormat;
    e->pub.emit_message = silentEmit;
    e->pub.reset_error_mgr = silentReset;
    e->transformer = nullptr;
    e->locked = nullptr;
}

/* ---- stream source manager ---- */

struct Source {
    jpeg_source_mgr pub;
    Jstream *stream;
    // Stays 1 until the first bytes arrive. It lets srcFill tell an empty input, which is an
    // error, from one that ends too soon, which is only a warning.
    int startOfFile;
};

// An end-of-image marker handed to the library when the stream runs dry, so that a truncated
// picture finishes with the data that did arrive.
const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

void srcInit(j_decompress_ptr cinfo)
{
    ((Source *)cinfo->src)->startOfFile = 1;
}

// Hands the library the stream's own pointer without copying, so those bytes must stay valid until
// the next fill. It either returns TRUE or leaves through ERREXIT and never asks the library to
// suspend; srcSkip and readByte depend on this when they ignore the result.
boolean srcFill(j_decompress_ptr cinfo)
{
    Source *s = (Source *)cinfo->src;
    int64_t n = 0;
    const uint8_t *p = nullptr;
    /* Nothing available now is retried: the stream may be slow. */
    for (;;) {
        p = Jstream_fetch(s->stream, kChunk, &n);
        if (n != 0 || !p) {
            break;
        }
        if (Jstream_eof(s->stream)) {
            break;
        }
    }
    if (p && n > 0) {
        s->pub.next_input_byte = p;
        s->pub.bytes_in_buffer = (size_t)n;
        s->startOfFile = 0;
        return TRUE;
    }
    if (s->startOfFile) {
        ERREXIT(cinfo, JERR_INPUT_EMPTY);
    }
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->pub.next_input_byte = kFakeEnd;
    s->pub.bytes_in_buffer = 2;
    return TRUE;
}

// Refills until the rest of the skip lies inside the buffer: skipping 5000 bytes with 3000
// buffered drops those, refills and goes on with 2000. Past the end of the stream each refill
// brings the two bytes of kFakeEnd, so the loop still ends.
void srcSkip(j_decompress_ptr cinfo, long count)
{
    Source *s = (Source *)cinfo->src;
    if (count <= 0) {
        return;
    }
    while (count > (long)s->pub.bytes_in_buffer) {
        count -= (long)s->pub.bytes_in_buffer;
        srcFill(cinfo);
    }
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= (size_t)count;
}

void srcTerm(j_decompress_ptr) {}

// The manager comes from the permanent pool and is freed when the decompressor is destroyed, so
// nobody frees it by hand. Starting with zero buffered bytes makes the library's first read go
// through srcFill.
void setSource(j_decompress_ptr cinfo, Jstream *stream)
{
    if (!cinfo->src) {
        cinfo->src = (jpeg_source_mgr *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                                   sizeof(Source));
    }
    Source *s = (Source *)cinfo->src;
    s->pub.init_source = srcInit;
    s->pub.fill_input_buffer = srcFill;
    s->pub.skip_input_data = srcSkip;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = srcTerm;
    s->pub.bytes_in_buffer = 0;
    s->pub.next_input_byte = nullptr;
    s->stream = stream;
    s->startOfFile = 1;
}

/* Whole-image coefficient buffers (progressive and multi-scan files) are
 * work areas under the per-bitmap byte limit: past it the library fails
 * the decode (it has no backing store) rather than allocating, and
 * zero-filling, what a few header bytes announce. */
void limitWorkMemory(j_decompress_ptr cinfo)
{
    const uint64_t limit = Imvara_getBitmapByteLimit();
    // The library's field is a long, which can be narrower than the 64-bit limit, so a larger
    // value is clamped rather than cut off. The memory manager exists only once the decompressor
    // has been created, so this has to be called after that.
    cinfo->mem->max_memory_to_use = limit > (uint64_t)LONG_MAX ? LONG_MAX : (long)limit;
}

/* ---- stream destination manager ---- */

struct Destination {
    jpeg_destination_mgr pub;
    Jstream *stream;
    JOCTET *buffer;
};

void dstInit(j_compress_ptr cinfo)
{
    Destination *d = (Destination *)cinfo->dest;
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kOutBuffer;
}

// The library calls this when the buffer is full and expects the whole of it to be written,
// whatever free_in_buffer says at that moment. A short write counts as a failure and jumps out of
// the operation.
boolean dstEmpty(j_compress_ptr cinfo)
{
    Destination *d = (Destination *)cinfo->dest;
    if (Jstream_write(d->stream, d->buffer, kOutBuffer) != (int64_t)kOutBuffer) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kOutBuffer;
    return TRUE;
}

// Runs from jpeg_finish_compress and writes the partly filled last buffer: with 16000 bytes still
// free, 16384 - 16000 = 384 are written. An aborted compression does not come here, though full
// buffers written before the abort are already in the stream.
void dstTerm(j_compress_ptr cinfo)
{
    Destination *d = (Destination *)cinfo->dest;
    size_t used = kOutBuffer - d->pub.free_in_buffer;
    if (used > 0 && Jstream_write(d->stream, d->buffer, used) != (int64_t)used) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    if (Jstream_flush(d->stream) != 0) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

// The manager and its buffer live in the permanent pool and go away with the compressor. The
// stream is only borrowed and is not closed here.
void setDestination(j_compress_ptr cinfo, Jstream *stream)
{
    if (!cinfo->dest) {
        Destination *d = (Destination *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                                   sizeof(Destination));
        d->buffer = (JOCTET *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT, kOutBuffer);
        cinfo->dest = &d->pub;
    }
    Destination *d = (Destination *)cinfo->dest;
    d->pub.init_destination = dstInit;
    d->pub.empty_output_buffer = dstEmpty;
    d->pub.term_destination = dstTerm;
    d->stream = stream;
}

/* ---- shared helpers ---- */

int modeOfSpace(J_COLOR_SPACE space)
{
    switch ((int)space) {
    case 1:
        return 13;
    case 2:
        return 11;
    case 3:
        return 22;
    case 4:
    case 5:
        return 27;
    case 11:
    case 15:
        return 3;
    default:
        return 1;
    }
}

// An unset quality counts as 85 and so takes the fast settings. A given effort then overrides the
// DCT choice alone: quality 80 with effort 60 uses the accurate DCT but still the plain
// upsampling. Call it after jpeg_read_header, which resets these fields to their defaults.
void applySpeed(j_decompress_ptr d, ImvaraFormatOptions *o)
{
    int q = o ? ImvaraFormatOptions_getQuality(o) : -1;
    if (q < 0) {
        q = 85;
    }
    int e = o ? ImvaraFormatOptions_getEffort(o) : -1;
    if (q < 90) {
        d->dct_method = JDCT_IFAST;
        d->do_fancy_upsampling = FALSE;
        d->do_block_smoothing = FALSE;
    }
    if (e >= 0) {
        d->dct_method = e < 50 ? JDCT_IFAST : JDCT_ISLOW;
    }
}

// Needs jpeg_set_defaults to have run, as that call would overwrite the tables. FALSE lets low
// qualities use quantizer steps above 255. From 90 on the Huffman tables are optimized, which
// makes the library hold the whole image's coefficients until jpeg_finish_compress.
void setQuality(j_compress_ptr c, ImvaraFormatOptions *o)
{
    int q = o ? ImvaraFormatOptions_getQuality(o) : -1;
    if (q < 0) {
        q = 85;
    }
    jpeg_set_quality(c, q, FALSE);
    if (q >= 90) {
        c->optimize_coding = TRUE;
    }
}

struct RowSink {
    j_compress_ptr compressor;
};

/* Markers kept for a transcode: COM, or COM and APP0-15. */
void saveMarkers(j_decompress_ptr d, int mode)
{
    // Has to run before jpeg_read_header, because markers are kept or dropped while the header is
    // parsed. 0xFFFF is the largest length a marker can state, so none is shortened.
    jpeg_save_markers(d, JPEG_COM, 0xFFFF);
    if (mode == 2) {
        for (int m = 0; m < 16; m++) {
            jpeg_save_markers(d, JPEG_APP0 + m, 0xFFFF);
        }
    }
}

/* Writes the saved markers after jpeg_start_compress, leaving out the JFIF
 * APP0 and Adobe APP14 that the compressor writes itself. */
void copyMarkers(j_decompress_ptr d, j_compress_ptr c)
{
    for (jpeg_saved_marker_ptr m = d->marker_list; m; m = m->next) {
        // The five bytes compared include the terminating zero of "JFIF". An APP0 with another
        // identifier does not match and is copied like the rest.
        if (c->write_JFIF_header && m->marker == JPEG_APP0 && m->data_length >= 5 &&
            memcmp(m->data, "JFIF", 5) == 0) {
            continue;
        }
        if (c->write_Adobe_marker && m->marker == JPEG_APP0 + 14 && m->data_length >= 5 &&
            memcmp(m->data, "Adobe", 5) == 0) {
            continue;
        }
        jpeg_write_marker(c, m->marker, m->data, m->data_length);
    }
}

} // namespace

extern "C" {

// Expects p at the TIFF header that follows the six-byte Exif identifier. It walks the first
// directory only and returns 1 to 8, or 0 when the orientation is absent, malformed or out of
// range. The n <= 7 test guarantees the bytes of the directory offset read at position 4.
int32_t ImvaraJpeg_readExifOrientation(const uint8_t *p, int64_t n)
{
    if (!p || n <= 7) {
        return 0;
    }
    bool little;
    if (p[0] == 'I') {
        little = true;
    } else if (p[0] == 'M') {
        little = false;
    } else {
        return 0;
    }
    // Neither reader checks bounds, so each call needs a range test before it.
    auto u16 = [&](int64_t at) -> uint32_t {
        return little ? (uint32_t)(p[at] | (p[at + 1] << 8)) : (uint32_t)((p[at] << 8) | p[at + 1]);
    };
    auto u32 = [&](int64_t at) -> uint64_t {
        uint64_t a = u16(at), b = u16(at + 2);
        return little ? (a | (b << 16)) : ((a << 16) | b);
    };
    uint64_t f = u32(4);
    // The offset is at most 32 bits wide and the sum is taken in 64, so a huge offset cannot wrap
    // round and pass the test.
    if (f + 2 > (uint64_t)n) {
        return 0;
    }
    uint64_t c = u16((int64_t)f);
    // One test covers every entry read in the loop: an offset of 8 with one entry needs 8 + 2 + 12
    // = 22 bytes.
    if (c == 0 || f + 2 + 12 * c > (uint64_t)n) {
        return 0;
    }
    for (uint64_t i = 0; i < c; i++) {
        int64_t e = (int64_t)(f + 2 + 12 * i);
        if (u16(e) != 0x0112) {
            continue;
        }
        // The orientation must be a single 16-bit value (type 3, count 1). Such a value sits in
        // the first two bytes of the entry's value field in either byte order, hence the read at e
        // + 8.
        if (u16(e + 2) != 3 || u32(e + 4) != 1) {
            return 0;
        }
        uint32_t v = u16(e + 8);
        return v <= 8 ? (int32_t)v : 0;
    }
    return 0;
}

// The result of the refill is ignored, which is right only for a source that never suspends, as
// srcFill does not.
static int readByte(j_decompress_ptr cinfo)
{
    jpeg_source_mgr *s = cinfo->src;
    if (s->bytes_in_buffer == 0) {
        (*s->fill_input_buffer)(cinfo);
    }
    s->bytes_in_buffer--;
    return *s->next_input_byte++;
}

// Called by the library while it parses the header, with the bitmap, which may be null, in
// client_data. The payload is read in full before it is looked at, so the stream stands after the
// marker whatever the contents are.
boolean ImvaraJpeg_readApp1(j_decompress_ptr cinfo)
{
    int hi = readByte(cinfo);
    int lo = readByte(cinfo);
    int32_t L = (hi << 8) | lo;
    // The length includes its own two bytes, so less than 2 is malformed. FALSE makes
    // jpeg_read_header report something other than JPEG_HEADER_OK, and decodeCreated then fails.
    if (L < 2) {
        return FALSE;
    }
    size_t n = (size_t)L - 2;
    /* From the image pool: a library error releases it with the object. */
    uint8_t *buf = (uint8_t *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_IMAGE, (size_t)L - 1);
    for (size_t i = 0; i < n; i++) {
        buf[i] = (uint8_t)readByte(cinfo);
    }
    buf[n] = 0;
    ImvaraBitmap *bitmap = (ImvaraBitmap *)cinfo->client_data;
    static const char kXmpNs[] = "http://ns.adobe.com/xap/1.0/";
    if (n > 28 && memcmp(buf, kXmpNs, 28) == 0 && buf[28] == 0) {
        // The identifier takes 28 characters and a zero, 29 bytes, and the length field 2 more.
        // With L = 131 there are 129 payload bytes, and the packet is the 100 that start at offset
        // 29.
        int64_t len = (int64_t)L - 31;
        char *pk = (char *)buf + 29;
        while (len > 0 && pk[len - 1] == 0) {
            len--;
        }
        // Zeros at the end are padding and are already trimmed; a zero further in ends the packet
        // there. Other control characters, which XML 1.0 does not allow, become spaces so that
        // they do not spoil the parse.
        for (int64_t i = 0; i < len; i++) {
            uint8_t ch = (uint8_t)pk[i];
            if (ch == 0) {
                len = i;
                break;
            }
            if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') {
                pk[i] = ' ';
            }
        }
        if (len <= 0) {
            return TRUE;
        }
        ImvaraBitmapXmp *rec = ImvaraBitmapXmp_create();
        if (rec) {
            if (ImvaraXmp_parse(rec, pk, (int32_t)len) == 0 && bitmap) {
                ImvaraBitmap_setXMP(bitmap, rec);
            }
            ImvaraBitmapXmp_release(rec);
        }
        return TRUE;
    }
    if (n > 5 && memcmp(buf, "Exif\0\0", 6) == 0 && bitmap) {
        // L - 8 is what remains after the two length bytes and the six-byte identifier. An
        // orientation of 0, meaning none was found, is stored as well.
        ImvaraBitmap_setOrientation(bitmap, ImvaraJpeg_readExifOrientation(buf + 6, (int64_t)L - 8));
    }
    return TRUE;
}

// The bytes read are pushed back whatever the verdict, so the next reader of the stream starts at
// the beginning again. Fewer than three bytes cannot match.
int32_t ImvaraJpeg_probe(Jstream *stream)
{
    if (!Jstream_isReadable(stream)) {
        return 0;
    }
    uint8_t b[8];
    int64_t got = Jstream_read(stream, b, sizeof b);
    if (got <= 0) {
        return 0;
    }
    Jstream_push(stream, b, (size_t)got);
    return got >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

// Call after jpeg_set_defaults, which resets the sampling factors, and before jpeg_start_compress.
// Subsampling 0 gives luma 1x1 (4:4:4) and 1 gives 2x2 (4:2:0), chroma staying at 1x1; other
// values, and images of fewer than three components, keep the library's defaults.
void ImvaraJpeg_setSampling(j_compress_ptr c, j_decompress_ptr d, ImvaraFormatOptions *o)
{
    int sub = o ? ImvaraFormatOptions_getSubsampling(o) : -1;
    if (c->num_components >= 3 && (sub == 0 || sub == 1)) {
        c->comp_info[0].h_samp_factor = c->comp_info[0].v_samp_factor = sub == 0 ? 1 : 2;
        for (int i = 1; i < 3; i++) {
            c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
        }
    }
    // Positive forces progressive and 0 rules it out. Unset follows the input: a transcode of a
    // multi-scan file writes a progressive one, while ImvaraJpeg_encode passes no decompressor and
    // keeps a single scan.
    int prog = o ? ImvaraFormatOptions_getProgressive(o) : -1;
    if (prog > 0 || (prog < 0 && d && jpeg_has_multiple_scans(d))) {
        jpeg_simple_progression(c);
    }
}

// Row callback for the Transformer, with the compressor as its data. A write error jumps from here
// straight through the Transformer's own frames, which is why the operation keeps the transformer
// in SilentError.
static void writeRow(Transformer *, void *data, const void *row)
{
    j_compress_ptr c = (j_compress_ptr)data;
    JSAMPROW r = (JSAMPROW)row;
    jpeg_write_scanlines(c, &r, 1);
}

void ImvaraJpeg_writeRow(Transformer *t, void *data, const void *row)
{
    writeRow(t, data, row);
}

/* Turns the inverted CMYK rows the library delivers into RGB in place
 * (R = c * k / 255 and so on), as 4-byte pixels with opaque alpha. */
static void cmykToRgba(uint8_t *row, int32_t width)
{
    for (int32_t x = 0; x < width; x++) {
        uint8_t *p = row + 4 * x;
        uint32_t k = p[3];
        // For example, a stored cyan of 200 with a stored black of 128 gives 25600 / 255 = 100.
        p[0] = (uint8_t)imvara::div255(p[0] * k);
        p[1] = (uint8_t)imvara::div255(p[1] * k);
        p[2] = (uint8_t)imvara::div255(p[2] * k);
        p[3] = 255;
    }
}

/* decodeStraight's answer when the picture needs the row pipeline. */
constexpr int32_t kNotStraight = INT32_MIN;

/* A decode that lands unchanged in the whole of an R G B A or R G B memory
 * bitmap of the output's size (no crop, scaling, offset, shader or sharpen)
 * needs none of the row pipeline's work: the library writes the rows
 * straight into the bitmap, R G B A through its own four-byte output with
 * opaque alpha, the same bytes as its R G B rows widened by the pipeline.
 * The rows decoded, -1 on failure, or kNotStraight to take the pipeline. */
static int32_t decodeStraight(j_decompress_ptr D, ImvaraBitmap *B, const ImvaraRectI &R, const ImvaraRectI &T,
                              ImvaraFormatOptions *O)
{
    // The casts to the unsigned JDIMENSION turn a negative size into a huge one, which matches no
    // output size and so falls back to the pipeline.
    if (!imvara::fastPathsEnabled() || D->out_color_space != JCS_RGB || R.left != 0 || R.top != 0 ||
        T.left != 0 || T.top != 0 || (JDIMENSION)R.width != D->output_width ||
        (JDIMENSION)R.height != D->output_height || (JDIMENSION)T.width != D->output_width ||
        (JDIMENSION)T.height != D->output_height || ImvaraFormatOptions_getShader(O) ||
        ImvaraFormatOptions_getSharpen(O) > 0) {
        return kNotStraight;
    }
    int mode = ImvaraBitmap_getColormode(B);
    // The lock is the last test, so it is taken only when all the others have passed. Every way
    // out after this point must unlock.
    if ((mode != 1 && mode != 11) || ImvaraBitmap_getWidth(B) != T.width ||
        ImvaraBitmap_getHeight(B) != T.height || ImvaraBitmap_lock(B) != 0) {
        return kNotStraight;
    }
    uint8_t *pixels = (uint8_t *)ImvaraBitmap_getBuffer(B);
    int64_t pitch = ImvaraBitmap_getPitch(B);
    if (!pixels || pitch < (int64_t)T.width * (mode == 1 ? 4 : 3)) {
        ImvaraBitmap_unlock(B);
        return kNotStraight;
    }
    SilentError *owner = (SilentError *)D->err;
    // Recorded before the library starts, since jpeg_start_decompress can already jump. From here
    // on releasePipeline does the unlocking.
    owner->locked = B;
    if (mode == 1) {
        // Changed only once no fallback is possible: the caller's row buffer was sized for
        // three-byte pixels, and the pipeline would overrun it with four-byte rows.
        D->out_color_space = JCS_EXT_RGBA;
    }
    if (!jpeg_start_decompress(D)) {
        releasePipeline(owner);
        jpeg_abort_decompress(D);
        return -1;
    }
    int32_t rows = 0;
    while (D->output_scanline < D->output_height) {
        JSAMPROW at[16];
        JDIMENSION y = D->output_scanline, n = D->output_height - y;
        if (n > 16) {
            n = 16;
        }
        for (JDIMENSION i = 0; i < n; i++) {
            at[i] = (JSAMPROW)(pixels + (int64_t)(y + i) * pitch);
        }
        // The library may deliver fewer rows than asked for, so each turn starts again from
        // output_scanline. An image of 50 rows is asked for as 16, 16, 16 and 2 if every request
        // is met in full.
        JDIMENSION got = jpeg_read_scanlines(D, at, n);
        if (got == 0) {
            break;
        }
        rows += (int32_t)got;
    }
    releasePipeline(owner);
    // jpeg_finish_decompress raises an error if rows are still unread, so a short decode is
    // aborted instead. The bitmap is unlocked by now, and a late error has nothing left to
    // release.
    if (D->output_scanline >= D->output_height) {
        jpeg_finish_decompress(D);
        return rows;
    }
    jpeg_abort_decompress(D);
    return -1;
}

// Runs after the header is read, in one of four ways. With B alone it decodes into the bitmap;
// with C alone it streams rows to the compressor and finishes it; with both it fills B and starts
// C, leaving the rows to the caller; with neither it only returns the scaled height. It returns -1
// on failure.
int32_t ImvaraJpeg_prepareDecode(j_decompress_ptr D, j_compress_ptr C, int M, ImvaraBitmap *B,
                                 ImvaraFormatOptions *O)
{
    ImvaraRectI R, T;
    if (ImvaraBitmap_computeDecodeGeometry(B, O, (int32_t)D->image_width, (int32_t)D->image_height, &R, &T) !=
        0) {
        return -1;
    }
    if (C) {
        ImvaraRectI size;
        ImvaraFormatOptions_computeTargetSize(O, &size, T.width, T.height);
        C->image_width = (JDIMENSION)size.width;
        C->image_height = (JDIMENSION)size.height;
        if (B) {
            ImvaraFormatOptions *copy = ImvaraFormatOptions_copy(O);
            if (!copy) {
                return -1;
            }
            // The compressor's size was taken with the anchors in place. The working bitmap gets
            // its own geometry from a copy without them, so the caller's options stay unchanged.
            ImvaraFormatOptions_clearAnchors(copy);
            int g = ImvaraBitmap_computeDecodeGeometry(B, copy, (int32_t)D->image_width,
                                                       (int32_t)D->image_height, &R, &T);
            ImvaraFormatOptions_release(copy);
            if (g != 0) {
                return -1;
            }
        }
    }
    int64_t sw = R.width, sh = R.height;
    int64_t tw = T.width > 0 ? T.width : sw, th = T.height > 0 ? T.height : sh;
    if (sw > 0 && sh > 0) {
        int sm = ImvaraFormatOptions_getScaleMode(O);
        bool both = sm == IMVARA_SCALE_CROP || sm == IMVARA_SCALE_STRETCH;
        for (int k = 1; k <= 7; k++) {
            // Picks the smallest k/8 whose result still covers the target, leaving the rest of the
            // resize to the Transformer. Crop and stretch need both sides covered, other modes
            // one. From 4000x3000 to 1000x700 with both, k = 1 gives 500x375, too small, and k = 2
            // gives 1000x750, which fits. If no k up to 7 does, the full size stays.
            bool wf = tw <= ((k * sw) >> 3), hf = th <= ((k * sh) >> 3);
            if (both ? (wf && hf) : (wf || hf)) {
                D->scale_num = (unsigned)k;
                D->scale_denom = 8;
                break;
            }
        }
    }
    // Derives the output size and component count from the scale and colour space, so both have to
    // be set before it.
    jpeg_calc_output_dimensions(D);
    if (D->output_width != D->image_width) {
        // Moves the crop into scaled coordinates: a left edge of 100 in a width of 4000 becomes 25
        // at 1000. The library caps a side at 65500, and 65500 * 65500 = 4290250000 fits in 32
        // unsigned bits but not in signed ones, hence the cast.
        R.left = (int32_t)((uint32_t)R.left * D->output_width / D->image_width);
        R.width = (int32_t)((uint32_t)R.width * D->output_width / D->image_width);
    }
    if (D->output_height != D->image_height) {
        R.top = (int32_t)((uint32_t)R.top * D->output_height / D->image_height);
        R.height = (int32_t)((uint32_t)R.height * D->output_height / D->image_height);
    }
    /* Neither a bitmap nor a compressor: the sizes are all that is asked. */
    if (!B && !C) {
        return (int32_t)D->output_height;
    }
    size_t rowBytes = (size_t)D->output_width * (size_t)D->output_components;
    if (rowBytes == 0) {
        return -1;
    }
    // A row wider than kChunk would give 0, so at least one row is read at a time.
    size_t perRead = kChunk / rowBytes;
    if (perRead < 1) {
        perRead = 1;
    }
    if (perRead > D->output_height) {
        perRead = D->output_height;
    }
    JSAMPARRAY rows =
        (*D->mem->alloc_sarray)((j_common_ptr)D, JPOOL_IMAGE, (JDIMENSION)rowBytes, (JDIMENSION)perRead);
    if (C) {
        // The saved markers must go out after jpeg_start_compress and before the first scanline,
        // so the compressor is started here, ahead of any decoded row.
        jpeg_start_compress(C, TRUE);
        if (M != 0) {
            copyMarkers(D, C);
        }
    }
    if (B) {
        if (ImvaraFormatOptions_getResizeTarget(O) != 0) {
            T.left = 0;
            T.top = 0;
            // Checked before the resize, so an excessive target is refused before any memory is
            // asked for. The limit equals 16384 x 16384 pixels, and a negative side counts as 0.
            if ((uint64_t)(T.width > 0 ? T.width : 0) * (uint64_t)(T.height > 0 ? T.height : 0) >
                kMaxPixels) {
                return -1;
            }
            if (ImvaraBitmap_resize(B, T.width, T.height) < 0) {
                return -1;
            }
        }
        // The bitmap may have been resized by now, but no pixels are decoded into a read-only one;
        // its height is the result.
        if (ImvaraBitmap_isReadOnly(B)) {
            return ImvaraBitmap_getHeight(B);
        }
    }
    if (B && !C) {
        int32_t direct = decodeStraight(D, B, R, T, O);
        if (direct != kNotStraight) {
            return direct;
        }
    }
    if (!jpeg_start_decompress(D)) {
        jpeg_abort_decompress(D);
        return -1;
    }
    int srcMode = modeOfSpace(D->out_color_space);
    bool cmyk = srcMode == 27;
    // cmykToRgba rewrites each row before it is pushed, so the Transformer sees mode 1 pixels.
    if (cmyk) {
        srcMode = 1;
    }
    Transformer *t = Transformer_create();
    if (!t) {
        jpeg_abort_decompress(D);
        return -1;
    }
    Transformer_setSizes(t, (int32_t)D->output_width, (int32_t)D->output_height, T.width, T.height);
    Transformer_setCrop(t, R.left, R.top, R.width, R.height);
    Transformer_setColormodes(t, srcMode, B ? 11 : modeOfSpace(C->in_color_space));
    if (B) {
        Transformer_setOutput(t, B, T.left, T.top);
    } else {
        Transformer_setRowCallback(t, writeRow, C);
    }
    Transformer_setShader(t, ImvaraFormatOptions_getShader(O));
    Transformer_setSharpen(t, ImvaraFormatOptions_getSharpen(O));
    /* -1 (not set) leaves the transformer's default: no linear light. */
    if (ImvaraFormatOptions_getSmoothing(O) >= 0) {
        Transformer_setSmoothing(t, ImvaraFormatOptions_getSmoothing(O));
    }
    SilentError *owner = (SilentError *)D->err;
    // Set before the first row is read, so that a jump out of jpeg_read_scanlines or writeRow
    // still releases t.
    owner->transformer = t;
    int32_t pushed = 0;
    bool refused = false;
    while (D->output_scanline < D->output_height && !refused) {
        JDIMENSION got = jpeg_read_scanlines(D, rows, (JDIMENSION)perRead);
        if (got == 0) {
            break;
        }
        for (JDIMENSION i = 0; i < got; i++) {
            if (cmyk) {
                cmykToRgba(rows[i], (int32_t)D->output_width);
            }
            if (Transformer_pushRow(t, rows[i]) < 0) {
                refused = true;
                break;
            }
            pushed++;
        }
    }
    // The owner still points at t during this call, so a jump out of a row callback would release
    // it. The pointer is cleared before the release below so that a later error does not release t
    // a second time.
    int fin = Transformer_finish(t);
    owner->transformer = nullptr;
    Transformer_release(t);
    if (!refused && fin >= 0 && D->output_scanline >= D->output_height) {
        jpeg_finish_decompress(D);
        // With a bitmap in between, the compressor has had no rows yet; ImvaraJpeg_transcode
        // writes them and finishes it.
        if (C && !B) {
            jpeg_finish_compress(C);
        }
        return pushed;
    }
    jpeg_abort_decompress(D);
    if (C) {
        jpeg_abort_compress(C);
    }
    return -1;
}

static int32_t decodeCreated(jpeg_decompress_struct *dp, Jstream *S, ImvaraBitmap *B,
                             ImvaraDecoderState *state);
static int32_t encodeCreated(jpeg_compress_struct *cp, ImvaraBitmap *B, Jstream *S, ImvaraFormatOptions *O,
                             uint8_t *volatile *workOut);

// setjmp is armed before jpeg_create_decompress because creation itself can fail through
// error_exit. The body is a separate function, so all its ordinary returns meet at the single
// destroy here.
int32_t ImvaraJpeg_decode(Jstream *S, ImvaraBitmap *B, ImvaraDecoderState *state)
{
    if (!Jstream_isReadable(S)) {
        return -1;
    }
    jpeg_decompress_struct d;
    SilentError err;
    initSilent(&err);
    d.err = &err.pub;
    if (setjmp(err.jump)) {
        releasePipeline(&err);
        jpeg_destroy_decompress(&d);
        return -1;
    }
    jpeg_create_decompress(&d);
    limitWorkMemory(&d);
    int32_t r = decodeCreated(&d, S, B, state);
    jpeg_destroy_decompress(&d);
    return r;
}

/* The body of ImvaraJpeg_decode on a created decompressor, which the caller
 * destroys on every path (libjpeg's errors jump back to the caller). */
static int32_t decodeCreated(jpeg_decompress_struct *dp, Jstream *S, ImvaraBitmap *B,
                             ImvaraDecoderState *state)
{
    jpeg_decompress_struct &d = *dp;
    setSource(&d, S);
    ImvaraFormatOptions *O = ImvaraDecoderState_getOptions(state);
    d.client_data = B;
    // Installed before jpeg_read_header, during which the APP1 markers go by; client_data must
    // already hold the bitmap by then.
    jpeg_set_marker_processor(&d, JPEG_APP0 + 1, ImvaraJpeg_readApp1);
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        return -1;
    }
    applySpeed(&d, O);
    // The state learns the source size before it is prepared, and both happen before the options
    // are used for the geometry.
    if (ImvaraDecoderState_setSourceSize(state, (float)d.image_width, (float)d.image_height) != 0 ||
        ImvaraDecoderState_prepare(state) != 0) {
        return -1;
    }
    if (B) {
        // The library turns grey and YCbCr into RGB and YCCK into CMYK, but offers no way from
        // CMYK to RGB; cmykToRgba covers that last step.
        switch (d.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_RGB:
        case JCS_YCbCr:
            d.out_color_space = JCS_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            d.out_color_space = JCS_CMYK;
            break;
        default:
            break;
        }
    }
    return ImvaraJpeg_prepareDecode(&d, nullptr, 0, B, O);
}

int32_t ImvaraJpeg_encode(ImvaraBitmap *B, Jstream *S, ImvaraFormatOptions *O)
{
    if (!B || !Jstream_isWritable(S)) {
        return -1;
    }
    /* Held across the jump back from libjpeg's errors: the guard lives in
     * this frame, which the jump returns to. */
    imvara::BitmapLockGuard lock(B);
    if (!lock.held()) {
        return -1;
    }
    jpeg_compress_struct c;
    SilentError err;
    initSilent(&err);
    c.err = &err.pub;
    // Volatile because encodeCreated sets it after setjmp and the handler reads it after the jump;
    // an ordinary local could hold a stale value there. Freeing it while still null does nothing.
    uint8_t *volatile work = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(work);
        return -1;
    }
    jpeg_create_compress(&c);
    int32_t r = encodeCreated(&c, B, S, O, &work);
    jpeg_destroy_compress(&c);
    free(work);
    return r;
}

/* Whether every alpha byte of a row of w four-byte pixels (alpha at
 * alpha[0], alpha[4], ...) is 255: eight pixels a step, no branch inside. */
static bool opaqueRow(const uint8_t *alpha, int32_t w)
{
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        unsigned all = 255;
        for (int i = 0; i < 8; i++) {
            // Any alpha below 255 clears at least one bit, so the result stays 255 exactly when
            // all eight pixels are opaque.
            all &= alpha[(size_t)(x + i) * 4];
        }
        if (all != 255) {
            return false;
        }
    }
    for (; x < w; x++) {
        if (alpha[(size_t)x * 4] != 255) {
            return false;
        }
    }
    return true;
}

/* A row of four-byte pixels flattened onto the background bg into out (the
 * same layout, alpha 255): colour c of alpha a becomes (c a + bg (255 - a))
 * / 255, or for premultiplied pixels min(255, (c 255 + bg (255 - a)) / 255),
 * and a pixel of alpha 0 the background. */
static void flattenRow(const uint8_t *src, int32_t w, bool alphaFirst, bool premul, const uint32_t bg[3],
                       uint8_t *out)
{
    int at = alphaFirst ? 0 : 3, first = alphaFirst ? 1 : 0;
    for (int32_t x = 0; x < w; x++) {
        const uint8_t *p = src + 4 * (size_t)x;
        uint8_t *o = out + 4 * (size_t)x;
        uint32_t a = p[at];
        o[at] = 255;
        for (int i = 0; i < 3; i++) {
            uint32_t col = p[first + i];
            uint32_t v;
            if (a == 255) {
                v = col;
            } else if (a == 0) {
                // Taken directly so that the colour bytes of a fully transparent pixel have no
                // influence, even in premultiplied data where they are not zero.
                v = bg[i];
            } else if (premul) {
                // The clamp matters when a colour exceeds its alpha: 200 at alpha 128 over 255
                // gives (51000 + 32385) / 255 = 327, which would wrap in a byte. A consistent 100
                // gives 227.
                v = std::min<uint32_t>(255, (col * 255 + bg[i] * (255 - a)) / 255);
            } else {
                v = (col * a + bg[i] * (255 - a)) / 255;
            }
            o[first + i] = (uint8_t)v;
        }
    }
}

/* The body of ImvaraJpeg_encode on a created compressor and a locked B; the
 * caller destroys the compressor and frees *workOut (the row buffer, set
 * here) on every path, libjpeg's errors jumping back to it. */
static int32_t encodeCreated(jpeg_compress_struct *cp, ImvaraBitmap *B, Jstream *S, ImvaraFormatOptions *O,
                             uint8_t *volatile *workOut)
{
    jpeg_compress_struct &c = *cp;
    JOV_ASSERT(ImvaraBitmap_isLocked(B));
    setDestination(&c, S);
    int32_t w = ImvaraBitmap_getWidth(B), h = ImvaraBitmap_getHeight(B);
    int32_t pitch = ImvaraBitmap_getPitch(B);
    int m = ImvaraBitmap_getColormode(B);
    const uint8_t *pixels = (const uint8_t *)ImvaraBitmap_getBuffer(B);
    if (w <= 0 || h <= 0 || !pixels) {
        return -1;
    }
    c.image_width = (JDIMENSION)w;
    c.image_height = (JDIMENSION)h;
    bool flatten = m == 1 || m == 3 || m == 9 || m == 10;
    bool alphaFirst = m == 3 || m == 10;
    bool premul = m == 9 || m == 10;
    if (m == 13) {
        c.input_components = 1;
        c.in_color_space = JCS_GRAYSCALE;
    } else if (m == 22) {
        c.input_components = 3;
        c.in_color_space = JCS_YCbCr;
    } else if (flatten) {
        /* Four-byte pixels go to the library as they are (its colour
         * conversion ignores the fourth byte and gives the same samples as
         * from three-byte ones); only rows with a pixel that is not opaque
         * are flattened first, into a row of the same layout. */
        c.input_components = 4;
        c.in_color_space = alphaFirst ? JCS_EXT_ARGB : JCS_EXT_RGBA;
    } else if (m == 5) {
        c.input_components = 4; /* the padding byte ignored, as above */
        c.in_color_space = JCS_EXT_RGBX;
    } else {
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
    }
    // Derives the file's colour space and default tables from in_color_space, so it comes after
    // the choice above and before the quality and sampling, which it would reset.
    jpeg_set_defaults(&c);
    setQuality(&c, O);
    ImvaraJpeg_setSampling(&c, nullptr, O);
    // True for the modes that the library is not given directly; their rows are first turned into
    // three-byte RGB in the work row.
    bool convert = !flatten && m != 5 && m != 11 && m != 13 && m != 22;
    uint8_t *work = nullptr;
    if (flatten || convert) {
        work = (uint8_t *)malloc((size_t)w * (flatten ? 4 : 3));
        *workOut = work;
        if (!work) {
            return -1;
        }
    }
    uint32_t bgw = O ? ImvaraFormatOptions_getBackground(O) : 0;
    // Red is the lowest byte: 0x112233 gives red 0x33, green 0x22 and blue 0x11. Without options
    // the background is black.
    uint32_t bg[3] = {bgw & 0xFF, (bgw >> 8) & 0xFF, (bgw >> 16) & 0xFF};
    if (!O) {
        bg[0] = bg[1] = bg[2] = 0;
    }
    jpeg_start_compress(&c, TRUE);
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *src = pixels + (size_t)y * (size_t)pitch;
        JSAMPROW row = (JSAMPROW)src;
        // An opaque row goes to the library straight from the bitmap, which only reads it, so the
        // copy is paid for just by the rows that need it.
        if (flatten && !opaqueRow(src + (alphaFirst ? 0 : 3), w)) {
            flattenRow(src, w, alphaFirst, premul, bg, work);
            row = work;
        } else if (convert) {
            /* Indexed rows take their colours from the bitmap's palette. */
            int status = 0;
            if (m == 28) {
                const uint8_t *entries = ImvaraPalette_getEntries(ImvaraBitmap_getPalette(B));
                for (int32_t x = 0; entries && x < w; x++) {
                    // Palette entries are four bytes apart, and only the first three are copied.
                    memcpy(work + 3 * x, entries + 4 * src[x], 3);
                }
                status = entries ? 0 : -1;
            } else {
                status = Imvara_convertColor(work, 11, src, m, w, nullptr);
            }
            if (status < 0) {
                jpeg_abort_compress(&c);
                return -1;
            }
            row = work;
        }
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return 0;
}

int32_t ImvaraJpeg_transcode(Jstream *I, Jstream *U, ImvaraDecoderState *state)
{
    ImvaraFormatOptions *O = ImvaraDecoderState_getOptions(state);
    if (!Jstream_isReadable(I) || !Jstream_isWritable(U)) {
        return -1;
    }
    float a = O ? ImvaraFormatOptions_getAngle(O) : 0.0f;
    float r = O ? ImvaraFormatOptions_getBlur(O) : 0.0f;
    // Rotation and blur need the whole picture in memory, so they go through a working bitmap;
    // otherwise rows stream from decoder to encoder. A blur below 1 or not finite is ignored.
    bool needWork = (a != 0.0f) || (isfinite(r) && r >= 1.0f);
    // Volatile because a rotation replaces it after setjmp, and the handler must release the
    // bitmap that is current at the time of the jump.
    ImvaraBitmap *volatile W = nullptr;
    if (needWork) {
        W = ImvaraBitmap_createMemory(11);
        if (!W) {
            return -1;
        }
    }
    jpeg_decompress_struct d;
    jpeg_compress_struct c;
    /* One error manager serves both objects, so a library error in either
     * jumps to the single setjmp below (setjmp may not sit inside a larger
     * expression such as `a || b`). */
    SilentError derr;
    initSilent(&derr);
    d.err = &derr.pub;
    c.err = &derr.pub;
    // They tell the handler which objects were created; destroying one that was not would act on
    // uninitialized memory.
    bool volatile dMade = false, cMade = false;
    if (setjmp(derr.jump)) {
        releasePipeline(&derr);
        if (cMade) {
            jpeg_destroy_compress(&c);
        }
        if (dMade) {
            jpeg_destroy_decompress(&d);
        }
        if (W) {
            ImvaraBitmap_release(W);
        }
        return -1;
    }
    jpeg_create_decompress(&d);
    limitWorkMemory(&d);
    dMade = true;
    jpeg_create_compress(&c);
    cMade = true;
    setSource(&d, I);
    setDestination(&c, U);
    int em = O ? ImvaraFormatOptions_getEncoderMode(O) : -1;
    // Mode 0 keeps no markers and 1 keeps the comments; anything else, unset included, also keeps
    // APP0 to APP15.
    int M = em == 0 ? 0 : em == 1 ? 1 : 2;
    if (M) {
        saveMarkers(&d, M);
    }
    int32_t result = -1;
    if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK) {
        applySpeed(&d, O);
        if (ImvaraDecoderState_setSourceSize(state, (float)d.image_width, (float)d.image_height) == 0 &&
            ImvaraDecoderState_prepare(state) == 0) {
            switch (d.jpeg_color_space) {
            case JCS_GRAYSCALE:
            case JCS_RGB:
            case JCS_YCbCr:
                d.out_color_space = JCS_RGB;
                c.in_color_space = JCS_RGB;
                c.input_components = 3;
                break;
            case JCS_CMYK:
            case JCS_YCCK:
                d.out_color_space = JCS_CMYK;
                c.in_color_space = JCS_EXT_RGBA;
                c.input_components = 4;
                break;
            default:
                c.in_color_space = d.jpeg_color_space;
                break;
            }
            jpeg_set_defaults(&c);
            setQuality(&c, O);
            c.smoothing_factor = 0;
            ImvaraJpeg_setSampling(&c, &d, O);
            if (!W) {
                // Without a working bitmap the call also writes every row and finishes the
                // compressor, so only its row count is left to check.
                result = ImvaraJpeg_prepareDecode(&d, &c, M, nullptr, O) > 0 ? 0 : -1;
            } else {
                int32_t got = ImvaraJpeg_prepareDecode(&d, &c, M, W, O);
                if (got <= 0) {
                    jpeg_abort_compress(&c);
                } else {
                    result = -1;
                    int32_t w = ImvaraBitmap_getWidth(W), h = ImvaraBitmap_getHeight(W);
                    ImvaraRectI R;
                    ImvaraFormatOptions_computeSourceRect(O, &R, w, h);
                    bool ok = true;
                    if (w > 0 && h > 0 && a != 0.0f) {
                        ImvaraBitmap *W2 = ImvaraBitmap_createMemory(11);
                        ok = W2 &&
                             ImvaraBitmap_resize(W2, (int32_t)c.image_width, (int32_t)c.image_height) >= 0 &&
                             ImvaraBitmap_rotateInto(W2, W, R.left + R.width / 2, R.top + R.height / 2, a) ==
                                 0;
                        if (ok) {
                            ImvaraBitmap_release(W);
                            W = W2;
                        } else if (W2) {
                            ImvaraBitmap_release(W2);
                        }
                    }
                    if (ok && w > 0 && h > 0 && isfinite(r) && r >= 1.0f) {
                        // The cap comes before the conversion because a float beyond the range of
                        // int32_t has no defined result. Fractions are dropped, so 2.7 blurs by 2.
                        ImvaraBitmap_blur(W, r > 1e6f ? 1000000 : (int32_t)r);
                    }
                    /* The rows written must be as wide as the compressor expects. */
                    if (ok && ImvaraBitmap_getWidth(W) == (int32_t)c.image_width &&
                        ImvaraBitmap_getHeight(W) >= (int32_t)c.image_height && ImvaraBitmap_lock(W) == 0) {
                        const uint8_t *px = (const uint8_t *)ImvaraBitmap_getBuffer(W);
                        int32_t pitch = ImvaraBitmap_getPitch(W);
                        for (JDIMENSION y = 0; y < c.image_height; y++) {
                            JSAMPROW row = (JSAMPROW)(px + (size_t)y * (size_t)pitch);
                            jpeg_write_scanlines(&c, &row, 1);
                        }
                        ImvaraBitmap_unlock(W);
                        jpeg_finish_compress(&c);
                        result = 0;
                    } else {
                        jpeg_abort_compress(&c);
                    }
                }
            }
        }
    }
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    if (W) {
        ImvaraBitmap_release(W);
    }
    return result;
}

// Returns null when the registry gives no format, and sets no callbacks then.
ImvaraFormat *ImvaraJpeg_registerFormat(ImvaraFormatRegistry *registry)
{
    ImvaraFormat *f = ImvaraFormatRegistry_register(registry, "jpeg");
    if (f) {
        ImvaraFormat_setProbe(f, ImvaraJpeg_probe);
        ImvaraFormat_setDecode(f, ImvaraJpeg_decode);
        ImvaraFormat_setEncode(f, ImvaraJpeg_encode);
        ImvaraFormat_setTranscode(f, ImvaraJpeg_transcode);
    }
    return f;
}

} // extern "C"
