# The fuzz build's instrumentation check (tools/fuzz-instrumented) on a small
# project of its own, configured with clang and never built: a fuzz target
# linking an object of its own, a library compiled for fuzzing, a second one
# compiled with the flags of each case, a system library and a copy the
# build makes of it. The second library's object is listed, with the flags
# it lacks, exactly when they are not all there; the system library and its
# copy are outside the check.
. "$SOURCE_DIR/tools/checklib.sh"

command -v clang++ > /dev/null || fail "clang++ is missing (tools/install-deps installs clang)"
system=$(ls /usr/lib/x86_64-linux-gnu/libz.a 2> /dev/null || true)
[ -n "$system" ] || fail "zlib's static archive is missing (tools/install-deps installs zlib1g-dev)"

mkdir -p "$work/p"
echo 'int good() { return 1; }' > "$work/p/good.cpp"
echo 'int other() { return 2; }' > "$work/p/other.cpp"
printf '%s\n' '#include <stddef.h>' '#include <stdint.h>' 'int good(); int other();' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return good() + other() - 3; }' \
    > "$work/p/fuzz_sample.cpp"
cat > "$work/p/CMakeLists.txt" << EOF
cmake_minimum_required(VERSION 3.25)
project(sample CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(FUZZ -fsanitize=fuzzer-no-link,address,undefined)
add_library(good STATIC good.cpp)
target_compile_options(good PRIVATE \${FUZZ})
add_library(other STATIC other.cpp)
separate_arguments(OTHER_FLAGS)
target_compile_options(other PRIVATE \${OTHER_FLAGS})
add_custom_command(OUTPUT \${CMAKE_BINARY_DIR}/libcopy.a
                   COMMAND cp $system \${CMAKE_BINARY_DIR}/libcopy.a DEPENDS $system)
add_custom_target(copy DEPENDS \${CMAKE_BINARY_DIR}/libcopy.a)
add_library(copied STATIC IMPORTED)
set_target_properties(copied PROPERTIES IMPORTED_LOCATION \${CMAKE_BINARY_DIR}/libcopy.a)
add_executable(fuzz_sample fuzz_sample.cpp)
add_dependencies(fuzz_sample copy)
target_compile_options(fuzz_sample PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_sample PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_sample PRIVATE good other copied $system)
EOF

# flags of the second library | exit status | what the output holds
cases=(
    "|1|other.cpp.o: compiled without -fsanitize=fuzzer-no-link,address,undefined"
    "-fsanitize=fuzzer-no-link,address|1|other.cpp.o: compiled without -fsanitize=undefined"
    "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=address|1|other.cpp.o: compiled without -fsanitize=address"
    "-fsanitize=address,undefined|1|other.cpp.o: compiled without -fsanitize=fuzzer-no-link"
    "-fsanitize=fuzzer-no-link,address,undefined|0|1 fuzz targets, 3 objects of the build, 2 system libraries outside the check: all instrumented"
    "-fsanitize=fuzzer,address -fsanitize=undefined|0|all instrumented"
)
for row in "${cases[@]}"; do
    IFS='|' read -r flags want text <<< "$row"
    rm -rf "$work/b"
    CXX=clang++ cmake -S "$work/p" -B "$work/b" -G Ninja "-DOTHER_FLAGS=$flags" > "$work/cmake.log" 2>&1 ||
        fail "the sample project does not configure: $(cat "$work/cmake.log")"
    status=0
    "$SOURCE_DIR/tools/fuzz-instrumented" "$work/b" > "$work/out" 2>&1 || status=$?
    [ "$status" = "$want" ] || fail "flags '$flags': status $status, not $want: $(cat "$work/out")"
    grep -qF -- "$text" "$work/out" || fail "flags '$flags': no '$text' in: $(cat "$work/out")"
    if [ "$want" = 0 ] && grep -q "other.cpp.o" "$work/out"; then
        fail "flags '$flags': the object is listed although instrumented: $(cat "$work/out")"
    fi
    if grep -q "good.cpp.o\|fuzz_sample.cpp.o\|libcopy\|libz" "$work/out"; then
        fail "flags '$flags': an instrumented object or a system library is listed: $(cat "$work/out")"
    fi
done
echo "fuzz-instrumented: ${#cases[@]} cases"
