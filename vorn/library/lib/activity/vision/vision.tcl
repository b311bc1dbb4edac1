# vision.tcl -- the vision activity: a dashboard for image classification
# and object detection. The model list holds the network files (.cnwb,
# .json, .tflite) of $XDG_DATA_HOME/vorn/models and those added by hand;
# the image provider takes a file, a frame of the first camera, or a Tk
# photo of the console; a Thread worker runs the chosen network through
# imvara::vision (each model is loaded once in the worker) and the page
# shows the classes with their scores, and boxes for detection networks.

namespace eval ::vorn::gui::activity::vision {
    variable page ""
    variable models {}        ;# paths, in list order
    variable worker ""
    variable source file
    variable photo ::vorn::gui::activity::vision::photo
    variable image ""         ;# imvara image of the current picture
    variable busy 0
    variable reply ""
    variable top ""           ;# the best class of the last run: index label score
    variable runs 0
}

proc ::vorn::gui::activity::vision::ModelDir {} {
    if {[info exists ::env(XDG_DATA_HOME)] && $::env(XDG_DATA_HOME) ne ""} {
        return [file join $::env(XDG_DATA_HOME) vorn models]
    }
    if {[info exists ::env(HOME)]} {
        return [file join $::env(HOME) .local share vorn models]
    }
    return ""
}

proc ::vorn::gui::activity::vision::create {frame} {
    variable page
    variable photo
    set page $frame
    package require imvara
    image create photo $photo
    ::jovui::appbar $page.bar -title Vision -actions [list \
        Classify ::vorn::gui::activity::vision::Run "Add model" ::vorn::gui::activity::vision::AddModel]
    ttk::panedwindow $page.p -orient horizontal
    ttk::frame $page.p.left
    ::jovui::label $page.p.left.ml -text Models -style title
    ::jovui::listview $page.p.left.models -height 6
    ::jovui::label $page.p.left.sl -text Image -style title
    ::jovui::radiogroup $page.p.left.source -choices {file camera photo} -orient horizontal \
        -variable ::vorn::gui::activity::vision::source
    ::jovui::filechooser $page.p.left.file -types {{Images {.png .jpg .jpeg .webp .gif .bmp}} {{All files} *}} \
        -command ::vorn::gui::activity::vision::FromFile
    ::jovui::textfield $page.p.left.photo -placeholder "Tk photo name, Return" \
        -command ::vorn::gui::activity::vision::FromPhoto
    ::jovui::label $page.p.left.rl -text Classes -style title
    ::jovui::listview $page.p.left.classes -height 6
    foreach w {ml models sl source file photo rl classes} {
        pack $page.p.left.$w -side top -fill x -padx 4 -pady 2
    }
    ::jovui::imageview $page.p.view -image $photo
    $page.p add $page.p.left -weight 1
    $page.p add $page.p.view -weight 2
    ::jovui::progress $page.busy -mode indeterminate
    ::jovui::label $page.status -style muted
    pack $page.bar -side top -fill x
    pack $page.status -side bottom -fill x -padx 6
    pack $page.busy -side bottom -fill x -padx 6
    pack $page.p -side top -fill both -expand 1
    if {[catch {package require imvara::vision} message]} {
        Status "No vision runtime here: $message"
    }
    Models
}

proc ::vorn::gui::activity::vision::register {} {}

proc ::vorn::gui::activity::vision::close {} {
    variable worker
    variable image
    variable photo
    if {$worker ne ""} {
        # Closing: a worker that already ended, or an image or photo already
        # deleted, has nothing left to release.
        catch {thread::release $worker}
        set worker ""
    }
    if {$image ne ""} {
        catch {imvara delete $image}
        set image ""
    }
    catch {image delete $photo}
}

proc ::vorn::gui::activity::vision::Status {text} {
    variable page
    if {[winfo exists $page.status]} {
        $page.status configure -text $text
    }
}

# The model list: the model directory's network files, then those added.
proc ::vorn::gui::activity::vision::Models {} {
    variable models
    variable page
    set dir [ModelDir]
    set found {}
    if {$dir ne "" && [file isdirectory $dir]} {
        set found [lsort [glob -nocomplain -directory $dir -types f *.cnwb *.json *.tflite]]
    }
    foreach path $models {
        if {$path ni $found} {
            lappend found $path
        }
    }
    set models $found
    $page.p.left.models configure -items [lmap path $models {file tail $path}]
    if {[llength $models] && [$page.p.left.models selection] eq ""} {
        $page.p.left.models selection 0
    }
    if {[llength $models] == 0} {
        Status "No models: put network files in $dir or add one"
    }
}

proc ::vorn::gui::activity::vision::AddModel {} {
    variable models
    set name [tk_getOpenFile -parent . -filetypes {{Networks {.cnwb .json .tflite}} {{All files} *}}]
    if {$name ne ""} {
        lappend models $name
        Models
    }
}

# Chooses a model by its file name (the list's entry).
proc ::vorn::gui::activity::vision::model {name} {
    variable models
    variable page
    set at [lsearch -exact [lmap path $models {file tail $path}] $name]
    if {$at < 0} {
        return -code error "no model \"$name\""
    }
    $page.p.left.models selection $at
    return [lindex $models $at]
}

proc ::vorn::gui::activity::vision::Picture {next what} {
    variable image
    variable photo
    variable page
    if {$image ne ""} {
        imvara delete $image
    }
    set image $next
    $photo blank
    $photo configure -width [$image width] -height [$image height]
    imvara copy $photo $image -width [$image width] -height [$image height]
    $page.p.view configure -image $photo
    Status "$what: [$image width]x[$image height]"
}

# The picture from a file.
proc ::vorn::gui::activity::vision::FromFile {name} {
    set next [imvara create]
    if {[catch {$next load -file $name} message]} {
        imvara delete $next
        Status "[file tail $name]: $message"
        return -code error $message
    }
    Picture $next [file tail $name]
}

# The picture from a Tk photo of the console.
proc ::vorn::gui::activity::vision::FromPhoto {name} {
    if {$name ni [image names]} {
        Status "no photo \"$name\""
        return -code error "no photo \"$name\""
    }
    set next [imvara create]
    imvara copy $next $name -resize 1
    Picture $next "photo $name"
}

# The picture from one frame of the first camera.
proc ::vorn::gui::activity::vision::FromCamera {} {
    set media [::imvara::media create]
    try {
        ::imvara::media event $media {set ::vorn::gui::activity::vision::listed}
        ::imvara::media list $media
        set guard [after 5000 {set ::vorn::gui::activity::vision::listed timeout}]
        vwait ::vorn::gui::activity::vision::listed
        after cancel $guard
        set devices [::imvara::media devices $media -type videoinput]
        if {[llength $devices] == 0} {
            return -code error "no camera device"
        }
        set stream [::imvara::media open $media -device [lindex $devices 0 0]]
        try {
            ::imvara::media request $stream
            set deadline [expr {[clock milliseconds] + 5000}]
            while {[::imvara::media refresh $stream] != 1} {
                if {[clock milliseconds] > $deadline} {
                    return -code error "no frame from the camera"
                }
                after 10
            }
            set next [imvara create]
            ::imvara::media fetch $stream $next
        } finally {
            ::imvara::media close $stream
        }
    } finally {
        ::imvara::media release $media
    }
    Picture $next camera
}

# The worker thread, made on first use with the image and vision packages.
proc ::vorn::gui::activity::vision::Worker {} {
    variable worker
    if {$worker eq ""} {
        package require Thread
        set worker [thread::create -preserved]
        thread::send $worker {
            load {} imvara
            load {} imvara::vision
            # path -> {network runtime detection}
            set ::models [dict create]
            proc ::infer {path width height pixels} {
                if {![dict exists $::models $path]} {
                    set n [::imvara::cnn create]
                    ::imvara::cnn load $n -file $path
                    set detection [expr {"nms" in [::imvara::cnn nodeclass $n {*}[::imvara::cnn nodes $n]]}]
                    dict set ::models $path [list $n [::imvara::cnnrt create $n] $detection]
                }
                lassign [dict get $::models $path] n rt detection
                set img [imvara create]
                $img resize $width $height
                $img put $pixels -format rgb -width $width -height $height
                if {$detection} {
                    set result [list boxes [::imvara::cnnrt detect $rt $img]]
                } else {
                    set result [list classes [lmap pair [::imvara::cnnrt classify $rt $img] {
                        lassign $pair index score
                        if {$index < 0} continue
                        list $index [::imvara::cnn label $n $index] $score
                    }]]
                }
                imvara delete $img
                return $result
            }
        }
    }
    return $worker
}

# Classifies the picture (taken first from the chosen source when asked)
# with the chosen model in the worker; the answer comes back through the
# event loop.
proc ::vorn::gui::activity::vision::Run {} {
    variable source
    variable page
    if {$source eq "camera" && [catch FromCamera message]} {
        Status "camera: $message"
        return
    }
    if {[catch classify message]} {
        Status $message
    }
}

proc ::vorn::gui::activity::vision::classify {} {
    variable image
    variable models
    variable page
    variable busy
    variable reply
    if {$busy} {
        return -code error "a run is going on"
    }
    if {$image eq ""} {
        return -code error "no picture: choose a file, a camera frame or a photo"
    }
    set at [$page.p.left.models selection]
    if {$at eq ""} {
        return -code error "no model chosen"
    }
    set path [lindex $models $at]
    set busy 1
    $page.busy configure -mode indeterminate
    $page.busy.p start
    Status "running [file tail $path] in the worker"
    set reply ""
    trace add variable ::vorn::gui::activity::vision::reply write ::vorn::gui::activity::vision::Done
    thread::send -async [Worker] [list ::infer $path [$image width] [$image height] [$image get -format rgb]] \
        ::vorn::gui::activity::vision::reply
    return
}

proc ::vorn::gui::activity::vision::Done {args} {
    variable reply
    variable busy
    variable page
    variable top
    variable runs
    trace remove variable ::vorn::gui::activity::vision::reply write ::vorn::gui::activity::vision::Done
    set busy 0
    if {![winfo exists $page]} {
        return
    }
    $page.busy.p stop
    $page.p.left.classes configure -items {}
    $page.p.view.c delete box
    if {[catch {dict get $reply classes} classes] == 0} {
        foreach entry $classes {
            lassign $entry index label score
            $page.p.left.classes add [format "%s  %.4f" [expr {$label eq "" ? "class $index" : $label}] $score]
        }
        set top [lindex $classes 0]
        Status "best class: [lindex $top 1] ([lindex $top 0])"
    } elseif {[catch {dict get $reply boxes} boxes] == 0} {
        Boxes $boxes
    } else {
        set top ""
        Status "the run failed: $reply"
    }
    incr runs
}

# Detections as rectangles over the shown picture: entries whose last four
# numbers are a box in the picture's fractions (0..1) or pixels.
proc ::vorn::gui::activity::vision::Boxes {boxes} {
    variable page
    variable image
    variable top
    set c $page.p.view.c
    set found 0
    foreach box $boxes {
        if {[llength $box] < 4} continue
        lassign [lrange $box end-3 end] x0 y0 x1 y1
        if {![string is double -strict $x0]} continue
        if {max($x0, $y0, $x1, $y1) <= 1.0} {
            set x0 [expr {$x0 * [$image width]}]; set x1 [expr {$x1 * [$image width]}]
            set y0 [expr {$y0 * [$image height]}]; set y1 [expr {$y1 * [$image height]}]
        }
        # The view shows the picture centred, grown or shrunk by a factor.
        set item [lindex [$c find all] 0]
        lassign [$c coords $item] cx cy
        set shown [$c itemcget $item -image]
        set k [expr {double([image width $shown]) / max(1, [$image width])}]
        set ox [expr {$cx - [image width $shown] / 2.0}]
        set oy [expr {$cy - [image height $shown] / 2.0}]
        $c create rectangle [expr {$ox + $k * $x0}] [expr {$oy + $k * $y0}] [expr {$ox + $k * $x1}] [expr {$oy + $k * $y1}] \
            -outline [::jovui::theme color accent] -width 2 -tags box
        $page.p.left.classes add [lrange $box 0 end-4]
        incr found
    }
    set top [lindex $boxes 0]
    Status "$found boxes"
}
