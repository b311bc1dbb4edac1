/*
 * htmlpending.cpp -- subcommands whose layers this build does not carry yet:
 * they answer as an empty document would.
 */
#include "html.h"

int Jovhtml_nodeCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("node commands are not available", -1));
    return TCL_ERROR;
}
void HtmlNode_removeReplacement(HtmlWidget *, HtmlNode *) {}
void HtmlParser_reset(HtmlWidget *) {}
void HtmlParser_destroy(HtmlWidget *) {}
void HtmlText_destroyTags(HtmlWidget *) {}

static int notAvailable(HtmlWidget *w)
{
    Tcl_SetObjResult(w->interp, Tcl_NewStringObj("not available in this build", -1));
    return TCL_ERROR;
}
int HtmlWidget_cmdFragment(HtmlWidget *w, int, Tcl_Obj *const[]) { return notAvailable(w); }
int HtmlWidget_cmdHandler(HtmlWidget *w, int, Tcl_Obj *const[]) { return notAvailable(w); }
int HtmlWidget_cmdNode(HtmlWidget *, int, Tcl_Obj *const[]) { return TCL_OK; }
int HtmlWidget_cmdParse(HtmlWidget *w, int, Tcl_Obj *const[]) { return notAvailable(w); }
int HtmlWidget_cmdSearch(HtmlWidget *, int, Tcl_Obj *const[]) { return TCL_OK; }
int HtmlWidget_cmdTag(HtmlWidget *w, int, Tcl_Obj *const[]) { return notAvailable(w); }
int HtmlWidget_cmdText(HtmlWidget *w, int, Tcl_Obj *const[]) { return notAvailable(w); }
int HtmlWidget_cmdWrite(HtmlWidget *w, int, Tcl_Obj *const[]) { return notAvailable(w); }
int HtmlWidget_cmdBbox(HtmlWidget *w, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(w->interp, Tcl_NewStringObj("0 0 0 0", -1));
    return TCL_OK;
}
int HtmlWidget_cmdImage(HtmlWidget *w, int, Tcl_Obj *const[]) { return notAvailable(w); }
int HtmlWidget_cmdPrimitives(HtmlWidget *, int, Tcl_Obj *const[]) { return TCL_OK; }
int HtmlWidget_cmdStyleconfig(HtmlWidget *, int, Tcl_Obj *const[]) { return TCL_OK; }
int HtmlWidget_cmdStylereport(HtmlWidget *, int, Tcl_Obj *const[]) { return TCL_OK; }
int HtmlWidget_addStyle(HtmlWidget *, Tcl_Obj *, Tcl_Obj *, Tcl_Obj *, Tcl_Obj *, Tcl_Obj *errorVar)
{
    (void)errorVar;
    return TCL_OK;
}
