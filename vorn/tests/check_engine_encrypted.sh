#!/bin/bash
# check_engine_encrypted.sh -- encrypted applications never fail in
# silence: wrap says when the runtime it writes cannot open what it
# encrypts (no pass phrase built in, another one, no runtime at all); an
# executable whose appended archive is encrypted and cannot be opened (no
# pass phrase built in, a wrong one, libcrypto missing) ends its start-up
# with one line on standard error naming the reason (the Debian package
# for the library) and status 1, and runs nothing. The engine's test build
# stands for an engine built with a pass phrase (VORN_TEST_PASSPHRASE).
# The kit tool lists and unwraps an encrypted kit given its pass phrase.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

mkdir -p app/bin
echo 'puts "ran $argv"' > app/main.tcl
printf '#!/bin/sh\necho tool\n' > app/bin/tool
chmod 755 app/bin/tool

# expect_line NAME STATUS LINE COMMAND...: COMMAND (standard input from
# /dev/null) exits with STATUS, prints nothing on standard output and
# exactly LINE on standard error ("" for nothing).
expect_line() {
    local name=$1 want_status=$2 want=$3 status
    shift 3
    set +e
    "$@" < /dev/null > out.txt 2> err.txt
    status=$?
    set -e
    [ "$status" = "$want_status" ] || fail "$name: status $status (stdout '$(cat out.txt)', stderr '$(cat err.txt)')"
    [ ! -s out.txt ] || fail "$name: standard output '$(cat out.txt)'"
    [ "$(cat err.txt)" = "$want" ] || fail "$name: standard error '$(cat err.txt)', expected '$want'"
}

# The shipped build has no pass phrase: wrap warns, the result says why.
expect_line "wrap for a runtime without a pass phrase" 0 \
    "wrap: warning: the runtime $VORN has no pass phrase built in: plainrt will not start (its archive cannot be opened)" \
    "$VORN" -applet wrap app plainrt -runtime "$VORN" -passphrase sesame
expect_line "run without a pass phrase built in" 1 \
    "couldn't open the application archive of \"$work/plainrt\": it is encrypted and this engine has no pass phrase built in" \
    ./plainrt a b
expect_line "-applet on it" 1 \
    "couldn't open the application archive of \"$work/plainrt\": it is encrypted and this engine has no pass phrase built in" \
    ./plainrt -applet list x
expect_line "wrap without a runtime" 0 \
    "wrap: warning: app.kit is encrypted and has no runtime: the engine does not run it (wrap it with -runtime and an engine that has the pass phrase built in)" \
    "$VORN" -applet wrap app app.kit -passphrase sesame

# An engine with the pass phrase built in: no warning, the application runs.
export VORN_TEST_HOOKS=1 VORN_TEST_PASSPHRASE=sesame
expect_line "wrap for a runtime with the pass phrase" 0 "" "$HOOKED" -applet wrap app good -runtime "$HOOKED" -passphrase sesame
[ "$(./good a b < /dev/null)" = "ran a b" ] || fail "the encrypted application with its pass phrase did not run"
expect_line "wrap with another pass phrase" 0 \
    "wrap: warning: the pass phrase is not the one built into the runtime $HOOKED: bad will not start (its archive cannot be opened)" \
    "$HOOKED" -applet wrap app bad -runtime "$HOOKED" -passphrase other
expect_line "run with a wrong pass phrase" 1 \
    "couldn't open the application archive of \"$work/bad\": it is encrypted and the engine's pass phrase does not open it" \
    ./bad a b

# Without libcrypto (the library hidden in a mount namespace).
LIBCRYPTO=$(ldconfig -p | awk '/libcrypto\.so\.3 .*x86-64/ {print $NF; exit}')
if [ -n "$LIBCRYPTO" ] && unshare -m true 2> /dev/null; then
    expect_line "run without libcrypto" 1 \
        "couldn't open the application archive of \"$work/good\": it is encrypted and libcrypto.so.3 cannot be loaded (Debian package libssl3)" \
        unshare -m sh -c 'mount --bind /dev/null "$1" && exec ./good a b' hide "$LIBCRYPTO"
else
    echo "skip: cannot hide libcrypto here; the run without it did not happen"
fi
unset VORN_TEST_HOOKS VORN_TEST_PASSPHRASE

# The kit tool with the pass phrase: list and unwrap (modes kept).
for kit in app.kit plainrt; do
    members=$("$VORN" -applet list $kit -passphrase sesame < /dev/null | tr '\n' ' ')
    [ "$members" = "bin/ bin/tool main.tcl " ] || fail "list $kit with its pass phrase: '$members'"
    "$VORN" -applet unwrap $kit out.$kit -passphrase sesame < /dev/null
    diff -r app out.$kit || fail "unwrap $kit differs"
    [ -x out.$kit/bin/tool ] || fail "unwrap $kit lost the executable bit"
done
expect_line "list without the pass phrase" 1 "list: app.kit: encrypted archive without its pass phrase" \
    "$VORN" -applet list app.kit
expect_line "list with a wrong pass phrase" 1 "list: app.kit: the pass phrase does not open the encrypted archive" \
    "$VORN" -applet list app.kit -passphrase wrong
expect_line "unwrap with a wrong pass phrase" 1 "unwrap: app.kit: the pass phrase does not open the encrypted archive" \
    "$VORN" -applet unwrap app.kit never -passphrase wrong
[ ! -e never ] || fail "unwrap with a wrong pass phrase made its directory"

# The pass phrase from a file or standard input, out of the process list:
# the same kit as with -passphrase on the command line.
printf 'sesame\n' > phrase.txt
"$VORN" -applet wrap app fromfile.kit -passphrasefile phrase.txt < /dev/null 2> /dev/null ||
    fail "wrap -passphrasefile failed"
members=$(printf 'sesame\n' | "$VORN" -applet list fromfile.kit -passphrasefile - | tr '\n' ' ')
[ "$members" = "bin/ bin/tool main.tcl " ] || fail "list -passphrasefile - of a kit: '$members'"
members=$("$VORN" -applet list app.kit -passphrasefile phrase.txt < /dev/null | tr '\n' ' ')
[ "$members" = "bin/ bin/tool main.tcl " ] || fail "list -passphrasefile of the kit: '$members'"
expect_line "an empty standard input" 1 "list: no pass phrase in standard input" \
    "$VORN" -applet list app.kit -passphrasefile -
expect_line "a missing phrase file" 1 "list: couldn't open \"nofile\": no such file or directory" \
    "$VORN" -applet list app.kit -passphrasefile nofile
echo "encrypted application checks passed"
