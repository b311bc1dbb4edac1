# cputime.tcl -- CPU measuring for the jovgpu package checks (sourced by the
# Tcl scripts check_gpu_package.sh and check_gpu_x11_package.sh write): the
# process's own CPU ticks, and what a spinning loop gets as the control that
# idle-frame CPU use is judged against.

# CPU ticks (user + system) this process has used, from its own stat line;
# the fields are counted after the command name, which may hold spaces.
proc cputicks {} {
    set f [open /proc/self/stat]
    set line [read $f]
    close $f
    set fields [split [string range $line [string last ")" $line]+2 end]]
    expr {[lindex $fields 11] + [lindex $fields 12]}
}

# CPU ticks per second a loop spinning for ms milliseconds gets here and now.
proc spinrate {ms} {
    set c0 [cputicks]
    set t0 [clock microseconds]
    set end [expr {$t0 + $ms * 1000}]
    while {[clock microseconds] < $end} {}
    expr {([cputicks] - $c0) * 1e6 / ([clock microseconds] - $t0)}
}
