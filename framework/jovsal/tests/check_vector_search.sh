# The byte searches choose their kernel from the processor features, and the
# masked runs take the SSE2 and the portable paths (as on processors without
# AVX2 or SSE2) with the same results.
. "$SOURCE_DIR/tools/checklib.sh"
unset JOVSAL_CPU_MASK
flags=$(grep -m1 '^flags' /proc/cpuinfo)
want=word
case " $flags " in *" sse2 "*) want=sse2 ;; esac
case " $flags " in *" avx2 "*) want=avx2 ;; esac
"$PROBE" cpu | grep -qx "search path (64 bytes): $want"
"$PROBE" search-check | grep -qx "path: $want"
# 0x800 hides AVX2, 0x802 hides SSE2 too.
if [ "$want" = avx2 ]; then
    JOVSAL_CPU_MASK=0x800 "$PROBE" search-check | grep -qx 'path: sse2'
fi
JOVSAL_CPU_MASK=0x802 "$PROBE" cpu | grep -qx 'search path (64 bytes): word'
JOVSAL_CPU_MASK=0x802 "$PROBE" search-check | grep -qx 'path: word'
JOVSAL_CPU_MASK=0x2000 "$PROBE" cpu | grep -qx 'half path: portable'
echo "search kernel here: $want; masked runs take sse2 and word"
# The one-value searches run the text kernels: the unit test again with
# AVX-512 hidden (the AVX2 kernel), AVX2 hidden (SSE2) and SSE2 hidden too
# (the word search).
program="$BUILD_DIR/framework/jovsal/jovsal_test_vector_search"
for mask in 0x4000 0x800 0x802; do
    JOVSAL_CPU_MASK=$mask "$program" --gtest_brief=1 --gtest_filter='Search.OneValue*:Search.NoSearch*:Search.ArgumentRules' | tee /dev/stderr | grep -q 'PASSED'
done
