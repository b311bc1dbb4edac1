# Package jovwasm: handles and their errors, exports against wasm-objdump,
# WASI programs (output, arguments, exit status, traps, the start function,
# unlinked imports), refused modules, and the WASI rows that do work, run
# in a child shell inside a scratch folder. Modules are written as text and
# assembled by wabt's wat2wasm.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require jovwasm

set dir [file join /tmp jovwasm-check-[pid]]
file mkdir $dir

# Assembles WebAssembly text into bytes.
proc wasm {name text} {
    set wat [file join $::dir $name.wat]
    set f [open $wat w]; puts $f $text; close $f
    exec wat2wasm $wat -o [file join $::dir $name.wasm]
    set f [open [file join $::dir $name.wasm] rb]
    set bytes [read $f]
    close $f
    return $bytes
}

# Runs execute on a module in a child shell in the scratch folder: the
# child's standard output, then "ok" or the error message and errorCode.
# Its standard error (log lines) goes to stderr.txt in the folder.
proc runChild {name} {
    set script [file join $::dir run-$name.tcl]
    set f [open $script w]
    puts $f [list set file [file join $::dir $name.wasm]]
    puts $f {
        package require jovwasm
        set m [jovwasm create]
        set f [open $file rb]; $m load [read $f]; close $f
        set i [$m instantiate]
        flush stdout
        if {[catch {$i execute} r]} { puts "\nerror: $r | $::errorCode" } else { puts "\nok" }
    }
    close $f
    set here [pwd]
    cd $::dir
    try {
        return [exec [info nameofexecutable] $script 2> [file join $::dir stderr.txt]]
    } finally {
        cd $here
    }
}

set hello [wasm hello {
  (module
    (import "wasi_snapshot_preview1" "fd_write" (func $fd_write (param i32 i32 i32 i32) (result i32)))
    (memory (export "memory") 1)
    (data (i32.const 8) "hello\n")
    (func (export "_start")
      (i32.store (i32.const 0) (i32.const 8))
      (i32.store (i32.const 4) (i32.const 6))
      (drop (call $fd_write (i32.const 1) (i32.const 0) (i32.const 1) (i32.const 20))))
    (func (export "zeta") (result i32) (i32.const 1))
    (func (export "alpha") (result i32) (i32.const 2)))
}]

# --- handles
check createName {set m [jovwasm create]} jovwasm::module1
check loadUsage {$m load} {error {wrong # args: should be "jovwasm::module1 load data"}}
check loadNotWasm {$m load abc} {error {invalid load data}}
check loadNotBytes {$m load "\u0100asm"} {error {invalid load data}}
check loadOnce {$m load $hello; $m load $hello} {error {invalid load data}}
check instantiateBeforeLoad {[jovwasm create] instantiate} {error {instantiation failed}}
check instantiateUnknown {jovwasm instantiate nosuch} {error {instance "nosuch" doesn't exist}}
check deleteUnknown {jovwasm delete nosuch} {error {can not find instance "nosuch"}}
check badOption {jovwasm frob} {error {bad option "frob": must be create, delete, load, or instantiate}}
check instantiate {set i [$m instantiate]} jovwasm::instance1
check runtimeCall {[$i runtime] call} {}
set objdump {}
foreach line [split [exec wasm-objdump -x [file join $dir hello.wasm]] \n] {
    if {[regexp {^ - func\[\d+\] .* -> "([^"]+)"} $line -> name]} { lappend objdump $name }
}
check exportsLikeObjdump {expr {[$i exports] eq $objdump && [llength $objdump] == 3}} 1
check abbreviation {jovwasm del $m; llength [info commands $m]} 0
check instanceOutlivesModule {$i exports} {_start zeta alpha}

# --- programs
check helloOutput {runChild hello} "hello\n\nok"

wasm args {
  (module
    (import "wasi_unstable" "args_sizes_get" (func $sizes (param i32 i32) (result i32)))
    (import "wasi_unstable" "args_get" (func $args (param i32 i32) (result i32)))
    (import "wasi_unstable" "fd_write" (func $fd_write (param i32 i32 i32 i32) (result i32)))
    (memory 1)
    (func (export "_start")
      (drop (call $sizes (i32.const 0) (i32.const 4)))
      (drop (call $args (i32.const 16) (i32.const 64)))
      ;; one argument: write argc as a digit, then argv[0] without its NUL
      (i32.store8 (i32.const 200) (i32.add (i32.const 48) (i32.load (i32.const 0))))
      (i32.store (i32.const 100) (i32.const 200)) (i32.store (i32.const 104) (i32.const 1))
      (i32.store (i32.const 108) (i32.load (i32.const 16)))
      (i32.store (i32.const 112) (i32.sub (i32.load (i32.const 4)) (i32.const 1)))
      (drop (call $fd_write (i32.const 1) (i32.const 100) (i32.const 2) (i32.const 120)))))
}
check argv {runChild args} "1jovwasm\nok"

wasm exit3 {
  (module
    (import "wasi_snapshot_preview1" "proc_exit" (func $exit (param i32)))
    (memory (export "memory") 1)
    (func (export "_start") (call $exit (i32.const 3)) unreachable))
}
check exitStatus {runChild exit3} "\nerror: program exited with status 3 | JOVWASM EXIT 3"
if {![catch {exec node --version}]} {
    set runner [file join $dir wasi.mjs]
    set f [open $runner w]
    puts $f {import { WASI } from 'node:wasi'; import fs from 'node:fs';
const wasi = new WASI({ version: 'preview1', args: ['jovwasm'], returnOnExit: true });
const m = await WebAssembly.instantiate(fs.readFileSync(process.argv[2]), wasi.getImportObject());
process.exit(wasi.start(m.instance));}
    close $f
    check nodeAgreesOnExit {catch {exec node --no-warnings $runner [file join $dir exit3.wasm]} r opts; \
        lindex [dict get $opts -errorcode] 2} 3
}

wasm trap {
  (module (memory 1) (func (export "_start") unreachable))
}
check trap {string match "*\nerror: wasm trap: * | NONE" [runChild trap]} 1

wasm start {
  (module
    (global $g (mut i32) (i32.const 0))
    (func $init (global.set $g (i32.const 7)))
    (start $init)
    (func (export "_start") (if (i32.ne (global.get $g) (i32.const 7)) (then unreachable))))
}
check startRunsFirst {runChild start} "\nok"

wasm unlinked {
  (module
    (import "env" "f" (func $f))
    (func (export "_start") (call $f)))
}
check unlinkedImport {runChild unlinked} \
    "\nerror: wasm trap: failed to call unlinked import function (env, f) | NONE"
# The engine's warning reaches the log as a warning tagged "wasm".
check unlinkedWarning {set f [open [file join $dir stderr.txt]]; set t [read $f]; close $f
    regexp {\] W wasm +warning: failed to link import function \(env, f\)} $t} 1
check noStart {set m2 [jovwasm create]; $m2 load [wasm nostart {(module (func (export "main")))}]; \
    [$m2 instantiate] execute} {error {no _start function}}
check foreignImport {[jovwasm create] load [wasm foo {(module (import "foo" "g" (func)))}]} \
    {error {invalid load data}}
check simdRefused {[jovwasm create] load [wasm simd {(module (func (result v128) (v128.const i32x4 0 0 0 0)))}]} \
    {error {invalid load data}}
check invalidRefused {[jovwasm create] load "\0asm\1\0\0\0\1\5\1\140\0\1\177\3\2\1\0\12\4\1\2\0\13"} \
    {error {invalid load data}}

# --- a C program of numeric edges, built for wasm32-wasi, against Node's WASI
set edges [file join $dir edges.wasm]
if {[info exists runner] && ![catch {exec clang --target=wasm32-wasi -O2 \
        [file join $::env(SOURCE_DIR) framework jovwasm tests wasi_edges.c] -o $edges -lm}]} {
    set nodeText [exec node --no-warnings $runner $edges]
    check edgesLikeNode {runChild edges} "$nodeText\n\nok"
}

# --- WASI rows that do work: each result printed as a number
set f [open [file join $dir data.txt] w]; puts -nonewline $f abc; close $f
wasm rows {
  (module
    (import "wasi_snapshot_preview1" "fd_write" (func $fd_write (param i32 i32 i32 i32) (result i32)))
    (import "wasi_snapshot_preview1" "path_open" (func $open (param i32 i32 i32 i32 i32 i64 i64 i32 i32) (result i32)))
    (import "wasi_snapshot_preview1" "fd_read" (func $read (param i32 i32 i32 i32) (result i32)))
    (import "wasi_snapshot_preview1" "path_unlink_file" (func $unlink (param i32 i32 i32) (result i32)))
    (import "wasi_snapshot_preview1" "fd_prestat_get" (func $prestat (param i32 i32) (result i32)))
    (import "wasi_snapshot_preview1" "fd_fdstat_get" (func $fdstat (param i32 i32) (result i32)))
    (import "wasi_snapshot_preview1" "clock_time_get" (func $time (param i32 i64 i32) (result i32)))
    (import "wasi_snapshot_preview1" "clock_res_get" (func $res (param i32 i32) (result i32)))
    (import "wasi_snapshot_preview1" "random_get" (func $random (param i32 i32) (result i32)))
    (memory 1)
    (data (i32.const 100) "data.txt")
    (data (i32.const 120) "../x")
    (data (i32.const 140) "/etc/passwd")
    (global $out (mut i32) (i32.const 1024))
    (func $num (param $v i64) (local $s i32) (local $e i32) (local $t i32)
      (local.set $s (global.get $out))
      (loop $l
        (i32.store8 (global.get $out) (i32.add (i32.const 48) (i32.wrap_i64 (i64.rem_u (local.get $v) (i64.const 10)))))
        (global.set $out (i32.add (global.get $out) (i32.const 1)))
        (local.set $v (i64.div_u (local.get $v) (i64.const 10)))
        (br_if $l (i64.ne (local.get $v) (i64.const 0))))
      (local.set $e (i32.sub (global.get $out) (i32.const 1)))
      (block $d (loop $r
        (br_if $d (i32.ge_u (local.get $s) (local.get $e)))
        (local.set $t (i32.load8_u (local.get $s)))
        (i32.store8 (local.get $s) (i32.load8_u (local.get $e)))
        (i32.store8 (local.get $e) (local.get $t))
        (local.set $s (i32.add (local.get $s) (i32.const 1)))
        (local.set $e (i32.sub (local.get $e) (i32.const 1)))
        (br $r)))
      (i32.store8 (global.get $out) (i32.const 32))
      (global.set $out (i32.add (global.get $out) (i32.const 1))))
    (func $n32 (param i32) (call $num (i64.extend_i32_u (local.get 0))))
    (func (export "_start")
      (call $n32 (call $open (i32.const 3) (i32.const 0) (i32.const 100) (i32.const 8) (i32.const 0) (i64.const 0) (i64.const 0) (i32.const 0) (i32.const 600)))
      (call $n32 (i32.load (i32.const 600)))
      (i32.store (i32.const 700) (i32.const 4096)) (i32.store (i32.const 704) (i32.const 100))
      (call $n32 (call $read (i32.load (i32.const 600)) (i32.const 700) (i32.const 1) (i32.const 708)))
      (call $n32 (i32.load (i32.const 708)))
      (drop (call $open (i32.const 3) (i32.const 0) (i32.const 100) (i32.const 8) (i32.const 0) (i64.const 0) (i64.const 0) (i32.const 0) (i32.const 604)))
      (call $n32 (i32.load (i32.const 604)))
      (call $n32 (call $open (i32.const 3) (i32.const 0) (i32.const 120) (i32.const 4) (i32.const 0) (i64.const 0) (i64.const 0) (i32.const 0) (i32.const 610)))
      (call $n32 (call $open (i32.const 3) (i32.const 0) (i32.const 140) (i32.const 11) (i32.const 0) (i64.const 0) (i64.const 0) (i32.const 0) (i32.const 610)))
      (call $n32 (call $unlink (i32.const 3) (i32.const 100) (i32.const 8)))
      (call $n32 (call $prestat (i32.const 3) (i32.const 800)))
      (call $n32 (call $fdstat (i32.const 1) (i32.const 800)))
      (call $n32 (i32.load8_u (i32.const 800)))
      (call $n32 (i32.load16_u (i32.const 802)))
      (call $num (i64.load (i32.const 808)))
      (drop (call $time (i32.const 1) (i64.const 0) (i32.const 900)))
      (drop (call $time (i32.const 1) (i64.const 0) (i32.const 908)))
      (call $n32 (i64.ge_u (i64.load (i32.const 908)) (i64.load (i32.const 900))))
      (drop (call $res (i32.const 0) (i32.const 916)))
      (call $num (i64.load (i32.const 916)))
      (call $n32 (call $random (i32.const 2000) (i32.const 32)))
      (call $n32 (i64.ne (i64.or (i64.or (i64.load (i32.const 2000)) (i64.load (i32.const 2008)))
                                 (i64.or (i64.load (i32.const 2016)) (i64.load (i32.const 2024)))) (i64.const 0)))
      (i32.store (i32.const 720) (i32.const 1024))
      (i32.store (i32.const 724) (i32.sub (global.get $out) (i32.const 1024)))
      (i32.store (i32.const 728) (i32.const 4096))
      (i32.store (i32.const 732) (i32.load (i32.const 708)))
      (drop (call $fd_write (i32.const 1) (i32.const 720) (i32.const 2) (i32.const 740)))))
}
# open 0 fd 3, read 0 count 3, next fd 4, "../x" 76, "/etc/passwd" 76,
# unlink 52, prestat(3) 8, fdstat(1) 0 type 2 flags 1 rights 0x08E001FF,
# clock monotonic 1, resolution(0) 1000, random 0 and filled 1, the bytes.
check wasiRows {runChild rows} "0 3 0 3 4 76 76 52 8 0 2 1 148898303 1 1000 0 1 abc\nok"
check unlinkDeletedNothing {file exists [file join $dir data.txt]} 1

# --- safe interpreters: no files
set s [interp create -safe]
load {} jovwasm $s
$s eval [list set bytes [wasm rows2 [string map {"data.txt" "data.txt"} {
  (module
    (import "wasi_snapshot_preview1" "path_open" (func $open (param i32 i32 i32 i32 i32 i64 i64 i32 i32) (result i32)))
    (import "wasi_snapshot_preview1" "proc_exit" (func $exit (param i32)))
    (memory 1)
    (data (i32.const 100) "data.txt")
    (func (export "_start")
      (call $exit (call $open (i32.const 3) (i32.const 0) (i32.const 100) (i32.const 8) (i32.const 0) (i64.const 0) (i64.const 0) (i32.const 0) (i32.const 600)))))
}]]]
check safeNoFiles {$s eval {set m [jovwasm create]; $m load $bytes; [$m instantiate] execute}} \
    {error {program exited with status 76}}
interp delete $s

file delete -force $dir
done
