# The 4 x 4 inverse on every processor level: the digest of many inverses
# printed by the unit test must be the same with AVX2 hidden (SSE2) and with
# SSE2 hidden too (the portable path) as in the default run.
. "$SOURCE_DIR/tools/checklib.sh"
program="$BUILD_DIR/framework/jovsal/jovsal_test_linear_basic"
digest() {
    JOVSAL_CPU_MASK=$1 "$program" --gtest_filter='Linear.InverseDigest' --gtest_brief=1 | tee /dev/stderr |
        sed -n 's/^inverse digest: //p'
}
default=$(digest 0)
test -n "$default"
test "$(digest 0x800)" = "$default"
test "$(digest 0x802)" = "$default"
