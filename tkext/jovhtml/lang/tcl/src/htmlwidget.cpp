/*
 * htmlwidget.cpp -- the html widget: its record and options, the widget
 * command and its dispatch, the deferred-work machinery that batches
 * restyle, layout, repaint and scrolling into one idle callback, damage
 * rectangles, scrolling, reset, window events and destruction. The document
 * tree, parser, style engine, layout and drawing live in their own files and
 * are reached through the calls declared in html.h.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <array>
#include <new>
#include <string_view>

#include "html.h"
#include "htmlevent.h"
#include "htmlengine.h"
#include "jovhtml_platform.h"
#include "jovsal/assert.h"
#include "jovsal/texttable.hpp"

namespace {

/* Option groups: what a change of the option makes the widget do. */
enum : int {
    // Only asks Tk for the new requested size. configureWidget adds a layout request when the
    // layout width comes from -width rather than from the window.
    GEOMETRY = 1,
    // Makes configureWidget parse -fonttable again. A list that does not parse fails the whole
    // configure and, after creation, puts the previous option values back.
    FONTTABLE = 2,
    // Clears the canvas and the cached values of the nodes, then asks for restyle, repaint and
    // layout from the root. The first configuration skips this, though its mask has all bits set.
    FULLRESTYLE = 4,
    // Tested only inside the FULLRESTYLE branch of configureWidget, so an option row must carry
    // both bits for the fonts to be dropped.
    FONTDROP = 8,
    // Asks for a new layout from the root without a restyle, for options that affect where boxes
    // go but not the computed style.
    RELAYOUT = 16,
};

// Tk stores the index of the matched word in the option field, so the order matters:
// loadDefaultStyle tests for mode 0, which is "quirks".
const char *const modeStrings[] = {"quirks", "almost standards", "standards", nullptr};
const char *const parseModeStrings[] = {"html", "xhtml", "xml", nullptr};

// The two macros fill the object offset and the internal offset of a Tk_OptionSpec row. This one
// keeps the Tcl_Obj itself and marks the internal form unused with -1; OPT_INT does the reverse
// and serves every converted value, the doubles as well as the integers.
#define OPT_OBJ(field) offsetof(HtmlOptions, field), -1
#define OPT_INT(field) -1, offsetof(HtmlOptions, field)

// The row order matters: Jovhtml_widgetCreate writes the default of -defaultstyle through index 6,
// so a row added or removed before it must change that index too. The last number of a row is its
// mask of option groups, handed back by Tk_SetOptions; 0 means the value is stored and nothing is
// scheduled. Rows with TK_OPTION_NULL_OK store an empty value as a null pointer, which is why the
// command options are compared with nullptr before use.
Tk_OptionSpec optionSpecs[] = {
    {TK_OPTION_PIXELS, "-height", "height", "Height", "600", OPT_INT(height), 0, nullptr, GEOMETRY},
    {TK_OPTION_PIXELS, "-width", "width", "Width", "800", OPT_INT(width), 0, nullptr, GEOMETRY},
    {TK_OPTION_PIXELS, "-yscrollincrement", "yScrollIncrement", "ScrollIncrement", "20", OPT_INT(yscrollincrement), 0,
     nullptr, 0},
    {TK_OPTION_PIXELS, "-xscrollincrement", "xScrollIncrement", "ScrollIncrement", "20", OPT_INT(xscrollincrement), 0,
     nullptr, 0},
    {TK_OPTION_STRING, "-xscrollcommand", "xScrollCommand", "ScrollCommand", "", OPT_OBJ(xscrollcommand),
     TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_STRING, "-yscrollcommand", "yScrollCommand", "ScrollCommand", "", OPT_OBJ(yscrollcommand),
     TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_STRING, "-defaultstyle", "defaultStyle", "DefaultStyle", nullptr, OPT_OBJ(defaultstyle), 0, nullptr, 0},
    {TK_OPTION_DOUBLE, "-fontscale", "fontScale", "FontScale", "1.0", OPT_INT(fontscale), 0, nullptr,
     FULLRESTYLE | FONTDROP},
    {TK_OPTION_STRING, "-fonttable", "fontTable", "FontTable", "8 9 10 11 13 15 17", OPT_OBJ(fonttable), 0, nullptr,
     FONTTABLE | FULLRESTYLE},
    {TK_OPTION_BOOLEAN, "-forcefontmetrics", "forceFontMetrics", "ForceFontMetrics", "1", OPT_INT(forcefontmetrics), 0,
     nullptr, FULLRESTYLE | FONTDROP},
    {TK_OPTION_BOOLEAN, "-forcewidth", "forceWidth", "ForceWidth", "0", OPT_INT(forcewidth), 0, nullptr, RELAYOUT},
    {TK_OPTION_BOOLEAN, "-imagecache", "imageCache", "ImageCache", "1", OPT_INT(imagecache), 0, nullptr, FULLRESTYLE},
    {TK_OPTION_BOOLEAN, "-imagepixmapify", "imagePixmapify", "ImagePixmapify", "0", OPT_INT(imagepixmapify), 0,
     nullptr, 0},
    {TK_OPTION_STRING, "-imagecmd", "imageCmd", "ImageCmd", "", OPT_OBJ(imagecmd), TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_STRING_TABLE, "-mode", "mode", "Mode", "standards", OPT_INT(mode), 0, (void *)modeStrings, 0},
    {TK_OPTION_STRING_TABLE, "-parsemode", "parsemode", "Parsemode", "html", OPT_INT(parsemode), 0,
     (void *)parseModeStrings, 0},
    {TK_OPTION_BOOLEAN, "-shrink", "shrink", "Shrink", "0", OPT_INT(shrink), 0, nullptr, FULLRESTYLE},
    {TK_OPTION_DOUBLE, "-zoom", "zoom", "Zoom", "1.0", OPT_INT(zoom), 0, nullptr, FULLRESTYLE | FONTDROP},
    {TK_OPTION_BOOLEAN, "-enablelayout", "enableLayout", "EnableLayout", "1", OPT_INT(enablelayout), 0, nullptr,
     FULLRESTYLE},
    {TK_OPTION_BOOLEAN, "-layoutcache", "layoutCache", "LayoutCache", "1", OPT_INT(layoutcache), 0, nullptr, RELAYOUT},
    {TK_OPTION_STRING, "-logcmd", "logCmd", "LogCmd", "", OPT_OBJ(logcmd), TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_STRING, "-timercmd", "timerCmd", "TimerCmd", "", OPT_OBJ(timercmd), TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_END, nullptr, nullptr, nullptr, nullptr, -1, -1, 0, nullptr, 0},
};

void runDeferred(ClientData clientData);

// Has the signature Tcl_EventuallyFree wants. It runs once the last Tcl_Preserve on the record is
// released, so code further up the stack may still read the record after teardown.
void freeWidget(char *memory)
{
    delete reinterpret_cast<HtmlWidget *>(memory);
}

// Gives null for a null node, which logCallback prints as an empty word.
Tcl_Obj *nodeWord(HtmlWidget *w, HtmlNode *node)
{
    Tcl_Obj *name = node != nullptr ? HtmlNode_command(w, node) : nullptr;
    return name;
}

/* Merges `node` into the pending node `*pending` so that a walk in document
 * order from the result covers both. */
void mergePending(HtmlNode **pending, HtmlNode *node)
{
    if (*pending == nullptr) {
        *pending = node;
        return;
    }
    // Every ancestor of the pending node is compared with every ancestor of the new one. If one
    // node contains the other, the container wins. Otherwise the search stops where the two paths
    // are siblings: with children A and B of P, A pending and a new node inside B, the pair A and
    // B share the parent P, and A stays pending because it comes first among the children.
    for (HtmlNode *a = *pending; a != nullptr; a = a->parent) {
        HtmlNode *prevB = nullptr;
        for (HtmlNode *b = node; b != nullptr; prevB = b, b = b->parent) {
            if (a == b) {
                *pending = a;
                return;
            }
            if (a->parent != nullptr && a->parent == b->parent) {
                /* Two different children of one parent: the earlier one. */
                for (HtmlNode *child : a->parent->children) {
                    if (child == a || child == b) {
                        *pending = child;
                        return;
                    }
                }
            }
        }
        (void)prevB;
    }
    /* No common ancestor (different trees): restyle from the root. */
    while (node->parent != nullptr) {
        node = node->parent;
    }
    *pending = node;
}

void freeDamage(HtmlWidget *w)
{
    while (w->damage != nullptr) {
        HtmlDamage *next = w->damage->next;
        delete w->damage;
        w->damage = next;
    }
}

// Turns a scroll position into the two fractions of an xview or yview answer. Position 300 in a
// window of 400 over a canvas of 1000 gives 0.3 and 0.7. A canvas that fits the window, or an
// empty one, gives 0 and 1, which also avoids dividing by zero.
int scrollFractions(int position, int extent, int total, double *first, double *last)
{
    if (extent < total && total > 0) {
        *first = (double)position / total;
        double l = (double)(position + extent) / total;
        *last = l < 1.0 ? l : 1.0;
    } else {
        *first = 0.0;
        *last = 1.0;
    }
    return 0;
}

/* The steps of one deferred run. */
void logCallback(HtmlWidget *w)
{
    if (!HtmlWidget_logging(w)) {
        return;
    }
    // Copied before the node names are asked for, so the line shows the flags the run began with.
    unsigned f = w->flags;
    Tcl_Obj *dyn = nodeWord(w, w->pendingDynamic);
    Tcl_Obj *res = nodeWord(w, w->pendingRestyle);
    HtmlWidget_log(w, "CALLBACK", "flags=( %s%s%s%s%s) pDynamic=%s pRestyle=%s scroll=(+%d+%d) ",
                   (f & HTML_DYNAMIC) ? "Dynamic " : "", (f & HTML_RESTYLE) ? "Style " : "",
                   (f & HTML_LAYOUT) ? "Layout " : "", (f & HTML_DAMAGE) ? "Damage " : "",
                   (f & HTML_SCROLL) ? "Scroll " : "", dyn ? Tcl_GetString(dyn) : "", res ? Tcl_GetString(res) : "",
                   w->pendingScrollX, w->pendingScrollY);
}

// Brings the view back inside the canvas, for instance after a layout made it shorter. With a
// canvas height of 500, a window height of 400 and scrollY 300, maxY is 100 and a scroll to 100 is
// requested. It only sets the pending position and the flag, so the move itself happens in a later
// run.
void clampScroll(HtmlWidget *w)
{
    int x = w->scrollX;
    int y = w->scrollY;
    int maxX = w->canvasWidth - Tk_Width(w->tkwin);
    int maxY = w->canvasHeight - Tk_Height(w->tkwin);
    if (x > maxX) x = maxX;
    // Tested after the upper bound, because maxX is negative when the canvas is narrower than the
    // window and the result must then be 0.
    if (x < 0) x = 0;
    if (y > maxY) y = maxY;
    if (y < 0) y = 0;
    if (x != w->scrollX || y != w->scrollY) {
        w->pendingScrollX = x;
        w->pendingScrollY = y;
        HtmlWidget_setFlags(w, HTML_SCROLL);
    }
}

/* Runs the deferred work; a forced run stops after the layout step. */
void deferredRun(HtmlWidget *w, bool forced)
{
    // Declared before the walk so that it is destroyed after it: walkDepth is already back down
    // when this hold ends and settle runs the edits queued during the run. Swapping the two would
    // leave those edits waiting.
    HtmlBusy hold(w);
    HtmlWalk walk(w);
    logCallback(w);
    // The log command is a script and may have destroyed the window. The same test follows the
    // later steps, since each can reach scripts; the hold keeps the record readable for it.
    if (w->deleted) {
        return;
    }
    /* Fonts, images and drawing of a hostile document never end the
     * process with an X error. */
    HtmlXErrorTrap trap(w->tkwin != nullptr ? Tk_Display(w->tkwin) : nullptr);
    // Makes HtmlWidget_forceDeferred return at once when a callback of this run asks for up to
    // date results, instead of starting a second run inside the first.
    w->inDeferred = true;

    if (w->flags & HTML_DYNAMIC) {
        HtmlNode *node = w->pendingDynamic;
        // Both the pending node and the flag are cleared before the engine is called, so a dynamic
        // request made during the call is kept for a later run rather than wiped.
        w->pendingDynamic = nullptr;
        w->flags &= ~HTML_DYNAMIC;
        HtmlEngine_dynamic(w, node);
    }
    if (w->deleted) return;
    if (w->flags & HTML_RESTYLE) {
        HtmlNode *node = w->pendingRestyle;
        w->pendingRestyle = nullptr;
        HtmlEngine_stylePass(w, node);
        if (w->flags & HTML_STACK) {
            HtmlEngine_restack(w);
            w->flags &= ~HTML_STACK;
        }
        // Without -imagecache a restyle is the moment when images are purged, and it has to follow
        // the style pass, which settles what the nodes use.
        if (!w->options.imagecache) {
            HtmlImageCache_purge(w);
        }
        w->flags &= ~HTML_RESTYLE;
    }
    if (w->deleted) return;
    if (w->flags & HTML_LAYOUT) {
        // Cleared even when -enablelayout is off, so that a disabled layout does not keep the
        // flags set. Turning the option on requests a layout again through its FULLRESTYLE group.
        w->flags &= ~HTML_LAYOUT;
        if (w->options.enablelayout) {
            HtmlEngine_layout(w);
            HtmlWidget_updateScrollbars(w);
        }
    }
    if (w->deleted) return;
    // Comes after style and layout so that the comparison sees their results, and before the
    // forced return so that a forced run does not leave the snapshot held.
    if (w->snapshotHeld) {
        HtmlEngine_compareSnapshot(w);
        w->snapshotHeld = false;
    }
    // A forced caller needs correct boxes, not pixels. Damage and scroll flags stay set, and the
    // end of the walk schedules the idle callback that handles them.
    if (forced) {
        w->inDeferred = false;
        return;
    }

    if (w->flags & HTML_DAMAGE) {
        HtmlDamage *first = w->damage;
        // With a scroll pending and the whole window damaged, painting at the old position would
        // be wasted work, so the list is left alone here. Looking at the first entry is enough:
        // new rectangles go to the front, but one that lies inside an existing rectangle is not
        // added, so nothing gets in front of a full window rectangle.
        bool skip = (w->flags & HTML_SCROLL) && first != nullptr && first->x == 0 && first->y == 0 &&
                    first->w >= Tk_Width(w->tkwin) && first->h >= Tk_Height(w->tkwin);
        if (!skip) {
            // The list is detached before painting. Damage reported during a repair then starts a
            // new list, which is flagged for the next run below, and does not disturb this loop.
            HtmlDamage *list = w->damage;
            w->damage = nullptr;
            while (list != nullptr && !w->deleted) {
                HtmlDamage *next = list->next;
                HtmlWidget_log(w, "ACTION", "Repair: %dx%d +%d+%d", list->w, list->h, list->x, list->y);
                HtmlEngine_repair(w, list->x, list->y, list->w, list->h);
                delete list;
                list = next;
            }
            // Reached with entries left only if a repair destroyed the widget. They are no longer
            // on w->damage, so teardown would not find them.
            while (list != nullptr) {
                HtmlDamage *next = list->next;
                delete list;
                list = next;
            }
        }
    }
    if (w->deleted) return;
    if (w->flags & HTML_SCROLL) {
        HtmlWidget_log(w, "ACTION", "SetViewport: x=%d y=%d force=%d isFixed=%d", w->pendingScrollX,
                       w->pendingScrollY, 0, HtmlEngine_fixedContent(w) ? 1 : 0);
        clock_t start = clock();
        HtmlEngine_setViewport(w, w->pendingScrollX, w->pendingScrollY);
        HtmlWidget_log(w, "TIMING", "SetViewport: clicks=%d", (int)(clock() - start));
        HtmlWidget_updateScrollbars(w);
    }
    if (w->deleted) return;
    /* Style and layout requests made by scripts during the repaint and
     * scroll steps (their flags were cleared earlier) wait for the next run. */
    unsigned later = w->flags & (HTML_DYNAMIC | HTML_RESTYLE | HTML_LAYOUT);
    if (later != 0) {
        later |= w->flags & HTML_STACK;
    }
    // Must be zero before HtmlWidget_setFlags is called below, because that call schedules the
    // idle callback only when it finds no flag set.
    w->flags = 0;
    w->inDeferred = false;
    if (w->damage != nullptr) {
        later |= HTML_DAMAGE;
    }
    if (later != 0) {
        HtmlWidget_setFlags(w, later);
    }
    // Last, after the flags were zeroed, since the HTML_SCROLL it may set would otherwise be lost.
    clampScroll(w);
}

void runDeferred(ClientData clientData)
{
    HtmlWidget *w = static_cast<HtmlWidget *>(clientData);
    /* Called by an `update` in a callback of a run or layout in progress:
     * that walk schedules the work again when it ends. */
    if (w->walkDepth > 0) return;
    deferredRun(w, false);
}

void delayTimer(ClientData clientData)
{
    HtmlWidget *w = static_cast<HtmlWidget *>(clientData);
    // The timer has fired, so its token is no longer valid and must not be passed to
    // Tcl_DeleteTimerHandler by cmdDelay or destroyWidget.
    w->delayTimer = nullptr;
    // During a walk nothing is done, as in runDeferred: the end of the walk schedules the work.
    // Otherwise the idle call is cancelled first, because this run takes over its job.
    if (w->flags != 0 && w->walkDepth == 0) {
        Tcl_CancelIdleCall(runDeferred, w);
        deferredRun(w, false);
    }
}

/* ---- configuration ---- */

int parseFontTable(HtmlWidget *w, Tcl_Obj *value)
{
    int n = 0;
    Tcl_Obj **elems = nullptr;
    int sizes[7];
    bool ok = value != nullptr && Tcl_ListObjGetElements(nullptr, value, &n, &elems) == TCL_OK && n == 7;
    for (int i = 0; ok && i < 7; i++) {
        ok = Tcl_GetIntFromObj(nullptr, elems[i], &sizes[i]) == TCL_OK;
    }
    if (!ok) {
        Tcl_SetObjResult(w->interp, Tcl_ObjPrintf("expected list of 7 integers but got \"%s\"",
                                                   value != nullptr ? Tcl_GetString(value) : ""));
        return TCL_ERROR;
    }
    memcpy(w->fontTable, sizes, sizeof sizes);
    return TCL_OK;
}

// Visitor for HtmlWalkTree that goes down into every node, so a walk with it clears the caches of
// the whole tree.
int clearNodeCaches(HtmlWidget *w, HtmlNode *node, void *)
{
    HtmlEngine_clearNodeCaches(w, node);
    return HTML_WALK_DESCEND;
}

// Applies option words to the record and turns the groups of the changed options into work. The
// first call, known by the missing option table, also fills in the defaults. Later calls keep the
// old values in `saved` until the font table has been checked, so a configure either takes effect
// as a whole or fails with the old values in place.
int configureWidget(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *interp = w->interp;
    bool first = w->optionTable == nullptr;
    int mask = 0;
    Tk_SavedOptions saved;
    if (first) {
        w->optionTable = Tk_CreateOptionTable(interp, optionSpecs);
        if (Tk_InitOptions(interp, (char *)&w->options, w->optionTable, w->tkwin) != TCL_OK) {
            return TCL_ERROR;
        }
        if (Tk_SetOptions(interp, (char *)&w->options, w->optionTable, objc, objv, w->tkwin, nullptr, &mask) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        // All groups count as changed, so that the font table is parsed and the size requested
        // even for options left at their defaults.
        mask = ~0;
    } else if (Tk_SetOptions(interp, (char *)&w->options, w->optionTable, objc, objv, w->tkwin, &saved, &mask) !=
               TCL_OK) {
        return TCL_ERROR;
    }

    // Tk accepts negative pixel values; they are stored as 0 before the geometry request uses
    // them.
    if (w->options.width < 0) w->options.width = 0;
    if (w->options.height < 0) w->options.height = 0;
    if (mask & FONTTABLE) {
        if (parseFontTable(w, w->options.fonttable) != TCL_OK) {
            if (!first) {
                Tk_RestoreSavedOptions(&saved);
            }
            return TCL_ERROR;
        }
    }
    // `saved` is filled only by a later configure, so the first one must neither restore nor free
    // it. Each later call that gets this far ends in exactly one of the two.
    if (!first) {
        Tk_FreeSavedOptions(&saved);
    }
    if (mask & GEOMETRY) {
        Tk_GeometryRequest(w->tkwin, w->options.width, w->options.height);
    }
    if (!first && (mask & FULLRESTYLE)) {
        HtmlImageCache_keepUnused(w);
        HtmlEngine_clearCanvas(w);
        w->snapshotHeld = false;
        HtmlWidget_requestRestyle(w, w->root);
        HtmlWalkTree(w, nullptr, clearNodeCaches, nullptr);
        // Larger than any window on purpose: HtmlWidget_damageArea cuts the rectangle to the
        // window, so this means "repaint everything" without asking for the size.
        HtmlWidget_damageArea(w, 0, 0, 1000000, 1000000);
        if (mask & FONTDROP) {
            HtmlEngine_dropFonts(w);
        }
        HtmlWidget_requestLayout(w, w->root);
    }
    /* The layout width is -width when it is forced or the window is
     * narrower than 5 pixels: a new -width needs a new layout then. */
    if (!first && ((mask & RELAYOUT) || ((mask & GEOMETRY) && (w->options.forcewidth || Tk_Width(w->tkwin) < 5)))) {
        HtmlWidget_requestLayout(w, w->root);
    }
    if (mask & FONTTABLE) {
        HtmlEngine_fontTableChanged(w);
    }
    return TCL_OK;
}

// Adds the -defaultstyle sheet under the id "agent". It runs at creation and from cmdReset but not
// from configureWidget, so a -defaultstyle or a switch to quirks -mode made later brings in its
// sheets at the next reset. The id object is held across both additions because they share it.
void loadDefaultStyle(HtmlWidget *w)
{
    if (w->options.defaultstyle == nullptr) {
        return;
    }
    Tcl_Obj *id = Tcl_NewStringObj("agent", -1);
    Tcl_IncrRefCount(id);
    HtmlWidget_addStyle(w, w->options.defaultstyle, id, nullptr, nullptr, nullptr);
    if (w->options.mode == 0) {
        /* quirks mode: the quirks rules follow the default sheet */
        Tcl_Obj *quirks = Tcl_NewStringObj(htmlQuirksStyle, -1);
        Tcl_IncrRefCount(quirks);
        HtmlWidget_addStyle(w, quirks, id, nullptr, nullptr, nullptr);
        Tcl_DecrRefCount(quirks);
    }
    Tcl_DecrRefCount(id);
}

/* ---- the subcommands of this file ---- */

int cmdCget(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(w->interp, 2, objv, "-OPTION");
        return TCL_ERROR;
    }
    Tcl_Obj *value = Tk_GetOptionValue(w->interp, (char *)&w->options, w->optionTable, objv[2], w->tkwin);
    if (value == nullptr) {
        Tcl_SetObjResult(w->interp, Tcl_ObjPrintf("unknown option \"%s\"", Tcl_GetString(objv[2])));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(w->interp, value);
    return TCL_OK;
}

// Takes option and value pairs only. Without any it changes nothing and answers the empty string,
// and a lone option name is an error, not a query; cget reads a value.
int cmdConfigure(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    /* Tk_SetOptions can succeed with a message left in the result (a pixel
     * value read from a word that once failed to be a double, as "nan"):
     * a configure that worked answers the empty string. */
    int status = configureWidget(w, objc - 2, objv + 2);
    if (status == TCL_OK) {
        Tcl_ResetResult(w->interp);
    }
    return status;
}

int cmdStyle(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    /* Written once by code: a constant table of addresses would be
     * rewritten by the loader at every start. */
    static HtmlArgSpec specs[6];
    // A function-local static is initialised once, on the first call, and this uses that to run
    // the filling code. The index of each row is also the index of its word in `results`; the End
    // row has no result, hence 5 results for 6 rows.
    static const bool filled = [] {
        specs[0] = {HtmlArgKind::Option, "id", "author", nullptr};
        specs[1] = {HtmlArgKind::Option, "importcmd", nullptr, nullptr};
        specs[2] = {HtmlArgKind::Option, "urlcmd", nullptr, nullptr};
        specs[3] = {HtmlArgKind::Option, "errorvar", nullptr, nullptr};
        specs[4] = {HtmlArgKind::Positional, "STYLE-TEXT", nullptr, nullptr};
        specs[5] = {HtmlArgKind::End, nullptr, nullptr, nullptr};
        return true;
    }();
    (void) filled;
    Tcl_Obj *results[5];
    if (HtmlParseArgs(w->interp, objc - 2, objv + 2, specs, results) != 0) {
        return TCL_ERROR;
    }
    int status = TCL_OK;
    int length = 0;
    // An empty style text adds no sheet, but the variable named by -errorvar is still set to
    // empty, so a caller never reads an old error from it.
    Tcl_GetStringFromObj(results[4], &length);
    if (length > 0) {
        status = HtmlWidget_addStyle(w, results[4], results[0], results[1], results[2], results[3]);
    } else if (results[3] != nullptr) {
        Tcl_ObjSetVar2(w->interp, results[3], nullptr, Tcl_NewObj(), 0);
    }
    // Runs after a failed HtmlWidget_addStyle too, since each result that is not null carries a
    // reference that has to be dropped here. Options not given and without a default are null.
    for (Tcl_Obj *r : results) {
        if (r != nullptr) Tcl_DecrRefCount(r);
    }
    if (status == TCL_OK) {
        HtmlWidget_requestRestyle(w, w->root);
        Tcl_ResetResult(w->interp);
    }
    return status;
}

// Serves xview and yview. The two fractions in the answer describe the position before the
// requested scroll: at 0 of 1000 with a window of 400, "moveto 0.5" requests position 500 and
// still answers 0 and 0.4, because the move happens in the deferred run.
int scrollView(HtmlWidget *w, int objc, Tcl_Obj *const objv[], bool vertical)
{
    Tcl_Interp *interp = w->interp;
    int extent = vertical ? Tk_Height(w->tkwin) : Tk_Width(w->tkwin);
    int total = vertical ? w->canvasHeight : w->canvasWidth;
    int position = vertical ? w->scrollY : w->scrollX;
    double first, last;
    if (objc > 2) {
        // Brings style and layout up to date first, so that the target is worked out against the
        // current canvas. The sizes read above may be stale after that and are read again.
        HtmlWidget_forceDeferred(w);
        extent = vertical ? Tk_Height(w->tkwin) : Tk_Width(w->tkwin);
        total = vertical ? w->canvasHeight : w->canvasWidth;
        position = vertical ? w->scrollY : w->scrollX;
        int newPos;
        // A single argument is a node name, for yview only. xview with one argument goes on to
        // Tk_GetScrollInfoObj, which reports the error.
        if (objc == 3 && vertical) {
            HtmlNode *node = HtmlWidget_nodeFromName(w, objv[2]);
            if (node == nullptr) {
                return TCL_ERROR;
            }
            newPos = HtmlWidget_nodeTop(w, node);
        } else {
            /* The target is worked out in double and clamped before it
             * becomes an int: counts and fractions are the caller's (a
             * count of 2147483647 pages, a fraction of 1e308). */
            double fraction = 0;
            int count = 0;
            double target;
            switch (Tk_GetScrollInfoObj(interp, objc, objv, &fraction, &count)) {
            case TK_SCROLL_MOVETO: target = total * fraction; break;
            // A page is nine tenths of the window, so some of the old view stays visible: a window
            // of 400 moves by 360.
            case TK_SCROLL_PAGES: target = position + (double)count * extent * 0.9; break;
            case TK_SCROLL_UNITS:
                target = position +
                         (double)count * (vertical ? w->options.yscrollincrement : w->options.xscrollincrement);
                break;
            default: return TCL_ERROR;
            }
            double limit = (double)total - extent;
            // Written as a negated "less than" so that a target that is not a number also ends up
            // at the limit instead of reaching the cast. The limit is negative when the canvas is
            // smaller than the window, and the next line then gives 0.
            if (!(target < limit)) target = limit;
            newPos = target > 0 ? (int)target : 0;
        }
        // Needed for the node case, whose position did not pass through the clamp above. The lower
        // bound comes second because total - extent can be negative.
        if (newPos > total - extent) newPos = total - extent;
        if (newPos < 0) newPos = 0;
        if (vertical) {
            w->pendingScrollY = newPos;
            // A scroll already pending on the other axis is kept, so that an xview followed by a
            // yview before the next run moves both ways. Without one pending, the other axis stays
            // at its current position.
            w->pendingScrollX = (w->flags & HTML_SCROLL) ? w->pendingScrollX : w->scrollX;
        } else {
            w->pendingScrollX = newPos;
            w->pendingScrollY = (w->flags & HTML_SCROLL) ? w->pendingScrollY : w->scrollY;
        }
        HtmlWidget_setFlags(w, HTML_SCROLL);
    }
    scrollFractions(position, extent, total, &first, &last);
    Tcl_Obj *pair[2] = {Tcl_NewDoubleObj(first), Tcl_NewDoubleObj(last)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
    return TCL_OK;
}

int cmdXview(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    return scrollView(w, objc, objv, false);
}

int cmdYview(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    return scrollView(w, objc, objv, true);
}

// Empties the document and starts again with the default style sheets. A reset made from a
// callback of a walk does not get here directly: widgetCmd queues it, so the tree is not freed
// under code that is walking it.
int cmdReset(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(w->interp, 2, objv, nullptr);
        return TCL_ERROR;
    }
    HtmlTree_resetDocument(w);
    HtmlImageCache_purge(w);
    if (w->options.imagecache) {
        HtmlImageCache_keepUnused(w);
    }
    // The new document starts at the top left. The position moves in the deferred run, together
    // with the repaint of the whole window.
    w->pendingScrollX = 0;
    w->pendingScrollY = 0;
    HtmlWidget_setFlags(w, HTML_SCROLL);
    HtmlWidget_damageArea(w, 0, 0, 1000000, 1000000);
    // Has to follow HtmlTree_resetDocument, so that the sheets belong to the new document.
    loadDefaultStyle(w);
    w->parseFinal = false;
    w->nodeIndicesValid = true;
    w->parseState = (w->parseState != 0 && w->parseState != 4) ? 3 : 0;
    Tcl_ResetResult(w->interp);
    return TCL_OK;
}

// Sets a timer after which pending work is run even if the event loop has not become idle. It does
// not hold back the idle callback: if that runs first, the timer finds no flags and does nothing.
// A value below 1 drops the timer and leaves the work to the idle callback.
int cmdDelay(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(w->interp, 2, objv, "MILLI-SECONDS");
        return TCL_ERROR;
    }
    int ms;
    if (Tcl_GetIntFromObj(w->interp, objv[2], &ms) != TCL_OK) {
        return TCL_ERROR;
    }
    if (w->delayTimer != nullptr) {
        Tcl_DeleteTimerHandler(w->delayTimer);
        w->delayTimer = nullptr;
    }
    if (ms < 1) {
        if (w->flags != 0) {
            // Cancelled before it is scheduled, so that a call already waiting does not become
            // two.
            Tcl_CancelIdleCall(runDeferred, w);
            Tcl_DoWhenIdle(runDeferred, w);
        }
    } else {
        w->delayTimer = Tcl_CreateTimerHandler(ms, delayTimer, w);
    }
    return TCL_OK;
}

// Does nothing when no style or layout work is pending, or when called from a callback of a walk.
// Painting and scrolling are still left to the idle callback.
int cmdForce(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    (void)objc;
    (void)objv;
    HtmlWidget_forceDeferred(w);
    return TCL_OK;
}

/* _lazylayout ?BOOLEAN? ?MS?: whether the list lacks deferred lines now;
 * with arguments, whether later layouts may defer lines at all and how
 * long after such a layout the list is completed. */
int cmdLazyLayout(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    if (objc > 4) {
        Tcl_WrongNumArgs(w->interp, 2, objv, "?BOOLEAN? ?MILLI-SECONDS?");
        return TCL_ERROR;
    }
    // Start from the current settings, so that a missing argument keeps its value. They are stored
    // only after both arguments were accepted, so a bad delay does not leave a changed boolean
    // behind.
    int enabled = w->lazyEnabled ? 1 : 0, delay = w->lazyDelay;
    if (objc >= 3 && Tcl_GetBooleanFromObj(w->interp, objv[2], &enabled) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 4 && (Tcl_GetIntFromObj(w->interp, objv[3], &delay) != TCL_OK || delay < 0)) {
        Tcl_SetObjResult(w->interp, Tcl_ObjPrintf("bad delay \"%s\": must be milli-seconds, 0 or more",
                                                  Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    w->lazyEnabled = enabled != 0;
    w->lazyDelay = delay;
    Tcl_SetObjResult(w->interp, Tcl_NewBooleanObj(w->lazyPartial ? 1 : 0));
    return TCL_OK;
}

// Three forms: without arguments the whole document is restyled, laid out and loses its node
// caches; with a node, both requests start at that node; with -layout or -style, only the named
// one is made. A node name that finds nothing is not an error and requests nothing.
int cmdRelayout(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    if (objc == 2) {
        HtmlWidget_requestRestyle(w, w->root);
        HtmlWidget_requestLayout(w, w->root);
        HtmlWalkTree(w, nullptr, [](HtmlWidget *wid, HtmlNode *n, void *) {
            HtmlEngine_clearNodeCaches(wid, n);
            return (int)HTML_WALK_DESCEND;
        }, nullptr);
        return TCL_OK;
    }
    if (objc == 3) {
        HtmlNode *node = HtmlWidget_lookupNode(w, objv[2]);
        if (node != nullptr) {
            HtmlWidget_requestRestyle(w, node);
            HtmlWidget_requestLayout(w, node);
        }
        return TCL_OK;
    }
    if (objc == 4) {
        const char *option = Tcl_GetString(objv[2]);
        bool layout = strcmp(option, "-layout") == 0;
        bool style = strcmp(option, "-style") == 0;
        if (!layout && !style) {
            Tcl_SetObjResult(w->interp,
                             Tcl_ObjPrintf("Bad option \"%s\": must be -layout or -style", option));
            return TCL_ERROR;
        }
        HtmlNode *node = HtmlWidget_lookupNode(w, objv[3]);
        if (node != nullptr) {
            if (layout) HtmlWidget_requestLayout(w, node);
            if (style) HtmlWidget_requestRestyle(w, node);
        }
        return TCL_OK;
    }
    Tcl_WrongNumArgs(w->interp, 2, objv, "?-layout|-style? ?NODE?");
    return TCL_ERROR;
}

/* ---- events ---- */

/* Marks the widget deleted; its records go when the outermost hold ends
 * (at once when nothing holds it). */
void destroyWidget(HtmlWidget *w)
{
    HtmlBusy hold(w);
    // Set before the command is deleted, because Tcl calls deleteCmd from within that deletion.
    // deleteCmd sees the mark and does not destroy the window a second time.
    w->deleted = true;
    w->teardownPending = true;
    if (w->cmd != nullptr) {
        Tcl_Command cmd = w->cmd;
        w->cmd = nullptr;
        Tcl_DeleteCommandFromToken(w->interp, cmd);
    }
    Tcl_CancelIdleCall(runDeferred, w);
    if (w->delayTimer != nullptr) {
        Tcl_DeleteTimerHandler(w->delayTimer);
        w->delayTimer = nullptr;
    }
}

/* Frees what the widget holds; no code of the widget is on the stack. */
void teardown(HtmlWidget *w)
{
    // Edits still waiting are dropped, not run: the document they would change is about to go.
    for (Tcl_Obj *edit : w->queuedEdits) Tcl_DecrRefCount(edit);
    w->queuedEdits.clear();
    w->layoutRequests.clear();
    HtmlTree_resetDocument(w);
    HtmlTree_destroy(w);
    HtmlEngine_destroy(w);
    HtmlImageCache_purge(w);
    HtmlImageCache_destroy(w);
    Tcl_CancelIdleCall(runDeferred, w);
    if (w->delayTimer != nullptr) {
        Tcl_DeleteTimerHandler(w->delayTimer);
        w->delayTimer = nullptr;
    }
    freeDamage(w);
    // Tk needs the window to free the option values, so this comes before tkwin is set to null.
    if (w->optionTable != nullptr) {
        Tk_FreeConfigOptions((char *)&w->options, w->optionTable, w->tkwin);
    }
    w->tkwin = nullptr;
    // Ends the hold on the window taken in Jovhtml_widgetCreate. The field is cleared first so
    // that the release can happen only once.
    if (w->heldWindow != nullptr) {
        Tk_Window win = w->heldWindow;
        w->heldWindow = nullptr;
        Tcl_Release(win);
    }
    // The caller is settle, inside the last HtmlBusy destructor, which still has the record
    // preserved. The record is therefore deleted at a later Tcl_Release and not here.
    Tcl_EventuallyFree(w, freeWidget);
}

/* Runs what waited for the outermost hold to end: the queued edits (in
 * order), the teardown of a destroyed widget, the held scripts. */
void settle(HtmlWidget *w)
{
    // Goes round until nothing is left, because each step runs scripts or callbacks that can queue
    // more. The order of the tests is the priority: edits need a live widget, so they come before
    // the teardown, and held scripts come last and run even for a destroyed widget.
    for (;;) {
        if (!w->queuedEdits.empty() && !w->deleted && w->walkDepth == 0) {
            std::vector<Tcl_Obj *> edits;
            // Swapped out so that edits queued by these scripts go to a fresh vector and do not
            // move the one being read. They run in the next round.
            edits.swap(w->queuedEdits);
            for (size_t i = 0; i < edits.size(); i++) {
                // An edit may destroy the widget. The ones after it are then only released.
                if (!w->deleted && Tcl_EvalObjEx(w->interp, edits[i], TCL_EVAL_GLOBAL) != TCL_OK) {
                    Tcl_BackgroundException(w->interp, TCL_ERROR);
                }
                Tcl_DecrRefCount(edits[i]);
            }
            continue;
        }
        if (w->teardownPending) {
            // Cleared first, so that the teardown happens once however often the loop goes round.
            w->teardownPending = false;
            teardown(w);
            continue;
        }
        if (!w->heldScripts.empty()) {
            std::vector<Tcl_Obj *> scripts;
            scripts.swap(w->heldScripts);
            for (Tcl_Obj *script : scripts) {
                if (Tcl_EvalObjEx(w->interp, script, TCL_EVAL_GLOBAL) != TCL_OK) {
                    Tcl_BackgroundException(w->interp, TCL_ERROR);
                }
                Tcl_DecrRefCount(script);
            }
            continue;
        }
        break;
    }
}

/* The widget subcommands that change the document or its styling. */
bool isEditSubcommand(const char *name, int objc)
{
    for (const char *edit : {"reset", "parse", "write", "style", "_relayout"}) {
        if (strcmp(name, edit) == 0) return true;
    }
    // With the widget and the subcommand as the first two words, more than three words means that
    // configure was given a value. Shorter forms run at once, even during a walk.
    return (strcmp(name, "configure") == 0 && objc > 3) || (strcmp(name, "tag") == 0 && objc > 3);
}

void windowEvent(ClientData clientData, XEvent *event)
{
    HtmlWidget *w = static_cast<HtmlWidget *>(clientData);
    if (w->deleted) {
        return;
    }
    // The event can destroy the widget, whose own hold in destroyWidget is then not the outermost
    // one. The teardown waits until this function is left.
    HtmlBusy hold(w);
    switch (event->type) {
    case DestroyNotify:
        destroyWidget(w);
        break;
    case ConfigureNotify: {
        HtmlWidget_log(w, "EVENT", "ConfigureNotify: width=%dpx", Tk_Width(w->tkwin));
        // A move, or a resize back to the size of the last layout, needs no new layout.
        if (Tk_Width(w->tkwin) == w->layoutWidth && Tk_Height(w->tkwin) == w->layoutHeight) {
            break;
        }
        HtmlWidget_requestLayout(w, w->root);
        // HtmlWidget_requestLayout takes a snapshot, so the emptying has to follow it. The whole
        // window is damaged below in any case.
        HtmlEngine_emptySnapshot(w);
        for (HtmlReplacement *r = w->placedReplacements; r != nullptr; r = r->nextPlaced) {
            r->placedX = -10000;
            r->placedY = -10000;
        }
        HtmlWidget_damageArea(w, 0, 0, 1000000, 1000000);
        break;
    }
    default:
        break;
    }
}

void docwinEvent(ClientData clientData, XEvent *event)
{
    HtmlWidget *w = static_cast<HtmlWidget *>(clientData);
    if (w->deleted) {
        return;
    }
    HtmlBusy hold(w);
    switch (event->type) {
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
        HtmlEvent_forwardPointer(w, event);
        break;
    case Expose: {
        // Expose coordinates are relative to the document window, damage is relative to the
        // widget's window. With the document window at y -200, an exposed y of 250 is damage at
        // 50.
        int x = event->xexpose.x + Tk_X(w->docwin);
        int y = event->xexpose.y + Tk_Y(w->docwin);
        HtmlWidget_log(w, "EVENT", "Docwin Expose: x=%d y=%d width=%d height=%d", event->xexpose.x,
                       event->xexpose.y, event->xexpose.width, event->xexpose.height);
        HtmlWidget_damageArea(w, x, y, event->xexpose.width, event->xexpose.height);
        break;
    }
    default:
        break;
    }
}

// Called by Tcl when the widget's command is deleted. If a script deleted or renamed it away, the
// window is destroyed too, and its DestroyNotify leads to destroyWidget. If destroyWidget itself
// deleted the command, the widget is already marked and nothing is left to do.
void deleteCmd(ClientData clientData)
{
    HtmlWidget *w = static_cast<HtmlWidget *>(clientData);
    if (!w->deleted && w->cmd != nullptr) {
        w->cmd = nullptr;
        Tk_DestroyWindow(w->tkwin);
    }
}

using SubHandler = int (*)(HtmlWidget *, int, Tcl_Obj *const[]);
// `name` must stay the first member: Tcl_GetIndexFromObjStruct steps through the table by
// sizeof(Sub) and reads a string pointer at the start of each row.
struct Sub {
    const char *name;
    SubHandler handler;
};
// Must equal the number of add calls in fillSubs, which asserts it. The table has one row more,
// left zero by static storage, and its null name ends the lookup.
constexpr int kSubCount = 25;

/* The sub-commands in the order the "bad sub-command" message lists them,
 * then a null entry. Tcl_GetIndexFromObjStruct keeps the table's address
 * in the words it looks up, so the rows live for the whole process; they
 * are written once by code (a constant table of addresses would be
 * rewritten by the loader at every start). */
const Sub *fillSubs()
{
    static Sub subs[kSubCount + 1];
    int n = 0;
    auto add = [&n](const char *name, SubHandler handler) { subs[n++] = {name, handler}; };
    add("bbox", HtmlWidget_cmdBbox);
    add("cget", cmdCget);
    add("configure", cmdConfigure);
    add("fragment", HtmlWidget_cmdFragment);
    add("handler", HtmlWidget_cmdHandler);
    add("image", HtmlWidget_cmdImage);
    add("node", HtmlWidget_cmdNode);
    add("parse", HtmlWidget_cmdParse);
    add("preload", HtmlWidget_cmdPreload);
    add("reset", cmdReset);
    add("search", HtmlWidget_cmdSearch);
    add("style", cmdStyle);
    add("tag", HtmlWidget_cmdTag);
    add("text", HtmlWidget_cmdText);
    add("write", HtmlWidget_cmdWrite);
    add("xview", cmdXview);
    add("yview", cmdYview);
    add("_delay", cmdDelay);
    add("_force", cmdForce);
    add("_images", HtmlWidget_cmdImages);
    add("_lazylayout", cmdLazyLayout);
    add("_primitives", HtmlWidget_cmdPrimitives);
    add("_relayout", cmdRelayout);
    add("_styleconfig", HtmlWidget_cmdStyleconfig);
    add("_stylereport", HtmlWidget_cmdStylereport);
    JOV_ASSERT(n == kSubCount);
    return subs;
}

int widgetCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Filled at the first widget command and shared by all widgets of the process.
    static const Sub *const subs = fillSubs();
    HtmlWidget *w = static_cast<HtmlWidget *>(clientData);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "SUB-COMMAND");
        return TCL_ERROR;
    }
    int index;
    // Unique abbreviations are accepted, so "res" finds reset. The edit test below therefore uses
    // the name in the table and not the word that was typed.
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], subs, sizeof(Sub), "sub-command", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    HtmlBusy hold(w);
    // An edit made from a callback of a walk is stored and answered with success and an empty
    // result. If it fails when it runs later, the error goes to the background error handler, not
    // to this caller.
    if (isEditSubcommand(subs[index].name, objc) && HtmlWidget_queueEdit(w, objc, objv, nullptr)) {
        return TCL_OK;
    }
    return subs[index].handler(w, objc, objv);
}

} // namespace

/* ---- calls shared with the other files ---- */

HtmlBusy::HtmlBusy(HtmlWidget *w) : widget(w)
{
    // Two protections in one: Tcl_Preserve keeps the memory of the record, and the busy count
    // keeps its contents by delaying the teardown.
    Tcl_Preserve(w);
    w->busy++;
}

HtmlBusy::~HtmlBusy()
{
    HtmlWidget *w = widget;
    // settle runs while the count is still 1. Holds taken by its scripts then go to 2 and back
    // without entering settle again, and scripts passed to HtmlWidget_runWhenFree meanwhile join
    // the list that its loop is emptying.
    if (w->busy == 1) {
        settle(w);
    }
    w->busy--;
    Tcl_Release(w);
}

// While the depth is above zero, edits are queued and neither the idle callback nor a forced run
// starts, so the tree keeps its shape under the code that walks it. Walks may nest; only the end
// of the outermost one schedules pending work.
HtmlWalk::HtmlWalk(HtmlWidget *w) : widget(w) { w->walkDepth++; }

HtmlWalk::~HtmlWalk()
{
    HtmlWidget *w = widget;
    if (--w->walkDepth == 0 && w->flags != 0 && !w->deleted) {
        /* An `update` in a callback may have taken the idle call. */
        Tcl_CancelIdleCall(runDeferred, w);
        Tcl_DoWhenIdle(runDeferred, w);
    }
}

// Returns false when no walk is in progress, and the caller then does the edit itself. On true the
// complete command, with the widget's name as first word, was stored for settle, and `result` or
// an empty string was set as its answer.
bool HtmlWidget_queueEdit(HtmlWidget *w, int objc, Tcl_Obj *const objv[], Tcl_Obj *result)
{
    if (w->walkDepth == 0) {
        return false;
    }
    Tcl_Obj *words = Tcl_NewListObj(objc, objv);
    Tcl_IncrRefCount(words);
    w->queuedEdits.push_back(words);
    if (result != nullptr) {
        Tcl_SetObjResult(w->interp, result);
    } else {
        Tcl_ResetResult(w->interp);
    }
    return true;
}

// Takes over one reference to `script` from the caller. It is dropped here after the evaluation,
// or by settle if the script had to wait.
void HtmlWidget_runWhenFree(HtmlWidget *w, Tcl_Obj *script)
{
    if (w->busy > 0) {
        w->heldScripts.push_back(script);
        return;
    }
    if (Tcl_EvalObjEx(w->interp, script, TCL_EVAL_GLOBAL) != TCL_OK) {
        Tcl_BackgroundException(w->interp, TCL_ERROR);
    }
    Tcl_DecrRefCount(script);
}

// Keeps the rule that a live widget with any flag set has an idle call waiting or a walk that will
// schedule one. Scheduling happens only on the step from no flags to some, so many requests share
// one run. Code must not set w->flags directly, as the work could then stay undone.
void HtmlWidget_setFlags(HtmlWidget *w, unsigned flags)
{
    if (w->flags == 0 && !w->deleted) {
        Tcl_DoWhenIdle(runDeferred, w);
    }
    w->flags |= flags;
}

// Also false for a destroyed widget, so nothing is logged during its teardown.
bool HtmlWidget_logging(HtmlWidget *w)
{
    return w->options.logcmd != nullptr && !w->deleted;
}

// Formats a message and hands it with the subject to -logcmd, or stores it while logHold is above
// zero. The command is a script and may destroy the widget, so callers have to test w->deleted
// afterwards.
void HtmlWidget_log(HtmlWidget *w, const char *subject, const char *format, ...)
{
    if (!HtmlWidget_logging(w)) {
        return;
    }
    char small[200];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    std::string message;
    // vsnprintf returns the full length needed, so a message of 250 characters did not fit and is
    // formatted again into a string of its own, resized to 260 and then cut to 250. The argument
    // list was used up by the first pass and is started again.
    if (n >= (int)sizeof small) {
        message.resize((size_t)n + 10);
        va_start(ap, format);
        vsnprintf(message.data(), message.size(), format, ap);
        va_end(ap);
        message.resize((size_t)n);
    } else {
        message.assign(small, n > 0 ? (size_t)n : 0);
    }
    if (w->logHold > 0) {
        w->heldLogs.emplace_back(subject, std::move(message));
        return;
    }
    HtmlEvalWords(w->interp, w->options.logcmd,
                  {Tcl_NewStringObj(subject, -1), Tcl_NewStringObj(message.data(), (int)message.size())}, true);
}

// Sends the lines stored during a log hold, in the order they were made. The list is swapped out
// first because the log command may cause new lines to be stored.
void HtmlWidget_logFlush(HtmlWidget *w)
{
    if (w->logHold > 0 || w->heldLogs.empty()) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> lines;
    lines.swap(w->heldLogs);
    Tcl_Preserve(w);
    for (const auto &[subject, message] : lines) {
        // Tested for each line, since the command just run may have cleared -logcmd or destroyed
        // the widget. The remaining lines are then dropped.
        if (!HtmlWidget_logging(w)) break;
        HtmlEvalWords(w->interp, w->options.logcmd,
                      {Tcl_NewStringObj(subject.c_str(), -1),
                       Tcl_NewStringObj(message.data(), (int)message.size())},
                      true);
    }
    Tcl_Release(w);
}

// Calls `prefix`, a command held as a list, with `words` added as single arguments, so that spaces
// or brackets in them are not parsed again. With `background` an error is also reported in the
// background; the status is returned either way.
int HtmlEvalWords(Tcl_Interp *interp, Tcl_Obj *prefix, std::initializer_list<Tcl_Obj *> words, bool background)
{
    // A copy, because the prefix is usually an option value of the widget, and appending to that
    // would lengthen the stored command with each call.
    Tcl_Obj *command = Tcl_DuplicateObj(prefix);
    Tcl_IncrRefCount(command);
    int status = TCL_OK;
    for (Tcl_Obj *word : words) {
        if (status == TCL_OK) {
            status = Tcl_ListObjAppendElement(interp, command, word);
        } else {
            Tcl_IncrRefCount(word);
            Tcl_DecrRefCount(word);
        }
    }
    if (status == TCL_OK) {
        // The script may delete the interpreter, which is still needed for the error report.
        Tcl_Preserve(interp);
        status = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
        if (status == TCL_ERROR && background) {
            Tcl_BackgroundException(interp, status);
        }
        Tcl_Release(interp);
    } else if (background) {
        Tcl_BackgroundException(interp, status);
    }
    Tcl_DecrRefCount(command);
    return status;
}

// The text map and the search cache are dropped for a null or orphan node as well. An orphan is
// not made pending, since the style pass works on the document tree. Requests are merged into one
// pending node, so many calls before the next run cost one pass.
void HtmlWidget_requestRestyle(HtmlWidget *w, HtmlNode *node)
{
    if (node != nullptr) {
        HtmlEngine_takeSnapshot(w);
        if (!HtmlNode_isOrphan(node)) {
            mergePending(&w->pendingRestyle, node);
            HtmlWidget_setFlags(w, HTML_RESTYLE);
        }
    }
    HtmlEngine_dropTextMap(w);
    HtmlEngine_dropSearchCache(w);
}

void HtmlWidget_requestDynamic(HtmlWidget *w, HtmlNode *node)
{
    if (node != nullptr && !HtmlNode_isOrphan(node)) {
        mergePending(&w->pendingDynamic, node);
        HtmlWidget_setFlags(w, HTML_DYNAMIC);
    }
}

void HtmlWidget_requestLayout(HtmlWidget *w, HtmlNode *node)
{
    if (node == nullptr) {
        return;
    }
    // A request from a callback inside the layout is only noted, and no cache or flag is touched
    // here.
    if (w->layoutRunning) {
        /* The layout holds the caches of the node's ancestors. */
        w->layoutRequests.push_back(node);
        return;
    }
    HtmlEngine_takeSnapshot(w);
    HtmlWidget_setFlags(w, HTML_LAYOUT);
    // An ancestor's cached layout includes the size of the node, so every cache up to the root is
    // invalid. Siblings and their subtrees keep theirs, which lets the next layout reuse them.
    for (HtmlNode *n = node; n != nullptr; n = n->parent) {
        HtmlEngine_clearLayoutCache(w, n);
    }
    w->nodeBoxesValid = false;
}

// Takes a rectangle in window coordinates, cuts it to the window and adds it to the list for the
// next repaint. For x -10 and width 50 the part kept starts at 0 and is 40 wide. What lies wholly
// outside leaves no width or height and is ignored.
void HtmlWidget_damageArea(HtmlWidget *w, int x, int y, int width, int height)
{
    if (w->deleted || w->tkwin == nullptr) {
        return;
    }
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    int winW = Tk_Width(w->tkwin);
    int winH = Tk_Height(w->tkwin);
    if (width > winW - x) width = winW - x;
    if (height > winH - y) height = winH - y;
    if (width <= 0 || height <= 0) {
        return;
    }
    // A rectangle already covered by one entry adds nothing. Overlapping ones are not merged, and
    // older entries inside the new one stay in the list.
    for (HtmlDamage *d = w->damage; d != nullptr; d = d->next) {
        if (d->x <= x && d->y <= y && d->x + d->w >= x + width && d->y + d->h >= y + height) {
            return;
        }
    }
    HtmlDamage *d = new (std::nothrow) HtmlDamage{x, y, width, height, w->damage};
    if (d == nullptr) {
        return;
    }
    w->damage = d;
    HtmlWidget_setFlags(w, HTML_DAMAGE);
}

void HtmlWidget_damageNode(HtmlWidget *w, HtmlNode *node)
{
    if (node == nullptr) {
        return;
    }
    // Without a snapshot the node's present box is damaged, moved from canvas to window
    // coordinates by the scroll position. With one, the nodes are only marked with the current
    // pass number.
    if (!w->snapshotHeld) {
        int x, y, width, height;
        if (HtmlEngine_nodeBox(w, node, &x, &y, &width, &height)) {
            HtmlWidget_damageArea(w, x - w->scrollX, y - w->scrollY, width, height);
        }
    } else if (node->passStamp != w->passNumber) {
        /* A stamped node's subtree was stamped with it: not walked again
         * (a bottom-up series of calls would otherwise be quadratic). */
        HtmlNode *start = node;
        HtmlWalkTree(w, node, [](HtmlWidget *wid, HtmlNode *n, void *cd) {
            // The start node is let through by the comparison with `cd`; below it, an already
            // stamped node ends the descent.
            if (n != cd && n->passStamp == wid->passNumber) return (int)HTML_WALK_DO_NOT_DESCEND;
            n->passStamp = wid->passNumber;
            return (int)HTML_WALK_DESCEND;
        }, start);
    }
}

// Runs pending style and layout now, for callers about to read positions or sizes. It is a no-op
// inside a run or walk, where the caller gets the state as it stands. The record is read again
// after the run, which can call scripts that destroy the widget, so a caller needs its own
// HtmlBusy, as widgetCmd has for its handlers.
void HtmlWidget_forceDeferred(HtmlWidget *w)
{
    if ((w->flags & (HTML_DYNAMIC | HTML_RESTYLE | HTML_LAYOUT | HTML_STACK)) == 0 || w->inDeferred ||
        w->forceDepth > 0 || w->walkDepth > 0) {
        return;
    }
    w->forceDepth = 1;
    deferredRun(w, true);
    w->forceDepth = 0;
    // With nothing left to paint or scroll, the waiting idle call has no work. Otherwise it stays
    // and finishes the job.
    if (w->flags == 0) {
        Tcl_CancelIdleCall(runDeferred, w);
    }
}

// Reports the view to -yscrollcommand and then to -xscrollcommand, with the same fractions
// scrollView answers. An unmapped window reports nothing.
void HtmlWidget_updateScrollbars(HtmlWidget *w)
{
    if (w->deleted || !Tk_IsMapped(w->tkwin)) {
        return;
    }
    HtmlBusy hold(w);
    for (int vertical = 1; vertical >= 0; vertical--) {
        Tcl_Obj *command = vertical ? w->options.yscrollcommand : w->options.xscrollcommand;
        // The first command may have destroyed the widget, so this is tested again before the
        // second.
        if (command == nullptr || w->deleted) {
            continue;
        }
        int extent = vertical ? Tk_Height(w->tkwin) : Tk_Width(w->tkwin);
        int total = vertical ? w->canvasHeight : w->canvasWidth;
        int position = vertical ? w->scrollY : w->scrollX;
        double first = 0.0, last = 1.0;
        if (total > 0) {
            first = (double)position / total;
            last = (double)(position + extent) / total;
            if (last > 1.0) last = 1.0;
        }
        HtmlEvalWords(w->interp, command, {Tcl_NewDoubleObj(first), Tcl_NewDoubleObj(last)}, true);
    }
}

// Builds the record, its two windows and the command named after the path, then configures it.
// Until the event handlers exist a failure frees the record directly; after that it has to be done
// by destroying the window, so that the usual teardown runs.
int Jovhtml_widgetCreate(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "WINDOW-PATH ?OPTIONS?");
        return TCL_ERROR;
    }
    HtmlWidget *w = new (std::nothrow) HtmlWidget;
    if (w == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
        return TCL_ERROR;
    }
    /* Freed here until its window's event handlers own it. */
    HtmlUndo freeWidget([w]() { delete w; });
    Tk_Window mainWin = Tk_MainWindow(interp);
    if (mainWin == nullptr) {
        return TCL_ERROR;
    }
    w->tkwin = Tk_CreateWindowFromPath(interp, mainWin, Tcl_GetString(objv[1]), nullptr);
    if (w->tkwin == nullptr) {
        return TCL_ERROR;
    }
    Tk_SetClass(w->tkwin, "Html");
    {
        // Undoes the outer window if the inner one cannot be made. It is in an inner scope, so it
        // runs before the record that it reads is deleted.
        HtmlUndo destroyWindow([w]() { Tk_DestroyWindow(w->tkwin); });
        w->docwin = Tk_CreateWindow(interp, w->tkwin, "document", nullptr);
        if (w->docwin == nullptr) {
            return TCL_ERROR;
        }
        destroyWindow.dismiss();
    }
    /* Read by code still on the stack when a callback destroys the window. */
    Tcl_Preserve(w->tkwin);
    w->heldWindow = w->tkwin;
    Tk_MakeWindowExist(w->docwin);
    // Far larger than a usual view, yet below 32767, the highest coordinate X can express.
    Tk_ResizeWindow(w->docwin, 30000, 30000);
    Tk_MapWindow(w->docwin);

    w->interp = interp;
    Tcl_InitHashTable(&w->nodeHandlers, TCL_ONE_WORD_KEYS);
    Tcl_InitHashTable(&w->attributeHandlers, TCL_ONE_WORD_KEYS);
    Tcl_InitHashTable(&w->scriptHandlers, TCL_ONE_WORD_KEYS);
    Tcl_InitHashTable(&w->parseHandlers, TCL_ONE_WORD_KEYS);
    Tcl_InitHashTable(&w->orphans, TCL_ONE_WORD_KEYS);
    Tcl_InitHashTable(&w->tags, TCL_STRING_KEYS);
    Tcl_InitCustomHashTable(&w->internedNames, TCL_CUSTOM_TYPE_KEYS, &htmlCaseInsensitiveKeyType);

    // deleteCmd receives the same record, so deleting the command by hand also ends the widget.
    w->cmd = Tcl_CreateObjCommand(interp, Tk_PathName(w->tkwin), widgetCmd, w, deleteCmd);
    HtmlTree_init(w);
    HtmlEngine_init(w);
    Tk_CreateEventHandler(w->tkwin, ExposureMask | VisibilityChangeMask | StructureNotifyMask, windowEvent, w);
    Tk_CreateEventHandler(w->docwin, ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask,
                          docwinEvent, w);
    HtmlImageCache_create(w);
    /* From here destroying the window tears the widget down. */
    freeWidget.dismiss();

    /* The default style sheet is the option's default value. */
    optionSpecs[6].defValue = htmlDefaultStyle;
    if (configureWidget(w, objc - 2, objv + 2) != TCL_OK) {
        // Holds the message across the destruction of the window, which can run scripts that
        // replace the interpreter's result.
        vorn::ObjRef error(Tcl_GetObjResult(interp));
        Tk_DestroyWindow(w->tkwin);
        Tcl_SetObjResult(interp, error.get());
        return TCL_ERROR;
    }
    /* The first configuration counts as a full restyle, which keeps the
     * images nothing uses until the next purge (a restyle without
     * -imagecache, a reset): otherwise a preloaded image was released, and
     * the script's image deleted, before the document could use it. */
    HtmlImageCache_keepUnused(w);
    // After the configuration, because it reads -defaultstyle and -mode.
    loadDefaultStyle(w);
    w->nodeIndicesValid = true;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(w->tkwin), -1));
    return TCL_OK;
}
