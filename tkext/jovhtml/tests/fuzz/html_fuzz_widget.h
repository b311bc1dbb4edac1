// html_fuzz_widget.h -- what the widget's fuzz targets share: a private Xvfb
// display, one Tcl interpreter with Tk and the html package, and one widget
// `.h` that every input is given to (its images are all one 2 x 2 photo).
// The widget is the real one, so the tree builder, the style pass and
// layout run as in the engine.
#pragma once

#include <tcl.h>
#include <tk.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "jovhtml/jovhtml.h"
#include "xvfb.h"

namespace html_fuzz {

/* The interpreter with `.h` made, started on the first call; the process
 * ends when the display or a package cannot be had (nothing to fuzz). */
inline Tcl_Interp *interp()
{
    static XvfbServer *display = nullptr;
    static Tcl_Interp *interp = nullptr;
    if (interp != nullptr) return interp;
    display = new XvfbServer("1024x768x24");
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *i = Tcl_CreateInterp();
    if (!display->ok() || Tcl_Init(i) != TCL_OK || Tk_Init(i) != TCL_OK || Jovhtml_Init(i) != TCL_OK ||
        Tcl_Eval(i, "proc onePixel {uri} {\n"
                    "    set p [image create photo -width 2 -height 2]\n"
                    "    $p put {{red blue} {green yellow}} -to 0 0 2 2\n"
                    "    return $p\n"
                    "}\n"
                    "html .h -width 800 -height 600 -imagecmd onePixel; pack .h; update") != TCL_OK) {
        fprintf(stderr, "html fuzz: no display or package: %s\n", Tcl_GetStringResult(i));
        exit(1);
    }
    interp = i;
    return interp;
}

/* Runs script with $doc set to the input's bytes (as Latin-1 characters, so
 * every byte value reaches the widget). Errors of the script are answers,
 * not faults. */
inline void run(const uint8_t *data, size_t size, const char *script)
{
    Tcl_Interp *i = interp();
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(Tcl_GetEncoding(nullptr, "iso8859-1"), reinterpret_cast<const char *>(data),
                             (int)size, &ds);
    Tcl_SetVar(i, "doc", Tcl_DStringValue(&ds), TCL_GLOBAL_ONLY);
    Tcl_DStringFree(&ds);
    Tcl_Eval(i, script);
    Tcl_ResetResult(i);
}

} // namespace html_fuzz

/* Tcl's and fontconfig's process-lifetime caches are not leaks. */
extern "C" const char *__lsan_default_options()
{
    return "detect_leaks=0";
}
