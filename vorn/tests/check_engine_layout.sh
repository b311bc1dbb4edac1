#!/bin/bash
# check_engine_layout.sh -- the engine's image as start-up wants it: loaded
# at a 2 MiB boundary, the code and read-only data start-up touches in its
# first 2 MiB, and the whole writable part (relocated tables, data and
# zero-filled data) in one 2 MiB block, so that each needs one page table.
# The sanitizer builds keep the default layout: nothing to check there.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

readelf -SW "$VORN" | sed 's/\[ */[/' > sections.txt
if ! grep -q '\.text\.vornstart' sections.txt; then
    echo "no start-up layout in this build"
    exit 0
fi
align=$(readelf -lW "$VORN" | awk '$1 == "LOAD" { print $NF; exit }')
[ "$align" = "0x200000" ] || fail "the first loadable segment is aligned to $align"
for name in .text.vornstart .rodata.vornstart; do
    read -r address size < <(awk -v n="$name" '$2 == n { print $4, $6 }' sections.txt)
    end=$((16#$address + 16#$size))
    [ "$end" -le $((0x200000)) ] || fail "$name ends at $end, past the first 2 MiB"
done

# The running image: its mappings of the engine's file, and the zero-filled
# mapping right after the last of them.
echo 'set f [open /proc/self/maps]; puts -nonewline [read $f]; close $f' > maps.tcl
"$VORN" maps.tcl < /dev/null > maps.txt
exe=$(readlink -f "$VORN")
first= rw= rwEnd=
while read -r range perms _ _ _ path; do
    start=$((16#${range%-*})) end=$((16#${range#*-}))
    if [ "$path" = "$exe" ]; then
        [ -n "$first" ] || first=$start
        if [ "${perms:0:2}" = rw ]; then
            [ -n "$rw" ] || rw=$start
            rwEnd=$end
        fi
    elif [ -n "$rwEnd" ] && [ -z "$path" ] && [ "$start" = "$rwEnd" ]; then
        rwEnd=$end
    fi
done < maps.txt
[ -n "$first" ] && [ -n "$rw" ] || fail "no mapping of the engine in $(cat maps.txt)"
[ $((first % 0x200000)) = 0 ] || fail "loaded at $(printf %#x "$first")"
[ $((rw / 0x200000)) = $(((rwEnd - 1) / 0x200000)) ] ||
    fail "the writable part $(printf '%#x-%#x' "$rw" "$rwEnd") spans two 2 MiB blocks"
echo ok
