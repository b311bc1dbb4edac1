# blank.tcl -- the empty script the main loop evaluates after application
# init has already run the real startup script.
