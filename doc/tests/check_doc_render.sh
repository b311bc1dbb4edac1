# The reference pages render with Debian's tcllib doctools to man pages and
# HTML without one warning, man finds a page by its package name, and the
# HTML index links every page.
. "$SOURCE_DIR/tools/checklib.sh"

tclsh8.6 "$SOURCE_DIR/doc/tools/render.tcl" "$SOURCE_DIR/doc" "$work/out" > "$work/log" 2>&1 \
    || { cat "$work/log" >&2; fail "make doc's rendering reported problems"; }
for page in "$SOURCE_DIR"/doc/*.man; do
    base=$(basename "$page" .man)
    grep -q "href=\"$base.html\"" "$work/out/html/index.html" || fail "the HTML index does not link $base"
    [ -s "$work/out/html/$base.html" ] || fail "no HTML for $base"
done
MANWIDTH=80 man -M "$work/out/man" imvara 2> /dev/null | grep -q 'imvara' || fail "man -M finds no imvara page"
MANWIDTH=80 man -M "$work/out/man" 1 vorn 2> /dev/null | grep -q 'SYNOPSIS' || fail "man -M finds no vorn(1) page"
