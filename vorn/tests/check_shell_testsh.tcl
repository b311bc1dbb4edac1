# The test shell runs a script, and the assertion helper counts results.
source [file join [file dirname [info script]] harness.tcl]

check patchlevel {string match 8.6.* [info patchlevel]} 1
check plain-result {expr {6 * 7}} 42
check expected-error {error boom} {error boom}
check any-error {expr {1 / 0}} {error *}
checkMatch match {info nameofexecutable} *vorn-testsh*

done
