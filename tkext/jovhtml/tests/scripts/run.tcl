# run.tcl -- runs one test script; an error that escapes it ends the engine
# with status 1 (otherwise Tk's event loop would keep it alive).
if {[catch {source [lindex $argv 0]} message]} {
    puts stderr $::errorInfo
    exit 1
}
exit 0
