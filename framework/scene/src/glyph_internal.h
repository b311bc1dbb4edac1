/*
 * glyph_internal.h -- what the GPU text files share beyond the public
 * header: the built-in font symbols, the UTF-8 decoder of the draw buffer,
 * the record reference cells and the test seams. Private to src/.
 */
#ifndef SCENE_GLYPH_INTERNAL_H
#define SCENE_GLYPH_INTERNAL_H

#include "scene/glyph.h"

#include <jovsal/ref.h>

#include <cstddef>
#include <cstdint>

extern "C" {
/* The built-in fonts' bytes (glyph_fontdata.cpp): [data, end). */
extern const unsigned char sceneRobotoRegularData[];
extern const unsigned char sceneRobotoRegularEnd[];
extern const unsigned char sceneRobotoBoldData[];
extern const unsigned char sceneRobotoBoldEnd[];
}

namespace sceneglyph {

/* Decodes the next code point of NUL-terminated text at *cursor into
 * 16 bits by the draw buffer's rule (bytes from 0xF0 up are skipped alone;
 * a sequence cut by the terminator keeps the bits it has) and moves the
 * cursor past it. False at the terminator; a skipped byte answers true with
 * *skipped set and no code point. */
bool decodeUtf8(const unsigned char **cursor, uint16_t *codePoint, bool *skipped);

/* Replaces the main text of the text program's fragment shader (null
 * restores it): lets a test force a program that does not link. */
void setFragmentMainForTest(const char *text);

/* Makes a reference cell whose last release runs free on the record. */
template <class T, void (*Free)(T *)>
JovRef *makeCell(T *record)
{
    return JovRef_create2(
        record, [](JovRef *, void *data) { Free(static_cast<T *>(data)); }, record);
}

} // namespace sceneglyph

#endif /* SCENE_GLYPH_INTERNAL_H */
