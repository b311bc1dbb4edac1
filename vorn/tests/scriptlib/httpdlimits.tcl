# httpdlimits.tcl -- a quenrod::httpd server for the load and limit checks
# (argv: port-file option ...; the options go to the server). Routes:
# /slow a threaded route of 50 ms, /fast one in the event loop (both
# answer with their query), /late the most a 100 ms timer fired late since
# the last /late (ms), /counters the server's counters. The port goes to
# the port file once the server listens.
lassign $argv portfile
::vorn::contrib
package require quenrod::httpd
set server [quenrod::httpd::server new -port 0 {*}[lrange $argv 1 end]]
if {[catch {$server threaded /slow {
    after 50
    return "slow [dict get $request query]"
}}]} {
    # Without -workers: the route runs in the event loop.
    $server route /slow {apply {{request} {after 50; return "slow [dict get $request query]"}}}
}
$server route /fast {apply {{request} {return "fast [dict get $request query]"}}}
$server route /late {apply {{request} {
    set late $::late
    set ::late 0
    return $late
}}}
$server route /counters {apply {{request} {return [$::server counters]}}}
set late 0
proc tick {due} {
    set now [clock milliseconds]
    if {$now - $due > $::late} {
        set ::late [expr {$now - $due}]
    }
    after 100 [list tick [expr {$now + 100}]]
}
tick [clock milliseconds]
set chan [open $portfile.new w]
puts $chan [$server port]
close $chan
file rename -force $portfile.new $portfile
vwait forever
