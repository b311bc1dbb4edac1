# viewer.tcl -- the viewer activity: a picture (any format Tk's photos and
# imvara read) shown flat through one of the camera activity's GL filters,
# or as a panorama (an equirectangular picture seen from inside, turned by
# dragging or swiping). Without GL the page says why.

namespace eval ::vorn::gui::activity::viewer {
    variable dir [file dirname [file normalize [info script]]]
    variable page ""
    variable photo ::vorn::gui::activity::viewer::photo
    variable texture ""
    variable programs {}
    variable panorama ""
    variable mode flat
    variable filter none
    variable yaw 0.0
    variable pitch 0.0
    variable drag {}
    variable pending 0
}

proc ::vorn::gui::activity::viewer::create {frame} {
    variable page
    variable photo
    set page $frame
    package require imvara
    # The camera activity's filters serve the viewer too.
    if {[namespace which ::vorn::gui::activity::camera::programs] eq ""} {
        uplevel #0 [list source [file join $::vorn::console::library activity camera camera.tcl]]
    }
    ::jovui::appbar $page.bar -title Viewer -actions [list Open ::vorn::gui::activity::viewer::OpenFile]
    ttk::frame $page.tools
    ::jovui::radiogroup $page.tools.mode -choices {flat panorama} -orient horizontal \
        -variable ::vorn::gui::activity::viewer::mode -command ::vorn::gui::activity::viewer::Redraw
    ttk::label $page.tools.l -text Filter
    ::jovui::select $page.tools.filter -values [::vorn::gui::activity::camera::filters] -value none \
        -command ::vorn::gui::activity::viewer::filter
    pack $page.tools.mode -side left -padx 4
    pack $page.tools.filter $page.tools.l -side right -padx 4
    ::jovui::label $page.status -style muted -text "A sample panorama; Open shows a picture"
    pack $page.bar -side top -fill x
    pack $page.tools -side top -fill x -pady 4
    pack $page.status -side bottom -fill x -padx 6
    Sample
    if {[catch {package require scene} message]} {
        $page.status configure -style error -text "No GL view: $message"
        return
    }
    scene $page.view -width 480 -height 360
    pack $page.view -side top -padx 8 -pady 8
    bind $page.view <ButtonPress-1> {set ::vorn::gui::activity::viewer::drag [list %x %y]}
    bind $page.view <B1-Motion> {::vorn::gui::activity::viewer::Drag %x %y}
    bind $page.view <Configure> ::vorn::gui::activity::viewer::Redraw
    bind $page.view <Map> ::vorn::gui::activity::viewer::Redraw
}

proc ::vorn::gui::activity::viewer::register {} {}

proc ::vorn::gui::activity::viewer::show {} {
    Redraw
}

proc ::vorn::gui::activity::viewer::close {} {
    variable page
    variable programs
    variable panorama
    variable texture
    variable photo
    if {[winfo exists $page.view]} {
        # Closing: the widget's GL objects go with it; one that is gone already
        # (its context lost) has nothing left to release.
        catch {$page.view program use 0}
        foreach program [concat [dict values $programs] [list $panorama]] {
            if {$program ne ""} {
                catch {$page.view program delete $program}
            }
        }
        if {$texture ne ""} {
            catch {$page.view texture delete $texture}
        }
    }
    set programs {}
    set panorama ""
    set texture ""
    # No photo exists before the first picture.
    catch {image delete $photo}
}

# The sample picture: a coloured grid of longitudes and latitudes, 512x256.
proc ::vorn::gui::activity::viewer::Sample {} {
    variable photo
    # No photo exists before the first picture.
    catch {image delete $photo}
    image create photo $photo -width 512 -height 256
    set colours {#1a73e8 #e8710a #188038 #d93025 #9334e6 #f9ab00 #12b5cb #e52592}
    for {set row 0} {$row < 8} {incr row} {
        for {set column 0} {$column < 16} {incr column} {
            set colour [lindex $colours [expr {($row + $column) % 8}]]
            $photo put $colour -to [expr {$column * 32}] [expr {$row * 32}] \
                [expr {$column * 32 + 30}] [expr {$row * 32 + 30}]
        }
    }
}

proc ::vorn::gui::activity::viewer::OpenFile {} {
    variable page
    set name [tk_getOpenFile -parent [winfo toplevel $page] \
        -filetypes {{Images {.png .jpg .jpeg .webp .gif .bmp .svg}} {{All files} *}}]
    if {$name ne ""} {
        # open shows its error in the status line itself.
        catch {open $name}
    }
}

# Shows a picture file.
proc ::vorn::gui::activity::viewer::open {name} {
    variable photo
    variable page
    variable texture
    if {[catch {image create photo -file $name} next]} {
        $page.status configure -style error -text "[file tail $name]: $next"
        return -code error $next
    }
    # No photo exists before the first picture.
    catch {image delete $photo}
    rename $next $photo
    if {$texture ne "" && [winfo exists $page.view]} {
        catch {$page.view texture delete $texture}
    }
    set texture ""
    $page.status configure -style muted -text "[file tail $name]: [image width $photo]x[image height $photo]"
    Redraw
}

proc ::vorn::gui::activity::viewer::filter {name} {
    variable filter
    set filter $name
    Redraw
}

proc ::vorn::gui::activity::viewer::Drag {x y} {
    variable drag
    variable yaw
    variable pitch
    if {[llength $drag] != 2} {
        return
    }
    lassign $drag x0 y0
    set yaw [expr {$yaw - ($x - $x0) * 0.01}]
    set pitch [expr {max(-1.5, min(1.5, $pitch + ($y - $y0) * 0.01))}]
    set drag [list $x $y]
    Redraw
}

# Redraws once the events at hand are handled.
proc ::vorn::gui::activity::viewer::Redraw {args} {
    variable pending
    if {!$pending} {
        set pending 1
        after idle ::vorn::gui::activity::viewer::Draw
    }
}

proc ::vorn::gui::activity::viewer::Draw {} {
    variable page
    variable pending
    variable texture
    variable programs
    variable panorama
    variable photo
    variable mode
    variable filter
    variable yaw
    variable pitch
    variable dir
    set pending 0
    set w $page.view
    if {![winfo exists $w] || ![winfo ismapped $w]} {
        return
    }
    if {[catch {
        if {$programs eq ""} {
            set programs [::vorn::gui::activity::camera::programs $w]
            set channel [::open [file join $dir shaders panorama.frag]]
            set source [read $channel]
            ::close $channel
            set panorama [$w program create -vertex [::vorn::gui::activity::camera::Source vertex.vert] -fragment $source]
        }
        if {$texture eq ""} {
            set texture [::vorn::gui::activity::camera::texture $w $photo]
            $w texparameter -wrap repeat
        }
        set width [image width $photo]
        set height [image height $photo]
        if {$mode eq "panorama"} {
            $w program use $panorama
            $w activetexture 0
            $w binduniform u_tex $texture
            $w binduniform u_scale [list [expr {double($width) / [$w texture width $texture]}] \
                [expr {double($height) / [$w texture height $texture]}]]
            $w binduniform u_view [list $yaw $pitch]
            $w binduniform u_fov 1.2
            $w binduniform u_aspect [expr {double([winfo width $w]) / max(1, [winfo height $w])}]
            $w viewport 0 0 [winfo width $w] [winfo height $w]
            $w clear
            $w bindattribute quads position {{-1 -1 0} {1 -1 0} {1 1 0} {-1 1 0}}
            $w swapbuffers
        } else {
            ::vorn::gui::activity::camera::draw $w $texture [dict get $programs $filter] $width $height
        }
    } message]} {
        $page.status configure -style error -text "The picture cannot be drawn: $message"
    }
}
