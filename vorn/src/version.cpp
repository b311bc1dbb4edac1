/*
 * version.cpp -- the engine's version texts.
 */
#include "vorn/version.h"

const char *Vorn_getVersion(void)
{
    return VORN_VERSION;
}
