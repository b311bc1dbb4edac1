#!/bin/bash
# check_engine_noproc.sh -- without /proc (a mount namespace with an empty
# tmpfs over it, as in a chroot or a small container) the engine finds
# itself as tclsh does, from the first word of its command line and PATH:
# `info nameofexecutable` names the file that runs, the core library loads
# and a wrapped application finds its appended archive (its arguments are
# its own, no console opens).
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"
if ! unshare -m true 2> /dev/null; then
    echo "skip: no mount namespaces here"
    exit 0
fi

mkdir bin app
cp "$VORN" bin/vorn
printf 'puts "args=$argv exe=[info nameofexecutable] kit=[package require vorn::kit]"\n' > app/main.tcl
bin/vorn -applet wrap app bin/wrapped -runtime bin/vorn < /dev/null
chmod +x bin/wrapped
dir=$(pwd)

# noproc SCRIPT: SCRIPT run by sh in a mount namespace whose /proc is empty.
noproc() {
    unshare -m sh -c "mount -t tmpfs none /proc && [ ! -e /proc/self/exe ] && $1" < /dev/null
}
probe='puts [info nameofexecutable]; puts [package require vorn::kit]'
for how in "bin/vorn" "./bin/vorn" "$dir/bin/vorn" "PATH=$dir/bin:/usr/bin:/bin vorn"; do
    out=$(noproc "echo '$probe' | $how" 2>&1) || fail "$how: status $?: $out"
    kit=$(echo 'puts [package require vorn::kit]' | bin/vorn)
    [ "$out" = "$dir/bin/vorn
$kit" ] || fail "$how without /proc: '$out'"
done

for how in "bin/wrapped" "PATH=$dir/bin:/usr/bin:/bin wrapped"; do
    out=$(noproc "$how a b" 2>&1) || fail "$how a b: status $?: $out"
    [ "$out" = "args=a b exe=$dir/bin/wrapped kit=$kit" ] || fail "$how a b without /proc: '$out'"
done
echo "no-/proc checks passed"
