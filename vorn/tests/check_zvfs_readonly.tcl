# check_zvfs_readonly.tcl -- the archive file system is read-only: every
# change (delete, mkdir, rename, copy into it, open for writing, setting
# times) fails with EROFS, "read-only file system", and changes nothing.
source [file join [file dirname [info script]] harness.tcl]
load {} zvfs

set base [expr {[info exists env(BUILD_DIR)] ? $env(BUILD_DIR) : "/tmp"}]
set tmp [file join $base zvfs-readonly-[pid]]
file delete -force $tmp
file mkdir $tmp
set zip [file join $tmp ro.zip]
exec python3 -c {
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("a.txt", "alpha\n")
    z.writestr("sub/b.txt", "beta\n")
} $zip
set native [file join $tmp native.txt]
set c [open $native w]; puts $c native; close $c
set id [::zvfs::mount $zip /zvfs-ro]

# Each row: what is tried, and the start of the message before the path.
foreach {script message} {
    {file delete /zvfs-ro/a.txt}              {error deleting "/zvfs-ro/a.txt"}
    {file delete -force /zvfs-ro/sub}         {error deleting "/zvfs-ro/sub"}
    {file mkdir /zvfs-ro/new}                 {can't create directory "/zvfs-ro/new"}
    {file rename /zvfs-ro/a.txt /zvfs-ro/c}   {error renaming "/zvfs-ro/a.txt" to "/zvfs-ro/c"}
    {file copy $native /zvfs-ro/n.txt}        {error copying "$native" to "/zvfs-ro/n.txt"}
    {file rename $native /zvfs-ro/n.txt}      {error renaming "$native" to "/zvfs-ro/n.txt"}
    {file copy /zvfs-ro/a.txt /zvfs-ro/d.txt} {error copying "/zvfs-ro/a.txt" to "/zvfs-ro/d.txt"}
    {open /zvfs-ro/a.txt w}                   {couldn't open "/zvfs-ro/a.txt"}
    {open /zvfs-ro/a.txt r+}                  {couldn't open "/zvfs-ro/a.txt"}
    {open /zvfs-ro/new.txt a}                 {couldn't open "/zvfs-ro/new.txt"}
    {file mtime /zvfs-ro/a.txt 1000}          {could not set modification time for file "/zvfs-ro/a.txt"}
} {
    check "read-only: $script" {
        list [catch $script msg] $msg [lindex $::errorCode 1]
    } [list 1 "[subst $message]: read-only file system" EROFS]
}

check "nothing changed in the archive" {
    set c [open /zvfs-ro/a.txt rb]; set d [read $c]; close $c
    list $d [file exists /zvfs-ro/sub/b.txt] [file exists /zvfs-ro/new] [file exists /zvfs-ro/c]
} [list "alpha\n" 1 0 0]
check "the native file of a failed move stays" {file exists $native} 1
check "deleting a missing member is no error, as natively" {file delete /zvfs-ro/none} {}
check "not writable" {file writable /zvfs-ro/a.txt} 0

::zvfs::unmount $id
file delete -force $tmp
done
