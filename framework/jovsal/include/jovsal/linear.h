/*
 * linear.h -- JovLinear, small fixed-size linear algebra for 3-D graphics:
 * 4 x 4 single-precision matrices in OpenGL's column-major layout (element
 * of row r, column c at index 4c + r; translation at 12, 13, 14), 4-vectors,
 * rotation quaternions (x, y, z, w; w scalar) with a virtual trackball, and
 * a 16.16 fixed-point copy of a matrix.
 *
 * Everything works on caller-owned arrays: nothing allocates, logs or locks.
 * A destination may be the same array as a source unless a line says not.
 * Products sum their terms in index order in single precision, so results
 * are the same bits on every machine.
 */
#ifndef JOVSAL_LINEAR_H
#define JOVSAL_LINEAR_H

#include "base.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

JOVSAL_BEGIN_DECLS

/* ---- basic operations ---- */

/* The matrix pointer unchanged, as a writable or a read-only view. */
JOVSAL_API float *JovLinear_mat4x4_get(float *m);
JOVSAL_API const float *JovLinear_mat4x4_getconst(const float *m);
/* m = identity / every element value / zeros; nothing for null. */
JOVSAL_API void JovLinear_mat4x4_identity(float *m);
JOVSAL_API void JovLinear_mat4x4_set(float *m, float value);
JOVSAL_API void JovLinear_mat4x4_zero(float *m);
/* d = s; a null s gives the identity; nothing for a null d or d == s. */
JOVSAL_API void JovLinear_mat4x4_copy(float *d, const float *s);
/* Element-wise d = a + b and d = a - b. */
JOVSAL_API void JovLinear_mat4x4_add(float *d, const float *a, const float *b);
JOVSAL_API void JovLinear_mat4x4_subtract(float *d, const float *a, const float *b);
/* d(i, i) = a[i] b[i]; d(i, j) = d(j, i) = a[i] b[j] for i < j (the outer
 * product a a^T when a and b are the same vector). */
JOVSAL_API void JovLinear_mat4x4_outer(float *d, const float *a, const float *b);
/* d = a x b; a null a gives b (identity when b is null too), a null b gives
 * a; nothing for a null d. */
JOVSAL_API void JovLinear_mat4x4_multiply(float *d, const float *a, const float *b);
/* d = inverse of s, any invertible matrix: affine ones by cofactors of the
 * 3 x 3 block in double precision, others by cofactors in single precision
 * (the same bits on every processor), in double precision when the
 * determinant or a result falls outside the normal range of floats. A
 * singular s gives the identity and -1; else 0. A null d discards the
 * result; s must not be null. */
JOVSAL_API int JovLinear_mat4x4_invert(float *d, const float *s);
/* d = transpose of s (in place when d is s); a null s gives the identity. */
JOVSAL_API void JovLinear_mat4x4_transpose(float *d, const float *s);
/* v = row i, or column i, of m. */
JOVSAL_API void JovLinear_mat4x4_getRow(float *v, const float *m, int i);
JOVSAL_API void JovLinear_mat4x4_getCol(float *v, const float *m, int i);
/* out = m x v (the column vector v); out may be v. Defined here, so a
 * caller's loop runs it inline, as a transform of every vertex does. */
static inline void JovLinear_mat4x4_apply(float *out, const float *m, const float *v)
{
#if defined(__SSE2__)
    /* v is read once and each element spread from the register: one load
     * instead of four. */
    __m128 w = _mm_loadu_ps(v);
    __m128 sum = _mm_mul_ps(_mm_loadu_ps(m), _mm_shuffle_ps(w, w, 0x00));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(m + 4), _mm_shuffle_ps(w, w, 0x55)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(m + 8), _mm_shuffle_ps(w, w, 0xaa)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(m + 12), _mm_shuffle_ps(w, w, 0xff)));
    _mm_storeu_ps(out, sum);
#else
    float t[4];
    for (int r = 0; r < 4; r++) {
        t[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
    }
    for (int r = 0; r < 4; r++) {
        out[r] = t[r];
    }
#endif
}
/* 1 when m is null or exactly the identity; else 0. */
JOVSAL_API int JovLinear_mat4x4_isidentity(const float *m);
/* Degrees to radians (computed in double precision), and back. */
JOVSAL_API float JovLinear_angledegrees(float degrees);
JOVSAL_API float JovLinear_angleradian(float radians);

/* ---- transforms (s may be null; d must not be) ---- */

/* d = s x T (d = T for a null s). */
JOVSAL_API void JovLinear_mat4x4_translate(float *d, const float *s, float x, float y, float z);
/* d = s x S (d = S for a null s). */
JOVSAL_API void JovLinear_mat4x4_scale(float *d, const float *s, float x, float y, float z);
/* d = s x R, R the rotation by angle radians about the axis (3 floats); a
 * zero axis or an angle of exactly zero copies s. */
JOVSAL_API void JovLinear_mat4x4_rotate(float *d, const float *s, const float *axis, float angle);
JOVSAL_API void JovLinear_mat4x4_rotatex(float *d, const float *s, float angle);
JOVSAL_API void JovLinear_mat4x4_rotatey(float *d, const float *s, float angle);
JOVSAL_API void JovLinear_mat4x4_rotatez(float *d, const float *s, float angle);
/* d = F x s (d = F for a null s), F the perspective frustum. */
JOVSAL_API void JovLinear_mat4x4_frustum(float *d, const float *s, float left, float right,
                                         float bottom, float top, float near, float far);
/* The frustum of a vertical field of view (radians) and aspect ratio. */
JOVSAL_API void JovLinear_mat4x4_perspective(float *d, const float *s, float fovy, float aspect,
                                             float near, float far);
/* d = O x s (d = O for a null s), O the orthographic projection; equal
 * bounds leave the identity's entries. */
JOVSAL_API void JovLinear_mat4x4_ortho(float *d, const float *s, float left, float right,
                                       float bottom, float top, float near, float far);
/* d = s x V (d = V for a null s), V the viewing transform of an eye at eye
 * looking at center with up as the upward direction (3 floats each). A
 * degenerate view (eye at center, or up along the view) copies s. */
JOVSAL_API void JovLinear_mat4x4_lookat(float *d, const float *s, const float *eye,
                                        const float *center, const float *up);
/* d = the rotation matrix of the unit quaternion q. */
JOVSAL_API void JovLinear_mat4x4_quaternion(float *d, const float *q);

/* ---- 16.16 fixed point ---- */

/* 65536 on the diagonal, 0 elsewhere; nothing for null. */
JOVSAL_API void JovLinear_xmat4x4_identity(int32_t *m);
/* Each element = float x 65536 truncated toward zero (saturated at the 32-bit
 * range, NaN as 0); a null source gives the identity; nothing for a null d. */
JOVSAL_API void JovLinear_xmat4x4_copyf(int32_t *d, const float *s);

/* ---- quaternions ---- */

/* q = rotation by angle radians about the axis (3 floats); a zero axis gives
 * no rotation (0, 0, 0, 1). */
JOVSAL_API void JovLinear_quaternion_fromAxis(float *q, const float *axis, float angle);
/* The rotation that drags pointer position (x1, y1) to (x2, y2) on a virtual
 * trackball (positions in -1 .. 1). */
JOVSAL_API void JovLinear_quaternion_trackball(float *q, float x1, float y1, float x2, float y2);
/* d = rotation q1 followed by q2, renormalised on every 98th call in the
 * process; returns the call counter (98 on the call that renormalises). */
JOVSAL_API int JovLinear_quaternion_add(float *d, const float *q1, const float *q2);

JOVSAL_END_DECLS

#endif /* JOVSAL_LINEAR_H */
