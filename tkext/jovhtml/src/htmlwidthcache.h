/*
 * htmlwidthcache.h -- widths of short strings measured once per font. Text
 * layout measures every word of a document; most words repeat, and asking
 * Tk for each costs a glyph lookup per character. The cache answers with the
 * width Tk gave the first time, so layout results are the same. It holds no
 * font itself: each font record owns one.
 *
 * With the ASCII table on, printable ASCII strings are answered as the sum
 * of their characters' advances. That is how Tk measures on X11 (Xft adds
 * the advance of each character: no kerning, no ligatures), but the table
 * is used only for a font that shows it: once, when it has been asked for
 * some strings (ASCII_AFTER), the whole printable range and pairs that kern or join in other renderers are
 * measured in one piece and must give the sums. Any other font, and any
 * string with other bytes, takes the measured path as before.
 */
#ifndef JOVHTML_HTMLWIDTHCACHE_H
#define JOVHTML_HTMLWIDTHCACHE_H

#include <climits>
#include <cstdint>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class HtmlWidthCache {
public:
    /* Longest string kept (bytes); longer ones are measured every time. */
    static constexpr int MAX_LENGTH = 64;
    /* Entries kept before the cache starts over (bounds its memory). */
    static constexpr size_t MAX_ENTRIES = 16384;

    /* The width of text[0..length): the cached one, else measure(text,
     * length), which is then kept. */
    template <class Measure>
    int width(const char *text, int length, Measure measure)
    {
        if (ascii_ != Ascii::Off && length > 0) {
            if (ascii_ == Ascii::Unknown && ++asked_ >= ASCII_AFTER) learnAscii(measure);
            int sum;
            if (asciiWidth(text, length, &sum)) return sum;
        }
        if (length <= 0 || length > MAX_LENGTH) return measure(text, length);
        uint32_t h = hash(text, length);
        if (!slots_.empty()) {
            size_t mask = slots_.size() - 1;
            for (size_t i = h & mask;; i = (i + 1) & mask) {
                const Slot &s = slots_[i];
                if (s.length == 0) break;
                if (s.hash == h && s.length == (uint32_t)length && same(bytes_.data() + s.offset, text, length))
                    return s.width;
            }
        }
        int w = measure(text, length);
        insert(h, text, length, w);
        return w;
    }

    void clear();
    size_t size() const { return used_; }

    /* Strings a font is asked for before its table is made: the check
     * costs some hundred measures, which a font used for a few words only
     * never repays. */
    static constexpr int ASCII_AFTER = 64;

    /* Turns the ASCII table on: the ASCII_AFTER-th width() then checks
     * whether the font's widths add up (see above). */
    void enableAscii()
    {
        if (ascii_ == Ascii::Off) ascii_ = Ascii::Unknown;
    }
    /* True once the check passed and ASCII strings are summed. */
    bool asciiSummed() const { return ascii_ == Ascii::Summed; }
    /* The width of a printable ASCII string from the table: false (and
     * nothing set) unless the table is in use, every byte is printable
     * ASCII and the sum fits an int. */
    bool asciiWidth(const char *text, int length, int *width) const
    {
        if (ascii_ != Ascii::Summed) return false;
        if (pitch_ > 0) {
            /* Every printable character as wide: the width is the count,
             * once the bytes are known to be printable. */
            if (!printable(text, length) || (long long)length * pitch_ > INT_MAX) return false;
            *width = length * pitch_;
            return true;
        }
        /* Four sums side by side: one chain of additions would wait on
         * each table load in turn. */
        long long s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        const unsigned char *p = (const unsigned char *)text;
        int i = 0;
        for (; i + 4 <= length; i += 4) {
            unsigned c0 = p[i] - 0x20u, c1 = p[i + 1] - 0x20u, c2 = p[i + 2] - 0x20u, c3 = p[i + 3] - 0x20u;
            if ((c0 >= ASCII_COUNT) | (c1 >= ASCII_COUNT) | (c2 >= ASCII_COUNT) | (c3 >= ASCII_COUNT)) return false;
            s0 += advance_[c0];
            s1 += advance_[c1];
            s2 += advance_[c2];
            s3 += advance_[c3];
        }
        for (; i < length; i++) {
            unsigned c = p[i] - 0x20u;
            if (c >= ASCII_COUNT) return false;
            s0 += advance_[c];
        }
        long long sum = s0 + s1 + s2 + s3;
        if (sum > INT_MAX) return false;
        *width = (int)sum;
        return true;
    }

    /* The strings measured whole by the check, besides the printable range:
     * pairs that kern or form ligatures where a renderer does either. */
    static constexpr const char *ASCII_PROBES[] = {"AV", "AW", "AY", "LT", "LV", "LY", "PA", "P.", "Ta", "Te",
                                                   "To", "Tr", "Ty", "VA", "Va", "WA", "Wa", "Ya", "Yo", "fi",
                                                   "fl", "ff", "ffi", "r.", "y.", "''", "--", "T.", "F,", "L'"};

private:
    static constexpr unsigned ASCII_COUNT = 0x7Fu - 0x20u; /* ' ' .. '~' */

    /* True when every byte is printable ASCII (sixteen at a time). */
    static bool printable(const char *text, int length)
    {
        const unsigned char *p = (const unsigned char *)text;
        int i = 0;
#if defined(__SSE2__)
        const __m128i below = _mm_set1_epi8(0x1F), above = _mm_set1_epi8(0x7F);
        for (; i + 16 <= length; i += 16) {
            __m128i v = _mm_loadu_si128((const __m128i *)(p + i));
            /* signed: the bytes from 0x80 are negative, below 0x20 */
            __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
            if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
        }
#endif
        for (; i < length; i++) {
            if (p[i] - 0x20u >= ASCII_COUNT) return false;
        }
        return true;
    }
    enum class Ascii : unsigned char { Off, Unknown, Summed, Measured };

    template <class Measure>
    void learnAscii(Measure measure)
    {
        ascii_ = Ascii::Measured;
        char all[ASCII_COUNT];
        long long total = 0;
        for (unsigned c = 0; c < ASCII_COUNT; c++) {
            all[c] = (char)(0x20u + c);
            advance_[c] = measure(&all[c], 1);
            if (advance_[c] < 0) return;
            total += advance_[c];
        }
        if (measure(all, (int)ASCII_COUNT) != total) return;
        for (const char *probe : ASCII_PROBES) {
            long long sum = 0;
            int n = 0;
            for (; probe[n] != '\0'; n++) sum += advance_[(unsigned char)probe[n] - 0x20u];
            if (measure(probe, n) != sum) return;
        }
        pitch_ = advance_[0];
        for (unsigned c = 1; c < ASCII_COUNT; c++) {
            if (advance_[c] != pitch_) pitch_ = 0;
        }
        ascii_ = Ascii::Summed;
    }

    struct Slot {
        uint32_t hash = 0;
        uint32_t offset = 0;
        uint32_t length = 0; /* 0: empty */
        int width = 0;
    };
    /* Keys are short words: a plain loop beats a call to memcmp. */
    static bool same(const char *a, const char *b, int length)
    {
        for (int i = 0; i < length; i++)
            if (a[i] != b[i]) return false;
        return true;
    }
    static uint32_t hash(const char *text, int length)
    {
        uint32_t h = 2166136261u; /* FNV-1a */
        for (int i = 0; i < length; i++) h = (h ^ (unsigned char)text[i]) * 16777619u;
        return h;
    }
    void insert(uint32_t h, const char *text, int length, int width);

    std::vector<Slot> slots_; /* open addressing, size a power of two, at most half full */
    std::string bytes_;       /* the keys, back to back */
    size_t used_ = 0;
    Ascii ascii_ = Ascii::Off;
    int asked_ = 0;
    int pitch_ = 0; /* the one advance of a fixed-pitch font, else 0 */
    int advance_[ASCII_COUNT] = {};
};

#endif /* JOVHTML_HTMLWIDTHCACHE_H */
