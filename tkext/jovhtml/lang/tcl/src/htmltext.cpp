/*
 * htmltext.cpp -- the widget's text tags (colour pairs on byte ranges of
 * text nodes: tag add/remove/configure/delete) and the document text map
 * behind text text/index/offset/bbox. Tokenizing text is htmltextcore.cpp's
 * work; drawing tagged text is the drawing layer's.
 */
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "html.h"
#include "htmlengine.h"

// Keeps named colour tags on byte ranges of text nodes, and converts between node positions and
// the flat text of the document. HtmlWidget_cmdTag edits the tags held in w->tags; a node's
// tagRanges point straight at an HtmlTextTag, so deleting a tag first strips it from the nodes.
// HtmlWidget_cmdText answers text, index and offset from an HtmlTextMap, which textMap builds with
// MapBuilder on first use and caches in w->textMap until HtmlText_dropMap; bbox asks the layout
// instead. Positions in a node are byte indices, while positions in the document text count
// characters.
struct HtmlTextTag {
    XColor *foreground = nullptr;
    XColor *background = nullptr;
};

// The flat text plus one entry per word, built by textMap. It is a snapshot: nothing updates it in
// place, it is dropped and built again.
struct HtmlTextMap {
    // Holds one reference, taken in textMap and released in HtmlText_dropMap.
    Tcl_Obj *text = nullptr;
    struct Entry {
        // Borrowed pointer; freeNode drops the map for this reason before it deletes a node.
        HtmlNode *node;
        int charOffset; /* of the word in the document text */
        int byteIndex;  /* of the word in the node */
    };
    // charOffset never decreases along the vector, so the lookups can keep the last entry that
    // still fits.
    std::vector<Entry> entries; /* in document order */
};

namespace {

// The object offset is -1, so Tk stores just the XColor pointer in the tag. The defaults apply to
// a tag that `tag add` creates before any configure: white text on black.
Tk_OptionSpec tagOptionSpecs[] = {
    {TK_OPTION_COLOR, "-background", "background", "Background", "black", -1, offsetof(HtmlTextTag, background), 0,
     nullptr, 0},
    {TK_OPTION_COLOR, "-foreground", "foreground", "Foreground", "white", -1, offsetof(HtmlTextTag, foreground), 0,
     nullptr, 0},
    {TK_OPTION_SYNONYM, "-bg", nullptr, nullptr, nullptr, 0, -1, 0, (void *)"-background", 0},
    {TK_OPTION_SYNONYM, "-fg", nullptr, nullptr, nullptr, 0, -1, 0, (void *)"-foreground", 0},
    {TK_OPTION_END, nullptr, nullptr, nullptr, nullptr, 0, -1, 0, nullptr, 0},
};

/* Document order of the text nodes under the root (or an orphan tree). */
void collectTextNodes(HtmlNode *node, std::vector<HtmlNode *> &out)
{
    if (node->isText()) {
        out.push_back(node);
        return;
    }
    for (HtmlNode *child : node->children) {
        collectTextNodes(child, out);
    }
}

int textLength(HtmlNode *node)
{
    return (int)node->text.size();
}

// Brings a caller's byte index into 0..length, both ends included. With 5 bytes of text, -3
// becomes 0 and 9 becomes 5.
int clampIndex(HtmlNode *node, int index)
{
    int n = textLength(node);
    return index < 0 ? 0 : (index > n ? n : index);
}

// Resolves a node argument; on null the error message is already in the interpreter. Orphans are
// refused because textNodesBetween searches only below the root and would not find them.
HtmlNode *nodeArg(HtmlWidget *w, Tcl_Obj *name, bool textOnly)
{
    HtmlNode *node = HtmlWidget_nodeFromName(w, name);
    if (node == nullptr) return nullptr;
    if (HtmlNode_isOrphan(node)) {
        Tcl_SetObjResult(w->interp, Tcl_ObjPrintf("%s is an orphan", Tcl_GetString(name)));
        return nullptr;
    }
    if (textOnly && !node->isText()) {
        Tcl_SetObjResult(w->interp, Tcl_ObjPrintf("%s is not a text node", Tcl_GetString(name)));
        return nullptr;
    }
    return node;
}

/* Text nodes from `from` to `to` in document order (empty when to is
 * before from). */
std::vector<HtmlNode *> textNodesBetween(HtmlWidget *w, HtmlNode *from, HtmlNode *to)
{
    std::vector<HtmlNode *> all;
    // The list covers the whole document on each call, so the cost grows with the document and not
    // with the span.
    if (w->root != nullptr) collectTextNodes(w->root, all);
    auto a = std::find(all.begin(), all.end(), from);
    auto b = std::find(all.begin(), all.end(), to);
    // An element is not in the list, so giving one as either end also yields an empty vector.
    if (a == all.end() || b == all.end() || b < a) return {};
    return std::vector<HtmlNode *>(a, b + 1);
}

// Shared body of `tag add` and `tag remove`. Both nodes and both indices are checked before the
// tag is looked up, so a bad argument is an error even for an unknown tag and creates no tag.
int tagAddRemove(HtmlWidget *w, int objc, Tcl_Obj *const objv[], bool add)
{
    Tcl_Interp *interp = w->interp;
    if (objc != 8) {
        Tcl_WrongNumArgs(interp, 3, objv, "TAGNAME FROM-NODE FROM-INDEX TO-NODE TO-INDEX");
        return TCL_ERROR;
    }
    HtmlNode *from = nodeArg(w, objv[4], false);
    if (from == nullptr) return TCL_ERROR;
    int fromIndex, toIndex;
    if (Tcl_GetIntFromObj(interp, objv[5], &fromIndex) != TCL_OK) return TCL_ERROR;
    HtmlNode *to = nodeArg(w, objv[6], false);
    if (to == nullptr) return TCL_ERROR;
    if (Tcl_GetIntFromObj(interp, objv[7], &toIndex) != TCL_OK) return TCL_ERROR;
    HtmlTextTag *tag = nullptr;
    int isNew = 0;
    Tcl_HashEntry *e = add ? Tcl_CreateHashEntry(&w->tags, Tcl_GetString(objv[3]), &isNew)
                           : Tcl_FindHashEntry(&w->tags, Tcl_GetString(objv[3]));
    // Only a removal can get null here: taking off a tag that does not exist is a successful
    // no-op.
    if (e == nullptr) return TCL_OK;
    if (isNew) {
        tag = new HtmlTextTag;
        if (w->tagOptionTable == nullptr) w->tagOptionTable = Tk_CreateOptionTable(interp, tagOptionSpecs);
        Tk_InitOptions(interp, (char *)tag, w->tagOptionTable, w->tkwin);
        Tcl_SetHashValue(e, tag);
    }
    tag = static_cast<HtmlTextTag *>(Tcl_GetHashValue(e));
    /* Only the text whose tagging changed is repainted: from the first
     * changed position to the last (the whole span for a removal). */
    HtmlNode *firstNode = nullptr, *lastNode = nullptr;
    int firstIndex = 0, lastIndex = 0;
    // The first node counts from fromIndex, the last one up to toIndex, and those between in full.
    // From byte 2 of "Hello" through "big" to byte 3 of "world" gives 2..5, 0..3 and 0..3, with
    // the end excluded.
    for (HtmlNode *node : textNodesBetween(w, from, to)) {
        int a = node == from ? clampIndex(node, fromIndex) : 0;
        int b = node == to ? clampIndex(node, toIndex) : textLength(node);
        bool changed = false;
        if (add) {
            // Skips empty and reversed ranges, such as 4 to 2 within one node, so that no empty
            // range is stored.
            if (a < b) {
                HtmlTagRanges_add(node->tagRanges, tag, a, b);
                changed = true;
            }
        } else {
            changed = HtmlTagRanges_remove(node->tagRanges, tag, a, b);
        }
        if (changed) {
            if (firstNode == nullptr) firstNode = node, firstIndex = a;
            lastNode = node, lastIndex = b;
        }
    }
    if (firstNode != nullptr) {
        if (!add) firstNode = from, firstIndex = fromIndex, lastNode = to, lastIndex = toIndex;
        HtmlEngine_damageTextRange(w, firstNode, firstIndex, lastNode, lastIndex);
    }
    return TCL_OK;
}

// Gives the colours back to Tk before the record goes. It does not look for ranges that still
// point at the tag; the caller has to deal with those.
void freeTag(HtmlWidget *w, HtmlTextTag *tag)
{
    if (w->tagOptionTable != nullptr) {
        Tk_FreeConfigOptions((char *)tag, w->tagOptionTable, w->tkwin);
    }
    delete tag;
}

// Erases the tag's ranges in the subtree, matching by pointer, and reports whether there were any,
// so that the caller repaints only when needed.
bool dropTagFromTree(HtmlNode *node, HtmlTextTag *tag)
{
    bool removed = false;
    if (node->isText()) {
        size_t before = node->tagRanges.size();
        node->tagRanges.erase(std::remove_if(node->tagRanges.begin(), node->tagRanges.end(),
                                             [tag](const HtmlTaggedRange &r) { return r.tag == tag; }),
                              node->tagRanges.end());
        return before != node->tagRanges.size();
    }
    for (HtmlNode *child : node->children) {
        // The call must stand on its own and not behind a short-circuiting test, or the children
        // after the first hit would keep their ranges.
        removed |= dropTagFromTree(child, tag);
    }
    return removed;
}

/* ---- the document text map ---- */

struct MapBuilder {
    HtmlWidget *w;
    HtmlTextMap *map;
    std::string text;
    int chars = 0;
    // Separator owed before the next word. It is written only when a word or preserved white space
    // follows, so nested or adjacent blocks yield one newline and not several.
    enum { NONE, BLANK, NEWLINE } pending = NONE;

    void append(const char *bytes, size_t n)
    {
        text.append(bytes, n);
        // Offsets in the map count characters, not bytes: a two-byte letter adds 2 to the size of
        // text but 1 to chars.
        chars += Tcl_NumUtfChars(bytes, (int)n);
    }

    void walk(HtmlNode *node)
    {
        if (node->isText()) {
            textNode(node);
            return;
        }
        HtmlDisplay display = HtmlEngine_display(w, node);
        // Returns before pending is touched, so a hidden or replaced node neither adds text nor
        // separates the words around it.
        if (display == HtmlDisplay::Hidden || node->replacement != nullptr) return;
        bool block = display != HtmlDisplay::Inline;
        if (block) pending = NEWLINE;
        for (HtmlNode *child : node->children) walk(child);
        if (block) pending = NEWLINE;
    }

    // Adds the node's words to the map. For a node text "Hi you" in a block at the start, the text
    // becomes "\nHi you" and the entries are Hi at character 1, byte 0, and you at character 4,
    // byte 3.
    void textNode(HtmlNode *node)
    {
        bool pre = HtmlEngine_whiteSpacePre(w, node->parent);
        size_t byte = 0;
        for (const HtmlTextToken &t : node->tokens) {
            if (t.kind == HtmlTokenKind::Text) {
                if (pending == NEWLINE) {
                    append("\n", 1);
                } else if (pending == BLANK && !text.empty()) {
                    append(" ", 1);
                }
                // Recorded after the separator is appended and before the word, so that chars is
                // the offset of the word's first character.
                map->entries.push_back({node, chars, (int)byte});
                append(node->text.data() + byte, t.length);
                pending = NONE;
                byte += t.length;
                // Steps over the single space that may follow a word in the node's text.
                // White-space tokens do not move byte themselves; this line alone accounts for
                // them.
                if (byte < node->text.size() && node->text[byte] == ' ') byte++;
            } else if (pre) {
                if (pending == NEWLINE) {
                    append("\n", 1);
                }
                // Preserved white space is written at its full token length and gets no entry. A
                // blank still pending is dropped here, since the run itself separates the words.
                std::string run(t.length, t.kind == HtmlTokenKind::Space ? ' ' : '\n');
                append(run.data(), run.size());
                // Reached by collapsible white space when nothing is owed yet; a pending newline
                // is stronger and stays.
                pending = NONE;
            } else if (pending == NONE) {
                pending = BLANK;
            }
        }
    }
};

// Returns the cached map or builds it. The widget keeps ownership, and the pointer holds only
// until the map is dropped.
HtmlTextMap *textMap(HtmlWidget *w)
{
    // Runs before the cache is consulted, because the text depends on computed display and
    // white-space values that deferred work may still change.
    HtmlWidget_forceDeferred(w);
    if (w->textMap != nullptr) return w->textMap;
    HtmlTextMap *map = new HtmlTextMap;
    MapBuilder builder{w, map, {}};
    // A text node as root is left out: textNode asks for the white-space mode of the parent, which
    // a root does not have.
    if (w->root != nullptr && !w->root->isText()) {
        builder.walk(w->root);
    }
    // The final newline is unconditional, so an empty document has the text "\n" and no entries.
    builder.append("\n", 1);
    map->text = Tcl_NewStringObj(builder.text.data(), (int)builder.text.size());
    Tcl_IncrRefCount(map->text);
    w->textMap = map;
    return map;
}

} // namespace

// Can be called at any time, with or without a map. A text object already returned to a script
// survives, since its other holders have their own references.
void HtmlText_dropMap(HtmlWidget *w)
{
    if (w->textMap != nullptr) {
        Tcl_DecrRefCount(w->textMap->text);
        delete w->textMap;
        w->textMap = nullptr;
    }
}

// Frees all tags without visiting the nodes, so no range may be used afterwards.
void HtmlText_destroyTags(HtmlWidget *w)
{
    HtmlText_dropMap(w);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&w->tags, &search); e != nullptr; e = Tcl_NextHashEntry(&search)) {
        freeTag(w, static_cast<HtmlTextTag *>(Tcl_GetHashValue(e)));
    }
    Tcl_DeleteHashTable(&w->tags);
    // Leaves a valid empty table behind, which HtmlTree_destroy relies on when it deletes the
    // table once more.
    Tcl_InitHashTable(&w->tags, TCL_STRING_KEYS);
}

// The colours remain the tag's property; the caller must not free them or keep them past a
// reconfigure or delete.
void HtmlText_tagColors(HtmlTextTag *tag, XColor **foreground, XColor **background)
{
    *foreground = tag->foreground;
    *background = tag->background;
}

int HtmlWidget_cmdTag(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    static const char *const subs[] = {"add", "remove", "configure", "delete", nullptr};
    enum { ADD, REMOVE, CONFIGURE, DELETE };
    Tcl_Interp *interp = w->interp;
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "SUB-COMMAND ?ARGS...?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[2], subs, "sub-command", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (index) {
    case ADD: return tagAddRemove(w, objc, objv, true);
    case REMOVE: return tagAddRemove(w, objc, objv, false);
    case CONFIGURE: {
        if (objc < 4) {
            Tcl_WrongNumArgs(interp, 3, objv, "TAGNAME ?options?");
            return TCL_ERROR;
        }
        if (w->tagOptionTable == nullptr) w->tagOptionTable = Tk_CreateOptionTable(interp, tagOptionSpecs);
        int isNew = 0;
        Tcl_HashEntry *e = Tcl_CreateHashEntry(&w->tags, Tcl_GetString(objv[3]), &isNew);
        HtmlTextTag *tag;
        if (isNew) {
            tag = new HtmlTextTag;
            // The entry exists already but has no value yet. It must go on failure, or later
            // lookups would read a null tag from the table.
            if (Tk_InitOptions(interp, (char *)tag, w->tagOptionTable, w->tkwin) != TCL_OK) {
                delete tag;
                Tcl_DeleteHashEntry(e);
                return TCL_ERROR;
            }
            Tcl_SetHashValue(e, tag);
        }
        tag = static_cast<HtmlTextTag *>(Tcl_GetHashValue(e));
        Tk_SavedOptions saved;
        // On an error Tk_SetOptions puts back the old values itself, so saved needs no handling.
        // On success the saved values must be freed, which releases the replaced colours.
        if (Tk_SetOptions(interp, (char *)tag, w->tagOptionTable, objc - 4, objv + 4, w->tkwin, &saved, nullptr) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        Tk_FreeSavedOptions(&saved);
        // A tag created just now is on no range, so only a change to an existing one can alter the
        // picture. Its ranges are not indexed by tag, hence one very large area.
        if (!isNew) {
            HtmlWidget_damageArea(w, 0, 0, 1000000, 1000000);
        }
        return TCL_OK;
    }
    case DELETE: {
        if (objc != 4) {
            Tcl_WrongNumArgs(interp, 3, objv, "TAGNAME");
            return TCL_ERROR;
        }
        Tcl_HashEntry *e = Tcl_FindHashEntry(&w->tags, Tcl_GetString(objv[3]));
        if (e == nullptr) return TCL_OK;
        HtmlTextTag *tag = static_cast<HtmlTextTag *>(Tcl_GetHashValue(e));
        bool removed = w->root != nullptr && dropTagFromTree(w->root, tag);
        Tcl_HashSearch search;
        // Orphan subtrees hang outside the root but can still carry ranges from their time in the
        // document, so they are stripped as well before freeTag.
        for (Tcl_HashEntry *o = Tcl_FirstHashEntry(&w->orphans, &search); o != nullptr;
             o = Tcl_NextHashEntry(&search)) {
            removed |= dropTagFromTree((HtmlNode *)Tcl_GetHashKey(&w->orphans, o), tag);
        }
        Tcl_DeleteHashEntry(e);
        freeTag(w, tag);
        if (removed) HtmlWidget_damageArea(w, 0, 0, 1000000, 1000000);
        return TCL_OK;
    }
    }
    return TCL_OK;
}

int HtmlWidget_cmdText(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    static const char *const subs[] = {"bbox", "index", "offset", "text", nullptr};
    enum { BBOX, INDEX, OFFSET, TEXT };
    Tcl_Interp *interp = w->interp;
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "SUB-COMMAND ?ARGS...?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[2], subs, "sub-command", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (index) {
    case TEXT: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 3, objv, nullptr);
            return TCL_ERROR;
        }
        // Hands out the map's own object without copying the text.
        Tcl_SetObjResult(interp, textMap(w)->text);
        return TCL_OK;
    }
    case INDEX: {
        if (objc < 4) {
            Tcl_WrongNumArgs(interp, 3, objv, "OFFSET ?OFFSET? ...");
            return TCL_ERROR;
        }
        std::vector<int> offsets;
        // All offsets are parsed before the map is built, so a bad one fails with no partial
        // result.
        for (int i = 3; i < objc; i++) {
            int v;
            if (Tcl_GetIntFromObj(interp, objv[i], &v) != TCL_OK) return TCL_ERROR;
            offsets.push_back(v);
        }
        HtmlTextMap *map = textMap(w);
        Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
        // Without words there is no node to name, and the result is an empty list whatever the
        // offsets.
        if (!map->entries.empty()) {
            for (int offset : offsets) {
                const HtmlTextMap::Entry *entry = &map->entries.front();
                for (const auto &e : map->entries) {
                    // Keeps the last word starting at or before the offset; an offset ahead of the
                    // first word stays with the front entry.
                    if (e.charOffset <= offset) entry = &e;
                }
                /* In 64 bits: the offset is the caller's, as low as INT_MIN. */
                long long steps = (long long)offset - entry->charOffset;
                HtmlNode *node = entry->node;
                const char *start = node->text.data() + entry->byteIndex;
                int available = Tcl_NumUtfChars(start, (int)node->text.size() - entry->byteIndex);
                // The limit is the end of the node, not of the word. With you at character 4, byte
                // 3 of "Hi you", offset 5 gives one step and byte 4, while offset 50 gives three
                // steps and byte 6.
                steps = steps < 0 ? 0 : (steps > available ? available : steps);
                int byte = (int)(Tcl_UtfAtIndex(start, (int)steps) - node->text.data());
                Tcl_Obj *cmd = HtmlNode_command(w, node);
                Tcl_ListObjAppendElement(nullptr, result, cmd != nullptr ? cmd : Tcl_NewObj());
                Tcl_ListObjAppendElement(nullptr, result, Tcl_NewIntObj(byte));
            }
        }
        Tcl_SetObjResult(interp, result);
        return TCL_OK;
    }
    case OFFSET: {
        if (objc != 5) {
            Tcl_WrongNumArgs(interp, 3, objv, "NODE INDEX");
            return TCL_ERROR;
        }
        HtmlNode *node = HtmlWidget_nodeFromName(w, objv[3]);
        if (node == nullptr) return TCL_ERROR;
        if (!node->isText()) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s is not a text node", Tcl_GetString(objv[3])));
            return TCL_ERROR;
        }
        int byte;
        if (Tcl_GetIntFromObj(interp, objv[4], &byte) != TCL_OK) return TCL_ERROR;
        byte = clampIndex(node, byte);
        HtmlTextMap *map = textMap(w);
        const HtmlTextMap::Entry *entry = nullptr;
        for (const auto &e : map->entries) {
            // Finds the last word of the node that starts at or before the byte. In "Hi you" with
            // entries at bytes 0 and 3, byte 2 belongs to Hi and byte 5 to you.
            if (e.node == node && e.byteIndex <= byte) entry = &e;
        }
        // The node has no word at or before this byte, for example because it is hidden or an
        // orphan. The result is then empty and not an error.
        if (entry == nullptr) {
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        int chars = Tcl_NumUtfChars(node->text.data() + entry->byteIndex, byte - entry->byteIndex);
        // For byte 5 of "Hi you", with you at character 4, byte 3, this is 4 + 2 = 6.
        Tcl_SetObjResult(interp, Tcl_NewIntObj(entry->charOffset + chars));
        return TCL_OK;
    }
    case BBOX: {
        if (objc != 7) {
            Tcl_WrongNumArgs(interp, 3, objv, "FROM-NODE FROM-INDEX TO-NODE TO-INDEX");
            return TCL_ERROR;
        }
        HtmlNode *from = HtmlWidget_nodeFromName(w, objv[3]);
        if (from == nullptr) return TCL_ERROR;
        HtmlNode *to = HtmlWidget_nodeFromName(w, objv[5]);
        if (to == nullptr) return TCL_ERROR;
        int a, b;
        if (Tcl_GetIntFromObj(interp, objv[4], &a) != TCL_OK || Tcl_GetIntFromObj(interp, objv[6], &b) != TCL_OK) {
            return TCL_ERROR;
        }
        // The box comes from the layout, so pending work has to finish first.
        HtmlWidget_forceDeferred(w);
        int x1, y1, x2, y2;
        // A box without width or height counts as no box and gives an empty result.
        if (HtmlEngine_textBox(w, from, clampIndex(from, a), to, clampIndex(to, b), &x1, &y1, &x2, &y2) && x1 < x2 &&
            y1 < y2) {
            Tcl_Obj *box[4] = {Tcl_NewIntObj(x1), Tcl_NewIntObj(y1), Tcl_NewIntObj(x2), Tcl_NewIntObj(y2)};
            Tcl_SetObjResult(interp, Tcl_NewListObj(4, box));
        } else {
            Tcl_ResetResult(interp);
        }
        return TCL_OK;
    }
    }
    return TCL_OK;
}
