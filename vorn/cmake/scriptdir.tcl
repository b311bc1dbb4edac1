# Prints the directory of the installed Tcl's script library (the build zips
# it into the engine's core archive).
puts [file normalize [info library]]
