// fuzz_html_css.cpp -- the style-sheet tokenizer and grammar, declaration
// lists and the value tokenizer on arbitrary bytes.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "htmlcss.h"
#include "htmlcssparse.h"

// Feeds one input to the parser twice, first as a whole style sheet and then as a declaration
// list, with a fresh sheet each time, and turns the resulting selectors and values back to text
// before the bytes go to the value tokenizer and the dequoter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (int declarations = 0; declarations < 2; declarations++) {
        HtmlStyleSheet sheet;
        std::vector<int> errors;
        HtmlCssParseRequest request;
        request.text = text;
        request.declarationList = declarations == 1;
        request.origin = 3;
        request.hasId = declarations == 0;
        request.sheet = &sheet;
        request.errors = &errors;
        request.url = [](const std::string &url, std::string *out) {
            *out = url;
            return true;
        };
        request.import = [](const std::string &) {};
        HtmlCss_parseText(request);
        for (HtmlCssRule *rule : sheet.allRules()) {
            (void)HtmlCssSelector_toString(rule->selector);
            for (const HtmlCssProperty &p : rule->set->entries) (void)HtmlCss_valueText(p.value);
        }
    }
    // The caller owns the tokenized value and frees it; rejected text gives null, which goes the
    // same way.
    HtmlCss_freeValue(HtmlCss_tokenizeValue(nullptr, text));
    (void)HtmlCss_dequote(text);
    return 0;
}
