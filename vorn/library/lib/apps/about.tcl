# about.tcl -- package vorn::dialog::about: the about dialog: the engine's
# version, the Tcl and Tk patch levels, the packages loaded in the main
# interpreter and the library's credits (assets/CREDITS.md).
#
#   ::vorn::dialog::about::show ?path?   opens (or raises) it; answers path
#   ::vorn::dialog::about::content       what it shows, as text

package require Tk

namespace eval ::vorn::dialog::about {}

proc ::vorn::dialog::about::credits {} {
    set file [file join $::vorn::vorn(library) assets CREDITS.md]
    if {[catch {open $file r} channel]} {
        return ""
    }
    fconfigure $channel -encoding utf-8
    try {
        return [read $channel]
    } finally {
        close $channel
    }
}

proc ::vorn::dialog::about::content {} {
    set lines [list "vorn [::vorn::vorn release]" "Tcl [info patchlevel]"]
    if {![catch {package present Tk} tk]} {
        lappend lines "Tk [set ::tk_patchLevel]"
    }
    lappend lines "" "Loaded packages:"
    foreach name [lsort -dictionary [package names]] {
        if {![catch {package present $name} version]} {
            lappend lines "  $name $version"
        }
    }
    lappend lines "" [credits]
    return [join $lines \n]
}

proc ::vorn::dialog::about::show {{path .vornAbout}} {
    if {[winfo exists $path]} {
        wm deiconify $path
        raise $path
        return $path
    }
    toplevel $path
    wm title $path "About Vorn"
    ttk::label $path.title -text "vorn [::vorn::vorn release]" -font TkHeadingFont
    text $path.text -width 64 -height 20 -wrap word -yscrollcommand [list $path.bar set]
    ttk::scrollbar $path.bar -command [list $path.text yview]
    ttk::button $path.close -text Close -command [list destroy $path]
    $path.text insert end [content]
    $path.text configure -state disabled
    grid $path.title - -sticky w -padx 8 -pady 4
    grid $path.text $path.bar -sticky news
    grid $path.close - -pady 6
    grid columnconfigure $path 0 -weight 1
    grid rowconfigure $path 1 -weight 1
    bind $path <Escape> [list destroy $path]
    return $path
}

package provide vorn::dialog::about 0.1
