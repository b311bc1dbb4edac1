# The doc checks catch what they are for: a page with a doctools warning
# fails to render, an example whose output differs from its "# → " lines
# fails, and a page that lacks a subcommand or names one the engine lacks
# fails the coverage check with the command and the page named.
. "$SOURCE_DIR/tools/checklib.sh"

tools="$SOURCE_DIR/doc/tools"
mkdir "$work/pages" "$work/run"
cat > "$work/pages/bad.man" <<'MAN'
[comment {coverage
commands ::vorn::vorn
subcommands ::vorn::vorn {::vorn::vorn __bogus__}
options run {::vorn::vorn run -__bogus__ x}
}]
[manpage_begin bad n 1]
[moddesc {a faulty page}]
[titledesc {A page the checks must refuse}]
[description]
[strong deprecated]
[list_begin definitions]
[call [cmd ::vorn::vorn] [method release]]
[call [cmd ::vorn::vorn] [method nosuchthing]]
[call [cmd ::vorn::vorn] [method run] [opt [option -async]] [arg app]]
[list_end]
[section EXAMPLES]
[example {
puts [::vorn::vorn release]
# → 0.0.0
}]
[manpage_end]
MAN

if tclsh8.6 "$tools/render.tcl" "$work/pages" "$work/out" > "$work/render.log" 2>&1; then
    fail "a page with deprecated markup rendered without a warning"
fi
grep -q 'bad.man: doctools warning' "$work/render.log" || fail "the render log names no warning: $(cat "$work/render.log")"

if "$VORN" "$tools/examples.tcl" "$VORN" "$work/run" "$work/pages/bad.man" > "$work/examples.log" 2>&1; then
    fail "an example with the wrong output passed"
fi
grep -q 'FAILED bad.man:.*example 1 printed' "$work/examples.log" || fail "the example check did not say which example: $(cat "$work/examples.log")"

if (cd "$work" && "$VORN" "$tools/coverage.tcl" "$work/pages/bad.man") > "$work/coverage.log" 2>&1; then
    fail "a page lacking subcommands passed the coverage check"
fi
for want in 'subcommand "::vorn::vorn bundle" is missing from the page' \
            'subcommand "::vorn::vorn nosuchthing" is on the page but the engine has none' \
            'option -- of run is missing from the page'; do
    grep -qF "$want" "$work/coverage.log" || fail "the coverage check did not report: $want ($(cat "$work/coverage.log"))"
done
if (cd "$work" && "$VORN" "$tools/coverage.tcl" -packages "$work/pages/bad.man") > "$work/packages.log" 2>&1; then
    fail "pages that leave packages out passed the package check"
fi
grep -q '^FAILED package imvara has no page$' "$work/packages.log" || fail "the package check did not name imvara"
