/*
 * htmlparse.cpp -- the HTML tokenizer over the widget's parse buffer and the
 * two tree builders that consume its tokens: the document builder (implied
 * html/head/body, implicit closes, table fix-ups, handlers) and the
 * fragment builder of `fragment`. Also the parse, write and handler
 * subcommands. Node records and commands are in htmltree.cpp and
 * htmlnodecmd.cpp; the tag rules in htmltags.cpp.
 */
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "html.h"
#include "htmltags.h"

namespace {

enum : int {
    HTML_PARSE_IDLE = 0,
    HTML_PARSE_IN_SCRIPT = 1,
    HTML_PARSE_WAIT_REQUESTED = 2,
    HTML_PARSE_RESET = 3,
    HTML_PARSE_WAITING = 4,
    HTML_PARSE_IN_NODE_HANDLER = 5,
};

/* Attributes kept per tag: the first 99, the rest dropped. */
constexpr size_t MAX_TAG_ATTRIBUTES = 99;

using Attributes = std::vector<std::pair<std::string, std::string>>;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

bool isTableStructure(int tag)
{
    return tag == Html_TABLE || tag == Html_TBODY || tag == Html_THEAD || tag == Html_TFOOT || tag == Html_TR ||
           tag == Html_TD || tag == Html_TH;
}

bool isTableContainer(int tag)
{
    return tag == Html_TABLE || tag == Html_TBODY || tag == Html_TFOOT || tag == Html_THEAD || tag == Html_TR;
}

bool quirks(HtmlWidget *w)
{
    return w->options.mode == 0;
}

/* A callback reset the document or destroyed the widget: the builder stops. */
bool aborted(HtmlWidget *w)
{
    return w->deleted || w->parseState == HTML_PARSE_RESET;
}

/* ---- node construction ---- */

HtmlNode *newElement(HtmlWidget *w, int tag, const char *name, Attributes attributes)
{
    HtmlNode *node = new HtmlNode;
    node->tag = tag;
    node->name = name != nullptr ? name : HtmlTag_name(tag);
    node->attributes = std::move(attributes);
    node->index = w->nodeIndexCounter++;
    return node;
}

HtmlNode *newText(HtmlWidget *w, std::string_view raw, bool trimEnd, bool trimStart)
{
    HtmlNode *node = new HtmlNode;
    node->tag = Html_Text;
    node->name = "";
    /* Text without references is tokenized where it lies. */
    std::string decoded;
    std::string_view text = raw;
    if (!raw.empty() && memchr(raw.data(), '&', raw.size()) != nullptr) {
        decoded = HtmlText_decodeReferences(raw);
        text = decoded;
    }
    HtmlText_tokenize(text, node->tokens, node->text);
    HtmlText_trim(node->tokens, trimEnd, trimStart);
    node->index = w->nodeIndexCounter++;
    return node;
}

void appendChild(HtmlNode *parent, HtmlNode *child)
{
    child->parent = parent;
    parent->children.push_back(child);
}

void insertBefore(HtmlNode *parent, HtmlNode *ref, HtmlNode *child)
{
    child->parent = parent;
    auto &c = parent->children;
    for (size_t i = 0; i < c.size(); i++) {
        if (c[i] == ref) {
            c.insert(c.begin() + (long)i, child);
            return;
        }
    }
    c.push_back(child);
}

Attributes buildAttributes(const Attributes &raw)
{
    Attributes out;
    out.reserve(raw.size());
    for (const auto &[name, value] : raw) {
        std::string n = HtmlText_decodeReferences(name);
        for (char &c : n) c = lower(c);
        out.emplace_back(std::move(n), HtmlText_decodeReferences(value));
    }
    return out;
}

Tcl_Obj *attributeList(const Attributes &attributes)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const auto &[name, value] : attributes) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name.data(), (int)name.size()));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(value.data(), (int)value.size()));
    }
    return list;
}

Tcl_Obj *handlerFor(Tcl_HashTable *table, int key)
{
    Tcl_HashEntry *e = Tcl_FindHashEntry(table, (char *)(intptr_t)key);
    return e != nullptr ? static_cast<Tcl_Obj *>(Tcl_GetHashValue(e)) : nullptr;
}

/* ---- handlers ---- */

HtmlNode *bodyOf(HtmlWidget *w)
{
    if (w->root == nullptr) return nullptr;
    for (HtmlNode *c : w->root->children) {
        if (c->tag == Html_BODY) return c;
    }
    return nullptr;
}

HtmlNode *headOf(HtmlWidget *w)
{
    if (w->root == nullptr) return nullptr;
    for (HtmlNode *c : w->root->children) {
        if (c->tag == Html_HEAD) return c;
    }
    return nullptr;
}

/* True when `node` is at level HTML_MAX_NESTING or deeper below its root,
 * so that a child would nest too deep. Reads at most that many parents. */
bool atNestingLimit(const HtmlNode *node)
{
    int depth = 0;
    for (; node != nullptr; node = node->parent) {
        if (++depth >= HTML_MAX_NESTING) return true;
    }
    return false;
}

/* After a script ran: a current node that was freed or detached is replaced
 * by the body, so the builder never works on freed or foreign nodes. */
void repairCurrent(HtmlWidget *w)
{
    if (w->current != nullptr && HtmlNode_isOrphan(w->current)) {
        w->current = nullptr;
    }
    if (w->formattingContext != nullptr && HtmlNode_isOrphan(w->formattingContext)) {
        w->formattingContext = nullptr;
    }
    if (w->current == nullptr && w->root != nullptr) {
        w->current = bodyOf(w);
        if (w->current == nullptr) w->current = w->root;
    }
}

/* Runs the node handler of `node` (main mode). Returns false when the
 * script changed the tree under the builder (node freed or moved). */
bool runNodeHandler(HtmlWidget *w, HtmlNode *node)
{
    Tcl_Obj *script = handlerFor(&w->nodeHandlers, node->tag);
    if (script == nullptr) {
        return true;
    }
    Tcl_Obj *cmd = HtmlNode_command(w, node);
    if (cmd == nullptr) return true;
    w->parseState = HTML_PARSE_IN_NODE_HANDLER;
    HtmlNode *before = w->current;
    Tcl_IncrRefCount(script);
    HtmlEvalWords(w->interp, script, {cmd}, true);
    Tcl_DecrRefCount(script);
    if (w->parseState == HTML_PARSE_IN_NODE_HANDLER) {
        w->parseState = HTML_PARSE_IDLE;
    }
    bool same = w->current == before && (before == nullptr || !HtmlNode_isOrphan(before));
    repairCurrent(w);
    return same;
}

void runParseHandler(HtmlWidget *w, int key, HtmlNode *node, int position)
{
    Tcl_Obj *script = handlerFor(&w->parseHandlers, key);
    if (script == nullptr) {
        return;
    }
    Tcl_Obj *cmd = node != nullptr ? HtmlNode_command(w, node) : nullptr;
    Tcl_IncrRefCount(script);
    Tcl_InterpState state = Tcl_SaveInterpState(w->interp, TCL_OK);
    HtmlEvalWords(w->interp, script, {cmd != nullptr ? cmd : Tcl_NewObj(), Tcl_NewIntObj(position)}, false);
    Tcl_RestoreInterpState(w->interp, state);
    Tcl_DecrRefCount(script);
    repairCurrent(w);
}

/* ---- the document builder ---- */

void ensureRoot(HtmlWidget *w)
{
    if (w->root == nullptr) {
        HtmlNode *root = newElement(w, Html_HTML, nullptr, {});
        w->root = root;
        appendChild(root, newElement(w, Html_HEAD, nullptr, {}));
        appendChild(root, newElement(w, Html_BODY, nullptr, {}));
        HtmlWidget_requestRestyle(w, root);
    }
    if (w->current == nullptr) {
        w->current = bodyOf(w);
    }
}

/* Closes the current node (its handler runs) and moves up. */
bool closeCurrent(HtmlWidget *w)
{
    HtmlNode *node = w->current;
    if (node == nullptr) return false;
    if (isTableStructure(node->tag) && w->formattingContext != nullptr) {
        /* Close the table-content chain first. */
        HtmlNode *table = node;
        while (table != nullptr && table->tag != Html_TABLE) table = table->parent;
        HtmlNode *stop = table != nullptr ? table->parent : nullptr;
        while (w->formattingContext != nullptr && w->formattingContext != stop) {
            HtmlNode *fc = w->formattingContext;
            HtmlNode *parent = fc->parent;
            if (!runNodeHandler(w, fc) || aborted(w)) {
                w->formattingContext = nullptr;
                return false;
            }
            w->formattingContext = parent;
        }
        w->formattingContext = nullptr;
        if (w->current != node) return false;
    }
    HtmlNode *parent = node->parent;
    if (!runNodeHandler(w, node)) {
        return false;
    }
    if (aborted(w)) return false;
    w->current = parent != nullptr ? parent : bodyOf(w);
    return true;
}

void closeCount(HtmlWidget *w, int n)
{
    for (int i = 0; i < n; i++) {
        if (!closeCurrent(w)) return;
    }
}

int implicitCloseCount(HtmlWidget *w, HtmlNode *node, int tag, HtmlNode *stopAt)
{
    int answer = 0;
    int count = 0;
    for (HtmlNode *n = node; n != nullptr && n != stopAt && n->tag != Html_BODY && n != w->root; n = n->parent) {
        count++;
        const HtmlTagRecord *r = HtmlTag_record(n->tag);
        if (r == nullptr || r->close == nullptr) continue;
        int rule = r->close(quirks(w), n->tag, tag);
        if (rule == HTML_CLOSE) {
            answer = count;
        } else if (rule == HTML_STOP) {
            break;
        }
    }
    return answer;
}

int endTagTarget(HtmlNode *node, int tag, const char *name, HtmlNode *stopAt)
{
    if (tag == Html_HTML || tag == Html_HEAD || tag == Html_BODY) return 0;
    int count = 0;
    for (HtmlNode *n = node; n != nullptr && n != stopAt; n = n->parent) {
        count++;
        if (n->name == name || (n->name != nullptr && name != nullptr && n->tag == 0 && tag == 0 &&
                                strcmp(n->name, name) == 0)) {
            return count;
        }
        if (n->tag == Html_BODY) return 0;
        if (isTableStructure(n->tag)) {
            bool pass = tag == Html_TABLE ||
                        ((tag == Html_TBODY || tag == Html_THEAD || tag == Html_TFOOT) &&
                         (n->tag == Html_TR || n->tag == Html_TD || n->tag == Html_TH)) ||
                        (tag == Html_TR && (n->tag == Html_TD || n->tag == Html_TH));
            if (!pass) return 0;
        }
    }
    return 0;
}

HtmlNode *enclosingTable(HtmlNode *node)
{
    while (node != nullptr && node->tag != Html_TABLE) node = node->parent;
    return node;
}

void finishTitle(HtmlWidget *w)
{
    if (!w->titleOpen) return;
    w->titleOpen = false;
    HtmlNode *head = headOf(w);
    if (head != nullptr && !head->children.empty() && head->children.back()->tag == Html_TITLE) {
        runNodeHandler(w, head->children.back());
    }
}

void treeAddText(HtmlWidget *w, std::string_view raw, bool trimEnd, bool trimStart, int position)
{
    if (w->deleted) return;
    ensureRoot(w);
    HtmlNode *text = newText(w, raw, trimEnd, trimStart);
    if (w->titleOpen) {
        HtmlNode *head = headOf(w);
        w->titleOpen = false;
        if (head != nullptr && !head->children.empty() && head->children.back()->tag == Html_TITLE) {
            HtmlNode *title = head->children.back();
            appendChild(title, text);
            runNodeHandler(w, title);
        } else {
            HtmlNode_free(w, text);
            return;
        }
    } else if (w->current != nullptr && isTableContainer(w->current->tag)) {
        if (w->formattingContext != nullptr) {
            appendChild(w->formattingContext, text);
        } else {
            HtmlNode *table = enclosingTable(w->current);
            if (table != nullptr && table->parent != nullptr) {
                insertBefore(table->parent, table, text);
            } else {
                appendChild(w->current, text);
            }
        }
    } else {
        appendChild(w->current, text);
    }
    if (aborted(w)) return;
    runParseHandler(w, Html_Text, text->parent != nullptr ? text : nullptr, position);
}

void treeAddTableContent(HtmlWidget *w, int tag, const char *name, Attributes attrs)
{
    HtmlNode *table = enclosingTable(w->current);
    HtmlNode *tableParent = table != nullptr ? table->parent : nullptr;
    HtmlNode *node = newElement(w, tag, name, std::move(attrs));
    if (w->formattingContext != nullptr &&
        implicitCloseCount(w, w->formattingContext, tag, tableParent) > 0) {
        while (w->formattingContext != nullptr && w->formattingContext != tableParent) {
            HtmlNode *fc = w->formattingContext;
            HtmlNode *parent = fc->parent;
            if (!runNodeHandler(w, fc) || aborted(w)) {
                w->formattingContext = nullptr;
                HtmlNode_free(w, node);
                return;
            }
            w->formattingContext = parent;
        }
        w->formattingContext = nullptr;
        table = enclosingTable(w->current);
        tableParent = table != nullptr ? table->parent : nullptr;
    }
    /* At the nesting limit the deepest open element closes first. */
    while (w->formattingContext != nullptr && atNestingLimit(w->formattingContext)) {
        HtmlNode *fc = w->formattingContext;
        HtmlNode *parent = fc->parent;
        if (!runNodeHandler(w, fc) || aborted(w)) {
            w->formattingContext = nullptr;
            HtmlNode_free(w, node);
            return;
        }
        w->formattingContext = parent != tableParent ? parent : nullptr;
    }
    if (w->formattingContext != nullptr) {
        appendChild(w->formattingContext, node);
    } else if (tableParent != nullptr) {
        insertBefore(tableParent, table, node);
    } else {
        appendChild(w->current, node);
    }
    if (HtmlTag_flags(tag) & HTML_TAG_EMPTY) {
        HtmlNode *parent = node->parent;
        runNodeHandler(w, node);
        w->formattingContext = parent != tableParent ? parent : nullptr;
    } else {
        w->formattingContext = node;
    }
    HtmlWidget_requestRestyle(w, w->root);
}

void treeOpen(HtmlWidget *w, int tag, const char *name, Attributes attrs, int position)
{
    if (w->deleted) return;
    ensureRoot(w);
    finishTitle(w);
    if (aborted(w)) return;
    HtmlNode *affected = nullptr;
    if (tag == Html_HEAD || tag == Html_BODY || tag == Html_HTML) {
        HtmlNode *target = tag == Html_HTML ? w->root : (tag == Html_HEAD ? headOf(w) : bodyOf(w));
        if (target != nullptr) {
            for (auto &[n, v] : attrs) {
                bool found = false;
                for (auto &pair : target->attributes) {
                    if (pair.first == n) {
                        pair.second = v;
                        found = true;
                        break;
                    }
                }
                if (!found && target->attributes.size() < 100) target->attributes.emplace_back(n, v);
            }
            HtmlWidget_requestRestyle(w, target);
        }
        affected = target;
    } else if (tag == Html_TBODY || tag == Html_THEAD || tag == Html_TFOOT || tag == Html_TR || tag == Html_TD ||
               tag == Html_TH) {
        HtmlNode *found = nullptr;
        for (HtmlNode *n = w->current; n != nullptr; n = n->parent) {
            if (n->tag == Html_TABLE ||
                (tag == Html_TR && (n->tag == Html_TBODY || n->tag == Html_THEAD || n->tag == Html_TFOOT)) ||
                ((tag == Html_TD || tag == Html_TH) && n->tag == Html_TR)) {
                found = n;
                break;
            }
        }
        if (found == nullptr) {
            return; /* dropped with its attributes */
        }
        while (w->current != nullptr && w->current != found) {
            if (!closeCurrent(w)) return;
        }
        if (w->current != found) return;
        w->formattingContext = nullptr;
        HtmlNode *parent = found;
        if (parent->tag == Html_TABLE && (tag == Html_TR || tag == Html_TD || tag == Html_TH)) {
            HtmlNode *tbody = newElement(w, Html_TBODY, nullptr, {});
            appendChild(parent, tbody);
            parent = tbody;
        }
        if ((parent->tag == Html_TBODY || parent->tag == Html_THEAD || parent->tag == Html_TFOOT) &&
            (tag == Html_TD || tag == Html_TH)) {
            HtmlNode *tr = newElement(w, Html_TR, nullptr, {});
            appendChild(parent, tr);
            parent = tr;
        }
        HtmlNode *node = newElement(w, tag, name, std::move(attrs));
        appendChild(parent, node);
        w->current = node;
        affected = node;
    } else if (tag == Html_LINK || tag == Html_META || tag == Html_BASE) {
        HtmlNode *head = headOf(w);
        HtmlNode *node = newElement(w, tag, name, std::move(attrs));
        appendChild(head != nullptr ? head : w->root, node);
        runNodeHandler(w, node);
        if (aborted(w)) return;
        HtmlWidget_requestRestyle(w, w->root);
        affected = node->parent != nullptr || node == w->root ? node : nullptr;
    } else if (tag == Html_TITLE) {
        HtmlNode *head = headOf(w);
        HtmlNode *node = newElement(w, tag, name, std::move(attrs));
        appendChild(head != nullptr ? head : w->root, node);
        w->titleOpen = true;
        HtmlWidget_requestRestyle(w, w->root);
        affected = node;
    } else if (w->current != nullptr && isTableContainer(w->current->tag) && tag != Html_FORM) {
        treeAddTableContent(w, tag, name, std::move(attrs));
        return;
    } else {
        closeCount(w, implicitCloseCount(w, w->current, tag, nullptr));
        if (aborted(w)) return;
        repairCurrent(w);
        /* At the nesting limit the deepest open element closes first, so
         * the new one becomes its sibling. */
        for (int guard = 0; guard < HTML_MAX_NESTING && w->current != nullptr && w->current != w->root &&
                            w->current != bodyOf(w) && atNestingLimit(w->current);
             guard++) {
            if (!closeCurrent(w)) {
                if (aborted(w)) return;
                repairCurrent(w);
            }
        }
        HtmlNode *parent = w->current;
        if (parent == nullptr) return;
        HtmlNode *node = newElement(w, tag, name, std::move(attrs));
        appendChild(parent, node);
        bool formInTable = tag == Html_FORM && isTableContainer(parent->tag);
        if ((HtmlTag_flags(tag) & HTML_TAG_EMPTY) || formInTable) {
            runNodeHandler(w, node);
            if (aborted(w)) return;
        } else {
            w->current = node;
        }
        affected = node;
    }
    if (affected != nullptr && handlerFor(&w->parseHandlers, tag) != nullptr && !HtmlNode_isOrphan(affected)) {
        runParseHandler(w, tag, affected, position);
    }
}

void treeClose(HtmlWidget *w, int tag, const char *name, int position)
{
    if (w->deleted) return;
    ensureRoot(w);
    finishTitle(w);
    if (aborted(w)) return;
    if (!isTableStructure(tag) && w->formattingContext != nullptr) {
        HtmlNode *table = enclosingTable(w->current);
        HtmlNode *tableParent = table != nullptr ? table->parent : nullptr;
        int n = endTagTarget(w->formattingContext, tag, name, tableParent);
        for (int i = 0; i < n && w->formattingContext != nullptr; i++) {
            HtmlNode *fc = w->formattingContext;
            HtmlNode *parent = fc->parent;
            if (!runNodeHandler(w, fc) || aborted(w)) {
                w->formattingContext = nullptr;
                return;
            }
            w->formattingContext = parent == tableParent ? nullptr : parent;
        }
    } else {
        closeCount(w, endTagTarget(w->current, tag, name, nullptr));
    }
    if (aborted(w)) return;
    runParseHandler(w, -tag, nullptr, position);
}

void treeCloseAll(HtmlWidget *w)
{
    if (w->deleted) return;
    /* Bounded: a handler that edits the tree may send the walk back to the
     * body, but never more often than there are nodes to close. */
    for (int guard = 0; w->current != nullptr && guard < 1000000; guard++) {
        HtmlNode *node = w->current;
        HtmlNode *parent = node->parent;
        bool same = runNodeHandler(w, node);
        if (aborted(w)) return;
        if (!same) {
            continue; /* the handler changed the tree: go on from the repaired node */
        }
        w->current = parent;
    }
    w->current = nullptr;
    w->formattingContext = nullptr;
}

} // namespace

/* ---- the fragment builder ---- */

struct HtmlFragment {
    HtmlNode *root = nullptr;
    HtmlNode *current = nullptr;
    Tcl_Obj *result = nullptr;
};

namespace {

void fragmentFinish(HtmlWidget *w, HtmlFragment *f)
{
    if (f->root == nullptr || w->deleted) return;
    HtmlNode *root = f->root;
    f->root = nullptr;
    f->current = nullptr;
    root->index = HTML_ORPHAN_INDEX;
    root->parent = nullptr;
    int isNew;
    Tcl_CreateHashEntry(&w->orphans, (char *)root, &isNew);
    Tcl_Obj *cmd = HtmlNode_command(w, root);
    if (cmd != nullptr) {
        Tcl_ListObjAppendElement(nullptr, f->result, cmd);
    }
}

void fragmentNodeHandler(HtmlWidget *w, HtmlNode *node)
{
    Tcl_Obj *script = handlerFor(&w->nodeHandlers, node->tag);
    if (script == nullptr) return;
    Tcl_Obj *cmd = HtmlNode_command(w, node);
    if (cmd == nullptr) return;
    Tcl_IncrRefCount(script);
    HtmlEvalWords(w->interp, script, {cmd}, true);
    Tcl_DecrRefCount(script);
}

/* Closes one open node; the tree is finished when its root closes. */
void fragmentCloseOne(HtmlWidget *w, HtmlFragment *f)
{
    HtmlNode *node = f->current;
    if (node == nullptr) return;
    bool isRoot = node == f->root;
    f->current = isRoot ? nullptr : node->parent;
    std::vector<HtmlNode *> chain;
    for (HtmlNode *a = f->current; a != nullptr; a = a->parent) chain.push_back(a);
    fragmentNodeHandler(w, node);
    /* The handler may have destroyed the node or the tree (the free hook
     * cleared them); a finished tree goes to the result. */
    if (isRoot && f->root == node) {
        fragmentFinish(w, f);
    } else if (!isRoot && f->current == nullptr && f->root != nullptr) {
        /* An open ancestor was freed: go on in the nearest one that is
         * still part of the tree (pointers compared, never followed). */
        std::vector<HtmlNode *> live;
        std::vector<HtmlNode *> todo{f->root};
        while (!todo.empty()) {
            HtmlNode *n = todo.back();
            todo.pop_back();
            live.push_back(n);
            for (HtmlNode *c : n->children) todo.push_back(c);
        }
        for (HtmlNode *a : chain) {
            if (std::find(live.begin(), live.end(), a) != live.end()) {
                f->current = a;
                break;
            }
        }
    }
}

void fragmentText(HtmlWidget *w, HtmlFragment *f, std::string_view raw, bool trimEnd, bool trimStart)
{
    if (w->deleted) return;
    HtmlNode *text = newText(w, raw, trimEnd, trimStart);
    if (f->current != nullptr) {
        appendChild(f->current, text);
    } else {
        if (f->root != nullptr) fragmentFinish(w, f);
        f->root = text;
        fragmentFinish(w, f);
    }
}

void fragmentOpen(HtmlWidget *w, HtmlFragment *f, int tag, const char *name, Attributes attrs)
{
    if (w->deleted) return;
    if (tag == Html_BASE || tag == Html_BODY || tag == Html_HEAD || tag == Html_HTML || tag == Html_LINK ||
        tag == Html_META || tag == Html_TITLE) {
        return;
    }
    if (f->current != nullptr) {
        int n = implicitCloseCount(w, f->current, tag, f->root->parent);
        for (int i = 0; i < n && f->current != nullptr; i++) {
            fragmentCloseOne(w, f);
        }
    }
    /* At the nesting limit the deepest open element closes first. */
    for (int guard = 0; guard < HTML_MAX_NESTING && f->current != nullptr && f->current != f->root &&
                        atNestingLimit(f->current);
         guard++) {
        fragmentCloseOne(w, f);
    }
    HtmlNode *node = newElement(w, tag, name, std::move(attrs));
    if (f->current != nullptr) {
        appendChild(f->current, node);
    } else {
        if (f->root != nullptr) fragmentFinish(w, f);
        f->root = node;
    }
    f->current = node;
    if (HtmlTag_flags(tag) & HTML_TAG_EMPTY) {
        fragmentCloseOne(w, f);
    }
}

void fragmentClose(HtmlWidget *w, HtmlFragment *f, int tag, const char *name)
{
    if (w->deleted) return;
    if (f->current == nullptr) return;
    int n = endTagTarget(f->current, tag, name, f->root->parent);
    for (int i = 0; i < n && f->current != nullptr; i++) {
        fragmentCloseOne(w, f);
    }
}

/* ---- the tokenizer ---- */

struct Tokenizer {
    HtmlWidget *w;
    HtmlFragment *fragment; /* null in main mode */
    std::string fragmentSource;
    bool final;

    const std::string &text() const { return fragment != nullptr ? fragmentSource : w->buffer; }

    bool reset() const { return w->deleted || (fragment == nullptr && (aborted(w) || !w->hasBuffer)); }

    void emitText(size_t start, size_t end, bool trimEnd)
    {
        std::string_view raw(text().data() + start, end - start);
        bool trimStart = w->preStart;
        w->preStart = false;
        if (fragment != nullptr) {
            fragmentText(w, fragment, raw, trimEnd, trimStart);
        } else {
            /* No copy: the text is read (into the new node) before any
             * script can run and change the buffer. */
            treeAddText(w, raw, trimEnd, trimStart, (int)start);
        }
    }

    void emitStart(int tag, const char *name, Attributes attrs, int position)
    {
        if (fragment != nullptr) {
            fragmentOpen(w, fragment, tag, name, std::move(attrs));
        } else {
            treeOpen(w, tag, name, std::move(attrs), position);
        }
    }

    void emitEnd(int tag, const char *name, int position)
    {
        if (fragment != nullptr) {
            fragmentClose(w, fragment, tag, name);
        } else {
            treeClose(w, tag, name, position);
        }
    }

    /* The name of an unknown element in xml mode, interned per widget. */
    const char *intern(const std::string &name)
    {
        int isNew;
        Tcl_HashEntry *e = Tcl_CreateHashEntry(&w->internedNames, name.c_str(), &isNew);
        return (const char *)Tcl_GetHashKey(&w->internedNames, e);
    }

    /* Whether the "<" at `pos` closes a pre-ish element: "/" then a run of
     * letters that is a prefix of "pre". */
    bool endsPreLike(size_t pos) const
    {
        const std::string &t = text();
        size_t i = pos + 1;
        while (i < t.size() && isSpace(t[i])) i++;
        if (i >= t.size() || t[i] != '/') return false;
        i++;
        size_t k = 0;
        while (i < t.size() && ((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z'))) {
            if (k >= 3 || lower(t[i]) != "pre"[k]) return false;
            k++;
            i++;
        }
        return true;
    }

    /* Runs the raw-content path of a start tag at [tagStart, pos). Returns
     * the new position, or npos when the content is incomplete (stop). */
    size_t rawContent(size_t pos, int tag, const char *name, Attributes attrs, Tcl_Obj *script, size_t tagStart,
                      bool *stop)
    {
        const std::string &t = text();
        std::string tagName = HtmlTag_name(tag);
        size_t n = tagName.size();
        size_t found = std::string::npos;
        for (size_t i = pos; i + n + 3 <= t.size(); i++) {
            if (t[i] != '<' || t[i + 1] != '/') continue;
            bool match = true;
            for (size_t k = 0; k < n; k++) {
                if (lower(t[i + 2 + k]) != tagName[k]) {
                    match = false;
                    break;
                }
            }
            if (match && (t[i + 2 + n] == '>' || isSpace(t[i + 2 + n]))) {
                found = i;
                break;
            }
        }
        if (found == std::string::npos) {
            *stop = true;
            return pos;
        }
        std::string content = t.substr(pos, found - pos);
        size_t resume = found + 2 + n + 1;
        if (script != nullptr) {
            HtmlWidget_requestRestyle(w, w->current != nullptr ? w->current : w->root);
            w->parseState = HTML_PARSE_IN_SCRIPT;
            w->scriptEnd = (int)resume;
            Tcl_Obj *list = attributeList(attrs);
            Tcl_IncrRefCount(script);
            Tcl_InterpState state = Tcl_SaveInterpState(w->interp, TCL_OK);
            HtmlEvalWords(w->interp, script, {list, Tcl_NewStringObj(content.data(), (int)content.size())}, false);
            Tcl_RestoreInterpState(w->interp, state);
            Tcl_DecrRefCount(script);
            repairCurrent(w);
            switch (w->parseState) {
            case HTML_PARSE_WAIT_REQUESTED: w->parseState = HTML_PARSE_WAITING; break;
            case HTML_PARSE_RESET:
                w->parseState = HTML_PARSE_IDLE;
                *stop = true;
                return std::string::npos;
            default: w->parseState = HTML_PARSE_IDLE; break;
            }
            if (!w->hasBuffer) {
                *stop = true;
                return std::string::npos;
            }
            if (w->parseState == HTML_PARSE_WAITING) {
                w->parseOffset = (int)resume;
                *stop = true;
                return std::string::npos;
            }
            return resume;
        }
        (void)tagStart;
        emitStart(tag, name, attrs, (int)tagStart);
        if (reset()) {
            *stop = true;
            return std::string::npos;
        }
        if (tag == Html_TEXTAREA) {
            std::string copy = content;
            if (fragment != nullptr) {
                fragmentText(w, fragment, copy, true, true);
            } else {
                treeAddText(w, copy, true, true, (int)pos);
            }
            if (reset()) {
                *stop = true;
                return std::string::npos;
            }
            emitEnd(tag, name, (int)found);
        }
        return resume;
    }

    void run()
    {
        size_t pos = fragment != nullptr ? 0 : (size_t)w->parseOffset;
        bool stop = false;
        while (!stop && pos < text().size()) {
            const std::string &t = text();
            if (t.compare(pos, 4, "<!--") == 0) {
                size_t end = t.find("-->", pos + 4);
                if (end == std::string::npos) break;
                pos = end + 3;
                continue;
            }
            if (w->options.parsemode == 2 && t.compare(pos, 9, "<![CDATA[") == 0) {
                size_t end = t.find("]]>", pos + 9);
                if (end == std::string::npos) break;
                std::string content = t.substr(pos + 9, end - pos - 9);
                if (fragment != nullptr) {
                    fragmentText(w, fragment, content, false, false);
                } else {
                    treeAddText(w, content, false, false, (int)pos);
                }
                pos = end + 3;
                if (reset()) return;
                continue;
            }
            if (t[pos] == '<') {
                size_t next = tag(pos, &stop);
                if (next == std::string::npos) {
                    return; /* state changed under us; offsets already saved */
                }
                pos = next;
                if (reset()) return;
                continue;
            }
            size_t end = t.find('<', pos);
            if (end == std::string::npos) {
                if (!final) break;
                emitText(pos, t.size(), false);
                pos = text().size();
                if (reset()) return;
                break;
            }
            emitText(pos, end, endsPreLike(end));
            pos = end;
            if (reset()) return;
        }
        if (fragment == nullptr && w->parseState != HTML_PARSE_RESET) {
            w->parseOffset = (int)pos;
        }
    }

    /* Reads the tag at `pos`. Returns the position after it, the same
     * position with *stop set when the tag is incomplete, or npos when a
     * callback reset or suspended the parse. */
    size_t tag(size_t pos, bool *stop)
    {
        const std::string &t = text();
        const size_t n = t.size();
        size_t i = pos + 1;
        bool isEnd = i + 1 < n && t[i] == '/' ;
        if (isEnd) i++;
        size_t nameStart = i;
        while (i < n && !isSpace(t[i]) && t[i] != '/' && t[i] != '>') i++;
        if (i >= n) {
            *stop = true;
            return pos;
        }
        std::string name = t.substr(nameStart, i - nameStart);
        Attributes attrs;
        bool slash = false;
        for (;;) {
            while (i < n && isSpace(t[i])) i++;
            if (i >= n) {
                *stop = true;
                return pos;
            }
            if (t[i] == '>') break;
            if (t[i] == '/') {
                slash = true;
                i++;
                continue;
            }
            slash = false;
            size_t a = i;
            while (i < n && !isSpace(t[i]) && t[i] != '=' && t[i] != '>') i++;
            std::string attrName = t.substr(a, i - a);
            size_t j = i;
            while (j < n && isSpace(t[j])) j++;
            std::string value;
            if (j < n && t[j] == '=') {
                j++;
                while (j < n && isSpace(t[j])) j++;
                if (j >= n) {
                    *stop = true;
                    return pos;
                }
                if (t[j] == '"' || t[j] == '\'') {
                    size_t close = t.find(t[j], j + 1);
                    if (close == std::string::npos) {
                        *stop = true;
                        return pos;
                    }
                    value = t.substr(j + 1, close - j - 1);
                    i = close + 1;
                } else {
                    size_t v = j;
                    while (j < n && !isSpace(t[j]) && t[j] != '>') j++;
                    value = t.substr(v, j - v);
                    i = j;
                }
            }
            if (attrs.size() < MAX_TAG_ATTRIBUTES) {
                attrs.emplace_back(std::move(attrName), std::move(value));
            }
        }
        size_t after = i + 1; /* past ">" */
        bool selfClosing = slash && w->options.parsemode != 0;
        const HtmlTagRecord *record = HtmlTag_lookup(name.c_str(), (int)name.size());
        int tagId;
        const char *tagName;
        if (record != nullptr) {
            tagId = record->id;
            tagName = record->name;
        } else if (w->options.parsemode == 2 && !name.empty()) {
            tagId = 0;
            std::string lowered = name;
            tagName = intern(lowered);
        } else {
            return after; /* unknown: dropped with its whole tag */
        }
        if (isEnd) {
            emitEnd(tagId, tagName, (int)pos);
            if (reset()) return std::string::npos;
            return after;
        }
        Attributes built = buildAttributes(attrs);
        Tcl_Obj *script = fragment == nullptr ? handlerFor(&w->scriptHandlers, tagId) : nullptr;
        int flags = HtmlTag_flags(tagId);
        if (tagId != 0 && (script != nullptr || (flags & (HTML_TAG_RAW | HTML_TAG_SKIP)))) {
            size_t next = rawContent(after, tagId, tagName, std::move(built), script, pos, stop);
            if (*stop && next != std::string::npos) {
                return pos; /* incomplete: read again with more text */
            }
            return next;
        }
        emitStart(tagId, tagName, std::move(built), (int)pos);
        if (reset()) return std::string::npos;
        if (tagId == Html_PRE) {
            w->preStart = true;
        }
        if (selfClosing) {
            emitEnd(tagId, tagName, (int)pos);
            if (reset()) return std::string::npos;
        }
        return after;
    }
};

void parserRun(HtmlWidget *w, bool final)
{
    if (w->deleted) return;
    HtmlNode *current = w->current != nullptr ? w->current : w->root;
    HtmlWidget_requestRestyle(w, current);
    HtmlWidget_requestLayout(w, current);
    Tokenizer tokenizer{w, nullptr, {}, final};
    tokenizer.run();
    if (final && w->parseState == HTML_PARSE_IDLE) {
        treeCloseAll(w);
    }
    if (w->parseState != HTML_PARSE_RESET) {
        HtmlWidget_requestRestyle(w, w->current != nullptr ? w->current : w->root);
    }
}

void parserAppend(HtmlWidget *w, const char *text, int length, bool final)
{
    w->hasBuffer = true;
    w->buffer.append(text, (size_t)length);
    if (w->parseState == HTML_PARSE_IDLE) {
        parserRun(w, final);
    }
}

} // namespace

void HtmlParser_reset(HtmlWidget *w)
{
    w->titleOpen = false;
    w->formattingContext = nullptr;
    w->current = nullptr;
    w->preStart = false;
}

void HtmlParser_destroy(HtmlWidget *) {}

void HtmlTree_ensureRoot(HtmlWidget *w)
{
    ensureRoot(w);
}

int HtmlWidget_cmdParse(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    static const HtmlArgSpec specs[] = {
        {HtmlArgKind::Switch, "final", "0", "1"},
        {HtmlArgKind::Positional, "HTML-TEXT", nullptr, nullptr},
        {HtmlArgKind::End, nullptr, nullptr, nullptr},
    };
    Tcl_Obj *results[2];
    if (HtmlParseArgs(w->interp, objc - 2, objv + 2, specs, results) != 0) {
        return TCL_ERROR;
    }
    /* The parsed arguments come with a reference each. */
    vorn::ObjRef finalArg = vorn::ObjRef::adopt(results[0]), textArg = vorn::ObjRef::adopt(results[1]);
    int final = 0;
    if (Tcl_GetBooleanFromObj(w->interp, results[0], &final) != TCL_OK) {
        return TCL_ERROR;
    }
    if (w->parseFinal) {
        const char *cmd = Tcl_GetString(objv[0]);
        Tcl_SetObjResult(w->interp, Tcl_ObjPrintf("Cannot call [%s parse]until after [%s] reset", cmd, cmd));
        return TCL_ERROR;
    }
    int length = 0;
    const char *text = Tcl_GetStringFromObj(results[1], &length);
    int before = w->parseState;
    parserAppend(w, text, length, final != 0);
    if (w->deleted) {
        return TCL_OK;
    }
    if (before != HTML_PARSE_RESET && w->parseState == HTML_PARSE_RESET) {
        int rounds = 0;
        for (;;) {
            w->parseState = HTML_PARSE_IDLE;
            if (!w->hasBuffer) break;
            parserAppend(w, "", 0, w->parseFinal);
            if (w->deleted) return TCL_OK;
            if (w->parseState != HTML_PARSE_RESET) break;
            if (++rounds >= 99) {
                w->parseState = HTML_PARSE_IDLE;
                Tcl_SetObjResult(w->interp,
                                 Tcl_NewStringObj("infinite loop: caused by node-handler calling [reset], [parse].", -1));
                return TCL_ERROR;
            }
        }
        final = w->parseFinal;
    }
    if (final) {
        ensureRoot(w);
        w->parseFinal = true;
        if (w->parseState == HTML_PARSE_IDLE) {
            treeCloseAll(w);
        }
    }
    Tcl_ResetResult(w->interp);
    return TCL_OK;
}

int HtmlWidget_cmdWrite(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"continue", "text", "wait", nullptr};
    enum { CONTINUE, TEXT, WAIT };
    if (objc < 3) {
        Tcl_WrongNumArgs(w->interp, 2, objv, "OPTION");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(w->interp, objv[2], options, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index == TEXT) {
        if (objc != 4) {
            Tcl_WrongNumArgs(w->interp, 3, objv, "TEXT");
            return TCL_ERROR;
        }
        if (w->parseState == HTML_PARSE_IDLE) {
            Tcl_SetObjResult(w->interp, Tcl_NewStringObj("Cannot call [write text] here", -1));
            return TCL_ERROR;
        }
        int length = 0;
        const char *text = Tcl_GetStringFromObj(objv[3], &length);
        size_t at = w->scriptEnd < 0 ? 0 : (size_t)w->scriptEnd;
        if (at > w->buffer.size()) at = w->buffer.size();
        w->hasBuffer = true;
        w->buffer.insert(at, text, (size_t)length);
        w->scriptEnd = (int)(at + (size_t)length);
        return TCL_OK;
    }
    if (objc != 3) {
        Tcl_WrongNumArgs(w->interp, 3, objv, nullptr);
        return TCL_ERROR;
    }
    if (index == WAIT) {
        if (w->parseState != HTML_PARSE_IN_SCRIPT) {
            Tcl_SetObjResult(w->interp, Tcl_NewStringObj("Cannot call [write wait] here", -1));
            return TCL_ERROR;
        }
        w->parseState = HTML_PARSE_WAIT_REQUESTED;
        return TCL_OK;
    }
    if (w->parseState == HTML_PARSE_WAIT_REQUESTED) {
        w->parseState = HTML_PARSE_IN_SCRIPT;
    } else if (w->parseState == HTML_PARSE_WAITING) {
        w->parseState = HTML_PARSE_IDLE;
        parserRun(w, w->parseFinal);
    } else {
        Tcl_SetObjResult(w->interp, Tcl_NewStringObj("Cannot call [write continue] here", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

int HtmlWidget_cmdHandler(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    static const char *const types[] = {"attribute", "node", "script", "parse", nullptr};
    if (objc != 5) {
        /* The usage names the handler type given; without one it names TYPE. */
        if (objc < 3) {
            Tcl_WrongNumArgs(w->interp, 2, objv, "TYPE TAG SCRIPT");
        } else {
            Tcl_WrongNumArgs(w->interp, 3, objv, "TAG SCRIPT");
        }
        return TCL_ERROR;
    }
    int type;
    if (Tcl_GetIndexFromObj(w->interp, objv[2], types, "option", 0, &type) != TCL_OK) {
        return TCL_ERROR;
    }
    const HtmlTagRecord *record = HtmlTag_lookup(Tcl_GetString(objv[3]));
    if (record == nullptr) {
        Tcl_SetObjResult(w->interp, Tcl_ObjPrintf("Unknown tag type: %s", Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    Tcl_HashTable *tables[] = {&w->attributeHandlers, &w->nodeHandlers, &w->scriptHandlers, &w->parseHandlers};
    Tcl_HashTable *table = tables[type];
    int length = 0;
    Tcl_GetStringFromObj(objv[4], &length);
    Tcl_HashEntry *e = Tcl_FindHashEntry(table, (char *)(intptr_t)record->id);
    if (e != nullptr) {
        Tcl_DecrRefCount(static_cast<Tcl_Obj *>(Tcl_GetHashValue(e)));
        Tcl_DeleteHashEntry(e);
    }
    if (length > 0) {
        int isNew;
        e = Tcl_CreateHashEntry(table, (char *)(intptr_t)record->id, &isNew);
        Tcl_Obj *script = Tcl_DuplicateObj(objv[4]);
        Tcl_IncrRefCount(script);
        Tcl_SetHashValue(e, script);
    }
    return TCL_OK;
}

int HtmlWidget_cmdFragment(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(w->interp, 2, objv, "HTML-TEXT");
        return TCL_ERROR;
    }
    HtmlFragment fragment;
    fragment.result = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(fragment.result);
    HtmlFragment *outer = w->fragmentContext;
    w->fragmentContext = &fragment;
    bool savedPre = w->preStart;
    w->preStart = false;
    Tokenizer tokenizer{w, &fragment, Tcl_GetString(objv[2]), true};
    tokenizer.run();
    while (fragment.current != nullptr && !w->deleted) {
        fragmentCloseOne(w, &fragment);
    }
    if (w->deleted) {
        /* A handler destroyed the widget: the unfinished tree goes with it. */
        HtmlNode *root = fragment.root;
        fragment.root = fragment.current = nullptr;
        HtmlNode_free(w, root);
        Tcl_SetListObj(fragment.result, 0, nullptr);
    } else {
        fragmentFinish(w, &fragment);
    }
    w->preStart = savedPre;
    w->fragmentContext = outer;
    Tcl_SetObjResult(w->interp, fragment.result);
    Tcl_DecrRefCount(fragment.result);
    return TCL_OK;
}

void HtmlParser_nodeFreed(HtmlWidget *w, HtmlNode *node)
{
    HtmlFragment *f = w->fragmentContext;
    if (f == nullptr) return;
    if (f->current == node) f->current = nullptr;
    if (f->root == node) {
        f->root = nullptr;
        f->current = nullptr;
    }
}

/* Tag id of a name for handlers (3 when unknown). */
int HtmlParser_tagId(const char *name)
{
    return HtmlTag_id(name);
}
