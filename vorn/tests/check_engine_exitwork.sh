#!/bin/bash
# check_engine_exitwork.sh -- what a script leaves to the end of the process
# is done whichever way the engine ends: files left open are flushed (also
# through a gzip transform, checked with gzip), in the main interpreter and
# in a child, on the end of the script and on `exit`; a package loaded at
# run time gets its clean-up (a JavaScript context alive at exit); a tDOM
# document and its node commands alive at exit end with the same output and
# status whether the interpreter is deleted (TCL_FINALIZE_ON_EXIT) or left to
# the end of the process.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

for ending in "" "exit 0"; do
    cat > open.tcl <<TCL
set f [open plain.txt w]
puts -nonewline \$f plain
set g [open packed.gz w]
zlib push gzip \$g
puts -nonewline \$g packed
interp create child
child eval {set h [open child.txt w]; puts -nonewline \$h child}
puts -nonewline done
$ending
TCL
    rm -f plain.txt packed.gz child.txt
    out=$("$VORN" open.tcl)
    [ "$out" = "done" ] || fail "[$ending] standard output: '$out'"
    [ "$(cat plain.txt)" = "plain" ] || fail "[$ending] plain file: '$(cat plain.txt)'"
    [ "$(gzip -dc packed.gz)" = "packed" ] || fail "[$ending] gzip file"
    [ "$(cat child.txt)" = "child" ] || fail "[$ending] child's file: '$(cat child.txt)'"
done

# Only the standard channels, no package: the plain case.
printf 'puts -nonewline out\nputs -nonewline stderr err\n' > quiet.tcl
out=$("$VORN" quiet.tcl 2> err.txt)
[ "$out" = "out" ] && [ "$(cat err.txt)" = "err" ] || fail "standard channels: '$out' '$(cat err.txt)'"

# A package loaded at run time, with a context alive at exit.
printf 'package require jovscript\nset c [jovscript create]\nputs -nonewline [$c eval {6*7}]\n' > js.tcl
out=$("$VORN" js.tcl 2> err.txt) || fail "jovscript at exit: status $? $(cat err.txt)"
[ "$out" = "42" ] || fail "jovscript: '$out' $(cat err.txt)"

# tDOM: ending (- none, _ a space), status expected, finalisation setting.
while read -r ending status finalize; do
    [ "$ending" = - ] && ending=""
    cat > dom.tcl <<TCL
package require tdom
set doc [dom parse {<a><b x="1"/><c>text</c></a>}]
set nodes [[\$doc documentElement] childNodes]
puts -nonewline "[llength \$nodes] [[lindex \$nodes 0] getAttribute x]"
puts -nonewline stderr [[lindex \$nodes 1] text]
${ending//_/ }
TCL
    code=0
    out=$(TCL_FINALIZE_ON_EXIT=$finalize "$VORN" dom.tcl 2> err.txt) || code=$?
    [ "$code" = "$status" ] || fail "tDOM [$ending $finalize]: status $code $(cat err.txt)"
    [ "$out" = "2 1" ] && [ "$(cat err.txt)" = "text" ] || fail "tDOM [$ending $finalize]: '$out' '$(cat err.txt)'"
done <<'CASES'
- 0 0
- 0 1
exit_3 3 0
exit_3 3 1
CASES
echo ok
