/*
 * htmlnodecmd.cpp -- the node command ::jovhtml::nodeN and its 16
 * subcommands: attributes, tree edits (insert, remove, destroy), dynamic
 * flags, override, replacement windows with their geometry manager, text,
 * scrolling of scrollable boxes. Node records and names are htmltree.cpp's.
 */
#include <string.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "jovsal/texttable.hpp"

#include "html.h"
#include "htmlengine.h"
#include "htmltags.h"

namespace {

// Leaves the node's command name as the result. A null node, or one for which HtmlNode_command
// gives no command, yields an empty result instead of an error, which is how the parent subcommand
// answers for a node without a parent.
void setResultNode(HtmlWidget *w, HtmlNode *node)
{
    Tcl_Obj *cmd = node != nullptr ? HtmlNode_command(w, node) : nullptr;
    if (cmd != nullptr) {
        Tcl_SetObjResult(w->interp, cmd);
    } else {
        Tcl_ResetResult(w->interp);
    }
}

// Guards the subcommands that take nothing after their name: objc must be exactly 2, the node
// command and the subcommand. On false the usage message is already in the interpreter, so callers
// just return TCL_ERROR.
bool noArgs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return false;
    }
    return true;
}

/* Clears what layout and style keep for a subtree that moves or leaves. */
int clearSubtree(HtmlWidget *w, HtmlNode *node, void *)
{
    HtmlEngine_clearNodeCaches(w, node);
    return HTML_WALK_DESCEND;
}

// Runs clearSubtree over the node and everything below it. It follows the child links, so it has
// to be called while the subtree is still whole.
void clearCaches(HtmlWidget *w, HtmlNode *node)
{
    HtmlWalkTree(w, node, clearSubtree, nullptr);
}

// Unlinks both directions, the parent's child entry and the child's parent pointer, and frees
// nothing. The caller must then give the child a new parent, record it as an orphan or free it.
// Returns false and changes nothing when child is not in the list.
bool removeChild(HtmlNode *parent, HtmlNode *child)
{
    auto &c = parent->children;
    for (size_t i = 0; i < c.size(); i++) {
        if (c[i] == child) {
            c.erase(c.begin() + (long)i);
            child->parent = nullptr;
            return true;
        }
    }
    return false;
}

// Climbs the parent links from node, counting node itself, so inserting a node into itself is
// caught as well as inserting it into one of its descendants.
bool isAncestorOrSelf(HtmlNode *maybeAncestor, HtmlNode *node)
{
    for (; node != nullptr; node = node->parent) {
        if (node == maybeAncestor) return true;
    }
    return false;
}

/* Levels from the root of node's tree down to node (1 for a root). */
int levelOf(const HtmlNode *node)
{
    int level = 0;
    for (; node != nullptr; node = node->parent) level++;
    return level;
}

/* Levels of the subtree under node (1 for a leaf), walked without
 * recursion. */
int heightOf(const HtmlNode *node)
{
    // An explicit stack of (node, level) pairs takes the place of recursion, so a deep tree costs
    // heap and not call stack. A node with one child that has one child of its own pushes levels
    // 1, 2 and 3 and gives 3.
    int height = 0;
    std::vector<std::pair<const HtmlNode *, int>> todo{{node, 1}};
    while (!todo.empty()) {
        auto [n, level] = todo.back();
        todo.pop_back();
        height = std::max(height, level);
        for (const HtmlNode *c : n->children) todo.emplace_back(c, level + 1);
    }
    return height;
}

// Takes the node out of the table of detached subtrees. Nothing happens when it is not listed, and
// the node itself is not touched.
void forgetOrphan(HtmlWidget *w, HtmlNode *node)
{
    Tcl_HashEntry *e = Tcl_FindHashEntry(&w->orphans, (char *)node);
    if (e != nullptr) {
        Tcl_DeleteHashEntry(e);
    }
}

// Links child under parent next to a reference child, or at the end when both references are null.
// It makes no checks: cmdInsert has already ruled out cycles, the document root and references
// that are not children of parent.
void insertChild(HtmlWidget *w, HtmlNode *parent, HtmlNode *before, HtmlNode *after, HtmlNode *child)
{
    // The layout request comes while the child still hangs in its old place, because removeChild
    // clears the parent link and the old ancestors can then no longer be reached from the child.
    if (child->parent != nullptr) {
        HtmlWidget_requestLayout(w, child);
        clearCaches(w, child);
        removeChild(child->parent, child);
    }
    auto &c = parent->children;
    size_t at = c.size();
    // The search runs after the child has left its old place, so the index is right even for a
    // move within one parent. With children A B C, moving A before C searches B C, finds C at 1
    // and gives B A C.
    if (before != nullptr || after != nullptr) {
        at = 0;
        for (size_t i = 0; i < c.size(); i++) {
            if (c[i] == before) {
                at = i;
                break;
            }
            if (c[i] == after) {
                at = i + 1;
                break;
            }
        }
    }
    c.insert(c.begin() + (long)at, child);
    child->parent = parent;
}

/* ---- attribute ---- */

int cmdAttribute(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *interp = w->interp;
    if (objc == 2) {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (const auto &[n, v] : node->attributes) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(n.data(), (int)n.size()));
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(v.data(), (int)v.size()));
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    // Exact, case-sensitive lookup that returns a pointer into the attribute list, or null when
    // the name is absent. The pointer is good only until the list grows, since adding an attribute
    // may move the entries.
    auto find = [&](const char *name) -> const std::string * {
        for (const auto &pair : node->attributes) {
            if (pair.first == name) return &pair.second;
        }
        return nullptr;
    };
    if (objc == 3) {
        const std::string *value = find(Tcl_GetString(objv[2]));
        if (value == nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("No such attr: %s", Tcl_GetString(objv[2])));
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(value->data(), (int)value->size()));
        return TCL_OK;
    }
    // With -default a missing attribute is no error: the caller's own default object becomes the
    // result. Without it, the three-word form above fails with "No such attr".
    if (objc == 5 && strcmp(Tcl_GetString(objv[2]), "-default") == 0) {
        const std::string *value = find(Tcl_GetString(objv[4]));
        if (value == nullptr) {
            Tcl_SetObjResult(interp, objv[3]);
        } else {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(value->data(), (int)value->size()));
        }
        return TCL_OK;
    }
    if (objc == 4 && !node->isText()) {
        // Handlers are keyed by tag, so one script serves all elements of a tag. It runs before
        // the value is stored, and an error from it ends the command without storing anything.
        Tcl_HashEntry *e = Tcl_FindHashEntry(&w->attributeHandlers, (char *)(intptr_t)node->tag);
        if (e != nullptr) {
            std::string lowered = Tcl_GetString(objv[2]);
            for (char &c : lowered) c = (char)((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
            Tcl_Obj *script = static_cast<Tcl_Obj *>(Tcl_GetHashValue(e));
            // The extra reference keeps the script alive while it runs, even if the script
            // replaces or removes its own table entry.
            Tcl_IncrRefCount(script);
            int status = HtmlEvalWords(interp, script,
                                       {HtmlNode_command(w, node), Tcl_NewStringObj(lowered.c_str(), -1), objv[3]},
                                       false);
            Tcl_DecrRefCount(script);
            if (status != TCL_OK) {
                return status;
            }
            /* the handler may have destroyed the node */
            if (HtmlWidget_lookupNode(w, objv[0]) != node) {
                Tcl_SetObjResult(interp, objv[3]);
                return TCL_OK;
            }
        }
        const char *name = Tcl_GetString(objv[2]);
        const std::string *current = find(name);
        // The old value is copied because HtmlNode_setAttribute overwrites the string that current
        // points to. Afterwards current serves only as a flag telling a changed attribute (old
        // value passed on) from a new one (null passed on). The lookup comes after the handler, so
        // it sees what the handler may have set.
        std::string previous = current != nullptr ? *current : std::string();
        if (HtmlNode_setAttribute(node, name, Tcl_GetString(objv[3])) != 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot add attribute %s: the node has 100 attributes", name));
            return TCL_ERROR;
        }
        HtmlEngine_attributeChanged(w, node, name, current != nullptr ? &previous : nullptr);
        Tcl_SetObjResult(interp, objv[3]);
        return TCL_OK;
    }
    // Text nodes have no attributes to set: the new value is echoed as the result, as for an
    // element, but nothing is stored.
    if (objc == 4 && node->isText()) {
        Tcl_SetObjResult(interp, objv[3]);
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("Usage: %s %s? ?-default DEFAULT-VALUE? ATTR-NAME ?NEW-VAL??",
                                           Tcl_GetString(objv[0]), Tcl_GetString(objv[1])));
    return TCL_ERROR;
}

/* ---- dynamic ---- */

int cmdDynamic(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[])
{
    // flagNames and flagBits are parallel: entry i of one belongs to entry i of the other, so a
    // new flag must go into both at the same position. The name order is also the order in which
    // set flags are listed in the result.
    static const char *const flagNames[] = {"active", "focus", "hover", "link", "visited", nullptr};
    static const unsigned char flagBits[] = {HTML_DYNAMIC_ACTIVE, HTML_DYNAMIC_FOCUS, HTML_DYNAMIC_HOVER,
                                             HTML_DYNAMIC_LINK, HTML_DYNAMIC_VISITED};
    Tcl_Interp *interp = w->interp;
    if (node->isText()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Cannot call method [dynamic] on a text node", -1));
        return TCL_ERROR;
    }
    if (objc < 3 || objc > 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "set|clear ?flag?");
        return TCL_ERROR;
    }
    const char *op = Tcl_GetString(objv[2]);
    // A query that changes no flag. Deferred work is forced first, and Jovhtml_nodeCmd leaves this
    // form out of the edits it may queue.
    if (strcmp(op, "conditions") == 0 && objc == 3) {
        HtmlWidget_forceDeferred(w);
        return HtmlEngine_dynamicConditions(w, node);
    }
    bool set = strcmp(op, "set") == 0;
    bool clear = strcmp(op, "clear") == 0;
    if (!set && !clear) {
        Tcl_WrongNumArgs(interp, 2, objv, "set|clear ?flag?");
        return TCL_ERROR;
    }
    // Three forms end here: with a flag, that one bit is set or cleared; clear alone drops every
    // flag; set alone changes nothing and just reports. Each of them returns the list of flags
    // that are on afterwards.
    if (objc == 4) {
        int index = -1;
        for (int i = 0; flagNames[i]; i++) {
            if (strcmp(flagNames[i], Tcl_GetString(objv[3])) == 0) index = i;
        }
        if (index < 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("Unsupported dynamic CSS flag: %s", Tcl_GetString(objv[3])));
            return TCL_ERROR;
        }
        unsigned char bit = flagBits[index];
        if (set) node->dynamicFlags |= bit;
        else node->dynamicFlags &= (unsigned char)~bit;
        if (bit == HTML_DYNAMIC_LINK || bit == HTML_DYNAMIC_VISITED) {
            HtmlWidget_requestRestyle(w, node);
        } else {
            HtmlWidget_requestDynamic(w, node);
        }
    } else if (clear) {
        node->dynamicFlags = 0;
        HtmlWidget_requestDynamic(w, node);
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; flagNames[i]; i++) {
        if (node->dynamicFlags & flagBits[i]) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(flagNames[i], -1));
        }
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/* ---- insert, remove, destroy ---- */

int cmdInsert(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *interp = w->interp;
    if (node->isText()) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot insert into %s: it is a text node", Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    HtmlWidget_requestRestyle(w, node);
    HtmlWidget_requestLayout(w, node);
    int first = 2;
    HtmlNode *before = nullptr;
    HtmlNode *after = nullptr;
    if (objc > 2) {
        const char *opt = Tcl_GetString(objv[2]);
        if (strcmp(opt, "-before") == 0 || strcmp(opt, "-after") == 0) {
            if (objc < 5) {
                Tcl_WrongNumArgs(interp, 2, objv, "?-before|-after NODE? NODE-LIST");
                return TCL_ERROR;
            }
            HtmlNode *ref = HtmlWidget_nodeFromName(w, objv[3]);
            if (ref == nullptr) {
                return TCL_ERROR;
            }
            if (ref->parent != node) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s is not a child node of %s", Tcl_GetString(objv[3]),
                                                       Tcl_GetString(objv[0])));
                return TCL_ERROR;
            }
            (opt[1] == 'b' ? before : after) = ref;
            first = 4;
        }
    }
    if (objc <= first) {
        Tcl_WrongNumArgs(interp, 2, objv, "?-before|-after NODE? NODE-LIST");
        return TCL_ERROR;
    }
    /* Check every listed node before moving any. */
    std::vector<HtmlNode *> nodes;
    // The nodes may be spread over several words, each of them a list: the words {a b} and c name
    // three nodes. This pass only collects and checks, so an error at the last name leaves the
    // tree as it was.
    for (int i = first; i < objc; i++) {
        int n = 0;
        Tcl_Obj **elems = nullptr;
        if (Tcl_ListObjGetElements(interp, objv[i], &n, &elems) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int k = 0; k < n; k++) {
            // A name this widget does not know is skipped silently, with one exception: if it is a
            // command run by Jovhtml_nodeCmd, it is a live node of some other widget. That is an
            // error, since nodes cannot move between widgets.
            HtmlNode *child = HtmlWidget_lookupNode(w, elems[k]);
            if (child == nullptr) {
                Tcl_CmdInfo info;
                if (Tcl_GetCommandInfo(interp, Tcl_GetString(elems[k]), &info) && info.objProc == Jovhtml_nodeCmd) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot insert %s: it belongs to another widget",
                                                           Tcl_GetString(elems[k])));
                    return TCL_ERROR;
                }
                continue;
            }
            if (child == w->root) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot insert %s: it is the document root",
                                                       Tcl_GetString(elems[k])));
                return TCL_ERROR;
            }
            // Hanging a node below itself would close the parent chain into a loop, and walks up
            // that chain, such as this one and levelOf, would not end.
            if (isAncestorOrSelf(child, node)) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot insert %s into %s: would create a cycle",
                                                       Tcl_GetString(elems[k]), Tcl_GetString(objv[0])));
                return TCL_ERROR;
            }
            // The deepest new level is node's own level plus the height of the child's subtree. A
            // target at level 3 taking a child that has leaf children (height 2) reaches level 5.
            // The limit itself is still allowed.
            if (levelOf(node) + heightOf(child) > HTML_MAX_TREE_DEPTH) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot insert %s into %s: the tree would nest deeper "
                                                       "than %d levels",
                                                       Tcl_GetString(elems[k]), Tcl_GetString(objv[0]),
                                                       HTML_MAX_TREE_DEPTH));
                return TCL_ERROR;
            }
            nodes.push_back(child);
        }
    }
    for (HtmlNode *child : nodes) {
        // The reference child may appear in the list too. It already stands where it belongs, and
        // taking it out would lose the position the others are placed against.
        if (child == before || child == after) continue;
        // A node detached earlier by the remove subcommand returns to a tree here: it loses the
        // orphan mark and its entry in the orphan table. The 0 is a placeholder, as the indices
        // are declared invalid below.
        if (child->index == HTML_ORPHAN_INDEX) {
            child->index = 0;
            forgetOrphan(w, child);
        }
        insertChild(w, node, before, after, child);
        if (after != nullptr) after = child; /* keep the listed order */
    }
    w->nodeIndicesValid = false;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int cmdRemove(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *interp = w->interp;
    HtmlWidget_requestRestyle(w, node);
    HtmlWidget_requestLayout(w, node);
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "NODE-LIST");
        return TCL_ERROR;
    }
    for (int i = 2; i < objc; i++) {
        int n = 0;
        Tcl_Obj **elems = nullptr;
        if (Tcl_ListObjGetElements(interp, objv[i], &n, &elems) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int k = 0; k < n; k++) {
            HtmlNode *child = HtmlWidget_lookupNode(w, elems[k]);
            // Names that are unknown or belong to a node with another parent are passed over
            // without error. This also covers a node listed twice: after the first removal its
            // parent is null.
            if (child == nullptr || child->parent != node) continue;
            removeChild(node, child);
            // Removed nodes are not freed. The mark and the table entry go together and let the
            // node be inserted again or destroyed later; cmdInsert and cmdDestroy test the mark
            // before they drop the entry.
            child->index = HTML_ORPHAN_INDEX;
            int isNew;
            Tcl_CreateHashEntry(&w->orphans, (char *)child, &isNew);
            clearCaches(w, child);
            HtmlEngine_nodeDetached(w, child);
        }
    }
    w->nodeIndicesValid = false;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Unlinks the node from wherever it hangs and frees it. The order matters: the parent is asked for
// restyle and layout and the engine is told of the detachment while the node still exists, and
// HtmlNode_free comes last, after which node must not be used.
int cmdDestroy(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[])
{
    if (!noArgs(w->interp, objc, objv)) return TCL_ERROR;
    if (node == w->root) {
        Tcl_SetObjResult(w->interp, Tcl_NewStringObj("cannot destroy the document root", -1));
        return TCL_ERROR;
    }
    // The root of a detached subtree is found in the orphan table, while a node inside such a
    // subtree has a parent and takes the other branch like a node in the document.
    if (node->index == HTML_ORPHAN_INDEX && node->parent == nullptr) {
        forgetOrphan(w, node);
    } else if (node->parent != nullptr) {
        HtmlNode *parent = node->parent;
        HtmlWidget_requestRestyle(w, parent);
        HtmlWidget_requestLayout(w, parent);
        removeChild(parent, node);
    }
    HtmlEngine_nodeDetached(w, node);
    w->nodeIndicesValid = false;
    HtmlNode_free(w, node);
    return TCL_OK;
}

/* ---- override, text, replace ---- */

int cmdOverride(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[])
{
    if (node->isText()) {
        Tcl_SetObjResult(w->interp, Tcl_NewStringObj("Cannot call method [override] on a text node", -1));
        return TCL_ERROR;
    }
    if (objc > 3) {
        Tcl_WrongNumArgs(w->interp, 2, objv, "?new-value?");
        return TCL_ERROR;
    }
    if (objc == 3) {
        // The new value gains its reference before the old one is dropped, because both may be the
        // same object.
        Tcl_IncrRefCount(objv[2]);
        if (node->overrideValue != nullptr) Tcl_DecrRefCount(node->overrideValue);
        node->overrideValue = objv[2];
    }
    Tcl_SetObjResult(w->interp, node->overrideValue != nullptr ? node->overrideValue : Tcl_NewObj());
    HtmlWidget_requestRestyle(w, node);
    return TCL_OK;
}

// Reads or replaces the text of a text node. For reading, node->text holds the words with single
// spaces between them, while node->tokens records the real runs of spaces and newlines. The
// -tokens and -pre forms walk both together to recover the original spacing.
int cmdText(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *interp = w->interp;
    static const char *const subs[] = {"-tokens", "-pre", "get", "set", nullptr};
    enum { TOKENS, PRE, GET, SET };
    // A bare text subcommand means get. Since objc is then 2, the index lookup is skipped and this
    // value stands.
    int index = GET;
    if (objc >= 3 && Tcl_GetIndexFromObj(interp, objv[2], subs, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index == SET) {
        if (objc != 4) {
            Tcl_WrongNumArgs(interp, 3, objv, "TEXT");
            return TCL_ERROR;
        }
    } else if (objc > 3) {
        Tcl_WrongNumArgs(interp, 3, objv, nullptr);
        return TCL_ERROR;
    }
    // On an element each form gives an empty result and no error, and set changes nothing. The
    // arguments have been checked by now, so wrong usage is still reported.
    if (!node->isText()) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (index == SET) {
        HtmlWidget_requestLayout(w, node);
        int length = 0;
        const char *text = Tcl_GetStringFromObj(objv[3], &length);
        HtmlNode_setText(w, node, std::string_view(text, (size_t)length));
        return TCL_OK;
    }
    Tcl_Obj *result = Tcl_NewObj();
    // Byte position in node->text of the next text token. Only text tokens move it: whitespace
    // tokens carry a count and use up no bytes of their own.
    size_t byte = 0;
    if (index == TOKENS) {
        for (const HtmlTextToken &t : node->tokens) {
            Tcl_Obj *pair[2];
            if (t.kind == HtmlTokenKind::Text) {
                pair[0] = Tcl_NewStringObj("text", -1);
                pair[1] = Tcl_NewStringObj(node->text.data() + byte, (int)t.length);
                byte += t.length;
                // Steps over the single space that separates two words in node->text. With text
                // "ab cd" and tokens Text 2, Space 3, Text 2, the position goes from 0 to 2 and
                // then 3, where "cd" begins.
                if (byte < node->text.size() && node->text[byte] == ' ') byte++;
            } else {
                pair[0] = Tcl_NewStringObj(t.kind == HtmlTokenKind::Space ? "space" : "newline", -1);
                pair[1] = Tcl_NewIntObj((int)t.length);
            }
            Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(2, pair));
        }
    } else if (index == PRE) {
        for (const HtmlTextToken &t : node->tokens) {
            if (t.kind == HtmlTokenKind::Text) {
                Tcl_AppendToObj(result, node->text.data() + byte, (int)t.length);
                byte += t.length;
                if (byte < node->text.size() && node->text[byte] == ' ') byte++;
            } else {
                // The count in the token is written out in full, so the stored "ab cd" with a
                // Space token of 3 comes back with three spaces between the words.
                std::string run(t.length, t.kind == HtmlTokenKind::Space ? ' ' : '\n');
                Tcl_AppendToObj(result, run.data(), (int)run.size());
            }
        }
    } else {
        // Plain get returns the stored text with its single spaces and without trailing ones. Text
        // made only of spaces gives an empty string.
        size_t end = node->text.size();
        while (end > 0 && node->text[end - 1] == ' ') end--;
        Tcl_SetStringObj(result, node->text.data(), (int)end);
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// Tk calls this when a replacement window asks for another size. The client data is the node and
// the widget is reached through node->cmd, which is why cmdReplace makes the command first.
// Requests are ignored while deferred work runs and once the widget is deleted.
void geometryRequest(ClientData clientData, Tk_Window)
{
    HtmlNode *node = static_cast<HtmlNode *>(clientData);
    if (node->cmd != nullptr) {
        HtmlWidget *w = node->cmd->widget;
        if (!w->inDeferred && !w->deleted) {
            HtmlWidget_requestLayout(w, node);
        }
    }
}

const Tk_GeomMgr geomManager = {"Jovhtml", geometryRequest, nullptr};

int cmdReplace(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *interp = w->interp;
    if (node->isText()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Text node does not support [replace]", -1));
        return TCL_ERROR;
    }
    if (objc == 2) {
        Tcl_SetObjResult(interp, node->replacement != nullptr ? node->replacement->value : Tcl_NewObj());
        return TCL_OK;
    }
    /* Written once by code: a constant table of addresses would be
     * rewritten by the loader at every start. */
    static HtmlArgSpec specs[5];
    static const bool filled = [] {
        specs[0] = {HtmlArgKind::Positional, "NEW-VALUE", nullptr, nullptr};
        specs[1] = {HtmlArgKind::Option, "configurecmd", nullptr, nullptr};
        specs[2] = {HtmlArgKind::Option, "deletecmd", nullptr, nullptr};
        specs[3] = {HtmlArgKind::Option, "stylecmd", nullptr, nullptr};
        specs[4] = {HtmlArgKind::End, nullptr, nullptr, nullptr};
        return true;
    }();
    (void) filled;
    // One slot per spec before the End entry, in the same order: the new value, then the
    // configure, delete and style scripts. Options that were not given are tested for null below.
    Tcl_Obj *r[4];
    if (HtmlParseArgs(interp, objc - 2, objv + 2, specs, r) != 0) {
        return TCL_ERROR;
    }
    HtmlReplacement *replacement = nullptr;
    int length = 0;
    const char *value = Tcl_GetStringFromObj(r[0], &length);
    // An empty new value takes the replacement away: replacement stays null, the old one is
    // removed below and the result is empty.
    if (length > 0) {
        /* The node needs a command for the geometry manager's client data. */
        HtmlNode_command(w, node);
        // The value need not name a window. Tk_NameToWindow leaves an error message when it finds
        // none, so the result is reset, and win stays null while the value is kept all the same.
        Tk_Window win = Tk_NameToWindow(interp, value, Tk_MainWindow(interp));
        Tcl_ResetResult(interp);
        replacement = new HtmlReplacement{};
        replacement->value = r[0];
        Tcl_IncrRefCount(r[0]);
        replacement->win = win;
        replacement->configureCmd = r[1];
        replacement->deleteCmd = r[2];
        replacement->styleCmd = r[3];
        for (int i = 1; i < 4; i++) {
            if (r[i] != nullptr) Tcl_IncrRefCount(r[i]);
        }
        if (win != nullptr) {
            // The preserve keeps the Tk window record readable after the window is destroyed,
            // since HtmlNode_removeReplacement still looks at it. It is paired with the
            // Tcl_Release there.
            Tk_ManageGeometry(win, &geomManager, node);
            Tcl_Preserve(win);
        }
    }
    // Drops the references held through r. The replacement took its own above, so its words live
    // on, and those of an empty new value are let go.
    for (Tcl_Obj *o : r) {
        if (o != nullptr) Tcl_DecrRefCount(o);
    }
    HtmlNode_removeReplacement(w, node);
    node->replacement = replacement;
    HtmlWidget_requestLayout(w, node);
    Tcl_SetObjResult(interp, replacement != nullptr ? replacement->value : Tcl_NewObj());
    return TCL_OK;
}

// Handles xview and yview of a scrollable box in the manner of Tk's own view commands. A node
// without a scroll record, or a text node, gives TCL_ERROR with an empty message.
int cmdScroll(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[], bool vertical)
{
    HtmlNodeScroll *s = node->scroll;
    if (s == nullptr || node->isText()) {
        Tcl_ResetResult(w->interp);
        return TCL_ERROR;
    }
    /* Tk_GetScrollInfoObj reads the word after the subcommand whatever
     * objc says: without one it would read past the caller's words. */
    if (objc < 3) {
        Tcl_WrongNumArgs(w->interp, 2, objv, "moveto fraction|scroll number units|pages");
        return TCL_ERROR;
    }
    double fraction = 0;
    int count = 0;
    int content = vertical ? s->contentHeight : s->contentWidth;
    int visible = vertical ? s->visHeight : s->visWidth;
    int offset = vertical ? s->y : s->x;
    /* Worked out in double and clamped before it becomes an int: the count
     * and the fraction are the caller's (2147483647 units, 1e308). */
    double target;
    switch (Tk_GetScrollInfoObj(w->interp, objc, objv, &fraction, &count)) {
    case TK_SCROLL_MOVETO: target = content * fraction; break;
    // A page is nine tenths of the visible size, so some of the old content stays in view: with
    // 200 visible, one page moves 180.
    case TK_SCROLL_PAGES: target = offset + count * (visible * 0.9); break;
    case TK_SCROLL_UNITS:
        target = offset + (double)count * (vertical ? w->options.yscrollincrement : w->options.xscrollincrement);
        break;
    default: return TCL_ERROR;
    }
    // The largest offset shows the end of the content. With content 1000, visible 200 and offset
    // 700, one page aims at 880 and is held to 800. Content smaller than the box makes the limit
    // negative, and the next step turns that into 0. The negated comparison also sends a NaN
    // target to the limit.
    double limit = (double)content - visible;
    if (!(target < limit)) target = limit;
    int value = target > 0 ? (int)target : 0;
    (vertical ? s->y : s->x) = value;
    w->nodeBoxesValid = false; /* cached node boxes moved with the content */
    HtmlWidget_damageNode(w, node);
    HtmlEngine_nodeScrolled(w, node);
    /* Last: the scrollbar scripts may free the node. */
    HtmlNode_updateScrollbars(w, node);
    Tcl_ResetResult(w->interp);
    return TCL_OK;
}

} // namespace

// Returns 0 on success and 1 when a new name would go beyond 100 attributes; changing an existing
// one works even at that limit. On a text node it does nothing and returns 0. Setting style also
// drops the inline style kept for the old value. Restyling is left to the caller, as cmdAttribute
// does through HtmlEngine_attributeChanged.
int HtmlNode_setAttribute(HtmlNode *node, const char *name, const char *value)
{
    if (node->isText()) return 0;
    for (auto &pair : node->attributes) {
        if (pair.first == name) {
            pair.second = value;
            if (strcmp(name, "style") == 0) HtmlEngine_dropInlineStyle(node);
            return 0;
        }
    }
    if (node->attributes.size() >= 100) {
        return 1;
    }
    node->attributes.emplace_back(name, value);
    if (strcmp(name, "style") == 0) HtmlEngine_dropInlineStyle(node);
    return 0;
}

// Replaces the content of a text node. It does not ask for layout itself; cmdText does so before
// calling it.
void HtmlNode_setText(HtmlWidget *w, HtmlNode *node, std::string_view text)
{
    HtmlEngine_textChanged(w, node);
    // Character references are decoded before the split, so the tokenizer sees the characters they
    // stand for and the token lengths count decoded bytes.
    std::string decoded = HtmlText_decodeReferences(text);
    HtmlText_tokenize(decoded, node->tokens, node->text);
    // The tag ranges and the widget's text map were made for the old text, so both go with it.
    node->tagRanges.clear();
    HtmlEngine_dropTextMap(w);
}

// Tells the scrollbars of a scrollable box what part of the content is in view by calling each
// command with "set first last". The scripts can run arbitrary Tcl, so callers must not rely on
// the node afterwards.
void HtmlNode_updateScrollbars(HtmlWidget *w, HtmlNode *node)
{
    HtmlNodeScroll *s = node->scroll;
    if (s == nullptr || w->deleted) return;
    HtmlBusy hold(w);
    /* Both commands and positions first: the first script may free the
     * node and its scroll record. */
    struct Bar {
        Tcl_Obj *command;
        double first, last;
    } bars[2] = {};
    // Vertical goes first, into bars[0]. Each command gets its own reference, because the scroll
    // record that holds it may be gone by the time it runs.
    for (int vertical = 1; vertical >= 0; vertical--) {
        Tcl_Obj *bar = vertical ? s->vsb : s->hsb;
        if (bar == nullptr) continue;
        int content = vertical ? s->contentHeight : s->contentWidth;
        int visible = vertical ? s->visHeight : s->visWidth;
        int offset = vertical ? s->y : s->x;
        Tcl_IncrRefCount(bar);
        // Fractions of the content: with content 1000, visible 200 and offset 300, the bar gets
        // 0.3 and 0.5. Empty content gives 0 and 1, a bar that shows everything, and avoids a
        // division by zero.
        bars[1 - vertical] = {bar, content > 0 ? (double)offset / content : 0.0,
                              content > 0 ? (double)(offset + visible) / content : 1.0};
    }
    for (Bar &b : bars) {
        if (b.command == nullptr) continue;
        // Tested again for each bar, as the first script may have deleted the widget. The
        // reference is dropped either way.
        if (!w->deleted) {
            // Saving and restoring the interpreter state keeps a script's result or error from
            // replacing that of the command being run.
            Tcl_InterpState state = Tcl_SaveInterpState(w->interp, TCL_OK);
            HtmlEvalWords(w->interp, b.command,
                          {Tcl_NewStringObj("set", -1), Tcl_NewDoubleObj(b.first), Tcl_NewDoubleObj(b.last)}, false);
            Tcl_RestoreInterpState(w->interp, state);
        }
        Tcl_DecrRefCount(b.command);
    }
}

// Takes a node's replacement off and gives up everything it held: its place in the widget's list,
// the window, the script references and the record. The window itself is not destroyed, only
// unmapped and released from this geometry manager. Does nothing when the node has no replacement.
void HtmlNode_removeReplacement(HtmlWidget *w, HtmlNode *node)
{
    HtmlReplacement *r = node->replacement;
    if (r == nullptr) return;
    node->replacement = nullptr;
    // Walks the links and not the records, so the first entry is unlinked the same way as any
    // other. A replacement that is not in the list is simply not found.
    for (HtmlReplacement **p = &w->placedReplacements; *p != nullptr; p = &(*p)->nextPlaced) {
        if (*p == r) {
            *p = r->nextPlaced;
            break;
        }
    }
    if (r->win != nullptr) {
        if (Tk_IsMapped(r->win)) Tk_UnmapWindow(r->win);
        Tk_ManageGeometry(r->win, nullptr, nullptr);
    }
    if (r->deleteCmd != nullptr) {
        Tcl_Obj *script = r->deleteCmd;
        // This reference belongs to the queued script. The replacement's own reference is dropped
        // below, before the script may have run.
        Tcl_IncrRefCount(script);
        if (w->freeDepth > 0 && w->busy == 0) {
            /* Nodes are being freed: the script runs when that is over. */
            w->pendingDeleteScripts.push_back(script);
        } else {
            /* Once the widget is no longer held: the caller goes on with
             * the node, which the script may free. */
            HtmlWidget_runWhenFree(w, script);
        }
    }
    // Last use of the window is above; after the release its record may be freed if the window has
    // already been destroyed.
    if (r->win != nullptr) Tcl_Release(r->win);
    Tcl_Obj *objs[] = {r->value, r->configureCmd, r->styleCmd, r->deleteCmd};
    for (Tcl_Obj *o : objs) {
        if (o != nullptr) Tcl_DecrRefCount(o);
    }
    delete r;
}

// Entry point of every node command, with the node as client data. It resolves the subcommand,
// queues edits that may not run now, and otherwise passes the words on unchanged, so in the
// handlers objv[0] is the node command and the arguments start at objv[2].
int Jovhtml_nodeCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    HtmlNode *node = static_cast<HtmlNode *>(clientData);
    static constexpr auto subs = jov::makeTextTable([] {
        return std::to_array<std::string_view>({"attribute", "children", "destroy", "dynamic", "html", "insert",
                                                "override", "parent", "property", "remove", "replace", "stacking",
                                                "tag", "text", "xview", "yview"});
    });
    // The values index the name table above, so the two must keep the same order.
    enum { ATTRIBUTE, CHILDREN, DESTROY, DYNAMIC, HTML, INSERT, OVERRIDE, PARENT, PROPERTY, REMOVE, REPLACE,
           STACKING, TAG, TEXT, XVIEW, YVIEW };
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "SUBCOMMAND ...");
        return TCL_ERROR;
    }
    int index;
    // Flag 0 lets Tcl accept unique abbreviations: "attr" finds attribute, while "t" is refused
    // because tag and text both fit. Tcl may remember the table's address inside the word, so the
    // table has to be static.
    if (Tcl_GetIndexFromObj(interp, objv[1], jov::nameList<subs>(), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (node->cmd == nullptr) {
        return TCL_ERROR;
    }
    HtmlWidget *w = node->cmd->widget;
    HtmlBusy hold(w);
    /* Edits called back from a walk of the document wait for its end. */
    bool edit = false;
    // What a queued edit reports right away, since its handler has not run: the new value for
    // attribute, override and replace, which is also what those handlers normally return. The
    // other edits pass null.
    Tcl_Obj *queuedResult = nullptr;
    switch (index) {
    case ATTRIBUTE: edit = objc == 4; queuedResult = edit ? objv[3] : nullptr; break;
    case DESTROY: case INSERT: case REMOVE: edit = true; break;
    case OVERRIDE: edit = objc == 3; queuedResult = edit ? objv[2] : nullptr; break;
    case REPLACE: edit = objc > 2; queuedResult = edit ? objv[2] : nullptr; break;
    case TEXT: edit = objc == 4 && strcmp(Tcl_GetString(objv[2]), "set") == 0; break;
    case DYNAMIC: edit = objc >= 3 && strcmp(Tcl_GetString(objv[2]), "conditions") != 0; break;
    case XVIEW: case YVIEW: edit = objc > 2; break;
    default: break;
    }
    // Only forms that change something are offered to the queue; queries such as "attribute name"
    // go straight to their handler. When the edit is queued, success is returned now, and errors
    // its handler would find are not known here.
    if (edit && HtmlWidget_queueEdit(w, objc, objv, queuedResult)) {
        return TCL_OK;
    }
    int status = TCL_OK;
    switch (index) {
    case ATTRIBUTE: status = cmdAttribute(w, node, objc, objv); break;
    case CHILDREN: {
        if (!noArgs(interp, objc, objv)) { status = TCL_ERROR; break; }
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (HtmlNode *child : node->children) {
            Tcl_Obj *cmd = HtmlNode_command(w, child);
            if (cmd != nullptr) Tcl_ListObjAppendElement(nullptr, list, cmd);
        }
        Tcl_SetObjResult(interp, list);
        break;
    }
    case DESTROY: status = cmdDestroy(w, node, objc, objv); break;
    case DYNAMIC: status = cmdDynamic(w, node, objc, objv); break;
    case HTML:
        if (!noArgs(interp, objc, objv)) { status = TCL_ERROR; break; }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(!w->deleted ? Tk_PathName(w->tkwin) : "", -1));
        break;
    case INSERT: status = cmdInsert(w, node, objc, objv); break;
    case OVERRIDE: status = cmdOverride(w, node, objc, objv); break;
    case PARENT:
        if (!noArgs(interp, objc, objv)) { status = TCL_ERROR; break; }
        setResultNode(w, node->parent);
        break;
    case PROPERTY:
        if (objc > 4) {
            Tcl_WrongNumArgs(interp, 2, objv, "?-before|-after|-inline? PROPERTY-NAME");
            status = TCL_ERROR;
            break;
        }
        status = HtmlEngine_nodeProperty(w, node, objc, objv);
        break;
    case REMOVE: status = cmdRemove(w, node, objc, objv); break;
    case REPLACE: status = cmdReplace(w, node, objc, objv); break;
    case STACKING:
        if (!noArgs(interp, objc, objv)) { status = TCL_ERROR; break; }
        // Deferred work is forced before the engine is asked, as for dynamic conditions. A text
        // node has no computed values of its own, so its parent is asked about instead.
        HtmlWidget_forceDeferred(w);
        setResultNode(w, HtmlEngine_stackingNode(w, node->isText() ? node->parent : node));
        break;
    case TAG:
        if (!noArgs(interp, objc, objv)) { status = TCL_ERROR; break; }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(node->isText() || node->name == nullptr ? "" : node->name, -1));
        break;
    case TEXT: status = cmdText(w, node, objc, objv); break;
    case XVIEW: status = cmdScroll(w, node, objc, objv, false); break;
    case YVIEW: status = cmdScroll(w, node, objc, objv, true); break;
    }
    return status;
}

// The widget's node subcommand: without arguments it returns the root node, or an empty result
// when there is none; with arguments the engine looks up nodes by position.
int HtmlWidget_cmdNode(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    if (objc == 2) {
        setResultNode(w, w->root);
        return TCL_OK;
    }
    return HtmlEngine_nodesAt(w, objc, objv);
}
