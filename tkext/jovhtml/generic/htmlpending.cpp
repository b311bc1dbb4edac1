/*
 * htmlpending.cpp -- subcommands whose layers this build does not carry yet:
 * they answer as an empty document would.
 */
#include "html.h"

static int notAvailable(HtmlWidget *w)
{
    Tcl_SetObjResult(w->interp, Tcl_NewStringObj("not available in this build", -1));
    return TCL_ERROR;
}
int HtmlWidget_cmdImage(HtmlWidget *w, int, Tcl_Obj *const[]) { return notAvailable(w); }
