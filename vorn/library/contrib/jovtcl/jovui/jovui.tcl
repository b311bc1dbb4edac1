# jovui.tcl -- package jovui 0.4: a user-interface toolkit over Tk.
#
#   The application and activity model (::jovui::activity):
#     register name ?-create cmd? ?-show cmd? ?-hide cmd? ?-pause cmd?
#                   ?-resume cmd? ?-close cmd?   each cmd gets the name appended
#     show name | hide name | pause name | resume name | close name
#     active                 the one shown activity, or ""
#     names                  registered activities, in order of registration
#     state name             registered, created, shown, hidden, paused or closed
#   An activity is created on its first show; showing one hides the one
#   that was active, so at most one is active. close runs the close handler
#   of a created activity once; closeall closes them all, newest first.
#
#   Styles and themes (::jovui::theme): names, use name, current,
#   color key. Each theme is a ttk theme over "clam" with the palette's
#   colours; classic Tk widgets made through jovui follow the palette, and
#   every widget gets the virtual event <<JovuiTheme>> after a switch.
#
#   Gestures (::jovui::gesture bind widget kind script): tap, longpress,
#   swipe and pinch on pointer events; the script is run at global level
#   with %x %y (widget coordinates), %d (swipe direction left, right, up or
#   down) and %s (pinch scale) substituted. Pinch is two-button emulation:
#   button 3 pressed marks the second finger, button 1 dragged is the first.
#
#   Animation (::jovui::animate): timed property changes on the event loop.
#     animate widget option to duration ?-from v? ?-command script?
#   changes a numeric option from its value (or -from) to `to` in steps
#   every 16 ms over duration milliseconds, ending exactly at `to`; answers
#   an id for ::jovui::animation cancel id. -command runs at the end.
#
#   Widgets: see widgets.tcl (sourced below).

package require Tk 8.6

namespace eval ::jovui {
    variable library [file dirname [file normalize [info script]]]
    variable activities [dict create]   ;# name -> dict of handlers and state
    variable order {}                   ;# registration order
    variable created {}                 ;# creation order, for closeall
    variable active ""
    variable themes [dict create]
    variable theme ""
    variable gestures                   ;# widget,kind -> script
    array set gestures {}
    variable press                      ;# widget -> pointer state of a press
    array set press {}
    variable animations [dict create]
    variable serial 0
    # Gesture limits: a tap moves less than slop pixels and lasts less than
    # tapTime ms; a long press holds still for longTime ms; a swipe moves at
    # least swipeDistance pixels within swipeTime ms.
    variable slop 10
    variable tapTime 350
    variable longTime 600
    variable swipeDistance 40
    variable swipeTime 900
}

# ---- activities ----

proc ::jovui::activity {option args} {
    variable activities
    variable order
    variable active
    switch -- $option {
        register { return [RegisterActivity {*}$args] }
        active { return $active }
        names { return $order }
        state {
            Known [lindex $args 0]
            return [dict get $activities [lindex $args 0] state]
        }
        show - hide - pause - resume - close {
            if {[llength $args] != 1} {
                return -code error "wrong # args: should be \"::jovui::activity $option name\""
            }
            Known [lindex $args 0]
            return [[string totitle $option]Activity [lindex $args 0]]
        }
        closeall {
            variable created
            foreach name [lreverse $created] {
                CloseActivity $name
            }
            return
        }
        default {
            return -code error "bad option \"$option\": must be active, close, closeall, hide, names, pause, register, resume, show or state"
        }
    }
}

proc ::jovui::Known {name} {
    variable activities
    if {![dict exists $activities $name]} {
        return -code error -level 2 "unknown activity \"$name\""
    }
}

proc ::jovui::RegisterActivity {name args} {
    variable activities
    variable order
    if {[llength $args] % 2} {
        return -code error "value for \"[lindex $args end]\" missing"
    }
    set record [dict create state registered]
    foreach handler {-create -show -hide -pause -resume -close} {
        dict set record $handler ""
    }
    foreach {key value} $args {
        if {![dict exists $record $key] || $key eq "state"} {
            return -code error "bad option \"$key\": must be -close, -create, -hide, -pause, -resume or -show"
        }
        dict set record $key $value
    }
    if {[dict exists $activities $name]} {
        # Registering again replaces the handlers and keeps the state.
        dict set record state [dict get $activities $name state]
    } else {
        lappend order $name
    }
    dict set activities $name $record
    return $name
}

# Runs a handler of an activity at global level; an error in it is an
# error of the call (the state is left as it was).
proc ::jovui::Handler {name handler} {
    variable activities
    set command [dict get $activities $name $handler]
    if {$command ne ""} {
        uplevel #0 [linsert $command end $name]
    }
}

proc ::jovui::SetState {name state} {
    variable activities
    dict set activities $name state $state
}

proc ::jovui::ShowActivity {name} {
    variable activities
    variable active
    variable created
    set state [dict get $activities $name state]
    if {$state eq "shown"} {
        return
    }
    if {$active ne "" && $active ne $name} {
        HideActivity $active
    }
    if {$state in {registered closed}} {
        Handler $name -create
        lappend created $name
    }
    Handler $name -show
    SetState $name shown
    set active $name
    return
}

proc ::jovui::HideActivity {name} {
    variable activities
    variable active
    if {[dict get $activities $name state] ni {shown paused}} {
        return
    }
    Handler $name -hide
    SetState $name hidden
    if {$active eq $name} {
        set active ""
    }
    return
}

proc ::jovui::PauseActivity {name} {
    variable activities
    if {[dict get $activities $name state] ne "shown"} {
        return
    }
    Handler $name -pause
    SetState $name paused
    return
}

proc ::jovui::ResumeActivity {name} {
    variable activities
    if {[dict get $activities $name state] ne "paused"} {
        return
    }
    Handler $name -resume
    SetState $name shown
    return
}

# Closes a created activity: hidden first when shown, then its close
# handler, once.
proc ::jovui::CloseActivity {name} {
    variable activities
    variable created
    variable active
    if {[dict get $activities $name state] in {registered closed}} {
        return
    }
    if {[dict get $activities $name state] in {shown paused}} {
        HideActivity $name
    }
    set at [lsearch -exact $created $name]
    set created [lreplace $created $at $at]
    SetState $name closed
    Handler $name -close
    return
}

# ---- themes ----

# The palettes: background, surface (cards, bars), foreground, muted text,
# accent, selection, input field, error.
proc ::jovui::DefineThemes {} {
    variable themes
    dict set themes light [dict create background #f5f5f5 surface #ffffff foreground #202124 \
        muted #5f6368 accent #1a73e8 select #c6dafc field #ffffff border #c8c8c8 error #c5221f]
    dict set themes dark [dict create background #202124 surface #2d2e31 foreground #e8eaed \
        muted #9aa0a6 accent #8ab4f8 select #394457 field #303134 border #5f6368 error #f28b82]
    foreach name [dict keys $themes] {
        set c [dict get $themes $name]
        if {"jovui-$name" in [ttk::style theme names]} {
            continue
        }
        ttk::style theme create jovui-$name -parent clam -settings [list apply {{c} {
            ttk::style configure . -background [dict get $c background] -foreground [dict get $c foreground] \
                -fieldbackground [dict get $c field] -bordercolor [dict get $c border] \
                -lightcolor [dict get $c surface] -darkcolor [dict get $c border] \
                -troughcolor [dict get $c border] -selectbackground [dict get $c select] \
                -selectforeground [dict get $c foreground] -insertcolor [dict get $c foreground] \
                -arrowcolor [dict get $c foreground] -focuscolor [dict get $c accent]
            ttk::style map . -background [list disabled [dict get $c background] active [dict get $c select]] \
                -foreground [list disabled [dict get $c muted]]
            ttk::style configure TButton -padding {8 4}
            ttk::style configure Jovui.Card.TFrame -relief solid -borderwidth 1
            ttk::style configure Jovui.Title.TLabel -font TkHeadingFont
            ttk::style configure Jovui.Muted.TLabel -foreground [dict get $c muted]
            ttk::style configure Jovui.Bar.TFrame -background [dict get $c surface]
            ttk::style configure Jovui.Bar.Toolbutton -background [dict get $c surface] -padding 6
            ttk::style map Jovui.Bar.Toolbutton -background [list selected [dict get $c select] active [dict get $c select]]
            ttk::style configure Jovui.Toast.TLabel -background [dict get $c foreground] \
                -foreground [dict get $c background] -padding {12 6}
            ttk::style configure Jovui.Accent.TButton -background [dict get $c accent] -foreground [dict get $c surface]
            ttk::style configure Jovui.Error.TLabel -foreground [dict get $c error]
            # Check and radio indicators in the palette's field and text
            # colours (clam's are white with a black mark whatever the
            # palette, which reads inverted on a dark one).
            foreach class {TCheckbutton TRadiobutton} {
                ttk::style configure $class -indicatorbackground [dict get $c field] \
                    -indicatorforeground [dict get $c foreground] \
                    -upperbordercolor [dict get $c border] -lowerbordercolor [dict get $c border]
                ttk::style map $class -indicatorbackground [list pressed [dict get $c select] \
                    disabled [dict get $c background]]
            }
        }} $c]
    }
}

proc ::jovui::theme {option args} {
    variable themes
    variable theme
    switch -- $option {
        names { return [dict keys $themes] }
        current { return $theme }
        color {
            if {[llength $args] != 1} {
                return -code error "wrong # args: should be \"::jovui::theme color key\""
            }
            set palette [dict get $themes [expr {$theme eq "" ? "light" : $theme}]]
            if {![dict exists $palette [lindex $args 0]]} {
                return -code error "unknown colour \"[lindex $args 0]\": must be [join [dict keys $palette] {, }]"
            }
            return [dict get $palette [lindex $args 0]]
        }
        use {
            if {[llength $args] != 1} {
                return -code error "wrong # args: should be \"::jovui::theme use name\""
            }
            set name [lindex $args 0]
            if {![dict exists $themes $name]} {
                return -code error "unknown theme \"$name\": must be [join [dict keys $themes] { or }]"
            }
            ttk::style theme use jovui-$name
            set theme $name
            Recolour .
            return $name
        }
        default {
            return -code error "bad option \"$option\": must be color, current, names or use"
        }
    }
}

# The classic Tk widgets under a window take the palette's colours; every
# window gets <<JovuiTheme>>.
proc ::jovui::Recolour {w} {
    set c [dict get $::jovui::themes $::jovui::theme]
    switch -- [winfo class $w] {
        Text - Listbox - Entry {
            $w configure -background [dict get $c field] -foreground [dict get $c foreground] \
                -selectbackground [dict get $c select] -selectforeground [dict get $c foreground]
            if {[winfo class $w] ne "Listbox"} {
                $w configure -insertbackground [dict get $c foreground]
            }
        }
        Canvas - Frame - Toplevel {
            $w configure -background [dict get $c background]
        }
        Label - Button - Checkbutton - Radiobutton {
            $w configure -background [dict get $c background] -foreground [dict get $c foreground]
        }
    }
    if {$w eq "."} {
        . configure -background [dict get $c background]
    }
    event generate $w <<JovuiTheme>>
    foreach child [winfo children $w] {
        Recolour $child
    }
}

# ---- gestures ----

proc ::jovui::gesture {option args} {
    variable gestures
    switch -- $option {
        bind {
            if {[llength $args] < 2 || [llength $args] > 3} {
                return -code error "wrong # args: should be \"::jovui::gesture bind widget kind ?script?\""
            }
            lassign $args w kind script
            if {$kind ni {tap longpress swipe pinch}} {
                return -code error "bad gesture \"$kind\": must be tap, longpress, swipe or pinch"
            }
            if {[llength $args] == 2} {
                return [expr {[info exists gestures($w,$kind)] ? $gestures($w,$kind) : ""}]
            }
            if {$script eq ""} {
                unset -nocomplain gestures($w,$kind)
                return
            }
            set gestures($w,$kind) $script
            if {"JovuiGesture" ni [bindtags $w]} {
                bindtags $w [linsert [bindtags $w] 0 JovuiGesture]
            }
            return
        }
        default {
            return -code error "bad option \"$option\": must be bind"
        }
    }
}

bind JovuiGesture <ButtonPress-1> {::jovui::Press %W %x %y}
bind JovuiGesture <B1-Motion> {::jovui::Motion %W %x %y}
bind JovuiGesture <ButtonRelease-1> {::jovui::Release %W %x %y}
bind JovuiGesture <ButtonPress-3> {::jovui::SecondFinger %W %x %y}
bind JovuiGesture <ButtonRelease-3> {::jovui::SecondFingerUp %W}
bind JovuiGesture <Destroy> {::jovui::ForgetGestures %W}

proc ::jovui::Fire {w kind map} {
    variable gestures
    if {[info exists gestures($w,$kind)]} {
        uplevel #0 [string map $map $gestures($w,$kind)]
    }
}

proc ::jovui::Press {w x y} {
    variable press
    variable longTime
    set anchor {}
    if {[info exists press($w)] && [dict exists $press($w) anchor]} {
        set anchor [dict get $press($w) anchor]
    }
    if {[info exists press($w)] && [dict exists $press($w) timer]} {
        after cancel [dict get $press($w) timer]
    }
    set press($w) [dict create x $x y $y at [clock milliseconds] moved 0 fired 0 anchor $anchor \
        timer [after $longTime [list ::jovui::LongPress $w]]]
}

proc ::jovui::LongPress {w} {
    variable press
    if {![info exists press($w)] || ![winfo exists $w]} {
        return
    }
    dict set press($w) timer ""
    if {![dict get $press($w) moved]} {
        dict set press($w) fired 1
        Fire $w longpress [list %x [dict get $press($w) x] %y [dict get $press($w) y] %d {} %s 1.0]
    }
}

proc ::jovui::Motion {w x y} {
    variable press
    variable slop
    if {![info exists press($w)] || ![dict exists $press($w) at]} {
        return
    }
    if {hypot($x - [dict get $press($w) x], $y - [dict get $press($w) y]) >= $slop} {
        dict set press($w) moved 1
    }
    set anchor [dict get $press($w) anchor]
    if {[llength $anchor] == 2} {
        lassign $anchor ax ay
        set d0 [expr {max(1.0, hypot([dict get $press($w) x] - $ax, [dict get $press($w) y] - $ay))}]
        set scale [expr {hypot($x - $ax, $y - $ay) / $d0}]
        dict set press($w) fired 1
        Fire $w pinch [list %x $x %y $y %d {} %s [format %.3f $scale]]
    }
}

proc ::jovui::Release {w x y} {
    variable press
    variable tapTime
    variable swipeDistance
    variable swipeTime
    if {![info exists press($w)] || ![dict exists $press($w) at]} {
        return
    }
    set p $press($w)
    after cancel [dict get $p timer]
    set press($w) [dict create anchor [dict get $p anchor]]
    if {[dict get $p fired]} {
        return
    }
    set dx [expr {$x - [dict get $p x]}]
    set dy [expr {$y - [dict get $p y]}]
    set elapsed [expr {[clock milliseconds] - [dict get $p at]}]
    if {![dict get $p moved] && $elapsed < $tapTime} {
        Fire $w tap [list %x $x %y $y %d {} %s 1.0]
    } elseif {hypot($dx, $dy) >= $swipeDistance && $elapsed < $swipeTime} {
        if {abs($dx) >= abs($dy)} {
            set direction [expr {$dx > 0 ? "right" : "left"}]
        } else {
            set direction [expr {$dy > 0 ? "down" : "up"}]
        }
        Fire $w swipe [list %x $x %y $y %d $direction %s 1.0]
    }
}

proc ::jovui::SecondFinger {w x y} {
    variable press
    if {![info exists press($w)]} {
        set press($w) [dict create]
    }
    dict set press($w) anchor [list $x $y]
}

proc ::jovui::SecondFingerUp {w} {
    variable press
    if {[info exists press($w)]} {
        dict set press($w) anchor {}
    }
}

proc ::jovui::ForgetGestures {w} {
    variable gestures
    variable press
    if {[info exists press($w)] && [dict exists $press($w) timer]} {
        after cancel [dict get $press($w) timer]
    }
    unset -nocomplain press($w)
    array unset gestures [string map {* \\* ? \\? [ \\[ ] \\]} $w],*
}

# ---- animation ----

proc ::jovui::animate {w option to duration args} {
    variable animations
    variable serial
    if {![string is double -strict $to] || ![string is integer -strict $duration] || $duration < 0} {
        return -code error "expected a number to reach and a duration in milliseconds"
    }
    set from ""
    set command ""
    foreach {key value} $args {
        switch -- $key {
            -from { set from $value }
            -command { set command $value }
            default { return -code error "bad option \"$key\": must be -command or -from" }
        }
    }
    if {$from eq ""} {
        set from [$w cget $option]
    }
    if {![string is double -strict $from]} {
        return -code error "option $option of $w is not a number: \"$from\""
    }
    set id jovuianim[incr serial]
    dict set animations $id [dict create widget $w option $option from $from to $to \
        duration $duration start [clock milliseconds] command $command after ""]
    Step $id
    return $id
}

proc ::jovui::animation {option id} {
    variable animations
    switch -- $option {
        cancel {
            if {[dict exists $animations $id]} {
                after cancel [dict get $animations $id after]
                dict unset animations $id
            }
            return
        }
        running { return [dict exists $animations $id] }
        default { return -code error "bad option \"$option\": must be cancel or running" }
    }
}

proc ::jovui::Step {id} {
    variable animations
    if {![dict exists $animations $id]} {
        return
    }
    set a [dict get $animations $id]
    set w [dict get $a widget]
    if {![winfo exists $w]} {
        dict unset animations $id
        return
    }
    set duration [dict get $a duration]
    set elapsed [expr {[clock milliseconds] - [dict get $a start]}]
    set from [dict get $a from]
    set to [dict get $a to]
    if {$elapsed >= $duration} {
        # The last step sets the target itself, not a value computed from it.
        $w configure [dict get $a option] $to
        dict unset animations $id
        if {[dict get $a command] ne ""} {
            uplevel #0 [dict get $a command]
        }
        return
    }
    set t [expr {double($elapsed) / $duration}]
    # Ease in and out: slow at both ends.
    set eased [expr {$t * $t * (3.0 - 2.0 * $t)}]
    set value [expr {$from + ($to - $from) * $eased}]
    if {[string is integer -strict $from] && [string is integer -strict $to]} {
        set value [expr {round($value)}]
    }
    $w configure [dict get $a option] $value
    dict set animations $id after [after 16 [list ::jovui::Step $id]]
}

::jovui::DefineThemes
source [file join $::jovui::library widgets.tcl]
package provide jovui 0.4
