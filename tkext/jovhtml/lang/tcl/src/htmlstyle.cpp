/*
 * htmlstyle.cpp -- the widget side of the CSS engine: the style subcommand
 * (sheet ids, -importcmd, -urlcmd, -errorvar), style attributes, the
 * _styleconfig and _stylereport reports, `property -inline`, and the
 * caches that edits drop.
 */
#include <string.h>

#include <algorithm>

#include "htmlengine.h"
#include "htmlstyle.h"

namespace {

/* Runs -urlcmd with the URL as one more word. A failing script drops the
 * value and becomes a background error; its message is never a URL. */
bool runUrlCmd(HtmlWidget *w, Tcl_Obj *script, const std::string &url, std::string *out)
{
    // This reference keeps the script object alive while it runs, since the script itself could
    // drop the last other one. HtmlWidget_addStyle holds one too, but the pair here makes the
    // function independent of its caller.
    Tcl_IncrRefCount(script);
    int status = HtmlEvalWords(w->interp, script, {Tcl_NewStringObj(url.data(), (int)url.size())}, true);
    if (status == TCL_OK) {
        *out = Tcl_GetStringResult(w->interp);
    }
    // The result is copied into *out before this reset; after it, neither the URL nor an error
    // message stays behind in the interpreter. On failure *out is left as the caller set it.
    Tcl_ResetResult(w->interp);
    Tcl_DecrRefCount(script);
    return status == TCL_OK;
}

// Joins the set as "name:value; name:value". Entries without a value are skipped before the
// separator is added, so they leave no stray "; ".
std::string declarationsText(const HtmlCssPropertySet *set)
{
    std::string out;
    for (const HtmlCssProperty &p : set->entries) {
        if (p.value == nullptr) continue;
        if (!out.empty()) out += "; ";
        out += HtmlCss_propertyName(p.id);
        out += ":";
        out += HtmlCss_valueText(p.value);
    }
    return out;
}

// Builds the origin column of _styleconfig: origin 3 with id ".1" and the important flag gives
// "author.1 (!important)". A missing priority or an origin outside 1 to 3 gives "N/A", and the
// text is cut at 255 bytes.
std::string originText(const HtmlCssRule *rule)
{
    const HtmlCssPriority *p = rule->priority;
    static const char *const words[] = {"N/A", "agent", "user", "author"};
    std::string out = p != nullptr && p->origin >= 1 && p->origin <= 3 ? words[p->origin] : "N/A";
    if (p != nullptr) out += p->id;
    if (p != nullptr && p->important) out += " (!important)";
    if (out.size() > 255) out.resize(255);
    return out;
}

// Order of the _styleconfig rows: priority number, then specificity, then sheet id as plain bytes,
// then sequence, the lower first. A rule without a priority counts as number 0 with an empty id.
// It must stay a strict ordering (false for equal rules), as std::stable_sort requires.
bool precedes(const HtmlCssRule *a, const HtmlCssRule *b)
{
    int pa = a->priority ? a->priority->number : 0, pb = b->priority ? b->priority->number : 0;
    if (pa != pb) return pa < pb;
    if (a->specificity != b->specificity) return a->specificity < b->specificity;
    int c = strcmp(a->priority ? a->priority->id.c_str() : "", b->priority ? b->priority->id.c_str() : "");
    if (c != 0) return c < 0;
    return a->sequence < b->sequence;
}

// Gathers the universal, tag, class and id rules into one sorted vector; :before and :after rules
// are not part of it. The pointers still belong to the sheet, so the result must not outlive it.
// Sorting comes before the cap of 8096, so the cap drops the rules that sort last.
std::vector<HtmlCssRule *> configRules(const HtmlStyleSheet *sheet)
{
    std::vector<HtmlCssRule *> rules(sheet->universal);
    for (const auto *table : {&sheet->byTag, &sheet->byClass, &sheet->byId}) {
        for (const auto &[key, list] : *table) rules.insert(rules.end(), list.begin(), list.end());
    }
    std::stable_sort(rules.begin(), rules.end(), precedes);
    if (rules.size() > 8096) rules.resize(8096);
    return rules;
}

} // namespace

// Creates the state on first use, so callers never get null. Code that must not bring a state to
// life, such as HtmlStyle_destroy, reads w->style directly.
HtmlStyleState *HtmlStyle_state(HtmlWidget *w)
{
    if (w->style == nullptr) w->style = new HtmlStyleState;
    return w->style;
}

void HtmlStyle_init(HtmlWidget *w)
{
    HtmlStyle_state(w);
}

// While a parse is running (busy above 0) the state is still in use, so only a flag is set;
// HtmlWidget_addStyle calls here again once its count is back to 0.
void HtmlStyle_destroy(HtmlWidget *w)
{
    HtmlStyleState *s = w->style;
    if (s == nullptr) return;
    if (s->busy > 0) {
        s->destroyPending = true;
        return;
    }
    delete s->sheet;
    for (HtmlStyleSheet *r : s->retired) delete r;
    delete s;
    w->style = nullptr;
}

// Drops all rules but keeps the state. During a parse the sheet is still being filled, so it moves
// to the retired list and the outermost HtmlWidget_addStyle deletes it. The index is built from
// the sheet and has to go with it.
void HtmlEngine_freeStyleSheets(HtmlWidget *w)
{
    HtmlStyleState *s = w->style;
    if (s == nullptr) return;
    if (s->busy > 0) {
        if (s->sheet != nullptr) s->retired.push_back(s->sheet);
    } else {
        delete s->sheet;
    }
    s->sheet = nullptr;
    s->index.reset();
    s->searchCache.clear();
}

// Builds the index on demand and returns null when there is no sheet. The pointer is good only
// until the next HtmlWidget_addStyle or HtmlEngine_freeStyleSheets, which both reset the index.
const HtmlRuleIndex *HtmlStyle_ruleIndex(HtmlWidget *w)
{
    HtmlStyleState *s = HtmlStyle_state(w);
    if (s->sheet == nullptr) return nullptr;
    if (s->index == nullptr) s->index = std::make_unique<HtmlRuleIndex>(*s->sheet);
    return s->index.get();
}

void HtmlEngine_dropSearchCache(HtmlWidget *w)
{
    if (w->style != nullptr && !w->style->searchCache.empty()) {
        w->style->searchCache.clear();
    }
}

// The cast gives delete the real type, so the set's destructor runs. Clearing the pointer makes
// the next HtmlStyle_inlineStyle parse the attribute again.
void HtmlEngine_dropInlineStyle(HtmlNode *node)
{
    delete static_cast<HtmlCssPropertySet *>(node->inlineStyle);
    node->inlineStyle = nullptr;
}

// Parses the style attribute once and caches the set on the node, which owns it until
// HtmlEngine_dropInlineStyle. An element without the attribute, or with one that yields no rule,
// gets an empty set, so later calls return at once; only a text node can give null.
HtmlCssPropertySet *HtmlStyle_inlineStyle(HtmlWidget *w, HtmlNode *node)
{
    if (node->inlineStyle != nullptr || node->isText()) {
        return static_cast<HtmlCssPropertySet *>(node->inlineStyle);
    }
    const std::string *style = nullptr;
    for (const auto &pair : node->attributes) {
        if (pair.first == "style") style = &pair.second;
    }
    HtmlCssPropertySet *set = new HtmlCssPropertySet;
    if (style != nullptr) {
        // The parser writes into a sheet, so a temporary one receives the declarations as a rule
        // in its universal list. The entries are swapped out of that rule because the sheet is
        // destroyed at the end of this block.
        HtmlStyleSheet sheet;
        HtmlCssParseRequest request;
        request.text = *style;
        request.declarationList = true;
        request.sheet = &sheet;
        request.family = [w](const std::string &list) { return HtmlStyle_chooseFamily(w, list); };
        request.quirks = w->options.mode == 0;
        HtmlCss_parseText(request);
        if (!sheet.universal.empty()) {
            HtmlCssRule *rule = sheet.universal.front();
            std::swap(set->entries, rule->set->entries);
        }
    }
    node->inlineStyle = set;
    return set;
}

// Adds the text's rules to the widget's one sheet, which grows with each call. Scripts run in the
// middle of the parse and may re-enter the widget or destroy it, which is why references, the busy
// count and the deleted check surround it.
int HtmlWidget_addStyle(HtmlWidget *w, Tcl_Obj *text, Tcl_Obj *id, Tcl_Obj *importCmd, Tcl_Obj *urlCmd,
                        Tcl_Obj *errorVar)
{
    std::string idText = id != nullptr ? Tcl_GetString(id) : "author";
    int origin = 0;
    std::string rest;
    // Splits the id by prefix: "author.1" gives origin 3 and rest ".1", a plain "agent" gives
    // origin 1 and an empty rest. An id starting with none of the three words leaves origin 0 and
    // is an error.
    for (const auto &[word, o] : {std::pair<const char *, int>{"agent", 1}, {"user", 2}, {"author", 3}}) {
        if (idText.compare(0, strlen(word), word) == 0) {
            origin = o;
            rest = idText.substr(strlen(word));
            break;
        }
    }
    if (origin == 0) {
        Tcl_SetObjResult(w->interp, Tcl_ObjPrintf("Bad style-sheet-id: %s", idText.c_str()));
        return TCL_ERROR;
    }
    HtmlStyleState *state = HtmlStyle_state(w);
    if (state->sheet == nullptr) state->sheet = new HtmlStyleSheet;
    int length = 0;
    const char *bytes = Tcl_GetStringFromObj(text, &length);
    // The bytes belong to the Tcl object, whose string form may go away while callbacks run, so
    // the parser works from a copy.
    std::string copy(bytes, (size_t)length);
    std::vector<int> errors;
    HtmlCssParseRequest request;
    request.text = copy;
    request.origin = origin;
    request.hasId = true;
    request.sheetId = rest;
    request.quirks = w->options.mode == 0;
    request.sheet = state->sheet;
    request.errors = errorVar != nullptr ? &errors : nullptr;
    request.family = [w](const std::string &list) { return HtmlStyle_chooseFamily(w, list); };
    // The callback captures the bare pointer and owns nothing; the reference taken here keeps it
    // valid and is given back after the parse.
    if (urlCmd != nullptr) {
        Tcl_IncrRefCount(urlCmd);
        request.url = [w, urlCmd](const std::string &url, std::string *out) { return runUrlCmd(w, urlCmd, url, out); };
    }
    if (importCmd != nullptr) {
        Tcl_IncrRefCount(importCmd);
        request.import = [w, importCmd](const std::string &url) {
            Tcl_IncrRefCount(importCmd);
            // The status is ignored: a failing import script does not stop the parse of this
            // sheet.
            HtmlEvalWords(w->interp, importCmd, {Tcl_NewStringObj(url.data(), (int)url.size())}, true);
            Tcl_ResetResult(w->interp);
            Tcl_DecrRefCount(importCmd);
        };
    }
    // Tcl_Preserve keeps the widget's memory and busy keeps its style state until the parse is
    // over. busy is a count, not a flag, because an import script may add another sheet from
    // inside this one.
    Tcl_Preserve(w);
    state->busy++;
    state->index.reset();
    HtmlCss_parseText(request);
    // Reset a second time because a script run during the parse may have asked for the index and
    // had it built from a half-filled sheet.
    state->index.reset();
    state->busy--;
    // Only the outermost call frees retired sheets, since an outer parse may still be writing into
    // one. After HtmlStyle_destroy the local state pointer is dangling and must not be used.
    if (state->busy == 0) {
        for (HtmlStyleSheet *r : state->retired) delete r;
        state->retired.clear();
        if (state->destroyPending) {
            HtmlStyle_destroy(w);
        }
    }
    // Read before Tcl_Release, which may free the widget; from there on w may be touched only when
    // this is false.
    bool gone = w->deleted;
    Tcl_Release(w);
    if (urlCmd != nullptr) Tcl_DecrRefCount(urlCmd);
    if (importCmd != nullptr) Tcl_DecrRefCount(importCmd);
    if (gone) {
        return TCL_OK;
    }
    // The variable is set even without errors, then to an empty list, so the caller can tell a
    // clean parse from one with errors.
    if (errorVar != nullptr) {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (int e : errors) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(e));
        if (Tcl_ObjSetVar2(w->interp, errorVar, nullptr, list, TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
    }
    HtmlEngine_dropSearchCache(w);
    return TCL_OK;
}

// Returns one row per rule, {selector declarations origin}, in the order of configRules; without a
// sheet the list is empty.
int HtmlWidget_cmdStyleconfig(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    (void)objc;
    (void)objv;
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    HtmlStyleState *state = HtmlStyle_state(w);
    if (state->sheet != nullptr) {
        for (const HtmlCssRule *rule : configRules(state->sheet)) {
            std::string sel = HtmlCssSelector_toString(rule->selector);
            std::string decl = declarationsText(rule->set);
            std::string origin = originText(rule);
            Tcl_Obj *row[3] = {Tcl_NewStringObj(sel.c_str(), -1), Tcl_NewStringObj(decl.c_str(), -1),
                               Tcl_NewStringObj(origin.c_str(), -1)};
            Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(3, row));
        }
    }
    Tcl_SetObjResult(w->interp, result);
    return TCL_OK;
}

int HtmlWidget_cmdStylereport(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    (void)objc;
    (void)objv;
    HtmlStyleState *state = HtmlStyle_state(w);
    // Stands in when no sheet exists, so the report keeps its full layout with zero counts and
    // empty tables.
    HtmlStyleSheet empty;
    const HtmlStyleSheet *sheet = state->sheet != nullptr ? state->sheet : &empty;
    // Counts rules, not keys: two rules under one tag and one under another give 3.
    auto count = [](const std::map<std::string, std::vector<HtmlCssRule *>> &t) {
        size_t n = 0;
        for (const auto &[k, l] : t) n += l.size();
        return n;
    };
    std::string out = "<div><ul>";
    out += "<li>Universal rules list: " + std::to_string(sheet->universal.size());
    out += "<li>By tag rules lists: " + std::to_string(count(sheet->byTag));
    out += "<li>By class rules lists: " + std::to_string(count(sheet->byClass));
    out += "<li>By id rules lists: " + std::to_string(count(sheet->byId));
    out += "<li>:before rules lists: " + std::to_string(sheet->before.size());
    out += "<li>:after rules lists: " + std::to_string(sheet->after.size());
    out += "</ul></div>";
    auto table = [&](const char *title, const std::vector<HtmlCssRule *> &rules) {
        out += "<h1>";
        out += title;
        out += "</h1><table border=1>";
        for (const HtmlCssRule *r : rules) {
            // Rules whose selector is marked dynamic get a grey row.
            out += r->selector != nullptr && r->selector->dynamic ? "<tr><td style=\"background:lightgrey\">"
                                                                  : "<tr><td>";
            out += HtmlCssSelector_toString(r->selector) + "</td><td><ul>";
            for (const HtmlCssProperty &p : r->set->entries) {
                out += "<li>";
                out += HtmlCss_propertyName(p.id);
                out += ": " + HtmlCss_valueText(p.value);
            }
            out += "</ul></td></tr>";
        }
        out += "</table>";
    };
    // Lines the rules up by key, then in each key's list order; unlike _styleconfig, nothing is
    // sorted by priority.
    auto flatten = [](const std::map<std::string, std::vector<HtmlCssRule *>> &t) {
        std::vector<HtmlCssRule *> v;
        for (const auto &[k, l] : t) v.insert(v.end(), l.begin(), l.end());
        return v;
    };
    table("Universal Rules", sheet->universal);
    table("By Tag Rules", flatten(sheet->byTag));
    table("By Class Rules", flatten(sheet->byClass));
    table("By Id Rules", flatten(sheet->byId));
    table("Before Rules", sheet->before);
    table("After Rules", sheet->after);
    Tcl_SetObjResult(w->interp, Tcl_NewStringObj(out.c_str(), (int)out.size()));
    return TCL_OK;
}

/* `$node property ?-before|-after|-inline? ?NAME?`: -inline reads the
 * parsed style attribute; computed values come with the style pass. */
int HtmlEngine_nodeProperty(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *interp = w->interp;
    // Index of the property name in objv: 2 without an option, 3 after one. With three words, an
    // unknown second argument is taken as the name; with four it must be an option, else it is a
    // usage error.
    int first = 2;
    bool isInline = false;
    if (objc > 2) {
        const char *opt = Tcl_GetString(objv[2]);
        if (strcmp(opt, "-inline") == 0) {
            isInline = true;
            first = 3;
        } else if (strcmp(opt, "-before") == 0 || strcmp(opt, "-after") == 0) {
            first = 3;
        } else if (objc == 4) {
            Tcl_WrongNumArgs(interp, 2, objv, "?-before|-after|-inline? PROPERTY-NAME");
            return TCL_ERROR;
        }
    }
    HtmlWidget_forceDeferred(w);
    if (HtmlNode_isOrphan(node)) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (!isInline) {
        // The arguments go on unchanged, so -before and -after are still in objv for the computed
        // lookup.
        return HtmlEngine_computedProperty(w, node, objc, objv);
    }
    if (node->isText()) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    HtmlCssPropertySet *set = HtmlStyle_inlineStyle(w, node);
    if (first < objc) {
        const char *name = Tcl_GetString(objv[first]);
        int id = HtmlCss_lookupProperty(name, -1);
        if (id < 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("No such property: %s", name));
            return TCL_ERROR;
        }
        Tcl_ResetResult(interp);
        // A known property that the attribute does not set leaves the result empty, which differs
        // from the error for an unknown name.
        for (const HtmlCssProperty &p : set->entries) {
            if (p.id == id) {
                std::string text = HtmlCss_valueText(p.value);
                Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
            }
        }
        return TCL_OK;
    }
    // Without a name the result is a flat list of alternating names and values, the form `array
    // set` and `dict` take.
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const HtmlCssProperty &p : set->entries) {
        std::string text = HtmlCss_valueText(p.value);
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(HtmlCss_propertyName(p.id), -1));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(text.c_str(), -1));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// Picks the first family of a comma list that is known. For "Nosuch,serif" with no such font
// installed, the first item fails, the search goes on behind the comma, and "serif" gives "Times".
// Installed families come back in lower case.
std::string HtmlStyle_chooseFamily(HtmlWidget *w, const std::string &list)
{
    HtmlStyleState *s = HtmlStyle_state(w);
    if (!s->familiesLoaded) {
        // Set before the script runs, so the font list is asked for once per style state, even if
        // the command fails.
        s->familiesLoaded = true;
        // This runs in the middle of a parse or a widget command, so the interpreter's result is
        // saved and put back around the font command.
        Tcl_InterpState state = Tcl_SaveInterpState(w->interp, TCL_OK);
        Tcl_Obj *cmd = Tcl_ObjPrintf("font families -displayof %s", Tk_PathName(w->tkwin));
        Tcl_IncrRefCount(cmd);
        if (Tcl_EvalObjEx(w->interp, cmd, TCL_EVAL_GLOBAL) == TCL_OK) {
            int n = 0;
            Tcl_Obj **names = nullptr;
            if (Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(w->interp), &n, &names) == TCL_OK) {
                for (int i = 0; i < n; i++) {
                    std::string name = Tcl_GetString(names[i]);
                    for (char &c : name) c = (char)tolower((unsigned char)c);
                    // An empty value means the family stands for itself.
                    s->families[name] = "";
                }
            }
        }
        Tcl_DecrRefCount(cmd);
        Tcl_RestoreInterpState(w->interp, state);
        // Entered after the installed fonts, so the generic names win over a font of the same name
        // and work even when the font command failed.
        s->families["serif"] = "Times";
        s->families["sans-serif"] = "Helvetica";
        s->families["monospace"] = "Courier";
    }
    size_t pos = 0;
    // The test allows pos to equal the size: after a trailing comma one last empty item is looked
    // up, and substr at the end is still valid.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string item = HtmlCss_dequote(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        for (char &c : item) c = (char)tolower((unsigned char)c);
        auto found = s->families.find(item);
        if (found != s->families.end()) {
            return found->second.empty() ? found->first : found->second;
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return "Helvetica";
}
