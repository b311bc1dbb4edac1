/*
 * fuzz_seeformat.cpp -- libFuzzer target of the JavaScript pretty-printer:
 * any bytes are laid out without a crash, the output never loses the bytes
 * of a literal it copied (the output is at least as long as the input minus
 * the blanks and newlines the printer drops), and the output scans to the
 * same tokens as the input (only the space between tokens changes).
 */
#include <stddef.h>
#include <stdint.h>

#include <string_view>
#include <vector>

#include "see_lexer.h"
#include "tclsee/seeformat.h"

namespace {

/* The text of every token other than white space, in order. */
std::vector<std::string_view> tokens(std::string_view text)
{
    std::vector<std::string_view> out;
    SeeLexer lexer(text);
    SeeToken token;
    while (lexer.next(&token)) {
        if (!SeeToken_isSpace(token.kind)) {
            out.push_back(text.substr(token.start, token.length));
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string out = SeeFormat_format(reinterpret_cast<const char *>(data), size);
    size_t kept = 0;
    for (size_t i = 0; i < size; i++) {
        kept += data[i] != ' ' && data[i] != '\t' && data[i] != '\n';
    }
    size_t written = 0;
    for (char c : out) {
        written += c != ' ' && c != '\t' && c != '\n';
    }
    if (written < kept) {
        __builtin_trap();
    }
    if (tokens(std::string_view(reinterpret_cast<const char *>(data), size)) != tokens(out)) {
        __builtin_trap();
    }
    return 0;
}
