# commandsweep_safe.tcl -- a sweep setup (commandsweep.tcl sources it from
# its SETUP) that points the sweep at a safe interpreter: the interpreter
# `sb` is made safe (with Tk through the safe base when ::sbtk is 1), the
# packages of ::sbpkgs are loaded into it, and each of its commands is
# reached from the main interpreter as ::sb::<name>, which evaluates the
# call inside sb. The commands a call creates in sb (handles, widgets) get a
# forwarder of their own name in the main interpreter, made inside the call,
# so the sweep finds them as new commands; `unknown` forwards the rest.
if {![info exists ::sbtk]} {set ::sbtk 0}
if {$::sbtk} {
    package require Tk
    ::safe::interpCreate sb
    ::safe::loadTk sb
} else {
    interp create -safe sb
}
foreach p $::sbpkgs {load {} $p sb}

# The commands of sb, Tcl's and Tk's own namespaces left out.
proc sbcmds {ns} {
    set r [sb eval [list info commands ${ns}::*]]
    foreach c [sb eval [list namespace children $ns]] {
        if {![string match {::oo*} $c] && ![string match {::tcl*} $c]
                && ![string match {::tk*} $c] && ![string match {::ttk*} $c]} {
            lappend r {*}[sbcmds $c]
        }
    }
    return $r
}
set ::sbknown [sb eval {info commands}]
proc sbsync {} {
    if {![interp exists sb]} return
    foreach c [sb eval {info commands}] {
        if {$c ni $::sbknown} {
            lappend ::sbknown $c
            if {[info commands ::$c] eq ""} {interp alias {} ::$c {} sbfwd $c}
        }
    }
}
proc sbfwd {cmd args} {
    if {![interp exists sb]} {return -code error "no safe interpreter"}
    catch {sb eval [list $cmd {*}$args]} r opts
    sbsync
    dict set opts -level 0
    return -options $opts $r
}
foreach c [sbcmds ""] {
    set name ::sb::[string trimleft $c :]
    namespace eval [namespace qualifiers $name] {}
    interp alias {} $name {} sbfwd $c
}
proc unknown {cmd args} {
    if {[interp exists sb] && [sb eval [list info commands $cmd]] ne ""} {
        return [sbfwd $cmd {*}$args]
    }
    return -code error "invalid command name \"$cmd\""
}
