# scene.tcl -- the scene activity: a 3-D demonstration in a scene widget, a
# cube turning under a lighting shader (shaders/cube.vert and cube.frag).
# A tap pauses and resumes the turning; a swipe left or right changes its
# speed. Without GL the page says why.

namespace eval ::vorn::gui::activity::scene {
    variable dir [file dirname [file normalize [info script]]]
    variable page ""
    variable program ""
    variable timer ""
    variable time 0.0
    variable speed 1.0
    variable running 1
    variable positions {}
    variable normals {}
}

proc ::vorn::gui::activity::scene::Source {name} {
    variable dir
    set channel [open [file join $dir shaders $name]]
    set text [read $channel]
    ::close $channel
    return $text
}

# The cube's six faces as quads, counter-clockwise seen from outside.
proc ::vorn::gui::activity::scene::Cube {} {
    variable positions
    variable normals
    set faces {
        {0 0 1}  {{-1 -1 1} {1 -1 1} {1 1 1} {-1 1 1}}
        {0 0 -1} {{1 -1 -1} {-1 -1 -1} {-1 1 -1} {1 1 -1}}
        {1 0 0}  {{1 -1 1} {1 -1 -1} {1 1 -1} {1 1 1}}
        {-1 0 0} {{-1 -1 -1} {-1 -1 1} {-1 1 1} {-1 1 -1}}
        {0 1 0}  {{-1 1 1} {1 1 1} {1 1 -1} {-1 1 -1}}
        {0 -1 0} {{-1 -1 -1} {1 -1 -1} {1 -1 1} {-1 -1 1}}
    }
    set positions {}
    set normals {}
    foreach {normal corners} $faces {
        foreach corner $corners {
            lappend positions [lmap c $corner {expr {$c * 0.6}}]
            lappend normals $normal
        }
    }
}

proc ::vorn::gui::activity::scene::create {frame} {
    variable page
    set page $frame
    ::jovui::appbar $page.bar -title Scene
    ::jovui::label $page.status -style muted -text "Tap to pause, swipe to change the speed"
    pack $page.bar -side top -fill x
    pack $page.status -side bottom -fill x -padx 6
    if {[catch {package require scene} message]} {
        $page.status configure -style error -text "No GL view: $message"
        return
    }
    scene $page.view -width 480 -height 360
    pack $page.view -side top -padx 8 -pady 8
    ::jovui::gesture bind $page.view tap ::vorn::gui::activity::scene::Toggle
    ::jovui::gesture bind $page.view swipe {::vorn::gui::activity::scene::Speed %d}
    Cube
}

proc ::vorn::gui::activity::scene::register {} {}

proc ::vorn::gui::activity::scene::show {} {
    variable timer
    if {$timer eq ""} {
        Tick
    }
}

proc ::vorn::gui::activity::scene::hide {} {
    variable timer
    after cancel $timer
    set timer ""
}

# Paused while the console window is hidden: no drawing, as when hidden.
proc ::vorn::gui::activity::scene::pause {} {
    hide
}

proc ::vorn::gui::activity::scene::resume {} {
    show
}

proc ::vorn::gui::activity::scene::close {} {
    variable program
    variable page
    hide
    if {$program ne "" && [winfo exists $page.view]} {
        # Closing: the widget's GL objects go with it; one that is gone already
        # (its context lost) has nothing left to release.
        catch {$page.view program use 0}
        catch {$page.view program delete $program}
    }
    set program ""
}

proc ::vorn::gui::activity::scene::Toggle {} {
    variable running
    set running [expr {!$running}]
}

proc ::vorn::gui::activity::scene::Speed {direction} {
    variable speed
    switch -- $direction {
        right { set speed [expr {min(4.0, $speed * 1.5)}] }
        left { set speed [expr {max(0.25, $speed / 1.5)}] }
    }
}

proc ::vorn::gui::activity::scene::Tick {} {
    variable timer
    variable page
    variable time
    variable speed
    variable running
    set timer [after 33 ::vorn::gui::activity::scene::Tick]
    if {![winfo exists $page.view] || ![winfo ismapped $page.view]} {
        return
    }
    if {$running} {
        set time [expr {$time + 0.033 * $speed}]
    }
    if {[catch Draw message]} {
        $page.status configure -style error -text "The scene cannot be drawn: $message"
        after cancel $timer
        set timer ""
    }
}

proc ::vorn::gui::activity::scene::Draw {} {
    variable page
    variable program
    variable time
    variable positions
    variable normals
    set w $page.view
    if {$program eq ""} {
        set program [$w program create -vertex [Source cube.vert] -fragment [Source cube.frag]]
        # Culling only saves work: a context without it draws the same cube.
        catch {$w enable cull_face}
    }
    $w program use $program
    $w viewport 0 0 [winfo width $w] [winfo height $w]
    $w clearcolor {0.1 0.12 0.16 1.0}
    $w clear
    $w binduniform u_time $time
    $w binduniform u_aspect [expr {double([winfo width $w]) / max(1, [winfo height $w])}]
    $w bindattribute quads position $positions normal $normals
    $w swapbuffers
}
