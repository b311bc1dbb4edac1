# The default-address look-up inside private network namespaces (no traffic
# leaves them): with an interface 192.0.2.10/24 and a default route via
# 192.0.2.1 it finds 192.0.2.10; with no route it fails with a message.
. "$SOURCE_DIR/tools/checklib.sh"
if ! unshare -n true 2>/dev/null; then
    echo "skipped: unshare -n is not permitted here (needs root or user namespaces)"
    exit 0
fi
export PROBE
# A dummy interface when the kernel has it, else another local-only type.
out=$(unshare -n sh -c '
    for type in dummy ifb bridge; do
        ip link add jv0 type $type 2>/dev/null && break
    done
    if ! ip link show jv0 >/dev/null 2>&1; then
        echo "no-device"
        exit 0
    fi
    ip addr add 192.0.2.10/24 dev jv0 &&
    ip link set jv0 up &&
    ip route add default via 192.0.2.1 &&
    "$PROBE" netip &&
    "$PROBE" netip 192.0.2.77')
if [ "$out" = "no-device" ]; then
    echo "skipped: this kernel makes none of the dummy, ifb or bridge interfaces"
    exit 0
fi
test "$out" = "192.0.2.10
192.0.2.10"

set +e
err=$(unshare -n "$PROBE" netip 2>&1 >/dev/null)
status=$?
set -e
test "$status" -eq 1
grep -q 'connect failed (code [0-9]*)' <<< "$err"
grep -q 'no default IPv4 address' <<< "$err"
"$PROBE" netip not.an.address 2>/dev/null && exit 1
echo "ok: 192.0.2.10 found; bare namespace: $(echo "$err" | head -1)"
