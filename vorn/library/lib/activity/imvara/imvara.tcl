# imvara.tcl -- the imvara activity: open an image, scale it, turn it by
# quarter turns, blur it and save it, all through the imvara package; the
# picture is shown in a jovui image view.

namespace eval ::vorn::gui::activity::imvara {
    variable image ""        ;# the imvara image being edited
    variable photo ::vorn::gui::activity::imvara::photo
    variable page ""
}

proc ::vorn::gui::activity::imvara::create {page} {
    variable photo
    package require imvara
    image create photo $photo
    set ::vorn::gui::activity::imvara::page $page
    ::jovui::appbar $page.bar -title Imvara -actions [list \
        Save ::vorn::gui::activity::imvara::SaveAs \
        Blur {::vorn::gui::activity::imvara::blur 3} \
        "Rotate 90" {::vorn::gui::activity::imvara::rotate 90} \
        Open ::vorn::gui::activity::imvara::OpenFile]
    ttk::frame $page.tools
    ttk::label $page.tools.l -text "Scale %"
    ::jovui::slider $page.tools.scale -from 10 -to 200 -value 100 -resolution 10
    ttk::button $page.tools.apply -text Apply -command {::vorn::gui::activity::imvara::scale [$::vorn::gui::activity::imvara::page.tools.scale get]}
    ::jovui::label $page.status -style muted -text "No image"
    ::jovui::imageview $page.view -image $photo
    pack $page.tools.l -side left -padx 4
    pack $page.tools.scale -side left -fill x -expand 1
    pack $page.tools.apply -side left -padx 4
    pack $page.bar -side top -fill x
    pack $page.tools -side top -fill x -pady 4
    pack $page.status -side bottom -fill x -padx 6
    pack $page.view -side top -fill both -expand 1
}

proc ::vorn::gui::activity::imvara::register {} {}

proc ::vorn::gui::activity::imvara::close {} {
    variable image
    variable photo
    if {$image ne ""} {
        # Closing: an image or photo already deleted has nothing left to release.
        catch {imvara delete $image}
        set image ""
    }
    catch {image delete $photo}
}

# Loads a file (asks for one without a name).
proc ::vorn::gui::activity::imvara::open {{name ""}} {
    variable image
    if {$name eq ""} {
        return
    }
    set next [imvara create]
    if {[catch {$next load -file $name} message]} {
        imvara delete $next
        Status "$name: $message"
        return -code error $message
    }
    if {$image ne ""} {
        imvara delete $image
    }
    set image $next
    Show "[file tail $name]"
    return
}

proc ::vorn::gui::activity::imvara::OpenFile {} {
    variable page
    set name [tk_getOpenFile -parent [winfo toplevel $page] \
        -filetypes {{Images {.png .jpg .jpeg .webp .gif .bmp .svg}} {{All files} *}}]
    if {$name ne ""} {
        # open shows its error in the status line itself.
        catch {open $name}
    }
}

proc ::vorn::gui::activity::imvara::SaveAs {} {
    variable page
    set name [tk_getSaveFile -parent [winfo toplevel $page] -defaultextension .png \
        -filetypes {{PNG .png} {JPEG .jpg} {WebP .webp} {BMP .bmp}}]
    if {$name ne ""} {
        # save shows its error in the status line itself.
        catch {save $name}
    }
}

# Saves in the format the file's extension names (PNG by default).
proc ::vorn::gui::activity::imvara::save {name} {
    variable image
    if {$image eq ""} {
        return -code error "no image is open"
    }
    set format [string tolower [string trimleft [file extension $name] .]]
    set format [dict get {png png jpg jpeg jpeg jpeg webp webp bmp bmp {} png} \
        [expr {$format in {png jpg jpeg webp bmp} ? $format : ""}]]
    $image save -format $format -file $name
    Status "saved [file tail $name]"
    return
}

# Scales by a percentage of the current size.
proc ::vorn::gui::activity::imvara::scale {percent} {
    variable image
    if {$image eq ""} {
        return
    }
    set w [expr {max(1, int(round([$image width] * $percent / 100.0)))}]
    set h [expr {max(1, int(round([$image height] * $percent / 100.0)))}]
    set next [imvara create]
    $next resize $w $h
    $next scale $image -width $w -height $h
    imvara delete $image
    set image $next
    Show "scaled to ${w}x$h"
}

# Turns the picture clockwise by a multiple of 90 degrees. A quarter turn
# moves every pixel to its place (no resampling), so turning is lossless.
proc ::vorn::gui::activity::imvara::rotate {degrees} {
    variable image
    if {$image eq ""} {
        return
    }
    if {$degrees % 90} {
        return -code error "only quarter turns are lossless: $degrees is no multiple of 90"
    }
    for {set turn 0} {$turn < (($degrees % 360) + 360) % 360 / 90} {incr turn} {
        QuarterTurn $image
    }
    Show "rotated by $degrees degrees"
}

proc ::vorn::gui::activity::imvara::QuarterTurn {img} {
    set w [$img width]
    set h [$img height]
    set data [$img get -format rgba]
    set rowBytes [expr {$w * 4}]
    set out ""
    # New row x holds old column x, read from the bottom row up.
    for {set x 0} {$x < $w} {incr x} {
        set at [expr {($h - 1) * $rowBytes + $x * 4}]
        for {set y 0} {$y < $h} {incr y} {
            append out [string range $data $at [expr {$at + 3}]]
            incr at -$rowBytes
        }
    }
    $img resize $h $w
    $img put $out -format rgba -width $h -height $w
}

proc ::vorn::gui::activity::imvara::blur {radius} {
    variable image
    if {$image eq ""} {
        return
    }
    $image blur $radius
    Show "blurred (radius $radius)"
}

proc ::vorn::gui::activity::imvara::Show {status} {
    variable image
    variable photo
    variable page
    set w [$image width]
    set h [$image height]
    $photo blank
    $photo configure -width $w -height $h
    imvara copy $photo $image -width $w -height $h
    $page.view configure -image $photo
    Status "$status - ${w}x$h"
}

proc ::vorn::gui::activity::imvara::Status {text} {
    variable page
    if {[winfo exists $page.status]} {
        $page.status configure -text $text
    }
}
