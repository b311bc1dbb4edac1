/*
 * htmlstyledefault.cpp -- the widget's built-in style sheets: the default
 * (agent) sheet loaded into every document and the rules added in quirks
 * mode. Plain CSS text; the style engine parses it like any other sheet,
 * except that only this sheet may use tcl() values.
 */
#include "html.h"

// The text is a raw string, so the backslash in "\A" reaches the CSS parser untouched, and the
// text must not contain the closing delimiter. Which rule wins rests on specificity and then on
// order. td[align="center"] names an element as well as an attribute, so it beats the bare
// [align="center"] rule and cells get plain centring instead of -jovhtml-center. "ul ul" beats the
// single "ul", so nested lists lose their vertical margins. table[border] appears twice: the early
// rule sets the style and colour, the later one takes the width from the attribute. Keep
// specificity and order in mind when moving or shortening a selector.
const char *const htmlDefaultStyle = R"CSS(
/* Display types. */
address, blockquote, body, dd, div, dl, dt, fieldset, frame, h1, h2, h3, h4,
h5, h6, noframes, ol, p, ul, applet, center, dir, hr, menu, pre, form,
html, header, footer, nav, article, section, aside { display: block }
head, script, style, title, meta, link, base, frameset, input[type="hidden"] { display: none }
li { display: list-item }
table { display: table }
tr { display: table-row }
thead { display: table-header-group }
tbody { display: table-row-group }
tfoot { display: table-footer-group }
col { display: table-column }
colgroup { display: table-column-group }
td, th { display: table-cell }
caption { display: table-caption; text-align: center }
button, input[type="submit"], input[type="button"] { display: -jovhtml-inline-button }

/* HTML 4 presentation defaults. */
body { margin: 8px; line-height: normal }
h1 { font-size: 2em; margin: .67em 0 }
h2 { font-size: 1.5em; margin: .83em 0 }
h3 { font-size: 1.17em; margin: 1em 0 }
h4, p, blockquote, ul, fieldset, form, ol, dl, dir, menu { margin: 1em 0 }
h5 { font-size: .83em; margin: 1.67em 0 }
h6 { font-size: .67em; margin: 2.33em 0 }
h1, h2, h3, h4, h5, h6, b, strong, th { font-weight: bolder }
blockquote { margin-left: 40px; margin-right: 40px }
i, cite, em, var, address { font-style: italic }
pre, tt, code, kbd, samp, plaintext, xmp { font-family: monospace }
pre, xmp, plaintext { white-space: pre; margin: 1em 0 }
big { font-size: 1.17em }
small, sub, sup { font-size: .83em }
sub { vertical-align: sub }
sup { vertical-align: super }
s, strike, del { text-decoration: line-through }
u, ins { text-decoration: underline }
ol, ul, dir, menu { padding-left: 40px }
dd { margin-left: 40px }
ol { list-style-type: decimal }
ol ul, ul ol, ul ul, ol ol { margin-top: 0; margin-bottom: 0 }
ul ul, ol ul { list-style-type: circle }
ul ul ul, ol ul ul, ul ol ul, ol ol ul { list-style-type: square }
nobr { white-space: nowrap }
br:before { content: "\A"; white-space: pre }
abbr, acronym { font-variant: small-caps; letter-spacing: 0.1em }
hr { border: 1px inset; margin: 0.5em auto }
iframe { width: 300px; height: 200px }

/* Tables. */
table { border-spacing: 2px; border-color: gray; text-align: left }
td, th { padding: 1px; vertical-align: middle }
table[border] { border-style: outset; border-color: #808080 }
table[border] td, table[border] th { border-style: inset; border-width: 1px; border-color: #808080 }

/* Links. */
:link { color: darkblue; text-decoration: underline; cursor: pointer }
:visited { color: purple; text-decoration: underline; cursor: pointer }

/* Form controls. */
input, textarea, select, button { border: 2px inset #808080; background-color: white; color: black }
input[size] { width: tcl(::jovhtml::inputsize_to_css) }
textarea[cols] { width: tcl(::jovhtml::textarea_width) }
textarea[rows] { height: tcl(::jovhtml::textarea_height) }
input[disabled], textarea[disabled], select[disabled] { color: tcl(::jovhtml::if_disabled gray black) }

/* Attributes mapped to properties. */
table[align="left"], img[align="left"] { float: left }
table[align="right"], img[align="right"] { float: right }
table[align="center"] { margin-left: auto; margin-right: auto }
[align="left"] { text-align: -jovhtml-left }
[align="right"] { text-align: -jovhtml-right }
[align="center"], center { text-align: -jovhtml-center }
td[align="center"], th[align="center"] { text-align: center }
td[valign="top"], th[valign="top"], tr[valign="top"] > td, tr[valign="top"] > th { vertical-align: top }
td[valign="bottom"], th[valign="bottom"], tr[valign="bottom"] > td, tr[valign="bottom"] > th { vertical-align: bottom }
td[valign="middle"], th[valign="middle"] { vertical-align: middle }
[color] { color: attr(color) }
body[text] { color: attr(text) }
body[link] :link { color: attr(link x body) }
body[vlink] :visited { color: attr(vlink x body) }
[bgcolor] { background-color: attr(bgcolor) }
[background] { background-image: attr(background) }
[width] { width: attr(width l) }
[height] { height: attr(height l) }
basefont[size], font[size] { font-size: tcl(::jovhtml::size_to_fontsize) }
br[clear="left"] { clear: left }
br[clear="right"] { clear: right }
br[clear="all"], br[clear="both"] { clear: both }
table[border] { border-width: attr(border l) }
table[cellspacing] { border-spacing: attr(cellspacing l) }
table[cellpadding] td, table[cellpadding] th { padding: attr(cellpadding l table) }
img[vspace], object[vspace], applet[vspace] { margin-top: attr(vspace l); margin-bottom: attr(vspace l) }
img[hspace], object[hspace], applet[hspace] { margin-left: attr(hspace l); margin-right: attr(hspace l) }
body[marginheight] { margin-top: attr(marginheight l); margin-bottom: attr(marginheight l) }
body[marginwidth] { margin-left: attr(marginwidth l); margin-right: attr(marginwidth l) }
ol[start] { -jovhtml-ordered-list-start: attr(start) }
li[value] { -jovhtml-ordered-list-value: attr(value) }
img[src] { -jovhtml-replacement-image: attr(src) }
input[type="image"][src] { -jovhtml-replacement-image: attr(src) }
td[nowrap], th[nowrap] { white-space: nowrap }
ol[type] { list-style-type: tcl(::jovhtml::ol_liststyletype) }
span[spancontent]:after { content: attr(spancontent) }
)CSS";

// These rules count on specificity to override the default sheet. The plain table rule sets
// text-align: left, but the default [align="center"] rule, with its attribute selector, would beat
// it. table[align] has an element and an attribute, so it wins and the table's align moves the
// table without aligning the text inside its cells. In the same way "td > p:first-child" outranks
// the plain p margin rule, so a cell's first paragraph adds no space at the top and its last none
// at the bottom, while the paragraphs between keep their margins.
const char *const htmlQuirksStyle = R"CSS(
/* Quirks mode: tables do not inherit text properties from the page. */
table { font-weight: normal; font-style: normal; font-variant: normal; font-size: medium;
        white-space: normal; line-height: normal; text-align: left }
table[align] { text-align: left }
td > p:first-child, th > p:first-child { margin-top: 0 }
td > p:last-child, th > p:last-child { margin-bottom: 0 }
form { margin-bottom: 1em }
)CSS";
