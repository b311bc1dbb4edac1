# init.tcl -- the engine's library initialisation, sourced by the preinit
# script of every interpreter before Tcl's own init.tcl. It mounts the ZIP
# archives found in the library directories, sets the encoding search path
# and auto_path (::vorn::InitLibrary, a command of the vorn package: the
# library itself, lib beside the executable, and lib or lib/vorn beside the
# executable's directory unless the executable is a system one), and
# defines the ::vorn helper procedures. It runs before Tcl's init.tcl: only
# built-in commands are available here.

namespace eval ::vorn {
    variable vorn
    set vorn(init) [info script]
}

# Why a native file found beside the executable must not be used, or "" when
# it may: as ssh does with its configuration, it must belong to the running
# user or root, and neither it nor its directory may be writable by group or
# others. Otherwise whoever could change it would run code with the rights
# of whoever starts the engine. Files inside the engine's own archives are
# not native and always trusted.
proc ::vorn::Untrusted {path} {
    if {[lindex [file system $path] 0] ne "native"} {
        return ""
    }
    if {[catch {file stat $path info}]} {
        return "it cannot be examined"
    }
    if {!([file owned $path] || $info(uid) == 0)} {
        return "it belongs to another user"
    }
    if {$info(mode) & 0o022} {
        return "it is writable by group or others"
    }
    if {[catch {file stat [file dirname [file normalize $path]] info}]} {
        return "its directory cannot be examined"
    }
    if {$info(mode) & 0o022} {
        return "its directory is writable by group or others"
    }
    return ""
}

# Answers whether a file beside the executable may be used; when not, says
# why on standard error (one line).
proc ::vorn::Trusted {path} {
    set why [Untrusted $path]
    if {$why eq ""} {
        return 1
    }
    # Without a usable standard error (a desktop launch) the file is still
    # ignored; there is nowhere else to say so this early.
    catch {puts stderr "vorn: ignoring $path: $why"}
    return 0
}

# Mounts every .zip and .ztk archive of dirs at <vfs>/automount/<name> (with
# #1, #2, ... appended when the name is taken) and answers the encoding
# directories of what was mounted. ::vorn::InitLibrary calls it when one of
# the directories holds such an archive. An archive that does not mount, or that
# fails the ownership and permission test of ::vorn::Untrusted, is skipped.
proc ::vorn::AutoMount {dirs} {
    set encodings {}
    set base [file join [::vorn::vorn vfspath] automount]
    foreach dir $dirs {
        if {![file isdirectory $dir]} {
            continue
        }
        foreach archive [lsort [glob -nocomplain -types f -directory $dir *.zip *.ztk]] {
            set name [file rootname [file tail $archive]]
            set point [file join $base $name]
            set n 0
            while {[file exists $point]} {
                set point [file join $base "$name#[incr n]"]
            }
            if {![Trusted $archive] || [catch {::zvfs::mount $archive $point}]} {
                continue
            }
            if {[file isdirectory [file join $point encoding]]} {
                lappend encodings [file join $point encoding]
            }
        }
    }
    return $encodings
}

# Adds the contributed libraries to auto_path.
proc ::vorn::contrib {} {
    variable vorn
    set dir [file join $vorn(library) contrib]
    if {[file isdirectory $dir] && $dir ni $::auto_path} {
        lappend ::auto_path $dir
    }
    return $dir
}

# Runs a script or a kit (a ZIP archive with main.tcl) in the main
# interpreter, with argv0, argv and argc set for it. One process runs a
# given application: when another process already holds the application's
# path as its id, it is asked to come forward and nothing runs here. Kits
# are mounted at <vfs>/run/<name>. Kits from the network are refused until
# the engine can fetch them over verified TLS.
proc ::vorn::run {app args} {
    if {[regexp -nocase {^[a-z][a-z0-9+.-]*://} $app]} {
        return -code error "cannot run \"$app\": fetching kits over the network is not available"
    }
    set path [file normalize $app]
    if {![file isfile $path]} {
        return -code error "couldn't read file \"$app\": no such file"
    }
    if {![catch {::vorn::vorn appfind $path}]} {
        return
    }
    # The application's identity is a convenience of the single-instance
    # lookup; a script runs the same without one.
    catch {::vorn::vorn appid $path}
    set script $path
    if {[string tolower [file extension $path]] ne ".tcl"} {
        set point [file join [::vorn::vorn vfspath] run [file rootname [file tail $path]]]
        if {[file isfile [file join $point main.tcl]]
                || (![catch {load {} zvfs}] && ![catch {::zvfs::mount $path $point}])} {
            set script [file join $point main.tcl]
        }
    }
    set ::argv0 $path
    set ::argv $args
    set ::argc [llength $args]
    uplevel #0 [list source $script]
}

# Fits a toplevel to the screen on small devices; nothing to do on a desktop.
proc ::vorn::autofit {{window .}} {
    return
}

# Manages new toplevels full-screen on small devices; nothing to do on a
# desktop.
proc ::vorn::automanage {args} {
    return
}

# X11 settings: the locale and keysym paths are the system's own here.
proc ::vorn::x11init {} {
    return
}

# The archive file the startup script was read from, or "" when it was not
# read from an archive.
proc ::vorn::startkit {} {
    set script [::vorn::vorn startup]
    if {$script eq "" || [catch {load {} zvfs}]} {
        return ""
    }
    set info [::zvfs::info $script]
    if {![dict exists $info -archive]} {
        return ""
    }
    set mount [::zvfs::mount [dict get $info -archive]]
    if {[dict exists $mount -file]} {
        return [dict get $mount -file]
    }
    return ""
}

# Called once the application is up; nothing to do.
proc ::vorn::postInit {args} {
    return
}

::vorn::InitLibrary
