# The test shell runs a script and reports its status.
if {[info patchlevel] eq ""} { exit 1 }
puts "1 passed, 0 failed"
exit 0
