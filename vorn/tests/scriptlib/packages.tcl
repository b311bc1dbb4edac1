# packages.tcl -- every package of the script library loads at its version
# (the Tk ones need a display), and the library has its layout.
set want {
    vorn::associate 0.1 vorn::console 0.2 vorn::desktop 0.2
    vorn::dialog::about 0.1 vorn::dialog::assocmgr 0.1 vorn::dialog::edit 0.1
    vorn::dialog::kitmgr 0.1 vorn::ico 1.1.2 vorn::kit 0.1 vorn::menu 0.1 starkit 0.1
}
set lib [::vorn::vorn vfspath]/core/vorn2.0.1
foreach {name version} $want {
    if {$name eq "vorn::console"} {
        # The console package runs in Tk's console interpreter, which it
        # builds its window in: loaded in a child interpreter of its own.
        set child [interp create]
        set got [$child eval {package require vorn::console}]
        interp delete $child
    } else {
        set got [package require $name]
    }
    puts "$name $got"
}
puts [lsort [lmap p [glob -dir $lib *] {file tail $p}]]
puts [lsort [lmap p [glob -dir $lib/lib *] {file tail $p}]]
puts [lsort [lmap p [glob -dir $lib/lib/res *] {file tail $p}]]
puts [lsort [lmap p [glob -dir $lib/lib/apps *] {file tail $p}]]
puts [lmap p [glob -dir $lib/lib/3rdparty *.tcl] {file tail $p}]
foreach set {18dp nodpi scalable} {
    puts "$set [llength [glob -dir $lib/lib/res/$set *]]"
}
puts [file exists $lib/assets/CREDITS.md]
exit
