// test_html_codec.cpp -- URI parsing, resolution and the URL codecs on the
// documented cases (the random differential against Python is
// check_html_uri.sh).
#include <gtest/gtest.h>

#include "htmlcodec.h"

namespace {

// Checks URI resolution, URI parsing and the URL codecs against tables and single cases. A
// resolution row passes through parsing, resolving and formatting, so its failure can come from
// any of the three steps; the parse test looks at single parts to tell them apart. Table rows
// carry their own line number, since a failure in the shared loop would otherwise point only at
// the loop.
struct ResolveCase {
    int line;
    const char *base;
    const char *reference;
    const char *expected;
};

// For ../../x the base path /a/b/c/d first loses its last segment d, then the two climbs take off
// c and b, and x joined to /a/ gives /a/x.
const ResolveCase resolveCases[] = {
    {__LINE__, "s://n/a/b/d", "../c", "s://n/a/c"},
    {__LINE__, "s://n/a/", "./x", "s://n/a/x"},
    {__LINE__, "s://n/p?q", "#f", "s://n/p?q#f"},
    {__LINE__, "s://n/p?q#f", "", "s://n/p?q#f"},
    {__LINE__, "s://n/", "//other/x", "s://other/x"},
    {__LINE__, "s://n/", "a//b", "s://n/a/b"},
    {__LINE__, "s://n/a/b/c/d", "../../x", "s://n/a/x"}, // each ../ climbs one level
    {__LINE__, "s://n/a/b", "c/.", "s://n/a/c/."},       // a trailing dot segment stays
    {__LINE__, "s://n/a/b", "c/..", "s://n/a/c/.."},
    {__LINE__, "s://n", "x", "s://n/x"},                 // base without a path
    {__LINE__, "s://n/p?q#f", "?r", "s://n/p?r"},
    {__LINE__, "s://n/p", "t:x", "t:x"},
};

TEST(HtmlUri, Resolve)
{
    for (const auto &c : resolveCases) {
        HtmlUri r = HtmlUri_resolve(HtmlUri_parse(c.base), HtmlUri_parse(c.reference));
        EXPECT_EQ(HtmlUri_format(r, true), c.expected) << "line " << c.line;
    }
}

TEST(HtmlUri, Parse)
{
    HtmlUri u = HtmlUri_parse("s://n/a/b?x=1#top");
    EXPECT_EQ(*u.scheme, "s");
    EXPECT_EQ(*u.authority, "n");
    EXPECT_EQ(*u.path, "/a/b");
    EXPECT_EQ(*u.query, "x=1");
    EXPECT_EQ(*u.fragment, "top");
    // The authority here is present but empty, which is not the same as an absent one.
    HtmlUri f = HtmlUri_parse("file:///tmp");
    EXPECT_EQ(*f.authority, "");
    EXPECT_EQ(*f.path, "/tmp");
    HtmlUri v = HtmlUri_parse("view-source:x");
    // No scheme is split off here, so the whole text stays in the path.
    EXPECT_FALSE(v.scheme.has_value());
    EXPECT_EQ(*v.path, "view-source:x");
    EXPECT_EQ(HtmlUri_format(HtmlUri_parse("s://n/p#f"), false), "s://n/p");
}

TEST(HtmlCodec, Table)
{
    struct Case {
        int line;
        int kind; // 0 decode, 1 decode -base64, 2 encode, 3 escape, 4 escape -query
        std::string in;
        std::string out;
    } cases[] = {
        {__LINE__, 0, "a%20b+c", "a b c"},
        {__LINE__, 0, "  a  ", "a"},
        {__LINE__, 0, "a%20", "a "},         // an escaped blank is data
        {__LINE__, 0, "%4", "%4"},           // too short for an escape
        {__LINE__, 0, "%g1", "%g1"},
        {__LINE__, 0, std::string("a\x01\xff" "b"), "ab"},
        {__LINE__, 1, "aGk=", "hi"},
        {__LINE__, 1, "aGk", "hi"},
        {__LINE__, 1, "a+b/", std::string("\x6b\xe6\xff", 3)}, // plus stays for base64
        {__LINE__, 1, "a", ""},
        {__LINE__, 2, "a b&c", "a%20b%26c"},
        {__LINE__, 2, "~!'()*", "~!'()*"},
        {__LINE__, 3, "a b?c", "a%20b%3Fc"},
        {__LINE__, 4, "a b?c", "a%20b?c"},
        {__LINE__, 3, "100%", "100%25"},
        {__LINE__, 3, "%41x", "%41x"},
    };
    for (const auto &c : cases) {
        std::string got;
        switch (c.kind) {
        case 0: got = HtmlCodec_decode(c.in, true, false); break;
        // Plus is a base64 digit and must not become a blank here. The row a+b/ holds the digits
        // 26, 62, 27 and 63, whose 24 bits make the bytes 6b e6 ff.
        case 1: got = HtmlCodec_decode(c.in, false, true); break;
        case 2: got = HtmlCodec_encode(c.in); break;
        case 3: got = HtmlCodec_escapeUri(c.in, false); break;
        case 4: got = HtmlCodec_escapeUri(c.in, true); break;
        }
        EXPECT_EQ(got, c.out) << "line " << c.line;
    }
}

} // namespace
