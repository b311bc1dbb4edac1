/*
 * htmlguard.h -- the widget's one way to hold a resource for a scope and
 * give it back on every path out: the framework's lock guards
 * (jovsal/guard.hpp), the package kit's counted Tcl_Obj reference
 * (vorn::ObjRef, vornpkg/guard.h), and for what those do not cover a
 * Tcl_Preserve hold, an object owned through its free function, a nesting
 * count, and the undo of a sequence that fails part way. Private to the widget; nothing here is API.
 */
#ifndef JOVHTML_HTMLGUARD_H
#define JOVHTML_HTMLGUARD_H

#include <tcl.h>

#include <memory>
#include <utility>

#include "jovsal/assert.h"
#include "jovsal/guard.hpp"
#include "vornpkg/guard.h"

/* Tcl_Preserve on data for the scope: data is not freed by a
 * Tcl_EventuallyFree while the guard lives. */
class HtmlPreserve {
public:
    explicit HtmlPreserve(ClientData data) : data_(data) { Tcl_Preserve(data_); }
    ~HtmlPreserve() { Tcl_Release(data_); }
    HtmlPreserve(const HtmlPreserve &) = delete;
    HtmlPreserve &operator=(const HtmlPreserve &) = delete;

private:
    ClientData data_;
};

/* One more level on a nesting count for the scope (a recursion depth). */
class HtmlNesting {
public:
    explicit HtmlNesting(int &count) : count_(count) { count_++; }
    ~HtmlNesting()
    {
        JOV_ASSERT(count_ > 0);
        count_--;
    }
    HtmlNesting(const HtmlNesting &) = delete;
    HtmlNesting &operator=(const HtmlNesting &) = delete;

private:
    int &count_;
};

/* Runs undo at the end of the scope unless dismiss() was called first: the
 * clean-up of a sequence of steps (widget creation) that can fail on any of
 * them, dismissed once the last one succeeded. */
template <class Undo> class HtmlUndo {
public:
    explicit HtmlUndo(Undo undo) : undo_(std::move(undo)) {}
    ~HtmlUndo()
    {
        if (armed_) undo_();
    }
    HtmlUndo(const HtmlUndo &) = delete;
    HtmlUndo &operator=(const HtmlUndo &) = delete;

    /* The steps succeeded: nothing is undone. */
    void dismiss() { armed_ = false; }

private:
    Undo undo_;
    bool armed_ = true;
};

/* An object owned through its C-style free function (which accepts null):
 * HtmlOwned<HtmlCssValue, HtmlCss_freeValue>. release() hands it on. */
template <class T, void (*Free)(T *)> struct HtmlFreeWith {
    void operator()(T *object) const { Free(object); }
};
template <class T, void (*Free)(T *)> using HtmlOwned = std::unique_ptr<T, HtmlFreeWith<T, Free>>;

struct HtmlWidget;

/* Holds the widget for the length of one entry from Tcl or Tk (see the
 * re-entrancy fields of HtmlWidget); the last hold to end runs the queued
 * edits, the pending teardown and the held scripts. */
struct HtmlBusy {
    explicit HtmlBusy(HtmlWidget *w);
    ~HtmlBusy();
    HtmlBusy(const HtmlBusy &) = delete;
    HtmlBusy &operator=(const HtmlBusy &) = delete;
    HtmlWidget *widget;
};

/* Marks a walk of the document (deferred run, a query's layout): edit
 * subcommands called meanwhile are queued. Taken inside an HtmlBusy. */
struct HtmlWalk {
    explicit HtmlWalk(HtmlWidget *w);
    ~HtmlWalk();
    HtmlWalk(const HtmlWalk &) = delete;
    HtmlWalk &operator=(const HtmlWalk &) = delete;
    HtmlWidget *widget;
};

#endif /* JOVHTML_HTMLGUARD_H */
