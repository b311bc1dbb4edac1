#!/bin/bash
# check_engine_library.sh -- the engine's Tcl library, modules and encodings
# come from the archive linked into it: checked as installed, and again with
# the installed Tcl/Tk script libraries hidden in a private mount namespace.
. "$SOURCE_DIR/tools/checklib.sh"
SCRIPT="$SOURCE_DIR/vorn/tests/engine/library.tcl"

"$VORN" "$SCRIPT" || fail "library checks with the installed library present"

# The Tcl library on disk must not be needed: hide it under an empty tmpfs.
TCLTK=/usr/share/tcltk
if [ ! -d "$TCLTK" ]; then
    echo "note: $TCLTK does not exist: already no Tcl library on disk"
    exit 0
fi
if ! unshare -m true 2> /dev/null; then
    echo "skip: unshare -m is refused here (needs root); the hidden-library run did not happen"
    exit 0
fi
unshare -m bash -c '
    set -eu
    mount -t tmpfs none "$1"
    [ -z "$(ls -A "$1")" ] || { echo "tmpfs not empty" >&2; exit 1; }
    "$2" "$3"
' hide "$TCLTK" "$VORN" "$SCRIPT" || fail "library checks with $TCLTK hidden"
echo "engine library checks passed (also with $TCLTK hidden)"
