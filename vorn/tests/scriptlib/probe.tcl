# probe.tcl -- copied as vornrc.tcl beside a copy of the engine, so that
# `vorn -gui` sources it at start-up: sets the log to debug priority and
# answers requests from the check. A request is a script in request.N of
# the engine's directory; its code and result go to answer.N.
::vorn::vorn logpriority debug
namespace eval ::probe {
    variable count 0
    variable dir [file dirname [info script]]
}
proc ::probe::poll {} {
    variable count
    variable dir
    set name [file join $dir request.[expr {$count + 1}]]
    if {[file exists $name]} {
        incr count
        set channel [open $name]
        set script [read $channel]
        close $channel
        set code [catch {uplevel #0 $script} result]
        set channel [open [file join $dir answer.$count.part] w]
        puts -nonewline $channel "$code $result"
        close $channel
        file rename [file join $dir answer.$count.part] [file join $dir answer.$count]
    }
    after 50 ::probe::poll
}
# The application's own window out of the console's way.
wm geometry . +1000+800
::probe::poll
