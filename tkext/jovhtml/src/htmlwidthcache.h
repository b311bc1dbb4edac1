/*
 * htmlwidthcache.h -- widths of short strings measured once per font. Text
 * layout measures every word of a document; most words repeat, and asking
 * Tk for each costs a glyph lookup per character. The cache answers with the
 * width Tk gave the first time, so layout results are the same. It holds no
 * font itself: each font record owns one.
 */
#ifndef JOVHTML_HTMLWIDTHCACHE_H
#define JOVHTML_HTMLWIDTHCACHE_H

#include <cstdint>
#include <string>
#include <vector>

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

private:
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
};

#endif /* JOVHTML_HTMLWIDTHCACHE_H */
