# check_zvfs_archives.tcl -- the archive file system and the crypto transform
# seen from Tcl, against outside oracles: archives made by Info-ZIP zip and
# Python's zipfile, members compared with `unzip -p`, encrypted bytes with
# `openssl enc -aes-256-ecb -nopad`.
source [file join [file dirname [info script]] harness.tcl]
load {} zvfs
load {} vorn::crypto

set base [expr {[info exists env(BUILD_DIR)] ? $env(BUILD_DIR) : "/tmp"}]
set tmp [file join $base zvfs-check-[pid]]
file delete -force $tmp
file mkdir $tmp
cd $tmp

proc readBinary {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}
proc writeBinary {path data} {
    set f [open $path wb]
    puts -nonewline $f $data
    close $f
}
proc python {script args} {
    exec python3 -c $script {*}$args
}
proc hex {data} {
    binary scan $data H* h
    return $h
}
# Every file member of the archive read through the mount equals what
# `unzip` extracts (one extraction per archive, then a file per member).
set extractions 0
proc membersMatch {archive mountPoint} {
    set out [file join [pwd] unzipped[incr ::extractions]]
    exec unzip -q -o $archive -d $out
    set bad {}
    foreach name [split [exec unzip -Z1 $archive] \n] {
        if {[string index $name end] eq "/"} continue
        set c [open $mountPoint/$name rb]
        set got [read $c]
        close $c
        if {$got ne [readBinary $out/$name]} { lappend bad $name }
    }
    return $bad
}

# ---- Sample tree: text, a 200 KB compressible member, a stored .bin ----
file mkdir d/sub
writeBinary d/a.txt "hello, archive\n"
set big ""
for {set i 0} {[string length $big] < 200000} {incr i} { append big "line $i [expr {$i * 7919 % 10007}]\n" }
set big [string range $big 0 199999]
writeBinary d/big.txt $big
set noise ""
for {set i 0} {$i < 4096} {incr i} { append noise [binary format c [expr {($i * 131 + 7) % 256}]] }
writeBinary d/raw.bin $noise
writeBinary d/sub/s.txt [string repeat x 100]
writeBinary d/empty.txt ""

# ---- The crypto transform (oracle: openssl enc) ----
proc opensslEnc {keyBytes plainFile outFile} {
    set key [hex [string range $keyBytes[string repeat \0 32] 0 31]]
    exec openssl enc -aes-256-ecb -nopad -K $key -in $plainFile -out $outFile
    return [readBinary $outFile]
}
set f [open enc20.bin w]
fconfigure $f -translation binary
::vorn::crypto $f secret
puts -nonewline $f [string repeat A 20]
close $f
writeBinary plain32.bin "[string repeat A 20][string repeat { } 12]"
check crypto-write-size {file size enc20.bin} 32
check crypto-write-openssl {expr {[readBinary enc20.bin] eq [opensslEnc secret plain32.bin oracle.bin]}} 1
check crypto-read-back {
    set c [open enc20.bin r]; fconfigure $c -translation binary
    ::vorn::crypto $c secret
    set d [read $c]; close $c; set d
} "[string repeat A 20][string repeat { } 12]"
set long [string repeat 0123456789 4]
check crypto-long-passphrase {
    set f [open enc40.bin w]; fconfigure $f -translation binary
    ::vorn::crypto $f $long
    puts -nonewline $f [string repeat A 20]; close $f
    expr {[readBinary enc40.bin] eq [opensslEnc [string range $long 0 31] plain32.bin oracle.bin]}
} 1
set bytes64 ""
for {set i 0} {$i < 64} {incr i} { append bytes64 [binary format c $i] }
writeBinary plain64.bin $bytes64
opensslEnc secret plain64.bin enc64.bin
check crypto-seek-37 {
    set c [open enc64.bin r]; fconfigure $c -translation binary
    ::vorn::crypto $c secret
    seek $c 37
    binary scan [read $c 1] c b; close $c; set b
} 37
check crypto-seek-tell {
    set c [open enc64.bin r]; fconfigure $c -translation binary
    ::vorn::crypto $c secret
    seek $c 50; read $c 3; set t [tell $c]; seek $c -10 end
    binary scan [read $c 10] c* b; close $c; list $t [lindex $b 0]
} {53 54}
check crypto-usage {::vorn::crypto x} {error {wrong # args: should be "::vorn::crypto chan password"}}
check crypto-no-channel {::vorn::crypto nosuch pw} {error {channel "nosuch" doesn't exist}}

# ---- Info-ZIP and Python archives ----
exec zip -q -r -n .bin t.zip d
# Archives made by Python's zipfile, all in one run: p.zip (members stored
# and deflated); m93.zip (a stored member whose method is rewritten to 93
# in both headers); bad0.zip and bad8.zip (a stored and a deflated member
# with one byte changed after zipping); dots.zip (names with ".."); inner.zip.
python {
import zipfile, struct
with zipfile.ZipFile("p.zip", "w") as z:
    z.write("d/a.txt", compress_type=zipfile.ZIP_STORED)
    for n in ("d/big.txt", "d/raw.bin", "d/sub/s.txt", "d/empty.txt"):
        z.write(n, compress_type=zipfile.ZIP_DEFLATED)
with zipfile.ZipFile("m93.zip", "w") as z:
    z.writestr("z.dat", b"zstd frame stand-in" * 10)
data = bytearray(open("m93.zip", "rb").read())
for sig, at in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
    i = data.find(sig)
    struct.pack_into("<H", data, i + at, 93)
open("m93.zip", "wb").write(data)
for name, method in (("bad0.zip", zipfile.ZIP_STORED), ("bad8.zip", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(name, "w") as z:
        z.writestr("m.txt", b"".join(b"row %d\n" % i for i in range(3000)), compress_type=method)
    with zipfile.ZipFile(name) as z:
        info = z.getinfo("m.txt")
    data = bytearray(open(name, "rb").read())
    start = info.header_offset + 30 + len(info.filename) + len(info.extra)
    data[start + info.compress_size // 2] ^= 0x01
    open(name, "wb").write(data)
with zipfile.ZipFile("dots.zip", "w") as z:
    z.writestr("a/../x", b"escaped")
    z.writestr("../evil", b"escaped")
    z.writestr("ok/./y", b"fine")
with zipfile.ZipFile("inner.zip", "w") as z:
    z.writestr("d/a.txt", b"inner a")
    z.writestr("only.txt", b"inner only")
}
check zip-has-stored-and-deflated {
    set m [exec unzip -v t.zip]
    list [regexp {Stored.*d/raw.bin} $m] [regexp {Defl:.*d/big.txt} $m]
} {1 1}
foreach {archive mp} {t.zip /zt p.zip /zp} {
    checkMatch mount-$archive {set id($archive) [::zvfs::mount $archive $mp]} {zvfs[0-9]*}
    check glob-$archive {lsort [glob -dir $mp/d *]} [list $mp/d/a.txt $mp/d/big.txt $mp/d/empty.txt $mp/d/raw.bin $mp/d/sub]
    check glob-types-$archive {list [glob -dir $mp/d -types d *] [lsort [glob -dir $mp/d -types f -tails *]]} \
        [list $mp/d/sub {a.txt big.txt empty.txt raw.bin}]
    check members-$archive {membersMatch $archive $mp} {}
}
check unzip-p-big {
    exec unzip -p t.zip d/big.txt > big.out
    set c [open /zt/d/big.txt rb]; set d [read $c]; close $c
    expr {$d eq [readBinary big.out]}
} 1
exec sh -c "cat /bin/ls t.zip > sfx"
check sfx-mount {regexp {^zvfs\d+$} [set id(sfx) [::zvfs::mount sfx /zs]]} 1
check sfx-members {membersMatch t.zip /zs} {}
check sfx-info-offset {expr {[dict get [::zvfs::info /zs/d/a.txt] -offset] > [file size /bin/ls]}} 1
check mount-list {expr {[lsort [list $id(t.zip) $id(p.zip) $id(sfx)]] eq [lsort [::zvfs::mount]]}} 1
check mount-info {::zvfs::mount $id(t.zip)} [list -type file -file [file normalize t.zip] -count 0 -volume 0 -public 0 -case 1]
check mount-info-unknown {::zvfs::mount zvfs999999} {error {invalid mount id "zvfs999999"}}
check mount-usage {::zvfs::mount a b c d} {error {wrong # args: should be "::zvfs::mount option ?args?"}}
check mount-bad-option {::zvfs::mount -x a b} {error {bad option "-x": must be -file or -data}}
check mount-file-option {set x [::zvfs::mount -file t.zip /zf]; ::zvfs::unmount $x; regexp {^zvfs\d+$} $x} 1
check mount-glob-root {expr {"/zt" in [glob -dir / z*]}} 1

# ---- Data descriptors, method 93, altered data ----
exec sh -c "zip -q -r - d | cat > dd.zip"
check dd-has-descriptors {expr {[regexp -all {extended local header:\s+yes} [exec unzip -Zv dd.zip]] >= 4}} 1
check dd-mount {regexp {^zvfs\d+$} [::zvfs::mount dd.zip /zd]} 1
check dd-members {membersMatch dd.zip /zd} {}

::zvfs::mount m93.zip /z93
::zvfs::mount bad0.zip /zb0
::zvfs::mount bad8.zip /zb8
check method-93 {open /z93/z.dat} {error {unsupported compression method 93 (Zstandard)}}
check method-93-not-listed-open {dict get [::zvfs::mount [dict get [::zvfs::info /z93/z.dat] -archive]] -count} 0
check altered-stored-start {set c [open /zb0/m.txt rb]; set d [read $c 12]; close $c; set d} "row 0\nrow 1\n"
foreach z {zb0 zb8} {
    check altered-$z-read-all {
        set c [open /$z/m.txt rb]; set code [catch {read $c} msg]; catch {close $c}; list $code [string match {error reading*} $msg]
    } {1 1}
}

# ---- 200 KB deflated member: seek ----
check big-compressed {expr {[dict get [::zvfs::info /zt/d/big.txt] -compsize] < 200000}} 1
check big-reread {
    set c [open /zt/d/big.txt rb]
    set first [read $c]; seek $c 0; set second [read $c]
    seek $c 100000; set ten [read $c 10]
    seek $c -5 end; set tail [read $c]
    close $c
    list [expr {$first eq $big}] [expr {$second eq $big}] [expr {$ten eq [string range $big 100000 100009]}] \
        [expr {$tail eq [string range $big end-4 end]}]
} {1 1 1 1}
check stored-seek {
    set c [open /zt/d/raw.bin rb]; seek $c 1000; set a [read $c 5]; seek $c 10 current; set b [read $c 2]
    set t [tell $c]; close $c
    list [expr {$a eq [string range $noise 1000 1004]}] [expr {$b eq [string range $noise 1015 1016]}] $t
} {1 1 1017}
check empty-member {set c [open /zt/d/empty.txt rb]; set d [read $c]; close $c; string length $d} 0

# ---- Locking, read-only, info, comment, ".." ----
check unmount-locked {
    set c [open /zp/d/a.txt]
    set r [catch {::zvfs::unmount $id(p.zip)} msg]
    list $r $msg [dict get [::zvfs::mount $id(p.zip)] -count]
} {1 {archive is locked (has opened channels)} 1}
check unmount-after-close {close $c; ::zvfs::unmount $id(p.zip)} {}
check unmounted-gone {list [file exists /zp/d/a.txt] [::zvfs::exists /zp/d/a.txt] [catch {::zvfs::mount $id(p.zip)}]} {0 0 1}
check unmount-unknown {::zvfs::unmount nosuch} {error {invalid mount id "nosuch"}}
check unmount-empty {::zvfs::unmount {}} {error {invalid mount id ""}}
check file-attributes {
    list [file exists /zt/d/a.txt] [file isfile /zt/d/a.txt] [file isdirectory /zt/d] [file readable /zt/d/a.txt] \
        [file writable /zt/d/a.txt] [file executable /zt/d/a.txt] [file size /zt/d/big.txt] [file mtime /zt/d/a.txt]
} {1 1 1 1 0 0 200000 0}
check write-refused {
    set r [catch {open /zt/d/a.txt w} msg]
    list $r $msg [exec unzip -p t.zip d/a.txt]
} [list 1 {couldn't open "/zt/d/a.txt": read-only file system} "hello, archive"]
check open-missing {open /zt/d/nosuch.txt} {error {file not found in archive}}
check open-directory {open /zt/d} {error {couldn't open "/zt/d": illegal operation on a directory}}
check info-file {
    set i [::zvfs::info /zt/d/big.txt]
    list [dict get $i -type] [dict get $i -size] [string is integer [dict get $i -compsize]] \
        [string is integer [dict get $i -offset]] [dict get $i -archive]
} [list file 200000 1 1 $id(t.zip)]
check info-keys {dict keys [::zvfs::info /zt/d/a.txt]} {-type -size -compsize -offset -archive}
check info-directory {::zvfs::info /zt/d} [list -type directory -archive $id(t.zip)]
check info-missing {::zvfs::info /zt/nosuch} {}
check exists {list [::zvfs::exists /zt/d/a.txt] [::zvfs::exists /zt/d] [::zvfs::exists /zt/nosuch]} {1 1 0}

file copy t.zip c.zip
exec sh -c "echo 'a comment' | zip -q -z c.zip"
check comment-refused {list [catch {::zvfs::mount c.zip /zc}] [file exists /zc/d/a.txt]} {1 0}

check dotdot-mount {regexp {^zvfs} [::zvfs::mount dots.zip /zdots]} 1
check dotdot-refused {
    list [::zvfs::exists /zdots/x] [::zvfs::exists /zdots/evil] [::zvfs::exists /zdots/a] [::zvfs::exists /zdots/ok/y] \
        [lsort [glob -dir /zdots -tails *]]
} {0 0 0 1 ok}
check dotdot-path {list [file exists /zdots/ok/../ok/y] [file exists /zdots/a/../x]} {1 0}

# ---- Whole-component claims and the longest mount point ----
file mkdir library
writeBinary library/native.txt native
::zvfs::mount t.zip [file join $tmp lib]
check claim-components {list [file exists library/native.txt] [file exists lib/d/a.txt] [file exists lib/native.txt]} {1 1 0}
::zvfs::mount inner.zip /zt/d
check longest-mount {
    list [readBinary /zt/d/d/a.txt] [readBinary /zt/d/only.txt] [readBinary /zt/d/a.txt]
} [list "inner a" "inner only" "hello, archive\n"]

# ---- Memory archives ----
check data-empty {list [catch {::zvfs::mount -data {} /zm} msg] $msg} {1 {}}
check data-mount {
    set mid [::zvfs::mount -data [readBinary t.zip] /zm]
    list [regexp {^zvfs} $mid] [dict get [::zvfs::mount $mid] -type] [dict get [::zvfs::mount $mid] -length] \
        [membersMatch t.zip /zm]
} [list 1 memory [file size t.zip] {}]

# An archive inside a mounted archive mounts through the filesystem.
exec zip -q outer.zip t.zip
::zvfs::mount outer.zip /zo
check nested-archive {::zvfs::mount /zo/t.zip /zn; membersMatch t.zip /zn} {}

cd /
file delete -force $tmp
done
