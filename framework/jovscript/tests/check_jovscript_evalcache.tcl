# Package jovscript: jovscript::eval of a text it has evaluated before runs
# the script compiled the first time; results, errors and their reports are
# those of compiling the text anew. Reports are read from a child shell's
# standard output.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require jovscript

# Runs script in a child test shell; its standard output.
proc child {script} { childShell "package require jovscript" $script }

check repeatedResults {
    set r {}
    for {set i 0} {$i < 5} {incr i} {
        lappend r [jovscript::eval {var count = (typeof count === "number" ? count : 0) + 1; count}]
    }
    set r
} {1 2 3 4 5}
check repeatedFunctionsRebound {
    jovscript::eval {globalThis.fs = []}
    for {set i 0} {$i < 3} {incr i} {
        jovscript::eval {function made() {} fs.push(made)}
    }
    jovscript::eval {[fs[0] !== fs[1], fs[1] !== fs[2], made === fs[2]].join()}
} true,true,true
check repeatedLet {
    list [jovscript::eval {let once = 7; once}] [catch {jovscript::eval {let once = 7; once}} m] $m \
        [catch {jovscript::eval {let once = 7; once}} m] $m
} {7 1 exception 1 exception}
# The second and third runs report the same redeclaration error.
check repeatedLetReport {
    set out [split [child {
        jovscript::eval {let twice = 1}
        catch {jovscript::eval {let twice = 1}}
        catch {jovscript::eval {let twice = 1}}
    }] \n]
    list [llength $out] [lindex $out 0] [lindex $out 1] [expr {[lrange $out 0 1] eq [lrange $out 2 3]}]
} {4 {SyntaxError: redeclaration of let twice} @<tcl>:1:1 1}
check syntaxErrorEveryTime {
    set r {}
    for {set i 0} {$i < 3} {incr i} {
        lappend r [catch {jovscript::eval {1 +}} m] $m
    }
    set r
} {1 exception 1 exception 1 exception}
check runtimeErrorLine {
    string match "*<tcl>:3*" [child {
        catch {jovscript::eval "\n\nnull.x"}
        catch {jovscript::eval "\n\nnull.x"}
    }]
} 1
# More distinct texts than the cache holds, then the first ones again.
check manyTexts {
    set sum 0
    for {set round 0} {$round < 2} {incr round} {
        for {set i 0} {$i < 300} {incr i} {
            incr sum [jovscript::eval "$i * 2"]
        }
    }
    set sum
} 179400
check templateSitesFresh {
    jovscript::eval {globalThis.sites = []}
    for {set i 0} {$i < 2} {incr i} {
        jovscript::eval {sites.push((s => s)`x`)}
    }
    jovscript::eval {String(sites[0] === sites[1])}
} false

done
