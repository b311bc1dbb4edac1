/*
 * vgkit_font.cpp -- the vector kit's font stash.
 */
#include "vgkit_int.h"

void vgkFontStashDelete(VgkFontStash *) {}
