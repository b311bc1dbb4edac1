# mountModuleArchive: an embedded ZIP image appears under <vfs>/modules/<name>
# and its package index is found from there.
source [file join [file dirname [info script]] harness.tcl]
load {} Vorntest

set work [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] vornmodules[pid]]
file mkdir $work/demo1.0
set f [open $work/demo1.0/pkgIndex.tcl w]
puts $f {package ifneeded demo 1.0 [list source [file join $dir demo.tcl]]}
close $f
set f [open $work/demo1.0/demo.tcl w]
puts $f {package provide demo 1.0; namespace eval ::demo {}; proc ::demo::hello {} { return "hello from the archive" }}
close $f
exec sh -c "cd '$work' && zip -qr demo.zip demo1.0"
set f [open $work/demo.zip rb]; set image [read $f]; close $f

set modules [file join [::vorn::vorn vfspath] modules]
check mount {vorntest::mountModule demo $image} 0
check listed {file exists $modules/demo/demo1.0/pkgIndex.tcl} 1
check isDirectory {file isdirectory $modules/demo/demo1.0} 1
check readMember {set f [open $modules/demo/demo1.0/demo.tcl]; set t [read $f]; close $f; string match "package provide demo 1.0*" $t} 1
lappend auto_path $modules/demo
check require {package require demo} 1.0
check run {::demo::hello} {hello from the archive}
# A failed mount registers nothing and is reported.
check badImage {vorntest::mountModule broken "not a zip archive"} 1
check notMounted {file exists $modules/broken} 0
check emptyName {vorntest::mountModule {} $image} 1
check slashName {vorntest::mountModule a/b $image} 1

file delete -force $work
done
