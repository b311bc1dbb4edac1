/*
 * html.h -- the widget's shared internal types: the widget record, the
 * document nodes, the deferred-work flags and the calls the widget's files
 * make into each other. Nothing here is public; the package's only public
 * names are in include/jovhtml/jovhtml.h.
 */
#ifndef JOVHTML_HTML_H
#define JOVHTML_HTML_H

#include <tk.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "htmlguard.h"
#include "htmltextcore.h"
#include "vornpkg/tclcompat.h"

struct HtmlWidget;
struct HtmlNode;
struct HtmlImage;
struct HtmlImageCache;
struct HtmlTokenizer;
struct HtmlTextTag;

/* Deferred-work flags of the widget (one word, see runDeferred). */
enum : unsigned {
    HTML_DYNAMIC = 1, /* re-check hover/focus/active under the pending dynamic node */
    HTML_DAMAGE = 2,  /* repaint the damage list */
    HTML_RESTYLE = 4, /* restyle from the pending restyle node */
    HTML_LAYOUT = 8,  /* lay the document out again */
    HTML_SCROLL = 16, /* move the view to the pending scroll position */
    HTML_STACK = 32,  /* rebuild the stacking order (style pass) */
};

/* Tag ids with a fixed meaning (the tag database holds the rest). */
enum : int {
    Html_Unknown = 0, /* element name not in the database (xml mode) */
    Html_Text = 1,
    Html_Space = 2,
    Html_Unknown3 = 3,
    Html_Unknown4 = 4,
};

/* Index of the root of a detached subtree. */
constexpr int HTML_ORPHAN_INDEX = -23;

/* The parser nests elements at most this many levels below the document
 * root (the root is level 1): an element that would open deeper is placed
 * beside the element at the last level instead, as browsers do (Chromium
 * at 512 levels; lower here, where each opened element still walks its open
 * ancestors). Walks over open elements and the recursion of style, layout
 * and paint are bounded by it. */
constexpr int HTML_MAX_NESTING = 256;

/* Scripts may move nodes into trees deeper than the parser builds, up to
 * this many levels (the depth to which layout goes): the passes that
 * recurse over the tree then never run out of stack. */
constexpr int HTML_MAX_TREE_DEPTH = 2000;

/* Tree walk results. */
enum : int { HTML_WALK_ABANDON = 4, HTML_WALK_DESCEND = 5, HTML_WALK_DO_NOT_DESCEND = 6 };

/* Dynamic condition bits of an element. */
enum : unsigned char {
    HTML_DYNAMIC_HOVER = 1,
    HTML_DYNAMIC_FOCUS = 2,
    HTML_DYNAMIC_ACTIVE = 4,
    HTML_DYNAMIC_LINK = 8,
    HTML_DYNAMIC_VISITED = 16,
};



/* Restyle marks of an element (HtmlNode::styleFlags). Edits set the first
 * three and the style pass clears them as it visits; it walks only into
 * subtrees that hold a mark (see HtmlRestyle_mark). */
enum : unsigned char {
    HTML_STYLE_SELF = 1,       /* compute the element's style again */
    HTML_STYLE_SUBTREE = 2,    /* and the style of every element below it */
    HTML_STYLE_DESCENDANT = 4, /* some element below holds a mark */
    /* Kept by the style pass: the element's last style read a script or
     * the attributes of another element (tcl(), attr() of an ancestor). */
    HTML_STYLE_SCRIPTED = 8,
};

/* The record of a node's Tcl command, made when a script first asks. */
struct HtmlNodeCmd {
    Tcl_Command token;
    Tcl_Obj *fullName;
    HtmlWidget *widget;
};

/* Replacement of an element by a Tk window (`$node replace`). */
struct HtmlReplacement {
    Tcl_Obj *value;
    Tk_Window win;
    Tcl_Obj *configureCmd;
    Tcl_Obj *styleCmd;
    Tcl_Obj *deleteCmd;
    int placedX = -10000;
    int placedY = -10000;
    bool needsPlacing = true;
    HtmlReplacement *nextPlaced;
};

/* Scroll state of a box whose overflow scrolls (made by layout). */
struct HtmlNodeScroll {
    Tcl_Obj *vsb = nullptr;
    Tcl_Obj *hsb = nullptr;
    int y = 0, x = 0;
    int visHeight = 0, visWidth = 0;
    int contentHeight = 0, contentWidth = 0;
};

/* A document node: an element (tag != Html_Text) or a text node. The first
 * field is a slot that a script-engine binding may use for its own object
 * for the node; the widget never reads it. */
struct HtmlNode {
    void *scriptObject = nullptr;
    /* What layout reads of every node it visits comes first, on the node's
     * first cache lines: a relayout of a long page touches these of each
     * node and little else of it. */
    HtmlNode *parent = nullptr;
    int index = 0;
    int tag = 0;
    void *computed = nullptr;    /* HtmlComputed of the style pass */
    void *layoutCache = nullptr; /* HtmlLayoutCache of the layout */
    std::vector<HtmlNode *> children;
    HtmlReplacement *replacement = nullptr;
    void *boxItem = nullptr;    /* the BOX item layout drew last (counted) */
    HtmlNode *before = nullptr; /* generated :before content */
    HtmlNode *after = nullptr;  /* generated :after content */
    const char *name = nullptr; /* database name, or an interned one */
    int passStamp = 0;
    HtmlNodeCmd *cmd = nullptr;

    /* Elements. */
    std::vector<std::pair<std::string, std::string>> attributes;
    Tcl_Obj *overrideValue = nullptr;
    unsigned char dynamicFlags = 0;
    unsigned char styleFlags = 0; /* HTML_STYLE_* */
    HtmlNodeScroll *scroll = nullptr;
    void *inlineStyle = nullptr;
    struct HtmlStackingContext *stacking = nullptr; /* own or nearest ancestor's record */
    void *previousComputed = nullptr; /* the style before the last restyle */
    std::vector<std::pair<const void *, bool>> dynamicSelectors; /* selector, last result */
    /* Union of the node's own TEXT and BOX items, cached by `bbox` while the
     * widget's nodeBoxesValid holds; bboxX2 < bboxX1 when it has none. */
    int bboxX1 = 0, bboxY1 = 0, bboxX2 = -1, bboxY2 = -1;

    /* Text nodes. */
    std::vector<HtmlTextToken> tokens;
    std::string text; /* the words' bytes, separated by single blanks */
    std::vector<HtmlTaggedRange> tagRanges;

    bool isText() const { return tag == Html_Text; }
};

/* Called when a node is freed, so that a binding that keeps a pointer in the
 * node's script-object slot can forget it. */
typedef void (HtmlNodeFreeHook)(HtmlNode *node);
extern HtmlNodeFreeHook *htmlNodeFreeHook;

/* A damaged rectangle in window coordinates. */
struct HtmlDamage {
    int x, y, w, h;
    HtmlDamage *next;
};

/* The options record filled by Tk's option machinery (order as documented). */
struct HtmlOptions {
    int width;
    int height;
    int xscrollincrement;
    int yscrollincrement;
    Tcl_Obj *yscrollcommand;
    Tcl_Obj *xscrollcommand;
    Tcl_Obj *defaultstyle;
    double fontscale;
    Tcl_Obj *fonttable;
    int forcefontmetrics;
    int forcewidth;
    Tcl_Obj *imagecmd;
    int imagecache;
    int imagepixmapify;
    int mode;      /* 0 quirks, 1 almost standards, 2 standards */
    int shrink;
    double zoom;
    int parsemode; /* 0 html, 1 xhtml, 2 xml */
    int enablelayout;
    int layoutcache;
    Tcl_Obj *logcmd;
    Tcl_Obj *timercmd;
};

struct HtmlWidget {
    /* Environment. */
    Tcl_Interp *interp = nullptr;
    Tk_Window tkwin = nullptr;
    Tk_Window docwin = nullptr;
    Tcl_Command cmd = nullptr;
    bool deleted = false;

    /* View. */
    int scrollX = 0;
    int scrollY = 0;
    int layoutWidth = -1;
    int layoutHeight = -1;

    /* Options. */
    HtmlOptions options{};
    Tk_OptionTable optionTable = nullptr;
    int fontTable[7] = {8, 9, 10, 11, 13, 15, 17};

    /* Document. */
    HtmlNode *root = nullptr;
    HtmlNode *current = nullptr;
    HtmlNode *formattingContext = nullptr; /* table content fix-ups */
    bool titleOpen = false;
    std::string buffer; /* all text given to parse since the last reset */
    bool hasBuffer = false;
    int parseOffset = 0;
    int scriptEnd = 0;
    int parseState = 0;
    bool parseFinal = false;
    bool preStart = false; /* the previous token was a pre start tag */
    struct HtmlFragment *fragmentContext = nullptr;

    /* Handler tables (tag id -> script). */
    Tcl_HashTable nodeHandlers;
    Tcl_HashTable attributeHandlers;
    Tcl_HashTable scriptHandlers;
    Tcl_HashTable parseHandlers;

    /* Orphans: detached subtree roots. */
    Tcl_HashTable orphans;

    /* Interned element names (xml mode). */
    Tcl_HashTable internedNames;

    /* Text tags. */
    Tcl_HashTable tags;
    Tk_OptionTable tagOptionTable = nullptr;
    bool nodeIndicesValid = false;
    int nodeIndexCounter = 0;

    /* Style sheets, the search cache and the style pass's state. */
    struct HtmlStyleState *style = nullptr;
    struct HtmlComputedState *computed = nullptr;

    /* The document text map of the text subcommands. */
    struct HtmlTextMap *textMap = nullptr;

    /* Document canvas state. */
    int canvasWidth = 0;
    int canvasHeight = 0;
    bool snapshotHeld = false;
    int passNumber = 0;
    bool nodeBoxesValid = false;
    struct HtmlPaintState *paint = nullptr; /* held snapshot, placed scrollbars */
    struct HtmlCanvas *canvas = nullptr; /* the document display list */
    bool canvasValid = false;            /* false: lay out before reading it */
    /* Deferred lines. A long preformatted text far below the view may be
     * laid out as its lines' geometry alone (height, width and bounds, the
     * same as its full layout gives): the list then lacks the items of
     * those lines from document y lazyTop down, and is completed by a full
     * layout before anything reads it there (painting, hit tests, node
     * boxes, search) or from a timer soon after. */
    bool lazyEnabled = true; /* _lazylayout 0 turns it off (tests) */
    int lazyDelay = 20;      /* ms from the partial layout to the completing one */
    bool lazyPartial = false; /* the list lacks deferred lines */
    bool lazySuppressed = false; /* the completing layout runs */
    long long lazyTop = 0; /* document y of the first line missing */
    std::vector<struct HtmlDisplayItem *> lazyMarkers; /* cut points of the running layout */
    Tcl_TimerToken lazyTimer = nullptr;

    /* Damage list, newest first. */
    HtmlDamage *damage = nullptr;

    /* Deferred work. */
    unsigned flags = 0;
    bool inDeferred = false;
    int forceDepth = 0;
    HtmlNode *pendingRestyle = nullptr;
    HtmlNode *pendingDynamic = nullptr;
    int pendingScrollX = 0;
    int pendingScrollY = 0;
    Tcl_TimerToken delayTimer = nullptr;

    /* Image cache and replaced windows. */
    HtmlImageCache *imageCache = nullptr;
    HtmlReplacement *placedReplacements = nullptr;

    /* -deletecmd scripts of replacements removed while nodes are being
     * freed run once the outermost free has finished. */
    int freeDepth = 0;
    std::vector<Tcl_Obj *> pendingDeleteScripts;

    /* While the style pass walks the tree, -logcmd lines are held and
     * delivered afterwards: a log script must not edit the tree mid-walk. */
    int logHold = 0;
    std::vector<std::pair<std::string, std::string>> heldLogs;

    /* Re-entrancy. Every entry from Tcl or Tk into the widget holds it
     * (HtmlBusy). Destroying the widget while it is held only marks it
     * deleted: the document, the engine's records and the image cache go
     * when the outermost hold ends, so the code on the stack finishes on
     * live records. While a deferred run or a query's layout walks the
     * document (walkDepth > 0), the edit subcommands that callbacks call
     * are queued and run in order when the outermost hold ends; layout
     * requests made while the layout runs take effect when it is over. */
    int busy = 0;
    bool teardownPending = false;
    int walkDepth = 0;
    bool layoutRunning = false;
    Tk_Window heldWindow = nullptr; /* preserved until the teardown */
    std::vector<Tcl_Obj *> queuedEdits;  /* command word lists */
    std::vector<HtmlNode *> layoutRequests;
    std::vector<Tcl_Obj *> heldScripts; /* image delete scripts, run when the hold ends */
};

/* ---- htmlpkg.cpp: argument parser shared by the subcommands ---- */

enum class HtmlArgKind : int { End = 0, Positional = 1, Option = 2, Switch = 3 };
struct HtmlArgSpec {
    HtmlArgKind kind;
    const char *name;
    const char *defaultValue; /* may be null */
    const char *switchValue;  /* the value a switch yields */
};
/* Parses objv against specs (ended by an End spec); one result per spec, a
 * referenced value or null. Returns 0, or 1 with the message in the
 * interpreter and every result released. */
int HtmlParseArgs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const HtmlArgSpec *specs,
                  Tcl_Obj **results);

/* The default style sheet and the quirks rules. */
extern const char *const htmlDefaultStyle;
extern const char *const htmlQuirksStyle;

/* ---- htmlwidget.cpp ---- */
int Jovhtml_widgetCreate(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
void HtmlWidget_requestRestyle(HtmlWidget *w, HtmlNode *node);
void HtmlWidget_requestDynamic(HtmlWidget *w, HtmlNode *node);
void HtmlWidget_requestLayout(HtmlWidget *w, HtmlNode *node);
void HtmlWidget_damageArea(HtmlWidget *w, int x, int y, int width, int height);
void HtmlWidget_damageNode(HtmlWidget *w, HtmlNode *node);
void HtmlWidget_forceDeferred(HtmlWidget *w);
void HtmlWidget_log(HtmlWidget *w, const char *subject, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
bool HtmlWidget_logging(HtmlWidget *w);
/* Delivers the log lines held during a walk. */
void HtmlWidget_logFlush(HtmlWidget *w);
void HtmlWidget_updateScrollbars(HtmlWidget *w);
void HtmlWidget_setFlags(HtmlWidget *w, unsigned flags);
/* Queues the command words objv when a walk is running (see HtmlWalk);
 * true when queued, with `result` (may be null) as the command's result. */
bool HtmlWidget_queueEdit(HtmlWidget *w, int objc, Tcl_Obj *const objv[], Tcl_Obj *result);
/* Runs a script now, or when the outermost hold ends if the widget is
 * held; takes over the caller's reference to `script`. */
void HtmlWidget_runWhenFree(HtmlWidget *w, Tcl_Obj *script);
/* Evaluates a script prefix plus words at global level; an error becomes a
 * background error. Returns the Tcl status. */
int HtmlEvalWords(Tcl_Interp *interp, Tcl_Obj *prefix, std::initializer_list<Tcl_Obj *> words,
                  bool background);

/* ---- htmltree.cpp (document tree) ---- */
void HtmlTree_resetDocument(HtmlWidget *w);
void HtmlTree_init(HtmlWidget *w);
void HtmlTree_destroy(HtmlWidget *w);
bool HtmlNode_isOrphan(HtmlNode *node);
Tcl_Obj *HtmlNode_command(HtmlWidget *w, HtmlNode *node);
HtmlNode *HtmlWidget_nodeFromName(HtmlWidget *w, Tcl_Obj *name);
HtmlNode *HtmlWidget_lookupNode(HtmlWidget *w, Tcl_Obj *name); /* no error message */
int HtmlWalkTree(HtmlWidget *w, HtmlNode *node, int (*callback)(HtmlWidget *, HtmlNode *, void *),
                 void *clientData);
void HtmlWidget_assignIndices(HtmlWidget *w);
int HtmlWidget_nodeTop(HtmlWidget *w, HtmlNode *node);
void HtmlNode_free(HtmlWidget *w, HtmlNode *node);
void HtmlNode_deleteCommand(HtmlWidget *w, HtmlNode *node);
void HtmlNode_removeReplacement(HtmlWidget *w, HtmlNode *node);
int Jovhtml_nodeCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* Sets or adds an attribute; 1 when a 101st attribute would be needed. */
int HtmlNode_setAttribute(HtmlNode *node, const char *name, const char *value);
/* Replaces a text node's text (references decoded, no trimming). */
void HtmlNode_setText(HtmlWidget *w, HtmlNode *node, std::string_view text);
void HtmlNode_updateScrollbars(HtmlWidget *w, HtmlNode *node);
void HtmlTree_ensureRoot(HtmlWidget *w);

/* ---- htmlparse.cpp (tokenizer and tree building) ---- */
void HtmlParser_reset(HtmlWidget *w);
void HtmlParser_destroy(HtmlWidget *w);
/* Called for every node freed while a fragment is being built. */
void HtmlParser_nodeFreed(HtmlWidget *w, HtmlNode *node);

/* ---- htmltext.cpp (text tags) ---- */
void HtmlText_destroyTags(HtmlWidget *w);
void HtmlText_dropMap(HtmlWidget *w);
void HtmlText_tagColors(HtmlTextTag *tag, XColor **foreground, XColor **background);

/* Subcommands implemented by the later layers of the widget. */
int HtmlWidget_cmdFragment(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdHandler(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdNode(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdParse(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdSearch(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdTag(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdText(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdWrite(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdBbox(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdImage(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdPrimitives(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdStyleconfig(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdStylereport(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_addStyle(HtmlWidget *w, Tcl_Obj *text, Tcl_Obj *id, Tcl_Obj *importCmd, Tcl_Obj *urlCmd,
                        Tcl_Obj *errorVar);

/* ---- htmlimage.cpp (image cache) ---- */
void HtmlImageCache_create(HtmlWidget *w);
void HtmlImageCache_destroy(HtmlWidget *w);
void HtmlImageCache_keepUnused(HtmlWidget *w);
void HtmlImageCache_purge(HtmlWidget *w);
HtmlImage *HtmlImage_get(HtmlImageCache *cache, const char *url);
HtmlImage *HtmlImage_scale(HtmlImage *image, int *width, int *height, bool create);
Tk_Image HtmlImage_tkImage(HtmlImage *image, int *width, int *height);
Pixmap HtmlImage_pixmap(HtmlImage *image);
Pixmap HtmlImage_tilePixmap(HtmlImage *image, int *width, int *height);
Tk_Image HtmlImage_tileImage(HtmlImage *image, int *width, int *height);
/* True for a scaled copy too large to be made whole (see drawPart). */
bool HtmlImage_inPieces(const HtmlImage *image);
/* Draws the part (sx, sy, sw, sh) of a scaled copy too large to be made
 * whole onto drawable at (dx, dy), in pieces scaled from the source for just
 * that part. False (nothing drawn) for any other image. */
bool HtmlImage_drawPart(HtmlImage *image, int sx, int sy, int sw, int sh, Drawable drawable, int dx, int dy);
void HtmlImage_retain(HtmlImage *image);
void HtmlImage_release(HtmlImage *image);
void HtmlImage_size(HtmlImage *image, int *width, int *height);
const char *HtmlImage_url(HtmlImage *image);
Tcl_Obj *HtmlImage_name(HtmlImage *image);
int HtmlWidget_cmdImages(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
int HtmlWidget_cmdPreload(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);
/* The auto marker for image sizes (shared with the computed values). */
constexpr int HTML_AUTO = -2147483647 + 1;

/* ---- htmlhash.cpp (custom hash keys) ---- */
extern const Tcl_HashKeyType htmlCaseInsensitiveKeyType;
extern const Tcl_HashKeyType htmlFontKeyType;
extern const Tcl_HashKeyType htmlComputedValuesKeyType;
struct HtmlFontKey {
    int size;
    const char *family;
    char flag1;
    char flag2;
};
constexpr int HTML_COMPUTED_VALUES_SIZE = 320;
constexpr int HTML_COMPUTED_VALUES_KEY_OFFSET = 12;

/* ---- htmluri.cpp (URI objects and codecs) ---- */
int Jovhtml_uriCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Jovhtml_decodeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Jovhtml_encodeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Jovhtml_escapeUriCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

#endif /* JOVHTML_HTML_H */
