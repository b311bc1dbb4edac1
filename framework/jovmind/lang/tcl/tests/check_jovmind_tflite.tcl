# Package imvara::vision on TensorFlow Lite files: the "tflite" class and
# loader, the MediaPipe face detectors against LiteRT.js (TensorFlow Lite in
# WebAssembly, run as a black box by node) on the same picture, thread
# counts, models the interpreter refuses, a rank-3 input and a uint8
# classifier. The small models come from the interpreter's test writer.
# The parts that need LiteRT.js or the face models skip with a message when
# the npm cache (tools/install-deps) is missing.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
check require {package require imvara::vision} 0.10

set dir [file join /tmp jovmind-tflite-[pid]]
file mkdir $dir
set python /usr/bin/python3
proc path {name} { file join $::dir $name }
proc readFile {name} { set f [open $name rb]; set d [read $f]; close $f; return $d }
proc writeFile {name data} { set f [open [path $name] wb]; puts -nonewline $f $data; close $f }

set here [file dirname [file normalize [info script]]]
set tools [file join $here .. .. .. tflite tests tools]
exec $python [file join $here scripts write_tflite.py] [file join $tools gen_tflite_models.py] $dir

if {[info exists ::env(XDG_CACHE_HOME)]} { set cache $::env(XDG_CACHE_HOME) } else { set cache $::env(HOME)/.cache }
set cache [file join $cache vorn-npm tflite]
set faces [file join $cache node_modules @mediapipe face_detection]
set haveOracle [expr {[file exists [file join $cache node_modules @litertjs core package.json]] &&
                      [file exists [file join $faces face_detection_short_range.tflite]] &&
                      ![catch {exec node --version}]}]
if {!$haveOracle} { puts "SKIP (LiteRT.js parts): LiteRT.js or the face models are not in $cache" }

proc loaded {file} {
    set n [::imvara::cnn create]
    ::imvara::cnn load $n -file $file
    return $n
}
# Every number of a nested list, in order.
proc flat {list} {
    set out {}
    foreach e $list {
        if {[llength $e] > 1} { lappend out {*}[flat $e] } else { lappend out $e }
    }
    return $out
}
# Runs a script in a child engine at debug log priority; its output and log.
proc child {script} {
    set f [open [path child.tcl] w]
    puts $f "package require imvara::vision\n::vorn::vorn logpriority debug\n$script"
    close $f
    catch {exec [info nameofexecutable] [path child.tcl] 2>@1} out
    return $out
}
# A w x h picture of seeded bytes, and the same bytes / 255 as float32 for
# LiteRT.js.
proc picture {w h name} {
    set img [imvara create]
    $img resize $w $h
    set bytes {}
    set s 76
    for {set i 0} {$i < $w * $h * 3} {incr i} {
        set s [expr {($s * 1103515245 + 12345) & 0x7fffffff}]
        lappend bytes [expr {($s >> 16) & 0xff}]
    }
    $img put [binary format cu* $bytes] -format rgb -width $w -height $h
    set floats {}
    foreach b $bytes { lappend floats [expr {$b / 255.0}] }
    writeFile $name.f32 [binary format r* $floats]
    writeFile $name.u8 [binary format cu* $bytes]
    return $img
}
# LiteRT.js on the model and one input file: the outputs' values.
proc oracle {model input kind} {
    set tag [file rootname [file tail $model]]
    writeFile $tag.manifest "$model $kind $input\n"
    set out [exec env LITERT_DIR=$::cache node [file join $::tools litert_oracle.mjs] \
        [path $tag.manifest] [path oracle] 2>/dev/null]
    if {$out ne "$tag ok"} { error "oracle: $out" }
    set result {}
    for {set i 0} {[file exists [path oracle/$tag.out$i.bin]]} {incr i} {
        set data [readFile [path oracle/$tag.out$i.bin]]
        if {$kind eq "uint8"} { binary scan $data cu* v } else { binary scan $data r* v }
        lappend result $v
    }
    return $result
}
# |a - b| <= 1e-3 x (1 + |b|) for every pair.
proc near {got want} {
    if {[llength $got] != [llength $want]} { return "length [llength $got] != [llength $want]" }
    foreach a $got b $want {
        if {abs($a - $b) > 1e-3 * (1 + abs($b))} { return "$a != $b" }
    }
    return ok
}

# --- the class, the probe and the loader
check catalog {expr {"tflite" in [::imvara::cnn catalog]}} 1
writeFile eight.tflite "xxxxTFL3"
check eightBytes {::imvara::cnn load [::imvara::cnn create] -file [path eight.tflite]} {error {loading of model failed}}
check rank3Nodes {
    set n [loaded [path rank3.tflite]]
    ::imvara::cnn nodeclass $n {*}[::imvara::cnn nodes $n]
} tflite

# --- models the interpreter refuses, each with a "jovmind::tflite" error line
set data [readFile [path classifier_u8.tflite]]
writeFile truncated.tflite [string range $data 0 [expr {[string length $data] / 2}]]
# the root offset flipped: the identifier "TFL3" stays, the tables move away
binary scan $data cu* bytes
for {set i 0} {$i < 4} {incr i} { lset bytes $i [expr {[lindex $bytes $i] ^ 0x5a}] }
writeFile flipped.tflite [binary format cu* $bytes]
foreach name {truncated flipped badbuffer} {
    set out [child "set n \[::imvara::cnn create\]
        puts \[catch {::imvara::cnn load \$n -file [path $name.tflite]} m\]\nputs \$m"]
    check refused-$name {list [string match "*loading of model failed*" $out] [regexp {E jovmind::tflite +invalid model|E jovmind::tflite +the model is not a valid} $out]} {1 1}
}
# An operator the interpreter does not run fails the load, the error naming
# it (and the log line too).
set out [child "set n \[::imvara::cnn create\]
    puts \[catch {::imvara::cnn load \$n -file [path unsupported.tflite]} m\]\nputs \$m"]
check unsupported {list [string match "*E jovmind::tflite*unsupported operator TANH (version 1) at node 0*" $out] \
    [string match "*\n1\nloading of model failed: unsupported operator TANH (version 1) at node 0*" $out]} {1 1}
# Valid files with hostile contents: options tables left out (read as the
# schema's defaults, whose zero strides the convolution refuses), an
# operator and a sparse tensor the interpreter does not run. The load fails
# with the reason, naming the operator; nothing crashes.
foreach {name want} {
    absent_conv {CONV_2D at node 0: strides and dilations must be positive}
    absent_maxpool {MAX_POOL_2D at node 0: strides and filter sizes must be positive}
    prelu {unsupported operator PRELU (version 1) at node 0}
    densify {unsupported operator DENSIFY (version 1) at node 0}
} {
    check hostile-$name {::imvara::cnn load [::imvara::cnn create] -file [path $name.tflite]} \
        [list error "loading of model failed: $want"]
}
check absentOptionsDefaults {::imvara::cnn nodeclass [set n [loaded [path absent_add.tflite]]] {*}[::imvara::cnn nodes $n]} tflite
set out [child "set n \[::imvara::cnn create\]
    ::imvara::cnn load \$n -file [path f16out.tflite]
    set rt \[::imvara::cnnrt create \$n\]
    set img \[imvara create\]; \$img resize 4 4
    puts \[catch {::imvara::cnnrt run \$rt \$img} m\]\nputs \$m"]
check float16Output {list [string match "*W jovmind::tfliteutils*Convert halffloat tensor -> matrix not yet implemented*" $out] \
    [string match "*\n1\nfailed to run network*" $out]} {1 1}

if {$haveOracle} {
    # --- the face detectors against LiteRT.js
    foreach {model size} [list short_range 128 full_range 192] {
        set file [file join $faces face_detection_$model.tflite]
        set n [loaded $file]
        check input-$model {::imvara::cnn input $n} [list $size $size 3]
        check nodes-$model {lsort [::imvara::cnn nodeclass $n {*}[::imvara::cnn nodes $n]]} {data tflite}
        set img [picture $size $size face$size]
        set want [oracle $file [path face$size.f32] float]
        set rt [::imvara::cnnrt create $n]
        set got [::imvara::cnnrt run $rt $img]
        check run-$model-count {llength $got} 2
        check run-$model-0 {near [flat [lindex $got 0]] [lindex $want 0]} ok
        check run-$model-1 {near [flat [lindex $got 1]] [lindex $want 1]} ok
    }

    # --- thread counts: the log lines, and the same outputs for 1, 2 and 8
    set file [file join $faces face_detection_short_range.tflite]
    foreach {threads line} {1 "Tensorflow lite runtime single-threaded" 4 "Tensorflow lite runtime uses 4 threads"} {
        set out [child "set rt \[::imvara::cnnrt create \[set n \[::imvara::cnn create\]\]\]
            ::imvara::cnn load \$n -file $file
            ::imvara::cnnrt configure \$rt -threads $threads
            set img \[imvara create\]; \$img resize 128 128
            ::imvara::cnnrt run \$rt \$img"]
        check threadsLog$threads {regexp "D jovmind::tflite +$line" $out} 1
    }
    set n [loaded $file]
    set img [picture 128 128 face128]
    set outs {}
    foreach threads {1 2 8} {
        set rt [::imvara::cnnrt create $n]
        ::imvara::cnnrt configure $rt -threads $threads
        lappend outs [::imvara::cnnrt run $rt $img]
    }
    check threadsSame {expr {[lindex $outs 0] eq [lindex $outs 1] && [lindex $outs 0] eq [lindex $outs 2]}} 1

    # --- a uint8 classifier: classify gives LiteRT.js's five best
    set n [loaded [path classifier_u8.tflite]]
    set img [picture 8 8 cls]
    set want [lindex [oracle [path classifier_u8.tflite] [path cls.u8] uint8] 0]
    set pairs [::imvara::cnnrt classify [::imvara::cnnrt create $n] $img]
    check classifyCount {llength $pairs} 5
    set top [lrange [lsort -integer -decreasing $want] 0 4]
    set got {}
    foreach pair $pairs {
        lassign $pair index score
        # each class's score is LiteRT.js's byte for that class, and the five
        # bytes are the five largest
        if {[lindex $want $index] != round($score * 255)} { lappend got "class $index: $score" }
        lappend bytes5 [expr {round($score * 255)}]
    }
    check classifyScores {set got} {}
    check classifyTop {expr {$bytes5 eq $top}} 1

    # --- an SSD-shaped model: detect returns the post-processing's four
    # outputs (boxes, classes, scores, count) as LiteRT.js gives them
    set n [loaded [path ssd.tflite]]
    set img [picture 4 4 ssd]
    set want [oracle [path ssd.tflite] [path ssd.f32] float]
    set got [::imvara::cnnrt detect [::imvara::cnnrt create $n] $img]
    check detectCount {llength $got} 4
    check detectBoxes {near [flat [lindex $got 0]] [lindex $want 0]} ok
    check detectClasses {expr {[flat [lindex $got 1]] == [lindex $want 1]}} 1
    check detectScores {near [flat [lindex $got 2]] [lindex $want 2]} ok
    check detectNumber {expr {[lindex $got 3] == [lindex $want 3]}} 1
}

file delete -force $dir
done
