# assocmgr.tcl -- package vorn::dialog::assocmgr: the file-association
# manager: the engine's extensions with the program that opens each now,
# for this user or for all users, changed through vorn::associate.
#
#   ::vorn::dialog::assocmgr::show ?path?   answers path
#   ::vorn::dialog::assocmgr::refresh       fills the list again

package require Tk
package require vorn::associate

namespace eval ::vorn::dialog::assocmgr {
    variable window .vornAssocmgr
    variable allusers 0
    variable status ""
}

proc ::vorn::dialog::assocmgr::show {{path .vornAssocmgr}} {
    variable window
    if {[winfo exists $window]} {
        wm deiconify $window
        raise $window
        return $window
    }
    set window $path
    toplevel $path
    wm title $path "Vorn file associations"
    ttk::treeview $path.list -columns {type default} -height 6 -selectmode browse
    $path.list heading #0 -text Extension
    $path.list heading type -text "MIME type"
    $path.list heading default -text "Opened by"
    ttk::checkbutton $path.all -text "For all users" -variable ::vorn::dialog::assocmgr::allusers \
        -command ::vorn::dialog::assocmgr::refresh
    ttk::frame $path.buttons
    ttk::button $path.buttons.set -text "Open with Vorn" -command {::vorn::dialog::assocmgr::Change set}
    ttk::button $path.buttons.delete -text "Remove" -command {::vorn::dialog::assocmgr::Change delete}
    pack $path.buttons.set $path.buttons.delete -side left -padx 2
    ttk::label $path.status -textvariable ::vorn::dialog::assocmgr::status
    pack $path.list -fill both -expand 1 -padx 4 -pady 4
    pack $path.all -anchor w -padx 4
    pack $path.buttons -pady 4
    pack $path.status -anchor w -padx 4
    refresh
    return $path
}

proc ::vorn::dialog::assocmgr::Scope {} {
    variable allusers
    return [expr {$allusers ? "-allusers" : ""}]
}

proc ::vorn::dialog::assocmgr::refresh {} {
    variable window
    set selected [$window.list selection]
    $window.list delete [$window.list children {}]
    dict for {ext type} [::vorn::associate::extensions] {
        if {[catch {::vorn::associate::read $ext {*}[Scope]} current]} {
            set current "?"
        }
        $window.list insert {} end -id $ext -text $ext -values [list $type $current]
    }
    if {$selected ne "" && [$window.list exists $selected]} {
        $window.list selection set $selected
    }
}

proc ::vorn::dialog::assocmgr::Change {action} {
    variable window
    variable status
    set ext [$window.list selection]
    if {$ext eq ""} {
        set status "choose an extension first"
        return
    }
    if {[catch {::vorn::associate::$action $ext {*}[Scope]} message]} {
        set status $message
    } else {
        set status "$ext: done"
    }
    refresh
}

package provide vorn::dialog::assocmgr 0.1
