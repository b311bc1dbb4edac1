#!/bin/bash
# check_engine_single.sh -- single instance over the control endpoint: a
# second process with the same -vornid runs its script while the holder has
# no main window, and ends at once (status 0, script not run) when the holder
# has registered one, which the holder is then asked to raise.
. "$SOURCE_DIR/tools/checklib.sh"
# The holder (run by HOOKED) registers its main window through a test hook.
holder=""
on_exit 'if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi'
cd "$work"
id="check-$$-$RANDOM"

cat > holder.tcl <<'TCL'
if {[lindex $argv end] eq "main"} {
    ::vorn::testhook::setMainWindow 77 {apply {w {puts "raised $w"; flush stdout; set ::done 1}}}
}
puts "holder [::vorn::vorn appid]"
flush stdout
after 20000 {set ::done timeout}
vwait ::done
puts "holder end $::done"
TCL
echo 'puts "second ran [::vorn::vorn appid]"' > second.tcl

# wait_for FILE TEXT: polls (at most 10 s).
wait_for() {
    for _ in $(seq 1 100); do
        grep -q "$2" "$1" 2> /dev/null && return 0
        sleep 0.1
    done
    fail "timed out waiting for '$2' in $1: $(cat "$1")"
}

# Holder without a main window: the second process goes on.
VORN_TEST_HOOKS=1 "$HOOKED" holder.tcl -vornid "$id" < /dev/null > holder1.txt 2>&1 &
holder=$!
wait_for holder1.txt "holder $id"
out=$("$VORN" second.tcl -vornid "$id" < /dev/null)
[ "$out" = "second ran $id" ] || fail "second process without main window: '$out'"
kill "$holder"; wait "$holder" 2> /dev/null || true; holder=""

# Holder with a main window: the second process ends at once, status 0.
VORN_TEST_HOOKS=1 "$HOOKED" holder.tcl -vornid "$id" main < /dev/null > holder2.txt 2>&1 &
holder=$!
wait_for holder2.txt "holder $id"
wait_for holder2.txt "raised 77"
grep -c "raised 77" holder2.txt | grep -qx 1 || fail "raised more than once at registration"
set +e; out=$("$VORN" second.tcl -vornid "$id" < /dev/null); status=$?; set -e
[ $status -eq 0 ] || fail "second process status $status"
[ -z "$out" ] || fail "second process ran its script: '$out'"
# The holder was asked to raise its window, and then ends.
set +e; wait "$holder"; set -e
holder=""
[ "$(grep -c 'raised 77' holder2.txt)" -eq 2 ] || fail "holder not asked to raise: $(cat holder2.txt)"
grep -q "holder end 1" holder2.txt || fail "holder transcript: $(cat holder2.txt)"

# Once the holder is gone, the id is free again.
out=$("$VORN" second.tcl -vornid "$id" < /dev/null)
[ "$out" = "second ran $id" ] || fail "after the holder ended: '$out'"

# appfind answers for a held id only.
VORN_TEST_HOOKS=1 "$HOOKED" holder.tcl -vornid "$id" main < /dev/null > holder3.txt 2>&1 &
holder=$!
wait_for holder3.txt "holder $id"
echo "puts [::vorn::vorn appfind $id]; puts [catch {::vorn::vorn appfind none-$id} m]:\$m" > find.tcl
out=$("$VORN" find.tcl < /dev/null | tr '\n' '|')
[ "$out" = "1|1:application not found|" ] || fail "appfind: '$out'"
echo "engine single-instance checks passed"
