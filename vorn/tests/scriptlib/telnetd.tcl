# telnetd.tcl -- runs the remote shell service (argv: work-directory
# ?pass-phrase?); the pass phrase comes from the environment's
# VORN_TEST_PASSPHRASE when not given. Writes the port to port.txt, stops
# when stop.txt appears, logging to telnetd.log.
lassign $argv work phrase
package require vorn::service::telnetd
if {$phrase eq "" && [info exists ::env(VORN_TEST_PASSPHRASE)]} {
    set phrase $::env(VORN_TEST_PASSPHRASE)
}
set timeout 30000
if {[info exists ::env(VORN_TEST_LOGINTIMEOUT)]} {
    set timeout $::env(VORN_TEST_LOGINTIMEOUT)
}
if {[catch {::vorn::service::telnetd::start -port 0 -passphrase $phrase -logfile $work/telnetd.log \
                -logintimeout $timeout} port]} {
    puts "refused: $port"
    puts [dict get [::vorn::service::telnetd::status] running]
    exit
}
set chan [open $work/port.txt w]
puts $chan $port
close $chan
proc watch {} {
    if {[file exists $::work/stop.txt]} {
        set ::done 1
    } else {
        after 50 watch
    }
}
watch
vwait done
set status [::vorn::service::telnetd::status]
puts "[dict get $status connections] [dict get $status refused]"
::vorn::service::telnetd::stop
