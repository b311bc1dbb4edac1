# vconsole.tcl -- package vorn::console: the engine's console window, run
# in Tk's console interpreter (loaded by the engine's console.tcl in place
# of Tk's console script). An activity bar on the left and a notebook of
# activity pages beside it, in the jovui toolkit's light or dark theme.
# The nine activities live in lib/activity/<name>/<name>.tcl, each a
# namespace ::vorn::gui::activity::<name> with create, register and the
# life-cycle handlers; a page is loaded only when first opened. The console
# activity is the Tcl console page (commands evaluated in the main
# interpreter through consoleinterp, a history walked with Up and Down, Tab
# completion of Tcl commands, standard output and error shown in their own
# colours); the editor activity opens, saves and runs a script.
# ::vorn::console::console answers show, hide and title for the engine's
# wrapper of the main interpreter's console command.
# When the property keys of ::vorn::vorn ask for them, it starts the httpd
# and remote shell services in the main interpreter. The console's own
# events go to the engine's log at debug priority.

package require Tk
lappend auto_path [file join [file dirname [file dirname [file normalize [info script]]]] contrib jovtcl]
package require jovui

namespace eval ::vorn::console {
    variable history {}     ;# commands entered, oldest first, each once
    variable position 0     ;# history walk position; [llength $history] is the new line
    variable draft ""       ;# the line being typed while the history is walked
    variable file ""        ;# the editor page's file
    variable text .pages.console.text
    variable editor .pages.editor.text
    variable library [file dirname [file normalize [info script]]]
    # The activities in the bar's order, with their icons (lib/res) and titles.
    variable activities {
        console console Console
        editor edit Editor
        home home Home
        settings settings Settings
        imvara image Imvara
        camera camera Camera
        scene scene Scene
        viewer viewer Viewer
        vision vision Vision
    }
    variable settings [dict create theme light]
    variable pending {}     ;# output that came before the console page
    variable mainHidden 0   ;# the main window was withdrawn while empty
}

# A line in the engine's log at debug priority (through the main
# interpreter's ::vorn::vorn); nothing when that is not there.
proc ::vorn::console::log {message} {
    catch {consoleinterp eval [list ::vorn::vorn log -debug -tag vorn::console -- %s $message]}
}

# Builds the window, opens the console activity and shows the first prompt.
proc ::vorn::console::init {} {
    variable activities
    wm title . "Vorn console"
    wm geometry . 900x640
    wm protocol . WM_DELETE_WINDOW ::vorn::console::Close
    LoadSettings
    ::jovui::theme use [dict get $::vorn::console::settings theme]
    ::jovui::activitybar .bar -orient vertical -command ::vorn::console::Open
    ttk::frame .pages
    pack .bar -side left -fill y
    pack .pages -side left -fill both -expand 1
    foreach {name icon title} $activities {
        .bar add $name -icon $icon -text $title
    }
    bind .pages <<JovuiTheme>> ::vorn::console::Recoloured
    # The console page opens once the start-up is through, so its life
    # cycle reaches the log at the priority the rc file chose.
    after idle {.bar select console}
    after idle ::vorn::console::StartServices
}

# The settings file of the console: the theme, nothing secret.
proc ::vorn::console::SettingsFile {} {
    if {[info exists ::env(XDG_CONFIG_HOME)] && $::env(XDG_CONFIG_HOME) ne ""} {
        set base $::env(XDG_CONFIG_HOME)
    } elseif {[info exists ::env(HOME)]} {
        set base [file join $::env(HOME) .config]
    } else {
        return ""
    }
    return [file join $base vorn console.conf]
}

proc ::vorn::console::LoadSettings {} {
    variable settings
    set path [SettingsFile]
    if {$path eq "" || ![file readable $path]} {
        return
    }
    if {[catch {
        set channel [open $path r]
        set data [read $channel]
        close $channel
        if {[dict exists $data theme] && [dict get $data theme] in [::jovui::theme names]} {
            dict set settings theme [dict get $data theme]
        }
    } message]} {
        log "settings not read: $message"
    }
}

# Writes the settings (only the keys of $settings, never a pass phrase)
# through a new file renamed into place.
proc ::vorn::console::SaveSettings {} {
    variable settings
    set path [SettingsFile]
    if {$path eq ""} {
        return
    }
    if {[catch {
        file mkdir [file dirname $path]
        set channel [open $path.new w 0600]
        puts $channel [dict filter $settings key theme]
        close $channel
        file rename -force $path.new $path
    } message]} {
        log "settings not saved: $message"
    }
}

# Switches the theme of the window (the settings activity calls it).
proc ::vorn::console::theme {name} {
    variable settings
    ::jovui::theme use $name
    dict set settings theme $name
    SaveSettings
    log "theme $name"
    return $name
}

# Colours the console's text tags for the theme in use.
proc ::vorn::console::Recoloured {} {
    variable text
    if {![winfo exists $text]} {
        return
    }
    set dark [expr {[::jovui::theme current] eq "dark"}]
    $text tag configure stdout -foreground [::jovui::theme color foreground]
    $text tag configure stderr -foreground [expr {$dark ? "#f28b82" : "red3"}]
    $text tag configure result -foreground [expr {$dark ? "#8ab4f8" : "blue4"}]
    $text tag configure prompt -foreground [::jovui::theme color muted]
}

# Opens an activity (the activity bar's command): its script is sourced on
# first use, then create (with the page to fill) and register run, then it
# is shown through jovui, which hides the one shown before. An activity
# whose script fails shows the reason on its page.
proc ::vorn::console::Open {name} {
    log "open $name"
    set page .pages.$name
    if {![winfo exists $page]} {
        ttk::frame $page
        if {[catch {Load $name $page} message]} {
            # The page says why; the activity stays in the bar and the
            # model (its own handlers are not called again).
            log "activity $name failed: $message"
            foreach child [winfo children $page] { destroy $child }
            ::jovui::label $page.why -style error -text "The $name activity cannot run here: $message"
            pack $page.why -padx 12 -pady 12 -anchor nw
            # The failed activity may not have made its namespace.
            catch {namespace delete ::vorn::gui::activity::$name}
            set handlers {}
            foreach event {show hide pause resume close} {
                lappend handlers -$event [list ::vorn::console::Lifecycle $name $event]
            }
            ::jovui::activity register $name {*}$handlers
        }
    }
    foreach other [pack slaves .pages] {
        pack forget $other
    }
    pack $page -fill both -expand 1
    if {[::jovui::activity names] ne "" && $name in [::jovui::activity names]} {
        ::jovui::activity show $name
    }
}

proc ::vorn::console::Load {name page} {
    variable library
    set ns ::vorn::gui::activity::$name
    if {[namespace which ${ns}::create] eq ""} {
        uplevel #0 [list source [file join $library activity $name $name.tcl]]
    }
    Lifecycle $name create $page
    Lifecycle $name register
    set handlers {}
    foreach event {show hide pause resume close} {
        lappend handlers -$event [list ::vorn::console::Lifecycle $name $event]
    }
    ::jovui::activity register $name {*}$handlers
}

# Runs one life-cycle handler of an activity (when it has one) and logs it.
# jovui appends the activity's name, which the handlers do not take.
proc ::vorn::console::Lifecycle {name event args} {
    if {$event in {show hide pause resume close}} {
        set args {}
    }
    log "activity $name $event"
    set handler ::vorn::gui::activity::${name}::$event
    if {[namespace which $handler] ne ""} {
        $handler {*}$args
    }
}

# The window's close button: while the main interpreter's window holds
# nothing of its own, the console is the application, so every open
# activity is closed and the application exits; otherwise the console is
# only hidden.
proc ::vorn::console::Close {} {
    if {[catch {consoleinterp eval {expr {[winfo exists .] && [llength [winfo children .]] > 0}}} own]} {
        set own 0
    }
    if {$own} {
        ::vorn::console::console hide
        return
    }
    if {[catch {::jovui::activity closeall} message]} {
        log "closing the activities: $message"
    }
    log "console closed"
    consoleinterp eval exit
}

# Starts, in the main interpreter, the services the property keys of
# ::vorn::vorn ask for (vorn.services.httpd.start and
# vorn.services.remoteshell.start). The remote shell has no built-in pass
# phrase: without one chosen by the user it stays off, and a line in the
# engine's log says why. Failures are logged, never raised.
proc ::vorn::console::StartServices {} {
    if {[catch {consoleinterp eval {::vorn::vorn property}} properties] ||
        [catch {dict size $properties}]} {
        return
    }
    foreach {key service start} {
        vorn.services.httpd.start httpd {::vorn::service::httpd::start}
        vorn.services.remoteshell.start telnetd {::vorn::service::telnetd::start}
    } {
        if {![dict exists $properties $key] || ![string is true -strict [dict get $properties $key]]} {
            continue
        }
        set script [list apply {{service start} {
            package require vorn::service::$service
            {*}$start
        }} $service $start]
        if {[catch {consoleinterp eval $script} message]} {
            # The console's own interpreter may lack the log command (the
            # engine's package not loaded there); the service just does not start.
            catch {consoleinterp eval [list ::vorn::vorn log -warning -tag vorn::console -- %s "$service not started: $message"]}
        }
    }
}

# Typing lands in the input line, never in the transcript above it.
proc ::vorn::console::KeepInput {w} {
    if {[$w compare insert < promptEnd]} {
        $w mark set insert end
    }
}

# Output goes in at the mark "output": the start of the prompt's line while
# the console waits, the end while a command runs.
proc ::vorn::console::Prompt {{continuation 0}} {
    variable text
    if {!$continuation} {
        $text insert end "% " prompt
    }
    $text mark set output "end-1c linestart"
    $text mark gravity output right
    $text mark set promptEnd end-1c
    $text mark gravity promptEnd left
    $text mark set insert end
    $text see end
}

# The text typed since the prompt.
proc ::vorn::console::Input {} {
    variable text
    return [$text get promptEnd end-1c]
}

# Enter: a complete command goes to the main interpreter (recorded in its
# history); its result or error is shown; an open command continues.
proc ::vorn::console::Invoke {} {
    variable text
    variable history
    variable position
    set command [Input]
    $text insert end \n
    $text mark set insert end
    $text see end
    if {![info complete $command\n]} {
        # The command goes on on the next line: the input keeps its start,
        # so that Enter at its end sends every line typed since the prompt.
        return
    }
    if {[string trim $command] ne ""} {
        set at [lsearch -exact $history $command]
        if {$at >= 0} {
            set history [lreplace $history $at $at]
        }
        lappend history $command
    }
    set position [llength $history]
    $text mark set output end-1c
    # Recorded in the main interpreter's history, then evaluated there:
    # `consoleinterp record` would report an error as a result.
    catch {consoleinterp eval [list history add $command]}
    set code [catch {consoleinterp eval $command} result]
    ShowMain
    if {$result ne ""} {
        $text insert end $result\n [expr {$code == 1 ? "stderr" : "result"}]
    }
    Prompt
}

# The main interpreter's window, withdrawn at start-up while it was empty
# (so that it does not lie over the console), is shown once a command has
# put something in it (or left as it is once shown another way).
proc ::vorn::console::ShowMain {} {
    variable mainHidden
    if {!$mainHidden} {
        return
    }
    if {[catch {consoleinterp eval {
        if {![winfo exists .] || [wm state .] ne "withdrawn"} {
            expr 1
        } elseif {[llength [winfo children .]] > 0} {
            wm deiconify .
            expr 1
        } else {
            expr 0
        }
    }} shown] || $shown} {
        set mainHidden 0
    }
}

# Up (-1) and Down (1): the history entries in place of the input.
proc ::vorn::console::Walk {step} {
    variable text
    variable history
    variable position
    variable draft
    set next [expr {$position + $step}]
    if {$next < 0 || $next > [llength $history]} {
        bell
        return
    }
    if {$position == [llength $history]} {
        set draft [Input]
    }
    set position $next
    set line [expr {$next == [llength $history] ? $draft : [lindex $history $next]}]
    $text delete promptEnd end-1c
    $text insert end $line
    $text mark set insert end
    $text see end
}

# Tab: completes the command name being typed from the main interpreter's
# commands; several candidates are listed and their common start inserted.
proc ::vorn::console::Complete {} {
    variable text
    set before [$text get promptEnd insert]
    if {![regexp {([^\s\[\{;]*)$} $before -> word] || $word eq ""} {
        return
    }
    set found [lsort -unique [consoleinterp eval [list info commands $word*]]]
    if {[llength $found] == 0} {
        bell
        return
    }
    set common [lindex $found 0]
    foreach name $found {
        while {![string match [string map {* \\* ? \\? [ \\[ \\ \\\\} $common]* $name]} {
            set common [string range $common 0 end-1]
        }
    }
    if {[llength $found] > 1} {
        set input [Input]
        $text delete promptEnd end-1c
        $text insert end [join $found "  "]\n prompt
        Prompt
        $text insert end $input
    }
    $text insert insert [string range $common [string length $word] end]
}

# Output of the main interpreter's standard channels, above the input line.
proc ::tk::ConsoleOutput {dest string} {
    set text $::vorn::console::text
    if {![winfo exists $text]} {
        lappend ::vorn::console::pending $dest $string
        return
    }
    $text insert output $string $dest
    $text see end
}

# The main interpreter went: the open activities are closed and the
# console goes with it.
proc ::tk::ConsoleExit {} {
    catch {::jovui::activity closeall}
    destroy .
}

proc ::vorn::console::OpenFile {} {
    variable editor
    variable file
    set name [tk_getOpenFile -filetypes {{{Tcl scripts} .tcl} {{All files} *}}]
    if {$name eq ""} {
        return
    }
    set channel [open $name r]
    set content [read $channel]
    close $channel
    $editor delete 1.0 end
    $editor insert end $content
    set file $name
}

proc ::vorn::console::Save {} {
    variable editor
    variable file
    set name $file
    if {$name eq ""} {
        set name [tk_getSaveFile -defaultextension .tcl]
    }
    if {$name eq ""} {
        return
    }
    set channel [open $name w]
    puts -nonewline $channel [$editor get 1.0 end-1c]
    close $channel
    set file $name
}

# Runs the editor's script in the main interpreter; its result or error
# appears on the console page.
proc ::vorn::console::Run {} {
    variable editor
    variable text
    set code [catch {consoleinterp eval [$editor get 1.0 end-1c]} result]
    ShowMain
    if {$result ne ""} {
        $text insert output $result\n [expr {$code == 1 ? "stderr" : "result"}]
    }
    .bar select console
    $text see end
}

# show, hide and title, as asked by the main interpreter's console command.
proc ::vorn::console::console {option args} {
    switch -- $option {
        show {
            wm deiconify .
            raise .
            # The activity shown goes on where it paused.
            if {[::jovui::activity active] ne ""} {
                ::jovui::activity resume [::jovui::activity active]
            }
            # Focus fails while the window is not viewable; typing then focuses it.
            catch {focus $::vorn::console::text}
            return
        }
        hide {
            # The activity shown pauses (a camera stops drawing) while the
            # window is away.
            if {[::jovui::activity active] ne ""} {
                ::jovui::activity pause [::jovui::activity active]
            }
            wm withdraw .
            return
        }
        title {
            if {[llength $args] > 1} {
                return -code error "wrong # args: should be \"console title ?title?\""
            }
            if {[llength $args]} {
                wm title . [lindex $args 0]
            }
            return [wm title .]
        }
        default {
            return -code error "bad option \"$option\": must be hide, show or title"
        }
    }
}

package provide vorn::console 0.2
