# pages.tcl -- reads the reference pages for the doc checks: their
# examples, the command entries of their [call]s, their options, and the
# coverage block each page keeps in a leading [comment {coverage ...}].
# It runs nothing; examples.tcl and coverage.tcl do.

namespace eval pages {}

proc pages::readText {path} {
    set f [open $path]
    fconfigure $f -encoding utf-8
    set text [read $f]
    close $f
    return $text
}

# pages::bracketed TEXT START: the index of the bracket closing the markup
# command that opens at START, counting nested brackets and skipping braced
# words (doctools evaluates its markup as Tcl); -1 when it never closes.
proc pages::bracketed {text start} {
    set depth 0
    set braces 0
    set n [string length $text]
    for {set i $start} {$i < $n} {incr i} {
        set c [string index $text $i]
        if {$c eq "\\"} { incr i; continue }
        if {$braces} {
            if {$c eq "\{"} { incr braces } elseif {$c eq "\}"} { incr braces -1 }
            continue
        }
        switch -- $c {
            "\{" { incr braces }
            "\[" { incr depth }
            "\]" { incr depth -1; if {$depth == 0} { return $i } }
        }
    }
    return -1
}

# pages::markup TEXT WORD: a list of {line body} for every [WORD ...] in
# TEXT, the body being the text between the word and the closing bracket.
proc pages::markup {text word} {
    set out {}
    set at 0
    while {[regexp -indices -start $at "\\\[$word\[ \t\n\]" $text where]} {
        set start [lindex $where 0]
        set end [bracketed $text $start]
        if {$end < 0} { error "unclosed \[$word" }
        set line [expr {[regexp -all \n [string range $text 0 $start]] + 1}]
        lappend out [list $line [string range $text [lindex $where 1]+1 $end-1]]
        set at [expr {$end + 1}]
    }
    return $out
}

# pages::examples TEXT: {line code expected} for every [example {...}]; the
# expected output is the text of the code's "# → " lines, one a line.
proc pages::examples {text} {
    set out {}
    foreach entry [markup $text example] {
        lassign $entry line body
        set code [lindex $body 0]
        set expected {}
        foreach l [split $code \n] {
            if {[regexp {^\s*# →(?: (.*))?$} $l -> shown]} {
                lappend expected $shown
            }
        }
        lappend out [list $line $code [join $expected \n]]
    }
    return $out
}

# pages::words BODY: the plain words of a [call]'s body: [cmd X], [method X],
# [arg X], [option X], [const X] give X; [opt ...] is opened.
proc pages::words {body} {
    set out {}
    set body [string map {"\[opt " "\[" "\[" " \[" "\]" " \] "} $body]
    foreach {-> kind name} [regexp -all -inline {\[\s*(cmd|method|arg|option|const|var|sectref|term)\s+(\{[^\}]*\}|\S+)} $body] {
        lappend out $kind [string trim $name "\{\}"]
    }
    return $out
}

# pages::entries TEXT: {line key method} for every [call]: the key is the
# call's first word ([cmd X] or [arg X]), method its first [method Y] (empty
# when it has none), kind the first word's markup (cmd or arg); a call with
# two [method]s adds {line "key method1" method2 sub}.
proc pages::entries {text} {
    set out {}
    foreach entry [markup $text call] {
        lassign $entry line body
        set w [words $body]
        set key [lindex $w 1]
        set methods {}
        foreach {kind name} [lrange $w 2 end] {
            if {$kind eq "method"} { lappend methods $name }
        }
        lappend out [list $line $key [lindex $methods 0] [lindex $w 0]]
        if {[llength $methods] > 1} {
            # A second-level subcommand: [method tag] [method add] is the
            # subcommand "add" of the key "<key> tag".
            lappend out [list $line "$key [lindex $methods 0]" [lindex $methods 1] sub]
        }
    }
    return $out
}

# pages::options TEXT: every option a page names: [opt_def -x] entries and
# [option -x] words inside [call]s.
proc pages::options {text} {
    set out {}
    foreach entry [markup $text opt_def] {
        lassign $entry line body
        if {[regexp {^\s*(\S+)} $body -> name]} { lappend out $name }
    }
    foreach entry [markup $text call] {
        foreach {kind name} [words [lindex $entry 1]] {
            if {$kind eq "option"} { lappend out $name }
        }
    }
    return [lsort -unique $out]
}

# pages::coverage TEXT: the lines of the page's coverage block (empty when
# it has none), each a Tcl list: a directive and its arguments.
proc pages::coverage {text} {
    set block ""
    foreach entry [markup $text comment] {
        set body [lindex [lindex $entry 1] 0]
        if {[regexp {^coverage\s*\n(.*)$} $body -> block]} { break }
    }
    set out {}
    set pending ""
    foreach l [split $block \n] {
        append pending $l \n
        if {![info complete $pending]} { continue }
        set l [string trim $pending]
        set pending ""
        if {$l eq "" || [string index $l 0] eq "#"} { continue }
        lappend out $l
    }
    return $out
}

# pages::mustBe MESSAGE: the names an error message lists after "must be"
# (Tcl's "bad option ...: must be a, b, or c" and its kin); {} when the
# message has no such list.
proc pages::mustBe {message} {
    if {![regexp {must be (.*)$} $message -> list]} { return {} }
    set list [string map {", or " ", " " or " ", "} $list]
    set out {}
    foreach w [split $list ,] {
        set w [string trim $w]
        if {$w ne ""} { lappend out $w }
    }
    return $out
}

# pages::name TEXT: {name section} from the page's [manpage_begin].
proc pages::name {text} {
    regexp {\[manpage_begin\s+(\S+)\s+(\S+)} $text -> name section
    return [list $name $section]
}
