/*
 * format.h -- the framework's own formatted output: a printf dialect that
 * never allocates and hands its text to an output callback piece by piece.
 * Buffer, terminal, stream and log writers are thin callbacks over it; it is
 * not the C library's printf (no %n, no %a; %b, %p and %c differ).
 */
#ifndef JOVSAL_FORMAT_H
#define JOVSAL_FORMAT_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/*
 * Receives one piece of output: count bytes (never 0) that start at the given
 * position of the complete output. Pieces arrive in order without gaps and
 * stop at the output limit; a piece is cut so position + count <= limit.
 */
typedef void (*JovFormatOutput)(void *data, const char *bytes, size_t count, size_t position);

/* Tags of an argument record. */
enum {
    JOVFORMAT_TAG_NONE = 0,
    JOVFORMAT_TAG_INT32 = 2,   /* 32-bit integer, signed or unsigned */
    JOVFORMAT_TAG_INT64 = 3,   /* signed 64-bit integer */
    JOVFORMAT_TAG_UINT64 = 4,  /* unsigned 64-bit integer */
    JOVFORMAT_TAG_DOUBLE = 5,
    JOVFORMAT_TAG_POINTER = 6,
    JOVFORMAT_TAG_CHAR = 7,    /* code point */
    JOVFORMAT_TAG_STRING = 8
};

/* Kinds of argument a directive asks a provider for. */
enum {
    JOVFORMAT_KIND_INT32 = 1,   /* '*' width or precision; d, i without a 64-bit length */
    JOVFORMAT_KIND_UINT32 = 2,  /* u, x, X, o, b without a 64-bit length */
    JOVFORMAT_KIND_INT64 = 3,   /* d, i with l, ll, j, z or t */
    JOVFORMAT_KIND_UINT64 = 4,  /* u, x, X, o, b with l, ll, j, z or t */
    JOVFORMAT_KIND_DOUBLE = 5,  /* e, E, f, F, g, G: tag 5 only */
    JOVFORMAT_KIND_POINTER = 6, /* p: tag 6 only */
    JOVFORMAT_KIND_CHAR = 7,    /* c: tag 7 only */
    JOVFORMAT_KIND_STRING = 8   /* s: tag 8 only */
};

typedef struct JovFormatArg JovFormatArg;

/* Called once the argument has been used; value is the string pointer for a
 * string, the pointer for a pointer, else null. */
typedef void (*JovFormatRelease)(JovFormatArg *arg, void *value, void *data);

/* The argument record a provider fills. */
struct JovFormatArg {
    uint32_t tag;
    union {
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double d;
        void *p;
        uint32_t codepoint;
        const char *s;
    } value;
    uint64_t limit; /* strings only: at most this many bytes (the text may end earlier at a NUL) */
    JovFormatRelease release;
    void *releaseData;
};

/*
 * Fills the record for the argument with the given index (counting from 0
 * over every '*' and converting directive) and the requested kind. A negative
 * status fails the whole formatting call.
 */
typedef int32_t (*JovFormatProvider)(void *data, JovFormatArg *arg, int32_t index, int32_t kind);

/*
 * Every entry returns the length of the complete output (whatever the limit
 * cut off), or -1 for a null format, a failed provider, or a length that does
 * not fit a signed 32-bit int. A null output callback only counts.
 */

/* Copies at most size bytes of output into the buffer, then stores a NUL at
 * the output length, or in the last byte when the output does not fit. A null
 * buffer only counts. */
JOVSAL_API int Jov_snprintf(char *buffer, size_t size, const char *format, ...);
JOVSAL_API int Jov_vsnprintf(char *buffer, size_t size, const char *format, va_list args);
/* Unlimited copy followed by a NUL. A null buffer only counts. */
JOVSAL_API int Jov_sprintf(char *buffer, const char *format, ...);
JOVSAL_API int Jov_vsprintf(char *buffer, const char *format, va_list args);
/* Unlimited callback output. */
JOVSAL_API int Jov_xprintf(JovFormatOutput output, void *data, const char *format, ...);
JOVSAL_API int Jov_vxprintf(JovFormatOutput output, void *data, const char *format, va_list args);
/* Callback output below the limit. */
JOVSAL_API int Jov_xnprintf(JovFormatOutput output, void *data, size_t limit, const char *format, ...);
JOVSAL_API int Jov_vxnprintf(JovFormatOutput output, void *data, size_t limit, const char *format,
                             va_list args);
/* Arguments come from the provider when one is given, else from the variable
 * arguments. Also exported as Jov_znprintf. */
JOVSAL_API int jovsal_znprintf(JovFormatOutput output, void *data, JovFormatProvider provider,
                               void *providerData, size_t limit, const char *format, ...);
JOVSAL_API int Jov_znprintf(JovFormatOutput output, void *data, JovFormatProvider provider,
                            void *providerData, size_t limit, const char *format, ...);
/* The engine every entry shares; args is read only when provider is null. */
JOVSAL_API int Jov_formatEngine(JovFormatOutput output, void *data, JovFormatProvider provider,
                                void *providerData, size_t limit, const char *format, va_list args);

/* Record setters for providers; each does nothing for a null record. */
JOVSAL_API void JovFormatArg_setInt(JovFormatArg *arg, int32_t value);
JOVSAL_API void JovFormatArg_setUInt(JovFormatArg *arg, uint32_t value);
JOVSAL_API void JovFormatArg_setInt64(JovFormatArg *arg, int64_t value);
JOVSAL_API void JovFormatArg_setUInt64(JovFormatArg *arg, uint64_t value);
JOVSAL_API void JovFormatArg_setDouble(JovFormatArg *arg, double value);
JOVSAL_API void JovFormatArg_setPointer(JovFormatArg *arg, void *value);
JOVSAL_API void JovFormatArg_setChar(JovFormatArg *arg, uint32_t codepoint);
JOVSAL_API void JovFormatArg_setString(JovFormatArg *arg, const char *text, uint64_t limit);
/* Sets the release callback and its data; the tag stays. */
JOVSAL_API void JovFormatArg_setRelease(JovFormatArg *arg, JovFormatRelease release, void *data);
/* Tag 0. */
JOVSAL_API void JovFormatArg_clear(JovFormatArg *arg);
/* 1 for a null record or tag 0, else 0. */
JOVSAL_API int JovFormatArg_isEmpty(const JovFormatArg *arg);

/*
 * Splits x into its sign (1 when negative), a decimal mantissa in [1, 10)
 * (0 for zero) and a decimal exponent. Either out pointer may be null.
 * Returns the mantissa.
 */
JOVSAL_API double Jov_frexp10(double x, int *negative, int *exponent);

JOVSAL_END_DECLS

#endif /* JOVSAL_FORMAT_H */
