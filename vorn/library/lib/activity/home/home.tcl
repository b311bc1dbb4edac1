# home.tcl -- the home activity: about the engine, the credits
# (assets/CREDITS.md), the packages and runtime of the main interpreter,
# and the Thread workers that exist.

namespace eval ::vorn::gui::activity::home {
    variable page ""
}

proc ::vorn::gui::activity::home::create {page} {
    set ::vorn::gui::activity::home::page $page
    ::jovui::tabs $page.tabs
    pack $page.tabs -fill both -expand 1
    foreach {name title} {about About credits Credits packages Packages runtime Runtime} {
        set tab [$page.tabs add $name $title]
        text $tab.t -wrap word -borderwidth 0 -highlightthickness 0 -height 20 \
            -yscrollcommand [list $tab.s set]
        ttk::scrollbar $tab.s -command [list $tab.t yview]
        pack $tab.s -side right -fill y
        pack $tab.t -side left -fill both -expand 1
        ::jovui::Recolour $tab.t
    }
    ::jovui::button $page.refresh -text Refresh -command ::vorn::gui::activity::home::Fill
    pack $page.refresh -side bottom -anchor e -padx 6 -pady 4
}

proc ::vorn::gui::activity::home::register {} {}

proc ::vorn::gui::activity::home::show {} {
    Fill
}

proc ::vorn::gui::activity::home::Main {script} {
    return [consoleinterp eval $script]
}

proc ::vorn::gui::activity::home::Put {name content} {
    variable page
    set t $page.tabs.n.$name.t
    $t configure -state normal
    $t delete 1.0 end
    $t insert end $content
    $t configure -state disabled
}

# Fills the four tabs from the main interpreter as it is now.
proc ::vorn::gui::activity::home::Fill {} {
    set facts [Main {
        set facts [list tcl [info patchlevel] tk [package provide Tk]]
        foreach key {patchlevel vfspath librarypath} {
            if {![catch {::vorn::vorn $key} value]} {
                lappend facts $key $value
            }
        }
        set facts
    }]
    set about "Vorn [expr {[dict exists $facts patchlevel] ? [dict get $facts patchlevel] : ""}]\n"
    append about "A single-executable Tcl/Tk engine with its own script library.\n\n"
    append about "Tcl [dict get $facts tcl], Tk [dict get $facts tk]\n"
    foreach {key title} {vfspath "Virtual file system" librarypath "Library path"} {
        if {[dict exists $facts $key]} {
            append about "$title: [dict get $facts $key]\n"
        }
    }
    Put about $about

    set credits [file join $::vorn::console::library .. assets CREDITS.md]
    if {[catch {
        set channel [open $credits r]
        fconfigure $channel -encoding utf-8
        set text [read $channel]
        ::close $channel
    } message]} {
        set text "The credits cannot be read: $message"
    }
    Put credits $text

    set packages [Main {
        lmap name [lsort [package names]] {
            set loaded [package provide $name]
            list $name $loaded [lsort -dictionary [package versions $name]]
        }
    }]
    set text ""
    foreach entry $packages {
        lassign $entry name loaded versions
        append text [format "%-28s %-10s %s\n" $name [expr {$loaded eq "" ? "-" : $loaded}] $versions]
    }
    Put packages "package                      loaded     available\n$text"

    set runtime ""
    if {![catch {Main {::vorn::vorn property}} properties]} {
        dict for {key value} $properties {
            append runtime [format "%-32s %s\n" $key $value]
        }
    }
    foreach {key script} {
        executable {info nameofexecutable}
        platform {array get ::tcl_platform}
        threads {package require Thread; list [thread::id] [thread::names]}
    } {
        if {[catch {Main $script} value]} {
            set value "($value)"
        }
        if {$key eq "threads"} {
            lassign $value self names
            append runtime "\nThread workers ([llength $names] threads, this one $self):\n"
            foreach id $names {
                append runtime "  $id[expr {$id eq $self ? "  (main)" : ""}]\n"
            }
        } elseif {$key eq "platform"} {
            dict for {k v} $value { append runtime [format "%-32s %s\n" tcl_platform($k) $v] }
        } else {
            append runtime [format "%-32s %s\n" $key $value]
        }
    }
    Put runtime $runtime
}
