# The probe runs and its self-check passes.
. "$SOURCE_DIR/tools/checklib.sh"
"$PROBE" self-check | grep -qx 'jovsal-probe self-check: ok'
