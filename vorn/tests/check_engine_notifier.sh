#!/bin/bash
# check_engine_notifier.sh -- the engine's event loop: 1500 socket pairs
# echoing at once (descriptors past 1024), fileevent on pipes, timers in
# order while sockets are busy, a handler removing another ready one,
# Thread workers with notifiers of their own and a wake-up from another
# thread (tests/engine/notifier.tcl). Then the same script, with the socket
# pairs kept under select()'s limit, on Tcl's own notifier
# (VORN_NOTIFIER=select).
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"
pairs=1500
# Two descriptors per pair and a few more: raise the soft limit as far as
# the hard one allows, and use fewer pairs when even that is short.
hard=$(ulimit -Hn)
want=$(( 2 * pairs + 200 ))
if [ "$hard" = unlimited ] || [ "$hard" -ge "$want" ]; then
    ulimit -Sn "$want"
else
    ulimit -Sn "$hard"
    pairs=$(( (hard - 200) / 2 ))
fi
echo "socket pairs: $pairs"
script="$SOURCE_DIR/vorn/tests/engine/notifier.tcl"
env -u VORN_NOTIFIER timeout 120 "$VORN" "$script" "$pairs" epoll < /dev/null || fail "epoll notifier"
VORN_NOTIFIER=select timeout 120 "$VORN" "$script" 400 select < /dev/null || fail "select notifier"
echo "notifier checks passed"
