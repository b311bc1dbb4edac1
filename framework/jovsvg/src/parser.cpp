/*
 * parser.cpp -- the SVG element handlers: style frames, presentation
 * attributes and style declarations, lengths, colours, transform lists, the
 * root's view box, gradient definitions and stops, use of named rectangles,
 * and the finishing steps (paint resolution, view-box fitting). Path data and
 * the basic shapes are read in shapes.cpp.
 */
#include "svg_internal.h"

#include <jovsal/literal.h>
#include <jovsal/mem.h>

#include <initializer_list>
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Limits how many href links resolveGradient follows in search of stops, so that gradients
// pointing at each other in a ring end the search instead of looping for ever.
constexpr int kMaxHrefChain = 32;

// Copies at most limit bytes and then writes the terminator at out[limit] at the latest, so out
// must hold limit + 1 bytes. Longer text is cut without notice.
void copyId(char *out, const char *text, size_t limit)
{
    size_t n = strnlen(text, limit);
    memcpy(out, text, n);
    out[n] = 0;
}

// Matrices here are six floats: x' = m[0]x + m[2]y + m[4] and y' = m[1]x + m[3]y + m[5]. The last
// two are therefore the translation.
void identity(float *m)
{
    m[0] = 1, m[1] = 0, m[2] = 0, m[3] = 1, m[4] = 0, m[5] = 0;
}

float clamp01(float v)
{
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Sets the bottom style frame. What the memset leaves at zero is also a default: the fill colour
// is black, there is no stroke, and the dash count of 0 means a solid line.
void initFrame(JovSVGStyleFrame *f)
{
    memset(f, 0, sizeof *f);
    identity(f->matrix);
    f->opacity = f->fillOpacity = f->strokeOpacity = 1.0f;
    f->stopOpacity = 1.0f;
    f->strokeWidth = 1.0f;
    f->miterLimit = 4.0f;
    f->fillKind = 1;
    f->visible = 1;
}

// Turns the text right after a number into the unit code that JovSVG_convertUnits switches on. No
// unit or an unknown one gives 0, which is treated there as plain pixels. The second character is
// looked at only when the first is not the terminator.
int32_t unitCode(const char *s)
{
    if (s[0] == '%')
        return 7;
    if (!s[0] || !s[1])
        return 0;
    static const struct {
        char a, b;
        int32_t code;
    } kUnits[] = {{'p', 'x', 1}, {'p', 't', 2}, {'p', 'c', 3}, {'m', 'm', 4}, {'c', 'm', 5},
                  {'i', 'n', 6}, {'e', 'm', 8}, {'e', 'x', 9}};
    for (const auto &u : kUnits)
        if (s[0] == u.a && s[1] == u.b)
            return u.code;
    return 0;
}

// Splits a length without converting it: "12.5mm" gives the value 12.5 and unit code 4. Gradients
// keep this form because the box their percentages refer to is known only once a shape uses them.
JovSVGLength readRawLength(const char *text)
{
    char token[64];
    const char *rest = JovSVG_copyNumberToken(text, token);
    JovSVGLength length;
    length.value = (float)Jov_atof(token);
    length.units = unitCode(rest);
    return length;
}

// The value must begin with "url(", which the caller has checked; those four characters are
// skipped. "url(#a)" gives "a". At most 63 characters are stored, so out needs 64 bytes, and a
// missing ")" ends the name at the end of the text.
void readUrl(char *out, const char *value)
{
    const char *s = value + 4;
    if (*s == '#')
        s++;
    size_t n = 0;
    while (s[n] && s[n] != ')' && n < 63)
        n++;
    memcpy(out, s, n);
    out[n] = 0;
}

// Fills the current frame's dash pattern. "4,2" gives two lengths; a value starting with "n", as
// in "none", clears the pattern. Negative lengths are made positive and percentages are taken of
// the view's diagonal.
void readDashList(JovSVGParseState *state, const char *value)
{
    JovSVGStyleFrame *f = JovSVG_currentFrame(state);
    if (value[0] == 'n') {
        f->dashCount = 0;
        return;
    }
    int count = 0;
    float sum = 0;
    const char *s = value;
    while (*s) {
        while (*s && (isSpace(*s) || *s == ','))
            s++;
        if (!*s)
            break;
        char item[64];
        size_t n = 0;
        while (s[n] && !isSpace(s[n]) && s[n] != ',')
            n++;
        // Only 63 characters are kept, but s moves on by the full n, so the tail of an overlong
        // item is not read as a further length.
        size_t keep = n < 63 ? n : 63;
        memcpy(item, s, keep);
        item[keep] = 0;
        s += n;
        // Eight lengths are stored; later items are still stepped over but dropped, and they do
        // not count towards the sum.
        if (count < 8) {
            float v = fabsf(JovSVG_readLength(state, item, 0, JovSVG_diagonal(state)));
            f->dashLengths[count++] = v;
            sum += v;
        }
    }
    // A pattern whose lengths add up to nothing would make no progress along a path, so it is
    // turned into a solid line.
    f->dashCount = sum <= 1e-6f ? 0 : count;
}

/* Style declarations "name: value; ..." applied one by one. */
void applyStyle(JovSVGParseState *state, const char *text)
{
    const char *s = text;
    while (*s) {
        const char *end = strchr(s, ';');
        size_t len = end ? (size_t)(end - s) : strlen(s);
        const char *a = s, *b = s + len;
        // s moves to the next declaration before this one is examined, so the continue for a
        // declaration without a colon cannot loop on the same text.
        s = end ? end + 1 : s + len;
        while (a < b && isSpace(*a))
            a++;
        while (b > a && (isSpace(b[-1]) || b[-1] == ';'))
            b--;
        const char *colon = (const char *)memchr(a, ':', (size_t)(b - a));
        if (!colon)
            continue;
        const char *ne = colon;
        while (ne > a && (isSpace(ne[-1]) || ne[-1] == ':'))
            ne--;
        const char *vs = colon;
        while (vs < b && (*vs == ':' || isSpace(*vs)))
            vs++;
        // Names and values are cut to 511 bytes to fit these buffers with their terminators.
        char name[512], value[512];
        size_t nn = (size_t)(ne - a) < 511 ? (size_t)(ne - a) : 511;
        size_t vn = (size_t)(b - vs) < 511 ? (size_t)(b - vs) : 511;
        memcpy(name, a, nn);
        name[nn] = 0;
        memcpy(value, vs, vn);
        value[vn] = 0;
        // A declaration that is itself called "style" comes back into applyStyle through this
        // call. Its value is shorter than the declaration it came from and at most 511 bytes long,
        // so the recursion ends.
        JovSVG_applyAttribute(state, name, value);
    }
}

/* Up to max numbers between the parentheses at s; the count read, -1 when
 * there is no "(" ... ")" or more than max numbers. *end gets the ")". */
int readTransformNumbers(const char *s, float *numbers, int max, const char **end)
{
    const char *open = strchr(s, '(');
    if (!open)
        return -1;
    const char *close = strchr(open, ')');
    if (!close)
        return -1;
    int count = 0;
    const char *p = open + 1;
    while (p < close) {
        // Anything that cannot begin a number, such as a comma or a blank, is stepped over by the
        // else branch, so "10,20", "10 20" and "10-20" each yield two numbers.
        if (*p == '+' || *p == '-' || *p == '.' || isDigit(*p)) {
            char token[64];
            const char *next = JovSVG_copyNumberToken(p, token);
            if (next == p)
                next = p + 1;
            // The check comes before the store, so numbers is not written beyond max entries.
            if (count >= max)
                return -1;
            numbers[count++] = (float)Jov_atof(token);
            p = next;
        } else {
            p++;
        }
    }
    *end = close;
    return count;
}

// Each number is stored as soon as it is read, so a short list still changes the leading fields.
// *complete is set only after all four, and a caller that needs the whole box must test it.
void readViewBox(JovSVGParseState *state, const char *value, bool *complete)
{
    float *slots[4] = {&state->viewMinX, &state->viewMinY, &state->viewWidth, &state->viewHeight};
    const char *s = value;
    for (int i = 0; i < 4; i++) {
        while (*s && (isSpace(*s) || *s == ',' || *s == '%'))
            s++;
        if (!*s)
            return;
        char token[64];
        const char *next = JovSVG_copyNumberToken(s, token);
        if (next == s)
            return; /* not a number: stop like at the end */
        *slots[i] = (float)Jov_atof(token);
        s = next;
    }
    *complete = true;
}

// Sets alignMode to 0 for stretching each axis on its own, 1 for fitting the whole view inside, 2
// for covering the picture. alignX and alignY get 0, 1 or 2 for start, middle and end, as
// alignOffset expects. "xMidYMid slice" gives 1, 1 and mode 2. An unknown alignment word leaves
// mode 1 and the alignment not yet read as it was.
void readAspectRatio(JovSVGParseState *state, const char *v)
{
    if (strncmp(v, "none", 4) == 0) {
        state->alignMode = 0;
        return;
    }
    state->alignMode = 1;
    static const char *const kX[] = {"xMin", "xMid", "xMax"};
    /* The attribute's own spelling ("xMidYMid"): the y part is capitalised. */
    static const char *const kY[] = {"YMin", "YMid", "YMax"};
    int i;
    for (i = 0; i < 3 && strncmp(v, kX[i], 4) != 0; i++) {
    }
    if (i == 3)
        return;
    state->alignX = i;
    v += 4;
    for (i = 0; i < 3 && strncmp(v, kY[i], 4) != 0; i++) {
    }
    if (i == 3)
        return;
    state->alignY = i;
    v += 4;
    while (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r')
        v++;
    if (!*v)
        state->alignMode = 1;
    else if (strncmp(v, "slice", 5) == 0)
        state->alignMode = 2;
    else
        state->alignMode = 1;
}

// Presentation attributes on the root go into the current frame first, from which later elements
// inherit; just the names JovSVG_applyAttribute does not take are examined here.
void readRoot(JovSVGParseState *state, const char **attributes)
{
    bool complete = false;
    for (int i = 0; attributes[i]; i += 2) {
        const char *name = attributes[i], *value = attributes[i + 1];
        if (JovSVG_applyAttribute(state, name, value))
            continue;
        if (strcmp(name, "width") == 0) {
            // The reference is 0, so a percentage width such as "100%" becomes 0.
            // JovSVG_fitViewBox treats 0 as unset and takes the view's size instead.
            state->picture->width = JovSVG_readLength(state, value, 0, 0);
        } else if (strcmp(name, "height") == 0) {
            state->picture->height = JovSVG_readLength(state, value, 0, 0);
        } else if (strcmp(name, "viewBox") == 0) {
            readViewBox(state, value, &complete);
            if (!complete)
                return;
        } else if (strcmp(name, "preserveAspectRatio") == 0) {
            readAspectRatio(state, value);
        }
    }
    // Without a viewBox attribute the view is the picture itself from the origin, which gives a
    // scale of 1.
    if (!complete) {
        state->viewMinX = state->viewMinY = 0;
        state->viewWidth = state->picture->width;
        state->viewHeight = state->picture->height;
    }
}

// Creates a definition of kind 2 (linear) or 3 (radial) and links it at the head of the list
// before reading its attributes. The stop elements that follow are added to that head by readStop.
// When memory runs out the gradient is left out.
void readGradient(JovSVGParseState *state, const char **attributes, int8_t kind)
{
    auto *g = (JovSVGGradientDef *)JovMem_malloc(sizeof(JovSVGGradientDef));
    if (!g)
        return;
    memset(g, 0, sizeof *g);
    g->kind = kind;
    // 1 means the coordinates refer to the bounding box of the shape being painted, the default
    // when gradientUnits is not given; 0 means user space.
    g->units = 1;
    identity(g->matrix);
    // The five slots are shared by both kinds: x1, y1, x2, y2 for linear, and cx, cy, r, fx, fy
    // for radial. Unit code 7 is a percentage, so a linear gradient runs from left to right across
    // the box by default.
    if (kind == 2) {
        g->slots[0] = {0, 7};
        g->slots[1] = {0, 7};
        g->slots[2] = {100, 7};
        g->slots[3] = {0, 7};
    } else {
        g->slots[0] = {50, 7};
        g->slots[1] = {50, 7};
        g->slots[2] = {50, 7};
    }
    g->next = state->gradients;
    state->gradients = g;
    for (int i = 0; attributes[i]; i += 2) {
        const char *name = attributes[i], *value = attributes[i + 1];
        // The id must be caught before JovSVG_applyAttribute, which also accepts "id" and would
        // store it in the style frame, leaving the gradient impossible to find.
        if (strcmp(name, "id") == 0) {
            copyId(g->id, value, 63);
            continue;
        }
        if (JovSVG_applyAttribute(state, name, value))
            continue;
        if (strcmp(name, "gradientUnits") == 0)
            g->units = strcmp(value, "objectBoundingBox") == 0 ? 1 : 0;
        else if (strcmp(name, "gradientTransform") == 0)
            JovSVG_readTransformList(value, g->matrix);
        else if (!strcmp(name, "cx") || !strcmp(name, "x1"))
            g->slots[0] = readRawLength(value);
        else if (!strcmp(name, "cy") || !strcmp(name, "y1"))
            g->slots[1] = readRawLength(value);
        else if (!strcmp(name, "r") || !strcmp(name, "x2"))
            g->slots[2] = readRawLength(value);
        else if (!strcmp(name, "fx") || !strcmp(name, "y2"))
            g->slots[3] = readRawLength(value);
        else if (!strcmp(name, "fy"))
            g->slots[4] = readRawLength(value);
        else if (!strcmp(name, "spreadMethod")) {
            if (!strcmp(value, "pad"))
                g->spread = 0;
            else if (!strcmp(value, "reflect"))
                g->spread = 1;
            else if (!strcmp(value, "repeat"))
                g->spread = 2;
        } else if (!strcmp(name, "xlink:href") && value[0]) {
            // Skips the leading "#", so the stored name compares directly with another
            // definition's id. The test for a non-empty value keeps value + 1 within the string.
            copyId(g->href, value + 1, 62);
        }
    }
}

// Uses the stop fields of the current frame as scratch space, reset first so that nothing carries
// over from the previous stop, then inserts the result into the newest gradient. A stop that comes
// before any gradient is ignored.
void readStop(JovSVGParseState *state, const char **attributes)
{
    JovSVGStyleFrame *f = JovSVG_currentFrame(state);
    f->stopOffset = 0;
    f->stopColor = 0;
    f->stopOpacity = 1;
    for (int i = 0; attributes[i]; i += 2)
        JovSVG_applyAttribute(state, attributes[i], attributes[i + 1]);
    JovSVGGradientDef *g = state->gradients;
    if (!g)
        return;
    // The array grows by one entry per stop; the old count is raised only after the new entry has
    // been written.
    auto *stops = (JovSVGGradientStop *)JovMem_realloc(
        g->stops, sizeof(JovSVGGradientStop) * (size_t)(g->stopCount + 1));
    if (!stops) {
        /* The definition keeps its count but loses its stops. */
        JovMem_free(g->stops);
        g->stops = nullptr;
        g->stopCount++;
        return;
    }
    g->stops = stops;
    // Keeps the stops sorted by offset. The <= puts a stop behind those with an equal offset, so
    // two stops at 0.5 stay in document order and form a hard edge between their colours.
    int32_t at = 0;
    while (at < g->stopCount && stops[at].offset <= f->stopOffset)
        at++;
    memmove(&stops[at + 1], &stops[at], sizeof(JovSVGGradientStop) * (size_t)(g->stopCount - at));
    // The opacity goes into the top byte above the colour and is truncated: 0.5 gives 127, or
    // 0x7f.
    stops[at].color = f->stopColor | ((uint32_t)(f->stopOpacity * 255) << 24);
    stops[at].offset = f->stopOffset;
    g->stopCount++;
}

// Draws a copy of a rectangle recorded under the name in xlink:href. The use element's own
// attributes are read with that rectangle as the base, inside a pushed frame so that they do not
// reach later elements. Unknown names and references without "#" draw nothing.
void readUse(JovSVGParseState *state, const char **attributes)
{
    for (int i = 0; attributes[i]; i += 2) {
        if (strcmp(attributes[i], "xlink:href") != 0 || attributes[i + 1][0] != '#')
            continue;
        const char *id = attributes[i + 1] + 1;
        if (!state->namedRects || !id[0])
            return;
        for (JovSVGNamedRect *r = state->namedRects; r; r = r->next) {
            if (strcmp(r->id, id) != 0)
                continue;
            if (r->kind == 3) {
                JovSVGNamedRect base = *r;
                JovSVG_pushFrame(state);
                JovSVG_readRectElement(state, attributes, &base, 0);
                JovSVG_popFrame(state);
            }
            return;
        }
        return;
    }
}

// readGradient adds at the head, so when two definitions share an id the one later in the document
// is found. Callers check for an empty name first, since it would match a gradient that has no id.
JovSVGGradientDef *findGradient(JovSVGParseState *state, const char *id)
{
    for (JovSVGGradientDef *g = state->gradients; g; g = g->next)
        if (strcmp(g->id, id) == 0)
            return g;
    return nullptr;
}

// Builds the gradient one shape will own: geometry, units and spread come from the definition
// named by id, the stops from the first definition along its href chain that has some. Returns
// null for an unknown id, for a chain without stops or when memory runs out; *type is written only
// on success. The block belongs to the shape's paint and is released by JovSVG_freePicture.
JovSVGGradient *resolveGradient(JovSVGParseState *state, JovSVGShape *shape, const char *id,
                                int8_t *type)
{
    JovSVGGradientDef *def = findGradient(state, id);
    if (!def)
        return nullptr;
    JovSVGGradientDef *source = def;
    int hops = 0;
    while (source->stopCount == 0 || !source->stops) {
        // A definition without stops and without a link ends the search. A link to itself is
        // caught below, and longer rings by the hop limit.
        if (!source->href[0] || hops >= kMaxHrefChain)
            return nullptr;
        JovSVGGradientDef *next = findGradient(state, source->href);
        if (!next || next == source)
            return nullptr;
        source = next;
        hops++;
    }
    float ox, oy, sw, sh;
    if (def->units == 1) {
        float inverse[6], bounds[4];
        // The box is measured in the shape's own coordinates, before its transform, because the
        // shape's matrix is applied to the gradient at the end. Measuring the transformed box
        // would apply that transform twice.
        JovSVG_matrixInvert(inverse, shape->matrix);
        JovSVG_shapeBoundsUnder(shape, inverse, bounds);
        ox = bounds[0], oy = bounds[1];
        sw = bounds[2] - bounds[0], sh = bounds[3] - bounds[1];
    } else {
        // In user space, percentages refer to the view box instead of the shape.
        ox = state->viewMinX, oy = state->viewMinY;
        sw = state->viewWidth, sh = state->viewHeight;
    }
    // A percentage radius refers to this normalised diagonal: for a box of 100 by 100 it is 100.
    float diagonal = sqrtf(sw * sw + sh * sh) / 1.4142135f;
    /* In bounding-box units a plain number is a fraction of the box, as a
     * percentage is; user units would put the whole gradient in one pixel. */
    JovSVGLength slots[5];
    // Works on a copy, because the same definition may be resolved again for another shape and
    // must keep its values as they were written.
    memcpy(slots, def->slots, sizeof slots);
    if (def->units == 1)
        for (JovSVGLength &l : slots)
            if (l.units == 0) {
                // For instance 0.25 becomes 25 percent.
                l.value *= 100.0f;
                l.units = 7;
            }
    // One allocation holds the header and the stops behind it, so a single free releases both.
    auto *g = (JovSVGGradient *)JovMem_malloc(sizeof(JovSVGGradient) +
                                              sizeof(JovSVGGradientStop) *
                                                  (size_t)source->stopCount);
    if (!g)
        return nullptr;
    memset(g, 0, sizeof *g);
    if (def->kind == 2) {
        float x1 = JovSVG_convertUnits(state, slots[0], ox, sw);
        float y1 = JovSVG_convertUnits(state, slots[1], oy, sh);
        float x2 = JovSVG_convertUnits(state, slots[2], ox, sw);
        float y2 = JovSVG_convertUnits(state, slots[3], oy, sh);
        float dx = x2 - x1, dy = y2 - y1;
        // Maps the gradient's own space to the shape's: (0, 0) goes to (x1, y1) and (0, 1) to (x2,
        // y2), with the x axis at right angles. The position along the gradient is therefore the y
        // coordinate.
        float m[6] = {dy, -dx, dx, dy, x1, y1};
        memcpy(g->matrix, m, sizeof m);
    } else {
        float cx = JovSVG_convertUnits(state, slots[0], ox, sw);
        float cy = JovSVG_convertUnits(state, slots[1], oy, sh);
        float fx = JovSVG_convertUnits(state, slots[3], ox, sw);
        float fy = JovSVG_convertUnits(state, slots[4], oy, sh);
        // The origin is 0 because the radius is a length, not a position; adding the box's corner
        // would enlarge it.
        float r = JovSVG_convertUnits(state, slots[2], 0, diagonal);
        float m[6] = {r, 0, 0, r, cx, cy};
        memcpy(g->matrix, m, sizeof m);
        g->fx = fx / r;
        g->fy = fy / r;
    }
    // The order matters: the gradient's own transform acts first, then the shape's.
    JovSVG_matrixMultiply(g->matrix, def->matrix);
    JovSVG_matrixMultiply(g->matrix, shape->matrix);
    g->spread = def->spread;
    g->stopCount = source->stopCount;
    // The stops are copied because the definitions are freed with the parse state, while the shape
    // outlives it in the picture.
    memcpy(g->stops, source->stops, sizeof(JovSVGGradientStop) * (size_t)source->stopCount);
    *type = def->kind;
    return g;
}

// A paint of type -1 is a reference still waiting for its gradient. It becomes type 2 or 3 with an
// owned gradient, or 0, which paints nothing, when the reference cannot be resolved.
// JovSVG_freePicture frees the pointer for types 2 and 3, so the type and the pointer must change
// together.
void resolvePaint(JovSVGParseState *state, JovSVGShape *shape, JovSVGPaint *paint,
                  const char *id)
{
    if (paint->type != -1)
        return;
    if (id[0]) {
        int8_t type = 0;
        JovSVGGradient *g = resolveGradient(state, shape, id, &type);
        if (g) {
            paint->type = type;
            paint->value.gradient = g;
            return;
        }
    }
    paint->type = 0;
}

// The free space left before the content. For content 50 in a container of 100 the result is 0 for
// a = 0, 50 for a = 2 and 25 otherwise. It is negative when the content is larger than the
// container.
float alignOffset(float content, float container, int32_t a)
{
    if (a == 0)
        return 0;
    if (a == 2)
        return container - content;
    return (container - content) * 0.5f;
}

} // namespace

// Returns a state with empty lists, an empty picture and the default style frame, or null without
// leaking anything. The dpi is left at 0 and must be set before lengths in physical units are
// read, as startLoad does.
JovSVGParseState *JovSVG_newParseState(void)
{
    auto *state = (JovSVGParseState *)JovMem_malloc(sizeof(JovSVGParseState));
    if (!state)
        return nullptr;
    /* Only the first style frame is set up: a frame above the top is
     * written by JovSVG_pushFrame before it is read. */
    static_assert(offsetof(JovSVGParseState, frames) == 0, "the frames come first");
    memset(&state->frames[0], 0, sizeof state->frames[0]);
    // Clears everything behind the frames, so the lists start empty and frameTop at 0;
    // JovSVG_freeParseState relies on this when a load ends early.
    memset((char *)state + sizeof state->frames, 0, sizeof *state - sizeof state->frames);
    initFrame(&state->frames[0]);
    state->picture = (JovSVGPicture *)JovMem_malloc(sizeof(JovSVGPicture));
    if (!state->picture) {
        JovMem_free(state);
        return nullptr;
    }
    memset(state->picture, 0, sizeof(JovSVGPicture));
    return state;
}

// Frees whatever the state still owns, and accepts null. A successful load takes the picture out
// and sets the field to null first; otherwise the half-built picture goes here too.
void JovSVG_freeParseState(JovSVGParseState *state)
{
    if (!state)
        return;
    for (JovSVGPath *p = state->pendingPaths; p;) {
        JovSVGPath *next = p->next;
        JovMem_free(p->points);
        JovMem_free(p);
        p = next;
    }
    for (JovSVGGradientDef *g = state->gradients; g;) {
        JovSVGGradientDef *next = g->next;
        JovMem_free(g->stops);
        JovMem_free(g);
        g = next;
    }
    for (JovSVGNamedRect *r = state->namedRects; r;) {
        JovSVGNamedRect *next = r->next;
        JovMem_free(r);
        r = next;
    }
    JovSVG_freePicture(state->picture);
    JovMem_free(state->points);
    JovMem_free(state);
}

// The pointer refers to the frame on top at the time of the call. After a push or pop it must be
// fetched again to reach the new top.
JovSVGStyleFrame *JovSVG_currentFrame(JovSVGParseState *state)
{
    return &state->frames[state->frameTop];
}

// The new frame starts as a copy of its parent, which is how style and transform are inherited.
// Changes made to it disappear with the matching JovSVG_popFrame.
void JovSVG_pushFrame(JovSVGParseState *state)
{
    if (state->frameTop < kFrameCount - 1) {
        state->frameTop++;
        state->frames[state->frameTop] = state->frames[state->frameTop - 1];
    }
}

// The bottom frame stays, since it holds the defaults and the root's own style.
void JovSVG_popFrame(JovSVGParseState *state)
{
    if (state->frameTop > 0)
        state->frameTop--;
}

// The reference for percentages of lengths that are neither horizontal nor vertical: the view's
// diagonal divided by the square root of 2, about 353.55 for a view of 300 by 400. It is 0 until
// the view's size is known.
float JovSVG_diagonal(JovSVGParseState *state)
{
    return sqrtf(state->viewWidth * state->viewWidth + state->viewHeight * state->viewHeight) /
           1.4142135f;
}

// Copies the number at s into out, which needs 64 bytes, and returns the position behind it, or s
// itself when nothing numeric stands there. Leading blanks are not skipped. Characters beyond 63
// are consumed but not stored. Numbers may touch: "10-5" is read as "10", then "-5".
const char *JovSVG_copyNumberToken(const char *s, char *out)
{
    size_t n = 0;
    auto put = [&](char c) {
        if (n < 63)
            out[n++] = c;
    };
    if (*s == '+' || *s == '-')
        put(*s++);
    while (isDigit(*s))
        put(*s++);
    if (*s == '.') {
        put(*s++);
        while (isDigit(*s))
            put(*s++);
    }
    // An "e" before "m" or "x" begins a unit, not an exponent: "2em" stops after "2", while "2e3"
    // is taken whole.
    if ((*s == 'e' || *s == 'E') && s[1] != 'm' && s[1] != 'x') {
        put(*s++);
        if (*s == '+' || *s == '-')
            put(*s++);
        while (isDigit(*s))
            put(*s++);
    }
    out[n] = 0;
    return s;
}

// Splits path data into numbers and single characters: "M10-5" gives "M", "10" and "-5" in three
// calls. Blanks and commas are skipped first. Returns the position to continue from, or null at
// the end of the text, in which case out is left untouched.
const char *JovSVG_nextPathToken(const char *s, char *out)
{
    while (*s && (isSpace(*s) || *s == ','))
        s++;
    if (!*s)
        return nullptr;
    if (*s == '+' || *s == '-' || *s == '.' || isDigit(*s)) {
        const char *next = JovSVG_copyNumberToken(s, out);
        if (next == s) { /* a lone sign or dot */
            out[0] = *s;
            out[1] = 0;
            next = s + 1;
        }
        return next;
    }
    out[0] = *s;
    out[1] = 0;
    return s + 1;
}

// Converts to pixels. At 96 dpi, 12pt gives 12 / 72 * 96 = 16 and 25.4mm gives 96. Only
// percentages use origin and reference: 50% with origin 10 and reference 200 gives 110. The em and
// ex units depend on the current frame's font size, so the result can change with the frame.
float JovSVG_convertUnits(JovSVGParseState *state, JovSVGLength length, float origin,
                          float reference)
{
    float v = length.value;
    switch (length.units) {
    case 2: return v / 72.0f * state->dpi;
    case 3: return v / 6.0f * state->dpi;
    case 4: return v / 25.4f * state->dpi;
    case 5: return v / 2.54f * state->dpi;
    case 6: return v * state->dpi;
    case 7: return origin + v / 100.0f * reference;
    case 8: return v * JovSVG_currentFrame(state)->fontSize;
    case 9: return v * JovSVG_currentFrame(state)->fontSize * 0.52f;
    default: return v;
    }
}

float JovSVG_readLength(JovSVGParseState *state, const char *text, float origin, float reference)
{
    return JovSVG_convertUnits(state, readRawLength(text), origin, reference);
}

// Reads one "12.5%" component and its delimiter, and moves s behind them on success. On failure s
// may stand anywhere in between and *out is unset, so the caller must give up on the whole colour.
static bool readPercentComponent(const char *&s, char delimiter, float *out)
{
    while (isSpace(*s))
        s++;
    if (*s == '+')
        s++;
    if (!isDigit(*s))
        return false;
    const char *start = s;
    while (isDigit(*s))
        s++;
    if (*s == '.') {
        if (!isDigit(s[1]))
            return false;
        s++;
        while (isDigit(*s))
            s++;
    }
    char number[64];
    size_t n = (size_t)(s - start) < 63 ? (size_t)(s - start) : 63;
    memcpy(number, start, n);
    number[n] = 0;
    if (*s != '%')
        return false;
    s++;
    while (isSpace(*s))
        s++;
    if (*s != delimiter)
        return false;
    s++;
    *out = (float)Jov_atof(number);
    return true;
}

// Returns the colour with red in the low byte, then green, then blue, and the top byte zero. Text
// that cannot be understood gives the mid grey 0x808080 instead of an error.
uint32_t JovSVG_parseColor(const char *text)
{
    while (*text == ' ')
        text++;
    if (!*text)
        return 0x808080;
    if (text[0] == '#') {
        unsigned r, g, b;
        // Six digits are tried before three, because the three-digit pattern would also match the
        // start of a six-digit colour. For "#f80" this attempt reads "f8" and "0" and then fails,
        // which leads on to the short form.
        if (sscanf(text, "#%2x%2x%2x", &r, &g, &b) == 3)
            return r | g << 8 | b << 16;
        // Multiplying by 17 repeats the digit: f becomes 255 and 8 becomes 0x88, or 136.
        if (sscanf(text, "#%1x%1x%1x", &r, &g, &b) == 3)
            return r * 17 | (g * 17) << 8 | (b * 17) << 16;
        return 0x808080;
    }
    if (strlen(text) > 3 && strncmp(text, "rgb(", 4) == 0) {
        unsigned c[3];
        // Whole numbers are tried first. When the three do not all match, the text is read again
        // from behind the bracket as percentages.
        if (sscanf(text, "rgb(%u, %u, %u)", &c[0], &c[1], &c[2]) != 3) {
            const char *s = text + 4;
            float v[3];
            const char delimiters[3] = {',', ',', ')'};
            bool ok = true;
            for (int i = 0; i < 3 && ok; i++)
                ok = readPercentComponent(s, delimiters[i], &v[i]);
            for (int i = 0; i < 3; i++) {
                // One bad component turns all three into 128, so the colour is the usual grey and
                // no unset value is read.
                if (!ok) {
                    c[i] = 128;
                    continue;
                }
                float scaled = v[i] * 2.55f;
                // Percentages scale by 2.55, so 20% gives 51 and 100% gives 255. Huge values are
                // capped before rounding to keep the conversion to an integer in range; the loop
                // below brings them down to 255.
                c[i] = scaled > 1e6f ? 1000000u : (unsigned)lroundf(scaled);
            }
        }
        for (unsigned &x : c)
            if (x > 255)
                x = 255;
        return c[0] | c[1] << 8 | c[2] << 16;
    }
    // The values have red in the low byte, so "red" is 0x0000ff. Names must match exactly,
    // including case.
    static const struct {
        const char *name;
        uint32_t color;
    } kNames[] = {{"red", 0x0000ff},    {"green", 0x008000},   {"blue", 0xff0000},
                  {"yellow", 0x00ffff}, {"cyan", 0xffff00},    {"magenta", 0xff00ff},
                  {"black", 0x000000},  {"grey", 0x808080},    {"gray", 0x808080},
                  {"white", 0xffffff}};
    for (const auto &n : kNames)
        if (strcmp(text, n.name) == 0)
            return n.color;
    return 0x808080;
}

// Replaces t by "t, then s". A translation by (10, 0) followed by a scale of 2 ends with t[4] =
// 20. s must not be t, because entries of t are overwritten while s is still being read.
void JovSVG_matrixMultiply(float *t, const float *s)
{
    // These three are held back because the lines for t[1], t[3] and t[5] still need the old t[0],
    // t[2] and t[4].
    float r0 = t[0] * s[0] + t[1] * s[2];
    float r2 = t[2] * s[0] + t[3] * s[2];
    float r4 = t[4] * s[0] + t[5] * s[2] + s[4];
    t[1] = t[0] * s[1] + t[1] * s[3];
    t[3] = t[2] * s[1] + t[3] * s[3];
    t[5] = t[4] * s[1] + t[5] * s[3] + s[5];
    t[0] = r0;
    t[2] = r2;
    t[4] = r4;
}

// {2, 0, 0, 2, 10, 0} gives {0.5, 0, 0, 0.5, -5, 0}. A matrix with a determinant close to 0 has no
// usable inverse and yields the identity, without any signal to the caller. The result is built in
// a local array, so inverse and m may be the same.
void JovSVG_matrixInvert(float *inverse, const float *m)
{
    double det = (double)m[0] * m[3] - (double)m[2] * m[1];
    if (det > -1e-6 && det < 1e-6) {
        identity(inverse);
        return;
    }
    double r = 1.0 / det;
    float out[6];
    out[0] = (float)(m[3] * r);
    out[1] = (float)(-m[1] * r);
    out[2] = (float)(-m[2] * r);
    out[3] = (float)(m[0] * r);
    out[4] = (float)(((double)m[2] * m[5] - (double)m[3] * m[4]) * r);
    out[5] = (float)(((double)m[1] * m[4] - (double)m[0] * m[5]) * r);
    memcpy(inverse, out, sizeof out);
}

// Combines the list so that the function written last acts first on a point: "translate(10,0)
// scale(2)" takes x = 1 to 2 and then to 12. Text with no usable function gives the identity.
void JovSVG_readTransformList(const char *text, float *out)
{
    identity(out);
    static const struct {
        const char *name;
        int minimum, maximum;
    } kFunctions[] = {{"matrix", 6, 6}, {"translate", 1, 2}, {"scale", 1, 2},
                      {"rotate", 1, 3}, {"skewX", 1, 1},     {"skewY", 1, 1}};
    const char *s = text;
    while (*s) {
        int which = -1;
        for (int i = 0; i < 6; i++)
            if (strncmp(s, kFunctions[i].name, strlen(kFunctions[i].name)) == 0) {
                which = i;
                break;
            }
        if (which < 0) {
            // Blanks, commas and unknown words are passed one character at a time until a known
            // name begins.
            s++;
            continue;
        }
        float a[6] = {0, 0, 0, 0, 0, 0};
        const char *close = nullptr;
        int n = readTransformNumbers(s, a, kFunctions[which].maximum, &close);
        if (n < 0) {
            /* No parentheses or too many numbers: step over the name only. */
            s++;
            continue;
        }
        // The search resumes at the ")", which begins no name and is stepped over in the next
        // round. Being set before the checks below, it also moves past a function that gets
        // dropped.
        s = close;
        /* A function with too few numbers, or rotate with only a centre x,
         * is dropped whole rather than filled from stale numbers. */
        if (n < kFunctions[which].minimum || (which == 3 && n == 2))
            continue;
        float t[6];
        identity(t);
        switch (which) {
        case 0: memcpy(t, a, sizeof t); break;
        case 1:
            t[4] = a[0];
            t[5] = n > 1 ? a[1] : 0;
            break;
        case 2:
            // A single number scales both axes alike, whereas translate with one number leaves y
            // unmoved.
            t[0] = a[0];
            t[3] = n > 1 ? a[1] : a[0];
            break;
        case 3: {
            float angle = a[0] / 180.0f * 3.1415927f;
            float c = cosf(angle), sn = sinf(angle);
            float r[6] = {c, sn, -sn, c, 0, 0};
            if (n > 1) {
                // Moves the centre to the origin, rotates and moves it back. rotate(90,10,10)
                // takes (20, 10) to (10, 0), then (0, 10), then (10, 20).
                float before[6] = {1, 0, 0, 1, -a[1], -a[2]};
                float after[6] = {1, 0, 0, 1, a[1], a[2]};
                memcpy(t, before, sizeof t);
                JovSVG_matrixMultiply(t, r);
                JovSVG_matrixMultiply(t, after);
            } else {
                memcpy(t, r, sizeof t);
            }
            break;
        }
        case 4: t[2] = tanf(a[0] / 180.0f * 3.1415927f); break;
        case 5: t[1] = tanf(a[0] / 180.0f * 3.1415927f); break;
        }
        /* result = T followed by result */
        JovSVG_matrixMultiply(t, out);
        // The product is formed in t because JovSVG_matrixMultiply puts its result into the matrix
        // that acts first.
        memcpy(out, t, sizeof t);
    }
}

// Writes one presentation attribute into the current frame and returns 1, or returns 0 for a name
// it does not know. readRoot and readGradient use the 0 to go on to the attributes of their own.
int JovSVG_applyAttribute(JovSVGParseState *state, const char *name, const char *value)
{
    JovSVGStyleFrame *f = JovSVG_currentFrame(state);
    if (!strcmp(name, "style")) {
        applyStyle(state, value);
    } else if (!strcmp(name, "display")) {
        // Visibility is only switched off here. Since frames are copied from their parent, a child
        // of a hidden group stays hidden whatever its own display value is.
        if (!strcmp(value, "none"))
            f->visible = 0;
    } else if (!strcmp(name, "fill") || !strcmp(name, "stroke")) {
        bool fill = name[0] == 'f';
        // The kinds are 0 for none, 1 for a plain colour and 2 for a reference whose gradient is
        // looked up later by name.
        int8_t &kind = fill ? f->fillKind : f->strokeKind;
        if (!strcmp(value, "none")) {
            kind = 0;
        } else if (!strncmp(value, "url(", 4)) {
            kind = 2;
            readUrl(fill ? f->fillGradientId : f->strokeGradientId, value);
        } else {
            kind = 1;
            (fill ? f->fillColor : f->strokeColor) = JovSVG_parseColor(value);
        }
    } else if (!strcmp(name, "opacity")) {
        f->opacity = clamp01((float)Jov_atof(value));
    } else if (!strcmp(name, "fill-opacity")) {
        f->fillOpacity = clamp01((float)Jov_atof(value));
    } else if (!strcmp(name, "stroke-width")) {
        f->strokeWidth = JovSVG_readLength(state, value, 0, JovSVG_diagonal(state));
    } else if (!strcmp(name, "stroke-dasharray")) {
        readDashList(state, value);
    } else if (!strcmp(name, "stroke-dashoffset")) {
        f->dashOffset = JovSVG_readLength(state, value, 0, JovSVG_diagonal(state));
    } else if (!strcmp(name, "stroke-opacity")) {
        f->strokeOpacity = clamp01((float)Jov_atof(value));
    } else if (!strcmp(name, "stroke-linecap")) {
        f->lineCap = !strcmp(value, "round") ? 1 : !strcmp(value, "square") ? 2 : 0;
    } else if (!strcmp(name, "stroke-linejoin")) {
        f->lineJoin = !strcmp(value, "round") ? 1 : !strcmp(value, "bevel") ? 2 : 0;
    } else if (!strcmp(name, "stroke-miterlimit")) {
        float v = (float)Jov_atof(value);
        f->miterLimit = v < 0 ? 0 : v;
    } else if (!strcmp(name, "fill-rule")) {
        f->fillRule = !strcmp(value, "evenodd") ? 1 : 0;
    } else if (!strcmp(name, "font-size")) {
        f->fontSize = JovSVG_readLength(state, value, 0, JovSVG_diagonal(state));
    } else if (!strcmp(name, "transform")) {
        float t[6];
        JovSVG_readTransformList(value, t);
        // The element's own transform acts first and the inherited one after it, so the frame's
        // matrix maps straight from the element's coordinates to the outermost ones.
        JovSVG_matrixMultiply(t, f->matrix);
        memcpy(f->matrix, t, sizeof t);
    } else if (!strcmp(name, "stop-color")) {
        f->stopColor = JovSVG_parseColor(value);
    } else if (!strcmp(name, "stop-opacity")) {
        f->stopOpacity = clamp01((float)Jov_atof(value));
    } else if (!strcmp(name, "offset")) {
        // With a reference of 1, "50%" and "0.5" both give 0.5.
        f->stopOffset = JovSVG_readLength(state, value, 0, 1);
    } else if (!strcmp(name, "id")) {
        copyId(f->id, value, 63);
    } else {
        return 0;
    }
    return 1;
}

// The list is the one expat passes: names and values in turn, ended by a null name. Attributes act
// in the order in which they stand.
void JovSVG_applyAttributes(JovSVGParseState *state, const char **attributes)
{
    for (int i = 0; attributes[i]; i += 2) {
        if (!strcmp(attributes[i], "style"))
            applyStyle(state, attributes[i + 1]);
        else
            JovSVG_applyAttribute(state, attributes[i], attributes[i + 1]);
    }
}

// Dispatches on the element name. Shapes get a frame of their own just for the call, as their
// attributes all arrive here; a group's frame stays until JovSVG_endElement pops it, so that its
// children inherit from it.
void JovSVG_startElement(JovSVGParseState *state, const char *name, const char **attributes)
{
    // Inside defs nothing but gradients, stops and rectangles is read. Groups push no frame here,
    // which JovSVG_endElement mirrors by not popping one.
    if (state->inDefs) {
        if (!strcmp(name, "linearGradient"))
            readGradient(state, attributes, 2);
        else if (!strcmp(name, "radialGradient"))
            readGradient(state, attributes, 3);
        else if (!strcmp(name, "stop"))
            readStop(state, attributes);
        else if (!strcmp(name, "rect")) {
            JovSVG_pushFrame(state);
            JovSVG_readRectElement(state, attributes, nullptr, 1);
            JovSVG_popFrame(state);
        }
        return;
    }
    if (!strcmp(name, "g")) {
        JovSVG_pushFrame(state);
        JovSVG_applyAttributes(state, attributes);
    } else if (!strcmp(name, "path")) {
        // A path inside an open path is ignored; the flag is cleared at the path's end tag.
        if (state->inPath)
            return;
        state->inPath = 1;
        JovSVG_pushFrame(state);
        JovSVG_readPathElement(state, attributes);
        JovSVG_popFrame(state);
    } else if (!strcmp(name, "rect")) {
        JovSVG_pushFrame(state);
        JovSVG_readRectElement(state, attributes, nullptr, 0);
        JovSVG_popFrame(state);
    } else if (!strcmp(name, "circle")) {
        JovSVG_pushFrame(state);
        JovSVG_readCircleElement(state, attributes);
        JovSVG_popFrame(state);
    } else if (!strcmp(name, "ellipse")) {
        JovSVG_pushFrame(state);
        JovSVG_readEllipseElement(state, attributes);
        JovSVG_popFrame(state);
    } else if (!strcmp(name, "line")) {
        JovSVG_pushFrame(state);
        JovSVG_readLineElement(state, attributes);
        JovSVG_popFrame(state);
    } else if (!strcmp(name, "polyline") || !strcmp(name, "polygon")) {
        JovSVG_pushFrame(state);
        // The fifth letter tells "polygon" from "polyline".
        JovSVG_readPolyElement(state, attributes, name[4] == 'g');
        JovSVG_popFrame(state);
    } else if (!strcmp(name, "linearGradient")) {
        readGradient(state, attributes, 2);
    } else if (!strcmp(name, "radialGradient")) {
        readGradient(state, attributes, 3);
    } else if (!strcmp(name, "stop")) {
        readStop(state, attributes);
    } else if (!strcmp(name, "defs")) {
        state->inDefs = 1;
    } else if (!strcmp(name, "use")) {
        readUse(state, attributes);
    } else if (!strcmp(name, "svg")) {
        readRoot(state, attributes);
    }
}

void JovSVG_endElement(JovSVGParseState *state, const char *name)
{
    if (!strcmp(name, "g")) {
        // Must match the push in JovSVG_startElement: a group within defs pushed nothing, and
        // popping for it would take away a frame that belongs to an outer element.
        if (!state->inDefs)
            JovSVG_popFrame(state);
    } else if (!strcmp(name, "path")) {
        state->inPath = 0;
    } else if (!strcmp(name, "defs")) {
        state->inDefs = 0;
    }
}

// Runs once the whole document has been read, so a shape may use a gradient defined after it. It
// must come before JovSVG_fitViewBox, which rescales the bounds that resolveGradient measures and
// expects the finished gradient matrices.
void JovSVG_resolvePaints(JovSVGParseState *state)
{
    for (JovSVGShape *s = state->picture->firstShape; s; s = s->next) {
        resolvePaint(state, s, &s->fill, s->fillGradientId);
        resolvePaint(state, s, &s->stroke, s->strokeGradientId);
    }
}

// Moves the picture from view-box coordinates to its final size, changing points, bounds,
// gradients and stroke measures in place. It must run just once per picture, since a second pass
// would scale again and invert the gradient matrices back.
void JovSVG_fitViewBox(JovSVGParseState *state, const char *units)
{
    JovSVGPicture *pic = state->picture;
    float bounds[4] = {0, 0, 0, 0};
    bool first = true;
    for (JovSVGShape *s = pic->firstShape; s; s = s->next) {
        if (first) {
            memcpy(bounds, s->bounds, sizeof bounds);
            first = false;
        } else {
            bounds[0] = fminf(bounds[0], s->bounds[0]);
            bounds[1] = fminf(bounds[1], s->bounds[1]);
            bounds[2] = fmaxf(bounds[2], s->bounds[2]);
            bounds[3] = fmaxf(bounds[3], s->bounds[3]);
        }
    }
    // A missing view size comes from the picture's size, or else from the extent of the shapes, in
    // which case the view also starts at their edge.
    if (state->viewWidth == 0) {
        if (pic->width > 0) {
            state->viewWidth = pic->width;
        } else {
            state->viewMinX = bounds[0];
            state->viewWidth = bounds[2] - bounds[0];
        }
    }
    if (state->viewHeight == 0) {
        if (pic->height > 0) {
            state->viewHeight = pic->height;
        } else {
            state->viewMinY = bounds[1];
            state->viewHeight = bounds[3] - bounds[1];
        }
    }
    // This has to follow the view's defaults: a picture size that was missing or given as a
    // percentage takes the view's, which by now is filled in.
    if (pic->width == 0)
        pic->width = state->viewWidth;
    if (pic->height == 0)
        pic->height = state->viewHeight;
    float tx = -state->viewMinX, ty = -state->viewMinY;
    float sx = state->viewWidth > 0 ? pic->width / state->viewWidth : 0;
    float sy = state->viewHeight > 0 ? pic->height / state->viewHeight : 0;
    JovSVGLength one = {1, unitCode(units)};
    // One over the size of the target unit in pixels: 1 for "px", and 25.4 / 96 for "mm" at 96
    // dpi.
    float us = 1.0f / JovSVG_convertUnits(state, one, 0, 1);
    if (state->alignMode == 1 || state->alignMode == 2) {
        // The smaller scale shows the whole view, the larger one covers the whole picture. A view
        // of 100 by 50 in a picture of 200 by 200 has scales 2 and 4, so mode 1 takes 2.
        float s = state->alignMode == 1 ? fminf(sx, sy) : fmaxf(sx, sy);
        sx = sy = s;
        // The offset is divided by the scale because tx and ty are added before scaling. In the
        // example above, centring leaves 100 free in height, so ty grows by 50 / 2 = 25 and y = 0
        // lands at 50.
        tx += alignOffset(state->viewWidth * sx, pic->width, state->alignX) / sx;
        ty += alignOffset(state->viewHeight * sy, pic->height, state->alignY) / sy;
    }
    sx *= us;
    sy *= us;
    // A stroke width or dash length is a single number, so when the axes scale differently it gets
    // the mean of both.
    float avg = (sx + sy) / 2;
    auto place = [&](float *p) {
        p[0] = (p[0] + tx) * sx;
        p[1] = (p[1] + ty) * sy;
    };
    for (JovSVGShape *s = pic->firstShape; s; s = s->next) {
        // Bounds are two corner points, minimum then maximum, so each corner is placed like any
        // other point.
        place(&s->bounds[0]);
        place(&s->bounds[2]);
        for (JovSVGPath *p = s->firstPath; p; p = p->next) {
            place(&p->bounds[0]);
            place(&p->bounds[2]);
            for (int32_t i = 0; i < p->pointCount; i++)
                place(&p->points[2 * i]);
        }
        for (JovSVGPaint *paint : {&s->fill, &s->stroke}) {
            if (paint->type != 2 && paint->type != 3)
                continue;
            float *m = paint->value.gradient->matrix;
            float t[6] = {1, 0, 0, 1, tx, ty};
            float sc[6] = {sx, 0, 0, sy, 0, 0};
            JovSVG_matrixMultiply(m, t);
            JovSVG_matrixMultiply(m, sc);
            float inverse[6];
            // Until here the matrix leads from gradient space to the picture. It is stored
            // inverted, so that a picture position leads back to a place in the gradient.
            JovSVG_matrixInvert(inverse, m);
            memcpy(m, inverse, sizeof inverse);
        }
        s->strokeWidth *= avg;
        s->dashOffset *= avg;
        for (float &d : s->dashLengths)
            d *= avg;
    }
}
