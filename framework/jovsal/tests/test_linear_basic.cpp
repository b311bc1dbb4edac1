// 4 x 4 linear algebra: transforms and projections against closed forms
// computed in double precision, apply, the inverse (affine, general,
// permutation, random, singular), small rotations, quaternions, the
// trackball and the fixed-point copy.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string.h>

namespace {

using M4 = std::array<double, 16>; // column-major, like the library

M4 identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

M4 mul(const M4 &a, const M4 &b)
{
    M4 d{};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            double s = 0;
            for (int k = 0; k < 4; k++) {
                s += a[4 * k + r] * b[4 * c + k];
            }
            d[4 * c + r] = s;
        }
    }
    return d;
}

M4 of(const float *m)
{
    M4 d;
    for (int i = 0; i < 16; i++) {
        d[i] = m[i];
    }
    return d;
}

/* Rotation about a unit axis, the textbook closed form. */
M4 rotation(double x, double y, double z, double t)
{
    double l = std::sqrt(x * x + y * y + z * z);
    x /= l, y /= l, z /= l;
    double c = std::cos(t), s = std::sin(t), k = 1 - c;
    return {x * x * k + c,     y * x * k + z * s, x * z * k - y * s, 0,
            x * y * k - z * s, y * y * k + c,     y * z * k + x * s, 0,
            x * z * k + y * s, y * z * k - x * s, z * z * k + c,     0,
            0,                 0,                 0,                 1};
}

M4 translation(double x, double y, double z)
{
    M4 m = identity();
    m[12] = x, m[13] = y, m[14] = z;
    return m;
}

M4 scaling(double x, double y, double z)
{
    M4 m = identity();
    m[0] = x, m[5] = y, m[10] = z;
    return m;
}

M4 perspective(double fovy, double aspect, double n, double f)
{
    double g = 1.0 / std::tan(fovy / 2);
    M4 m{};
    m[0] = g / aspect, m[5] = g, m[10] = (f + n) / (n - f), m[11] = -1, m[14] = 2 * f * n / (n - f);
    return m;
}

M4 ortho(double l, double r, double b, double t, double n, double f)
{
    M4 m = identity();
    m[0] = 2 / (r - l), m[5] = 2 / (t - b), m[10] = -2 / (f - n);
    m[12] = -(r + l) / (r - l), m[13] = -(t + b) / (t - b), m[14] = -(f + n) / (f - n);
    return m;
}

M4 lookat(const double *e, const double *c, const double *up)
{
    double f[3] = {c[0] - e[0], c[1] - e[1], c[2] - e[2]};
    double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double &v : f) v /= fl;
    double s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2],
                   f[0] * up[1] - f[1] * up[0]};
    double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (double &v : s) v /= sl;
    double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    M4 rot = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, 0, 0, 0, 1};
    return mul(rot, translation(-e[0], -e[1], -e[2]));
}

/* Equal values (a zero of either sign equals zero). */
bool sameValues(const float *a, const float *b)
{
    for (int i = 0; i < 16; i++) {
        if (!(a[i] == b[i])) {
            return false;
        }
    }
    return true;
}

void expectNear(const float *got, const M4 &want, double tolerance, int line)
{
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(got[i], want[i], tolerance) << "line " << line << " element " << i;
    }
}

} // namespace

TEST(Linear, TransformsAgainstClosedForms)
{
    const float base[16] = {0.5f, 0.1f, -0.2f, 0, 0.3f, 0.9f, 0.05f, 0, -0.4f, 0.2f, 1.1f, 0,
                            1, -2, 3, 1};
    const M4 baseD = of(base);
    const double eye[3] = {1, 2, 5}, center[3] = {0, 0.5, -1}, up[3] = {0, 1, 0.2};
    const float eyeF[3] = {1, 2, 5}, centerF[3] = {0, 0.5f, -1}, upF[3] = {0, 1, 0.2f};
    const float axis[3] = {1, 2, -0.5f};
    struct Case {
        int line;
        void (*run)(float *d, const float *s);
        M4 want; // for a null s; with s: premultiplied by s (transforms) or post (projections)
        bool projection;
    };
    const Case cases[] = {
        {__LINE__, [](float *d, const float *s) { JovLinear_mat4x4_translate(d, s, 1, 2, 3); },
         translation(1, 2, 3), false},
        {__LINE__, [](float *d, const float *s) { JovLinear_mat4x4_scale(d, s, 2, -3, 0.5f); },
         scaling(2, -3, 0.5), false},
        {__LINE__, [](float *d, const float *s) { JovLinear_mat4x4_rotatex(d, s, 0.7f); },
         rotation(1, 0, 0, 0.7f), false},
        {__LINE__, [](float *d, const float *s) { JovLinear_mat4x4_rotatey(d, s, -2.1f); },
         rotation(0, 1, 0, -2.1f), false},
        {__LINE__, [](float *d, const float *s) { JovLinear_mat4x4_rotatez(d, s, 1.5707964f); },
         rotation(0, 0, 1, 1.5707964f), false},
        {__LINE__,
         [](float *d, const float *s) {
             const float ax[3] = {1, 2, -0.5f};
             JovLinear_mat4x4_rotate(d, s, ax, 0.004f); // within the old skipped band
         },
         rotation(1, 2, -0.5, 0.004f), false},
        {__LINE__,
         [](float *d, const float *s) { JovLinear_mat4x4_perspective(d, s, 1.5707964f, 1, 1, 3); },
         perspective(1.5707964f, 1, 1, 3), true},
        {__LINE__,
         [](float *d, const float *s) { JovLinear_mat4x4_perspective(d, s, 0.8f, 1.5f, 0.1f, 100); },
         perspective(0.8f, 1.5f, 0.1f, 100), true},
        {__LINE__, [](float *d, const float *s) { JovLinear_mat4x4_ortho(d, s, -2, 3, -1, 4, 0.5f, 9); },
         ortho(-2, 3, -1, 4, 0.5, 9), true},
        {__LINE__,
         [](float *d, const float *s) {
             const float e[3] = {1, 2, 5}, c[3] = {0, 0.5f, -1}, u[3] = {0, 1, 0.2f};
             JovLinear_mat4x4_lookat(d, s, e, c, u);
         },
         lookat(eye, center, up), false},
    };
    (void)eyeF, (void)centerF, (void)upF, (void)axis;
    for (const Case &c : cases) {
        float d[16];
        c.run(d, nullptr);
        expectNear(d, c.want, 1e-6, c.line);
        c.run(d, base);
        expectNear(d, c.projection ? mul(c.want, baseD) : mul(baseD, c.want), 1e-5, c.line);
        // In place: the destination is the source.
        memcpy(d, base, sizeof d);
        c.run(d, d);
        expectNear(d, c.projection ? mul(c.want, baseD) : mul(baseD, c.want), 1e-5, c.line);
    }

    // The well-known values of a 90-degree perspective with near 1, far 3.
    float p[16];
    JovLinear_mat4x4_perspective(p, nullptr, 3.14159265f / 2, 1, 1, 3);
    M4 known{};
    known[0] = 1, known[5] = 1, known[10] = -2, known[11] = -1, known[14] = -3;
    expectNear(p, known, 1e-6, __LINE__);

    // Equal ortho bounds leave the identity's entries.
    float o[16];
    JovLinear_mat4x4_ortho(o, nullptr, 1, 1, 2, 2, 3, 3);
    EXPECT_EQ(JovLinear_mat4x4_isidentity(o), 1);
}

TEST(Linear, ApplyAndMultiply)
{
    float t[16], v[4] = {0, 0, 0, 1}, out[4];
    JovLinear_mat4x4_translate(t, nullptr, 1, 2, 3);
    JovLinear_mat4x4_apply(out, t, v);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(out[2], 3.0f);
    EXPECT_EQ(out[3], 1.0f);
    JovLinear_mat4x4_apply(v, t, v); // output is the input
    EXPECT_EQ(memcmp(v, out, sizeof out), 0);

    // The SSE product gives the bits of the in-order single-precision sums.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pick(-10, 10);
    for (int round = 0; round < 200; round++) {
        float a[16], b[16], d[16];
        for (int i = 0; i < 16; i++) {
            a[i] = pick(rng), b[i] = pick(rng);
        }
        JovLinear_mat4x4_multiply(d, a, b);
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++) {
                float s = a[r] * b[4 * c];
                s += a[4 + r] * b[4 * c + 1];
                s += a[8 + r] * b[4 * c + 2];
                s += a[12 + r] * b[4 * c + 3];
                ASSERT_EQ(memcmp(&s, &d[4 * c + r], 4), 0);
            }
        }
        float w[4] = {pick(rng), pick(rng), pick(rng), pick(rng)}, o4[4];
        JovLinear_mat4x4_apply(o4, a, w);
        for (int r = 0; r < 4; r++) {
            float s = a[r] * w[0];
            s += a[4 + r] * w[1];
            s += a[8 + r] * w[2];
            s += a[12 + r] * w[3];
            ASSERT_EQ(memcmp(&s, &o4[r], 4), 0);
        }
        JovLinear_mat4x4_multiply(a, a, b); // aliased destination
        ASSERT_EQ(memcmp(a, d, sizeof d), 0);
    }
    float d[16], e[16];
    JovLinear_mat4x4_identity(e);
    JovLinear_mat4x4_multiply(d, nullptr, nullptr);
    EXPECT_EQ(JovLinear_mat4x4_isidentity(d), 1);
    JovLinear_mat4x4_multiply(d, t, nullptr);
    EXPECT_EQ(memcmp(d, t, sizeof d), 0);
    e[15] = 0.9999999f;
    EXPECT_EQ(JovLinear_mat4x4_isidentity(e), 0);
    EXPECT_EQ(JovLinear_mat4x4_isidentity(nullptr), 1);

    float tr[16];
    JovLinear_mat4x4_transpose(tr, t);
    EXPECT_EQ(tr[3], 1.0f);
    JovLinear_mat4x4_transpose(tr, tr);
    EXPECT_EQ(memcmp(tr, t, sizeof t), 0);
    float row[4], col[4];
    JovLinear_mat4x4_getRow(row, t, 0);
    JovLinear_mat4x4_getCol(col, t, 3);
    EXPECT_EQ(row[3], 1.0f);
    EXPECT_EQ(col[2], 3.0f);
    EXPECT_NEAR(JovLinear_angledegrees(180), 3.14159265, 1e-7);
    EXPECT_NEAR(JovLinear_angleradian(JovLinear_angledegrees(90)), 90, 1e-5);
}

TEST(Linear, Inverse)
{
    float t[16], inv[16], want[16];
    JovLinear_mat4x4_translate(t, nullptr, 1, 2, 3);
    EXPECT_EQ(JovLinear_mat4x4_invert(inv, t), 0);
    JovLinear_mat4x4_translate(want, nullptr, -1, -2, -3);
    EXPECT_TRUE(sameValues(inv, want));

    // A permutation with a zero upper-left 2 x 2 block: its inverse is its
    // transpose (block elimination would divide by zero here).
    const float perm[16] = {0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0};
    float pt[16];
    JovLinear_mat4x4_transpose(pt, perm);
    EXPECT_EQ(JovLinear_mat4x4_invert(inv, perm), 0);
    EXPECT_TRUE(sameValues(inv, pt));

    // Random well-conditioned matrices (a dominant diagonal), affine and not.
    // Single-precision storage bounds the accuracy near float epsilon.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pick(-1, 1);
    double worst = 0;
    for (int round = 0; round < 10000; round++) {
        float m[16];
        for (int i = 0; i < 16; i++) {
            m[i] = pick(rng);
        }
        for (int i = 0; i < 4; i++) {
            m[5 * i] += (pick(rng) < 0 ? -4.0f : 4.0f);
        }
        if (round % 2) {
            m[3] = m[7] = m[11] = 0, m[15] = 1;
        }
        ASSERT_EQ(JovLinear_mat4x4_invert(inv, m), 0);
        M4 p = mul(of(m), of(inv));
        for (int i = 0; i < 16; i++) {
            worst = std::max(worst, std::fabs(p[i] - identity()[i]));
        }
    }
    EXPECT_LT(worst, 1e-6);

    struct {
        int line;
        float m[16];
    } singular[] = {
        {__LINE__, {1, 2, 3, 0, 2, 4, 6, 0, 0, 1, 1, 0, 0, 0, 0, 1}},   // affine, dependent columns
        {__LINE__, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}},   // affine, zero column
        {__LINE__, {1, 2, 3, 4, 2, 4, 6, 8, 1, 0, 0, 1, 0, 1, 0, 2}},   // general, dependent columns
        {__LINE__, {0}},                                                // all zero
        {__LINE__, {1e-39f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}}, // inverse beyond float
        {__LINE__, {1e-39f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, // the same, affine
    };
    for (const auto &s : singular) {
        memset(inv, 0x7f, sizeof inv);
        EXPECT_EQ(JovLinear_mat4x4_invert(inv, s.m), -1) << "line " << s.line;
        EXPECT_EQ(JovLinear_mat4x4_isidentity(inv), 1) << "line " << s.line;
    }
    float same[16];
    memcpy(same, t, sizeof t);
    JovLinear_mat4x4_invert(same, same);
    EXPECT_TRUE(sameValues(same, want));
    EXPECT_EQ(JovLinear_mat4x4_invert(nullptr, t), 0);
}

// Matrices whose determinant leaves the normal range of floats (tiny or huge
// scales) are still inverted, in place too, with the accuracy of the others
// relative to their scale; a general one inverted in place gives the bits it
// gives out of place.
TEST(Linear, InverseScaledAndInPlace)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> pick(-1, 1);
    const struct {
        int line;
        float scale;
    } scales[] = {
        {__LINE__, 1.0f},   // single precision throughout
        {__LINE__, 1e-12f}, // determinant about 1e-45: below the floats
        {__LINE__, 1e-10f}, // determinant about 1e-37: near the floats' bottom
        {__LINE__, 1e11f},  // determinant about 1e46: above the floats
    };
    for (const auto &row : scales) {
        double worst = 0;
        for (int round = 0; round < 1000; round++) {
            float m[16], inv[16], same[16];
            for (int i = 0; i < 16; i++) {
                m[i] = pick(rng);
            }
            for (int i = 0; i < 4; i++) {
                m[5 * i] += 4.0f;
            }
            m[3] += 0.5f; // not affine
            for (float &v : m) {
                v *= row.scale;
            }
            ASSERT_EQ(JovLinear_mat4x4_invert(inv, m), 0) << "line " << row.line;
            memcpy(same, m, sizeof m);
            ASSERT_EQ(JovLinear_mat4x4_invert(same, same), 0) << "line " << row.line;
            ASSERT_EQ(memcmp(same, inv, sizeof inv), 0) << "line " << row.line;
            M4 p = mul(of(m), of(inv));
            for (int i = 0; i < 16; i++) {
                worst = std::max(worst, std::fabs(p[i] - identity()[i]));
            }
        }
        EXPECT_LT(worst, 1e-6) << "line " << row.line;
    }
}

// The bits of many general inverses folded into one FNV-1a digest, printed
// for check_linear_paths.sh, which compares it across the processor levels
// (AVX2, SSE2, neither): every path must give the same bits.
TEST(Linear, InverseDigest)
{
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> pick(-1, 1);
    uint32_t digest = 0x811C9DC5u;
    int refused = 0;
    for (int round = 0; round < 20000; round++) {
        float m[16], inv[16];
        for (int i = 0; i < 16; i++) {
            m[i] = pick(rng);
        }
        // Every fourth with a dominant diagonal, every eighth scaled down
        // into the double-precision path; the rest as they come (some
        // badly conditioned).
        if (round % 4 == 0) {
            for (int i = 0; i < 4; i++) {
                m[5 * i] += 4.0f;
            }
        }
        if (round % 8 == 1) {
            for (float &v : m) {
                v *= 1e-11f;
            }
        }
        refused += JovLinear_mat4x4_invert(inv, m) != 0;
        unsigned char bytes[sizeof inv];
        memcpy(bytes, inv, sizeof inv);
        for (unsigned char b : bytes) {
            digest = (digest ^ b) * 0x01000193u;
        }
    }
    EXPECT_EQ(refused, 0);
    printf("inverse digest: %08x\n", digest);
}

// The product on every processor level gives the bits of the in-order
// single-precision sums, also when the destination is one of the operands;
// the digest printed is compared across levels by check_linear_paths.sh.
TEST(Linear, ProductDigest)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> pick(-100, 100);
    uint32_t digest = 0x811C9DC5u;
    for (int round = 0; round < 3000; round++) {
        float a[16], b[16], d[16], want[16];
        for (int i = 0; i < 16; i++) {
            a[i] = pick(rng), b[i] = pick(rng);
        }
        // Some entries at the edges of the range: tiny, huge, signed zeros.
        if (round % 5 == 0) {
            a[round % 16] = 3e38f, b[(round / 16) % 16] = -0.0f;
        }
        if (round % 7 == 0) {
            a[(round + 3) % 16] = 1e-40f, b[(round + 5) % 16] = 1e30f;
        }
        for (int c = 0; c < 4; c++) {
            for (int r = 0; r < 4; r++) {
                float s = a[r] * b[4 * c];
                s += a[4 + r] * b[4 * c + 1];
                s += a[8 + r] * b[4 * c + 2];
                s += a[12 + r] * b[4 * c + 3];
                want[4 * c + r] = s;
            }
        }
        JovLinear_mat4x4_multiply(d, a, b);
        ASSERT_EQ(memcmp(d, want, sizeof d), 0) << "round " << round;
        float inA[16], inB[16];
        memcpy(inA, a, sizeof a);
        memcpy(inB, b, sizeof b);
        JovLinear_mat4x4_multiply(inA, inA, b); // destination is the left operand
        ASSERT_EQ(memcmp(inA, want, sizeof d), 0) << "round " << round;
        JovLinear_mat4x4_multiply(inB, a, inB); // destination is the right operand
        ASSERT_EQ(memcmp(inB, want, sizeof d), 0) << "round " << round;
        unsigned char bytes[sizeof d];
        memcpy(bytes, d, sizeof d);
        for (unsigned char byte : bytes) {
            digest = (digest ^ byte) * 0x01000193u;
        }
    }
    float sq[16];
    for (int i = 0; i < 16; i++) {
        sq[i] = static_cast<float>(i) - 7.5f;
    }
    float want[16];
    JovLinear_mat4x4_multiply(want, sq, sq);
    JovLinear_mat4x4_multiply(sq, sq, sq); // both operands and the destination
    EXPECT_EQ(memcmp(sq, want, sizeof sq), 0);
    printf("product digest: %08x\n", digest);
}

TEST(Linear, SmallRotationsAndEdges)
{
    float m[16];
    JovLinear_mat4x4_rotatez(m, nullptr, 1e-4f);
    EXPECT_EQ(JovLinear_mat4x4_isidentity(m), 0);
    EXPECT_NEAR(m[1], 1e-4, 1e-9);
    float id[16];
    JovLinear_mat4x4_identity(id);
    JovLinear_mat4x4_rotatez(m, id, 0.0f);
    EXPECT_EQ(JovLinear_mat4x4_isidentity(m), 1);
    const float zero[3] = {0, 0, 0};
    float t[16];
    JovLinear_mat4x4_translate(t, nullptr, 4, 5, 6);
    JovLinear_mat4x4_rotate(m, t, zero, 1.0f);
    EXPECT_EQ(memcmp(m, t, sizeof t), 0);
    JovLinear_mat4x4_rotatez(m, nullptr, 3.14159265f / 2);
    EXPECT_NEAR(m[0], 0, 1e-7);
    EXPECT_NEAR(m[1], 1, 1e-7);

    int32_t x[16];
    float f[16];
    JovLinear_mat4x4_identity(f);
    f[0] = 1.5f, f[1] = -0.00001f, f[2] = 1e20f, f[3] = -1e20f, f[4] = std::nanf("");
    f[5] = -2.75f;
    JovLinear_xmat4x4_copyf(x, f);
    EXPECT_EQ(x[0], 98304);
    EXPECT_EQ(x[1], 0);
    EXPECT_EQ(x[2], INT32_MAX);
    EXPECT_EQ(x[3], INT32_MIN);
    EXPECT_EQ(x[4], 0);
    EXPECT_EQ(x[5], -180224);
    JovLinear_xmat4x4_copyf(x, nullptr);
    EXPECT_EQ(x[15], 65536);
    EXPECT_EQ(x[14], 0);
}

TEST(Linear, Quaternions)
{
    float q[4];
    JovLinear_quaternion_trackball(q, 0.3f, 0.2f, 0.3f, 0.2f);
    EXPECT_EQ(q[0], 0.0f);
    EXPECT_EQ(q[1], 0.0f);
    EXPECT_EQ(q[2], 0.0f);
    EXPECT_EQ(q[3], 1.0f);
    JovLinear_quaternion_trackball(q, 0, 0, 0.1f, 0);
    EXPECT_EQ(q[0], 0.0f);
    EXPECT_NE(q[1], 0.0f);
    EXPECT_EQ(q[2], 0.0f);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-6);
    // Far from the centre the hyperbolic sheet is used and stays finite.
    JovLinear_quaternion_trackball(q, 0.9f, -0.9f, -0.8f, 0.95f);
    for (float v : q) {
        EXPECT_TRUE(std::isfinite(v));
    }

    // The quaternion's matrix equals the axis rotation.
    const float axis[3] = {0.2f, -1, 0.5f};
    JovLinear_quaternion_fromAxis(q, axis, 1.2f);
    float fromQ[16], fromAxis[16];
    JovLinear_mat4x4_quaternion(fromQ, q);
    JovLinear_mat4x4_rotate(fromAxis, nullptr, axis, 1.2f);
    expectNear(fromQ, of(fromAxis), 1e-6, __LINE__);
    const float none[3] = {0, 0, 0};
    JovLinear_quaternion_fromAxis(q, none, 1.0f);
    EXPECT_EQ(q[3], 1.0f);

    // Composition: rotating by a then b is the matrix product R(b) R(a).
    float qa[4], qb[4], qc[4];
    const float ax1[3] = {1, 0, 0}, ax2[3] = {0, 0, 1};
    JovLinear_quaternion_fromAxis(qa, ax1, 0.5f);
    JovLinear_quaternion_fromAxis(qb, ax2, 0.8f);
    int first = JovLinear_quaternion_add(qc, qa, qb);
    EXPECT_EQ(first, 1);
    float ma[16], mb[16], mc[16], want[16];
    JovLinear_mat4x4_quaternion(ma, qa);
    JovLinear_mat4x4_quaternion(mb, qb);
    JovLinear_mat4x4_quaternion(mc, qc);
    JovLinear_mat4x4_multiply(want, mb, ma);
    expectNear(mc, of(want), 1e-6, __LINE__);

    // The 98th call renormalises and answers 98; the next one answers 1.
    const float big[4] = {0, 0, 0, 2};
    float out[4];
    for (int call = 2; call <= 97; call++) {
        ASSERT_EQ(JovLinear_quaternion_add(out, big, big), call);
    }
    EXPECT_EQ(out[3], 4.0f);
    EXPECT_EQ(JovLinear_quaternion_add(out, big, big), 98);
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(JovLinear_quaternion_add(out, big, big), 1);
}
