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

# noproc SCRIPT: SCRIPT run by sh in a mount namespace whose /proc is
# empty; its standard error goes to noproc.err. (A sanitizer needs /proc
# for its own work at exit: under one, its warnings and the status of its
# failed leak check are left out.)
noproc() {
    local status=0
    unshare -m sh -c "mount -t tmpfs none /proc && [ ! -e /proc/self/exe ] && $1" < /dev/null 2> noproc.err ||
        status=$?
    if [ -n "${VORN_SANITIZER:-}" ]; then
        grep -q 'LeakSanitizer has encountered a fatal error' noproc.err && status=0
    elif [ -s noproc.err ]; then
        echo "standard error: $(cat noproc.err)"
    fi
    return $status
}
probe='puts [info nameofexecutable]; puts [package require vorn::kit]'
for how in "bin/vorn" "./bin/vorn" "$dir/bin/vorn" "PATH=$dir/bin:/usr/bin:/bin vorn"; do
    out=$(noproc "echo '$probe' | $how") || fail "$how: status $?: $out $(cat noproc.err)"
    kit=$(echo 'puts [package require vorn::kit]' | bin/vorn)
    [ "$out" = "$dir/bin/vorn
$kit" ] || fail "$how without /proc: '$out'"
done

for how in "bin/wrapped" "PATH=$dir/bin:/usr/bin:/bin wrapped"; do
    out=$(noproc "$how a b") || fail "$how a b: status $?: $out $(cat noproc.err)"
    [ "$out" = "args=a b exe=$dir/bin/wrapped kit=$kit" ] || fail "$how a b without /proc: '$out'"
done
echo "no-/proc checks passed"
