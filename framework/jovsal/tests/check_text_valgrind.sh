# The word scanners read whole aligned words, past a string's end but never
# past the word that holds it. valgrind runs the differential test against
# the C library, where every text ends at the end of its heap block, and must
# find no invalid read and no use of an undefined byte.
. "$SOURCE_DIR/tools/checklib.sh"
# valgrind cannot run programs built with the sanitizers.
if grep -q '^VORN_SANITIZE:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" || grep -q '^VORN_TSAN:BOOL=ON' "$BUILD_DIR/CMakeCache.txt"; then
    echo "skipped: sanitizer build"
    exit 0
fi
program="$BUILD_DIR/framework/jovsal/jovsal_test_text_glibc"
valgrind --quiet --error-exitcode=1 --partial-loads-ok=yes "$program" --gtest_brief=1
