/*
 * htmlcodec.h -- URI parsing, resolution and the URL text codecs behind
 * ::jovhtml::uri, decode, encode and escape_uri. Pure functions over bytes:
 * no interpreter, so the unit tests and the fuzzer drive them directly.
 */
#ifndef JOVHTML_HTMLCODEC_H
#define JOVHTML_HTMLCODEC_H

#include <optional>
#include <string>
#include <string_view>

/* A parsed URI: each component absent or a text. */
struct HtmlUri {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::optional<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

HtmlUri HtmlUri_parse(std::string_view text);
std::string HtmlUri_format(const HtmlUri &uri, bool withFragment);
/* The reference resolved against the base. */
HtmlUri HtmlUri_resolve(const HtmlUri &base, const HtmlUri &reference);
/* Collapses slash runs and the inner /./ and /../ segments of a path. */
std::string HtmlUri_normalizePath(std::string_view path);

/* URL-unescapes bytes (plus-to-space when asked), then optionally decodes
 * base64, as the decode command describes. */
std::string HtmlCodec_decode(std::string_view data, bool plusToSpace, bool base64);
/* Escapes every byte outside letters, digits and !'()*-._~ as %XX. */
std::string HtmlCodec_encode(std::string_view data);
/* Escapes a URI component, keeping existing %XX escapes. */
std::string HtmlCodec_escapeUri(std::string_view data, bool query);

#endif /* JOVHTML_HTMLCODEC_H */
