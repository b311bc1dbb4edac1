# The function tables find a symbol that the program itself exports.
. "$SOURCE_DIR/tools/checklib.sh"
"$PROBE" stub-self | grep -qx 'found: jovsalProbeOwnSymbol'
if "$PROBE" stub-self jovsalNoSuchSymbol >/dev/null; then
    echo "a missing symbol was found" >&2
    exit 1
fi
