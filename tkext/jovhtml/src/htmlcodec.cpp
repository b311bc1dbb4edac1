/*
 * htmlcodec.cpp -- URI parsing, formatting, reference resolution with path
 * normalisation, and the URL-escape and base64 codecs. Pure byte work; the
 * Tcl commands that wrap it are in htmluri.cpp.
 */
#include "htmlcodec.h"

namespace {

// Splits URI text into five optional components, writes them back, resolves one URI against
// another, and escapes or unescapes bytes. HtmlUri_parse fills an HtmlUri in which an absent
// component differs from an empty one; HtmlUri_resolve combines two of these and passes merged
// paths through HtmlUri_normalizePath, and HtmlUri_format turns the result back into text.
// HtmlCodec_decode undoes escapes first and only then hands the bytes to base64Decode, while the
// two encoders share appendEscape. The functions keep no state between calls apart from constant
// tables.
bool isAlnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns 0 to 15, or -1 for a byte that is no hex digit, which callers must test before combining
// digits.
int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes an unsigned char so that the shift yields 0 to 15 for high bytes too; a signed value would
// index before the table.
void appendEscape(std::string &out, unsigned char c)
{
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

/* 0..63 for the base64 alphabet, 64 for white space, 65 for anything else. */
struct Base64Table {
    unsigned char value[256];
    Base64Table()
    {
        // Mark all 256 entries as invalid first; the next two loops then overwrite the alphabet
        // and the blanks.
        for (int i = 0; i < 256; i++) value[i] = 65;
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; i++) value[(unsigned char)alphabet[i]] = (unsigned char)i;
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) value[c] = 64;
    }
};

std::string base64Decode(std::string_view in)
{
    static const Base64Table table;
    std::string out;
    // Room for three bytes per full group of four, plus slack for a partial group of at most two
    // bytes; the final resize trims it.
    out.resize(in.size() / 4 * 3 + 3);
    char *o = out.data();
    unsigned bits = 0;
    int count = 0;
    for (unsigned char c : in) {
        unsigned v = table.value[c];
        if (v == 64) continue;
        // The padding sign '=' is not in the alphabet, so it ends the data here like any other
        // foreign byte.
        if (v == 65) break;
        bits = (bits << 6) | v;
        if (++count == 4) {
            *o++ = (char)((bits >> 16) & 0xFF);
            *o++ = (char)((bits >> 8) & 0xFF);
            *o++ = (char)(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // Three leftover digits hold 18 bits, of which the top 16 are data: "TWE=" gives 77 and 97,
    // "Ma". Two digits hold 12 bits and give one byte; a single digit is too short for a byte and
    // is dropped.
    if (count == 3) {
        *o++ = (char)((bits >> 10) & 0xFF);
        *o++ = (char)((bits >> 2) & 0xFF);
    } else if (count == 2) {
        *o++ = (char)((bits >> 4) & 0xFF);
    }
    out.resize((size_t)(o - out.data()));
    return out;
}

} // namespace

HtmlUri HtmlUri_parse(std::string_view text)
{
    HtmlUri uri;
    size_t pos = 0;
    size_t i = 0;
    while (i < text.size() && (isAlnum((unsigned char)text[i]) || text[i] == '.')) {
        i++;
    }
    // Without a colon right after the run there is no scheme, and pos stays 0 so the same
    // characters are read again as path.
    if (i < text.size() && text[i] == ':') {
        uri.scheme = std::string(text.substr(0, i));
        pos = i + 1;
    }
    if (text.substr(pos, 2) == "//") {
        size_t end = text.find('/', pos + 2);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        uri.authority = std::string(text.substr(pos + 2, end - pos - 2));
        pos = end;
    }
    // Whichever mark comes first ends the path, so in "a#b?c" the question mark belongs to the
    // fragment.
    size_t end = text.find_first_of("?#", pos);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    // An empty path is left absent, which HtmlUri_resolve relies on to recognise references such
    // as "?q" or "#top".
    if (end > pos) {
        uri.path = std::string(text.substr(pos, end - pos));
    }
    pos = end;
    if (pos < text.size() && text[pos] == '?') {
        end = text.find('#', pos + 1);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        uri.query = std::string(text.substr(pos + 1, end - pos - 1));
        pos = end;
    }
    if (pos < text.size() && text[pos] == '#') {
        uri.fragment = std::string(text.substr(pos + 1));
    }
    return uri;
}

// Tests presence, not emptiness, so "a?" keeps its question mark after a parse and format.
std::string HtmlUri_format(const HtmlUri &uri, bool withFragment)
{
    std::string out;
    if (uri.scheme) {
        out += *uri.scheme;
        out += ':';
    }
    if (uri.authority) {
        out += "//";
        out += *uri.authority;
    }
    if (uri.path) {
        out += *uri.path;
    }
    if (uri.query) {
        out += '?';
        out += *uri.query;
    }
    if (uri.fragment && withFragment) {
        out += '#';
        out += *uri.fragment;
    }
    return out;
}

std::string HtmlUri_normalizePath(std::string_view path)
{
    std::string out;
    size_t i = 0;
    const size_t n = path.size();
    while (i < n) {
        if (path[i] == '/') {
            if (i + 1 < n && path[i + 1] == '/') {
                i++; /* runs of slashes become one */
                continue;
            }
            if (path.substr(i, 3) == "/./") {
                i += 2; /* keep the second slash */
                continue;
            }
            // With nothing copied yet there is no segment to drop, so a leading "/../" is copied
            // through unchanged.
            if (path.substr(i, 4) == "/../" && !out.empty()) {
                /* Drop the last segment of the copy together with its
                 * slash; the slash after ".." starts the next segment, so
                 * runs of "../" climb one level each. */
                size_t last = out.rfind('/');
                out.erase(last == std::string::npos ? 0 : last);
                i += 3;
                continue;
            }
        }
        out += path[i];
        i++;
    }
    return out;
}

HtmlUri HtmlUri_resolve(const HtmlUri &base, const HtmlUri &ref)
{
    // A reference with its own scheme is returned whole, without path normalisation.
    if (ref.scheme) {
        return ref;
    }
    HtmlUri out;
    out.scheme = base.scheme;
    if (ref.authority) {
        out.authority = ref.authority;
        out.path = ref.path;
        out.query = ref.query;
        out.fragment = ref.fragment;
        return out;
    }
    out.authority = base.authority;
    if (ref.path) {
        std::string path;
        if (!ref.path->empty() && (*ref.path)[0] == '/') {
            path = *ref.path;
        } else if (base.path) {
            // Keep the base up to its last slash: base "/a/b/c.html" with "../d" gives
            // "/a/b/../d", which normalises to "/a/d".
            size_t last = base.path->rfind('/');
            if (last != std::string::npos) {
                path = base.path->substr(0, last + 1);
            }
            path += *ref.path;
        } else {
            path = "/" + *ref.path;
        }
        out.path = HtmlUri_normalizePath(path);
        out.query = ref.query;
        out.fragment = ref.fragment;
        return out;
    }
    // The reference has no path, so it points into the base document; the base query survives only
    // if the reference brings none, and the base fragment only if it brings neither.
    out.path = base.path;
    if (ref.query) {
        out.query = ref.query;
        out.fragment = ref.fragment;
    } else {
        out.query = base.query;
        out.fragment = ref.fragment ? ref.fragment : base.fragment;
    }
    return out;
}

std::string HtmlCodec_decode(std::string_view data, bool plusToSpace, bool base64)
{
    std::string out;
    // Each input byte yields at most one output byte, so the input size is enough and the raw
    // pointer needs no bounds checks.
    out.resize(data.size());
    char *o = out.data();
    char *start = o;
    /* End of the output without its trailing literal white space: blanks
     * that came from %20 or a plus are data and stay. */
    char *keep = o;
    const size_t n = data.size();
    const unsigned char *p = (const unsigned char *)data.data();
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c > 0x20 && c < 0x7F && c != '%' && c != '+') {
            *o++ = (char)c; /* the common case */
            keep = o;
        } else if (c == '%') {
            // Both digits must lie inside the input; otherwise -1 makes the percent sign literal,
            // and the bytes after it are handled as ordinary text.
            int hi = i + 2 < n ? hexValue(p[i + 1]) : -1;
            int lo = i + 2 < n ? hexValue(p[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                *o++ = (char)(hi * 16 + lo);
                i += 2;
            } else {
                *o++ = '%';
            }
            keep = o;
        } else if (c == '+') {
            *o++ = plusToSpace ? ' ' : '+';
            keep = o;
        } else if (isSpace(c)) {
            // Leading blanks are skipped, and keep is not advanced, so a literal blank survives
            // only if kept data follows: "a%20 " decodes to "a" and one space.
            if (o != start) *o++ = (char)c;
        } else if (c == 0x20 || c == 0x7F) {
            *o++ = (char)c;
            keep = o;
        }
        /* control bytes and bytes from 0x80 up are dropped */
    }
    out.resize((size_t)(keep - start));
    // Unescaping comes first so that escaped base64 characters, such as %2B for a plus, reach the
    // decoder in plain form.
    return base64 ? base64Decode(out) : out;
}

std::string HtmlCodec_encode(std::string_view data)
{
    std::string out;
    for (unsigned char c : data) {
        // The percent sign is not in the kept set, so text that is already escaped gets escaped
        // again: "%20" becomes "%2520".
        if (isAlnum(c) || c == '!' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += (char)c;
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}

std::string HtmlCodec_escapeUri(std::string_view data, bool query)
{
    static const std::string_view kept = "!$&'()*+,-./:;=@_~";
    std::string out;
    const size_t n = data.size();
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)data[i];
        // The question mark stays only when query is true; otherwise it becomes %3F, since it
        // would start a query.
        if (isAlnum(c) || kept.find((char)c) != std::string_view::npos || (query && c == '?')) {
            // A percent sign with two bytes after it passes through with them, so "a b%20c"
            // becomes "a%20b%20c"; one nearer the end falls to the last branch and becomes %25.
            out += (char)c;
        } else if (c == '%' && i + 2 < n) {
            out.append(data.substr(i, 3));
            i += 2;
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}
