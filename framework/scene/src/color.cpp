/*
 * color.cpp -- colour texts of the scene widget: the nine names and the
 * "#" forms with one to four hex digits per channel. The Tcl forms of
 * colours (lists of numbers) are the widget's (lang/tcl).
 */
#include "scene/color.h"

#include <cstring>

namespace {

/* The name is held in the row: a table without addresses is not
 * rewritten by the loader at start-up. */
struct NamedColor {
    char name[8];
    uint8_t rgba[4];
};

const NamedColor kNames[] = {
    {"none", {0, 0, 0, 0}},         {"white", {255, 255, 255, 255}}, {"black", {0, 0, 0, 255}},
    {"red", {255, 0, 0, 255}},      {"green", {0, 255, 0, 255}},     {"blue", {0, 0, 255, 255}},
    {"yellow", {255, 255, 0, 255}}, {"cyan", {0, 255, 255, 255}},    {"magenta", {255, 0, 255, 255}},
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/* One channel of `width` digits scaled to a byte; -1 for a non-hex digit. */
int channel(const char *digits, int width)
{
    int value = 0;
    for (int i = 0; i < width; ++i) {
        int d = hexDigit(digits[i]);
        if (d < 0) {
            return -1;
        }
        value = value * 16 + d;
    }
    switch (width) {
    case 1: return value * 17;
    case 2: return value;
    case 3: return value >> 4;
    default: return value >> 8;
    }
}

} // namespace

int Scene_parseColor(const char *text, uint8_t rgba[4])
{
    if (text == nullptr || rgba == nullptr) {
        return -1;
    }
    if (text[0] != '#') {
        for (const NamedColor &named : kNames) {
            if (std::strcmp(text, named.name) == 0) {
                std::memcpy(rgba, named.rgba, 4);
                return 0;
            }
        }
        return -1;
    }
    const char *digits = text + 1;
    size_t length = std::strlen(digits);
    int width = 0;
    int groups = 3;
    switch (length) {
    case 3: width = 1; break;
    case 4: width = 1; groups = 4; break;
    case 6: width = 2; break;
    case 8: width = 2; groups = 4; break;
    case 9: width = 3; break;
    case 12: width = 4; break;
    case 16: width = 4; groups = 4; break;
    default: return -1;
    }
    uint8_t out[4] = {0, 0, 0, 255};
    for (int i = 0; i < groups; ++i) {
        int value = channel(digits + i * width, width);
        if (value < 0) {
            return -1;
        }
        out[i] = static_cast<uint8_t>(value);
    }
    std::memcpy(rgba, out, 4);
    return 0;
}
