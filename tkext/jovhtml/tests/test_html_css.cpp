// test_html_css.cpp -- the CSS tables, tokenizers, value typing and the
// grammar without a widget.
#include <gtest/gtest.h>

#include "htmlcss.h"
#include "htmlcssparse.h"

namespace {

// Checks the style-sheet code from the bottom up: the name tables, the typing of single values,
// string unquoting, the tokenizer and at last the grammar. The table numbers matter to the later
// tests, because a keyword value carries its keyword number as its type. Tokenizer tests set the
// text and call next() until it returns true, reading the current token after each false. The
// grammar test fills a sheet and an error list through one request, without a widget.
TEST(HtmlCssTables, Lookups)
{
    EXPECT_EQ(HtmlCss_lookupProperty("COLOR", -1), 28);
    EXPECT_EQ(HtmlCss_lookupProperty("Color", -1), 28);
    EXPECT_EQ(HtmlCss_lookupProperty("color", -1), 28);
    EXPECT_EQ(HtmlCss_lookupProperty("colour", -1), -1);
    EXPECT_EQ(HtmlCss_lookupKeyword("INHERIT", -1), 142);
    EXPECT_EQ(HtmlCss_lookupKeyword("inherit ", -1), -1);
    EXPECT_STREQ(HtmlCss_keywordName(225), "transparent");
    EXPECT_STREQ(HtmlCss_propertyName(126), "padding");
    EXPECT_EQ(HtmlStyle_enumKeywords(CSS_PROPERTY_DISPLAY)[0], CSS_CONST_INLINE);
    EXPECT_EQ(HtmlStyle_enumKeywords(CSS_PROPERTY_TEXT_ALIGN)[0], CSS_CONST_LEFT);
    // Width still answers with a list that can be indexed; its first entry is 0.
    EXPECT_EQ(HtmlStyle_enumKeywords(CSS_PROPERTY_WIDTH)[0], 0);
    // Strict ascent over the names 0 to 110 also rules out duplicates, and each name must lead
    // back to its own number. Number 126, padding, lies outside this sorted run.
    for (int i = 1; i < 111; i++) {
        EXPECT_LT(std::string(HtmlCss_propertyName(i - 1)), std::string(HtmlCss_propertyName(i)));
        EXPECT_EQ(HtmlCss_lookupProperty(HtmlCss_propertyName(i), -1), i);
    }
    // Starts at 101 because each name is compared with the one before it, so the sorted run
    // checked is 100 to 239.
    for (int i = 101; i < 240; i++) {
        EXPECT_LT(std::string(HtmlCss_keywordName(i - 1)), std::string(HtmlCss_keywordName(i)));
        EXPECT_EQ(HtmlCss_lookupKeyword(HtmlCss_keywordName(i), -1), i);
    }
}

TEST(HtmlCssValue, Table)
{
    struct Case {
        int line;
        const char *text;
        int type; // -1: rejected
        const char *result;
    } cases[] = {
        {__LINE__, "10PX", CSS_TYPE_PX, "10.00px"},
        {__LINE__, "10 px", CSS_TYPE_OTHER, "10 px"},
        {__LINE__, "NaN", CSS_TYPE_OTHER, "NaN"},      // a leading N is never a number
        {__LINE__, "nan", -1, ""},                     // not finite: rejected
        {__LINE__, "1e400px", -1, ""},
        {__LINE__, "infpx", -1, ""},
        {__LINE__, "2e9px", -1, ""},                   // beyond the safe range
        {__LINE__, "12px)", CSS_TYPE_OTHER, "12px)"},
        {__LINE__, "RGB( 0 , 128 , 255 )", CSS_TYPE_OTHER, "#0080FF"},
        {__LINE__, "rgb(50%,0%,100%)", CSS_TYPE_OTHER, "#7F00FF"},
        {__LINE__, "rgb(300,-4,0x10)", CSS_TYPE_OTHER, "#FF0010"},
        {__LINE__, "rgb(1,2)", CSS_TYPE_OTHER, ""},
        {__LINE__, "hsl(120, 50%, 50%)", 19, "hsl(120, 50%, 50%)"},
        {__LINE__, "foo(bar)", CSS_TYPE_OTHER, "foo(bar)"},
        {__LINE__, "url( \"a b.png\" )", CSS_TYPE_URL, "url(a b.png)"},
        {__LINE__, "tcl(set x 1)", -1, ""},            // no agent sheet
        {__LINE__, "50%", CSS_TYPE_PERCENT, "50.00%"},
        {__LINE__, "inherit", 142, "inherit"},
        {__LINE__, "'quoted'", CSS_TYPE_STRING, "quoted"},
    };
    // An rgb() value becomes a hex colour: 50% of 255 is 127.5 and is cut to 127, or 7F, while 300
    // and -4 are held to FF and 00. With only two channels the value is not rejected but has an
    // empty text.
    for (const auto &c : cases) {
        HtmlCssValue *v = HtmlCss_tokenizeValue(nullptr, c.text);
        if (c.type < 0) {
            EXPECT_EQ(v, nullptr) << "line " << c.line;
            HtmlCss_freeValue(v);
            continue;
        }
        // This has to be an assertion that ends the test, since the next lines read through the
        // pointer.
        ASSERT_NE(v, nullptr) << "line " << c.line;
        EXPECT_EQ(v->type, c.type) << "line " << c.line;
        EXPECT_EQ(HtmlCss_valueText(v), c.result) << "line " << c.line;
        HtmlCss_freeValue(v);
    }
    // The text rejected in the table under a null context is accepted once the context is marked
    // as agent.
    HtmlCssValueContext agent;
    agent.agent = true;
    HtmlCssValue *v = HtmlCss_tokenizeValue(&agent, "tcl(set x 1)");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, CSS_TYPE_TCL);
    HtmlCss_freeValue(v);
}

TEST(HtmlCssValue, Dequote)
{
    // The blank after the hex escape 41 ends the escape and is swallowed with it, so A and B end
    // up adjacent.
    EXPECT_EQ(HtmlCss_dequote("\"\\41 B\""), "AB");
    EXPECT_EQ(HtmlCss_dequote("'it\\'s'"), "it's");
    // A missing closing quote is tolerated: the opening one is still taken off.
    EXPECT_EQ(HtmlCss_dequote("\"abc"), "abc");
    EXPECT_EQ(HtmlCss_dequote("   "), "");
    EXPECT_EQ(HtmlCss_dequote("\"\""), "");
}

TEST(HtmlCssTokenizer, Codes)
{
    HtmlCssTokenizer t;
    t.text = "p.x /* c */ > a{color:rgb(1,2,3)} 'bad\n <!-- -->";
    std::vector<int> codes;
    while (!t.next()) codes.push_back(t.token.code);
    // The blank, comment and blank after p.x make one space token, and CT_LP stands for the
    // opening brace. The quote left open at the line end is a bad token by itself, so the word
    // after it is read again as an identifier.
    std::vector<int> want = {CT_IDENT, CT_DOT,   CT_IDENT, CT_SPACE, CT_GT,    CT_SPACE, CT_IDENT,
                             CT_LP,    CT_IDENT, CT_COLON, CT_FUNCTION, CT_RP, CT_SPACE, CT_BAD,
                             CT_IDENT, CT_SPACE, CT_SGML_OPEN, CT_SPACE, CT_SGML_CLOSE};
    EXPECT_EQ(codes, want);
}

TEST(HtmlCssTokenizer, Functions)
{
    struct Case {
        int line;
        const char *text;
        std::vector<std::pair<int, int>> tokens; /* code, length */
    };
    // A function token covers its name, both parentheses and all between them: f(a(b)c) is 8 bytes
    // long, and d follows as its own token.
    const Case cases[] = {
        {__LINE__, "f(a(b)c)d", {{CT_FUNCTION, 8}, {CT_IDENT, 1}}},
        // A ")" in a string, a comment or an escape does not close.
        {__LINE__, "f(\")\" /*)*/ a\\)) x", {{CT_FUNCTION, 16}, {CT_SPACE, 1}, {CT_IDENT, 1}}},
        // An unclosed function takes the rest of the text, however many
        // unclosed ones follow (each once rescanned the rest from every byte).
        {__LINE__, "a{b:c(d(e(f(}", {{CT_IDENT, 1}, {CT_LP, 1}, {CT_IDENT, 1}, {CT_COLON, 1}, {CT_BAD, 9}}},
        {__LINE__, "x f(g(h)", {{CT_IDENT, 1}, {CT_SPACE, 1}, {CT_BAD, 6}}},
    };
    for (const Case &c : cases) {
        HtmlCssTokenizer t;
        t.text = c.text;
        std::vector<std::pair<int, int>> got;
        while (!t.next()) got.emplace_back(t.token.code, t.token.length);
        EXPECT_EQ(got, c.tokens) << "line " << c.line;
    }
}

TEST(HtmlCssTokenizer, NestedUnclosedFunctionsEnd)
{
    // 100,000 bytes of "a(" once took time exponential in their number.
    std::string text;
    while (text.size() < 100000) text += "a(";
    HtmlCssTokenizer t;
    t.text = text;
    int tokens = 0;
    while (!t.next()) tokens++;
    EXPECT_EQ(tokens, 1);
    // The call that returns true leaves the end token in place; the loop does not count it, so the
    // single token is the whole unclosed text.
    EXPECT_EQ(t.token.code, CT_EOF);
}

TEST(HtmlCssParse, RecoveryAndErrors)
{
    HtmlStyleSheet sheet;
    std::vector<int> errors;
    std::string text = "p{color:red;;color:blue} q{color:}";
    HtmlCssParseRequest r;
    r.text = text;
    r.origin = 3;
    r.hasId = true;
    r.sheet = &sheet;
    r.errors = &errors;
    HtmlCss_parseText(r);
    // Only p makes a rule; q, whose one declaration has no value, leaves none in the sheet.
    EXPECT_EQ(sheet.allRules().size(), 1u);
    EXPECT_EQ(errors.size(), 4u);
}

} // namespace
