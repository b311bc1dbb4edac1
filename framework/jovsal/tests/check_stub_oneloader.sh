# Every library opened at run time goes through jovsal's loader: no source
# outside it calls dlopen or dlsym, and libX11 is named in one place only
# (the shared Xlib table).
. "$SOURCE_DIR/tools/checklib.sh"
cd "$SOURCE_DIR"
calls=$(grep -rn 'dlopen\|dlsym' framework tkext vorn --include=*.cpp --include=*.h --include=*.c \
    | grep -v '/tests/' | grep -v '^framework/jovsal/src/linux/stub_linux.cpp:' || true)
if [ -n "$calls" ]; then
    fail "dlopen or dlsym outside the loader: $calls"
fi
x11=$(grep -rln 'libX11\.so' framework tkext vorn --include=*.cpp --include=*.h --include=*.c \
    | grep -v '/tests/' || true)
if [ "$x11" != "framework/jovsal/src/linux/xlib_linux.cpp" ]; then
    fail "libX11 looked up in: $x11"
fi
