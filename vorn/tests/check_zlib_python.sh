#!/usr/bin/env bash
# The zlib package against Python's zlib: our compress/deflate output is read
# by Python (zlib format and wbits=-15), Python's output is read by us, and the
# checksums agree on random data.
. "$SOURCE_DIR/tools/checklib.sh"

python3 - "$work" <<'PY'
import os, sys, zlib
w = sys.argv[1]
data = os.urandom(1 << 20)
open(f"{w}/data", "wb").write(data)
open(f"{w}/py.z", "wb").write(zlib.compress(data))
c = zlib.compressobj(6, zlib.DEFLATED, -15)
open(f"{w}/py.raw", "wb").write(c.compress(data) + c.flush())
sums = [str(zlib.crc32(data)), str(zlib.adler32(data)),
        str(zlib.crc32(data[:1000])), str(zlib.adler32(data[1000:2000]))]
open(f"{w}/sums", "w").write("\n".join(sums) + "\n")
PY

cat > "$work/run.tcl" <<'TCL'
load {} zlib
set w [lindex $argv 0]
proc slurp {path} { set f [open $path rb]; set d [read $f]; close $f; return $d }
proc spit {path data} { set f [open $path wb]; puts -nonewline $f $data; close $f }
set data [slurp $w/data]
spit $w/ours.z [zlib compress $data]
spit $w/ours.raw [zlib deflate $data]
spit $w/ours.z9 [zlib compress $data 9]
# Again after other settings, and twice in a row at level 6: a deflater
# reused between calls gives what a fresh one gives.
spit $w/ours.raw6a [zlib deflate $data 6]
spit $w/ours.raw6b [zlib deflate $data 6]
set ok [expr {[zlib decompress [slurp $w/py.z]] eq $data && [zlib inflate [slurp $w/py.raw]] eq $data}]
# Unsigned, as Python reports them.
set u [list [zlib crc32 $data] [zlib adler32 $data] \
    [zlib crc32 [string range $data 0 999]] [zlib adler32 [string range $data 1000 1999]]]
set f [open $w/oursums w]
foreach s $u { puts $f [expr {$s & 0xffffffff}] }
close $f
exit [expr {$ok ? 0 : 1}]
TCL
"$TESTSH" "$work/run.tcl" "$work" || { echo "FAIL: we do not read Python's streams"; exit 1; }

python3 - "$work" <<'PY'
import sys, zlib
w = sys.argv[1]
data = open(f"{w}/data", "rb").read()
assert zlib.decompress(open(f"{w}/ours.z", "rb").read()) == data, "zlib format"
assert zlib.decompress(open(f"{w}/ours.z9", "rb").read()) == data, "level 9"
assert zlib.decompress(open(f"{w}/ours.raw", "rb").read(), wbits=-15) == data, "raw deflate"
c = zlib.compressobj(6, zlib.DEFLATED, -15, 9)
fresh = c.compress(data) + c.flush()
assert open(f"{w}/ours.raw6a", "rb").read() == fresh, "deflate after other settings differs from a fresh deflater"
assert open(f"{w}/ours.raw6b", "rb").read() == fresh, "deflate reused at the same level differs from a fresh deflater"
PY
diff "$work/sums" "$work/oursums" || { echo "FAIL: checksums differ"; exit 1; }
echo "zlib python oracle: ok"
