// test_html_text.cpp -- the tag database and the text-node core: lookups,
// close rules, character references, tokenizing and tag ranges.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "htmltags.h"
#include "htmltextcore.h"
#include "htmlwidthcache.h"

namespace {

TEST(HtmlTags, Lookup)
{
    struct Case {
        int line;
        const char *name;
        int id; // -1: no record
    } cases[] = {
        {__LINE__, "td", 76}, {__LINE__, "TD", 76}, {__LINE__, "Td", 76}, {__LINE__, "tdx", -1},
        {__LINE__, "a", 5},   {__LINE__, "footer", 105}, {__LINE__, "svg", 98}, {__LINE__, "", -1},
        {__LINE__, "html", 41}, {__LINE__, "TITLE", 81},
    };
    for (const auto &c : cases) {
        const HtmlTagRecord *r = HtmlTag_lookup(c.name);
        EXPECT_EQ(r != nullptr ? r->id : -1, c.id) << "line " << c.line;
    }
    for (int id = 5; id <= Html_LAST; id++) {
        ASSERT_EQ(HtmlTag_lookup(HtmlTag_name(id))->id, id);
    }
    EXPECT_EQ(HtmlTag_id("nosuch"), 3);
    EXPECT_STREQ(HtmlTag_name(200), "???");
    EXPECT_EQ(HtmlTag_flags(1), 2);
    EXPECT_EQ(HtmlTag_flags(Html_TEXTAREA), HTML_TAG_INLINE | HTML_TAG_RAW);
}

TEST(HtmlTags, CloseRules)
{
    const HtmlTagRecord *p = HtmlTag_lookup("p");
    EXPECT_EQ(p->close(false, Html_P, Html_TABLE), HTML_CLOSE);  // standards: table closes p
    EXPECT_EQ(p->close(true, Html_P, Html_TABLE), HTML_STOP);    // quirks: table nests
    EXPECT_EQ(p->close(false, Html_P, HtmlTag_id("b")), HTML_LOOK_FURTHER);
    EXPECT_EQ(p->close(false, Html_P, 1), HTML_STOP);
    const HtmlTagRecord *ul = HtmlTag_lookup("ul");
    EXPECT_EQ(ul->close(false, Html_UL, Html_LI), HTML_STOP);    // the inner list stops the search
    const HtmlTagRecord *li = HtmlTag_lookup("li");
    EXPECT_EQ(li->close(false, Html_LI, Html_LI), HTML_CLOSE);
}

TEST(HtmlTags, LookupName)
{
    HtmlNameEntry entries[] = {{"background", 0}, {"color", 0}, {"width", 0}};
    int heads[128];
    HtmlLookupName_build(3, entries, heads);
    EXPECT_EQ(HtmlLookupName(-1, "color", heads, entries), 1);
    EXPECT_EQ(HtmlLookupName(-1, "COLOR", heads, entries), 1);
    EXPECT_EQ(HtmlLookupName(-1, "Color", heads, entries), 1);
    EXPECT_EQ(HtmlLookupName(3, "colour", heads, entries), -1);
    EXPECT_EQ(HtmlLookupName(5, "WIDTHX", heads, entries), 2);
    EXPECT_LT(HtmlLookupName(-1, "colour", heads, entries), 0);
}

TEST(HtmlText, References)
{
    struct Case {
        int line;
        const char *in;
        const char *out;
    } cases[] = {
        {__LINE__, "a &lt;b&gt; &amp;c", "a <b> &c"},
        {__LINE__, "&#65;&#x42;", "AB"},
        {__LINE__, "&nosuch;", "&nosuch;"},
        {__LINE__, "& b;", "& b;"},
        {__LINE__, "&amp", "&amp"},
        {__LINE__, "&LT;", "&LT;"},
        {__LINE__, "&eacute;", "\xc3\xa9"},
        {__LINE__, "&#x110000;", "\xef\xbf\xbd"},   // beyond Unicode
        {__LINE__, "&#55296;", "\xef\xbf\xbd"},     // a surrogate
        {__LINE__, "&#99999999999999999999999;", "\xef\xbf\xbd"}, // saturates
        {__LINE__, "&#65x;", "Ax;"},
    };
    // A NUL inside a reference name never matches a shorter entity name.
    EXPECT_EQ(HtmlText_decodeReferences(std::string("&Ecirc\0&;", 9)), std::string("&Ecirc\0&;", 9));
    for (const auto &c : cases) {
        EXPECT_EQ(HtmlText_decodeReferences(c.in), c.out) << "line " << c.line;
    }
}

std::string describe(const std::vector<HtmlTextToken> &tokens)
{
    std::string out;
    for (const auto &t : tokens) {
        out += t.kind == HtmlTokenKind::Text ? "w" : (t.kind == HtmlTokenKind::Space ? "s" : "n");
        out += std::to_string(t.length) + " ";
    }
    return out;
}

TEST(HtmlText, TokenFields)
{
    /* A token is made as one word: each field reads back as given. */
    for (HtmlTokenKind kind : {HtmlTokenKind::Text, HtmlTokenKind::Space, HtmlTokenKind::Newline}) {
        for (unsigned length : {0u, 1u, 247u, HTML_TOKEN_MAX_LENGTH}) {
            HtmlTextToken token(kind, length);
            EXPECT_EQ(token.kind, kind);
            EXPECT_EQ(token.length, length);
        }
    }
}

TEST(HtmlText, Tokenize)
{
    struct Case {
        int line;
        std::string in;
        std::string tokens;
        std::string bytes;
    } cases[] = {
        {__LINE__, "abc\tx", "w3 s5 w1 ", "abc x"},          // tab after three letters: width 5
        {__LINE__, "\tx", "s8 w1 ", "x"},                     // tab at line start: width 8
        {__LINE__, "a\r\n\r\nb", "w1 n2 w1 ", "a b"},         // CR LF counts once
        {__LINE__, "a  b\n", "w1 s2 w1 n1 ", "a b "},
        {__LINE__, "\xe4\xb8\xad\xe6\x96\x87", "w3 w3 ", "\xe4\xb8\xad\xe6\x96\x87"}, // ideographs split
        {__LINE__, std::string(300, ' '), "s247 s53 ", ""},   // runs end past 246
        {__LINE__, "na\xc3\xafve x", "w6 s1 w1 ", "na\xc3\xafve x"},  // a non-ASCII letter inside a word
        {__LINE__, "ab\xe4\xb8\xad" "c", "w2 w3 w1 ", "ab\xe4\xb8\xad" "c"},    // an ideograph between ASCII letters
        {__LINE__, "a\fb\vc", "w1 s1 w1 s1 w1 ", "a b c"},          // form feed and vertical tab are blanks
    };
    for (const auto &c : cases) {
        std::vector<HtmlTextToken> tokens;
        std::string bytes;
        HtmlText_tokenize(c.in, tokens, bytes);
        EXPECT_EQ(describe(tokens), c.tokens) << "line " << c.line;
        EXPECT_EQ(bytes, c.bytes) << "line " << c.line;
    }
    std::vector<HtmlTextToken> tokens;
    std::string bytes;
    HtmlText_tokenize("old words", tokens, bytes);
    HtmlText_tokenize("new", tokens, bytes); // the outputs are replaced, not appended to
    EXPECT_EQ(describe(tokens), "w3 ");
    EXPECT_EQ(bytes, "new");
    HtmlText_tokenize(std::string(300, 'x'), tokens, bytes);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].length, 300u); // a long word stays one word
    HtmlText_tokenize("\n\na\n\n", tokens, bytes);
    HtmlText_trim(tokens, true, true);
    EXPECT_EQ(describe(tokens), "w1 n1 ");
}

// The tokenizer skips ASCII words sixteen bytes at a time, reads words
// between single blanks and line breaks sixteen bytes at a time, and counts
// its token bound the same way: tokens, bytes and the reserved size equal
// the byte-at-a-time tokenizer's over texts of every kind of byte, with
// runs and words across the sixteen-byte steps.
TEST(HtmlText, TokenizeEqualsPlain)
{
    const std::vector<std::string> pieces = {"a", "word", "longerwordthanthesixteen", " ", "  ", "\t", "\n", "\r\n",
                                             "\r", "\f", "\v", "\xc3\xa9", "\xe4\xb8\xad", "\xe3\x80\x80", "\x80",
                                             "\xff", "\xc3", "\x01", std::string(1, '\0'), "\x7f", "~", "\xe9\xbf\xbf",
                                             std::string(250, ' '), std::string(260, '\n'), std::string(40, 'q')};
    unsigned seed = 7;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    std::vector<std::string> texts = {"", "x", std::string(16, 'a'), std::string(15, 'a') + " ", std::string(17, 'b'),
                                      "\xe4\xb8\xad" + std::string(30, 'c'), std::string(33, ' ') + "z"};
    for (int n = 0; n < 3000; n++) {
        std::string t;
        int count = (int)(next() % 40);
        for (int k = 0; k < count; k++) {
            /* mostly letters and single blanks, as text is */
            unsigned r = next() % 100;
            t += r < 50 ? pieces[next() % 3] : r < 80 ? pieces[3 + next() % 3] : pieces[next() % pieces.size()];
        }
        texts.push_back(t);
    }
    /* Lines of words and single blanks, read sixteen bytes at a time
     * until a byte of another kind (a tab, a double blank, CR, a byte from
     * 0x80) lands at each place of the step, at the start, inside or at the
     * end of a word or right after a break. */
    const std::vector<std::string> breakers = {"\t", "  ", "\r\n", "\n\n", "\xc3\xa9", "\xe4\xb8\xad", "\x0b", " \n",
                                               "\n ", std::string(1, '\0')};
    for (int n = 0; n < 2000; n++) {
        std::string t = next() % 2 ? "" : " ";
        while (t.size() < 40 + next() % 200) {
            t += std::string(1 + next() % 9, (char)('a' + next() % 26));
            t += next() % 5 ? " " : "\n";
        }
        t.insert(next() % t.size(), breakers[next() % breakers.size()]);
        if (next() % 2) t.pop_back();
        texts.push_back(t);
    }
    /* Long texts: the sixteen-byte counters of the bound are summed every
     * 255 steps, before a byte of blanks or changes could wrap. */
    for (size_t length : {4079u, 4080u, 4097u, 70000u}) {
        std::string all, blank(length, ' '), flips;
        while (all.size() < length) all += pieces[next() % pieces.size()];
        while (flips.size() < length) flips += "a ";
        texts.push_back(all);
        texts.push_back(blank);
        texts.push_back(flips);
        texts.push_back(std::string(length, '\xe4'));
    }
    for (const std::string &t : texts) {
        std::vector<HtmlTextToken> fast, plain;
        std::string fastBytes, plainBytes;
        HtmlText_tokenize(t, fast, fastBytes);
        HtmlText_tokenizePlain(t, plain, plainBytes);
        ASSERT_EQ(describe(fast), describe(plain)) << testing::PrintToString(t);
        ASSERT_EQ(fastBytes, plainBytes) << testing::PrintToString(t);
        ASSERT_EQ(fast.capacity(), plain.capacity()) << testing::PrintToString(t);
    }
}

TEST(HtmlText, TagRanges)
{
    HtmlTextTag *t = reinterpret_cast<HtmlTextTag *>(0x10);
    HtmlTextTag *u = reinterpret_cast<HtmlTextTag *>(0x20);
    std::vector<HtmlTaggedRange> r;
    HtmlTagRanges_add(r, t, 0, 3);
    HtmlTagRanges_add(r, t, 2, 6);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].from, 0);
    EXPECT_EQ(r[0].to, 6);
    EXPECT_TRUE(HtmlTagRanges_remove(r, t, 2, 4));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].to, 2);
    EXPECT_EQ(r[1].from, 4);
    HtmlTagRanges_add(r, u, 0, 1);
    HtmlTagRanges_add(r, t, 6, 8); // touching ranges merge
    EXPECT_EQ(r.size(), 3u);
    EXPECT_FALSE(HtmlTagRanges_remove(r, u, 5, 9));
    EXPECT_TRUE(HtmlTagRanges_remove(r, t, 0, 100));
    EXPECT_EQ(r.size(), 1u);
}

// The per-font width cache answers what the measure gave the first time,
// measures each short string once, never keeps long ones, and stays bounded
// (starting over) when a document has more distinct words than it holds.
TEST(HtmlText, WidthCache)
{
    HtmlWidthCache cache;
    int calls = 0;
    auto measure = [&calls](const char *text, int length) {
        calls++;
        unsigned w = 0;
        for (int i = 0; i < length; i++) w = w * 31 + (unsigned char)text[i];
        return (int)(w & 0xFFFF);
    };
    auto reference = [](const std::string &s) {
        unsigned w = 0;
        for (unsigned char c : s) w = w * 31 + c;
        return (int)(w & 0xFFFF);
    };
    EXPECT_EQ(cache.width("abc", 3, measure), reference("abc"));
    EXPECT_EQ(cache.width("abc", 3, measure), reference("abc"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cache.width("abd", 3, measure), reference("abd"));
    EXPECT_EQ(cache.width("ab", 2, measure), reference("ab")); // a prefix is another key
    EXPECT_EQ(calls, 3);
    std::string longWord(HtmlWidthCache::MAX_LENGTH + 1, 'q');
    cache.width(longWord.data(), (int)longWord.size(), measure);
    cache.width(longWord.data(), (int)longWord.size(), measure);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(cache.size(), 3u);
    // Many distinct words: every answer right, the size bounded.
    for (size_t i = 0; i < 3 * HtmlWidthCache::MAX_ENTRIES; i++) {
        std::string w = std::string("w").append(std::to_string(i * 7919 % 100003));
        ASSERT_EQ(cache.width(w.data(), (int)w.size(), measure), reference(w)) << w;
        ASSERT_LE(cache.size(), HtmlWidthCache::MAX_ENTRIES);
    }
    calls = 0;
    std::string again = std::string("w").append(std::to_string((3 * HtmlWidthCache::MAX_ENTRIES - 1) * 7919 % 100003));
    EXPECT_EQ(cache.width(again.data(), (int)again.size(), measure), reference(again));
    EXPECT_EQ(calls, 0); // the latest words are still there
}

} // namespace

// The ASCII table: for a font whose widths add up, every printable ASCII
// string (of any length) is answered as the measure would, without asking
// it again after the first check; other bytes take the measured path. A
// font that kerns a probe pair, joins a ligature or answers the whole range
// otherwise keeps the measured path for everything.
TEST(HtmlText, WidthCacheAscii)
{
    struct Case {
        const char *name;
        std::string kerned; /* a pair measured 1 px narrower, "" for none */
        bool wholeRangeOff; /* the printable range measured 1 px wider */
        bool summed;
        bool fixedPitch; /* every character 7 px */
    };
    const Case cases[] = {{"additive", "", false, true, false},
                          {"fixed pitch", "", false, true, true},
                          {"kerns AV", "AV", false, false, false},
                          {"joins fi", "fi", false, false, false},
                          {"kerns Yo", "Yo", false, false, false},
                          {"range differs", "", true, false, false},
                          {"fixed pitch, kerns", "To", false, false, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto advance = [&k](unsigned char c) { return k.fixedPitch ? 7 : (int)(3 + c % 7 + (c == 'W') * 5); };
        int calls = 0;
        auto measure = [&](const char *text, int length) {
            calls++;
            int w = 0;
            for (int i = 0; i < length; i++) {
                unsigned char c = (unsigned char)text[i];
                w += c < 0x80 ? advance(c) : 11; /* a UTF-8 byte: a nonsense but fixed width */
                if (!k.kerned.empty() && i > 0 && text[i - 1] == k.kerned[0] && (char)c == k.kerned[1]) w--;
            }
            if (k.wholeRangeOff && length == 0x7F - 0x20) w++;
            return w;
        };
        HtmlWidthCache cache;
        cache.enableAscii();
        std::string word = "Wave";
        for (int n = 1; n < HtmlWidthCache::ASCII_AFTER; n++) {
            EXPECT_EQ(cache.width(word.data(), (int)word.size(), measure), measure(word.data(), (int)word.size()));
        }
        EXPECT_FALSE(cache.asciiSummed()); /* not yet: the font has been asked for too few strings */
        EXPECT_EQ(cache.width(word.data(), (int)word.size(), measure), measure(word.data(), (int)word.size()));
        EXPECT_EQ(cache.asciiSummed(), k.summed);
        unsigned seed = 12345;
        auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
        for (int n = 0; n < 2000; n++) {
            std::string s;
            int length = 1 + (int)(next() % (n % 10 == 0 ? 300 : 40)); /* some longer than the cache keeps */
            for (int i = 0; i < length; i++) s += (char)(0x20 + next() % 95);
            if (n % 50 == 0) s += HtmlWidthCache::ASCII_PROBES[n / 50 % std::size(HtmlWidthCache::ASCII_PROBES)];
            if (n % 7 == 0) s += "\xc3\xa9";  /* not ASCII: measured */
            if (n % 11 == 0) s += "\t\x01"; /* control bytes: measured */
            if (n % 13 == 0) s.insert(s.size() / 3, 1, '\x7f'); /* anywhere in a sixteen-byte step */
            int before = calls;
            int expected = measure(s.data(), (int)s.size());
            calls = before;
            ASSERT_EQ(cache.width(s.data(), (int)s.size(), measure), expected) << s;
            bool plain = s.find_first_of("\xc3\t\x01\x7f") == std::string::npos;
            int summed = -1;
            ASSERT_EQ(cache.asciiWidth(s.data(), (int)s.size(), &summed), k.summed && plain) << s;
            if (k.summed && plain) {
                ASSERT_EQ(summed, expected) << s;
            } else {
                ASSERT_EQ(summed, -1) << s;
            }
            if (k.summed && plain) {
                ASSERT_EQ(calls, before) << "summed without a measure: " << s;
            }
        }
    }
    // Off unless enabled: the cache alone measures as before.
    HtmlWidthCache off;
    int calls = 0;
    auto count = [&calls](const char *, int length) { return calls++, length; };
    std::string longText(HtmlWidthCache::MAX_LENGTH + 5, 'a');
    EXPECT_EQ(off.width(longText.data(), (int)longText.size(), count), (int)longText.size());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(off.asciiSummed());
    int none = -1;
    EXPECT_FALSE(off.asciiWidth("abc", 3, &none));
    EXPECT_EQ(none, -1);
}
