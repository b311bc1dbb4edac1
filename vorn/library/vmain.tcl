# vmain.tcl -- a headless main for small devices without a display: it runs
# the script named as the first argument, else evaluates the lines read from
# standard input, printing results and errors, until the input ends. The
# engine's start-up does not use it; an application archive may source it.

namespace eval ::vorn::vmain {
    variable buffer ""
}

proc ::vorn::vmain::readable {} {
    variable buffer
    if {[gets stdin line] < 0} {
        if {[eof stdin]} {
            fileevent stdin readable {}
            set ::vorn::vmain::done 1
        }
        return
    }
    append buffer $line \n
    if {![info complete $buffer]} {
        return
    }
    set command $buffer
    set buffer ""
    if {[catch {uplevel #0 $command} result]} {
        puts stderr $result
    } elseif {$result ne ""} {
        puts $result
    }
}

proc ::vorn::vmain::main {argv} {
    if {[llength $argv] > 0} {
        set ::argv0 [lindex $argv 0]
        set ::argv [lrange $argv 1 end]
        set ::argc [llength $::argv]
        uplevel #0 [list source [lindex $argv 0]]
        return
    }
    fconfigure stdin -blocking 0
    fileevent stdin readable ::vorn::vmain::readable
    vwait ::vorn::vmain::done
}

::vorn::vmain::main $::argv
