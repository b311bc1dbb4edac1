# Package imvara::vision: networks loaded from files, channels and byte
# strings, labels, node inspection, runtimes moved between interpreters and
# threads, and run/classify of an image against numpy's reference of the
# network (data 8x8x3 -> convolution 3x3/pad 1/8 out/relu -> max pool 2x2/s2
# -> full_connect 128->10 -> softmax), written by the module's independent
# Python file writer.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
check require {package require imvara::vision} 0.10

set dir [file join /tmp jovmind-vision-[pid]]
file mkdir $dir
set python /usr/bin/python3
proc path {name} { file join $::dir $name }
proc readFile {name} { set f [open [path $name] rb]; set d [read $f]; close $f; return $d }
proc writeFile {name data} { set f [open [path $name] wb]; puts -nonewline $f $data; close $f }

set here [file dirname [file normalize [info script]]]
set writer [file join $here .. .. .. tests tools gen_cnn_netfiles.py]
lassign [split [exec $python [file join $here scripts write_netfiles.py] $writer $dir] \n] \
    reference logits topFive

# |a - b| <= 1e-4 x max(|b|, 1e-6) for every pair of the two lists.
proc near {got want} {
    if {[llength $got] != [llength $want]} { return "length [llength $got] != [llength $want]" }
    foreach a $got b $want {
        if {abs($a - $b) > 1e-4 * max(abs($b), 1e-6)} { return "$a != $b" }
    }
    return ok
}

# The 8x8 picture the reference runs on: byte (5y + 3x + 7c) % 11 of RGB.
set pixels {}
for {set y 0} {$y < 8} {incr y} {
    for {set x 0} {$x < 8} {incr x} {
        foreach c {0 1 2} { append pixels [binary format cu [expr {(5 * $y + 3 * $x + 7 * $c) % 11}]] }
    }
}
proc picture {} {
    set img [imvara create]
    $img resize 8 8
    $img put $::pixels -format rgb -width 8 -height 8
    return $img
}
set img [picture]

proc loaded {args} {
    set n [::imvara::cnn create]
    ::imvara::cnn load $n {*}$args
    return $n
}

# --- catalog and loading from the three sources
check catalog {lsort [::imvara::cnn catalog]} [lsort {data convolution full_connect relu scale split concat
    response_norm max_pool average_pool softmax flatten slide dropout nms ssdanchors network-in-network tflite}]
set ch [open [path v2.cnwb] rb]
foreach {how source} [list -file [path v2.cnwb] -channel $ch -data [readFile v2.cnwb]] {
    set n [loaded $how $source]
    check input$how {::imvara::cnn input $n} {8 8 3}
    check nodes$how {::imvara::cnn nodes $n} {data conv1 pool1 fc1 prob}
    check nodeclass$how {::imvara::cnn nodeclass $n {*}[::imvara::cnn nodes $n]} \
        {data convolution max_pool full_connect softmax}
    set rt [::imvara::cnnrt create $n]
    check run$how {near [lindex [::imvara::cnnrt run $rt $img] 0] $reference} ok
    check detect$how {near [lindex [::imvara::cnnrt detect $rt $img] 0] $reference} ok
    check classify$how {
        set pairs [::imvara::cnnrt classify $rt $img]
        list [lmap p $pairs {lindex $p 0}] [near [lmap p $pairs {lindex $p 1}] [lmap j $topFive {lindex $reference $j}]]
    } [list $topFive ok]
}
check channelStaysOpen {expr {$ch in [file channels]}} 1
close $ch
check labelsFromFile {list [::imvara::cnn label $n 3] [::imvara::cnn label $n 1000] [::imvara::cnn label $n 11]} \
    {class3 {the thousand and first} {}}

# --- version 1: the same network without the softmax gives the logits
foreach name {v1 v1type6} {
    check $name {
        set rt [::imvara::cnnrt create [loaded -file [path $name.cnwb]]]
        near [lindex [::imvara::cnnrt run $rt $img] 0] $logits
    } ok
}

# --- messages
set n [::imvara::cnn create]
check loadUsage {::imvara::cnn load $n} \
    {error {wrong # args: should be "::imvara::cnn load classifier ?-channel channel | -file filename | -data blob? ?-options str?"}}
check loadLoneFile {::imvara::cnn load $n -file} {error {missing value after -file option}}
check loadBadOption {::imvara::cnn load $n -frob 1} \
    {error {bad load option "-frob": must be -file, -channel, -data, -options, or -skip}}
check loadNoSource {::imvara::cnn load $n -options x} {error {no input specified}}
check loadWideData {::imvara::cnn load $n -data "CNWB\u0100"} {error {no input specified}}
check loadWriteOnly {
    set w [open [path out.bin] wb]
    catch {::imvara::cnn load $n -channel $w} m
    close $w
    set m
} {channel is not readable}
# Hostile files: the load fails with the reason (naming the layer where
# one is at fault), or (a filter shorter than the layer needs) the run
# does; never a crash.
set conv {layer "conv1" (convolution): invalid convolution parameters (outputs 8, input channels 3}
foreach {name want} [list \
    version3 {: unsupported network file version 3} \
    unknownchunk {: Unsupported chunk 'XXXX'} \
    v1shortweights {: invalid matrix dimension (got 215, expected 216)} \
    stride0 ": $conv, groups 1, kernel 3x3, stride 1x0, padding 1x1)" \
    groups0 ": $conv, groups 0, kernel 3x3, stride 1x1, padding 1x1)" \
    groupsabove ": $conv, groups 16, kernel 3x3, stride 1x1, padding 1x1)" \
    hugematrix {: matrix input error: matrix fc1[weights] of 65535x65535x4095 values is larger than its chunk} \
    hugestring {} \
    hugekernel ": $conv, groups 1, kernel 2147483647x2147483647, stride 1x1, padding 1x1)" \
    truncated {: matrix input error} \
    shortfilter run] {
    check hostile-$name {
        set h [::imvara::cnn create]
        if {[catch {::imvara::cnn load $h -file [path $name.cnwb]} m]} {
            list load $m
        } else {
            list run [catch {::imvara::cnnrt run [::imvara::cnnrt create $h] $img} m] $m
        }
    } [expr {$want eq "run" ? {run 1 {failed to run network}} : [list load "loading of model failed$want"]}]
}
# Sizes and graphs from hostile files: refused at load with the reason
# naming the layer (or a node on the cycle), in a child engine whose peak
# memory stays below 200 MB; a network that loads also runs there.
proc childLoad {name} {
    set f [open [path load-$name.tcl] w]
    puts $f [string map [list @FILE@ [path $name.cnwb]] {
        package require imvara::vision
        set n [::imvara::cnn create]
        if {[catch {::imvara::cnn load $n -file @FILE@} m]} {
            puts "result: load $m"
        } else {
            set img [imvara create]; $img resize 8 8
            catch {::imvara::cnnrt run [::imvara::cnnrt create $n] $img} m
            puts "result: run [::imvara::cnn input $n]"
        }
    }]
    close $f
    catch {exec /usr/bin/time -f "peak %M" [info nameofexecutable] [path load-$name.tcl] 2>@1} out
    if {![regexp {result: ([^\n]*)} $out -> result] || ![regexp {peak (\d+)} $out -> peak]} {
        return "no result: $out"
    }
    if {$peak > 200000} { return "peak $peak kB: $result" }
    return $result
}
set failed {loading of model failed:}
foreach {name want} [list \
    pad200000 "load $failed layer \"c\" (convolution): invalid convolution parameters (outputs 4, input channels 3, groups 1, kernel 3x3, stride 1x1, padding 200000x200000)" \
    poolpad3000 "load $failed layer \"p\" (max_pool): padding 3000 is more than the input's 4 rows" \
    poolpadw16318465 "load $failed layer \"p\" (max_pool): invalid pooling parameters (kernel 3x3, stride 1x1, padding 0x16318465)" \
    convpad5 "load $failed layer \"c\" (convolution): padding 5 is more than the input's 4 rows" \
    nofilter "load $failed layer \"c\" (convolution): the file gives no \"filter\" (2097152 values)" \
    bigkernel "load $failed layer \"c\" (convolution): kernel 4000x4000 is larger than the padded input 4x4" \
    attroverflow "load $failed matrix input error: matrix f\[weights\] of 2097152x2097152x4194304 values is larger than its chunk" \
    dataneg "load $failed layer \"data\" (data): data layer: size -4x4 with 3 channels is not positive" \
    datahuge "load $failed layer \"data\" (data): data layer: size 60000x60000 with 3 channels is larger than the limit (16384 on a side, 67108864 values)" \
    v1hugetopo "load $failed topology: size 60000x60000 with 3 channels is larger than the limit (16384 on a side, 67108864 values)" \
    v1minid {run 8 8 3} \
] {
    check limits-$name {childLoad $name} $want
}
check limits-cycle {regexp {^load loading of model failed: the graph has a cycle through node "[cr]"$} [childLoad cycle]} 1
check version3 {::imvara::cnn load $n -file [path version3.cnwb]} \
    {error {loading of model failed: unsupported network file version 3}}
check nodeclassUnknown {::imvara::cnn nodeclass [loaded -file [path v2.cnwb]] conv1 nosuch} {error {invalid node "nosuch"}}
check unknownModel {::imvara::cnn input nosuch} {error {can not find model "nosuch"}}
check deleteUnknown {::imvara::cnn delete nosuch} {error {can not find cnn "nosuch"}}
check createExtra {::imvara::cnn create x} {error {wrong # args: should be "::imvara::cnn create "}}
check labelNoIndex {::imvara::cnn label $n} "error {wrong # args: should be \"::imvara::cnn label $n index\"}"
check cnnUsage {::imvara::cnn} {error {wrong # args: should be "::imvara::cnn option ?args?"}}
check loadlabelsSkip {
    set l [::imvara::cnn create]
    ::imvara::cnn loadlabels $l -data "background\ncat\n" -skip 1
    list [::imvara::cnn label $l 0] [::imvara::cnn label $l 1] [::imvara::cnn label $l -1]
} {cat {} {}}
# -skip is negated into the first index: INT_MIN overflowed; a negative
# skip starts the labels further up.
check loadlabelsSkipMin {
    ::imvara::cnn loadlabels [::imvara::cnn create] -data "a\nb\n" -skip -2147483648
} {error {loading of labels failed}}
check loadlabelsSkipUp {
    set l [::imvara::cnn create]
    ::imvara::cnn loadlabels $l -data "a\nb\n" -skip -2147483646
    list [::imvara::cnn label $l 2147483646] [::imvara::cnn label $l 2147483647]
} {a b}
check loadlabelsNone {::imvara::cnn loadlabels $n -data "" } {error {loading of labels failed}}
check safeFile {
    interp create -safe s
    load {} imvara s
    load {} imvara::vision s
    set r [catch {s eval {::imvara::cnn load [::imvara::cnn create] -file /etc/passwd}} m]
    list $r $m
} {1 {file I/O not permitted in safe mode}}
check safeAttach {s eval {::imvara::cnnrt attach cnnrt1}} {error {attach not permitted in safe mode}}
check safeDispose {s eval {::imvara::cnnrt dispose cnnrt1}} {error {dispose not permitted in safe mode}}
interp delete s

# --- json: the tree is printed, the load fails
writeFile json.tcl {
    package require imvara::vision
    set n [::imvara::cnn create]
    puts [catch {::imvara::cnn load $n -data " \n \[1, 2\]"} m]$m
    puts [catch {::imvara::cnn load $n -data "{}"} m]$m
}
check jsonTree {exec [info nameofexecutable] [path json.tcl]} \
    "JSON Array of 2 elements:\n  JSON Integer: 1\n  JSON Integer: 2\n1loading of model failed\n1loading of model failed"

# --- runtimes
set n [loaded -file [path v2.cnwb]]
set rt [::imvara::cnnrt create $n]
set want [::imvara::cnnrt run $rt $img]
check configureThreads {::imvara::cnnrt configure $rt -threads -5 -interthreads 2 -intrathreads -1 -opencl 0} {}
check configureLone {::imvara::cnnrt configure $rt -threads} {}
check configureOnly {::imvara::cnnrt configure $rt} {}
check configureMissing {::imvara::cnnrt configure $rt -threads 1 -opencl} {error {missing value after -opencl option}}
check configureBad {::imvara::cnnrt configure $rt -gpu 1} \
    {error {bad configure option "-gpu": must be -threads, -interthreads, -intrathreads, or -opencl}}
check runAfterConfigure {string equal [::imvara::cnnrt run $rt $img] $want} 1
check runNoImage {::imvara::cnnrt run $rt} "error {wrong # args: should be \"::imvara::cnnrt run $rt image\"}"
check runUnknownImage {::imvara::cnnrt run $rt nosuch} {error {can not find image "nosuch"}}
check unknownRuntime {::imvara::cnnrt run nosuch $img} {error {can not find runtime "nosuch"}}
check createUnknownCnn {::imvara::cnnrt create nosuch} {error {can not find cnn "nosuch"}}
check disposeUnknown {::imvara::cnnrt dispose nosuch} {error {invalid detached runtime "nosuch"}}
check deleteUnknownRuntime {::imvara::cnnrt delete nosuch} {error {invalid runtime "nosuch"}}
check attachUnknown {::imvara::cnnrt attach nosuch} {error {invalid object to attach}}
check detachUnknown {::imvara::cnnrt detach nosuch} {error {invalid object to detach}}
check networkDeleted {
    ::imvara::cnn delete $n
    string equal [::imvara::cnnrt run $rt $img] $want
} 1
check emptyNetwork {::imvara::cnnrt run [::imvara::cnnrt create [::imvara::cnn create]] $img} {error *}
check disposeDetached {
    set d [::imvara::cnnrt detach [::imvara::cnnrt create [loaded -file [path v2.cnwb]]]]
    ::imvara::cnnrt dispose $d
    catch {::imvara::cnnrt attach $d}
} 1

# A network of one output value gives one bare number; a vector of three
# non-negative values gives five pairs, the last two empty.
check oneValue {
    set out [::imvara::cnnrt run [::imvara::cnnrt create [loaded -file [path tiny1.cnwb]]] $img]
    list [llength $out] [llength [lindex $out 0]] [string is double -strict [lindex $out 0]]
} {1 1 1}
check threeClasses {
    set pairs [::imvara::cnnrt classify [::imvara::cnnrt create [loaded -file [path tiny3.cnwb]]] $img]
    list [llength $pairs] [lrange $pairs 3 end] [lsort [lmap p [lrange $pairs 0 2] {lindex $p 0}]]
} {5 {{-1 0.0} {-1 0.0}} {0 1 2}}

package require Thread
check threadAttach {
    set detached [::imvara::cnnrt detach $rt]
    set worker [thread::create]
    thread::send $worker {load {} imvara; load {} imvara::vision}
    thread::send $worker [list set pixels $pixels]
    set got [thread::send $worker [list apply {{name} {
        set img [imvara create]
        $img resize 8 8
        $img put $::pixels -format rgb -width 8 -height 8
        set rt [::imvara::cnnrt attach $name]
        ::imvara::cnnrt run $rt $img
    }} $detached]]
    thread::release $worker
    list [string equal $got $want] [expr {$rt in [info commands $rt]}]
} {1 0}
check detachedHandleGone {::imvara::cnnrt run $rt $img} "error {can not find runtime \"$rt\"}"

file delete -force $dir
done
