# The 4 x 4 inverse and product on every processor level: the digests of many
# inverses and products printed by the unit tests must be the same with AVX2
# hidden, with AVX and AVX2 hidden (SSE2) and with SSE2 hidden too (the
# portable path, where one exists) as in the default run.
. "$SOURCE_DIR/tools/checklib.sh"
program="$BUILD_DIR/framework/jovsal/jovsal_test_linear_basic"
digest() {
    JOVSAL_CPU_MASK=$1 "$program" --gtest_filter="Linear.$2Digest" --gtest_brief=1 | tee /dev/stderr |
        sed -n "s/^$3 digest: //p"
}
for kind in "Inverse inverse" "Product product"; do
    set -- $kind
    default=$(digest 0 "$1" "$2")
    test -n "$default"
    for mask in 0x800 0xA00 0xA02; do
        test "$(digest $mask "$1" "$2")" = "$default"
    done
done
