/*
 * htmlcodec.cpp -- URI parsing, formatting, reference resolution with path
 * normalisation, and the URL-escape and base64 codecs. Pure byte work; the
 * Tcl commands that wrap it are in htmluri.cpp.
 */
#include "htmlcodec.h"

namespace {

// Tests ASCII ranges directly, so the answer does not depend on the locale and bytes from 0x80 up
// are never alphanumeric.
bool isAlnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Takes either case and gives 0 to 15, or -1 for a byte that is no hex digit; HtmlCodec_decode
// relies on the negative value to leave a malformed escape as text.
int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The parameter is unsigned so that the shift yields an index of 0 to 15 even for bytes from 0x80
// up: 0xE9 becomes %E9.
void appendEscape(std::string &out, unsigned char c)
{
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Gathers six bits per digit and writes three bytes for every four digits. White space is skipped;
// the first other byte outside the alphabet, the padding '=' included, ends the input.
std::string base64Decode(std::string_view in)
{
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned char c : in) {
        if (isSpace(c)) {
            continue;
        }
        int v = base64Value(c);
        if (v < 0) {
            break;
        }
        bits = (bits << 6) | (unsigned)v;
        if (++count == 4) {
            out += (char)((bits >> 16) & 0xFF);
            out += (char)((bits >> 8) & 0xFF);
            out += (char)(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // A short last group holds 18 or 12 bits, whose lowest 2 or 4 are padding and are shifted out.
    // "TWE=" stops with three digits, 19, 22 and 4, so bits is 79236 and the output is 77 and 97,
    // "Ma". A single leftover digit has too few bits for a byte and is dropped.
    if (count == 3) {
        out += (char)((bits >> 10) & 0xFF);
        out += (char)((bits >> 2) & 0xFF);
    } else if (count == 2) {
        out += (char)((bits >> 4) & 0xFF);
    }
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
    // Without a colon right after the run, the scanned characters belong to the path, so pos stays
    // 0.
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
    size_t end = text.find_first_of("?#", pos);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    // An empty path is left unset, so a reference such as "?q" or "#f" keeps the base's path when
    // resolved.
    if (end > pos) {
        uri.path = std::string(text.substr(pos, end - pos));
    }
    pos = end;
    // A bare '?' sets an empty query rather than none, so HtmlUri_format writes the '?' back.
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

// Copies byte by byte and acts only at a slash. For "/a/b/../c" the copy is "/a/b" when "/../" is
// met; it is cut to "/a", and reading goes on at the slash before c, giving "/a/c".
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
    // A reference with its own scheme is absolute and comes back as it is, its path not
    // normalised.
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
            // The reference replaces whatever follows the base's last slash: "../c" against
            // "/a/b.html" becomes "/a/../c", then "/c" once normalised.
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
    out.path = base.path;
    // With no path in the reference, a new query also discards the base's fragment, while a
    // fragment alone keeps the base's query. An empty reference yields the base unchanged.
    if (ref.query) {
        out.query = ref.query;
        out.fragment = ref.fragment;
    } else {
        out.query = base.query;
        out.fragment = ref.fragment ? ref.fragment : base.fragment;
    }
    return out;
}

// Unescapes first and decodes base64 afterwards, so escaped base64 digits work. plusToSpace turns
// the digit '+' into a blank, which base64Decode then skips.
std::string HtmlCodec_decode(std::string_view data, bool plusToSpace, bool base64)
{
    std::string out;
    /* Length of the output without its trailing literal white space: blanks
     * that came from %20 or a plus are data and stay. */
    size_t keep = 0;
    const size_t n = data.size();
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)data[i];
        if (c == '%') {
            // Both digits must lie inside the data; otherwise the percent is kept and the bytes
            // after it are read as ordinary input.
            int hi = i + 2 < n ? hexValue((unsigned char)data[i + 1]) : -1;
            int lo = i + 2 < n ? hexValue((unsigned char)data[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out += (char)(hi * 16 + lo);
                i += 2;
            } else {
                out += '%';
            }
            keep = out.size();
        } else if (c == '+') {
            out += plusToSpace ? ' ' : '+';
            keep = out.size();
        } else if (isSpace(c)) {
            // Leading white space is dropped here, while later blanks are added without moving
            // keep, so they survive only if something kept follows. " a%20 " ends as "a" and one
            // blank.
            if (!out.empty()) {
                out += (char)c;
            }
        } else if (c >= 0x20 && c <= 0x7F) {
            out += (char)c;
            keep = out.size();
        }
        /* control bytes and bytes from 0x80 up are dropped */
    }
    out.resize(keep);
    return base64 ? base64Decode(out) : out;
}

// Escapes every byte outside the listed set, '%' and '/' included, so text that is already escaped
// gets escaped again: "%20" becomes "%2520".
std::string HtmlCodec_encode(std::string_view data)
{
    std::string out;
    for (unsigned char c : data) {
        if (isAlnum(c) || c == '!' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += (char)c;
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}

// Unlike HtmlCodec_encode, keeps the URI's delimiters and existing escapes. '?' stays only when
// query is set, and '#' is always escaped.
std::string HtmlCodec_escapeUri(std::string_view data, bool query)
{
    static const std::string_view kept = "!$&'()*+,-./:;=@_~";
    std::string out;
    const size_t n = data.size();
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)data[i];
        if (isAlnum(c) || kept.find((char)c) != std::string_view::npos || (query && c == '?')) {
            // A percent with at least two bytes after it is copied together with them, so "%20" is
            // not escaped twice; one nearer the end becomes "%25".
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
