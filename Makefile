# The set-up and check commands of vorn. Everything goes through CMake + Ninja;
# each kind of build has its own folder so they never mix.
#
#   make run     install what is missing, build, start the engine (ARGS=... for it)
#   make test    install what is missing, build, run the whole test suite
#   make asan    ASan + UBSan build running the unit tests and the Tcl-level
#                package checks (against the ASan-built engine)
#   make tsan    ThreadSanitizer build running the concurrency tests
#   make bench   Google Benchmark programs, every one run (the shipped build type)
#   make fuzz    libFuzzer targets (clang), each run for FUZZ_SECONDS
#   make doc     the reference pages (doc/*.man) as man pages in doc/man
#                (man -M doc/man imvara) and HTML in doc/html (index.html)
#   make dist    the shippable engine in dist/: vorn without debug information
#                (under 15 MB) and its debug information in dist/vorn.debug,
#                which gdb finds through the engine's debug link

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

# ccache keyed on paths relative to the source root, so another clone hits.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := include_file_mtime,include_file_ctime,time_macros,pch_defines

.PHONY: all deps build test run asan tsan bench fuzz dist doc clean

all: build

deps:
	tools/install-deps

build/build.ninja: CMakeLists.txt
	cmake -S . -B build -G Ninja $(CMAKE_FLAGS)

build: deps build/build.ninja
	cmake --build build -j $(JOBS)

test: build
	cd build && ctest --no-label-summary --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

run: build
	exec build/vorn/vorn $(ARGS)

# The sanitizer runs export VORN_SANITIZER (asan, tsan) to the tests, which
# the build's test properties also set: memory bounds are skipped there.
# intercept_tls_get_addr=0: the sanitizer runtime of g++ 12 records each
# dynamic TLS block that __tls_get_addr hands out and, for one it did not
# allocate itself, takes a block that starts 16 bytes into a page for one of
# glibc's old headers; reading that header gives a bogus range, and
# LeakSanitizer's tracer crashes on it at exit ("Tracer caught signal 11",
# with "DTLS ... at 0x..." in its verbose log; in about half the runs of a
# scene check, depending on where blocks land). glibc 2.36 allocates those
# blocks with malloc, so they are sanitizer heap reachable from each thread's
# dtv, and the leak check still sees what they hold. A failed ASan test runs
# once more, while a real report of a fault comes again on the second run
# and fails it.
# Labels are matched whole: "tcl" alone, not the modules whose names end in it.
asan: deps
	cmake -S . -B build-asan -G Ninja -DVORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && VORN_SANITIZER=asan ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --no-label-summary --output-on-failure -j $(JOBS) -L '^(unit|tcl)$$' \
	    --repeat until-pass:2 $(CTEST_FLAGS)

tsan: deps
	cmake -S . -B build-tsan -G Ninja -DVORN_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && VORN_SANITIZER=tsan TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/tools/tsan.supp \
	  ctest --no-label-summary --output-on-failure -j $(JOBS) -L concurrency $(CTEST_FLAGS)

# The benchmarks are built as the engine make dist ships is (RelWithDebInfo,
# the build type of build/), so they measure the code users run. Every
# program runs, under a private Xvfb when there is no DISPLAY; the run ends
# with the list of the programs that failed and fails when there is one.
bench: deps
	cmake -S . -B build-bench -G Ninja -DVORN_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	tools/run-bench build-bench --benchmark_min_time=0.2

# The fuzz build instruments every object of its own; tools/fuzz-instrumented
# fails the run when a target links one that is not. tools/fuzz-run runs every
# target (seeds, then new inputs) and fails after all have run when one found
# a fault. FUZZ_FLAGS go to libFuzzer (CI passes a fixed -seed).
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVORN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	tools/fuzz-instrumented build-fuzz
	cmake --build build-fuzz -j $(JOBS)
	tools/fuzz-run build-fuzz $(FUZZ_SECONDS) $(FUZZ_FLAGS)

# The engine of the normal build, its debug information moved out: the same
# code, so its start-up and its tests are the normal build's.
DIST_LIMIT := 15000000
dist: build
	rm -rf dist
	mkdir -p dist
	objcopy --only-keep-debug build/vorn/vorn dist/vorn.debug
	objcopy --strip-all --add-gnu-debuglink=dist/vorn.debug build/vorn/vorn dist/vorn
	@size=$$(stat -c %s dist/vorn); echo "dist/vorn: $$size bytes"; \
	  if [ $$size -ge $(DIST_LIMIT) ]; then echo "dist/vorn is not under $(DIST_LIMIT) bytes" >&2; exit 1; fi
	@echo 'puts "[info patchlevel] sqlite3 [package require sqlite3]"' > build/dist-smoke.tcl
	dist/vorn build/dist-smoke.tcl < /dev/null

# Rendered with Debian's tcllib doctools; any doctools warning fails.
doc: deps
	rm -rf doc/man doc/html
	tclsh8.6 doc/tools/render.tcl doc doc

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz dist
