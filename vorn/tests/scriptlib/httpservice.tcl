# httpservice.tcl -- runs the web service on a free port (argv: work
# directory), writing the port to port.txt; a timer every 50 ms records
# how late it fires while the service works. When stop.txt appears, prints
# "late <most ms>" (counted from when mark.txt appears) and stops.
lassign $argv work
package require vorn::service::httpd
set port [::vorn::service::httpd::start -port 0 -accesslog $work/access.log -timeout 10000]
set chan [open $work/port.txt w]
puts $chan $port
close $chan
set late 0
proc tick {due} {
    set now [clock milliseconds]
    if {[file exists $::work/mark.txt] && $now - $due > $::late} {
        set ::late [expr {$now - $due}]
    }
    if {[file exists $::work/stop.txt]} {
        set ::done 1
        return
    }
    after 50 [list tick [expr {$now + 50}]]
}
tick [clock milliseconds]
vwait done
puts "late $late"
puts "running [dict get [::vorn::service::httpd::status] running]"
::vorn::service::httpd::stop
puts "running [dict get [::vorn::service::httpd::status] running]"
