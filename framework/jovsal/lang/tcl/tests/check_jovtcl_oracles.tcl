# The jov digests at script level against outside tools on random data:
# openssl dgst and Python's hashlib/zlib for every row they know, xxhsum for
# the xxHash rows, hashlib's PBKDF2 with 100,000 rounds.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require jov

set work [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] jovtcl-oracles-[pid]]
file mkdir $work
set python /usr/bin/python3

# 1 MB and 10 MB of random bytes, written once by Python with its answers.
set answers [exec $python - $work << {
import hashlib, os, sys, zlib
work = sys.argv[1]
one = os.urandom(1 << 20)
ten = os.urandom(10 << 20)
open(os.path.join(work, "one"), "wb").write(one)
open(os.path.join(work, "ten"), "wb").write(ten)
rows = {"md5": "md5", "sha1": "sha1", "sha224": "sha224", "sha256": "sha256",
        "sha384": "sha384", "sha512": "sha512", "sha3-224": "sha3_224", "sha3-256": "sha3_256",
        "sha3-384": "sha3_384", "sha3-512": "sha3_512", "sha512-224": "sha512_224",
        "sha512-256": "sha512_256"}
for row, name in rows.items():
    print(row, hashlib.new(name, one).hexdigest())
print("crc32", zlib.crc32(one))
print("adler32", zlib.adler32(one))
print("crc32-10MB", zlib.crc32(ten))
print("pbkdf2", hashlib.pbkdf2_hmac("sha256", b"pass\xe9word", b"NaCl salt", 100000, 48).hex())
}]

proc readFile {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}
set one [readFile [file join $work one]]
set ten [readFile [file join $work ten]]
set expected [dict create {*}$answers]

foreach row {md5 sha1 sha224 sha256 sha384 sha512 sha3-224 sha3-256 sha3-384 sha3-512 sha512-224 sha512-256} {
    check hashlib.$row [list binary encode hex [::jov::digest hash $row $one]] [dict get $expected $row]
}
# openssl dgst for the rows it names the same way (md4 needs its legacy provider).
foreach row {md5 sha1 sha256 sha512 sha3-256} {
    set line [exec openssl dgst -$row -r [file join $work one]]
    check openssl.$row [list binary encode hex [::jov::digest hash $row $one]] [lindex $line 0]
}
set line [exec openssl dgst -md4 -provider legacy -provider default -r [file join $work one]]
check openssl.md4 {binary encode hex [::jov::digest hash md4 $one]} [lindex $line 0]
# xxhsum prints the big-endian value in hexadecimal.
foreach {row flag} {xxhash32 -H0 xxhash64 -H1} {
    set line [exec xxhsum $flag [file join $work one] 2>/dev/null]
    check xxhsum.$row [list binary encode hex [::jov::digest hash $row $one]] [lindex $line 0]
}
check crc32 {::jov::digest crc32 $one} [dict get $expected crc32]
check adler32 {::jov::digest adler32 $one} [dict get $expected adler32]
check crc32.10MB {::jov::digest crc32 $ten} [dict get $expected crc32-10MB]
check crc32.zlib {::jov::digest crc32 $ten} [zlib crc32 $ten]
check pbkdf2.100000 {binary encode hex [::jov::digest pbkdf2 sha256 "pass\u00e9word" "NaCl salt" 100000 48]} \
    [dict get $expected pbkdf2]
# A handle fed in pieces gives the one-shot digest.
set h [::jov::digest create sha512]
for {set i 0} {$i < [string length $one]} {incr i 65537} {
    ::jov::digest append $h [string range $one $i [expr {$i + 65536}]]
}
check pieces [list ::jov::digest close $h -format hexadecimal] [dict get $expected sha512]

file delete -force $work
done
