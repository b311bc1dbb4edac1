# Package imvara::vision with `configure -opencl 1`: on PoCL's CPU device the
# fixture network runs its convolution and fully connected layers on the
# device (their log lines show it) and gives the CPU run's values within
# 1e-4 (the engine does not link OpenCL); with the OpenCL platforms hidden
# (OCL_ICD_VENDORS) the same script logs "no OpenCL platform found", runs on
# the CPU and exits with status 0.
. "$SOURCE_DIR/tools/checklib.sh"
# The engine never links OpenCL: it opens the library at run time.
if readelf -d "$VORN" | grep -q 'NEEDED.*OpenCL'; then
    fail "the engine links libOpenCL"
fi
here="$SOURCE_DIR/framework/jovmind/lang/tcl/tests"
/usr/bin/python3 "$here/scripts/write_netfiles.py" "$SOURCE_DIR/framework/jovmind/tests/tools/gen_cnn_netfiles.py" "$work" \
    > "$work/reference.txt"

cat > "$work/run.tcl" <<'TCL'
package require imvara::vision
::vorn::vorn logpriority all
set pixels {}
for {set y 0} {$y < 8} {incr y} {
    for {set x 0} {$x < 8} {incr x} {
        foreach c {0 1 2} { append pixels [binary format cu [expr {(5 * $y + 3 * $x + 7 * $c) % 11}]] }
    }
}
set img [imvara create]
$img resize 8 8
$img put $pixels -format rgb -width 8 -height 8
set n [::imvara::cnn create]
::imvara::cnn load $n -file [lindex $argv 0]
set rt [::imvara::cnnrt create $n]
::imvara::cnnrt configure $rt -opencl [lindex $argv 1]
puts [lindex [::imvara::cnnrt run $rt $img] 0]
TCL

"$VORN" "$work/run.tcl" "$work/v2.cnwb" 0 > "$work/cpu.txt" 2> "$work/cpu.log" || fail "CPU run: $(tail -3 "$work/cpu.log")"
"$VORN" "$work/run.tcl" "$work/v2.cnwb" 1 > "$work/cl.txt" 2> "$work/cl.log" || fail "OpenCL run: $(tail -3 "$work/cl.log")"
OCL_ICD_VENDORS=/nonexistent "$VORN" "$work/run.tcl" "$work/v2.cnwb" 1 > "$work/none.txt" 2> "$work/none.log" \
    || fail "run without platform exited with $?: $(tail -3 "$work/none.log")"

device=$(clinfo -l | sed -n 's/.*Device #0: //p' | head -1)
[ -n "$device" ] || fail "clinfo lists no OpenCL device"
for line in "found 1 device(s) for platform #0" "  DEVICE_NAME = $device" "  TYPE = cpu" "using OpenCL device #0" \
            "Convolution::OpenCL in " "FullConnect::OpenCL in "; do
    grep -qF -- "$line" "$work/cl.log" || fail "OpenCL run did not log \"$line\""
done
grep -qF "::OpenCL in" "$work/cpu.log" && fail "CPU run used the device"
grep -qF "no OpenCL platform found" "$work/none.log" || fail "run without platform did not log it"
grep -qF "::OpenCL in" "$work/none.log" && fail "run without platform used a device"

# Every value within 1e-4 (relative, and of numpy's reference too).
/usr/bin/python3 - "$work" <<'PY' || fail "device values differ from the CPU's"
import sys
w = sys.argv[1]
read = lambda name: [float(v) for v in open(w + '/' + name).read().split()]
cpu, cl, none = read('cpu.txt'), read('cl.txt'), read('none.txt')
reference = [float(v) for v in open(w + '/reference.txt').read().split('\n')[0].split()]
assert len(cpu) == 10 and len(cl) == 10 and none == cpu, (cpu, cl, none)
for a, b, r in zip(cl, cpu, reference):
    assert abs(a - b) <= 1e-4 * max(abs(b), 1e-6), (a, b)
    assert abs(a - r) <= 1e-4 * max(abs(r), 1e-6), (a, r)
PY
