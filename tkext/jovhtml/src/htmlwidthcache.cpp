/*
 * htmlwidthcache.cpp -- the growing and the reset of the per-font width
 * cache (lookups are inline in htmlwidthcache.h).
 */
#include "htmlwidthcache.h"

#include "jovsal/assert.h"

void HtmlWidthCache::clear()
{
    slots_.clear();
    bytes_.clear();
    used_ = 0;
}

void HtmlWidthCache::insert(uint32_t h, const char *text, int length, int width)
{
    /* A length of 0 marks a free slot: an empty text would vanish and break probing. */
    JOV_ASSERT(length > 0 && text != nullptr);
    if (used_ >= MAX_ENTRIES) clear(); /* start over rather than grow without bound */
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        size_t mask = slots_.size() - 1;
        for (const Slot &s : old) {
            if (s.length == 0) continue;
            size_t i = s.hash & mask;
            while (slots_[i].length != 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    size_t mask = slots_.size() - 1;
    /* A power-of-two table at most half full: the probe below ends. */
    JOV_ASSERT((slots_.size() & mask) == 0 && used_ * 2 < slots_.size());
    size_t i = h & mask;
    while (slots_[i].length != 0) i = (i + 1) & mask;
    slots_[i] = Slot{h, (uint32_t)bytes_.size(), (uint32_t)length, width};
    bytes_.append(text, (size_t)length);
    used_++;
}
