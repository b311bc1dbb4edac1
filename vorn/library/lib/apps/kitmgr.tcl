# kitmgr.tcl -- package vorn::dialog::kitmgr: the kit manager dialog over
# vorn::kit: wrap a folder into a kit (optionally after a runtime and with a
# pass phrase), unwrap a kit into a folder, list a kit's members.
#
#   ::vorn::dialog::kitmgr::show ?path?                 answers path
#   ::vorn::dialog::kitmgr::wrap dir kit ?passphrase?   answers the kit
#   ::vorn::dialog::kitmgr::unwrap kit dir ?passphrase? answers dir
#   ::vorn::dialog::kitmgr::list kit ?passphrase?       the members, also shown
#
# The commands are what the dialog's buttons run; a failure is shown in the
# dialog's status line and raised to the caller.

package require Tk
package require vorn::kit

namespace eval ::vorn::dialog::kitmgr {
    variable window .vornKitmgr
    variable folder ""
    variable kit ""
    variable passphrase ""
    variable runtime ""
    variable status ""
}

proc ::vorn::dialog::kitmgr::show {{path .vornKitmgr}} {
    variable window
    if {[winfo exists $window]} {
        wm deiconify $window
        raise $window
        return $window
    }
    set window $path
    toplevel $path
    wm title $path "Vorn kit manager"
    set row 0
    foreach {name label} {folder Folder kit Kit runtime Runtime passphrase "Pass phrase"} {
        ttk::label $path.l$name -text $label
        ttk::entry $path.$name -textvariable ::vorn::dialog::kitmgr::$name -width 48
        grid $path.l$name $path.$name -sticky we -padx 4 -pady 2
        incr row
    }
    $path.passphrase configure -show *
    ttk::frame $path.buttons
    foreach {name label command} {
        wrap Wrap {::vorn::dialog::kitmgr::Run wrap}
        unwrap Unwrap {::vorn::dialog::kitmgr::Run unwrap}
        list List {::vorn::dialog::kitmgr::Run list}
    } {
        ttk::button $path.buttons.$name -text $label -command $command
        pack $path.buttons.$name -side left -padx 2
    }
    grid $path.buttons - -pady 4
    listbox $path.members -height 12
    grid $path.members - -sticky news -padx 4
    ttk::label $path.status -textvariable ::vorn::dialog::kitmgr::status
    grid $path.status - -sticky w -padx 4
    grid columnconfigure $path 1 -weight 1
    grid rowconfigure $path [expr {$row + 1}] -weight 1
    return $path
}

# Runs one button's action with the entries' values, reporting in the
# status line.
proc ::vorn::dialog::kitmgr::Run {action} {
    variable folder
    variable kit
    variable passphrase
    variable status
    try {
        switch -- $action {
            wrap { wrap $folder $kit $passphrase }
            unwrap { unwrap $kit $folder $passphrase }
            list { list $kit $passphrase }
        }
    } on error message {
        set status $message
    }
}

proc ::vorn::dialog::kitmgr::Show {members} {
    variable window
    if {[winfo exists $window.members]} {
        $window.members delete 0 end
        foreach member $members {
            $window.members insert end $member
        }
    }
}

proc ::vorn::dialog::kitmgr::wrap {dir kit {passphrase ""}} {
    variable runtime
    variable status
    set options {}
    if {$runtime ne ""} {
        lappend options -runtime $runtime
    }
    if {$passphrase ne ""} {
        lappend options -passphrase $passphrase
    }
    set status "wrapping $dir"
    ::vorn::kit::wrap $dir $kit {*}$options
    set status "wrote $kit"
    Show [::vorn::kit::list $kit {*}[PassOptions $passphrase]]
    set warnings [::vorn::kit::warnings $dir $kit {*}$options]
    if {[llength $warnings]} {
        set status "wrote $kit; [join $warnings {; }]"
    }
    return $kit
}

# The options of vorn::kit's list and unwrap for a pass phrase ("": none).
proc ::vorn::dialog::kitmgr::PassOptions {passphrase} {
    return [expr {$passphrase eq "" ? {} : [::list -passphrase $passphrase]}]
}

proc ::vorn::dialog::kitmgr::unwrap {kit dir {passphrase ""}} {
    variable status
    ::vorn::kit::unwrap $kit $dir {*}[PassOptions $passphrase]
    set status "unwrapped $kit into $dir"
    return $dir
}

proc ::vorn::dialog::kitmgr::list {kit {passphrase ""}} {
    variable status
    set members [::vorn::kit::list $kit {*}[PassOptions $passphrase]]
    Show $members
    set status "[llength $members] members"
    return $members
}

package provide vorn::dialog::kitmgr 0.1
