# The jovdio package through ALSA's file plugin: a private HOME whose
# .asoundrc sends the default device to a file over the null device, so what
# is "played" can be compared byte for byte. WAVE files come from Python.
. "$SOURCE_DIR/tools/checklib.sh"
cat > "$work/.asoundrc" <<CONF
pcm.!default {
    type file
    slave.pcm "null"
    file "$work/out.raw"
    format "raw"
}
CONF
/usr/bin/python3 - "$work" <<'PY'
import math, os, struct, sys, wave
work = sys.argv[1]
def tone(name, rate, channels, frames):
    with wave.open(os.path.join(work, name), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        samples = b"".join(struct.pack("<h", int(8000 * math.sin(i * 0.05 * (c + 1))))
                           for i in range(frames) for c in range(channels))
        w.writeframes(samples)
    with open(os.path.join(work, name + ".pcm"), "wb") as out:
        with wave.open(os.path.join(work, name), "rb") as w:
            out.write(w.readframes(w.getnframes()))
tone("mono8k.wav", 8000, 1, 4000)
tone("stereo44k.wav", 44100, 2, 11025)
whole = open(os.path.join(work, "mono8k.wav"), "rb").read()
open(os.path.join(work, "truncated.wav"), "wb").write(whole[:len(whole) // 2])
huge = bytearray(whole)
huge[40:44] = struct.pack("<I", 0xFFFFFFF0)   # the data chunk claims 4 GB
open(os.path.join(work, "huge.wav"), "wb").write(bytes(huge))
open(os.path.join(work, "random.wav"), "wb").write(os.urandom(5000))
open(os.path.join(work, "pcm44100.raw"), "wb").write(os.urandom(44100))
PY
HOME="$work" WORK="$work" "$BUILD_DIR/vorn/vorn-testsh" "$SOURCE_DIR/framework/jovdio/lang/tcl/tests/jovdio_alsa.tcl"

# A default device that cannot be opened (no such card): creating a stream
# and playing a file or a channel all fail with the same message.
mkdir "$work/nodevice"
cat > "$work/nodevice/.asoundrc" <<CONF
pcm.!default {
    type hw
    card 99
}
CONF
HOME="$work/nodevice" WORK="$work" "$BUILD_DIR/vorn/vorn-testsh" "$SOURCE_DIR/framework/jovdio/lang/tcl/tests/jovdio_nodevice.tcl"
