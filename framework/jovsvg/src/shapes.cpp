/*
 * shapes.cpp -- path data and the basic shapes (rect, circle, ellipse, line,
 * polyline, polygon) turned into cubic paths, the committing of paths and
 * shapes, and cubic bounds. Styles and element dispatch live in parser.cpp.
 */
#include "svg_internal.h"

#include <jovsal/literal.h>
#include <jovsal/mem.h>

#include <math.h>
#include <string.h>

namespace {

// Control distance, as a fraction of the radius, that lets one cubic stand in for a quarter of a
// circle. With radius 100 the control points lie about 55.23 from the quarter's ends.
constexpr float kKappa = 0.5522848f;
// Equals 1 - kKappa. The rounded rectangle measures its control points from the corner of the box,
// not from the centre of the arc, so it needs the complement.
constexpr float kRoundRect = 0.44771522f;
constexpr float kTwoThirds = 0.6666667f;

/* Appends a point; when the buffer cannot grow the point is dropped and the
 * buffer stays as it was. */
void pushPoint(JovSVGParseState *s, float x, float y)
{
    // Capacity counts points, not floats, so the allocation and the indexing both use a factor of
    // two. Growth runs 8, 16, 32 and so on.
    if (s->pointCount + 1 > s->pointCapacity) {
        int32_t capacity = s->pointCapacity ? s->pointCapacity * 2 : 8;
        // The result goes into a local first, because on failure the old block is still owned by
        // s->points and must not be lost.
        auto *p = (float *)JovMem_realloc(s->points, sizeof(float) * 2 * (size_t)capacity);
        if (!p)
            return;
        s->points = p;
        s->pointCapacity = capacity;
    }
    s->points[2 * s->pointCount] = x;
    s->points[2 * s->pointCount + 1] = y;
    s->pointCount++;
}

// Only the count is cleared; the buffer and its capacity are kept for the next path.
void resetPoints(JovSVGParseState *s)
{
    s->pointCount = 0;
}

// Sets the start of a subpath. If the buffer already holds points, the last one is overwritten, so
// callers reset the buffer first when they want a new subpath.
void moveTo(JovSVGParseState *s, float x, float y)
{
    if (s->pointCount > 0) {
        s->points[2 * (s->pointCount - 1)] = x;
        s->points[2 * (s->pointCount - 1) + 1] = y;
    } else {
        pushPoint(s, x, y);
    }
}

// Stores a line as a cubic with its control points at one third and two thirds, so every segment
// has the same form. From (0,0) to (9,3) the controls are (3,1) and (6,2). Without a current point
// the line is ignored.
void lineTo(JovSVGParseState *s, float x, float y)
{
    if (s->pointCount <= 0)
        return;
    float x0 = s->points[2 * (s->pointCount - 1)], y0 = s->points[2 * (s->pointCount - 1) + 1];
    float dx = x - x0, dy = y - y0;
    pushPoint(s, x0 + dx / 3.0f, y0 + dy / 3.0f);
    pushPoint(s, x - dx / 3.0f, y - dy / 3.0f);
    pushPoint(s, x, y);
}

// Adds three points to the current one, so a path of n segments holds 3n + 1 points and
// neighbouring segments share an end point.
void cubicTo(JovSVGParseState *s, float c1x, float c1y, float c2x, float c2y, float x, float y)
{
    if (s->pointCount <= 0)
        return;
    pushPoint(s, c1x, c1y);
    pushPoint(s, c2x, c2y);
    pushPoint(s, x, y);
}

// Applies a 2x3 matrix stored by columns: m[0], m[1] scale the x input, m[2], m[3] the y input,
// and m[4], m[5] are the translation.
void transformPoint(const float *m, float x, float y, float *out)
{
    out[0] = x * m[0] + y * m[2] + m[4];
    out[1] = x * m[1] + y * m[3] + m[5];
}

// Grows b to cover c. Boxes are stored as min x, min y, max x, max y; b must already hold a valid
// box, so callers copy the first one in.
void unionBounds(float *b, const float *c)
{
    b[0] = fminf(b[0], c[0]);
    b[1] = fminf(b[1], c[1]);
    b[2] = fmaxf(b[2], c[2]);
    b[3] = fmaxf(b[3], c[3]);
}

// Copies the point buffer into a new path under the current frame's matrix and puts it on the
// pending list, where commitShape picks it up. All attributes must have been applied by then,
// since they can change the frame. The point buffer is not reset here.
void commitPath(JovSVGParseState *s, int closed)
{
    // One segment needs four points, so a lone move yields no path.
    if (s->pointCount < 4)
        return;
    // The closing segment is added even when the last point already equals the first; it then has
    // zero length. The start is passed by value, so it survives a reallocation inside pushPoint.
    if (closed)
        lineTo(s, s->points[0], s->points[1]);
    // Points are added in threes after the start, so another count means that some were dropped
    // for want of memory and the segments would be read out of step.
    if ((s->pointCount - 1) % 3 != 0)
        return;
    auto *path = (JovSVGPath *)JovMem_malloc(sizeof(JovSVGPath));
    if (!path)
        return;
    memset(path, 0, sizeof *path);
    path->points = (float *)JovMem_malloc(sizeof(float) * 2 * (size_t)s->pointCount);
    if (!path->points) {
        JovMem_free(path);
        return;
    }
    const float *m = JovSVG_currentFrame(s)->matrix;
    for (int32_t i = 0; i < s->pointCount; i++)
        transformPoint(m, s->points[2 * i], s->points[2 * i + 1], &path->points[2 * i]);
    path->pointCount = s->pointCount;
    path->closed = closed ? 1 : 0;
    // Steps by three because the end of one segment is the start of the next. Bounds come from the
    // transformed points, so they are in the same space as the stored path.
    for (int32_t i = 0; i + 3 < path->pointCount; i += 3) {
        float b[4];
        JovSVG_cubicBounds(&path->points[2 * i], b);
        if (i == 0)
            memcpy(path->bounds, b, sizeof b);
        else
            unionBounds(path->bounds, b);
    }
    // Paths are prepended, so the list runs from the newest subpath to the oldest.
    path->next = s->pendingPaths;
    s->pendingPaths = path;
}

// Gathers all pending paths into one shape, copies the current style frame into it and appends it
// to the picture. With nothing pending no shape is made, so callers may call it without checking
// whether commitPath kept anything.
void commitShape(JovSVGParseState *s)
{
    if (!s->pendingPaths)
        return;
    auto *shape = (JovSVGShape *)JovMem_malloc(sizeof(JovSVGShape));
    if (!shape)
        return; /* the pending paths wait for the next shape of the element */
    memset(shape, 0, sizeof *shape);
    const JovSVGStyleFrame *f = JovSVG_currentFrame(s);
    memcpy(shape->id, f->id, 64);
    memcpy(shape->fillGradientId, f->fillGradientId, 64);
    memcpy(shape->strokeGradientId, f->strokeGradientId, 64);
    // The path points have already been multiplied by this matrix in commitPath; applying the copy
    // to them again would transform them twice.
    memcpy(shape->matrix, f->matrix, sizeof shape->matrix);
    const float *m = f->matrix;
    // Stroke sizes are single numbers, so they are scaled by the mean of the matrix's two row
    // lengths. A scale of 2 by 4 gives g = 3, and a stroke width of 1 becomes 3. Dash offset and
    // dash lengths use the same factor.
    float g = (sqrtf(m[0] * m[0] + m[2] * m[2]) + sqrtf(m[1] * m[1] + m[3] * m[3])) / 2;
    shape->strokeWidth = f->strokeWidth * g;
    shape->dashOffset = f->dashOffset * g;
    shape->dashCount = (int8_t)f->dashCount;
    for (int i = 0; i < f->dashCount && i < 8; i++)
        shape->dashLengths[i] = f->dashLengths[i] * g;
    shape->lineJoin = f->lineJoin;
    shape->lineCap = f->lineCap;
    shape->miterLimit = f->miterLimit;
    shape->fillRule = f->fillRule;
    shape->opacity = f->opacity;
    shape->firstPath = s->pendingPaths;
    // Ownership of the whole list has moved to the shape, so the pending list must be emptied or
    // the next shape would share these paths.
    s->pendingPaths = nullptr;
    memcpy(shape->bounds, shape->firstPath->bounds, sizeof shape->bounds);
    for (JovSVGPath *p = shape->firstPath->next; p; p = p->next)
        unionBounds(shape->bounds, p->bounds);
    auto paint = [](JovSVGPaint &p, int8_t kind, uint32_t color, float opacity) {
        if (kind == 0) {
            p.type = 0;
        } else if (kind == 1) {
            p.type = 1;
            // Opacity becomes the top byte, truncated: 0.5 gives 127, or 0x7F. It is ORed in, so
            // it arrives intact only if the colour's own top byte is zero.
            p.value.color = color | ((uint32_t)(opacity * 255) << 24);
        } else {
            p.type = -1;
        }
    };
    paint(shape->fill, f->fillKind, f->fillColor, f->fillOpacity);
    paint(shape->stroke, f->strokeKind, f->strokeColor, f->strokeOpacity);
    shape->flags = f->visible ? 1 : 0;
    // Appending at the tail keeps shapes in the order in which they were committed.
    if (s->lastShape)
        s->lastShape->next = shape;
    else
        s->picture->firstShape = shape;
    s->lastShape = shape;
}

// Angle from p to q in radians, taken from the dot product and given the sign of the cross
// product: from (1,0) to (0,1) it is plus a quarter turn, the other way round minus.
float signedAngle(float px, float py, float qx, float qy)
{
    float r = (px * qx + py * qy) / (sqrtf(px * px + py * py) * sqrtf(qx * qx + qy * qy));
    if (!(r >= -1.0f))
        r = r > 1.0f ? 1.0f : -1.0f; /* also catches NaN from zero vectors */
    if (r > 1.0f)
        r = 1.0f;
    float a = acosf(r);
    return px * qy < py * qx ? -a : a;
}

// Turns an elliptical arc from (x1,y1) into cubics. The array holds rx, ry, rotation in degrees,
// large-arc flag, sweep flag and the absolute end point. The end-point form is first converted to
// centre, start angle and sweep angle, then cut into pieces.
void arcTo(JovSVGParseState *s, float x1, float y1, const float *a)
{
    float rx = fabsf(a[0]), ry = fabsf(a[1]);
    float phi = a[2] / 180.0f * 3.1415927f;
    bool large = fabsf(a[3]) > 1e-6f, sweep = fabsf(a[4]) > 1e-6f;
    float x2 = a[5], y2 = a[6];
    float ddx = x1 - x2, ddy = y1 - y2;
    float d = sqrtf(ddx * ddx + ddy * ddy);
    // Coincident ends or a vanishing radius define no ellipse and would lead to divisions by zero
    // below, so a straight line is added instead.
    if (d < 1e-6f || rx < 1e-6f || ry < 1e-6f) {
        lineTo(s, x2, y2);
        return;
    }
    float c = cosf(phi), sn = sinf(phi);
    // Half the chord, rotated into the ellipse's own axes, where the centre can be solved without
    // the rotation.
    float x1p = c * ddx / 2.0f + sn * ddy / 2.0f;
    float y1p = -sn * ddx / 2.0f + c * ddy / 2.0f;
    float lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    // Above 1 the radii are too small to span the chord, so both grow by the same factor until
    // they just fit. With rx = ry = 1 and a chord of 4, lambda is 4 and the radii become 2.
    if (lambda > 1) {
        float k = sqrtf(lambda);
        rx *= k;
        ry *= k;
    }
    float sa = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    // When the radii only just fit, the exact value is zero and rounding can push it below; the
    // clamp keeps the square root real.
    if (sa < 0)
        sa = 0;
    float sb = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    float f = sb > 0 ? sqrtf(sa / sb) : 0;
    // Two ellipses pass through both ends; the sign picks the centre that matches the pair of
    // flags.
    if (large == sweep)
        f = -f;
    float cxp = f * rx * y1p / ry, cyp = -f * ry * x1p / rx;
    float cx = (x1 + x2) / 2.0f + c * cxp - sn * cyp;
    float cy = (y1 + y2) / 2.0f + sn * cxp + c * cyp;
    float ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    float vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    float theta = signedAngle(1, 0, ux, uy);
    float delta = signedAngle(ux, uy, vx, vy);
    // signedAngle yields the short way round, so a full turn is added or removed when its
    // direction disagrees with the sweep flag.
    if (!sweep && delta > 0)
        delta -= 6.2831855f;
    else if (sweep && delta < 0)
        delta += 6.2831855f;
    // Keeps each piece under a quarter turn, where a cubic follows the ellipse closely. A half
    // turn gives 2 + 1 = 3 pieces of 60 degrees.
    int n = (int)(fabsf(delta) / 1.5707964f + 1.0f);
    float h = delta / (float)n / 2.0f;
    // h is half of one piece's angle. Next to zero the quotient (1 - cos h) / sin h tends to 0 /
    // 0, so its limit h / 2 is used.
    if (h > -0.001f && h < 0.001f)
        h = h * 0.5f;
    else
        h = (1.0f - cosf(h)) / sinf(h);
    float k = fabsf(1.3333334f * h);
    // A negative k turns the tangents round, so that they point along the direction of travel when
    // the angle decreases.
    if (delta < 0)
        k = -k;
    float T[6] = {c, sn, -sn, c, cx, cy};
    float px = 0, py = 0, tvx = 0, tvy = 0;
    for (int i = 0; i <= n; i++) {
        float ang = theta + delta * (float)i / (float)n;
        float ca = cosf(ang), sa2 = sinf(ang);
        float P[2];
        transformPoint(T, ca * rx, sa2 * ry, P);
        float lx = -sa2 * rx * k, ly = ca * ry * k;
        // A tangent is a direction, so it takes the rotation but not the translation that
        // transformPoint would add.
        float V[2] = {lx * T[0] + ly * T[2], lx * T[1] + ly * T[3]};
        // The first pass only records the start point and its tangent, as the start is already in
        // the buffer. Each later pass joins the previous point to the new one.
        if (i > 0)
            cubicTo(s, px + tvx, py + tvy, P[0] - V[0], P[1] - V[1], P[0], P[1]);
        px = P[0], py = P[1], tvx = V[0], tvy = V[1];
    }
}

// Numbers one use of the command takes. Zero is a valid command without arguments, while -1 marks
// an unknown letter.
int argumentCount(char command)
{
    switch (command) {
    case 'A': case 'a': return 7;
    case 'C': case 'c': return 6;
    case 'H': case 'h': case 'V': case 'v': return 1;
    case 'L': case 'l': case 'M': case 'm': case 'T': case 't': return 2;
    case 'Q': case 'q': case 'S': case 's': return 4;
    case 'Z': case 'z': return 0;
    default: return -1;
    }
}

// Looks at no more than two characters, enough to tell a token such as "-.5" from a command
// letter.
bool isNumberToken(const char *t)
{
    char c = t[0];
    if ((c >= '0' && c <= '9') || c == '.')
        return true;
    if (c == '+' || c == '-')
        return (t[1] >= '0' && t[1] <= '9') || t[1] == '.';
    return false;
}

// The current point (cx, cy) and the last control point (qx, qy). Commands without a control point
// set both to the same place, so a smooth command that follows reflects onto the current point
// itself.
struct PathCursor {
    float cx = 0, cy = 0, qx = 0, qy = 0;
};

// Runs one command whose arguments are complete and moves the cursor. Relative coordinates are
// turned absolute by adding the current point. The command is passed by reference because a move
// changes it.
void execute(JovSVGParseState *s, char &command, const float *a, PathCursor &p)
{
    bool rel = command >= 'a' && command <= 'z';
    float ox = rel ? p.cx : 0, oy = rel ? p.cy : 0;
    switch (command) {
    case 'M': case 'm':
        p.cx = p.qx = a[0] + ox;
        p.cy = p.qy = a[1] + oy;
        moveTo(s, p.cx, p.cy);
        // Further pairs after a move are lines: "M 1 1 5 5" moves to (1,1) and draws to (5,5). The
        // caller must ask for the argument count again after this.
        command = rel ? 'l' : 'L';
        break;
    case 'L': case 'l':
        p.cx = p.qx = a[0] + ox;
        p.cy = p.qy = a[1] + oy;
        lineTo(s, p.cx, p.cy);
        break;
    case 'H': case 'h':
        p.cx = p.qx = a[0] + ox;
        p.qy = p.cy;
        lineTo(s, p.cx, p.cy);
        break;
    case 'V': case 'v':
        p.cy = p.qy = a[0] + oy;
        p.qx = p.cx;
        lineTo(s, p.cx, p.cy);
        break;
    case 'C': case 'c':
        cubicTo(s, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy, a[4] + ox, a[5] + oy);
        p.qx = a[2] + ox, p.qy = a[3] + oy;
        p.cx = a[4] + ox, p.cy = a[5] + oy;
        break;
    case 'S': case 's': {
        // Mirrors the last control point through the current point, so the curve goes on smoothly:
        // control 2 and current 5 give 8.
        float c1x = 2 * p.cx - p.qx, c1y = 2 * p.cy - p.qy;
        cubicTo(s, c1x, c1y, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy);
        p.qx = a[0] + ox, p.qy = a[1] + oy;
        p.cx = a[2] + ox, p.cy = a[3] + oy;
        break;
    }
    case 'Q': case 'q': case 'T': case 't': {
        bool smooth = command == 'T' || command == 't';
        float x1 = smooth ? 2 * p.cx - p.qx : a[0] + ox;
        float y1 = smooth ? 2 * p.cy - p.qy : a[1] + oy;
        float x = (smooth ? a[0] : a[2]) + ox, y = (smooth ? a[1] : a[3]) + oy;
        // Raises the quadratic to a cubic by going two thirds of the way from each end to its
        // control point. On one axis, start 0, control 3 and end 6 give cubic controls 2 and 4.
        cubicTo(s, p.cx + kTwoThirds * (x1 - p.cx), p.cy + kTwoThirds * (y1 - p.cy),
                x + kTwoThirds * (x1 - x), y + kTwoThirds * (y1 - y), x, y);
        // The reflected point is stored too, so a run of smooth quadratics keeps reflecting from
        // the right place.
        p.qx = x1, p.qy = y1;
        p.cx = x, p.cy = y;
        break;
    }
    case 'A': case 'a': {
        // Only the end point is relative; radii, rotation and flags are passed on unchanged.
        float b[7] = {a[0], a[1], a[2], a[3], a[4], a[5] + ox, a[6] + oy};
        arcTo(s, p.cx, p.cy, b);
        p.cx = p.qx = b[5];
        p.cy = p.qy = b[6];
        break;
    }
    default: break;
    }
}

/* The attribute's value when it is not a presentation attribute. */
template <typename F> void forOwnAttributes(JovSVGParseState *s, const char **attributes, F f)
{
    // Attributes are name and value pairs ended by a null name. Those that JovSVG_applyAttribute
    // accepts update the style, and f gets the rest.
    for (int i = 0; attributes[i]; i += 2)
        if (!JovSVG_applyAttribute(s, attributes[i], attributes[i + 1]))
            f(attributes[i], attributes[i + 1]);
}

// Four cubics starting at the rightmost point and ending there. Callers must have applied the
// style attributes, since the path is committed at once.
void drawEllipse(JovSVGParseState *s, float cx, float cy, float rx, float ry)
{
    resetPoints(s);
    moveTo(s, cx + rx, cy);
    cubicTo(s, cx + rx, cy + ry * kKappa, cx + rx * kKappa, cy + ry, cx, cy + ry);
    cubicTo(s, cx - rx * kKappa, cy + ry, cx - rx, cy + ry * kKappa, cx - rx, cy);
    cubicTo(s, cx - rx, cy - ry * kKappa, cx - rx * kKappa, cy - ry, cx, cy - ry);
    cubicTo(s, cx + rx * kKappa, cy - ry, cx + rx, cy - ry * kKappa, cx + rx, cy);
    commitPath(s, 1);
    commitShape(s);
}

} // namespace

// Applies the style attributes first and parses the path data afterwards, because every subpath is
// transformed by the frame as it is committed. Subpaths pile up as pending paths and become one
// shape at the end.
void JovSVG_readPathElement(JovSVGParseState *s, const char **attributes)
{
    const char *data = nullptr;
    for (int i = 0; attributes[i]; i += 2) {
        if (!strcmp(attributes[i], "d"))
            data = attributes[i + 1];
        else
            JovSVG_applyAttribute(s, attributes[i], attributes[i + 1]); /* "style" expands */
    }
    if (!data)
        return;
    resetPoints(s);
    char command = 0;
    float args[10];
    int held = 0, needed = 0;
    bool started = false;
    PathCursor p;
    const char *t = data;
    char token[64];
    for (;;) {
        // The two arc flags may be written without separators, so each is taken as a single
        // character. In "0110" the flags are 0 and 1 and the number 10 follows, where the
        // tokenizer would otherwise see the text as a whole.
        if ((command == 'A' || command == 'a') && (held == 3 || held == 4)) {
            while (*t == ' ' || *t == '\t' || *t == '\n' || *t == '\r' || *t == '\v' ||
                   *t == '\f' || *t == ',')
                t++;
            if (*t == '0' || *t == '1') {
                token[0] = *t++;
                token[1] = 0;
                goto haveToken;
            }
        }
        t = JovSVG_nextPathToken(t, token);
        if (!t)
            break;
    haveToken:
        if (command && isNumberToken(token)) {
            if (held < 10)
                args[held++] = (float)Jov_atof(token);
            // Running the command as soon as it has enough arguments lets a letter be repeated
            // implicitly: "L 1 2 3 4" draws two lines.
            if (held >= needed) {
                execute(s, command, args, p);
                held = 0;
                needed = argumentCount(command);
            }
            continue;
        }
        if (isNumberToken(token))
            continue; /* a number without a command is skipped */
        char c = token[0];
        if (c == 'M' || c == 'm') {
            // A new move ends the previous subpath, which is stored as open.
            commitPath(s, 0);
            resetPoints(s);
            held = 0;
            started = true;
        } else if (!started) {
            // Until the first move there is no start point, so other commands are dropped together
            // with their numbers.
            command = 0;
            continue;
        }
        if (c == 'Z' || c == 'z') {
            if (s->pointCount > 0) {
                // Closing takes the cursor back to the start of the subpath, which is still the
                // first point in the buffer.
                p.cx = p.qx = s->points[0];
                p.cy = p.qy = s->points[1];
                commitPath(s, 1);
            }
            resetPoints(s);
            // Drawing may go on after a close without a move, so the next subpath is seeded with
            // the start point. If nothing follows, the single point is too short to be committed.
            pushPoint(s, p.cx, p.cy);
            held = 0;
        }
        int count = argumentCount(c);
        if (count < 0) {
            // Clearing the command makes the numbers after an unknown letter fall through to the
            // skip above.
            command = 0;
            continue;
        }
        command = c;
        needed = count;
        held = 0;
    }
    commitPath(s, 0);
    commitShape(s);
}

// Reads a rectangle, optionally on top of a base rectangle that supplies the default size and an
// offset for the position. It is recorded by id and then drawn unless notDrawn is set.
void JovSVG_readRectElement(JovSVGParseState *s, const char **attributes,
                            const JovSVGNamedRect *base, int notDrawn)
{
    // A radius of -1 means not given, which must stay distinct from an explicit 0; values read are
    // made non-negative.
    float x = 0, y = 0, w = 0, h = 0, rx = -1, ry = -1;
    if (base) {
        w = base->width;
        h = base->height;
    }
    forOwnAttributes(s, attributes, [&](const char *name, const char *value) {
        if (!strcmp(name, "x"))
            x = JovSVG_readLength(s, value, s->viewMinX, s->viewWidth);
        else if (!strcmp(name, "y"))
            y = JovSVG_readLength(s, value, s->viewMinY, s->viewHeight);
        else if (!strcmp(name, "width"))
            w = JovSVG_readLength(s, value, 0, s->viewWidth);
        else if (!strcmp(name, "height"))
            h = JovSVG_readLength(s, value, 0, s->viewHeight);
        else if (!strcmp(name, "rx"))
            rx = fabsf(JovSVG_readLength(s, value, 0, s->viewWidth));
        else if (!strcmp(name, "ry"))
            ry = fabsf(JovSVG_readLength(s, value, 0, s->viewHeight));
    });
    if (base) {
        x += base->x;
        y += base->y;
    }
    // A missing radius takes the value of the other: ry = 4 alone gives 4 by 4. With neither given
    // both end up as 0.
    if (rx < 0)
        rx = ry > 0 ? ry : 0;
    else if (ry < 0)
        ry = rx > 0 ? rx : ry;
    if (ry < 0)
        ry = 0;
    // Opposite corners may meet but not overlap: a width of 10 limits rx to 5.
    if (rx > w / 2)
        rx = w / 2;
    if (ry > h / 2)
        ry = h / 2;
    const JovSVGStyleFrame *f = JovSVG_currentFrame(s);
    // Recorded before the drawing test, so an empty or undrawn rectangle can still be found by its
    // id. The coordinates are kept without the frame's matrix.
    if (f->id[0] && strlen(f->id) <= 63) {
        auto *named = (JovSVGNamedRect *)JovMem_malloc(sizeof(JovSVGNamedRect));
        if (named) {
            memcpy(named->id, f->id, 64);
            named->kind = 3;
            named->x = x, named->y = y, named->width = w, named->height = h;
            named->next = s->namedRects;
            s->namedRects = named;
        }
    }
    if (w == 0 || h == 0 || notDrawn)
        return;
    resetPoints(s);
    if (rx < 1e-5f || ry < 1e-4f) {
        moveTo(s, x, y);
        lineTo(s, x + w, y);
        lineTo(s, x + w, y + h);
        lineTo(s, x, y + h);
    } else {
        const float k = kRoundRect;
        // Starts after the top left corner and alternates edges and corners, so the last curve
        // ends at the starting point.
        moveTo(s, x + rx, y);
        lineTo(s, x + w - rx, y);
        cubicTo(s, x + w - rx * k, y, x + w, y + ry * k, x + w, y + ry);
        lineTo(s, x + w, y + h - ry);
        cubicTo(s, x + w, y + h - ry * k, x + w - rx * k, y + h, x + w - rx, y + h);
        lineTo(s, x + rx, y + h);
        cubicTo(s, x + rx * k, y + h, x, y + h - ry * k, x, y + h - ry);
        lineTo(s, x, y + ry);
        cubicTo(s, x, y + ry * k, x + rx * k, y, x + rx, y);
    }
    commitPath(s, 1);
    commitShape(s);
}

void JovSVG_readCircleElement(JovSVGParseState *s, const char **attributes)
{
    float cx = 0, cy = 0, r = 0;
    forOwnAttributes(s, attributes, [&](const char *name, const char *value) {
        if (!strcmp(name, "cx"))
            cx = JovSVG_readLength(s, value, s->viewMinX, s->viewWidth);
        else if (!strcmp(name, "cy"))
            cy = JovSVG_readLength(s, value, s->viewMinY, s->viewHeight);
        else if (!strcmp(name, "r"))
            r = fabsf(JovSVG_readLength(s, value, 0, JovSVG_diagonal(s)));
    });
    if (r > 0)
        drawEllipse(s, cx, cy, r, r);
}

void JovSVG_readEllipseElement(JovSVGParseState *s, const char **attributes)
{
    float cx = 0, cy = 0, rx = 0, ry = 0;
    forOwnAttributes(s, attributes, [&](const char *name, const char *value) {
        if (!strcmp(name, "cx"))
            cx = JovSVG_readLength(s, value, s->viewMinX, s->viewWidth);
        else if (!strcmp(name, "cy"))
            cy = JovSVG_readLength(s, value, s->viewMinY, s->viewHeight);
        else if (!strcmp(name, "rx"))
            rx = fabsf(JovSVG_readLength(s, value, 0, s->viewWidth));
        else if (!strcmp(name, "ry"))
            ry = fabsf(JovSVG_readLength(s, value, 0, s->viewHeight));
    });
    if (rx > 0 && ry > 0)
        drawEllipse(s, cx, cy, rx, ry);
}

void JovSVG_readLineElement(JovSVGParseState *s, const char **attributes)
{
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    forOwnAttributes(s, attributes, [&](const char *name, const char *value) {
        if (!strcmp(name, "x1"))
            x1 = JovSVG_readLength(s, value, s->viewMinX, s->viewWidth);
        else if (!strcmp(name, "y1"))
            y1 = JovSVG_readLength(s, value, s->viewMinY, s->viewHeight);
        else if (!strcmp(name, "x2"))
            x2 = JovSVG_readLength(s, value, s->viewMinX, s->viewWidth);
        else if (!strcmp(name, "y2"))
            y2 = JovSVG_readLength(s, value, s->viewMinY, s->viewHeight);
    });
    // A line is exactly four points, the least that commitPath accepts.
    resetPoints(s);
    moveTo(s, x1, y1);
    lineTo(s, x2, y2);
    commitPath(s, 0);
    commitShape(s);
}

// Reads the points list into one subpath. The points are only collected during the attribute pass
// and committed after it, so style attributes that come later still count.
void JovSVG_readPolyElement(JovSVGParseState *s, const char **attributes, int closed)
{
    resetPoints(s);
    forOwnAttributes(s, attributes, [&](const char *name, const char *value) {
        if (strcmp(name, "points") != 0)
            return;
        char token[64];
        float pair[2];
        int held = 0, pairs = 0;
        const char *t = value;
        while ((t = JovSVG_nextPathToken(t, token)) != nullptr) {
            // A token that is not a number counts as 0, which keeps the later x and y values
            // paired. An odd value left at the end is ignored.
            pair[held++] = isNumberToken(token) ? (float)Jov_atof(token) : 0.0f;
            if (held == 2) {
                if (pairs++ == 0)
                    moveTo(s, pair[0], pair[1]);
                else
                    lineTo(s, pair[0], pair[1]);
                held = 0;
            }
        }
    });
    commitPath(s, closed);
    commitShape(s);
}

void JovSVG_cubicBounds(const float *p, float *b)
{
    b[0] = fminf(p[0], p[6]);
    b[1] = fminf(p[1], p[7]);
    b[2] = fmaxf(p[0], p[6]);
    b[3] = fmaxf(p[1], p[7]);
    // A cubic stays within the hull of its points, so controls inside the box of the ends cannot
    // widen it.
    if (p[2] >= b[0] && p[2] <= b[2] && p[3] >= b[1] && p[3] <= b[3] && p[4] >= b[0] &&
        p[4] <= b[2] && p[5] >= b[1] && p[5] <= b[3])
        return;
    for (int axis = 0; axis < 2; axis++) {
        double v0 = p[axis], v1 = p[2 + axis], v2 = p[4 + axis], v3 = p[6 + axis];
        // Coefficients of the derivative, a t^2 + bb t + c, whose roots are the candidates for
        // extremes.
        double a = -3 * v0 + 9 * v1 - 9 * v2 + 3 * v3;
        double bb = 6 * v0 - 12 * v1 + 6 * v2;
        double c = 3 * v1 - 3 * v0;
        double roots[2];
        int count = 0;
        // Without a quadratic term the derivative is linear, and the general formula would divide
        // by zero.
        if (fabs(a) < 1e-12) {
            if (fabs(bb) > 1e-12)
                roots[count++] = -c / bb;
        } else {
            double disc = bb * bb - 4 * c * a;
            // A double root does not change the direction of the curve, so it gives no extreme and
            // can be left out.
            if (disc > 1e-12) {
                double sq = sqrt(disc);
                roots[count++] = (-bb + sq) / (2 * a);
                roots[count++] = (-bb - sq) / (2 * a);
            }
        }
        for (int i = 0; i < count; i++) {
            double t = roots[i];
            // Roots outside the segment do not matter and the ends are already in the box. The
            // negated test also rejects NaN.
            if (!(t > 1e-12 && t < 0.999999999999))
                continue;
            double u = 1 - t;
            float v = (float)(u * u * u * v0 + 3 * u * u * t * v1 + 3 * u * t * t * v2 +
                              t * t * t * v3);
            b[axis] = fminf(b[axis], v);
            b[2 + axis] = fmaxf(b[2 + axis], v);
        }
    }
}

// Box of the shape under a further matrix m, applied to the stored points, which already include
// the frame's matrix. Every segment is transformed and measured again, since turning the stored
// box would give a looser result. A shape without segments yields all zeros.
void JovSVG_shapeBoundsUnder(JovSVGShape *shape, const float *m, float *bounds)
{
    bool first = true;
    bounds[0] = bounds[1] = bounds[2] = bounds[3] = 0;
    for (JovSVGPath *path = shape->firstPath; path; path = path->next) {
        for (int32_t i = 0; i + 3 < path->pointCount; i += 3) {
            float q[8], b[4];
            for (int j = 0; j < 4; j++)
                transformPoint(m, path->points[2 * (i + j)], path->points[2 * (i + j) + 1],
                               &q[2 * j]);
            JovSVG_cubicBounds(q, b);
            // The first box replaces the zeros; a union with them would wrongly pull the origin
            // into the result.
            if (first) {
                memcpy(bounds, b, sizeof b);
                first = false;
            } else {
                unionBounds(bounds, b);
            }
        }
    }
}
