# The OpenCL entry list the dispatch table is written from: the build's
# generator refuses a list out of byte order, a repeated name or a
# malformed line, and writes 245 names and 122 forwarding functions from
# the list in the tree.
. "$SOURCE_DIR/tools/checklib.sh"
tools="$SOURCE_DIR/framework/jovmind/tools"
gen="$tools/gen_opencl_table.py"
list="$tools/opencl_names.txt"

/usr/bin/python3 "$gen" "$list" "$work/table.cpp" || fail "the list in the tree was refused"
names=$(sed -n '/^constexpr auto kOpenCLNames/,/^});/p' "$work/table.cpp" | grep -c '^    "cl')
[ "$names" = 245 ] || fail "$names names written, 245 expected"
forwards=$(grep -c '^[a-zA-Z_ *]* CL_API_CALL cl[A-Za-z0-9_]*(' "$work/table.cpp")
[ "$forwards" = 122 ] || fail "$forwards forwarding functions written, 122 expected"
grep -qx '    "clBuildProgram",' "$work/table.cpp" || fail "clBuildProgram missing"

# The list sorted by bytes is the list itself.
grep -v '^#' "$list" | cut -d' ' -f1 > "$work/names"
LC_ALL=C sort -c -u "$work/names" || fail "the list in the tree is not strictly ascending"

refuse() { # what, list file
    if /usr/bin/python3 "$gen" "$2" "$work/out.cpp" 2> "$work/err"; then
        fail "$1 was accepted"
    fi
    grep -q "gen_opencl_table.py: " "$work/err" || fail "$1: no message"
}
sed 's/^clCloneKernel forward$/clZZZ forward/' "$list" > "$work/unsorted"
refuse "a name out of order" "$work/unsorted"
awk '{print} /^clFinish forward$/ {print}' "$list" > "$work/twice"
refuse "a repeated name" "$work/twice"
sed 's/^clFlush forward$/clFlush forwards/' "$list" > "$work/malformed"
refuse "a malformed line" "$work/malformed"
sed 's/^clCancelCommandsIMG$/clCancelCommandsIMG forward/' "$list" > "$work/noproto"
refuse "a forwarded name without prototype" "$work/noproto"
