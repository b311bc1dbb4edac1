# blankcomments.tcl file ... -- blanks, in place, the comments of the engine's
# start-up scripts that stand where a command could begin (Tcl's own rule,
# found with [info complete]; a comment continued by a backslash goes with
# it). Each keeps its line, empty: the script evaluates the same, with the
# same line numbers and procedure bodies, while the engine reads and parses
# fewer bytes at every start. Comments inside braces are left as they are.

proc continues {line} {
    # An odd number of trailing backslashes continues the line.
    regexp {(\\*)\r?$} $line -> tail
    return [expr {[string length $tail] % 2}]
}

foreach file $argv {
    set in [open $file rb]
    set text [read $in]
    close $in
    set out {}
    set pending ""
    set inComment 0
    foreach line [split $text \n] {
        set cr [expr {[string index $line end] eq "\r" ? "\r" : ""}]
        if {$inComment || ($pending eq "" && [string index [string trimleft $line " \t"] 0] eq "#")} {
            set inComment [continues $line]
            lappend out $cr
            continue
        }
        lappend out $line
        append pending $line \n
        if {[info complete $pending] && ![continues $line]} {
            set pending ""
        }
    }
    set blanked [open $file wb]
    puts -nonewline $blanked [join $out \n]
    close $blanked
}
