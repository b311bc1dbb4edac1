// Arbitrary bytes through the base64 stream and through Jstream_readLine,
// each compared with a plain reference: the decoded bytes and the error flag
// must match a straight decoder of the same rules, and the lines must match
// a split on CR LF, LF CR, CR and LF. The first input byte picks the read
// sizes, the cache size and how many bytes the engine gives per call.
#include "jovsal.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// A cursor over borrowed bytes. The stream is given only its address, so the object must outlive
// every read, and position carries the progress from one call to the next.
struct Source {
    const uint8_t *data;
    size_t size;
    size_t position;
    size_t piece;
};

// Hands out the smallest of what is left, count and piece: with 10 bytes left, a count of 5 and a
// piece of 3, it copies 3. The end is reported as JSTREAM_END, not as a zero count.
int64_t sourceRead(Jstream *stream, void *buffer, int64_t count, int64_t)
{
    auto *source = static_cast<Source *>(Jstream_getEngine(stream));
    if (source->position >= source->size) {
        return JSTREAM_END;
    }
    size_t n = source->size - source->position;
    if (n > static_cast<size_t>(count)) {
        n = static_cast<size_t>(count);
    }
    if (n > source->piece) {
        n = source->piece;
    }
    memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return static_cast<int64_t>(n);
}

// The decoder's rules written out plainly.
std::string referenceBase64(const uint8_t *p, size_t n, bool *error)
{
    std::string out;
    uint32_t bits = 0;
    int values = 0;
    *error = false;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = p[i];
        int v = -1;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+' || c == '-') {
            v = 62;
        } else if (c == '/' || c == '_' || c == ',') {
            v = 63;
        } else if (c == ' ' || (c >= 9 && c <= 13)) {
            // White space is skipped without touching values, so a group of four may be spread
            // over several lines.
            continue;
        } else if (c == '=') {
            // Padding is accepted only after two or three values of an open group. Decoding then
            // stops, so the second = of "QQ==" and whatever follows it are never examined, while
            // "QUJD=" is an error because its group is already complete.
            if (values < 2) {
                *error = true;
                return out;
            }
            break;
        } else {
            *error = true;
            return out;
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++values == 4) {
            out.push_back(static_cast<char>(bits >> 16));
            out.push_back(static_cast<char>(bits >> 8));
            out.push_back(static_cast<char>(bits));
            bits = 0;
            values = 0;
        }
    }
    // A single leftover value holds 6 bits, too few for a byte. The groups completed before it
    // stay in the result.
    if (values == 1) {
        *error = true;
        return out;
    }
    if (values >= 2) {
        // Shifts a short group to where a full one would sit. For "QQ", bits is 16 * 64 + 16 =
        // 1040; shifted left by 12 and then right by 16 it gives 65, the letter A.
        bits <<= 6 * (4 - values);
        out.push_back(static_cast<char>(bits >> 16));
        if (values == 3) {
            out.push_back(static_cast<char>(bits >> 8));
        }
    }
    return out;
}

std::vector<std::string> referenceLines(const uint8_t *p, size_t n)
{
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < n) {
        size_t j = i;
        while (j < n && p[j] != '\r' && p[j] != '\n') {
            j++;
        }
        lines.emplace_back(reinterpret_cast<const char *>(p + i), j - i);
        if (j < n) {
            // Two break bytes count as one break only when they differ, so "\n\n" gives two empty
            // lines. A break at the very end starts no further line: "a\n" is just "a".
            j += (j + 1 < n && (p[j + 1] == '\r' || p[j + 1] == '\n') && p[j + 1] != p[j]) ? 2 : 1;
        }
        i = j;
    }
    return lines;
}

Jstream *openSource(Source *source, int64_t cacheSize)
{
    Jstream *stream = Jstream_createReadable("fuzz", source, sourceRead, nullptr, nullptr);
    Jstream_setCacheSize(stream, cacheSize);
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    uint8_t knobs = data[0];
    data++;
    size--;
    const size_t pieces[] = {1, 2, 3, 7, 64, 4096};
    const int64_t caches[] = {0, 1, 5, 16, 100, 65536};
    const size_t reads[] = {1, 2, 3, 5, 17, 4096};
    // The byte is read as three base-6 digits. For 255 they are 3, 0 and 1: pieces of 7, a cache
    // size of 0 and reads of 2.
    size_t piece = pieces[knobs % 6];
    int64_t cacheSize = caches[(knobs / 6) % 6];
    size_t readSize = reads[(knobs / 36) % 6];

    // base64
    {
        Source source = {data, size, 0, piece};
        Jstream *text = openSource(&source, cacheSize);
        Jstream *decoded = Jstream_createBase64(text);
        // Drops only the local reference; decoded goes on reading through text in the loop below.
        Jstream_release(text);
        std::string got;
        std::vector<char> buffer(readSize);
        int64_t n;
        while ((n = Jstream_read(decoded, buffer.data(), readSize)) > 0) {
            got.append(buffer.data(), static_cast<size_t>(n));
        }
        bool error = false;
        std::string want = referenceBase64(data, size, &error);
        // Bytes decoded ahead of an error must match too, and the stream must report its end even
        // when it failed.
        if (got != want || (Jstream_error(decoded) != 0) != error || !Jstream_eof(decoded)) {
            abort();
        }
        Jstream_release(decoded);
    }

    // lines
    {
        Source source = {data, size, 0, piece};
        Jstream *stream = openSource(&source, cacheSize);
        std::vector<std::string> got;
        std::string line;
        bool open = false;
        // The extra byte leaves room for the terminating NUL, so even a read size of 1 can make
        // progress.
        std::vector<char> buffer(readSize + 1);
        int64_t n;
        while ((n = Jstream_readLine(stream, buffer.data(), buffer.size())) > 0) {
            if (buffer[static_cast<size_t>(n)] != '\0') {
                abort();
            }
            bool ends = buffer[static_cast<size_t>(n) - 1] == '\n';
            // A line longer than the buffer comes in pieces: "ab" and then "c\n" are joined into
            // "abc", and only the piece with the LF closes the line.
            line.append(buffer.data(), static_cast<size_t>(ends ? n - 1 : n));
            open = true;
            if (ends) {
                got.push_back(line);
                line.clear();
                open = false;
            }
        }
        // Input that ends without a break leaves its last line open, and the reference counts that
        // line as well.
        if (open) {
            got.push_back(line);
        }
        // Every LF stored is a break, so the pieces join back unambiguously.
        if (got != referenceLines(data, size)) {
            abort();
        }
        Jstream_release(stream);
    }
    return 0;
}
