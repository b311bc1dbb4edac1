# vconsole.tcl -- package vorn::console: the engine's console window, run
# in Tk's console interpreter (loaded by the engine's console.tcl in place
# of Tk's console script). A notebook with a console page (commands
# evaluated in the main interpreter through consoleinterp, a history walked
# with Up and Down, Tab completion of Tcl commands, standard output and
# error shown in their own colours) and an editor page (open, save and run
# a script). ::vorn::console::console answers show, hide and title for the
# engine's wrapper of the main interpreter's console command.
# When the property keys of ::vorn::vorn ask for them, it starts the httpd
# and remote shell services in the main interpreter.

package require Tk

namespace eval ::vorn::console {
    variable history {}     ;# commands entered, oldest first, each once
    variable position 0     ;# history walk position; [llength $history] is the new line
    variable draft ""       ;# the line being typed while the history is walked
    variable file ""        ;# the editor page's file
    variable text .pages.console.text
    variable editor .pages.editor.text
}

# Builds the window and shows the first prompt.
proc ::vorn::console::init {} {
    variable text
    variable editor
    wm title . "Vorn console"
    wm protocol . WM_DELETE_WINDOW {::vorn::console::console hide}
    ttk::notebook .pages
    pack .pages -fill both -expand 1

    ttk::frame .pages.console
    text $text -wrap char -undo 0 -width 80 -height 24 -font TkFixedFont \
        -yscrollcommand {.pages.console.scroll set}
    ttk::scrollbar .pages.console.scroll -command [list $text yview]
    pack .pages.console.scroll -side right -fill y
    pack $text -side left -fill both -expand 1
    $text tag configure stdout -foreground black
    $text tag configure stderr -foreground red3
    $text tag configure result -foreground blue4
    $text tag configure prompt -foreground gray40
    .pages add .pages.console -text Console

    ttk::frame .pages.editor
    ttk::frame .pages.editor.bar
    ttk::button .pages.editor.bar.open -text Open -command ::vorn::console::Open
    ttk::button .pages.editor.bar.save -text Save -command ::vorn::console::Save
    ttk::button .pages.editor.bar.run -text Run -command ::vorn::console::Run
    pack .pages.editor.bar.open .pages.editor.bar.save .pages.editor.bar.run -side left
    text $editor -wrap none -undo 1 -font TkFixedFont -yscrollcommand {.pages.editor.scroll set}
    ttk::scrollbar .pages.editor.scroll -command [list $editor yview]
    pack .pages.editor.bar -side top -fill x
    pack .pages.editor.scroll -side right -fill y
    pack $editor -side left -fill both -expand 1
    .pages add .pages.editor -text Editor

    bind $text <Return> {::vorn::console::Invoke; break}
    bind $text <KP_Enter> {::vorn::console::Invoke; break}
    bind $text <Up> {::vorn::console::Walk -1; break}
    bind $text <Down> {::vorn::console::Walk 1; break}
    bind $text <Tab> {::vorn::console::Complete; break}
    bind $text <BackSpace> {if {[%W compare insert <= promptEnd]} break}
    bind $text <Key> {::vorn::console::KeepInput %W}
    Prompt
    focus $text
    after idle ::vorn::console::StartServices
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
            catch {consoleinterp eval [list ::vorn::vorn log -warning -tag vorn::console -- "$service not started: $message"]}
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
    if {![info complete $command\n]} {
        $text mark set promptEnd end-1c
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
    set code [catch {consoleinterp record $command} result]
    if {$result ne ""} {
        $text insert end $result\n [expr {$code == 1 ? "stderr" : "result"}]
    }
    Prompt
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
        return
    }
    $text insert output $string $dest
    $text see end
}

# The main interpreter went: the console goes with it.
proc ::tk::ConsoleExit {} {
    destroy .
}

proc ::vorn::console::Open {} {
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
    if {$result ne ""} {
        $text insert output $result\n [expr {$code == 1 ? "stderr" : "result"}]
    }
    .pages select .pages.console
    $text see end
}

# show, hide and title, as asked by the main interpreter's console command.
proc ::vorn::console::console {option args} {
    switch -- $option {
        show {
            wm deiconify .
            raise .
            focus $::vorn::console::text
            return
        }
        hide {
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
