// Palettes: sizes, entries and the transparent index; the exact search
// against brute force and the fast search after entries change.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Destroys the palette when its pointer leaves scope, which also covers a failed ASSERT, since
// that returns from the test early.
struct PaletteFree {
    void operator()(ImvaraPalette *p) const { ImvaraPalette_destroy(p); }
};
using PalettePtr = std::unique_ptr<ImvaraPalette, PaletteFree>;

// Reference answer for the searches: scans all entries by squared RGB distance. The strict
// comparison keeps the lowest index on a tie, and an empty palette gives -1. The starting value of
// 1 << 30 exceeds the largest possible distance, 3 * 255 * 255 = 195075. It does not skip the
// transparent entry, so compare against it only while none is set.
int bruteNearest(const ImvaraPalette *p, int r, int g, int b)
{
    int best = -1, bestD = 1 << 30;
    for (int i = 0; i < ImvaraPalette_getCount(p); i++) {
        uint8_t er, eg, eb;
        ImvaraPalette_getEntry(p, i, &er, &eg, &eb);
        int d = (r - er) * (r - er) + (g - eg) * (g - eg) + (b - eb) * (b - eb);
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

} // namespace

TEST(Palette, EntriesAndSize)
{
    PalettePtr p(ImvaraPalette_create());
    ASSERT_TRUE(p);
    EXPECT_EQ(ImvaraPalette_getCount(p.get()), 0);
    EXPECT_EQ(ImvaraPalette_getTransparent(p.get()), -1);
    EXPECT_EQ(ImvaraPalette_setSize(p.get(), 0), -1);
    EXPECT_EQ(ImvaraPalette_setSize(p.get(), 257), -1);
    ASSERT_EQ(ImvaraPalette_setSize(p.get(), 16), 0);
    uint8_t r, g, b;
    // New entries are opaque black, never unset memory.
    EXPECT_EQ(ImvaraPalette_getEntry(p.get(), 15, &r, &g, &b), 15);
    // The OR is 0 only when all three channels are 0.
    EXPECT_EQ(r | g | b, 0);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(ImvaraPalette_setEntry(p.get(), i, i * 16, 255, 7), i);
    }
    EXPECT_EQ(ImvaraPalette_setEntry(p.get(), 16, 0, 0, 0), -1);
    EXPECT_EQ(ImvaraPalette_getEntry(p.get(), -1, &r, &g, &b), -1);
    // Shrinking to 4 keeps entries 0 to 3, so entry 3 still has red 3 * 16 = 48 after growing
    // back, while entry 4, whose red was 64, must return as black.
    ASSERT_EQ(ImvaraPalette_setSize(p.get(), 4), 0);
    ASSERT_EQ(ImvaraPalette_setSize(p.get(), 16), 0);
    ImvaraPalette_getEntry(p.get(), 3, &r, &g, &b);
    EXPECT_EQ(r, 48);
    ImvaraPalette_getEntry(p.get(), 4, &r, &g, &b);
    EXPECT_EQ(r | g | b, 0); // dropped by the shrink
    // Entries are four bytes with alpha last, so byte 19 is the alpha of the recreated entry 4.
    EXPECT_EQ(ImvaraPalette_getEntries(p.get())[4 * 4 + 3], 255);

    // A negative index is accepted and clears the setting, whereas 16, one past the last entry, is
    // refused.
    EXPECT_EQ(ImvaraPalette_setTransparent(p.get(), -5), 0);
    EXPECT_EQ(ImvaraPalette_getTransparent(p.get()), -1);
    EXPECT_EQ(ImvaraPalette_setTransparent(p.get(), 16), -1);
    EXPECT_EQ(ImvaraPalette_setTransparent(p.get(), 3), 0);

    PalettePtr copy(ImvaraPalette_duplicate(p.get()));
    EXPECT_EQ(ImvaraPalette_getCount(copy.get()), 16);
    EXPECT_EQ(ImvaraPalette_getTransparent(copy.get()), 3);

    PalettePtr full(ImvaraPalette_create());
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(ImvaraPalette_append(full.get(), i, i, i), i);
    }
    EXPECT_EQ(ImvaraPalette_append(full.get(), 0, 0, 0), -1);
    EXPECT_EQ(ImvaraPalette_getCount(nullptr), 0);
    EXPECT_EQ(ImvaraPalette_findNearest(nullptr, 0, 0, 0), -1);
}

TEST(Palette, NearestAgainstBruteForce)
{
    PalettePtr bw(ImvaraPalette_create());
    ImvaraPalette_append(bw.get(), 0, 0, 0);
    ImvaraPalette_append(bw.get(), 255, 255, 255);
    // White is nearer by a little: 3 * 127 * 127 = 48387 against 3 * 128 * 128 = 49152 for black.
    EXPECT_EQ(ImvaraPalette_findNearest(bw.get(), 128, 128, 128), 1);
    PalettePtr twins(ImvaraPalette_create());
    ImvaraPalette_append(twins.get(), 9, 9, 9);
    ImvaraPalette_append(twins.get(), 9, 9, 9);
    EXPECT_EQ(ImvaraPalette_findNearest(twins.get(), 0, 0, 0), 0);

    std::mt19937 rng(42);
    for (int round = 0; round < 50; round++) {
        PalettePtr p(ImvaraPalette_create());
        int n = 1 + rng() % 256;
        for (int i = 0; i < n; i++) {
            // Few distinct values so that ties happen.
            ImvaraPalette_append(p.get(), (rng() % 8) * 32, (rng() % 8) * 32, (rng() % 8) * 32);
        }
        for (int q = 0; q < 200; q++) {
            int r = rng() % 256, g = rng() % 256, b = rng() % 256;
            // Indices are compared, not distances, so the exact search must also settle ties on
            // the lowest index.
            ASSERT_EQ(ImvaraPalette_findNearest(p.get(), r, g, b), bruteNearest(p.get(), r, g, b));
        }
    }
}

TEST(Palette, FastSearchSeesChanges)
{
    // A well-separated palette: the corners of the RGB cube.
    PalettePtr p(ImvaraPalette_create());
    // Bits 0, 1 and 2 of the index switch red, green and blue, so entry 1 is red and entry 4 is
    // blue.
    for (int i = 0; i < 8; i++) {
        ImvaraPalette_append(p.get(), i & 1 ? 255 : 0, i & 2 ? 255 : 0, i & 4 ? 255 : 0);
    }
    // These queries must run before entry 1 changes, so that anything the search kept from the old
    // colours could show up afterwards.
    EXPECT_EQ(ImvaraPalette_findNearestFast(p.get(), 250, 10, 10), 1);
    EXPECT_EQ(ImvaraPalette_findNearestFast(p.get(), 10, 10, 250), 4);
    // Entry 1 moves far away: the fast search must not still answer it.
    ImvaraPalette_setEntry(p.get(), 1, 128, 128, 128);
    std::mt19937 rng(3);
    for (int q = 0; q < 2000; q++) {
        int r = rng() % 256, g = rng() % 256, b = rng() % 256;
        int fast = ImvaraPalette_findNearestFast(p.get(), r, g, b);
        int exact = bruteNearest(p.get(), r, g, b);
        // Stops before a negative index reaches getEntry, which would leave the channels unset.
        ASSERT_GE(fast, 0);
        uint8_t fr, fg, fb, er, eg, eb;
        ImvaraPalette_getEntry(p.get(), fast, &fr, &fg, &fb);
        ImvaraPalette_getEntry(p.get(), exact, &er, &eg, &eb);
        // Near the corners (well inside each cell) the answer is exact.
        if (exact != 1 && (er == 0 ? r < 40 : r > 215) && (eg == 0 ? g < 40 : g > 215) &&
            (eb == 0 ? b < 40 : b > 215)) {
            // Queries whose nearest entry is the moved one are skipped: (230, 20, 10) is 35992
            // from the grey but 53400 from black.
            ASSERT_EQ(fast, exact) << r << " " << g << " " << b;
        }
    }
    EXPECT_EQ(ImvaraPalette_findNearestFast(p.get(), 128, 128, 128), 1);
    // The transparent entry is left out of the tree.
    ImvaraPalette_setTransparent(p.get(), 0);
    // Black is entry 0's own colour, so only leaving that entry out can give another index.
    EXPECT_NE(ImvaraPalette_findNearestFast(p.get(), 0, 0, 0), 0);
    // Two entries: the plane is exact.
    PalettePtr two(ImvaraPalette_create());
    ImvaraPalette_append(two.get(), 10, 200, 30);
    ImvaraPalette_append(two.get(), 90, 20, 250);
    for (int q = 0; q < 1000; q++) {
        int r = rng() % 256, g = rng() % 256, b = rng() % 256;
        // Ties count here too: (0, 1, 69) is 41222 from both entries, and the reference picks 0.
        ASSERT_EQ(ImvaraPalette_findNearestFast(two.get(), r, g, b), bruteNearest(two.get(), r, g, b));
    }
    PalettePtr empty(ImvaraPalette_create());
    EXPECT_EQ(ImvaraPalette_findNearestFast(empty.get(), 1, 2, 3), -1);
}
