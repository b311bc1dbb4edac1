# associate.tcl -- drives vorn::associate with the command given in argv:
#   set ext ?options?, read ext ?options?, delete ext ?options?
package require vorn::associate
set code [catch {::vorn::associate::[lindex $argv 0] {*}[lrange $argv 1 end]} result]
puts $result
exit $code
