/*
 * htmltags.h -- the tag database: the HTML element names the widget knows,
 * their ids and flags, the implicit-close rules, and the case-insensitive
 * name lookup shared with the CSS tables. Pure data and functions.
 */
#ifndef JOVHTML_HTMLTAGS_H
#define JOVHTML_HTMLTAGS_H

enum : int {
    HTML_TAG_INLINE = 2,
    HTML_TAG_BLOCK = 4,
    HTML_TAG_EMPTY = 8,
    HTML_TAG_RAW = 0x80,
    HTML_TAG_SKIP = 0x100,
};

/* Answers of a close rule. */
enum : int { HTML_CLOSE = 1, HTML_LOOK_FURTHER = 2, HTML_STOP = 3 };

/* Tag ids other code names. */
enum : int {
    Html_A = 5, Html_BASE = 9, Html_BODY = 14, Html_BR = 15, Html_FORM = 30, Html_HEAD = 39, Html_HTML = 41,
    Html_LI = 50, Html_LINK = 51, Html_META = 54, Html_OL = 58, Html_P = 60, Html_PRE = 62, Html_SCRIPT = 65,
    Html_STYLE = 71, Html_TABLE = 74, Html_TBODY = 75, Html_TD = 76, Html_TEXTAREA = 77, Html_TFOOT = 78,
    Html_TH = 79, Html_THEAD = 80, Html_TITLE = 81, Html_TR = 82, Html_UL = 85, Html_SVG = 98,
    Html_LAST = 105,
};

typedef int (*HtmlCloseRule)(bool quirks, int openTag, int newTag);

struct HtmlTagRecord {
    const char *name;
    int id;
    int flags;
    HtmlCloseRule close;
};

/* The record of a name, ignoring ASCII case; null when unknown. */
const HtmlTagRecord *HtmlTag_lookup(const char *name, int length = -1);
/* The record of an id: the text record for 1 and 2; null outside 5..105. */
const HtmlTagRecord *HtmlTag_record(int id);
int HtmlTag_flags(int id);
/* The name of an id, "???" when it has none. */
const char *HtmlTag_name(int id);
/* The tag id of a name, 3 when unknown. */
int HtmlTag_id(const char *name);

/* A generated name table for HtmlLookupName: 128 chain heads and entries. */
struct HtmlNameEntry {
    const char *name;
    int next;
};
/* Index of the entry whose name equals name[0..length) ignoring ASCII case,
 * or -1. A negative length means strlen(name). */
int HtmlLookupName(int length, const char *name, const int *heads, const HtmlNameEntry *entries);
/* Fills heads[128] and the next links for a table of `count` names. */
void HtmlLookupName_build(int count, HtmlNameEntry *entries, int *heads);

#endif /* JOVHTML_HTMLTAGS_H */
