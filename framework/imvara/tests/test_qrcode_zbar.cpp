// QR Code symbols: sizes and capacity boundaries, refusals, and random
// payloads drawn with a quiet zone and decoded back by zbarimg (raw bytes,
// no charset guessing).
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

/* Writes the symbol as a PGM with a 4-module quiet zone, 4 px a module. */
void writeSymbol(ImvaraQRCodeEncoder *e, const std::string &path)
{
    // The 8 extra modules are the quiet zone, 4 on each side: a 21-module symbol gives (21 + 8) *
    // 4 = 116 pixels a side.
    int n = ImvaraQRCodeEncoder_getSize(e), scale = 4, side = (n + 8) * scale;
    std::string pgm = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            // Pixels 0 to 15 map to modules -4 to -1 and pixel 16 to module 0. The margin comes
            // out white only because getModule answers 0 outside the symbol, which
            // SizesAndCapacity checks.
            int mx = x / scale - 4, my = y / scale - 4;
            pgm += ImvaraQRCodeEncoder_getModule(e, mx, my) ? (char)0 : (char)255;
        }
    }
    writeFile(path, pgm.data(), pgm.size());
}

} // namespace

// One encoder serves the whole test, so each size check also shows what the previous call left
// behind.
TEST(QRCode, SizesAndCapacity)
{
    ImvaraQRCodeEncoder *e = ImvaraQRCodeEncoder_create();
    ASSERT_TRUE(e);
    EXPECT_EQ(ImvaraQRCodeEncoder_getSize(e), 0);
    ASSERT_EQ(ImvaraQRCodeEncoder_encodeText(e, "HELLO"), 0);
    EXPECT_EQ(ImvaraQRCodeEncoder_getSize(e), 21);
    EXPECT_EQ(ImvaraQRCodeEncoder_getModule(e, 0, 0), 1);
    // Module (7,7) lies in the light separator around the 7 x 7 finder pattern, whose dark corner
    // is (0,0).
    EXPECT_EQ(ImvaraQRCodeEncoder_getModule(e, 7, 7), 0);
    EXPECT_EQ(ImvaraQRCodeEncoder_getModule(e, 21, 0), 0);
    EXPECT_EQ(ImvaraQRCodeEncoder_getModule(e, -1, 0), 0);

    // Each pair is the longest accepted text and one character more. 7089 digits fit only in
    // numeric mode and 4296 letters only in alphanumeric mode, so the rows also prove the mode
    // choice.
    struct Row {
        char fill;
        int length;
        int size; // 0: refused
    } rows[] = {{'7', 7089, 177}, {'7', 7090, 0}, {'A', 4296, 177}, {'A', 4297, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.length);
        std::string text(r.length, r.fill);
        // The expected size also selects the status: 0 means -1 is due, and the symbol from the
        // row before must be gone.
        EXPECT_EQ(ImvaraQRCodeEncoder_encodeText(e, text.c_str()), r.size ? 0 : -1);
        EXPECT_EQ(ImvaraQRCodeEncoder_getSize(e), r.size);
    }
    std::vector<uint8_t> bytes(3919, 0xA5);
    EXPECT_EQ(ImvaraQRCodeEncoder_encodeBinary(e, bytes.data(), 2953), 0);
    EXPECT_EQ(ImvaraQRCodeEncoder_getSize(e), 177);
    EXPECT_EQ(ImvaraQRCodeEncoder_encodeBinary(e, bytes.data(), 2954), -1);
    EXPECT_EQ(ImvaraQRCodeEncoder_getSize(e), 0);
    EXPECT_EQ(ImvaraQRCodeEncoder_encodeBinary(e, bytes.data(), 3919), -1);
    EXPECT_EQ(ImvaraQRCodeEncoder_getSize(e), 0);
    // 17 bytes just fit the smallest symbol, 21 modules; 18 need the next one, 25.
    ASSERT_EQ(ImvaraQRCodeEncoder_encodeBinary(e, bytes.data(), 17), 0);
    EXPECT_EQ(ImvaraQRCodeEncoder_getSize(e), 21);
    // Empty input is refused before the old symbol is dropped, unlike input over capacity, which
    // resets the size to 0.
    EXPECT_EQ(ImvaraQRCodeEncoder_encodeBinary(e, bytes.data(), 0), -1);
    EXPECT_EQ(ImvaraQRCodeEncoder_getSize(e), 21); // the last symbol stays
    ASSERT_EQ(ImvaraQRCodeEncoder_encodeBinary(e, bytes.data(), 18), 0);
    EXPECT_EQ(ImvaraQRCodeEncoder_getSize(e), 25);
    EXPECT_EQ(ImvaraQRCodeEncoder_encodeText(nullptr, "x"), -1);
    ImvaraQRCodeEncoder_release(e);
}

TEST(QRCode, DecodedByZbar)
{
    TempDir dir;
    std::mt19937 rng(31);
    ImvaraQRCodeEncoder *e = ImvaraQRCodeEncoder_create();
    const char alnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    for (int i = 0; i < 30; i++) {
        SCOPED_TRACE(i);
        std::string payload;
        // This counts draws, not bytes: a word adds several, and its accented letters take more
        // than one each.
        int len = 1 + rng() % 120;
        for (int k = 0; k < len; k++) {
            switch (i % 4) {
            case 0:
                payload += (char)('0' + rng() % 10);
                break;
            case 1:
                // The -1 keeps the terminating NUL out of the draw, leaving indexes 0 to 44.
                payload += alnum[rng() % (sizeof alnum - 1)];
                break;
            case 3:
                payload += (char)(1 + rng() % 255);
                break; // binary without NUL
            default: {
                static const char *const words[] = {"grüße ", "日本 ", "plain ", "naïve "};
                payload += words[rng() % 4];
                break;
            }
            }
        }
        if (i % 4 == 3) {
            ASSERT_EQ(ImvaraQRCodeEncoder_encodeBinary(e, payload.data(), (int32_t)payload.size()), 0);
        } else {
            ASSERT_EQ(ImvaraQRCodeEncoder_encodeText(e, payload.c_str()), 0);
        }
        std::string name = "q";
        name += std::to_string(i);
        name += ".pgm";
        std::string path = dir.file(name);
        writeSymbol(e, path);
        std::string out = capture("zbarimg --raw -q -Sbinary " + path);
        // At most one newline is removed, since a binary payload may itself end in byte 10.
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        EXPECT_EQ(out, payload);
    }
    ImvaraQRCodeEncoder_release(e);
}
