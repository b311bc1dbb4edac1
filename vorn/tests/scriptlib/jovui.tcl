# jovui.tcl -- the jovui toolkit on a display (argv: work directory).
# Prints one line per check: each widget created, configured, its options
# reported and destroyed (nothing of it left); the activity model's order;
# the themes; an animation over 200 ms; then waits for the gestures that
# check_scriptlib_jovui.sh sends with xdotool and prints what arrived.
lassign $argv work
::vorn::contrib
package require jovui
wm geometry . 400x300+0+0
::jovui::theme use light

# kind, an option to set and its value, the value cget then answers.
set table {
    label       -text Hello Hello
    button      -text Run Run
    iconbutton  -icon console console
    toggle      -text Wifi Wifi
    checkbox    -text Keep Keep
    radiogroup  -choices {a b c} {a b c}
    slider      -value 40 40
    select      -values {x y} {x y}
    textfield   -placeholder Name Name
    listview    -items {one two three} {one two three}
    scrollarea  -height 120 120
    tabs        -command {} {}
    card        -title Card Card
    appbar      -title Bar Bar
    activitybar -orient horizontal horizontal
    progress    -value 30 30
    spinner     -running 1 1
    imageview   -fit 0 0
    filechooser -mode save save
    separator   -orient vertical vertical
    toast       -duration 100 100
    dialog      -title Question Question
}
proc state {} {
    set n 0
    foreach name [info vars ::jovui::w::*] {
        if {[array exists $name]} { incr n [array size $name] }
    }
    return $n
}
set commands [llength [info commands]]
set timers [llength [after info]]
set state [state]
set kinds 0
foreach {kind option value expected} $table {
    set w [::jovui::$kind .w$kind]
    set before [llength [$w configure]]
    $w configure $option $value
    set got [$w cget $option]
    set triple [$w configure $option]
    set names [lmap t [$w configure] {lindex $t 0}]
    set bad [catch {$w configure -nosuch 1} message]
    update
    destroy $w
    update
    set left [expr {[info commands .w$kind] ne "" || [winfo exists .w$kind]}]
    if {$got eq $expected && [lindex $triple 2] eq $expected && $option in $names && $bad && !$left} {
        incr kinds
    } else {
        puts "widget $kind: got '$got' triple '$triple' names '$names' error '$message' left $left"
    }
}
puts "widgets $kinds of [expr {[llength $table] / 4}]"
puts "commands-left [expr {[llength [info commands]] - $commands}] timers-left [expr {[llength [after info]] - $timers}] state-left [expr {[state] - $state}]"
puts "badoption [catch {::jovui::button .b -nosuch 1} m] $m [winfo exists .b]"

# An image view zoomed far copies only the part its canvas shows (a photo
# of the factor squared times the picture's size otherwise); a factor that
# is not a positive number is refused and the zoom stays. The view's
# photo goes with the widget.
image create photo zoompic -width 400 -height 300
::jovui::imageview .iv -image zoompic
pack .iv
update
.iv zoom 8
update
set view ::jovui::w::view.iv
set fits [expr {[image width $view] <= [winfo width .iv.c] + 3 * 8 && [image height $view] <= [winfo height .iv.c] + 3 * 8}]
set refused [catch {.iv zoom 0} message]
puts "imageview $fits $refused [.iv zoom] $message"
destroy .iv
puts "imageview-left [expr {$view in [image names]}]"
image delete zoompic

# The activity model: one active; create on first show; close once.
set log {}
foreach name {a b} {
    ::jovui::activity register $name -create {lappend ::log create} -show {lappend ::log show} \
        -hide {lappend ::log hide} -pause {lappend ::log pause} -resume {lappend ::log resume} -close {lappend ::log close}
}
::jovui::activity show a
::jovui::activity show b
::jovui::activity pause b
::jovui::activity resume b
::jovui::activity close a
::jovui::activity closeall
puts "activities $log [::jovui::activity active] [::jovui::activity state a] [::jovui::activity state b]"

# Themes switch the ttk theme and the classic widgets' colours.
text .t
set light [.t cget -background]
::jovui::theme use dark
puts "themes [::jovui::theme names] [ttk::style theme use] [expr {[.t cget -background] ne $light}] [.t cget -background]"
::jovui::theme use light
destroy .t

# An animation of a slider's value from 0 to 100 over 200 ms.
::jovui::slider .s -value 0
pack .s
set started [clock milliseconds]
::jovui::animate .s -value 100 200 -command {set ::animated [clock milliseconds]}
set seen {}
trace add variable ::jovui::w::opts(.s) write {apply {args {lappend ::seen [dict get $::jovui::w::opts(.s) -value]}}}
vwait ::animated
puts "animation [.s cget -value] [expr {$::animated - $started >= 200}] [expr {[llength $seen] >= 3}] [expr {[lsort -integer $seen] eq $seen}]"
destroy .s

# Gestures: a pad in the window's top-left corner.
frame .pad -width 300 -height 200 -background grey80
place .pad -x 0 -y 0
set ::gestures {}
::jovui::gesture bind .pad tap {lappend ::gestures "tap %x %y"}
::jovui::gesture bind .pad longpress {lappend ::gestures "longpress %x %y"}
::jovui::gesture bind .pad swipe {lappend ::gestures "swipe %d"}
::jovui::gesture bind .pad pinch {set ::pinch %s}
update
set chan [open [file join $work ready.txt] w]
puts $chan "[winfo rootx .pad] [winfo rooty .pad]"
close $chan
proc waitDone {} {
    if {[file exists [file join $::work done.txt]]} { set ::finished 1 } else { after 50 waitDone }
}
waitDone
vwait ::finished
update
puts "gestures [join $::gestures ,]"
puts "pinch [expr {[info exists ::pinch] ? $::pinch > 1.5 : "none"}]"
exit
