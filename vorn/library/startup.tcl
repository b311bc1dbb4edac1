# startup.tcl -- sourced by the engine's boot script before Tcl's own
# initialisation. Nothing needs doing that early yet; the procedure is the
# place for it.

proc ::vornStartup {} {
    rename ::vornStartup {}
}
::vornStartup
