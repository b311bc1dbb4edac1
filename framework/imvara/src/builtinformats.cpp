/*
 * builtinformats.cpp -- the built-in format names, registered in their fixed
 * order (also the probing order) when the process-wide registry is created,
 * then each codec fills in its record. "sjpeg" is a reserved name only.
 */
#include "imvara_internal.h"

extern "C" ImvaraFormat *ImvaraSjpeg_registerFormat(ImvaraFormatRegistry *registry)
{
    return ImvaraFormatRegistry_register(registry, "sjpeg");
}

extern "C" int Imvara_registerBuiltinFormats(ImvaraFormatRegistry *registry)
{
    static const char *const kNames[] = {"sjpeg", "webp", "png", "spng", "bmp", "svg", "gif", "bpg"};
    ImvaraJpeg_registerFormat(registry);
    for (const char *name : kNames) {
        ImvaraFormatRegistry_register(registry, name);
    }
    ImvaraSjpeg_registerFormat(registry);
    ImvaraWebp_registerFormat(registry);
    ImvaraPng_registerFormat(registry);
    ImvaraSpng_registerFormat(registry);
    ImvaraBmp_registerFormat(registry);
    ImvaraSvg_registerFormat(registry);
    ImvaraGif_registerFormat(registry);
    ImvaraBpg_registerFormat(registry);
    return 0;
}
