# The packages sit on the kit and never on the engine: no framework or tkext
# file includes an engine header, every Vorn* symbol a package library
# leaves undefined is one the kit defines, the build closes no link with
# weak symbols, forced undefined symbols or deferred CMake calls, each
# package names its version in its package.h alone, and the portable files
# (outside src/linux/) include no system-specific header.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$SOURCE_DIR"

engine=$(grep -rnE '#[[:space:]]*include[[:space:]]*[<"]vorn/' framework tkext || true)
[ -z "$engine" ] || fail "engine headers included below the engine: $engine"

closures=$(grep -rnE '__attribute__\(\(weak\)\)|--undefined=|cmake_language\(DEFER' \
    CMakeLists.txt cmake framework tkext \
    --include=*.cpp --include=*.c --include=*.h --include=*.hpp --include=CMakeLists.txt --include=*.cmake || true)
[ -z "$closures" ] || fail "link closed by hand: $closures"

# Undefined Vorn* symbols of the package libraries, against the kit's own.
kit="$BUILD_DIR/framework/vornpkg/libvornpkg.a"
[ -f "$kit" ] || fail "no kit library at $kit"
nm --defined-only "$kit" | awk 'NF == 3 && $2 ~ /[TDBRVW]/ { print $3 }' | sort -u >"$work/kit"
libs=$(find "$BUILD_DIR/framework" "$BUILD_DIR/tkext" -name 'lib*.a' ! -name libvornpkg.a)
[ -n "$libs" ] || fail "no package libraries under $BUILD_DIR"
for lib in $libs; do
    nm -u "$lib" | awk '{ print $NF }' | grep '^Vorn' | sort -u >"$work/wanted" || true
    missing=$(comm -23 "$work/wanted" "$work/kit")
    [ -z "$missing" ] || fail "$lib takes from outside the kit: $missing"
done

# One version per package: no other source of the module writes the
# version of its <pkg>/package.h as a string or in a package command.
for header in $(find framework tkext -path '*/include/*/package.h'); do
    name=$(sed -n 's/^#define [A-Z0-9_]*_PACKAGE_NAME "\(.*\)"$/\1/p' "$header")
    version=$(sed -n 's/^#define [A-Z0-9_]*_PACKAGE_VERSION "\(.*\)"$/\1/p' "$header")
    [ -n "$name" ] && [ -n "$version" ] || fail "$header names no package or version"
    module=$(echo "$header" | cut -d/ -f1-2)
    v=${version//./\\.}
    pattern="\"$v\"|package[[:space:]]+(provide|require|present|ifneeded)[[:space:]]+(-exact[[:space:]]+)?$name[[:space:]]+$v([^0-9.]|\$)"
    again=$(grep -rnE "$pattern" "$module" --include=*.cpp --include=*.c --include=*.h --include=*.hpp \
        --include=*.tcl --include=*.sh | grep -v "^$header:" || true)
    [ -z "$again" ] || fail "version of $name written again: $again"
done

# System-specific headers belong to the Linux layers.
system='unistd\.h|sys/[a-z_/]+\.h|dlfcn\.h|pthread\.h|strings\.h|termios\.h|X11/|fcntl\.h|poll\.h|signal\.h|netinet/|arpa/|netdb\.h|dirent\.h|sched\.h|semaphore\.h|alsa/|EGL/|GL/glx|linux/|execinfo\.h|pwd\.h|spawn\.h|link\.h|malloc\.h|alloca\.h|endian\.h|ifaddrs\.h'
portable=$(grep -rnE "#[[:space:]]*include[[:space:]]*<($system)" framework tkext \
    --include=*.cpp --include=*.c --include=*.h --include=*.hpp \
    | grep -v '/linux/' | grep -vE '/(tests|bench|tools)/' || true)
[ -z "$portable" ] || fail "system headers in portable files: $portable"
