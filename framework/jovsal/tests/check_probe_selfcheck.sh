# The probe runs and its self-check passes.
set -eu
"$PROBE" self-check | grep -qx 'jovsal-probe self-check: ok'
