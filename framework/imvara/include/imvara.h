/*
 * imvara.h -- the image library core: colour modes and pixel conversion,
 * rectangles and intervals, colours and the colour parser, palettes,
 * bitmaps over renderers, their records and their tensor export.
 *
 * The umbrella header of the imvara library; every operation has C linkage.
 * Codecs, the Tcl package and the drawing layers build on what it declares.
 */
#ifndef IMVARA_H
#define IMVARA_H

#include "imvara/base.h"
#include "imvara/colormode.h"
#include "imvara/rect.h"
#include "imvara/color.h"
#include "imvara/palette.h"
#include "imvara/compose.h"
#include "imvara/bitmap.h"
#include "imvara/records.h"
#include "imvara/draw.h"
#include "imvara/transform.h"
#include "imvara/format.h"
#include "imvara/region.h"
#include "imvara/qrcode.h"
#include "imvara/shapes.h"
#include "imvara/font.h"
#include "imvara/jpeg.h"
#include "imvara/codecs.h"
#include "imvara/svgformat.h"

#endif /* IMVARA_H */
