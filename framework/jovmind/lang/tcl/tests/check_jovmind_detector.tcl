# ::imvara::vision detectors: handles, loading a network from a channel,
# frames from image handles, classification against ::imvara::cnnrt on the
# same image and network (the network files of the package checks, written
# by the module's independent Python file writer), the entry points without
# models, and the messages.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
check require {package require imvara::vision} 0.10

set dir [file join /tmp jovmind-detector-[pid]]
file mkdir $dir
proc path {name} { file join $::dir $name }
set here [file dirname [file normalize [info script]]]
set writer [file join $here .. .. .. tests tools gen_cnn_netfiles.py]
exec /usr/bin/python3 [file join $here scripts write_netfiles.py] $writer $dir

# Two 8x8 pictures of different patterns.
proc picture {seed} {
    set pixels {}
    for {set i 0} {$i < 192} {incr i} {
        append pixels [binary format cu [expr {($i * $seed + 7 * $seed) % 256}]]
    }
    set img [imvara create]
    $img resize 8 8
    $img put $pixels -format rgb -width 8 -height 8
    return $img
}
set img [picture 5]
set img2 [picture 113]

# What ::imvara::cnnrt answers for the image on a network file.
proc reference {file image} {
    set n [::imvara::cnn create]
    ::imvara::cnn load $n -file [path $file]
    set rt [::imvara::cnnrt create $n]
    set pairs [::imvara::cnnrt classify $rt $image]
    ::imvara::cnnrt delete $rt
    ::imvara::cnn delete $n
    return $pairs
}

# The detector's one list of {score index label} as {index score label}
# triples, to set beside the runtime's {index score} pairs.
proc classified {d} {
    set result [::imvara::vision classify $d]
    if {[llength $result] != 1} { return "result of [llength $result] elements" }
    lmap t [lindex $result 0] { list [lindex $t 1] [lindex $t 0] [lindex $t 2] }
}
proc withLabels {pairs labels} {
    lmap p $pairs { list {*}$p [expr {[lindex $p 0] >= 0 && $labels ? "class[lindex $p 0]" : "?"}] }
}

check create {set d [::imvara::vision create]} detector1
check createSecond {set e [::imvara::vision create]} detector2
check loadcnn {
    set ch [open [path v2.cnwb] rb]
    set r [::imvara::vision loadcnn $d -channel $ch]
    close $ch
    set r
} {}
check classifyBeforePrepare {::imvara::vision classify $d} {{}}
check prepare {::imvara::vision prepare $d $img} {}
check classify {classified $d} [withLabels [reference v2.cnwb $img] 1]
check classifyCount {llength [lindex [::imvara::vision classify $d] 0]} 5
check prepareTwice {
    ::imvara::vision prepare $d $img2
    classified $d
} [withLabels [reference v2.cnwb $img2] 1]
check framesDiffer {expr {[reference v2.cnwb $img] ne [reference v2.cnwb $img2]}} 1
check imageDeletedAfterPrepare {
    set tmp [picture 31]
    ::imvara::vision prepare $d $tmp
    rename $tmp {}
    classified $d
} [withLabels [reference v2.cnwb [set tmp2 [picture 31]]] 1]

# A network without labels: three classes, then two entries of class -1;
# a class without label reads "?".
check classifyNoLabels {
    set ch [open [path tiny3.cnwb] rb]
    ::imvara::vision loadcnn $e -channel $ch
    close $ch
    ::imvara::vision prepare $e $img
    classified $e
} [withLabels [reference tiny3.cnwb $img] 0]
check missingLabel {lindex [::imvara::vision classify $e] 0 end} {0.0 -1 ?}

# loadcnn takes -channel only; anything else is skipped
check loadcnnNoChannel {::imvara::vision loadcnn $d} {error {no input specified}}
check loadcnnFile {::imvara::vision loadcnn $d -file [path v2.cnwb]} {error {no input specified}}
check loadcnnLoneWord {::imvara::vision loadcnn $d -channel} {error {no input specified}}
check loadcnnUnknownChannel {::imvara::vision loadcnn $d -channel nosuch} {error {invalid input channel}}
check loadcnnWriteOnly {
    set w [open [path out.bin] wb]
    set r [catch {::imvara::vision loadcnn $d -channel $w} m]
    close $w
    list $r $m
} {1 {invalid input channel}}
check loadcnnBadFile {
    set ch [open [path version3.cnwb] rb]
    set r [catch {::imvara::vision loadcnn $d -channel $ch} m]
    close $ch
    list $r $m
} {1 {failed to load classifier}}
check keptAfterBadLoad {classified $d} [withLabels [reference v2.cnwb $tmp2] 1]
check loadcnnUsage {::imvara::vision loadcnn} \
    {error {wrong # args: should be "::imvara::vision loadcnn classifier ?-channel channel?"}}

check loadpredictor {::imvara::vision loadpredictor $d x} {error {failed to load shape predictor}}
check loadpredictorUsage {::imvara::vision loadpredictor $d} \
    {error {wrong # args: should be "::imvara::vision loadpredictor handle predictorfile"}}
check detect {::imvara::vision detect $d} {}
check detectNoFrame {::imvara::vision detect [set f [::imvara::vision create]]} {}
check prepareUnknownImage {::imvara::vision prepare $d nosuch} {error {can not find image "nosuch"}}
check prepareUsage {::imvara::vision prepare $d} \
    {error {wrong # args: should be "::imvara::vision prepare handle image"}}
check classifyUsage {::imvara::vision classify} {error {wrong # args: should be "::imvara::vision classify handle"}}
check unknownDetector {::imvara::vision classify nosuch} {error {can not find detector "nosuch"}}
check usage {::imvara::vision} {error {wrong # args: should be "::imvara::vision option ?args?"}}
check badOption {::imvara::vision frob} \
    {error {bad option "frob": must be create, loadcnn, loadpredictor, prepare, delete, classify, or detect}}
check createExtra {::imvara::vision create x} {error {wrong # args: should be "::imvara::vision create "}}

check deleteStopsAtUnknown {::imvara::vision delete $d nosuch $e} {error {can not find detector "nosuch"}}
check deletedGone {::imvara::vision classify $d} "error {can not find detector \"$d\"}"
check othersKept {llength [lindex [::imvara::vision classify $e] 0]} 5
check deleteRest {::imvara::vision delete $e $f} {}
check deleteNone {::imvara::vision delete} {}

# Detectors go with their interpreter.
check interpDelete {
    interp create child
    child eval {load {} imvara; load {} imvara::vision; set d [::imvara::vision create]}
    interp delete child
} {}

file delete -force $dir
done
