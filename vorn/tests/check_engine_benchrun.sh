#!/bin/bash
# check_engine_benchrun.sh -- how `make bench` runs the benchmark programs
# (tools/run-bench), on stand-in programs: without DISPLAY they get an X
# display of their own; a failing program does not stop the later ones; the
# run ends with the list of the failed programs and status 1, status 0 when
# every program succeeded, and fails when there is none. And the benchmark
# build is of the build type the shipped engine is built with.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"
command -v Xvfb > /dev/null || fail "Xvfb is missing (tools/install-deps installs xvfb)"

# Stand-ins: each leaves a line in ran.txt with its arguments.
mkdir progs
stand_in() {
    printf '#!/bin/bash\necho "%s $*" >> %s/ran.txt\n%s\n' "$1" "$work" "$2" > "progs/$1"
    chmod +x "progs/$1"
}
stand_in bench_a 'exit 0'
stand_in bench_b 'echo "ERROR OCCURRED: no X display"; exit 1'
# Needs an X server that answers.
stand_in bench_c '[ -n "${DISPLAY:-}" ] && xwininfo -root > /dev/null 2>&1'
stand_in bench_d 'exit 3'
stand_in bench_e 'exit 0'
# Neither a benchmark name nor executable: not run.
printf '#!/bin/sh\nexit 1\n' > progs/other
printf '#!/bin/sh\nexit 1\n' > progs/bench_notexec

status=0
env -u DISPLAY "$SOURCE_DIR/tools/run-bench" progs --benchmark_min_time=0.2 > out.txt 2> err.txt || status=$?
[ "$status" -eq 1 ] || fail "two programs failed, but the run answered $status: $(cat out.txt err.txt)"
want="bench_a --benchmark_min_time=0.2
bench_b --benchmark_min_time=0.2
bench_c --benchmark_min_time=0.2
bench_d --benchmark_min_time=0.2
bench_e --benchmark_min_time=0.2"
[ "$(cat ran.txt)" = "$want" ] || fail "not every program ran, in order, with the arguments: $(cat ran.txt)"
grep -q "2 of 5 benchmark programs failed" err.txt || fail "no count of the failures: $(cat err.txt)"
grep -q "progs/bench_b (status 1)" err.txt || fail "bench_b is not listed as failed: $(cat err.txt)"
grep -q "progs/bench_d (status 3)" err.txt || fail "bench_d is not listed as failed: $(cat err.txt)"
if grep -q "bench_[ace] " err.txt; then fail "a program that succeeded is listed: $(cat err.txt)"; fi
# The server is known by its process: another check may start a server on
# the same display number once this one is gone.
server=$(sed -n 's/^run-bench: Xvfb on :[0-9]* (process \([0-9]*\))$/\1/p' out.txt)
[ -n "$server" ] || fail "no Xvfb was started: $(cat out.txt)"
if kill -0 "$server" 2> /dev/null; then fail "the run left its Xvfb running (process $server)"; fi

# All succeed: status 0; no programs at all: a failure.
rm progs/bench_b progs/bench_d ran.txt
env -u DISPLAY "$SOURCE_DIR/tools/run-bench" progs > out.txt 2> err.txt || fail "all succeeded, yet: $(cat err.txt)"
grep -q "all 3 benchmark programs succeeded" out.txt || fail "no closing line: $(cat out.txt)"
mkdir empty
if "$SOURCE_DIR/tools/run-bench" empty > out.txt 2> err.txt; then fail "a run of no programs succeeded"; fi

# The benchmark build's type is the one a plain configure gives the build
# that make dist ships.
shipped=$(sed -n 's/^ *set(CMAKE_BUILD_TYPE \([A-Za-z]*\) CACHE.*/\1/p' "$SOURCE_DIR/CMakeLists.txt")
[ -n "$shipped" ] || fail "no default build type in CMakeLists.txt"
bench=$(make -s -n -C "$SOURCE_DIR" bench 2> /dev/null | sed -n 's/.*-B build-bench .*-DCMAKE_BUILD_TYPE=\([A-Za-z]*\).*/\1/p')
[ "$bench" = "$shipped" ] || fail "make bench builds '$bench', the shipped engine is $shipped"
echo "ok"
