#!/bin/bash
# check_jovscript_memory.sh -- JavaScript memory comes back and stays
# bounded. Contexts created and deleted 2,500 times leave resident memory
# where it was (each used to keep about 200 kB for good). Under a memory
# limit, loops that allocate without end -- objects, the elements of one
# growing array, strings, buffer contents -- fail soon with the engine's
# out-of-memory error as a Tcl error naming the limit, the context and a
# fresh one still work, and the process's peak stays near the limit. The
# resident-size bounds are skipped under a sanitizer (its quarantine holds
# freed memory).
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

# The process's resident size in kB.
cat > rss.tcl <<'TCL'
proc rss {} {
    set f [open /proc/self/status]; set t [read $f]; close $f
    regexp {VmRSS:\s+(\d+)} $t -> kb
    return $kb
}
TCL

cat > rounds.tcl <<'TCL'
package require jovscript
source rss.tcl
proc round {} { set c [jovscript create]; $c eval {globalThis.a = [1, 2, 3].map(String); 1}; jovscript delete $c }
for {set i 0} {$i < 100} {incr i} { round }
set before [rss]
for {set i 0} {$i < 2500} {incr i} { round }
puts [expr {([rss] - $before) / 1024}]
TCL
grown=$(timeout 120 "$VORN" rounds.tcl) || fail "rounds: status $?"
if [ -z "${VORN_SANITIZER:-}" ]; then
    [ "$grown" -lt 10 ] || fail "2,500 contexts grew resident memory by $grown MB"
fi

# Many contexts alive at once, deleted one by one, beside one that holds a
# large heap: every delete used to collect the whole heap (a thousand
# contexts took over a minute to delete, at exit as well); now the time
# follows the memory given back, and what the deleted contexts held is
# used again (a second round of the same does not grow the process).
cat > many.tcl <<'TCL'
package require jovscript
source rss.tcl
proc cycle {} {
    set big [jovscript create]
    $big eval {globalThis.a = []; for (let i = 0; i < 1000000; i++) a.push({i}); a.length}
    for {set i 0} {$i < 300} {incr i} { jovscript delete [jovscript create] }
    for {set i 0} {$i < 1000} {incr i} { lappend held [jovscript create] }
    jovscript delete {*}$held $big
}
cycle
set before [rss]
cycle
puts [expr {([rss] - $before) / 1024}]
for {set i 0} {$i < 1000} {incr i} { lappend kept [jovscript create] }
TCL
# Ends with a thousand contexts alive, for the exit to delete.
grown=$(timeout 60 "$VORN" many.tcl) || fail "many contexts: status $?"
if [ -z "${VORN_SANITIZER:-}" ]; then
    [ "$grown" -lt 20 ] || fail "a second round of contexts grew resident memory by $grown MB"
fi

limit=$((256 << 20))
cat > oom.tcl <<'TCL'
package require jovscript
jovscript::memorylimit [lindex $argv 0]
set c [jovscript create]
puts [list [catch {$c eval [lindex $argv 1]} m] $m]
puts [$c eval {6*7}]
set d [jovscript create]
puts [$d eval {[1, 2, 3].join("")}]
TCL
# One case per way JavaScript holds memory.
while IFS= read -r loop; do
    set +e
    out=$(/usr/bin/time -f %M -o peak.txt timeout 60 "$VORN" oom.tcl $limit "$loop" 2> err.txt < /dev/null)
    status=$?
    set -e
    [ $status -eq 0 ] || fail "[$loop] status $status: $(tail -c 300 err.txt)"
    expected="1 {out of memory (JavaScript memory limit $limit bytes)}
42
123"
    # The eval prints the JavaScript error first ("Throw: out of memory").
    out=$(grep -v '^Throw: ' <<< "$out")
    [ "$out" = "$expected" ] || fail "[$loop] output: $out"
    peak=$(( $(tail -n 1 peak.txt) / 1024 ))
    if [ -z "${VORN_SANITIZER:-}" ]; then
        [ $peak -lt $(( (limit >> 20) + 160 )) ] || fail "[$loop] peak resident size $peak MB"
    fi
done <<'LOOPS'
{ const a = []; for (let i = 0;; i++) a.push({i}); }
{ const a = []; for (let i = 0;; i++) a.push(i); }
{ const a = []; for (let i = 0;; i++) a.push("text " + i); }
{ const a = []; for (;;) a.push(new Uint8Array(1 << 20).fill(1)); }
LOOPS
echo "jovscript memory checks passed"
