#!/bin/bash
# check_scriptlib_associate.sh -- file associations over the freedesktop
# conventions, in a private XDG tree: after `set`, xdg-mime names the
# engine's desktop entry as the default for kits and `read` agrees;
# `delete` puts the previous default back; "all users" without root fails
# with a message and writes nothing; bad input fails without a change.
. "$SOURCE_DIR/tools/checklib.sh"
command -v xdg-mime > /dev/null || { echo "skip: no xdg-mime (xdg-utils)"; exit 0; }
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
assoc() { "$VORN" "$HERE/associate.tcl" "$@"; }
TYPE=application/x-vorn-kit

# A previous default: another program's entry.
cat > "$XDG_DATA_HOME/applications/other.desktop" <<'TXT'
[Desktop Entry]
Type=Application
Name=Other
Exec=other %f
MimeType=application/x-vorn-kit;
TXT
printf '[Default Applications]\n%s=other.desktop\ntext/plain=keep.desktop\n' $TYPE > "$XDG_CONFIG_HOME/mimeapps.list"
[ "$(xdg-mime query default $TYPE)" = "other.desktop" ] || fail "xdg-mime does not see the previous default"
[ "$(assoc read .vkit)" = "other.desktop" ] || fail "read of the previous default"

[ "$(assoc set .vkit)" = "vorn.desktop" ] || fail "set"
[ "$(xdg-mime query default $TYPE)" = "vorn.desktop" ] || fail "xdg-mime after set: $(xdg-mime query default $TYPE)"
[ "$(assoc read vkit)" = "vorn.desktop" ] || fail "read after set"
entry="$XDG_DATA_HOME/applications/vorn.desktop"
grep -qx "Exec=$VORN %f" "$entry" || grep -qx "Exec=\"$VORN\" %f" "$entry" || fail "desktop entry: $(cat "$entry")"
if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
fi
grep -q 'glob pattern="\*.vkit"' "$XDG_DATA_HOME/mime/packages/vorn.xml" || fail "MIME package"
if command -v update-mime-database > /dev/null; then
    # shared-mime-info compiled the engine's type with its pattern.
    grep -qx "50:$TYPE:\*.vkit" "$XDG_DATA_HOME/mime/globs2" || fail "update-mime-database: no *.vkit in globs2"
fi
grep -qx "text/plain=keep.desktop" "$XDG_CONFIG_HOME/mimeapps.list" || fail "another default was lost"
# Setting again keeps the remembered previous default.
assoc set .vkit > /dev/null

[ "$(assoc delete .vkit)" = "other.desktop" ] || fail "delete"
[ "$(xdg-mime query default $TYPE)" = "other.desktop" ] || fail "xdg-mime after delete"
[ "$(assoc read .vkit)" = "other.desktop" ] || fail "read after delete"
[ ! -e "$entry" ] || fail "the desktop entry stayed"
grep -qx "text/plain=keep.desktop" "$XDG_CONFIG_HOME/mimeapps.list" || fail "another default was lost by delete"

# A program path with characters the desktop entry must quote.
mkdir -p "$work/my dir"
cp "$VORN" "$work/my dir/v\"o\$rn"
assoc set .tcl -command "$work/my dir/v\"o\$rn" > /dev/null
grep -qx 'Exec="'"$work"'/my dir/v\\\\"o\\\\$rn" %f' "$entry" || fail "quoted Exec: $(grep Exec "$entry")"
if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate refuses the quoted entry"
fi
# Deleting one of two associations keeps the program (quoted as it was)
# for the one that stays.
assoc set .ztk -command "$work/my dir/v\"o\$rn" > /dev/null
assoc delete .ztk > /dev/null
grep -qx 'Exec="'"$work"'/my dir/v\\\\"o\\\\$rn" %f' "$entry" || fail "Exec after deleting another type: $(grep Exec "$entry")"
assoc delete .tcl > /dev/null

# Deleting what the engine never set changes nothing.
before=$(find "$work/data" "$work/config" -type f -exec md5sum {} + | sort)
[ "$(assoc delete .ztk)" = "" ] || fail "delete of an association never set"
[ "$(find "$work/data" "$work/config" -type f -exec md5sum {} + | sort)" = "$before" ] ||
    fail "delete of an association never set wrote files"

# Without a previous default, delete leaves none.
assoc set .ztk > /dev/null
[ "$(assoc delete .ztk)" = "" ] || fail "delete without a previous default"

snapshot() { find "$work/data" "$work/config" -type f -exec md5sum {} + | sort; }
before=$(snapshot)
# The refusals are checked as an ordinary user: as root the check runs
# them as nobody (whom the XDG folders made here do not belong to).
unprivileged() { "$@"; }
config_dir="$XDG_CONFIG_HOME"
if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv > /dev/null || fail "running as root without setpriv"
    chmod 755 "$work" "$work/home"
    unprivileged() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    config_dir="$XDG_DATA_HOME/applications"
else
    chmod a-w "$XDG_CONFIG_HOME"
fi
out=$(unprivileged "$VORN" "$HERE/associate.tcl" set .vkit -allusers) && fail "all users without root succeeded"
[[ "$out" == "cannot associate for all users: "*"(this needs root)" ]] || fail "all users message: $out"
out=$(unprivileged "$VORN" "$HERE/associate.tcl" set .vkit) && fail "unwritable XDG folder accepted"
[ "$out" = "cannot associate: $config_dir is not writable" ] || fail "unwritable folder: $out"
chmod u+w "$XDG_CONFIG_HOME"
[ "$(snapshot)" = "$before" ] || fail "a refused set changed files"
# A program that does not exist (or cannot run) is refused, changing
# nothing.
before=$(snapshot)
for program in /no/such/program "$work/my dir" "$HERE/associate.tcl" no-such-program-anywhere; do
    out=$(assoc set .tcl -command "$program") && fail "set with the program $program succeeded"
    [ "$out" = "cannot associate: the program \"$program\" does not exist or is not executable" ] ||
        fail "missing program: $out"
done
[ "$(snapshot)" = "$before" ] || fail "a refused program changed files"
# Bad input: unknown extension, unknown option.
out=$(assoc set .exe) && fail "unknown extension accepted"
[ "$out" = "unknown extension \".exe\": must be one of .vkit, .ztk, .tcl" ] || fail "unknown extension: $out"
out=$(assoc set .vkit -bogus) && fail "unknown option accepted"
[ "$out" = "bad option \"-bogus\": must be -allusers, -command" ] || fail "unknown option: $out"
# A failure in the middle of writing (the MIME package folder is a file)
# leaves every file as it was.
rm -rf "$XDG_DATA_HOME/mime/packages"
echo x > "$XDG_DATA_HOME/mime/packages"
before=$(snapshot)
out=$(assoc set .vkit) && fail "set with a broken MIME folder succeeded"
[ "$(snapshot)" = "$before" ] || fail "a failed set changed files"
[ ! -e "$entry" ] || fail "a failed set left a desktop entry"
echo "associations checked against xdg-mime"
