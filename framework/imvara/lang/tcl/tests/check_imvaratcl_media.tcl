# Camera capture through `::imvara::media` over the generated V4L2 devices
# that JOVMEDIA_FAKE_V4L2 describes: media handles and the device-list
# event, device lists, streams (open, request, refresh, fetch, close), a
# stream's current frame used as an image name, format choice, a failing
# device and open/close cycles that return every descriptor and mapping.
# Frames are checked against a floating-point ITU-R BT.601 (limited range)
# conversion of the source frames.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
check require {package require imvara} [package versions imvara]

source [file join $::env(SOURCE_DIR) framework imvara lang tcl tests scripts scratch.tcl]
scratchFolder media-check
set W 64
set H 48

# Three distinct packed frames of a format (YUYV, NV12 or NV21) at W x H.
proc sourceFrames {format} {
    set n [expr {$format eq "YUYV" ? $::W * $::H * 2 : $::W * $::H * 3 / 2}]
    set bytes {}
    for {set k 0} {$k < 3} {incr k} {
        for {set i 0} {$i < $n} {incr i} {
            lappend bytes [expr {16 + ($i * 7 + $k * 61 + ($i / 64) * 3) % 220}]
        }
    }
    return [list $n [binary format cu* $bytes]]
}

proc clamp {v} { expr {$v < 0 ? 0 : ($v > 255 ? 255 : round($v))} }
proc rgbOf {y u v} {
    set c [expr {1.164 * ($y - 16)}]
    list [clamp [expr {$c + 1.596 * ($v - 128)}]] \
        [clamp [expr {$c - 0.391 * ($u - 128) - 0.813 * ($v - 128)}]] \
        [clamp [expr {$c + 2.018 * ($u - 128)}]]
}

# The RGB bytes (as a list) of one packed source frame.
proc referenceRgb {format frame} {
    binary scan $frame cu* b
    set out {}
    for {set y 0} {$y < $::H} {incr y} {
        for {set x 0} {$x < $::W} {incr x} {
            set luma [expr {$format eq "YUYV" ? [lindex $b [expr {($y * $::W + $x) * 2}]] \
                                              : [lindex $b [expr {$y * $::W + $x}]]}]
            if {$format eq "YUYV"} {
                set pair [expr {($y * $::W + ($x & ~1)) * 2}]
                set u [lindex $b [expr {$pair + 1}]]
                set v [lindex $b [expr {$pair + 3}]]
            } else {
                set c [expr {$::W * $::H + ($y / 2) * $::W + ($x & ~1)}]
                set first [lindex $b $c]
                set second [lindex $b [expr {$c + 1}]]
                if {$format eq "NV12"} { set u $first; set v $second } else { set u $second; set v $first }
            }
            lappend out {*}[rgbOf $luma $u $v]
        }
    }
    return $out
}

# The smallest largest channel difference between the RGB bytes and any of
# the three source frames.
proc bestDifference {format source rgb} {
    lassign $source n frames
    binary scan $rgb cu* got
    set best 256
    for {set k 0} {$k < 3} {incr k} {
        set worst 0
        foreach a [referenceRgb $format [string range $frames [expr {$k * $n}] [expr {($k + 1) * $n - 1}]]] b $got {
            set d [expr {abs($a - $b)}]
            if {$d > $worst} { set worst $d }
        }
        if {$worst < $best} { set best $worst }
    }
    return $best
}

# Refreshes until a new frame is published (1) or about ten seconds pass (0).
proc waitFrame {stream} {
    for {set i 0} {$i < 5000} {incr i} {
        if {[::imvara::media refresh $stream] == 1} { return 1 }
        after 2
    }
    return 0
}

proc openFiles {} { llength [glob -nocomplain /proc/self/fd/*] }
proc mappings {} { set f [open /proc/self/maps]; set n [llength [split [string trim [read $f]] \n]]; close $f; return $n }

set yuyv [sourceFrames YUYV]
writeFile f.yuyv [lindex $yuyv 1]
set ::env(JOVMEDIA_FAKE_V4L2) "card=Desk cam,formats=MJPG+YUYV,size=64x48,pad=16,fps=200,source=[path f.yuyv];card=Printer,output=1"

# ---- media handles and the device-list event ----
check usage {::imvara::media} {error {wrong # args: should be "::imvara::media option ?args?"}}
check badOption {::imvara::media bogus} {error {bad option "bogus": must be create, release, event, list, devices, open, close, request, refresh, or fetch}}
check needsHandle {::imvara::media list} {error {wrong # args: should be "::imvara::media option handle ?args?"}}
check create {list [::imvara::media create] [::imvara::media create extra words]} {media1 media2}
check releaseStops {::imvara::media release media1 bogus media2} {error {invalid media "bogus"}}
check releaseKept {list [catch {::imvara::media devices media1} m] $m [::imvara::media devices media2]} \
    {1 {media "media1" doesn't exist} {}}
check noMedia {::imvara::media list nosuch} {error {media "nosuch" doesn't exist}}
set m [::imvara::media create]
check eventEmpty {::imvara::media event $m} {}
check eventNotList {::imvara::media event $m "a \{"} {error {unmatched open brace in list}}
check eventArgs {::imvara::media event $m a b} [list error "wrong # args: should be \"::imvara::media event $m ?callback?\""]
check eventSet {::imvara::media event $m {lappend ::got}; ::imvara::media event $m} {lappend ::got}
check listDeferred {::imvara::media list $m; info exists ::got} 0
check listEvent {set guard [after 10000 {set ::got timeout}]; vwait ::got; after cancel $guard; set ::got} list
check devices {::imvara::media devices $m} {{1 {contenttype {} id {} groupid {} label {Desk cam}}}}
check devicesVideo {::imvara::media devices $m -type videoinput} {{1 {contenttype {} id {} groupid {} label {Desk cam}}}}
check devicesAbbrev {::imvara::media dev $m -t video} {{1 {contenttype {} id {} groupid {} label {Desk cam}}}}
check devicesAudio {::imvara::media devices $m -type audioinput} {}
check devicesMissing {::imvara::media devices $m -type} {error {missing value after -type option}}
check devicesBadOption {::imvara::media devices $m -kind x} {error {bad devices option "-kind": must be -type}}
check devicesBadType {::imvara::media devices $m -type audio} {error {ambiguous devicetype "audio": must be videoinput, audioinput, or audiooutput}}
check eventClear {::imvara::media event $m {}; unset ::got; ::imvara::media list $m; update; list [info exists ::got] [::imvara::media event $m]} {0 {}}
check listAgainIds {::imvara::media list $m; lindex [::imvara::media devices $m] 0 0} 3
check safeCreate {
    set safe [interp create -safe]
    load {} imvara $safe
    set r [list [catch {$safe eval {::imvara::media create}} msg] $msg]
    interp delete $safe
    set r
} {1 {camera access not permitted in safe mode}}
# An error in the event script becomes a background error.
set ::bg {}
proc bgHandler {message options} { lappend ::bg $message [string match "*(command handling media event)*" [dict get $options -errorinfo]] }
interp bgerror {} bgHandler
check eventError {::imvara::media event $m {error boom}; ::imvara::media list $m; update; update; set ::bg} {boom 1}
::imvara::media event $m {}

# The event runs on the thread that set the script, from its own event loop.
package require Thread
check eventThread {
    set t [thread::create]
    thread::send $t {load {} imvara}
    set r [thread::send $t {
        set m [::imvara::media create]
        ::imvara::media event $m {set ::got}
        ::imvara::media list $m
        set guard [after 10000 {set ::got timeout}]
        vwait ::got
        after cancel $guard
        list $::got [::imvara::media devices $m -type videoinput]
    }]
    thread::release $t
    set r
} {list {{1 {contenttype {} id {} groupid {} label {Desk cam}}}}}

# ---- streams ----
set fresh [::imvara::media create]
check openBeforeList {::imvara::media open $fresh} {error {no default device with video input capability found}}
::imvara::media release $fresh
check openMissing {::imvara::media open $m -width} {error {missing value after -width option}}
check openBadOption {::imvara::media open $m -depth 3} {error {bad create option "-depth": must be -device, -width, -height, or -framerate}}
check openNotInt {::imvara::media open $m -width wide} {error {expected integer but got "wide"}}
check openBadDevice {::imvara::media open $m -device 99} {error {invalid device Id}}
check open {set s [::imvara::media open $m -width 640 -height 480]} mediastream1
check noStream {::imvara::media refresh nosuch} {error {invalid media stream "nosuch"}}
check refreshBeforeRequest {::imvara::media refresh $s} 0
check fetchBeforeFrame {::imvara::media fetch $s [imvara create]} {error {}}
check fetchUsage {::imvara::media fetch $s} {error {wrong # args: should be "::imvara::media fetch stream image"}}
check request {::imvara::media request $s} 0
check refreshFrame {waitFrame $s} 1
set img [imvara create]
check fetchNoImage {::imvara::media fetch $s nosuch} {error {image "nosuch" doesn't exist}}
check fetch {::imvara::media fetch $s $img; list [imvara width $img] [imvara height $img]} {64 48}
set fetched [imvara get $img -format rgb]
check fetchPixels {expr {[bestDifference YUYV $yuyv $fetched] <= 3}} 1
# The stream's current frame is an image wherever an image name is taken.
check streamWidth {list [imvara width $s] [imvara height $s]} {64 48}
check streamPixels {string equal [imvara get $s -format rgb] $fetched} 1
check streamFixedSize {imvara resize $s 10 10; list [imvara width $s] [imvara height $s]} {64 48}
# Writing into the frame image changes the frame's pixels (the next fetch sees them).
set mark [binary format cu12 {1 2 3 4 5 6 7 8 9 10 11 12}]
check streamPut {imvara put $s $mark -format rgb -width 4 -height 1; ::imvara::media fetch $s $img; string equal [imvara get $img -width 4 -height 1 -format rgb] $mark} 1
check close {::imvara::media close $s} {}
check closeTwice {::imvara::media close $s} {error {invalid media stream "mediastream1"}}
check closedNotImage {imvara width $s} {error {image "mediastream1" doesn't exist}}
# The media handle may go while its streams live on.
set s2 [::imvara::media open $m]
::imvara::media request $s2
::imvara::media release $m
check streamOutlivesMedia {list [waitFrame $s2] [::imvara::media fetch $s2 $img] [imvara width $img]} {1 {} 64}
::imvara::media close $s2

# ---- format choice ----
foreach {format pad} {NV12 0 NV21 8} {
    set frames [sourceFrames $format]
    writeFile f.raw [lindex $frames 1]
    set ::env(JOVMEDIA_FAKE_V4L2) "formats=RGB3+$format+YUYV,size=64x48,pad=$pad,fps=200,source=[path f.raw]"
    set m [::imvara::media create]
    ::imvara::media list $m
    set s [::imvara::media open $m]
    ::imvara::media request $s
    check format$format {waitFrame $s} 1
    ::imvara::media fetch $s $img
    check pixels$format {expr {[bestDifference $format $frames [imvara get $img -format rgb]] <= 3}} 1
    ::imvara::media close $s
    ::imvara::media release $m
}
set ::env(JOVMEDIA_FAKE_V4L2) "formats=MJPG+RGB3,size=64x48"
set m [::imvara::media create]
::imvara::media list $m
check noUsableFormat {::imvara::media open $m} {error {failed to obtain stream handle for video input device}}
::imvara::media release $m

# ---- a frame image that keeps its size: the other frame is fitted in ----
set ::env(JOVMEDIA_FAKE_V4L2) "size=64x48,fps=200;size=32x24,fps=200"
set m [::imvara::media create]
::imvara::media list $m
set big [::imvara::media open $m -device 1]
set small [::imvara::media open $m -device 2]
::imvara::media request $big
::imvara::media request $small
waitFrame $big
waitFrame $small
set zeros [binary format x[expr {32 * 24 * 3}]]
check fetchFitted {
    imvara put $small $zeros -format rgb -width 32 -height 24
    set cleared [string equal [imvara get $small -format rgb] $zeros]
    ::imvara::media fetch $big $small
    list $cleared [imvara width $small] [imvara height $small] [string equal $zeros [imvara get $small -format rgb]]
} {1 32 24 0}
::imvara::media close $big
::imvara::media close $small
::imvara::media release $m

# ---- a failing device; open/close cycles ----
set ::env(JOVMEDIA_FAKE_V4L2) "size=32x16,fps=500,fail=3"
set m [::imvara::media create]
::imvara::media list $m
set s [::imvara::media open $m]
::imvara::media request $s
set published [waitFrame $s]
for {set i 0} {$i < 200} {incr i} {
    ::imvara::media request $s
    incr published [::imvara::media refresh $s]
    after 1
}
check failStopsCapture {expr {$published >= 1 && $published <= 2}} 1
check failNoMore {after 50; ::imvara::media refresh $s} 0
::imvara::media close $s
::imvara::media release $m

set ::env(JOVMEDIA_FAKE_V4L2) "size=32x16,fps=500"
set m [::imvara::media create]
::imvara::media list $m
proc cycles {count} {
    for {set i 0} {$i < $count} {incr i} {
        set s [::imvara::media open $::m]
        ::imvara::media request $s
        ::imvara::media refresh $s
        ::imvara::media close $s
    }
}
# A first round lets the allocator make the arenas and pools that the
# capture threads use for good; only then are mappings counted.
cycles 30
set files [openFiles]
set maps [mappings]
set started [clock milliseconds]
cycles 300
check cyclesTime {expr {[clock milliseconds] - $started < 60000}} 1
check cyclesFiles {openFiles} $files
# Under AddressSanitizer the allocator keeps growing its own regions (freed
# memory sits in quarantine), so mappings are only counted without it.
set f [open /proc/self/maps]
set sanitized [expr {[string first libasan [read $f]] >= 0}]
close $f
if {!$sanitized} {
    check cyclesMappings {mappings} $maps
}
::imvara::media release $m

file delete -force $dir
done
