# Package jovscript: results and their conversion, errors, calls with Tcl
# arguments, handle contexts, the stack limit, timers through Tcl's event
# loop, console output, idle CPU use and safe interpreters. Output written by
# JavaScript is checked in a child shell whose standard output is captured.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require jovscript

# Runs script in a child test shell; its standard output.
proc child {script} { childShell "package require jovscript" $script }

# --- results and conversions
check kinds {list [jovscript::eval 1+2] [jovscript::eval {"a"+1}] [jovscript::eval undefined] \
    [jovscript::eval null] [jovscript::eval 1n] [jovscript::eval {[1,2]}] [jovscript::eval true] \
    [jovscript::eval 0.5]} {3 a1 <undefined> <null> <bigint> 1,2 1 0.5}
set json {JSON.stringify({a:[1,2.5,{b:"x\"y",c:null}],d:"\u00e9",e:[true,false,1e21,-0]})}
if {![catch {exec node -e "process.stdout.write($json)"} nodeText]} {
    check jsonLikeNode [list jovscript::eval $json] $nodeText
}
check emoji {binary encode hex [encoding convertto utf-8 [jovscript::eval {"\u{1F600}"}]]} f09f9880
check emojiLength {string length [jovscript::eval {"\u{1F600}"}]} 2

# --- errors
check throwFails {list [catch {jovscript::eval {throw new Error("boom")}} m] $m} {1 exception}
check throwPrints {string match "Error: boom*" [child {catch {jovscript::eval {throw new Error("boom")}}}]} 1
jovscript::eval {function thrower(){ throw new Error("inside") }}
check callThrowFails {list [catch {jovscript::call thrower} m] $m} {1 exception}
check callNotGlobal {jovscript::call Math.max 1 2} {error {invalid function name}}
check callEmptyName {jovscript::call {}} {error {invalid empty function name}}
check callNotFunction {jovscript::eval {var notfn = 3}; jovscript::call notfn} {error {not a function}}
check callUsage {jovscript::call} {error {wrong # args: should be "jovscript::call f ?arg...?"}}
check evalUsage {jovscript::eval} {error {wrong # args: should be "jovscript::eval script"}}

# --- arguments: {argument expected reason}
jovscript::eval {function id(x){ return typeof x + ":" + x }}
foreach {arg expected reason} {
    42 number:42 {a 32-bit integer}
    5000000000 number:5000000000 {a wide integer, not truncated}
    1.5 number:1.5 {a double}
    abc string:abc {not a number}
    true string:true {booleans are strings}
    {a b} {string:a b} {a list is a string}
} {
    check "argument $reason" [list jovscript::call id $arg] $expected
}
# Integers made by expr (kept as numbers) reach JavaScript as the same
# text does: small, 32-bit bounds, wide, the 64-bit bounds, beyond them.
proc intTwins {} {
    set out {}
    foreach e {0 -1 2147483647 -2147483648 2147483648 2**40 -(2**53) 2**53+1 2**63-1 -2**63 2**63 -2**64} {
        set number [expr $e]
        set text [string range "$number " 0 end-1]
        if {[jovscript::call id $number] ne [jovscript::call id $text]} {
            lappend out "$e: [jovscript::call id $number] [jovscript::call id $text]"
        }
    }
    return $out
}
check argumentIntegersAsText {intTwins} {}
check argumentWide {jovscript::call id [expr {2**40 + 1}]} number:1099511627777
jovscript::eval {function probe(s){ return s.length + ":" + s.charCodeAt(1) }}
check nulArgument {jovscript::call probe "a\u0000b"} 3:0
jovscript::eval {function joinAll(...a){ return a.map(x => typeof x + x).join(",") }}
check manyArguments {jovscript::call joinAll 1 b 2.5 d 5 6 7 8 9 j} \
    number1,stringb,number2.5,stringd,number5,number6,number7,number8,number9,stringj
jovscript::eval {Object.defineProperty(globalThis, "trap", {get(){ throw new Error("getter") }})}
check callGetterThrows {jovscript::call trap} {error {invalid function name}}

# --- repeated calls of one name (its key is cached): every redefinition,
# deletion or non-function is seen by the next call
jovscript::eval {function twice(x) { return 2 * x }}
proc callTwice {} { jovscript::call twice 21 }
check callCached {list [callTwice] [callTwice]} {42 42}
jovscript::eval {function twice(x) { return "again " + x }}
check callRedeclared [list callTwice] {again 21}
jovscript::eval {twice = x => x / 2}
check callReassigned [list callTwice] 10.5
jovscript::eval {twice = 5}
check callNowNotFunction [list callTwice] {error {not a function}}
jovscript::eval {globalThis.gone = () => 1}
check callBeforeDelete {jovscript::call gone} 1
jovscript::eval {delete globalThis.gone}
check callDeleted {jovscript::call gone} {error {invalid function name}}
jovscript::eval {function id2(x) { return x } function half(x) { return x / 2 }
    function isBig(x) { return x > 10 } function nothing() {} function nul() { return null }}
check callResultKinds {list [jovscript::call id2 3] [jovscript::call half 3] [jovscript::call half 4] \
    [jovscript::call isBig 5] [jovscript::call nothing] [jovscript::call nul] [jovscript::call half 1e300]} \
    {3 1.5 2 0 <undefined> <null> 5e+299}
# Number and boolean results are written into the interpreter's result
# object when nothing else holds it: a result kept in a variable, a list or
# a caught message is never changed by the next call, and the string form
# follows the value whatever the object held before.
proc keptResults {} {
    set a [jovscript::call id2 7]
    set b [jovscript::call id2 8]
    set l [list [jovscript::call half 3] [jovscript::call isBig 50]]
    lappend l [jovscript::call id2 9]
    catch {jovscript::call half 5} c
    set d [eval {jovscript::call id2 -4}]
    list $a $b $l $c $d [string length [jovscript::call id2 12345]] [jovscript::call half 7]
}
check callResultsKept {keptResults} {7 8 {1.5 1 9} 2.5 -4 5 3.5}
check callResultsKeptEval {list [eval jovscript::call id2 2] [uplevel #0 {jovscript::call half 1}] \
    [string is integer -strict [jovscript::call id2 6]] [expr {[jovscript::call half 9] * 2}]} {2 0.5 1 9.0}
# String results: short ones come without a value record, longer ones
# with one; both read as eval gives the same string, around the boundary
# (64 UTF-16 units), with U+0000, two- and three-byte characters and
# surrogate pairs; a kept string result is not changed by the next call.
jovscript::eval {function rep(u, n) { return u.repeat(n) }}
set same {}
foreach unit {a \u00e9 \u20ac \u{1F600} \u0000 x\u0000y} {
    foreach n {0 1 21 31 32 33 63 64 65 200} {
        set viaEval [jovscript::eval "rep('$unit', $n)"]
        set viaCall [jovscript::call rep [jovscript::eval "'$unit'"] $n]
        if {$viaCall ne $viaEval || [string length $viaCall] != [string length $viaEval]} {
            lappend same [list $unit $n]
        }
    }
}
check callStringResults {set same} {}
proc keptStrings {} {
    set a [jovscript::call id2 one]
    set b [jovscript::call id2 two]
    set c [jovscript::call id2 3]
    list $a $b $c [jovscript::call id2 \u00e9] [string length [jovscript::call rep \u0000 3]]
}
check callStringsKept {keptStrings} [list one two 3 \u00e9 3]
# Text arguments outside ASCII up to 256 bytes are decoded on the stack,
# longer ones in a heap buffer: the same text reaches JavaScript either way
# (lengths in UTF-16 units and the code points, around the boundary).
jovscript::eval {function described(s) {
    return s.length + ":" + [...s].map(c => c.codePointAt(0)).join(" ") }}
proc described {s} {
    set codes {}
    foreach c [split $s {}] { lappend codes [scan $c %c] }
    return "[string length $s]:[join $codes { }]"
}
set differ {}
foreach {unit bytes} {\u00e9 2 \u20ac 3 \u0000 2 a\u00e9 3} {
    foreach total {250 254 255 256 257 258 260 600} {
        set text x[string repeat $unit [expr {($total - 1) / $bytes}]]
        if {[jovscript::call described $text] ne [described $text]} { lappend differ [list $unit $total] }
    }
}
check callTextArguments {set differ} {}
check callAsciiAndOther {list [jovscript::call id plain] [jovscript::call id \u00e9t\u00e9]} \
    [list string:plain string:\u00e9t\u00e9]
# Two interpreters with a function of the same name: each reaches its own.
interp create other
load {} jovscript other
other eval {jovscript::eval {function twice(x) { return "other " + x }}}
check callOtherInterp {list [other eval {jovscript::call twice 1}] [catch {jovscript::call twice 1} m] $m} \
    {{other 1} 1 {not a function}}
interp delete other

# --- handle contexts
set a [jovscript create]
set b [jovscript create]
check handleNames {list $a $b} {jovscript::context1 jovscript::context2}
check idleStep {$a step} -1
check handleEval {$a eval {6*7}} 42
check handleSeparate {list [$a eval {globalThis.q = 1}] [$b eval {typeof q}]} {1 undefined}
check viaMain {jovscript eval $a {q + 1}} 2
check unknownHandle {jovscript eval nosuch 1} {error {context "nosuch" doesn't exist}}
check badFeature {$b register timer nosuch} {error {invalid feature "nosuch"}}
check featureStays {$b eval {typeof setTimeout}} function
check timerIds {$b eval {[setTimeout(()=>1, 5), setTimeout(()=>1, 5)].join()}} 1,2
# Both timers fire in one pass; the timer extension counts once.
check stepRuns {after 20; list [$b step] [$b step]} {1 -1}
$a delete
check deleted {llength [info commands $a]} 0
check deleteUnknown {jovscript delete nosuch} {error {can not find context "nosuch"}}
check deleteMain {jovscript delete $b; llength [info commands $b]} 0
check badOption {jovscript frob} {error {bad option "frob": must be create, delete, register, eval, call, or step}}

# --- stack limit
check stackDefault {jovscript::stacksize} 16777216
check stackNegative {jovscript::stacksize -1} {error {invalid stack size}}
check recursionFails {list [catch {jovscript::eval {function f(){return f()} f()}} m] $m} {1 exception}
check aliveAfter {jovscript::eval {6*7}} 42
# One byte: half of it was a quota of 0, which the engine takes for no
# limit, and deep recursion then ran off the end of the stack.
check stackOneByte {
    jovscript::stacksize 1
    set r [list [catch {jovscript::eval {function f(n){return n==0?0:1+f(n-1)}; f(1e7)}} m] $m]
    jovscript::stacksize 16777216
    set r
} {1 exception}
check aliveAfterOneByte {jovscript::eval {6*7}} 42

# --- timers through vwait, console output
set out [child {
    jovscript::eval {
        setTimeout(() => print("30"), 30); setTimeout(() => print("10"), 10);
        let n = 0; const t = setInterval(() => { n++; print("tick", n); if (n == 3) clearInterval(t); }, 10);
        print(1, "a", {});
        try { setTimeout(() => 1) } catch (e) { print(e.name + ": " + e.message) }
        try { setTimeout(1, 1) } catch (e) { print(e.name + ": " + e.message) }
        const p0 = performance.now(); setTimeout(() => print(performance.now() > p0), 5);
    }
    after 150 {set done 1}; vwait done
    flush stdout
    puts "ticks [jovscript::eval n]"
}]
set lines [split $out \n]
check consolePrint {lindex $lines 0} {1 a [object Object]}
check oneArgument {lindex $lines 1} {SyntaxError: wrong number of arguments}
check notFunction {lindex $lines 2} {TypeError: not a function}
check timerOrder {expr {[lsearch $lines 10] < [lsearch $lines 30] && [lsearch $lines 10] >= 0}} 1
check intervalThrice {list [llength [lsearch -all $lines {tick *}]] [lindex $lines end]} {3 {ticks 3}}
check nowGrows {expr {"true" in $lines}} 1

# --- idle CPU: a timer due in 1 s, 1.5 s of vwait
set cpu [child {
    proc cpuTicks {} {
        set f [open /proc/self/stat]; set s [read $f]; close $f
        set fields [split [string range $s [expr {[string last ")" $s] + 2}] end]]
        expr {[lindex $fields 11] + [lindex $fields 12]}
    }
    jovscript::eval {setTimeout(() => 1, 1000)}
    set t0 [cpuTicks]
    after 1500 {set done 1}; vwait done
    puts [expr {[cpuTicks] - $t0}]
}]
check idleCpu {expr {$cpu < 20}} 1

# --- the system feature through dynamic import()
set sys [jovscript create]
$sys register system
proc settle {context expression} {
    for {set i 0} {$i < 20 && [$context eval $expression] eq "pending"} {incr i} { $context step }
    return [$context eval $expression]
}
$sys eval {globalThis.r = 'pending'; import('std').then(m => { r = m.sprintf('%05d|%s', 42, 'x') })}
check dynamicImport {settle $sys r} 00042|x
$sys eval {globalThis.r = 'pending'; import('nosuch').catch(e => { r = e.name })}
check dynamicImportMissing {settle $sys r} ReferenceError
# A terminal of 100 x 40 columns and rows made by script(1).
if {[auto_execok script] ne ""} {
    set file [file join /tmp jovscript-tty-[pid].tcl]
    set f [open $file w]
    puts $f {package require jovscript
        set c [jovscript create]; $c register system
        $c eval {globalThis.r = 'pending'; import('os').then(os => { r = JSON.stringify([os.ttyGetWinSize(0), os.isatty(0)]); os.ttySetRaw(0) })}
        for {set i 0} {$i < 20 && [$c eval r] eq "pending"} {incr i} { $c step }
        puts [$c eval r]
        puts "raw: [string map {\n " "} [exec stty -a <@ stdin]]"}
    close $f
    set out [exec script -qec "stty cols 100 rows 40; [info nameofexecutable] $file; echo after: `stty -a`" /dev/null]
    file delete $file
    check ttySize {expr {[string first {[[100,40],true]} $out] >= 0}} 1
    # Raw mode while the script runs; the terminal's settings come back at exit.
    check ttyRaw {regexp {raw:[^\n]*-icanon[^\n]*-echo } [string map {\r ""} $out]} 1
    check ttyRestored {regexp {after:.* icanon .* echo } [string map {\r ""} $out]} 1
}

# --- safe interpreters
set s [interp create -safe]
load {} jovscript $s
check safeEval {$s eval {jovscript::eval 6*7}} 42
check safeNoSystem {$s eval {jovscript create}; $s eval {jovscript::context1 register system}} \
    {error {invalid feature "system"}}
check safeNoWorker {$s eval {jovscript::context1 register worker}} {error {invalid feature "worker"}}
check safeNoFiles {$s eval {jovscript::eval {try { __loadScript("/etc/hostname"); "read" } catch (e) { e.name + ": " + e.message }}}} \
    {ReferenceError: could not load '/etc/hostname'}
# The memory limit: small in a safe interpreter, set only from a trusted one.
check safeMemoryLimit {$s eval {jovscript::memorylimit}} 67108864
check safeMemoryLimitRefused {$s eval {jovscript::memorylimit 1000000000}} \
    {error {permission denied: safe interpreters cannot change the JavaScript memory limit}}
check safeMemoryLimitFromParent {jovscript::memorylimit -interp $s 33554432} 33554432
check safeMemoryLimitSeen {$s eval {jovscript::memorylimit}} 33554432
interp delete $s
check memoryLimitDefault {expr {[jovscript::memorylimit] > 67108864 && [jovscript::memorylimit] <= 1073741824}} 1
check memoryLimitInvalid {jovscript::memorylimit -1} {error {invalid memory limit "-1": must be a byte count, 0 for none}}
check memoryLimitUsage {jovscript::memorylimit 1 2} {error {wrong # args: should be "jovscript::memorylimit ?-interp path? ?bytes?"}}
check memoryLimitNoChild {jovscript::memorylimit -interp nosuch} {error {could not find interpreter "nosuch"}}

done
