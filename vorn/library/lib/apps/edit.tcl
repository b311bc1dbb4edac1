# edit.tcl -- package vorn::dialog::edit: a tabbed text editor: each tab a
# file with its own undo history; open, save, save as, undo and find, from
# the tool bar, the keyboard or these commands.
#
#   ::vorn::dialog::edit::show ?path?           the editor window; answers path
#   ::vorn::dialog::edit::open file             a tab with the file; answers the tab
#   ::vorn::dialog::edit::new                   an empty tab; answers it
#   ::vorn::dialog::edit::textof tab            the tab's text widget
#   ::vorn::dialog::edit::save tab              writes the tab's file
#   ::vorn::dialog::edit::saveas tab file       writes it to file, which becomes the tab's
#   ::vorn::dialog::edit::undo tab
#   ::vorn::dialog::edit::find tab pattern      selects the next match; answers its index or ""
#   ::vorn::dialog::edit::current               the selected tab
#
# Files are read and written as UTF-8; a save writes a new file beside the
# old one and renames it into place, so a failed save leaves the old file.

package require Tk

namespace eval ::vorn::dialog::edit {
    variable window .vornEdit
    variable files {}     ;# tab -> file ("" for a new one)
    variable count 0
}

proc ::vorn::dialog::edit::show {{path .vornEdit}} {
    variable window
    if {[winfo exists $window]} {
        wm deiconify $window
        raise $window
        return $window
    }
    set window $path
    toplevel $path
    wm title $path "Vorn editor"
    ttk::frame $path.tools
    foreach {name label command} {
        open Open ::vorn::dialog::edit::OpenDialog
        save Save {::vorn::dialog::edit::save [::vorn::dialog::edit::current]}
        saveas "Save as" ::vorn::dialog::edit::SaveAsDialog
        undo Undo {::vorn::dialog::edit::undo [::vorn::dialog::edit::current]}
        find Find ::vorn::dialog::edit::FindNext
    } {
        ttk::button $path.tools.$name -text $label -command $command
        pack $path.tools.$name -side left
    }
    ttk::entry $path.tools.pattern -width 20
    pack $path.tools.pattern -side left -padx 4
    ttk::notebook $path.tabs
    pack $path.tools -fill x
    pack $path.tabs -fill both -expand 1
    bind $path <Control-s> {::vorn::dialog::edit::save [::vorn::dialog::edit::current]}
    bind $path <Control-o> ::vorn::dialog::edit::OpenDialog
    bind $path <Control-f> [list focus $path.tools.pattern]
    bind $path.tools.pattern <Return> ::vorn::dialog::edit::FindNext
    return $path
}

proc ::vorn::dialog::edit::Tab {name} {
    variable window
    variable count
    variable files
    show
    set tab $window.tabs.t[incr count]
    ttk::frame $tab
    text $tab.text -undo 1 -maxundo 0 -wrap none -yscrollcommand [list $tab.bar set]
    ttk::scrollbar $tab.bar -command [list $tab.text yview]
    pack $tab.bar -side right -fill y
    pack $tab.text -fill both -expand 1
    $window.tabs add $tab -text $name
    $window.tabs select $tab
    dict set files $tab ""
    return $tab
}

proc ::vorn::dialog::edit::new {} {
    return [Tab Untitled]
}

proc ::vorn::dialog::edit::open {file} {
    variable files
    set channel [::open $file r]
    try {
        fconfigure $channel -encoding utf-8
        set content [read $channel]
    } finally {
        close $channel
    }
    set tab [Tab [file tail $file]]
    $tab.text insert 1.0 $content
    $tab.text edit reset
    $tab.text edit modified 0
    dict set files $tab [file normalize $file]
    return $tab
}

proc ::vorn::dialog::edit::Known {tab} {
    variable files
    if {![dict exists $files $tab] || ![winfo exists $tab]} {
        return -code error "no editor tab \"$tab\""
    }
}

proc ::vorn::dialog::edit::textof {tab} {
    Known $tab
    return $tab.text
}

proc ::vorn::dialog::edit::current {} {
    variable window
    return [$window.tabs select]
}

proc ::vorn::dialog::edit::saveas {tab file} {
    variable files
    variable window
    Known $tab
    set temp $file.vorn-new
    try {
        set channel [::open $temp w]
        fconfigure $channel -encoding utf-8 -translation lf
        puts -nonewline $channel [$tab.text get 1.0 end-1c]
        close $channel
        file rename -force -- $temp $file
    } on error {message options} {
        # The write's own failure is reported; the channel may be closed
        # already, and the temporary file may not exist.
        catch {close $channel}
        catch {file delete -- $temp}
        return -options $options $message
    }
    dict set files $tab [file normalize $file]
    $window.tabs tab $tab -text [file tail $file]
    $tab.text edit modified 0
    return $file
}

proc ::vorn::dialog::edit::save {tab} {
    variable files
    Known $tab
    set file [dict get $files $tab]
    if {$file eq ""} {
        return [SaveAsDialog]
    }
    return [saveas $tab $file]
}

proc ::vorn::dialog::edit::undo {tab} {
    Known $tab
    # Nothing to undo is not an error for the menu entry.
    catch {$tab.text edit undo}
}

proc ::vorn::dialog::edit::find {tab pattern} {
    Known $tab
    if {$pattern eq ""} {
        return ""
    }
    set start [$tab.text index insert]
    set index [$tab.text search -nocase -count length -- $pattern "$start +1c" end]
    if {$index eq ""} {
        set index [$tab.text search -nocase -count length -- $pattern 1.0 end]
    }
    if {$index ne ""} {
        $tab.text tag remove sel 1.0 end
        $tab.text tag add sel $index "$index + $length chars"
        $tab.text mark set insert $index
        $tab.text see $index
    }
    return $index
}

proc ::vorn::dialog::edit::OpenDialog {} {
    variable window
    set file [tk_getOpenFile -parent $window]
    if {$file ne ""} {
        open $file
    }
}

proc ::vorn::dialog::edit::SaveAsDialog {} {
    variable window
    set tab [current]
    set file [tk_getSaveFile -parent $window]
    if {$file ne ""} {
        return [saveas $tab $file]
    }
    return ""
}

proc ::vorn::dialog::edit::FindNext {} {
    variable window
    set tab [current]
    if {$tab ne ""} {
        find $tab [$window.tools.pattern get]
    }
}

package provide vorn::dialog::edit 0.1
