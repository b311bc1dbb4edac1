# camera.tcl -- the camera activity: the live view of a capture device
# (imvara's media streams over jovmedia; where no camera exists, the
# generated-frames device that JOVMEDIA_FAKE_V4L2 describes) drawn in a
# scene widget through one of the GL shader filters of shaders/. Without
# a device or GL the page says why.
#
# The filters are shared with the viewer activity: filters answers their
# names, programs widget makes them on a scene widget, draw widget texture
# program ... draws a texture through one.

namespace eval ::vorn::gui::activity::camera {
    variable dir [file dirname [file normalize [info script]]]
    variable filters {none asciiart clouds edge exotic fastblur flare heartfelt radialblur watercolor}
    variable page ""
    variable media ""
    variable stream ""
    variable texture ""
    variable programs {}
    variable filter none
    variable frames 0
    variable timer ""
    variable started 0
}

proc ::vorn::gui::activity::camera::filters {} {
    variable filters
    return $filters
}

proc ::vorn::gui::activity::camera::Source {name} {
    variable dir
    set channel [open [file join $dir shaders $name]]
    set text [read $channel]
    ::close $channel
    return $text
}

# Compiles every filter on scene widget w; answers a dictionary filter ->
# program. A filter that does not compile is left out and logged.
proc ::vorn::gui::activity::camera::programs {w} {
    variable filters
    set vertex [Source vertex.vert]
    set made {}
    foreach name $filters {
        if {[catch {$w program create -vertex $vertex -fragment [Source $name.frag]} program]} {
            ::vorn::console::log "filter $name: $program"
            continue
        }
        dict set made $name $program
    }
    return $made
}

# Draws texture (of a picture width x height) over the whole widget
# through program, and shows the frame.
proc ::vorn::gui::activity::camera::draw {w texture program width height {time 0.0}} {
    $w program use $program
    set uniforms [lmap u [$w program uniforms] {lindex $u 0}]
    set values [dict create \
        u_tex $texture \
        u_scale [list [expr {double($width) / [$w texture width $texture]}] [expr {double($height) / [$w texture height $texture]}]] \
        u_size [list [expr {double($width)}] [expr {double($height)}]] \
        u_time $time]
    $w activetexture 0
    dict for {name value} $values {
        if {$name in $uniforms} {
            $w binduniform $name $value
        }
    }
    $w viewport 0 0 [winfo width $w] [winfo height $w]
    $w clearcolor black
    $w clear
    $w bindattribute quads position {{-1 -1 0} {1 -1 0} {1 1 0} {-1 1 0}}
    $w swapbuffers
}

# A texture from an image (imvara image, stream or photo) with linear
# filtering and no mipmaps, clamped at the edges.
proc ::vorn::gui::activity::camera::texture {w image} {
    set texture [$w texture create -image $image]
    $w bindtexture $texture
    $w texparameter -minfilter linear -magfilter linear -wrap clamp
    return $texture
}

proc ::vorn::gui::activity::camera::create {frame} {
    variable page
    variable media
    set page $frame
    package require imvara
    ::jovui::appbar $page.bar -title Camera
    ttk::frame $page.tools
    ttk::label $page.tools.l -text Filter
    ::jovui::select $page.tools.filter -values [filters] -value none \
        -command ::vorn::gui::activity::camera::filter
    ttk::label $page.tools.frames -text "0 frames"
    pack $page.tools.l $page.tools.filter -side left -padx 4
    pack $page.tools.frames -side right -padx 8
    ::jovui::label $page.status -style muted -text "Looking for cameras"
    pack $page.bar -side top -fill x
    pack $page.tools -side top -fill x -pady 4
    pack $page.status -side bottom -fill x -padx 6
    if {[catch {package require scene} message]} {
        Status "No GL view: $message"
        return
    }
    scene $page.view -width 480 -height 360
    pack $page.view -side top -padx 8 -pady 8
    set media [::imvara::media create]
    ::imvara::media event $media ::vorn::gui::activity::camera::Devices
    ::imvara::media list $media
}

proc ::vorn::gui::activity::camera::register {} {}

proc ::vorn::gui::activity::camera::show {} {
    variable timer
    if {$timer eq ""} {
        Tick
    }
}

proc ::vorn::gui::activity::camera::hide {} {
    variable timer
    after cancel $timer
    set timer ""
}

# Paused while the console window is hidden: no drawing, as when hidden.
proc ::vorn::gui::activity::camera::pause {} {
    hide
}

proc ::vorn::gui::activity::camera::resume {} {
    show
}

proc ::vorn::gui::activity::camera::close {} {
    variable media
    variable stream
    variable page
    variable programs
    variable texture
    hide
    if {$stream ne ""} {
        # Closing: a stream or device that failed or went away, and GL objects
        # gone with a lost context, have nothing left to release.
        catch {::imvara::media close $stream}
        set stream ""
    }
    if {$media ne ""} {
        catch {::imvara::media release $media}
        set media ""
    }
    if {[winfo exists $page.view]} {
        catch {$page.view program use 0}
        dict for {name program} $programs {
            catch {$page.view program delete $program}
        }
        if {$texture ne ""} {
            catch {$page.view texture delete $texture}
        }
    }
    set programs {}
    set texture ""
}

proc ::vorn::gui::activity::camera::Status {text} {
    variable page
    if {[winfo exists $page.status]} {
        $page.status configure -text $text
    }
}

# The device list arrived: the first video input is opened.
proc ::vorn::gui::activity::camera::Devices {args} {
    variable media
    variable stream
    if {$stream ne "" || $media eq ""} {
        return
    }
    set devices [::imvara::media devices $media -type videoinput]
    if {[llength $devices] == 0} {
        Status "No camera device here (none under /dev/video*, and no generated device set with JOVMEDIA_FAKE_V4L2)"
        return
    }
    lassign [lindex $devices 0] id facts
    if {[catch {::imvara::media open $media -device $id -width 320 -height 240} s]} {
        Status "The camera cannot be opened: $s"
        return
    }
    set stream $s
    ::imvara::media request $stream
    Status "[dict get $facts label]: waiting for frames"
}

# Every 30 ms: a new frame is counted, uploaded and drawn through the filter.
proc ::vorn::gui::activity::camera::Tick {} {
    variable stream
    variable timer
    variable frames
    variable page
    set timer [after 30 ::vorn::gui::activity::camera::Tick]
    if {$stream eq "" || ![winfo ismapped $page.view]} {
        return
    }
    if {[::imvara::media refresh $stream] == 1} {
        incr frames
        $page.tools.frames configure -text "$frames frames"
        ::imvara::media request $stream
        if {[catch Draw message]} {
            Status "The view cannot be drawn: $message"
            after cancel $timer
            set timer ""
        }
    }
}

proc ::vorn::gui::activity::camera::Draw {} {
    variable stream
    variable texture
    variable programs
    variable filter
    variable page
    variable started
    set w $page.view
    if {$programs eq ""} {
        set programs [programs $w]
        set started [clock milliseconds]
        Status "[imvara width $stream]x[imvara height $stream], [dict size $programs] filters"
    }
    if {$texture eq ""} {
        set texture [texture $w $stream]
    } else {
        $w texture configure $texture -image $stream
    }
    draw $w $texture [dict get $programs $filter] [imvara width $stream] [imvara height $stream] \
        [expr {([clock milliseconds] - $started) / 1000.0}]
}

# Chooses the filter (none or one of the nine).
proc ::vorn::gui::activity::camera::filter {name} {
    variable filter
    variable filters
    if {$name ni $filters} {
        return -code error "unknown filter \"$name\": must be [join $filters {, }]"
    }
    set filter $name
    return $name
}
