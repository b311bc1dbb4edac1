/*
 * glyph_fontdata.cpp -- the two built-in fonts, Roboto Regular and Roboto
 * Bold (Apache-2.0, from Debian's fonts-roboto-unhinted), linked as
 * read-only data at build time. The build gives their paths; the names
 * callers use are resolved in glyph_ft.cpp.
 */
#include "glyph_internal.h"

#ifndef SCENE_ROBOTO_REGULAR
#error "the build names the Roboto Regular font file (SCENE_ROBOTO_REGULAR)"
#endif
#ifndef SCENE_ROBOTO_BOLD
#error "the build names the Roboto Bold font file (SCENE_ROBOTO_BOLD)"
#endif

/* Each font is bracketed by a start and an end symbol; .incbin copies the
 * file's bytes as they are. */
asm(".pushsection .rodata.scenefonts, \"a\"\n"
    ".balign 16\n"
    ".globl sceneRobotoRegularData\n.hidden sceneRobotoRegularData\n"
    "sceneRobotoRegularData:\n"
    ".incbin \"" SCENE_ROBOTO_REGULAR "\"\n"
    ".globl sceneRobotoRegularEnd\n.hidden sceneRobotoRegularEnd\n"
    "sceneRobotoRegularEnd:\n"
    ".balign 16\n"
    ".globl sceneRobotoBoldData\n.hidden sceneRobotoBoldData\n"
    "sceneRobotoBoldData:\n"
    ".incbin \"" SCENE_ROBOTO_BOLD "\"\n"
    ".globl sceneRobotoBoldEnd\n.hidden sceneRobotoBoldEnd\n"
    "sceneRobotoBoldEnd:\n"
    ".byte 0\n"
    ".popsection\n");
