# starkit.tcl -- the conventional starkit procedures over the engine's
# archives: an application that calls starkit::startup finds its top
# directory whether it runs from a kit or from an unpacked directory.

namespace eval ::starkit {
    variable topdir ""
    variable mode ""
}

# Sets starkit::topdir to the directory of the calling script and answers how
# it runs: "starkit" from a mounted archive, "unwrapped" from a directory with
# main.tcl, else "sourced".
proc ::starkit::startup {} {
    variable topdir
    variable mode
    set script [info script]
    if {$script eq ""} {
        set script [::vorn::vorn startup]
    }
    set topdir [file dirname [file normalize $script]]
    set vfs [::vorn::vorn vfspath]
    if {[string match $vfs/* $topdir]} {
        set mode starkit
    } elseif {[file tail $script] eq "main.tcl"} {
        set mode unwrapped
    } else {
        set mode sourced
    }
    autoextend [file join $topdir lib]
    return $mode
}

# Adds a directory to auto_path (when it exists and is not there yet) and
# answers whether it was added.
proc ::starkit::autoextend {dir} {
    set dir [file normalize $dir]
    if {![file isdirectory $dir] || $dir in $::auto_path} {
        return 0
    }
    lappend ::auto_path $dir
    return 1
}

# The platform name used for binary package directories, e.g. linux-x86_64.
proc ::starkit::platform {} {
    set os [string tolower $::tcl_platform(os)]
    set machine $::tcl_platform(machine)
    if {[string match i?86 $machine]} {
        set machine ix86
    } elseif {$machine eq "amd64"} {
        set machine x86_64
    }
    return $os-$machine
}

package provide starkit 0.1
