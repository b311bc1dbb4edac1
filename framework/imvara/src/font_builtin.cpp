/*
 * font_builtin.cpp -- the ten built-in faces (embedded into the library at
 * build time, read-only for the life of the process) and the resolution of
 * family/style names such as "sans bold" or "courier" to one of them.
 */
#include "imvara/font.h"

#include <array>
#include <string_view>

#include "jovsal/texttable.hpp"

extern "C" {
/* Start and end symbols of the embedded files (see cmake/fonts.cmake). */
#define IMVFONT_EMBEDDED(name) extern const uint8_t imvfont_##name[], imvfont_##name##_end[];
// Turns a font name into one of the embedded faces and hands out its bytes and size. A name is
// read left to right: a family word first, then style words, each step continuing where the last
// match ended. Family and styles then index one table of start and end pointers. The direct
// getters skip the parsing and index the same table. All results point into the embedded data, so
// callers must not free them.
IMVFONT_EMBEDDED(robotoRegular)
IMVFONT_EMBEDDED(robotoBold)
IMVFONT_EMBEDDED(robotoItalic)
IMVFONT_EMBEDDED(robotoBoldItalic)
IMVFONT_EMBEDDED(slabRegular)
IMVFONT_EMBEDDED(slabBold)
IMVFONT_EMBEDDED(monoRegular)
IMVFONT_EMBEDDED(monoBold)
IMVFONT_EMBEDDED(monoItalic)
IMVFONT_EMBEDDED(monoBoldItalic)
#undef IMVFONT_EMBEDDED
}

namespace {

struct Face {
    const uint8_t *start;
    const uint8_t *end;
};

// The values are the first index into faces, so their order must match its rows.
enum class Family { Serif, Sans, Mono };

#define FACE(name)                                                                                           \
    Face                                                                                                     \
    {                                                                                                        \
        imvfont_##name, imvfont_##name##_end                                                                 \
    }
/* [family][bold][italic]: the serif family has no italic. */
const Face faces[3][2][2] = {
    {{FACE(slabRegular), FACE(slabRegular)}, {FACE(slabBold), FACE(slabBold)}},
    {{FACE(robotoRegular), FACE(robotoItalic)}, {FACE(robotoBold), FACE(robotoBoldItalic)}},
    {{FACE(monoRegular), FACE(monoItalic)}, {FACE(monoBold), FACE(monoBoldItalic)}},
};
#undef FACE

/* Family words in their order of testing ("courier new" before "courier",
 * "sans-serif" is a word of its own); the words as a text table, which the
 * loader does not rewrite at start-up. */
struct FamilyWord {
    std::string_view word;
    Family family;
};
constexpr auto familyWordRows = [] {
    return std::to_array<FamilyWord>({
        {"default", Family::Serif},
        {"fixed", Family::Mono},
        {"sans", Family::Sans},
        {"serif", Family::Serif},
        {"monospace", Family::Mono},
        {"sans-serif", Family::Sans},
        {"sansserif", Family::Sans},
        {"monotype", Family::Mono},
        {"mono", Family::Mono},
        {"courier new", Family::Mono},
        {"courier", Family::Mono},
        {"arial", Family::Sans},
        {"helvetica", Family::Sans},
        {"verdana", Family::Sans},
        {"tahoma", Family::Sans},
        {"times new roman", Family::Serif},
        {"times", Family::Serif},
    });
};
// Both tables come from the same rows, so index i names the same entry in each.
constexpr auto kFamilyWords =
    jov::makeTextTable(familyWordRows, [](const FamilyWord &row) { return row.word; });
constexpr auto kFamilies = jov::mapRows(familyWordRows, [](const FamilyWord &row) { return row.family; });

// The size is the distance between the two symbols; length may be null.
const uint8_t *give(const Face &f, int32_t *length)
{
    if (length) {
        *length = (int32_t)(f.end - f.start);
    }
    return f.start;
}

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
inline char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

} // namespace

extern "C" {

// On a match, rest is set past the word and the spaces after it; on failure it is left untouched.
int ImvFontLib_matchWord(const char *text, const char *word, const char **rest)
{
    if (!text || !word) {
        return 0;
    }
    size_t i = 0;
    // A text shorter than the word stops here too, as its terminator differs from the word's
    // character.
    for (; word[i]; i++) {
        if (fold(text[i]) != fold(word[i])) {
            return 0;
        }
    }
    // The word must end at a space or the end of the text, so "sans" does not match "sans-serif".
    if (text[i] != 0 && text[i] != ' ') {
        return 0;
    }
    while (text[i] == ' ') {
        i++;
    }
    if (rest) {
        *rest = text + i;
    }
    return 1;
}

const uint8_t *ImvFontLib_findBuiltin(const char *name, int32_t *length)
{
    // Set first, so that an unknown name returns null with a length of 0.
    if (length) {
        *length = 0;
    }
    if (!name || !*name) {
        return give(faces[0][0][0], length);
    }
    const char *rest = nullptr;
    int family = -1;
    // The first match wins: were "courier" tested first, "courier new" would leave "new", which is
    // no style word.
    for (size_t i = 0; i < kFamilyWords.size(); i++) {
        if (ImvFontLib_matchWord(name, kFamilyWords[i], &rest)) {
            family = (int)kFamilies[i];
            break;
        }
    }
    if (family < 0) {
        return nullptr;
    }
    bool bold = false, italic = false;
    // A family match has set rest, so it is not null here. "Sans Bold" leaves "Bold", then the
    // empty end.
    while (*rest) {
        // A failed test for "bold" keeps rest, so "italic" is tried at the same place.
        if (ImvFontLib_matchWord(rest, "bold", &rest)) {
            // Styles may come in either order, but a repeated one rejects the whole name.
            if (bold) {
                return nullptr;
            }
            bold = true;
        } else if (ImvFontLib_matchWord(rest, "italic", &rest)) {
            if (italic) {
                return nullptr;
            }
            italic = true;
        } else {
            return nullptr;
        }
    }
    // The flags index as 0 or 1: "times bold italic" reads faces[0][1][1], the bold slab face.
    return give(faces[family][bold][italic], length);
}

// Gives the regular sans face, whereas ImvFontLib_findBuiltin gives the serif one for a null or
// empty name and for "default".
const uint8_t *ImvFontLib_getDefaultFont(int32_t *length)
{
    return give(faces[1][0][0], length);
}

const uint8_t *ImvFontLib_getBuiltinSerif(int32_t *length)
{
    return give(faces[0][0][0], length);
}

const uint8_t *ImvFontLib_getBuiltinMono(int32_t *length)
{
    return give(faces[2][0][0], length);
}

} /* extern "C" */
