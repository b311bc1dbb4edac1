# The xxHash tests with SSE4.1 hidden (mask bit 6): the scalar stripes of the
# one-shot and streaming xxHash-32 against the library, as the default run
# checks the vector ones.
. "$SOURCE_DIR/tools/checklib.sh"
program="$BUILD_DIR/framework/jovsal/jovsal_test_hash_noncrypto"
JOVSAL_CPU_MASK=0x40 "$program" --gtest_brief=1 --gtest_filter='HashXXHash.*' | tee /dev/stderr | grep -q 'PASSED'
