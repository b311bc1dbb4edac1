/*
 * document.cpp -- the JovSVG document class, the expat loader (from a stream
 * or from bytes in memory) and the accessors through which callers walk a
 * loaded picture. Element handling lives in parser.cpp and shapes.cpp,
 * rendering in raster.cpp.
 */
#include "svg_internal.h"

#include <jovsal/jtime.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>

#include <expat.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

void *documentInit(void *object)
{
    memset(object, 0, sizeof(JovSVG));
    return object;
}

void documentDestroy(void *object)
{
    JovSVG *d = (JovSVG *)object;
    JovMem_free(d->shapeTable);
    d->shapeTable = nullptr;
    d->shapeCount = 0;
    JovSVG_freePicture(d->picture);
    d->picture = nullptr;
}

/* The SVG namespace; the root may also stand in no namespace at all. */
constexpr const char *kSvgNamespace = "http://www.w3.org/2000/svg";

/* What one load feeds through expat: the parse state and the check that
 * the document's root element is an SVG root. */
struct LoadContext {
    XML_Parser parser = nullptr;
    JovSVGParseState *state = nullptr;
    bool rootSeen = false;
    bool rootRejected = false;
    char rootName[64] = {0};
};

/* True when the root element is "svg" in no namespace or in the SVG
 * namespace, written with or without a prefix ("svg", "s:svg"). The parser
 * does no namespace processing, so the declarations are read from the
 * root's own attributes (a root inherits none). */
bool isSvgRoot(const char *name, const char **attributes)
{
    const char *colon = strchr(name, ':');
    const char *local = colon ? colon + 1 : name;
    if (strcmp(local, "svg") != 0)
        return false;
    const char *declared = nullptr;
    for (int i = 0; attributes[i]; i += 2) {
        const char *a = attributes[i];
        if (colon ? (!strncmp(a, "xmlns:", 6) && strlen(a + 6) == (size_t)(colon - name) &&
                     !strncmp(a + 6, name, (size_t)(colon - name)))
                  : !strcmp(a, "xmlns"))
            declared = attributes[i + 1];
    }
    if (colon)
        return declared && !strcmp(declared, kSvgNamespace);
    return !declared || !declared[0] || !strcmp(declared, kSvgNamespace);
}

void XMLCALL startElementHandler(void *data, const XML_Char *name, const XML_Char **attributes)
{
    auto *c = (LoadContext *)data;
    if (!c->rootSeen) {
        c->rootSeen = true;
        if (!isSvgRoot(name, attributes)) {
            size_t n = strnlen(name, sizeof c->rootName - 1);
            while (n > 0 && ((uint8_t)name[n] & 0xc0) == 0x80)
                n--; /* cut before a character, not inside one */
            memcpy(c->rootName, name, n);
            c->rootName[n] = 0;
            c->rootRejected = true;
            XML_StopParser(c->parser, XML_FALSE);
            return;
        }
    }
    JovSVG_startElement(c->state, name, attributes);
}

void XMLCALL endElementHandler(void *data, const XML_Char *name)
{
    JovSVG_endElement(((LoadContext *)data)->state, name);
}

bool isBlank(uint8_t c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

/* Frees the expat parser and the parse state together on every exit. */
struct LoadGuard {
    LoadContext context;
    ~LoadGuard()
    {
        if (context.parser)
            XML_ParserFree(context.parser);
        JovSVG_freeParseState(context.state);
    }
};

/* The first piece handed to expat; each later piece is as large as all the
 * bytes fed before it (up to the document limit). Expat rescans a token that
 * is still open at the end of a piece on every call, so with pieces growing
 * geometrically even a token spanning the whole document is scanned a
 * bounded number of times: loading stays linear in the document's size. */
constexpr int64_t kFirstPiece = 65536;

/* Reads up to count bytes of the stream into buffer; the bytes read (fewer
 * only at the end of the stream or when it has nothing more now). */
int64_t readPiece(Jstream *stream, uint8_t *buffer, int64_t count)
{
    int64_t got = 0;
    while (got < count) {
        int64_t n = Jstream_read(stream, buffer + got, (size_t)(count - got));
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

/* Keeps the reason a load fails in the document (the caller reads it with
 * JovSVG_getError) and logs it as an error of the loader unless quiet. */
__attribute__((format(printf, 3, 4))) void loadFailed(JovSVG *d, bool quiet, const char *format,
                                                      ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(d->error, sizeof d->error, format, args);
    va_end(args);
    if (!quiet)
        JovLog_print(4, "jovsvg::load", "%s", d->error);
}

void parseFailed(JovSVG *d, XML_Parser parser, bool quiet)
{
    loadFailed(d, quiet, "SVG parsing at %lu:%lu (offset %lu) error %s",
               (unsigned long)XML_GetCurrentLineNumber(parser),
               (unsigned long)XML_GetCurrentColumnNumber(parser),
               (unsigned long)XML_GetCurrentByteIndex(parser),
               XML_ErrorString(XML_GetErrorCode(parser)));
}

} // namespace

extern "C" {
JOVSAL_CLASS_DEFINE(JovSVG, "JovSVG", sizeof(JovSVG), documentInit, documentDestroy, nullptr)
}

extern "C" JovSVG *JovSVG_create(void)
{
    return JovSVG_allocate();
}

extern "C" int JovSVG_debug(JovSVG *d)
{
    if (!d)
        return -1;
    d->flags |= 3;
    return 0;
}

void JovSVG_freePicture(JovSVGPicture *picture)
{
    if (!picture)
        return;
    JovSVGShape *shape = picture->firstShape;
    while (shape) {
        JovSVGShape *nextShape = shape->next;
        if (shape->fill.type == 2 || shape->fill.type == 3)
            JovMem_free(shape->fill.value.gradient);
        if (shape->stroke.type == 2 || shape->stroke.type == 3)
            JovMem_free(shape->stroke.value.gradient);
        JovSVGPath *path = shape->firstPath;
        while (path) {
            JovSVGPath *nextPath = path->next;
            JovMem_free(path->points);
            JovMem_free(path);
            path = nextPath;
        }
        JovMem_free(shape);
        shape = nextShape;
    }
    JovMem_free(picture);
}

namespace {

/* Makes the load's parse state and expat parser; false when memory runs
 * out. */
bool startLoad(JovSVG *d, LoadContext &c)
{
    c.state = JovSVG_newParseState();
    if (!c.state) {
        loadFailed(d, true, "no memory for the SVG parse state");
        return false;
    }
    c.state->dpi = 96.0f;
    static const XML_Memory_Handling_Suite suite = {JovMem_malloc, JovMem_realloc, JovMem_free};
    c.parser = XML_ParserCreate_MM("UTF-8", &suite, nullptr);
    if (!c.parser) {
        loadFailed(d, false, "Failed to create XML parser");
        return false;
    }
    XML_SetElementHandler(c.parser, startElementHandler, endElementHandler);
    XML_SetUserData(c.parser, &c);
    return true;
}

/* Parses n bytes of the document (its leading blanks already skipped);
 * false when the load fails (a syntax error is logged), true when parsing
 * goes on or the root was rejected (which finishLoad reports). */
bool parsePiece(JovSVG *d, LoadContext &c, const char *bytes, int64_t n, bool inPlace)
{
    XML_Status status = inPlace ? XML_Parse(c.parser, bytes, (int)n, 0)
                                : XML_ParseBuffer(c.parser, (int)n, 0);
    if (status != XML_STATUS_ERROR || c.rootRejected)
        return true;
    parseFailed(d, c.parser, false);
    return false;
}

void oversize(JovSVG *d)
{
    loadFailed(d, false, "SVG document larger than %lld bytes",
               (long long)JOVSVG_MAX_DOCUMENT_BYTES);
}

/* Ends the parse and, when the document is a whole SVG, gives its picture
 * to d in place of the previous one; 0, or -1 (the previous picture
 * stays). */
int finishLoad(JovSVG *d, LoadContext &c, int64_t start)
{
    bool finished = !c.rootRejected && XML_Parse(c.parser, "", 0, 1) != XML_STATUS_ERROR;
    if (c.rootRejected) {
        loadFailed(d, false, "XML does not have <svg> root: the root element is <%s>",
                   c.rootName);
        return -1;
    }
    if (!finished) {
        /* No root element, or unclosed elements: the reason is kept, not
         * logged. */
        parseFailed(d, c.parser, true);
        return -1;
    }
    XML_ParserFree(c.parser);
    c.parser = nullptr;

    JovSVG_resolvePaints(c.state);
    JovSVG_fitViewBox(c.state, "px");
    JovSVGPicture *picture = c.state->picture;
    c.state->picture = nullptr;
    int64_t elapsed = Jtime_ticksus() - start;
    if (d->flags & 1)
        JovLog_print(2, "jovsvg::load", "SVG loaded in %u.%03u ms", (unsigned)(elapsed / 1000),
                     (unsigned)(elapsed % 1000));

    JovMem_free(d->shapeTable);
    d->shapeTable = nullptr;
    d->shapeCount = 0;
    JovSVG_freePicture(d->picture);
    d->picture = picture;
    int32_t count = 0;
    for (JovSVGShape *s = picture->firstShape; s; s = s->next)
        count++;
    if (count > 0) {
        d->shapeTable = (JovSVGShape **)JovMem_malloc(sizeof(JovSVGShape *) * (size_t)count);
        if (d->shapeTable) {
            int32_t i = 0;
            for (JovSVGShape *s = picture->firstShape; s; s = s->next)
                d->shapeTable[i++] = s;
            d->shapeCount = count;
        }
    }
    return 0;
}

} // namespace

extern "C" int JovSVG_load(JovSVG *d, Jstream *stream)
{
    if (!d || !stream)
        return -1;
    d->error[0] = 0;
    int64_t start = Jtime_ticksus();
    LoadGuard guard;
    LoadContext &c = guard.context;
    if (!startLoad(d, c))
        return -1;

    /* The pieces are read straight into expat's own buffer. */
    bool started = false;
    int64_t fed = 0;
    for (;;) {
        int64_t want = fed > kFirstPiece ? fed : kFirstPiece;
        if (want > JOVSVG_MAX_DOCUMENT_BYTES - fed)
            want = JOVSVG_MAX_DOCUMENT_BYTES - fed + 1; /* one byte more shows an oversize */
        auto *buffer = (uint8_t *)XML_GetBuffer(c.parser, (int)want);
        if (!buffer) {
            loadFailed(d, false, "SVG parsing: no memory for %lld bytes", (long long)want);
            return -1;
        }
        int64_t n = readPiece(stream, buffer, want);
        if (n <= 0)
            break;
        bool last = n < want; /* the stream gave all it had */
        if (fed + n > JOVSVG_MAX_DOCUMENT_BYTES) {
            oversize(d);
            return -1;
        }
        fed += n;
        if (!started) {
            int64_t blanks = 0;
            while (blanks < n && isBlank(buffer[blanks]))
                blanks++;
            if (blanks == n) {
                if (last)
                    break;
                continue;
            }
            memmove(buffer, buffer + blanks, (size_t)(n - blanks));
            n -= blanks;
            started = true;
        }
        if (!parsePiece(d, c, (const char *)buffer, n, false))
            return -1;
        if (c.rootRejected || last)
            break;
    }
    return finishLoad(d, c, start);
}

/* Bytes already in memory are parsed where they lie, in one piece: no
 * copy, no reading buffer, and one scan of every token. */
extern "C" int JovSVG_loadData(JovSVG *d, const void *bytes, int32_t length)
{
    if (!d)
        return -1;
    d->error[0] = 0;
    if (!bytes || length <= 0) {
        loadFailed(d, true, "empty SVG document");
        return -1;
    }
    int64_t start = Jtime_ticksus();
    if (length > JOVSVG_MAX_DOCUMENT_BYTES) {
        oversize(d);
        return -1;
    }
    LoadGuard guard;
    LoadContext &c = guard.context;
    if (!startLoad(d, c))
        return -1;
    const auto *text = (const uint8_t *)bytes;
    int64_t blanks = 0;
    while (blanks < length && isBlank(text[blanks]))
        blanks++;
    if (blanks < length &&
        !parsePiece(d, c, (const char *)text + blanks, length - blanks, true))
        return -1;
    return finishLoad(d, c, start);
}

extern "C" const char *JovSVG_getError(JovSVG *d)
{
    return d ? d->error : "";
}

extern "C" float JovSVG_getWidth(JovSVG *d)
{
    return d && d->picture ? d->picture->width : 0.0f;
}

extern "C" float JovSVG_getHeight(JovSVG *d)
{
    return d && d->picture ? d->picture->height : 0.0f;
}

extern "C" int32_t JovSVG_getShapeCount(JovSVG *d)
{
    return d ? d->shapeCount : 0;
}

extern "C" JovSVGShape *JovSVG_getShape(JovSVG *d, int32_t index)
{
    if (!d || index < 0 || index >= d->shapeCount)
        return nullptr;
    return d->shapeTable[index];
}

extern "C" JovSVGPath *JovSVG_getShapePath(JovSVG *d, JovSVGShape *shape, JovSVGPath *path)
{
    if (!d || !shape)
        return nullptr;
    return path ? path->next : shape->firstPath;
}

extern "C" int32_t JovSVG_getPathSize(JovSVG *d, JovSVGPath *path)
{
    return d && path ? path->pointCount : 0;
}

extern "C" const float *JovSVG_getPathPoints(JovSVG *d, JovSVGPath *path, int32_t *count)
{
    if (!d || !path) {
        if (count)
            *count = 0;
        return nullptr;
    }
    if (count)
        *count = path->pointCount;
    return path->points;
}

extern "C" int JovSVG_isPathClosed(JovSVG *d, JovSVGPath *path)
{
    return d && path && path->closed ? 1 : 0;
}

extern "C" int JovSVG_isWindingHole(JovSVG *d, JovSVGShape *shape, JovSVGPath *path)
{
    if (!d || !shape || !path || path->pointCount < 1)
        return 0;
    double px = path->points[0], py = path->points[1];
    double Dx = path->bounds[0] - 1.0f - (float)px, Dy = path->bounds[1] - 1.0f - (float)py;
    int crossings = 0;
    for (JovSVGPath *other = shape->firstPath; other; other = other->next) {
        if (other == path || other->pointCount <= 3)
            continue;
        const float *p = other->points;
        for (int32_t k = 0; 3 * k + 1 <= other->pointCount + 2; k++) {
            int32_t ia = 3 * k, ib = 3 * k + 3;
            if (3 * k + 1 >= other->pointCount)
                ib = 0;
            if (ia >= other->pointCount)
                ia = other->pointCount - 1;
            double ax = p[2 * ia], ay = p[2 * ia + 1];
            double ex = p[2 * ib] - ax, ey = p[2 * ib + 1] - ay;
            double c = Dx * ey - Dy * ex;
            if (c > -1e-6 && c < 1e-6)
                continue;
            double apx = ax - px, apy = ay - py;
            double t = (apx * Dy - apy * Dx) / c;
            double s = (apx * ey - apy * ex) / c;
            if (t >= 0 && t < 1 && s >= 0)
                crossings++;
        }
    }
    return crossings & 1;
}

extern "C" int JovSVGShape_isVisible(JovSVGShape *s)
{
    return s ? (s->flags & 1) : 0;
}

extern "C" float JovSVGShape_getOpacity(JovSVGShape *s)
{
    return s ? s->opacity : 0.0f;
}

extern "C" float JovSVGShape_getStrokeWidth(JovSVGShape *s)
{
    return s && s->stroke.type != 0 ? s->strokeWidth : 0.0f;
}

static int paintType(const JovSVGPaint &p)
{
    return p.type >= 1 && p.type <= 3 ? p.type : 0;
}

extern "C" int JovSVGShape_getFillType(JovSVGShape *s)
{
    return s ? paintType(s->fill) : 0;
}

extern "C" int JovSVGShape_getStrokeType(JovSVGShape *s)
{
    return s ? paintType(s->stroke) : 0;
}

extern "C" int JovSVGShape_getPaintType(JovSVGShape *s)
{
    return s ? (int)s->opacity : 0;
}

extern "C" int JovSVGShape_getLineCap(JovSVGShape *s)
{
    return s && (s->lineCap == 1 || s->lineCap == 2) ? s->lineCap : 0;
}

extern "C" int JovSVGShape_getLineJoin(JovSVGShape *s)
{
    return s && (s->lineJoin == 1 || s->lineJoin == 2) ? s->lineJoin : 0;
}

extern "C" uint32_t JovSVGShape_getFillColor(JovSVGShape *s)
{
    return s && s->fill.type != 0 ? (uint32_t)s->fill.value.color : 0;
}

extern "C" uint32_t JovSVGShape_getStrokeColor(JovSVGShape *s)
{
    return s && s->stroke.type != 0 ? (uint32_t)s->stroke.value.color : 0;
}

static JovSVGGradient *fillGradient(JovSVGShape *s)
{
    if (!s || (s->fill.type != 2 && s->fill.type != 3))
        return nullptr;
    return s->fill.value.gradient;
}

extern "C" int32_t JovSVGShape_getFillGradientLength(JovSVGShape *s)
{
    JovSVGGradient *g = fillGradient(s);
    return g ? g->stopCount : 0;
}

static const JovSVGGradientStop *stopAt(JovSVGShape *s, int32_t index)
{
    JovSVGGradient *g = fillGradient(s);
    if (!g || g->stopCount <= 0)
        return nullptr;
    if (index < 0)
        index = 0;
    if (index >= g->stopCount)
        index = g->stopCount - 1;
    return &g->stops[index];
}

extern "C" uint32_t JovSVGShape_getFillGradientColor(JovSVGShape *s, int32_t index)
{
    const JovSVGGradientStop *stop = stopAt(s, index);
    return stop ? stop->color : 0;
}

extern "C" float JovSVGShape_getFillGradientOffset(JovSVGShape *s, int32_t index)
{
    const JovSVGGradientStop *stop = stopAt(s, index);
    return stop ? stop->offset : 0.0f;
}

extern "C" int JovSVGShape_getFillGradientTransformInverse(JovSVGShape *s, float *inverse)
{
    JovSVGGradient *g = fillGradient(s);
    if (!g)
        return -1;
    const float *m = g->matrix;
    double det = (double)m[0] * m[3] - (double)m[2] * m[1];
    if (det > -1e-6 && det < 1e-6)
        return -1;
    if (inverse) {
        double r = 1.0 / det;
        inverse[0] = (float)(m[3] * r);
        inverse[1] = (float)(-m[1] * r);
        inverse[2] = (float)(-m[2] * r);
        inverse[3] = (float)(m[0] * r);
        inverse[4] = (float)(((double)m[2] * m[5] - (double)m[3] * m[4]) * r);
        inverse[5] = (float)(((double)m[1] * m[4] - (double)m[0] * m[5]) * r);
    }
    return 0;
}

extern "C" void JovSVGTransform_apply(const float *m, const float *in, float *out)
{
    if (!in || !out)
        return;
    if (!m) {
        out[0] = in[0];
        out[1] = in[1];
        return;
    }
    float x = in[0], y = in[1];
    out[0] = x * m[0] + y * m[2] + m[4];
    out[1] = y * m[3] + x * m[1] + m[5];
}
