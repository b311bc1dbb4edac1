/*
 * xmp.cpp -- the XMP packet reader: parses a packet with expat (no
 * namespace processing) and picks the six photo-sphere numbers of the
 * literal "GPano:" attributes into a panorama record.
 */
#include "imvara_internal.h"

#include <jovsal/text.h>

#include <stdlib.h>
#include <string.h>

#include <expat.h>

namespace {

// Turns one XMP packet into a panorama record by letting expat drive callbacks. ImvaraXmp_parse
// resets the caller's record, creates a parser, hands the record to expat as user data and feeds
// the packet in a single call; expat then calls ImvaraXmp_startElement, which writes matching
// attributes straight into the record. The parser lives only for that call, so results persist in
// the record alone.
constexpr const char *kTagXmp = "imvara::xmp";

// The -1 marks a number as not seen yet; ImvaraXmp_parse relies on it afterwards to tell a missing
// attribute from a real 0.
void resetRecord(ImvaraBitmapXmp *r)
{
    r->usePanoramaViewer = 1;
    r->equirectangular = 0;
    r->croppedWidth = r->croppedHeight = r->fullWidth = r->fullHeight = -1;
    r->croppedLeft = r->croppedTop = -1;
}

} // namespace

extern "C" {

void ImvaraXmp_startElement(void *data, const char *name, const char **attributes)
{
    (void)name;
    ImvaraBitmapXmp *r = (ImvaraBitmapXmp *)data;
    if (!r || !attributes) {
        return;
    }
    // Expat passes names and values alternately and ends the array with a null name, hence the
    // step of 2. Numbers may be spread over several elements; if one repeats, the last value
    // stays.
    for (int i = 0; attributes[i]; i += 2) {
        const char *a = attributes[i], *v = attributes[i + 1] ? attributes[i + 1] : "";
        if (!a[0] || strncmp(a, "GPano:", 6) != 0) {
            continue;
        }
        const char *p = a + 6;
        if (strcmp(p, "UsePanoramaViewer") == 0) {
            r->usePanoramaViewer = Jov_strcasecmp(v, "True") == 0 ? 1 : r->usePanoramaViewer;
        } else if (strcmp(p, "ProjectionType") == 0) {
            r->equirectangular = Jov_strcasecmp(v, "equirectangular") == 0 ? 1 : r->equirectangular;
        } else if (strcmp(p, "CroppedAreaImageWidthPixels") == 0) {
            r->croppedWidth = atoi(v);
        } else if (strcmp(p, "CroppedAreaImageHeightPixels") == 0) {
            r->croppedHeight = atoi(v);
        } else if (strcmp(p, "FullPanoWidthPixels") == 0) {
            r->fullWidth = atoi(v);
        } else if (strcmp(p, "FullPanoHeightPixels") == 0) {
            r->fullHeight = atoi(v);
        } else if (strcmp(p, "CroppedAreaLeftPixels") == 0) {
            r->croppedLeft = atoi(v);
        } else if (strcmp(p, "CroppedAreaTopPixels") == 0) {
            r->croppedTop = atoi(v);
        }
    }
}

void ImvaraXmp_endElement(void *, const char *) {}

void ImvaraXmp_characterData(void *, const char *, int) {}

void *ImvaraXmp_createParser(void)
{
    static const XML_Memory_Handling_Suite kSuite = {Imvara_malloc, Imvara_realloc, Imvara_free};
    // The null separator turns namespace processing off, so names arrive with their prefix as
    // written and the "GPano:" comparison can match. The explicit encoding overrides the one the
    // packet declares.
    XML_Parser p = XML_ParserCreate_MM("UTF-8", &kSuite, nullptr);
    if (!p) {
        JovLog_print(JOVLOG_WARNING, kTagXmp, "Failed to create XML parser");
    }
    return p;
}

int ImvaraXmp_freeParser(void *parser)
{
    if (parser) {
        XML_ParserFree((XML_Parser)parser);
    }
    return 0;
}

// Returns 0 only when the packet is well-formed and all six numbers are non-negative. On a later
// failure the record keeps whatever was read before it.
int ImvaraXmp_parse(ImvaraBitmapXmp *r, const char *packet, int32_t n)
{
    if (!r) {
        return -1;
    }
    resetRecord(r);
    XML_Parser p = (XML_Parser)ImvaraXmp_createParser();
    if (!p) {
        return -1;
    }
    XML_SetElementHandler(p, (XML_StartElementHandler)ImvaraXmp_startElement, ImvaraXmp_endElement);
    XML_SetCharacterDataHandler(p, ImvaraXmp_characterData);
    XML_SetUserData(p, r);
    // The final 1 declares the input complete, so a truncated packet is an error here. A negative
    // n counts as empty, which expat also rejects for lack of a root element.
    if (XML_Parse(p, packet, n < 0 ? 0 : n, 1) == XML_STATUS_ERROR) {
        long long b = (long long)XML_GetCurrentByteIndex(p);
        enum XML_Error code = XML_GetErrorCode(p);
        const XML_LChar *text = XML_ErrorString(code);
        if (!text) {
            text = "unknown error";
        }
        // Expat reports -1 when it has no position. An error at the end of input can give b equal
        // to n, so the byte is read only below n.
        if (b >= 0) {
            JovLog_print(JOVLOG_WARNING, kTagXmp,
                         "XMP parsing error at %llu:%llu (offset %lld char 0x%02x): %s (code %d)",
                         (unsigned long long)XML_GetCurrentLineNumber(p),
                         (unsigned long long)XML_GetCurrentColumnNumber(p), b,
                         b < n ? (unsigned)(uint8_t)packet[b] : 0u, text, (int)code);
        } else {
            JovLog_print(JOVLOG_WARNING, kTagXmp, "XMP parsing error: %s (code %d)", text, (int)code);
        }
        XML_ParserFree(p);
        return -1;
    }
    XML_ParserFree(p);
    if (r->equirectangular >= 0 && r->croppedWidth >= 0 && r->croppedHeight >= 0 && r->fullWidth >= 0 &&
        r->fullHeight >= 0 && r->croppedLeft >= 0 && r->croppedTop >= 0) {
        JovLog_print(JOVLOG_DEBUG, kTagXmp, "XMP: pano=%d cropped=%dx%d full=%dx%d offset=%d,%d",
                     r->usePanoramaViewer, r->croppedWidth, r->croppedHeight, r->fullWidth, r->fullHeight,
                     r->croppedLeft, r->croppedTop);
        return 0;
    }
    return -1;
}

} // extern "C"
