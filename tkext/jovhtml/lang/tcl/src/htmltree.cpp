/*
 * htmltree.cpp -- document nodes: ownership and freeing, node commands and
 * their names, orphan subtrees, the tree walk and document-order indices.
 * The node command's subcommands are in htmlnodecmd.cpp; building trees
 * from HTML is the parser's (htmlparse.cpp).
 */
#include <atomic>
#include <string.h>

#include "html.h"
#include "htmlengine.h"
#include "htmlreplace.h"
#include "jovhtml/jovhtml.h"
#include "vornpkg/hooks.h"

/* The script binding, when it is loaded, keeps a back-link to the slot and
 * offers this hook to be told that the node went. */
#define TCLSEE_NODE_DELETED_HOOK "Tclsee_nodeDeleted"

// Manages the life of document nodes: script commands made on demand, subtree freeing, tree walks,
// and emptying the widget. A node's command carries the node as client data, which is how names
// turn back into nodes, and node->cmd links the other way. HtmlNode_free wraps the recursive
// freeNode and holds back delete scripts until the outermost call is done. HtmlTree_resetDocument
// frees the root and the orphans, while HtmlTree_destroy releases only the tables and parser
// state. The hook on this line is called for a dying node that has a script object.
HtmlNodeFreeHook *htmlNodeFreeHook = nullptr;

namespace {

/* Node command names never repeat in the process, across widgets. */
std::atomic<unsigned> nodeCounter{0};

// Tcl runs this whenever the command goes, also when a script deletes it. Only the command record
// is freed; the node lives on, and HtmlNode_command can later give it a new command under a new
// name.
void nodeCmdDeleted(ClientData clientData)
{
    HtmlNode *node = static_cast<HtmlNode *>(clientData);
    if (node->cmd != nullptr) {
        if (node->cmd->fullName != nullptr) {
            Tcl_DecrRefCount(node->cmd->fullName);
        }
        delete node->cmd;
        node->cmd = nullptr;
    }
}

} // namespace

int Jovhtml_nodeCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

void HtmlNode_deleteCommand(HtmlWidget *w, HtmlNode *node)
{
    if (node->cmd == nullptr) {
        return;
    }
    Tcl_Command token = node->cmd->token;
    /* The delete procedure frees the record. */
    Tcl_DeleteCommandFromToken(w->interp, token);
    // Tcl skips the delete procedure when the command is already being deleted; the record is then
    // still here and is freed directly.
    if (node->cmd != nullptr) {
        nodeCmdDeleted(node);
    }
}

static void freeNode(HtmlWidget *w, HtmlNode *node);

// Frees a subtree; null is accepted. The node is not taken out of its parent's child list or the
// orphan table, so the caller has to unlink it.
void HtmlNode_free(HtmlWidget *w, HtmlNode *node)
{
    if (node == nullptr) {
        return;
    }
    w->freeDepth++;
    freeNode(w, node);
    // Only the outermost call runs the scripts, when no node is half freed any more.
    if (--w->freeDepth == 0 && !w->pendingDeleteScripts.empty()) {
        /* Scripts may free more nodes: take the list first. */
        std::vector<Tcl_Obj *> scripts;
        scripts.swap(w->pendingDeleteScripts);
        for (Tcl_Obj *script : scripts) {
            // A failing script is reported in the background and does not stop the ones after it.
            if (Tcl_EvalObjEx(w->interp, script, TCL_EVAL_GLOBAL) != TCL_OK) {
                Tcl_BackgroundException(w->interp, TCL_ERROR);
            }
            Tcl_DecrRefCount(script);
        }
    }
}

static void freeNode(HtmlWidget *w, HtmlNode *node)
{
    if (node == nullptr) {
        return;
    }
    // The widget's own pointers to the node are cleared first, so that none of the cleanup below
    // can reach a dying node through them.
    if (w->pendingRestyle == node) w->pendingRestyle = nullptr;
    if (w->pendingDynamic == node) w->pendingDynamic = nullptr;
    if (w->current == node) w->current = nullptr;
    if (w->formattingContext == node) w->formattingContext = nullptr;
    HtmlParser_nodeFreed(w, node);
    HtmlEngine_dropTextMap(w); /* its entries point at nodes */
    HtmlEngine_dropSearchCache(w);
    for (HtmlNode *child : node->children) {
        freeNode(w, child);
    }
    node->children.clear();
    // Generated nodes are not in the child list and must be freed separately; null is fine here.
    freeNode(w, node->before);
    freeNode(w, node->after);
    node->before = node->after = nullptr;
    if (node->overrideValue != nullptr) {
        Tcl_DecrRefCount(node->overrideValue);
        node->overrideValue = nullptr;
    }
    HtmlNode_removeReplacement(w, node);
    HtmlEngine_freeNodeData(w, node);
    HtmlLayout_freeScroll(w, node);
    // Must come before the delete: the command's client data is this node, and a later call from a
    // script would use freed memory.
    HtmlNode_deleteCommand(w, node);
    // Both notifications run while the node and its scriptObject are still there, this one before
    // the named hook below.
    if (htmlNodeFreeHook != nullptr && node->scriptObject != nullptr) {
        htmlNodeFreeHook(node);
    }
    if (node->scriptObject != nullptr) {
        using NodeDeletedProc = void(void *);
        if (auto *nodeDeleted = reinterpret_cast<NodeDeletedProc *>(VornPkg_getHook(TCLSEE_NODE_DELETED_HOOK))) {
            nodeDeleted(node->scriptObject);
        }
        node->scriptObject = nullptr;
    }
    delete node;
}

// Returns the address of a field inside the node, so it is valid only until the node is freed.
// Null means that the name is not a node command of this interpreter.
extern "C" void **Jovhtml_nodeScriptSlot(Tcl_Interp *interp, const char *command)
{
    /* Without the stub table bound, the package was never loaded, so no
     * widget, and no node, exists. */
    if (tclStubsPtr == nullptr || interp == nullptr || command == nullptr) {
        return nullptr;
    }
    /* Only a node command, created by a widget of this very interpreter. */
    Tcl_CmdInfo info;
    // Comparing the command procedure is what proves that the client data is an HtmlNode and makes
    // the cast below valid.
    if (!Tcl_GetCommandInfo(interp, command, &info) || info.objProc != Jovhtml_nodeCmd ||
        info.objClientData == nullptr) {
        return nullptr;
    }
    HtmlNode *node = static_cast<HtmlNode *>(info.objClientData);
    if (node->cmd == nullptr || node->cmd->widget == nullptr || node->cmd->widget->interp != interp) {
        return nullptr;
    }
    return &node->scriptObject;
}

// The mark may sit on any ancestor, since nodes inside an orphan subtree can keep ordinary
// indices; hence the climb to the top. Null gives false.
bool HtmlNode_isOrphan(HtmlNode *node)
{
    for (; node != nullptr; node = node->parent) {
        if (node->index == HTML_ORPHAN_INDEX) {
            return true;
        }
    }
    return false;
}

// Returns the node's command name, creating the command on first use. The object belongs to the
// command record: a caller that keeps it needs its own reference, as the next call may release it.
Tcl_Obj *HtmlNode_command(HtmlWidget *w, HtmlNode *node)
{
    // Index -1 marks a temporary node, which must not get a command that could outlive it.
    if (node == nullptr || node->index == -1) {
        return nullptr;
    }
    if (node->cmd == nullptr) {
        HtmlNodeCmd *cmd = new (std::nothrow) HtmlNodeCmd{nullptr, nullptr, w};
        if (cmd == nullptr) {
            return nullptr;
        }
        char name[64];
        snprintf(name, sizeof name, "::jovhtml::node%u", nodeCounter.fetch_add(1));
        node->cmd = cmd;
        cmd->token = Tcl_CreateObjCommand(w->interp, name, Jovhtml_nodeCmd, node, nodeCmdDeleted);
    }
    // Asked anew on each call because a script may have renamed the command.
    Tcl_Obj *fullName = Tcl_NewObj();
    Tcl_GetCommandFullName(w->interp, node->cmd->token, fullName);
    Tcl_IncrRefCount(fullName);
    if (node->cmd->fullName != nullptr) {
        Tcl_DecrRefCount(node->cmd->fullName);
    }
    node->cmd->fullName = fullName;
    return fullName;
}

// Quiet lookup: null without a message. A node of another widget is rejected as well, even in the
// same interpreter.
HtmlNode *HtmlWidget_lookupNode(HtmlWidget *w, Tcl_Obj *name)
{
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(w->interp, Tcl_GetString(name), &info) || info.objProc != Jovhtml_nodeCmd) {
        return nullptr;
    }
    HtmlNode *node = static_cast<HtmlNode *>(info.objClientData);
    if (node->cmd == nullptr || node->cmd->widget != w) {
        return nullptr;
    }
    return node;
}

HtmlNode *HtmlWidget_nodeFromName(HtmlWidget *w, Tcl_Obj *name)
{
    HtmlNode *node = HtmlWidget_lookupNode(w, name);
    if (node == nullptr) {
        Tcl_AppendResult(w->interp, "no such node: ", Tcl_GetString(name), (char *)nullptr);
    }
    return node;
}

// Visits parents before children; a null node means the root. Returns 1 when a callback abandoned
// the walk, which stops all levels, and 0 otherwise, also when a callback merely declined to
// descend.
int HtmlWalkTree(HtmlWidget *w, HtmlNode *node, int (*callback)(HtmlWidget *, HtmlNode *, void *), void *clientData)
{
    if (node == nullptr) {
        node = w->root;
    }
    if (node == nullptr) {
        return 0;
    }
    int r = callback(w, node, clientData);
    if (r == HTML_WALK_ABANDON) {
        return 1;
    }
    if (r == HTML_WALK_DO_NOT_DESCEND) {
        return 0;
    }
    /* Copy: a callback may change the child list. */
    std::vector<HtmlNode *> children = node->children;
    for (HtmlNode *child : children) {
        if (HtmlWalkTree(w, child, callback, clientData)) {
            return 1;
        }
    }
    return 0;
}

// Numbers the tree in document order: root 0, its first child 1, that child's child 2, the next
// child 3. Orphans are outside the walk and keep their mark.
void HtmlWidget_assignIndices(HtmlWidget *w)
{
    if (w->nodeIndicesValid) {
        return;
    }
    int counter = 0;
    HtmlWalkTree(w, nullptr, [](HtmlWidget *, HtmlNode *n, void *cd) {
        int *c = static_cast<int *>(cd);
        n->index = (*c)++;
        return (int)HTML_WALK_DESCEND;
    }, &counter);
    w->nodeIndexCounter = counter;
    w->nodeIndicesValid = true;
}

int HtmlWidget_nodeTop(HtmlWidget *w, HtmlNode *node) { return HtmlEngine_nodeTop(w, node); }

void HtmlTree_init(HtmlWidget *) {}

void HtmlTree_resetDocument(HtmlWidget *w)
{
    HtmlEngine_clearCanvas(w);
    w->snapshotHeld = false;
    HtmlEngine_dropSearchCache(w);
    HtmlNode *root = w->root;
    // The root is detached before it is freed, so delete scripts find an empty widget and not a
    // dangling tree.
    w->root = nullptr;
    w->current = nullptr;
    w->formattingContext = nullptr;
    HtmlNode_free(w, root);
    Tcl_HashSearch search;
    std::vector<HtmlNode *> orphans;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&w->orphans, &search); e != nullptr; e = Tcl_NextHashEntry(&search)) {
        orphans.push_back(static_cast<HtmlNode *>((void *)Tcl_GetHashKey(&w->orphans, e)));
    }
    // The table is emptied before any orphan is freed, because the scripts run by HtmlNode_free
    // may use it.
    Tcl_DeleteHashTable(&w->orphans);
    Tcl_InitHashTable(&w->orphans, TCL_ONE_WORD_KEYS);
    for (HtmlNode *orphan : orphans) {
        HtmlNode_free(w, orphan);
    }
    // Needed although freeNode drops the map too: a document without nodes never gets there, and a
    // delete script may have built a new one.
    HtmlEngine_dropTextMap(w);
    w->buffer.clear();
    // clear() keeps the capacity; this asks for the memory to be given back.
    w->buffer.shrink_to_fit();
    w->hasBuffer = false;
    HtmlParser_reset(w);
    w->parseOffset = 0;
    w->scriptEnd = 0;
    w->scrollX = 0;
    w->scrollY = 0;
    w->flags &= ~(HTML_DYNAMIC | HTML_RESTYLE | HTML_LAYOUT);
    w->pendingRestyle = nullptr;
    w->pendingDynamic = nullptr;
    w->nodeIndexCounter = 0;
    HtmlEngine_freeStyleSheets(w);
}

// Frees no nodes: the orphan table is deleted without looking at its keys, so
// HtmlTree_resetDocument has to run before this.
void HtmlTree_destroy(HtmlWidget *w)
{
    Tcl_HashTable *tables[] = {&w->nodeHandlers, &w->attributeHandlers, &w->scriptHandlers, &w->parseHandlers};
    for (Tcl_HashTable *table : tables) {
        Tcl_HashSearch search;
        for (Tcl_HashEntry *e = Tcl_FirstHashEntry(table, &search); e != nullptr; e = Tcl_NextHashEntry(&search)) {
            // Each handler script in these four tables holds a reference that is released here;
            // deleting a Tcl hash table does not touch its values.
            Tcl_DecrRefCount(static_cast<Tcl_Obj *>(Tcl_GetHashValue(e)));
        }
        Tcl_DeleteHashTable(table);
    }
    Tcl_DeleteHashTable(&w->orphans);
    HtmlText_destroyTags(w);
    // Valid after HtmlText_destroyTags because that call leaves a freshly initialised table.
    Tcl_DeleteHashTable(&w->tags);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&w->internedNames, &search); e != nullptr;
         e = Tcl_NextHashEntry(&search)) {
        // The interned strings are released with free(), so they must come from malloc or its
        // relatives, not from new.
        free(Tcl_GetHashValue(e));
    }
    Tcl_DeleteHashTable(&w->internedNames);
    HtmlParser_destroy(w);
}
