/*
 * texttable.hpp -- constant tables of texts without pointers. A table of
 * `const char *` in a position-independent program is an array of
 * addresses the loader rewrites at every start (each of its pages is
 * copied and written before main runs). A text table is one block of
 * characters and the offsets of its texts, made at compile time: it stays
 * in the read-only data, shared and untouched until it is read. C++ only.
 *
 *   constexpr auto kNames = jov::makeTextTable([] {
 *       return std::to_array<std::string_view>({"ADD", "MUL"});
 *   });
 *   kNames[1]          // "MUL", NUL-terminated
 *   kNames.size()      // 2
 *
 * The lambda runs only while compiling; its answer is not kept. Rows of
 * other types give their text through a second lambda:
 *
 *   constexpr auto kNames = jov::makeTextTable(rows, [](const Row &r) { return r.name; });
 *   constexpr auto kValues = jov::mapRows(rows, [](const Row &r) { return r.value; });
 */
#ifndef JOVSAL_TEXTTABLE_HPP
#define JOVSAL_TEXTTABLE_HPP

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string_view>

namespace jov {

template <size_t N, size_t Bytes> struct TextTable {
    char text[Bytes];
    uint32_t offset[N];

    /* The i-th text (i < N), NUL-terminated. */
    constexpr const char *operator[](size_t i) const { return text + offset[i]; }
    /* The i-th text (i < N) with its length from the offsets: no scan for
     * the NUL (which the optimiser's bounds checks cannot follow through
     * the offsets and warn about). */
    constexpr std::string_view view(size_t i) const
    {
        size_t end = i + 1 < N ? offset[i + 1] : Bytes;
        return std::string_view(text + offset[i], end - offset[i] - 1);
    }
    static constexpr size_t size() { return N; }
};

namespace detail {
struct SameText {
    constexpr std::string_view operator()(std::string_view text) const { return text; }
};
} // namespace detail

/* The table of the texts Name picks from the rows Rows answers (both
 * captureless lambdas: they are made again here at compile time). */
template <typename Rows, typename Name = detail::SameText> consteval auto makeTextTable(Rows, Name = {})
{
    constexpr auto rows = Rows{}();
    constexpr size_t bytes = [] {
        size_t total = 0;
        for (const auto &row : Rows{}()) {
            total += std::string_view(Name{}(row)).size() + 1;
        }
        return total;
    }();
    TextTable<rows.size(), bytes> table{};
    size_t at = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        std::string_view text = Name{}(rows[i]);
        table.offset[i] = uint32_t(at);
        for (char c : text) {
            table.text[at++] = c;
        }
        table.text[at++] = '\0';
    }
    return table;
}

/* The array of what Field picks from each row Rows answers. */
template <typename Rows, typename Field> consteval auto mapRows(Rows, Field)
{
    constexpr auto rows = Rows{}();
    using Value = decltype(Field{}(rows[0]));
    std::array<Value, rows.size()> values{};
    for (size_t i = 0; i < rows.size(); i++) {
        values[i] = Field{}(rows[i]);
    }
    return values;
}

/* The texts of Table (a TextTable of static storage) as a null-ended array
 * of pointers, for APIs that keep the array's address (Tcl_GetIndexFromObj
 * caches it in the looked-up word). The array is zero-initialised storage
 * filled once, thread-safely, on first use: not a constant the loader
 * rewrites at every start. */
template <const auto &Table> const char *const *nameList()
{
    static const char *names[Table.size() + 1];
    static const bool filled = [] {
        for (size_t i = 0; i < Table.size(); i++) {
            names[i] = Table[i];
        }
        return true;
    }();
    (void) filled;
    return names;
}

/* Rows {text, value} of Row made from Table's texts and the values of
 * Values (an array of Table.size() entries), then a zero row, filled once on
 * first use into zero-initialised storage like nameList. For tables looked
 * up with Tcl_GetIndexFromObjStruct. */
template <typename Row, const auto &Table, const auto &Values> const Row *rowList()
{
    static_assert(Values.size() == Table.size());
    static Row rows[Table.size() + 1];
    static const bool filled = [] {
        for (size_t i = 0; i < Table.size(); i++) {
            rows[i] = Row{Table[i], Values[i]};
        }
        return true;
    }();
    (void) filled;
    return rows;
}

} // namespace jov

#endif
