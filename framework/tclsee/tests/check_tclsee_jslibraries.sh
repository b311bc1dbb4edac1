# check_tclsee_jslibraries.sh -- ::see::format on real JavaScript: the main
# files of five libraries from npm (pinned versions, fetched once into a
# cache outside the source tree) and the inputs of format_cases.tcl are
# formatted in the engine, and each output must pass `node --check` and scan,
# with acorn's tokenizer, to the same tokens and comments as its input
# (jstokens.js). Skips only when npm is missing or cannot fetch the packages.
. "$SOURCE_DIR/tools/checklib.sh"
tests="$SOURCE_DIR/framework/tclsee/tests"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vorn-npm"

# acorn is the oracle: a JavaScript parser, not a formatter.
packages=(lodash@4.17.21 marked@12.0.2 dayjs@1.11.13 papaparse@5.4.1 js-yaml@4.1.0 acorn@8.14.0)
libraries=(lodash/lodash.js marked/lib/marked.cjs dayjs/dayjs.min.js papaparse/papaparse.js js-yaml/dist/js-yaml.js)

command -v node >/dev/null || fail "node is not installed (tools/install-deps installs nodejs)"

# True when every pinned package is in the cache at its version.
cached() {
    local spec name version
    for spec in "${packages[@]}"; do
        name=${spec%@*}
        version=${spec##*@}
        node -e 'process.exit(require(process.argv[1]).version === process.argv[2] ? 0 : 1)' \
            "$cache/node_modules/$name/package.json" "$version" 2>/dev/null || return 1
    done
}

if ! cached; then
    if ! command -v npm >/dev/null; then
        echo "SKIP: npm is not installed, the libraries cannot be fetched"
        exit 0
    fi
    mkdir -p "$cache"
    [ -f "$cache/package.json" ] || echo '{"private": true}' > "$cache/package.json"
    # One install at a time: other worktrees share the cache.
    if ! flock "$cache/.lock" timeout 300 npm install --prefix "$cache" --no-audit --no-fund --save-exact \
            "${packages[@]}" > "$work/npm.log" 2>&1 || ! cached; then
        tail -5 "$work/npm.log"
        echo "SKIP: npm could not fetch ${packages[*]} (is the registry reachable?)"
        exit 0
    fi
fi

# The engine formats each library and each case into $work.
cat > "$work/format.tcl" <<'EOF'
package require Tclsee
lassign $argv out cases
set files [lrange $argv 2 end]
proc slurp {file} {
    set f [open $file]
    fconfigure $f -encoding utf-8 -translation lf
    set text [read $f]
    close $f
    return $text
}
proc spill {file text} {
    set f [open $file w]
    fconfigure $f -encoding utf-8 -translation lf
    puts -nonewline $f $text
    close $f
}
foreach file $files {
    set name [file tail $file]
    spill [file join $out $name.in.js] [slurp $file]
    spill [file join $out $name.out.js] [::see::format [slurp $file]]
}
source $cases
set n 0
foreach {code expected reason} $formatCases {
    incr n
    spill [file join $out case$n.in.js] $code
    spill [file join $out case$n.out.js] [::see::format $code]
}
puts $n
EOF
inputs=()
for library in "${libraries[@]}"; do
    inputs+=("$cache/node_modules/$library")
done
count=$("$VORN" "$work/format.tcl" "$work" "$tests/format_cases.tcl" "${inputs[@]}") ||
    fail "the engine could not format the libraries"

pairs=()
for library in "${libraries[@]}"; do
    name=$(basename "$library")
    pairs+=("$work/$name.in.js" "$work/$name.out.js")
done
for ((i = 1; i <= count; i++)); do
    pairs+=("$work/case$i.in.js" "$work/case$i.out.js")
done
node "$tests/jstokens.js" "$cache/node_modules/acorn" "${pairs[@]}" > "$work/report" || {
    grep -v '^ok' "$work/report" >&2
    fail "::see::format changed the tokens of a program"
}
echo "$(grep -c '^ok' "$work/report") programs keep their tokens"
