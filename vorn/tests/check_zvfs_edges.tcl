# check_zvfs_edges.tcl -- archive members seen from Tcl at the edges: a
# member whose name begins with "~" globs as a plain name, a member
# channel seeked far past its end lands at the end, and a member channel's
# buffer is Tcl's default below 64 KB and 64 KB from there on.
source [file join [file dirname [info script]] harness.tcl]
load {} zvfs

set base [expr {[info exists env(BUILD_DIR)] ? $env(BUILD_DIR) : "/tmp"}]
set tmp [file join $base zvfs-edges-[pid]]
file delete -force $tmp
file mkdir $tmp
set zip [file join $tmp edges.zip]
exec python3 -c {
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("~/inner.txt", "tilde\n")
    z.writestr("~x", "file\n")
    z.writestr("data.txt", "0123456789" * 100, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("raw.txt", "abcdef", compress_type=zipfile.ZIP_STORED)
    z.writestr("big.txt", "".join("%07d\n" % i for i in range(16384)), compress_type=zipfile.ZIP_DEFLATED)
} $zip
set id [::zvfs::mount $zip /zvfs-edges]

check "glob lists ~ names" {
    lsort [lmap p [glob -directory /zvfs-edges *] {string map {./ {}} [file tail $p]}]
} {big.txt data.txt raw.txt ~ ~x}
check "glob below a ~ directory" {
    lmap p [glob -directory /zvfs-edges/./~ *] {file tail $p}
} {inner.txt}
check "read below a ~ directory" {
    set c [open /zvfs-edges/./~/inner.txt rb]; set d [read $c]; close $c; set d
} "tilde\n"

foreach {name size} {data.txt 1000 raw.txt 6} {
    check "$name: seek far past the end lands at the end" {
        set c [open /zvfs-edges/$name rb]
        seek $c 9223372036854775807 end
        set at [tell $c]
        seek $c 3 start
        seek $c 9223372036854775807 current
        lappend at [tell $c]
        close $c
        set at
    } [list $size $size]
}

foreach {name buffer} {data.txt 4096 big.txt 65536} {
    check "$name: channel buffer" {
        set c [open /zvfs-edges/$name rb]
        set b [fconfigure $c -buffersize]
        close $c
        set b
    } $buffer
}
check "big.txt read whole and by lines" {
    set c [open /zvfs-edges/big.txt rb]
    set whole [read $c]
    seek $c 0
    set n 0
    while {[gets $c line] >= 0} {
        if {$line ne [format %07d $n]} break
        incr n
    }
    close $c
    list [string length $whole] $n
} {131072 16384}

::zvfs::unmount $id
file delete -force $tmp
done
