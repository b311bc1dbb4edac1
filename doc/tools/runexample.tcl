# runexample.tcl -- runs one page example for the example check: sources
# the file in the global namespace from its own directory, then exits
# whatever the script left (windows, pending events), 1 with the error's
# trace on standard error when it failed.
#
#   vorn runexample.tcl EXAMPLE.tcl

set script [file normalize [lindex $argv 0]]
set argv {}
set argc 0
cd [file dirname $script]
if {[catch {uplevel #0 [list source -encoding utf-8 $script]} message]} {
    flush stdout
    puts stderr $::errorInfo
    exit 1
}
flush stdout
exit 0
