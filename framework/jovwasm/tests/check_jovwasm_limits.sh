#!/bin/bash
# The jovwasm package against hostile sizes and endless loops, in the test
# shell under a timeout with its peak resident memory measured: memories
# beyond the interpreter's memory limit refused at once (naming the limit),
# memory.grow beyond it answering -1, the limit of safe interpreters and who
# may set it, and endless loops (in a program and in a start function)
# stopped by Tcl's own time and command limits with the instance left
# usable. The peak bound is skipped under a sanitizer.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail

wasm() {
    printf '%s\n' "$2" > "$work/$1.wat"
    wat2wasm "$work/$1.wat" -o "$work/$1.wasm" || fail "wat2wasm refused $1"
}
wasm big '(module (memory 65536))'
wasm page17 '(module (memory 17))'
wasm page16 '(module (memory 16))'
# exits with memory.grow's answer plus one: 0 when it answered -1
wasm grow '(module
  (import "wasi_snapshot_preview1" "proc_exit" (func $exit (param i32)))
  (memory 1)
  (func (export "_start") (call $exit (i32.add (i32.const 1) (memory.grow (i32.const 65535))))))'
# loops for ever on its first run only
wasm spin '(module
  (global $runs (mut i32) (i32.const 0))
  (func (export "_start")
    (global.set $runs (i32.add (global.get $runs) (i32.const 1)))
    (if (i32.eq (global.get $runs) (i32.const 1)) (then (loop $l (br $l))))))'
wasm startspin '(module (func $spin (loop $l (br $l))) (start $spin))'

cat > "$work/limits.tcl" <<'TCL'
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require jovwasm
proc bytes {name} {
    set f [open [file join $::env(work) $name.wasm] rb]; set b [read $f]; close $f; return $b
}
# Runs script in interp i; the result, and the milliseconds it took in ::took.
proc timed {i script} {
    set t [clock milliseconds]
    catch {interp eval $i $script} r options
    set ::took [expr {[clock milliseconds] - $t}]
    return -options $options $r
}

set default [jovwasm::memorylimit]
check defaultLimit {expr {$default > 0 && $default <= 1073741824 && $default % 65536 == 0}} 1
check bigRefused {timed {} {set m [jovwasm create]; $m load [bytes big]; $m instantiate}} \
    [list error "instantiation failed: memory of 65536 pages (4294967296 bytes) exceeds the memory limit of $default bytes"]
check bigRefusedAtOnce {expr {$took < 2000}} 1
check growBeyondAnswersMinusOne {set m [jovwasm create]; $m load [bytes grow]; [$m instantiate] execute} {}
check badLimit {jovwasm::memorylimit 100} \
    {error {invalid memory limit "100": must be a byte count from 65536 to 4294967296}}
check noSuchInterp {jovwasm::memorylimit -interp nosuch} {error {could not find interpreter "nosuch"}}
check usage {jovwasm::memorylimit 1 2} {error {wrong # args: should be "jovwasm::memorylimit ?-interp path? ?bytes?"}}

# --- safe interpreters: a lower limit, set only from outside
interp create -safe s
load {} jovwasm s
s eval [list set page16 [bytes page16]]
s eval [list set page17 [bytes page17]]
check safeDefault {s eval jovwasm::memorylimit} 67108864
check safeCannotSet {s eval jovwasm::memorylimit 1048576} \
    {error {permission denied: safe interpreters cannot change the WebAssembly memory limit}}
check safeCannotSetBelow {s eval {jovwasm::memorylimit -interp {} 1048576}} \
    {error {permission denied: safe interpreters cannot change the WebAssembly memory limit}}
check masterSets {jovwasm::memorylimit -interp s 1048576} 1048576
check safeSeesIt {s eval jovwasm::memorylimit} 1048576
check safe17Refused {s eval {set m [jovwasm create]; $m load $page17; $m instantiate}} \
    {error {instantiation failed: memory of 17 pages (1114112 bytes) exceeds the memory limit of 1048576 bytes}}
check safe16Fits {s eval {set m [jovwasm create]; $m load $page16; string match jovwasm::instance* [$m instantiate]}} 1

# --- Tcl's limits reach running WebAssembly
s eval [list set spin [bytes spin]]
s eval [list set startspin [bytes startspin]]
s eval {set m [jovwasm create]; $m load $spin; set i [$m instantiate]}
interp limit s time -seconds [expr {[clock seconds] + 1}]
check timeLimit {list [catch {timed s {$i execute}} r] $r $::errorCode} {1 {time limit exceeded} {TCL LIMIT TIME}}
check timeLimitPrompt {expr {$took < 10000}} 1
interp limit s time -seconds {}
check usableAfterTime {s eval {$i exports}} _start
# the second run returns
check secondRunReturns {s eval {$i execute}} {}
s eval {set i [$m instantiate]}
interp limit s commands -value [expr {[s eval info cmdcount] + 20}]
check commandLimit {list [catch {timed s {$i execute}} r] $r $::errorCode} \
    {1 {command count limit exceeded} {TCL LIMIT COMMANDS}}
check commandLimitPrompt {expr {$took < 10000}} 1
interp limit s commands -value {}
check usableAfterCommands {s eval {$i execute}} {}
interp limit s time -seconds [expr {[clock seconds] + 1}]
check startFunctionLimit {list [catch {timed s {set m2 [jovwasm create]; $m2 load $startspin; $m2 instantiate}} r] $r} \
    {1 {time limit exceeded}}
interp limit s time -seconds {}
interp delete s
done
TCL

env_sanitizer=${VORN_SANITIZER:-}
work="$work" timeout 120 /usr/bin/time -v -o "$work/time.txt" "$TESTSH" "$work/limits.tcl" \
    || fail "the limits check failed or ran out of time (status $?)"
peak=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time.txt")
echo "peak resident memory: $peak kB"
if [ -z "$env_sanitizer" ] && [ "$peak" -gt 307200 ]; then
    # the old engine reached 4.2 GB on the first module alone
    fail "peak resident memory $peak kB is above 300 MB"
fi
