/*
 * htmlstyledefault.cpp -- the widget's built-in style sheets: the default
 * (agent) sheet loaded into every document and the rules added in quirks
 * mode. Plain CSS text; the style engine parses it like any other sheet.
 */
#include "html.h"

const char *const htmlDefaultStyle = R"CSS(
/* Display types of the HTML 4 elements. */
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame,
frameset, h1, h2, h3, h4, h5, h6, noframes, ol, p, ul, center, dir, hr,
menu, pre, header, footer, nav, article, section, aside { display: block }
li { display: list-item }
head, script, style, title, meta, link, base { display: none }
table { display: table }
tr { display: table-row }
thead { display: table-header-group }
tbody { display: table-row-group }
tfoot { display: table-footer-group }
col { display: table-column }
colgroup { display: table-column-group }
td, th { display: table-cell }
caption { display: table-caption }
)CSS";

const char *const htmlQuirksStyle = R"CSS(
/* Quirks mode: tables do not inherit the font size of the page. */
table { font-size: medium }
)CSS";
