/*
 * test_plainencodings.cpp -- the engine's "utf-8" and "iso8859-1" encodings
 * against Tcl's own:
 * for inputs mixing ASCII with NUL, multi-byte characters, surrogates, cut
 * and invalid sequences, every output room, flag set and character limit,
 * both directions must give Tcl's status, counts and output bytes, and leave
 * the rest of the output buffer as Tcl leaves it.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine_internal.h"

namespace {

// Converts the same bytes with Tcl's converter and with the engine's and requires equal results.
// Both handles for a name are fetched once, on either side of the install, and kept for the whole
// run. Random texts built from a fixed list of pieces go through single conversion calls, whose
// outcome is captured together with the full output buffer; a second comparison uses Tcl's
// whole-string functions. Each test runs once per encoding name.
struct Encodings {
    Tcl_Encoding tcl = nullptr;  /* Tcl's converter, taken before the install */
    Tcl_Encoding ours = nullptr;
};

// Serves both as the list of handles to fetch and as the test parameters, so a name added here is
// covered by every test of the suite.
const char *const kNames[] = {"utf-8", "iso8859-1"};

/* Tcl's and the engine's encoding of a name. */
const Encodings &encodings(const char *name)
{
    static std::vector<std::pair<std::string, Encodings>> all = [] {
        std::vector<std::pair<std::string, Encodings>> made;
        Tcl_FindExecutable(nullptr);
        for (const char *n : kNames) {
            // Tcl_GetEncoding takes a reference that is never given back here, so Tcl's converter
            // stays usable after the install puts another one under its name. All names must be
            // fetched before the install; a later lookup would return the engine's.
            made.push_back({n, {Tcl_GetEncoding(nullptr, n), nullptr}});
        }
        vornInstallPlainEncodings();
        for (auto &entry : made) {
            entry.second.ours = Tcl_GetEncoding(nullptr, entry.first.c_str());
        }
        return made;
    }();
    for (const auto &entry : all) {
        if (entry.first == name) {
            return entry.second;
        }
    }
    // An unknown name yields two null handles, not an error; the first test asserts against null.
    static Encodings none;
    return none;
}

class PlainEncoding : public ::testing::TestWithParam<const char *> {};

/* Pieces the inputs are made of: mostly ASCII, as scripts are. */
const std::vector<std::string> &pieces()
{
    // The order matters: randomText treats the first ten entries as the plain ones, so new special
    // pieces belong after them. The NUL is built with an explicit length because a "\0" literal
    // would become an empty string.
    static const std::vector<std::string> list = {
        "a", "proc", " ", "\n", "{", "}", "$x", "\t", "set v 1\n", "0123456789abcdef", std::string(1, '\0'),
        "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xc0\x80", "\xed\xa0\x80", "\xed\xb0\x80",
        "\xed\xa0\xbd\xed\xb8\x80", "\x80", "\xbf", "\xc3", "\xe4\xb8", "\xf0\x9f\x98", "\xf4\x90\x80\x80",
        "\xff", "\xfe", "\xc1\xbf", "\xe0\x80\x80", "\x7f", "\x01"};
    return list;
}

// One piece in four is drawn from the whole list of 30, where plain ones can turn up again, so
// about five in six are plain: 3/4 + 1/4 * 10/30. Neighbouring pieces may join into sequences that
// the list does not hold.
std::string randomText(std::mt19937 &rng, size_t pieceCount)
{
    std::string text;
    std::uniform_int_distribution<size_t> pick(0, pieces().size() - 1);
    std::uniform_int_distribution<int> plain(0, 3);
    for (size_t i = 0; i < pieceCount; i++) {
        /* Three pieces in four come from the first ten (plain text). */
        size_t index = plain(rng) != 0 ? pick(rng) % 10 : pick(rng);
        text += pieces()[index];
    }
    return text;
}

struct Result {
    int code;
    int read;
    int wrote;
    int chars;
    std::string buffer;
    bool operator==(const Result &o) const
    {
        // The buffer comparison covers bytes past the written count as well, so a stray write
        // counts as a difference even when code and counts agree.
        return code == o.code && read == o.read && wrote == o.wrote && chars == o.chars && buffer == o.buffer;
    }
};

std::ostream &operator<<(std::ostream &out, const Result &r)
{
    out << "code " << r.code << " read " << r.read << " wrote " << r.wrote << " chars " << r.chars << " bytes";
    // Read as unsigned char so that a byte such as 0xa5 prints as a5 and not as a sign-extended
    // ffffffa5.
    for (unsigned char c : r.buffer) {
        out << ' ' << std::hex << int(c) << std::dec;
    }
    return out;
}

Result run(Tcl_Encoding encoding, bool toUtf, const std::string &src, int flags, bool withState, int dstLen,
           int charLimit)
{
    /* A guard pattern around the room shows any write outside it. */
    std::string buffer(size_t(dstLen) + 16, '\xa5');
    Tcl_EncodingState state = nullptr;
    // The -1 values show up in the result if a converter leaves a count unset. The character field
    // works both ways: it carries the limit in and the number of characters out.
    Result r{0, -1, -1, charLimit, {}};
    // The converter is told of dstLen bytes only, not of the 16 guard bytes behind them: a room of
    // 4 sits in a buffer of 20.
    r.code = toUtf ? Tcl_ExternalToUtf(nullptr, encoding, src.data(), int(src.size()), flags,
                                       withState ? &state : nullptr, buffer.data(), dstLen, &r.read, &r.wrote,
                                       &r.chars)
                   : Tcl_UtfToExternal(nullptr, encoding, src.data(), int(src.size()), flags,
                                       withState ? &state : nullptr, buffer.data(), dstLen, &r.read, &r.wrote,
                                       &r.chars);
    r.buffer = buffer;
    return r;
}

TEST_P(PlainEncoding, InstalledUnderTheSameName)
{
    const Encodings &e = encodings(GetParam());
    ASSERT_NE(e.tcl, nullptr);
    ASSERT_NE(e.ours, nullptr);
    // Equal handles would mean that the install had no effect and that the other tests compared
    // Tcl with itself.
    EXPECT_NE(e.tcl, e.ours);
    EXPECT_STREQ(Tcl_GetEncodingName(e.ours), GetParam());
}

TEST_P(PlainEncoding, EveryRoomFlagAndLimitGivesTclsResult)
{
    const Encodings &e = encodings(GetParam());
    // The fixed seed repeats the same texts on each run with the same standard library, so a
    // reported difference can be reproduced.
    std::mt19937 rng(68);
    const int flagSets[] = {0,
                            TCL_ENCODING_START,
                            TCL_ENCODING_END,
                            TCL_ENCODING_START | TCL_ENCODING_END,
                            TCL_ENCODING_START | TCL_ENCODING_END | TCL_ENCODING_STOPONERROR,
                            TCL_ENCODING_NO_TERMINATE,
                            TCL_ENCODING_START | TCL_ENCODING_NO_TERMINATE,
                            TCL_ENCODING_END | TCL_ENCODING_STOPONERROR | TCL_ENCODING_NO_TERMINATE,
                            TCL_ENCODING_CHAR_LIMIT,
                            TCL_ENCODING_CHAR_LIMIT | TCL_ENCODING_END | TCL_ENCODING_NO_TERMINATE};
    size_t compared = 0, differing = 0;
    for (int sample = 0; sample < 300; sample++) {
        // Texts have 0 to 23 pieces, and sample 0 is the empty input.
        std::string text = randomText(rng, size_t(sample % 24));
        for (bool toUtf : {true, false}) {
            for (int flags : flagSets) {
                for (bool withState : {false, true}) {
                    // Small rooms are tried one by one, since that is where characters and
                    // terminators stop fitting; from 24 on the step is 7. A text of 10 bytes gets
                    // rooms 0 to 24, then 31 and 38.
                    for (int dstLen = 0; dstLen <= int(text.size()) * 3 + 8; dstLen += (dstLen < 24 ? 1 : 7)) {
                        for (int limit : {0, 1, 3, 7, 1000}) {
                            // Without the limit flag the five limits would only repeat the same
                            // conversion, so one of them is enough.
                            if (!(flags & TCL_ENCODING_CHAR_LIMIT) && limit != 1000) {
                                continue;
                            }
                            Result want = run(e.tcl, toUtf, text, flags, withState, dstLen, limit);
                            Result got = run(e.ours, toUtf, text, flags, withState, dstLen, limit);
                            compared++;
                            // The increment runs only for a mismatch: the first five are printed,
                            // but all are counted for the total below.
                            if (!(want == got) && differing++ < 5) {
                                ADD_FAILURE() << (toUtf ? "to" : "from") << " UTF-8, flags " << flags << " state "
                                              << withState << " room " << dstLen << " limit " << limit
                                              << "\n  want " << want << "\n  got  " << got;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(differing, 0u) << "of " << compared;
    // Guards against loops that shrink to almost nothing. Each room gives 2 directions * 2 state
    // choices * 18 flag and limit pairs = 72 comparisons, and even an empty text has 9 rooms, so
    // 300 samples make at least 194400.
    EXPECT_GT(compared, 100000u);
}

/* The conversions Tcl itself makes of whole strings (file names, `encoding
 * convertfrom`) and a long plain script with one late accent. */
TEST_P(PlainEncoding, WholeStringsConvertAsTclDoes)
{
    const Encodings &e = encodings(GetParam());
    std::string script;
    for (int i = 0; i < 500; i++) {
        script += "proc p" + std::to_string(i) + " {a b} { return [expr {$a + $b}] }\n";
    }
    // The accent follows more than 20000 bytes of ASCII, so it is met only after the output string
    // has had to grow.
    script += "# caf\xc3\xa9\n";
    using Convert = char *(*)(Tcl_Encoding, const char *, int, Tcl_DString *);
    auto whole = [](Convert convert, Tcl_Encoding encoding, const std::string &text) {
        Tcl_DString out;
        // The conversion function initialises the Tcl_DString itself. The explicit length, 0 for
        // the empty text, keeps Tcl from looking for a terminating NUL.
        convert(encoding, text.data(), int(text.size()), &out);
        std::string result(Tcl_DStringValue(&out), size_t(Tcl_DStringLength(&out)));
        Tcl_DStringFree(&out);
        return result;
    };
    for (const std::string &text : {script, std::string("plain"), std::string("\xc3\xa9t\xc3\xa9"), std::string()}) {
        for (Convert convert : {Convert(Tcl_ExternalToUtfDString), Convert(Tcl_UtfToExternalDString)}) {
            EXPECT_EQ(whole(convert, e.tcl, text), whole(convert, e.ours, text));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, PlainEncoding, ::testing::ValuesIn(kNames));

} // namespace
