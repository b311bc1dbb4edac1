# checklib.sh -- the opening that every shell check (tests/check_*.sh)
# sources first: strict mode, the programs under test, a private work
# directory that goes at exit after the check's own clean-up steps, and
# fail. It checks nothing itself.
#
#   . "$SOURCE_DIR/tools/checklib.sh"
#   on_exit 'kill $server'   # runs at exit (newest first), before $work goes
#   fail "what went wrong"   # "FAILED: ..." on standard error, status 1

set -eu

# The engine, its test build with the test hooks, and the test shell.
if [ -n "${BUILD_DIR:-}" ]; then
    VORN="$BUILD_DIR/vorn/vorn"
    HOOKED="$BUILD_DIR/vorn/vorn-testhooks"
    TESTSH="$BUILD_DIR/vorn/vorn-testsh"
fi

work=$(mktemp -d)
checklib_steps=()

# on_exit COMMAND: COMMAND runs when the check exits, whatever its status.
on_exit() {
    checklib_steps=("$1" "${checklib_steps[@]}")
}

checklib_exit() {
    local step
    for step in "${checklib_steps[@]}"; do
        eval "$step" || true
    done
    rm -rf "$work"
}
trap checklib_exit EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
