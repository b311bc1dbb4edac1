# settings.tcl -- the settings activity: the console's theme, the file
# associations of the engine's files (vorn::associate), and start and stop
# of the httpd and remote-shell (telnetd) services in the main
# interpreter. The remote shell's pass phrase is asked for each time it
# starts and handed to the service only: it is never written anywhere.

namespace eval ::vorn::gui::activity::settings {
    variable page ""
    variable theme light
    variable answer ""
}

proc ::vorn::gui::activity::settings::create {page} {
    variable theme
    set ::vorn::gui::activity::settings::page $page
    set theme [::jovui::theme current]
    ::jovui::scrollarea $page.area -height 400
    pack $page.area -fill both -expand 1
    set c [$page.area content]

    ::jovui::card $c.theme -title Theme -text "The console's colours."
    ::jovui::radiogroup [$c.theme body].r -choices [::jovui::theme names] -orient horizontal \
        -variable ::vorn::gui::activity::settings::theme -command ::vorn::console::theme
    pack [$c.theme body].r -anchor w

    ::jovui::card $c.assoc -title "File associations" \
        -text "Which program opens the engine's kits and scripts (for this user)."
    set body [$c.assoc body]
    if {[catch {package require vorn::associate} message]} {
        ::jovui::label $body.none -style error -text "File associations are not available: $message"
        pack $body.none -anchor w
    } else {
        set row 0
        foreach {ext type} [::vorn::associate::extensions] {
            set key [string map {. _} $ext]
            ttk::label $body.l$key -text $ext -width 8
            ttk::label $body.v$key -width 40
            ttk::button $body.s$key -text Associate -command [list ::vorn::gui::activity::settings::Associate set $ext]
            ttk::button $body.d$key -text Remove -command [list ::vorn::gui::activity::settings::Associate delete $ext]
            grid $body.l$key $body.v$key $body.s$key $body.d$key -sticky w -padx 2 -pady 1
            incr row
        }
        Associations
    }

    ::jovui::card $c.services -title Services \
        -text "The web server and the remote Tcl shell of this engine, on 127.0.0.1."
    set body [$c.services body]
    foreach {name title} {httpd "Web server (httpd)" telnetd "Remote shell (telnetd)"} {
        ttk::label $body.l$name -text $title -width 24
        ttk::label $body.s$name -width 28
        ttk::button $body.start$name -text Start -command [list ::vorn::gui::activity::settings::Start $name]
        ttk::button $body.stop$name -text Stop -command [list ::vorn::gui::activity::settings::Stop $name]
        grid $body.l$name $body.s$name $body.start$name $body.stop$name -sticky w -padx 2 -pady 2
    }
    foreach w [list $c.theme $c.assoc $c.services] {
        pack $w -side top -fill x -padx 8 -pady 6
    }
}

proc ::vorn::gui::activity::settings::register {} {}

proc ::vorn::gui::activity::settings::show {} {
    variable theme
    set theme [::jovui::theme current]
    Services
}

proc ::vorn::gui::activity::settings::Body {card} {
    variable page
    return [[$page.area content].$card body]
}

proc ::vorn::gui::activity::settings::Associations {} {
    set body [Body assoc]
    foreach {ext type} [::vorn::associate::extensions] {
        if {[catch {::vorn::associate::read $ext} program]} {
            set program "($program)"
        }
        $body.v[string map {. _} $ext] configure -text [expr {$program eq "" ? "not associated" : $program}]
    }
}

proc ::vorn::gui::activity::settings::Associate {how ext} {
    if {[catch {::vorn::associate::$how $ext} message]} {
        ::vorn::console::log "association of $ext: $message"
        tk_messageBox -parent . -icon error -title "File associations" -message $message
    }
    Associations
}

# A service runs in the main interpreter, which loads its package.
proc ::vorn::gui::activity::settings::Service {name script} {
    return [consoleinterp eval [list apply {{name script} {
        package require vorn::service::$name
        namespace eval ::vorn::service::$name $script
    }} $name $script]]
}

proc ::vorn::gui::activity::settings::Services {} {
    set body [Body services]
    foreach name {httpd telnetd} {
        if {[catch {Service $name status} status]} {
            set text "unavailable: $status"
        } elseif {[dict get $status running]} {
            set text "running on [dict get $status address]:[dict get $status port]"
        } else {
            set text stopped
        }
        $body.s$name configure -text $text
    }
}

proc ::vorn::gui::activity::settings::Start {name} {
    set options {}
    if {$name eq "telnetd"} {
        set phrase [AskPassphrase]
        if {$phrase eq ""} {
            return
        }
        set options [list -passphrase $phrase]
        unset phrase
    }
    if {[catch {Service $name [list start {*}$options]} message]} {
        ::vorn::console::log "$name not started: $message"
        tk_messageBox -parent . -icon error -title Services -message "$name not started: $message"
    } else {
        ::vorn::console::log "$name started"
    }
    set options {}
    Services
}

proc ::vorn::gui::activity::settings::Stop {name} {
    if {[catch {Service $name stop} message]} {
        ::vorn::console::log "$name not stopped: $message"
    } else {
        ::vorn::console::log "$name stopped"
    }
    Services
}

# Asks for the remote shell's pass phrase in a modal window with a masked
# entry; answers it, or "" when cancelled.
proc ::vorn::gui::activity::settings::AskPassphrase {} {
    variable answer
    set w .passphrase
    destroy $w
    toplevel $w -class JovuiDialog
    wm title $w "Remote shell pass phrase"
    wm transient $w .
    ttk::frame $w.f -padding 12
    ttk::label $w.f.l -text "Pass phrase for the remote shell (not stored):"
    ttk::entry $w.f.e -show * -width 32
    ttk::frame $w.f.b
    ttk::button $w.f.b.ok -text Start -command [list ::vorn::gui::activity::settings::Answer $w 1]
    ttk::button $w.f.b.cancel -text Cancel -command [list ::vorn::gui::activity::settings::Answer $w 0]
    pack $w.f -fill both -expand 1
    pack $w.f.l -anchor w
    pack $w.f.e -fill x -pady 6
    pack $w.f.b -anchor e
    pack $w.f.b.ok $w.f.b.cancel -side left -padx 2
    bind $w.f.e <Return> [list ::vorn::gui::activity::settings::Answer $w 1]
    bind $w <Escape> [list ::vorn::gui::activity::settings::Answer $w 0]
    wm protocol $w WM_DELETE_WINDOW [list ::vorn::gui::activity::settings::Answer $w 0]
    ::jovui::Recolour $w
    update idletasks
    focus -force $w.f.e
    # A grab fails while another application holds one: the dialog still
    # works, only without the grab.
    catch {grab $w}
    set answer "\0"
    vwait ::vorn::gui::activity::settings::answer
    set phrase $answer
    set answer ""
    return $phrase
}

proc ::vorn::gui::activity::settings::Answer {w ok} {
    variable answer
    set answer [expr {$ok ? [$w.f.e get] : ""}]
    # The grab may not have been taken (see above).
    catch {grab release $w}
    destroy $w
}
