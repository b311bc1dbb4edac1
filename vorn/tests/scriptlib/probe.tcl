# probe.tcl -- copied as vornrc.tcl beside a copy of the engine, so that
# `vorn -gui` sources it at start-up: sets the log to debug priority and
# answers requests from the check. A request is a script in request.ID of
# the engine's directory (renamed into place whole); its code and result
# go to answer.ID the same way, and the request file is removed.
::vorn::vorn logpriority debug
namespace eval ::probe {
    variable dir [file dirname [info script]]
}
proc ::probe::poll {} {
    variable dir
    foreach name [lsort [glob -nocomplain -directory $dir request.*]] {
        if {[string match *.part $name]} {
            continue
        }
        set id [string range [file tail $name] [string length request.] end]
        set channel [open $name]
        set script [read $channel]
        close $channel
        file delete $name
        set code [catch {uplevel #0 $script} result]
        set channel [open [file join $dir answer.$id.part] w]
        puts -nonewline $channel "$code $result"
        close $channel
        file rename [file join $dir answer.$id.part] [file join $dir answer.$id]
    }
    after 50 ::probe::poll
}
# The application's own window out of the console's way.
wm geometry . +1000+800
::probe::poll
