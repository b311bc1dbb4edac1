# harness.tcl -- a tiny assertion helper for the Tcl-level checks. A check
# sources it with
#     source [file join [file dirname [info script]] harness.tcl]
# then calls `check name script expected` for each case (the script runs at
# global level; an error counts as a failure unless the expected result is
# written as {error <message>}), and ends with `done`, which prints
# "N passed, N failed" and exits 1 when anything failed.

namespace eval ::harness {
    variable passed 0
    variable failed 0
}

# check name script expected: runs script at global level and compares its
# result with expected. An expected value of the form {error MESSAGE} asks for
# an error with exactly that message; {error *} accepts any error.
proc check {name script expected} {
    set code [catch {uplevel #0 $script} result]
    if {$code == 1} {
        set got [list error $result]
    } elseif {$code == 0 || $code == 2} {
        set got $result
    } else {
        set got [list code $code $result]
    }
    set ok 0
    if {[llength $expected] == 2 && [lindex $expected 0] eq "error" && $code == 1} {
        set ok [expr {[lindex $expected 1] eq "*" || [lindex $expected 1] eq $result}]
    } elseif {$code != 1 && $got eq $expected} {
        set ok 1
    }
    if {$ok} {
        incr ::harness::passed
    } else {
        incr ::harness::failed
        puts stderr "FAILED $name"
        puts stderr "  expected: $expected"
        puts stderr "  got:      $got"
        if {$code == 1} {
            puts stderr "  $::errorInfo"
        }
    }
    return $ok
}

# checkMatch name script pattern: like check, but the result is matched with
# [string match pattern].
proc checkMatch {name script pattern} {
    set code [catch {uplevel #0 $script} result]
    if {$code != 1 && [string match $pattern $result]} {
        incr ::harness::passed
        return 1
    }
    incr ::harness::failed
    puts stderr "FAILED $name"
    puts stderr "  expected match: $pattern"
    puts stderr "  got (code $code): $result"
    return 0
}

# childShell preamble script: runs preamble and script, one after the other,
# in a child engine (this engine's executable on a temporary file) and answers
# its standard output and standard error; an exit status other than 0 is an
# error.
proc childShell {preamble script} {
    set f [file tempfile file child.tcl]
    puts $f "$preamble\n$script"
    close $f
    try {
        return [exec [info nameofexecutable] $file 2>@1]
    } finally {
        file delete $file
    }
}

# done: prints the totals and exits, 1 when any check failed or none ran.
proc done {} {
    set p $::harness::passed
    set f $::harness::failed
    puts "$p passed, $f failed"
    exit [expr {($f > 0 || $p == 0) ? 1 : 0}]
}
