# check_zvfs_edges.tcl -- archive members seen from Tcl at the edges: a
# member whose name begins with "~" globs as a plain name, and a member
# channel seeked far past its end lands at the end.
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
} $zip
set id [::zvfs::mount $zip /zvfs-edges]

check "glob lists ~ names" {
    lsort [lmap p [glob -directory /zvfs-edges *] {string map {./ {}} [file tail $p]}]
} {data.txt raw.txt ~ ~x}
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

::zvfs::unmount $id
file delete -force $tmp
done
