# check_zvfs_hidden.tcl -- globbing in a mounted archive treats names that
# begin with "." as hidden, as Tcl's native file system does on Unix:
# tclsh8.6 globbing the same tree unpacked by unzip is the oracle. ("." and
# ".." are directory links of the disk, not entries of an archive, so they
# are left out of the disk's answers.)
source [file join [file dirname [info script]] harness.tcl]
load {} zvfs

set base [expr {[info exists env(BUILD_DIR)] ? $env(BUILD_DIR) : "/tmp"}]
set tmp [file join $base zvfs-hidden-[pid]]
file delete -force $tmp
file mkdir $tmp
set zip [file join $tmp tree.zip]
exec python3 -c {
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ("a.txt", ".profile", "dir/x", "dir/.inner", ".config/y", "dir/sub/z"):
        z.writestr(name, name + "\n")
} $zip
exec unzip -q $zip -d [file join $tmp disk]
set id [::zvfs::mount $zip /zvfs-hidden]

# Each row: the folder below the tree's top and glob's words before the pattern.
set cases {
    {.   {} *}
    {.   {} .*}
    {.   {-types hidden} *}
    {.   {-types {d hidden}} *}
    {.   {-types {f hidden}} *}
    {.   {-types f} *}
    {.   {-types d} *}
    {.   {-types hidden} .*}
    {.   {} {\.p*}}
    {dir {} *}
    {dir {-types hidden} *}
}
set script {
    set out {}
    foreach c $cases {
        lassign $c folder words pattern
        set names [glob -nocomplain -tails -directory [file join $top $folder] {*}$words $pattern]
        lappend out [lsort [lsearch -all -inline -not -regexp $names {^\.\.?$}]]
    }
    set out
}
set onDisk [exec tclsh8.6 << "set cases [list $cases]; set top [list [file join $tmp disk]]; puts \[eval [list $script]\]"]
set top /zvfs-hidden
set inArchive [eval $script]
foreach c $cases disk $onDisk archive $inArchive {
    check "glob [lrange $c 1 end] in [lindex $c 0]" [list list $archive] [list $disk]
}
# The oracle itself: only dot names are hidden, and * leaves them out.
check "disk answers" {lrange $onDisk 0 3} {{a.txt dir} {.config .profile} {.config .profile} .config}

::zvfs::unmount $id
file delete -force $tmp
done
