/*
 * probe_text.cpp -- probe subcommands for the text and Unicode layer: the
 * case-folding table dump and the UTF-8 decoder, for comparison with outside
 * references.
 */
#include "probe.h"

#include "jovsal.h"

#include <stdio.h>
#include <string.h>
#include <string>

namespace {

/*
 * One line per code point that folds: "cp status simple full", hex code
 * points; status S when a simple folding differs from an expanding full one,
 * F for an expanding full folding alone, C otherwise.
 */
int casefold(int argc, char **argv)
{
    if (argc != 1 || strcmp(argv[0], "--all") != 0) {
        return probe::usage("casefold");
    }
    for (uint32_t cp = 0; cp < 0x110000; cp++) {
        uint32_t full[3];
        uint32_t simple = JovUni_foldCase(cp);
        int n = JovUni_foldCaseFull(cp, full);
        if (simple == cp && n == 1 && full[0] == cp) {
            continue;
        }
        char status = n == 1 ? 'C' : simple != cp ? 'S' : 'F';
        printf("%04X %c %04X", cp, status, simple);
        for (int i = 0; i < n; i++) {
            printf(" %04X", full[i]);
        }
        printf("\n");
    }
    return 0;
}

/* Decodes bytes to the end, printing "value consumed" per item (statuses as
 * negative numbers) separated by sep. */
void decodeAll(const std::string &bytes, char sep)
{
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    bool first = true;
    while (p < end) {
        const char *next = p;
        uint32_t value = JovUni_fromUTF8(p, end - p, 0, &next);
        printf("%s%d %d", first ? "" : (sep == '\n' ? "\n" : ","), static_cast<int32_t>(value),
               static_cast<int>(next - p));
        first = false;
        p = next;
    }
    if (!first || sep != '\n') {
        printf("\n");
    }
}

int hexValue(int c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

/*
 * utf8-decode: the bytes of standard input, one line per item.
 * utf8-decode --hex: each input line holds one byte string in hex; one output
 * line per input line with its items separated by commas.
 */
int utf8Decode(int argc, char **argv)
{
    bool hex = argc == 1 && strcmp(argv[0], "--hex") == 0;
    if (argc != 0 && !hex) {
        return probe::usage("utf8-decode");
    }
    if (!hex) {
        std::string bytes;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) {
            bytes.append(buf, n);
        }
        decodeAll(bytes, '\n');
        return 0;
    }
    char line[65536];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        std::string bytes;
        for (size_t i = 0; line[i] != '\0' && line[i] != '\n'; i += 2) {
            int hi = hexValue(line[i]);
            int lo = hexValue(line[i + 1]);
            if (hi < 0 || lo < 0) {
                fprintf(stderr, "utf8-decode: bad hex line\n");
                return 1;
            }
            bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
        decodeAll(bytes, ',');
    }
    return 0;
}

} // namespace

JOVSAL_PROBE_COMMAND("casefold", "--all", casefold);
JOVSAL_PROBE_COMMAND("utf8-decode", "?--hex?  (bytes, or one hex string per line, on stdin)", utf8Decode);
