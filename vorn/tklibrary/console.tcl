# console.tcl -- the engine's console start-up, sourced by Tk into the
# console interpreter in place of Tk's own console script: the window is
# the script library's vorn::console. Should that package be missing, Tk's
# console script (kept as tkconsole.tcl) runs instead.
if {[catch {package require vorn::console} message]} {
    uplevel #0 [list source [file join $tk_library tkconsole.tcl]]
} else {
    ::vorn::console::init
}
