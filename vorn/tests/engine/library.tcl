# library.tcl -- run by the vorn executable: the Tcl library, its modules and
# encodings come from the core archive linked into the engine. Prints "ok"
# lines; any failure is an error (status 1).

proc expect {name script expected} {
    set got [uplevel #0 $script]
    if {$got ne $expected} {
        error "$name: expected \"$expected\", got \"$got\""
    }
    puts "ok $name"
}

set vfs [::vorn::vorn vfspath]
expect tcl_library {string match "[::vorn::vorn vfspath]/core/tcl*" $tcl_library} 1
expect tcl_library_version {file tail $tcl_library} tcl[info patchlevel]
expect init_from_archive {string match $vfs/* [info library]} 1
expect http {package require http} [package require http]
expect http_source {string match "*$vfs/core/*" [package ifneeded http [package require http]]} 1
expect msgcat_source {string match "*$vfs/core/*" [package ifneeded msgcat [package require msgcat]]} 1
expect msgcat {::msgcat::mcset [::msgcat::mclocale] hello Hi; ::msgcat::mc hello} Hi
expect cp1252 {binary scan [encoding convertto cp1252 "\u20ac\u00e9"] H* hex; set hex} 80e9
expect encoding_dirs {expr {[file join $tcl_library encoding] in [encoding dirs]}} 1
expect encoding_dirs_only_archive {llength [lsearch -all -inline -not -glob [encoding dirs] "$vfs/*"]} 0
expect clock {clock format 0 -gmt 1 -format %Y} 1970
expect vorn_library {file tail $::vorn::vorn(library)} vorn2.0.1
expect vorn_init {file tail $::vorn::vorn(init)} init.tcl
expect kit_package {package require vorn::kit} 0.1
expect starkit_package {package require starkit} 0.1
expect startup {::vorn::vorn mode} none
expect rcfile {file tail $tcl_rcFileName} vornrc.tcl
expect interactive {set tcl_interactive} 0
expect tk_scripts {llength [glob -nocomplain -directory [file dirname $tcl_library] tk*/tk.tcl]} 1
expect child_interp {interp create c; set r [c eval {list [info exists ::vorn::vorn(library)] [file tail [info library]]}]; interp delete c; set r} [list 1 [file tail $tcl_library]]
puts "all library checks passed"
