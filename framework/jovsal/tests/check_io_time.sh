# The clocks against outside references: the wall clock in milliseconds is
# within 50 ms of Python's time.time_ns(), and the monotonic clock never
# decreases over a million reads.
. "$SOURCE_DIR/tools/checklib.sh"
for attempt in 1 2 3; do
    # Python's start-up sits between the two reads; take the reading that
    # brackets the probe most tightly.
    read -r before ours after < <(python3 - "$PROBE" <<'PY'
import subprocess, sys, time
before = time.time_ns() // 10**6
ours = int(subprocess.check_output([sys.argv[1], "time", "epochms"]))
after = time.time_ns() // 10**6
print(before, ours, after)
PY
)
    if [ "$ours" -ge $((before - 50)) ] && [ "$ours" -le $((after + 50)) ]; then
        break
    fi
    [ "$attempt" -lt 3 ] || { echo "FAIL: epochms $ours outside [$before, $after] +- 50"; exit 1; }
done
[ "$("$PROBE" time monotonic 1000000)" = ok ] || { echo "FAIL: monotonic clock went backwards"; exit 1; }
echo ok
