#!/bin/bash
# check_html_callbacks.sh -- the html widget destroyed, reset or edited from
# inside each of its own callbacks: every callback kind by every action, each
# case in an engine process of its own on a virtual display (scripts/
# callbacks.tcl runs one case). A case passes when the engine exits 0 with
# the action's effect in place and no sanitizer report on its standard
# error. In the sanitizer build (BUILD_DIR=build-asan) the same cases run
# against the instrumented engine.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"

kinds="logstyle loglayout image bgimage imagedelete configurecmd replacedelete nodehandler parsehandler yscroll xscroll configure"
actions="destroy reset text attribute delete update mixed"

passed=0
failed=0
printf '%-13s' "" ; for a in $actions; do printf ' %-9s' "$a"; done; echo
for k in $kinds; do
    printf '%-13s' "$k"
    for a in $actions; do
        out="$work/$k-$a.log"
        status=0
        timeout 120 "$VORN" "$HTML_TESTS/scripts/run.tcl" "$HTML_TESTS/scripts/callbacks.tcl" "$k" "$a" \
            < /dev/null > "$out" 2>&1 || status=$?
        if [ "$status" -eq 0 ] && ! grep -qE 'Sanitizer|runtime error:|alloc: invalid block|panic' "$out"; then
            passed=$((passed + 1))
            printf ' %-9s' ok
        else
            failed=$((failed + 1))
            printf ' %-9s' "FAIL($status)"
            cp "$out" "$work/failed-$k-$a.log"
        fi
    done
    echo
done
for f in "$work"/failed-*.log; do
    [ -e "$f" ] || continue
    echo "---- ${f##*/failed-}"
    head -n 40 "$f"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
