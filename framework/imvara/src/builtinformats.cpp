/*
 * builtinformats.cpp -- the built-in format names, registered in their fixed
 * order when the process-wide registry is created. Codecs fill in their
 * operations as they join; until then a name claims no stream.
 */
#include "imvara_internal.h"

extern "C" int ImvaraSvg_registerFormats(ImvaraFormatRegistry *registry); /* format_svg.cpp */

extern "C" int Imvara_registerBuiltinFormats(ImvaraFormatRegistry *registry)
{
    static const char *const kNames[] = {"sjpeg", "webp", "png", "spng",
                                         "bmp",   "svg",  "gif", "bpg"};
    ImvaraJpeg_registerFormat(registry);
    for (const char *name : kNames)
        ImvaraFormatRegistry_register(registry, name);
    ImvaraSvg_registerFormats(registry);
    return 0;
}
