# The Jov_strlen and Jov_memchr kernels one after another: the page-end and
# long-run tests with AVX-512 hidden (the AVX2 memchr), with AVX2 hidden
# (SSE2) and with SSE2 hidden too (the word search); the default run is the
# plain unit test.
. "$SOURCE_DIR/tools/checklib.sh"
program="$BUILD_DIR/framework/jovsal/jovsal_test_text_pageend"
JOVSAL_CPU_MASK=0x4000 "$program" --gtest_brief=1 | tee /dev/stderr | grep -q 'PASSED'
JOVSAL_CPU_MASK=0x800 "$program" --gtest_brief=1 | tee /dev/stderr | grep -q 'PASSED'
JOVSAL_CPU_MASK=0x802 "$program" --gtest_brief=1 | tee /dev/stderr | grep -q 'PASSED'
