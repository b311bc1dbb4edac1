# Package Tclsee: interpreter commands and their subcommands, value
# specifications, the Events/Scope protocol with background errors, node
# links without an HTML widget, the pretty-printer, and memory staying flat
# over many interpreter commands. Checks that need a fresh process (the
# interpreter counter, ::see::class) run in a child shell.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require Tclsee

proc child {script} { childShell "package require Tclsee" $script }

# --- a fresh process: names, the Events call, ::see::class
check classBeforeInterp {child {puts [::see::class Foo {a b}]; puts [Foo.class]; puts [llength [info commands Foo.class]]}} "\n\n1"
check firstInterps {child {
    proc gobj {args} {lappend ::calls $args; return {}}
    puts [::see::interp gobj]; puts $::calls; puts [::see::interp gobj]
    puts [catch {::see::class Foo {a b}} m]$m
}} "::see::interp_0\nEvents\n::see::interp_1\n1::see::class cannot be called after ::see::interp"

proc gobj {args} {lappend ::calls $args; return {}}
set calls {}
set i [::see::interp gobj]
check usage {::see::interp} {error {wrong # args: should be "::see::interp GLOBAL-OBJCOMMAND"}}
check subUsage {$i} [list error "wrong # args: should be \"$i SUBCOMMAND ...\""]
check formatUsage {::see::format} {error {wrong # args: should be "::see::format JAVASCRIPT-CODE"}}

# --- eval: {arguments expected reason}
foreach {args expected reason} {
    {1+1} undefined {no JavaScript runs}
    {-noresult 1+1} {} {no result asked}
    {-file} undefined {the single word is the code}
    {-file x.js 1} undefined {no file is read}
} {
    check "eval $reason" [list $i eval {*}$args] $expected
}
check evalFileNeedsArgument {$i eval -file x} {error {option -file requires an argument}}

# --- values
check tostringNumber {$i tostring {number 3}} {}
check tostringUndefined {$i tostring {}} {}
check tostringShort {$i tostring number} {error {Bad javascript value spec: "number"}}
check tostringBadType {$i tostring {frob 1}} \
    {error {bad type "frob": must be undefined, null, number, string, boolean, object, transient, native, node, or bridge value was "frob 1"}}
check tostringNaN {$i tostring {number -NaN}} {}
check tostringBadNumber {$i tostring {number x}} {error {expected floating-point number but got "x"}}
check globalSet {$i global answer {string 42}} {}

# --- objects
check dispatch {$i dispatch gobj {}} {0 0}
check makePersistent {$i make_persistent x} {error {Cannot call [make_persistent] on x}}
check makeTransientUnknown {$i make_transient nosuch} {error {No such object: "nosuch"}}
check debugAlloc {list [llength [$i debug alloc]] [lindex [$i debug alloc] 0]} {10 {SeeTclObject structures allocated}}
check alloc {lreplace [::see::alloc] 1 1 N} {SeeTclObject N GC_get_heap_size 0 GC_get_free_bytes 0 GC_get_bytes_since_gc 0 GC_get_total_bytes 0}
check events {$i events gobj} {}
check gc {::see::gc} {}
check nodeWithoutWidget {$i node {gobj x puts}} {}
check makeTransient {$i make_transient gobj; $i make_transient gobj} {error {No such object: "gobj"}}

# Events answering a handler asks for the scope; a failing Events is a
# background error and the command still succeeds.
proc withEvents {args} {lappend ::eventsCalls [lindex $args 0]; if {[lindex $args 0] eq "Events"} {return {click {x()}}}; return {}}
set eventsCalls {}
check eventsScope {$i events withEvents; set ::eventsCalls} {Events Scope}
proc failingEvents {args} {error "no events here"}
set bgerrors {}
proc bgerror {message} {lappend ::bgerrors $message}
check eventsError {$i tostring {object failingEvents}} {}
update
check backgroundError {set ::bgerrors} {{no events here}}

# An object command's Events is a script: it may make its own object
# transient or destroy the interpreter, and the wiring stops there.
set k [::see::interp gobj]
proc selfRemoving {args} {if {[lindex $args 0] eq "Events"} {$::k make_transient selfRemoving}; return {click {x()}}}
check removedInEvents {$k global p {object selfRemoving}} {error {object "selfRemoving" was removed by its own callback}}
check removedGone {$k debug objects} gobj
proc destroying {args} {if {[lindex $args 0] eq "Events"} {$::k destroy}; return {click {x()}}}
check destroyedInEvents {$k tostring {object destroying}} {error {the interpreter was destroyed by a callback}}
check destroyedGone {info commands $k} {}
set k [::see::interp gobj]
$k log [list apply {{args} {$::k destroy}}]
proc quiet {args} {return {}}
check destroyedInLog {$k node quiet; info commands $k} {}

# Nesting that recursed on the C stack without a bound: a native value
# 200000 levels deep, and an object whose Scope hands back a new object
# whose Scope does the same, without end.
set deep {number 1}
for {set n 0} {$n < 200000} {incr n} { set deep [list native [list a $deep]] }
check nativeTooDeep {$i tostring $deep} {error {javascript value nested deeper than 1000 levels}}
unset deep
check nativeDeepEnough {set v {number 1}; for {set n 0} {$n < 400} {incr n} { set v [list native [list a $v]] }; $i tostring $v} {}
proc endlessScope {id method args} {
    switch -- $method {
        Events { return {click {x()}} }
        Scope { return [list [list endlessScope [incr ::scopes]]] }
    }
    return {}
}
set scopes 0
check scopeTooDeep {$i tostring {object {endlessScope 0}}} {error {objects handed back by Scope nest deeper than 1000 levels}}
check scopeStopped {expr {$::scopes < 1100}} 1
check scopeAfter {$i tostring {number 1}} {}

# --- destroy and memory
check destroy {$i destroy; llength [info commands $i]} 0
proc rss {} {
    set f [open /proc/self/status]; set s [read $f]; close $f
    regexp {VmRSS:\s+(\d+)} $s -> kb
    return $kb
}
for {set n 0} {$n < 100} {incr n} { [::see::interp gobj] destroy }
set before [rss]
for {set n 0} {$n < 1000} {incr n} { [::see::interp gobj] destroy }
# A sanitizer's allocator holds freed memory back: the bound means nothing
# there (the rounds still run, and the sanitizer checks them its own way).
if {![info exists ::env(VORN_SANITIZER)] || $::env(VORN_SANITIZER) eq ""} {
    check memoryFlat {expr {[rss] - $before < 20000}} 1
}

# --- the pretty-printer: {code expected reason}
foreach {code expected reason} {
    {if(a){b=1;}} "if (a) {\n    b = 1;\n}" {blocks indent by four}
    {x=1} {x = 1} {operators are spaced}
    {for(i=0;i<3;i++){x()}} "for (i = 0; i < 3; i++ ) {\n    x()\n}" {a for header stays on one line}
    {var r=/a\/b/;s='it\'s'} "var r = /a\\/b/;\ns = 'it\\'s'" {literals are copied unchanged}
    {/*/} {/*/} {one comment}
    {let x=1} {let x = 1} {a space between word characters stays}
    {await foo} {await foo} {not a keyword but still two words}
    {switch(x){case 1:y();break;}} "switch (x) {\n    case 1:\n    y();\n    break;\n}" {case labels end their line}
    {a=b/c;d=e/=2} "a = b / c;\nd = e /= 2" {division, not a regular expression}
    {x = 'a;b(c)'; // note} "x = 'a;b(c)';\n// note" {strings and line comments}
    {if(!a&&b>=c){--d}} "if (!a && b >= c) {\n    -- d\n}" {operator pairs, a prefix decrement spaced as the rules say}
} {
    check "format: $reason" [list ::see::format $code] $expected
}

done
