// fuzz_html_text.cpp -- the widget's byte parsers that take document or URL
// text: character references, text tokenizing, URI parsing and resolution,
// and the URL codecs.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "htmlcodec.h"
#include "htmltextcore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    std::string decoded = HtmlText_decodeReferences(in);
    std::vector<HtmlTextToken> tokens;
    std::string bytes;
    HtmlText_tokenize(decoded, tokens, bytes);
    HtmlText_trim(tokens, true, true);
    size_t half = size / 2;
    HtmlUri base = HtmlUri_parse(in.substr(0, half));
    HtmlUri ref = HtmlUri_parse(in.substr(half));
    (void)HtmlUri_format(HtmlUri_resolve(base, ref), true);
    (void)HtmlCodec_decode(in, true, true);
    (void)HtmlCodec_encode(in);
    (void)HtmlCodec_escapeUri(in, true);
    return 0;
}
