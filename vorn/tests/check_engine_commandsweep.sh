#!/bin/bash
# check_engine_commandsweep.sh -- the packages' commands, called with hostile
# arguments (commandsweep.tcl: every subcommand their errors offer, the
# handles and widgets their results create), answer with results or errors:
# the engine never crashes, trips the sanitizers or hangs. Each group of
# packages runs in an engine of its own, its calls drawn from a fixed seed;
# a failure names the group and the call the engine was making.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" 1024x768x24 || { echo "skip: no Xvfb"; exit 0; }
cd "$work"
sweep="$SOURCE_DIR/vorn/tests/commandsweep.tcl"
calls=${SWEEP_CALLS:-4000}
rss_bound=$((4 << 20))                       # kB
[ -z "${VORN_SANITIZER:-}" ] || rss_bound=$((8 << 20))
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}hard_rss_limit_mb=6000"
# Fontconfig rereads its configuration when a font list is asked for over
# 30 s after the last read, and keeps the configuration it replaces; and
# the first configuration it reads leaks 288 bytes of its parsed rules once
# Tk has drawn text (`package require Tk; label .l; update; exit` alone
# shows it, as the safe interpreter's Tk does at every run).
printf 'leak:FcInitBringUptoDate\nleak:FcInitLoadConfigAndFonts\n' > "$work/lsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:-}${LSAN_OPTIONS:+:}suppressions=$work/lsan.supp"
ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"   # the whole stack, for the match

# group NAME SETUP COMMAND...
group() {
    local name=$1 setup=$2 status pid rss polls=0 why=""
    shift 2
    mkdir "$name"
    (cd "$name" && exec "$VORN" "$sweep" calls.log 1 $calls "$setup" "$@" > out.txt 2>&1 < /dev/null) &
    pid=$!
    # A call that takes memory or time out of all proportion is stopped
    # here instead of taking the machine's: over 4 GiB resident (8 under
    # the sanitizers, whose own limit reports first) or five minutes.
    while kill -0 $pid 2> /dev/null; do
        rss=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status 2> /dev/null || true)
        if [ "${rss:-0}" -gt $rss_bound ]; then
            why="over its memory bound"
        elif [ $((polls += 1)) -gt 1500 ]; then
            why="over five minutes"
        fi
        if [ -n "$why" ]; then
            kill -9 $pid 2> /dev/null || true
            break
        fi
        sleep 0.2
    done
    set +e
    wait $pid
    status=$?
    set -e
    if [ $status -ne 0 ] || ! tail -1 "$name/calls.log" | grep -q "^SWEEP DONE" \
        || grep -q "ERROR: AddressSanitizer\|runtime error:\|LeakSanitizer\|hard rss limit" "$name/out.txt"; then
        grep -a -m 20 "ERROR\|runtime error\|    #[0-9] " "$name/out.txt" >&2 || true
        fail "$name: status $status${why:+ ($why)} at the call: $(tail -1 "$name/calls.log" | cut -c1-300)"
    fi
}

# One line a group: name | setup | the commands it starts from. The safe
# groups call the commands of a safe interpreter (commandsweep_safe.tcl).
pids=()
while IFS='|' read -r name setup commands; do
    group "$name" "$setup" $commands &
    pids+=($!)
done <<'GROUPS'
core|set skip {{::jov::digest pbkdf2*}}; load {} system; package require vorn::crypto; package require blend; package require jov|::vorn::vorn ::zvfs::exists ::zvfs::info ::zvfs::mount ::zvfs::unmount ::zlib ::syscall::system ::vorn::crypto ::blend ::jov::digest ::jov::tensor ::jov::system::info ::jov::clock::microseconds ::jov::net::localip
mtls|package require mtls|::tls::ciphers ::tls::debug ::tls::handshake ::tls::import ::tls::init ::tls::protocols ::tls::socket ::tls::status ::tls::unimport ::tls::version
script|package require jovscript; package require jovwasm; package require Tclsee|::jovscript ::jovscript::call ::jovscript::eval ::jovscript::memorylimit ::jovscript::stacksize ::jovwasm ::jovwasm::memorylimit ::see::alloc ::see::class ::see::format ::see::gc ::see::interp
imvara|package require imvara; package require imvara::vision|::imvara ::imvfont ::imvara::media ::imvara::cnn ::imvara::cnnrt ::imvara::vision
html|package require Tk; package require Jovhtml|::html ::jovhtml::byteoffset ::jovhtml::charoffset ::jovhtml::decode ::jovhtml::encode ::jovhtml::escape_uri ::jovhtml::uri ::jovhtml::htmlstyle ::jovhtml::if_disabled ::jovhtml::inputsize_to_css ::jovhtml::ol_liststyletype ::jovhtml::size_to_fontsize ::jovhtml::swproc_rt ::jovhtml::textarea_height ::jovhtml::textarea_width ::jovhtml::hscrollbar ::jovhtml::vscrollbar
scene|package require Tk; package require scene|::scene::scene ::scene::matrix ::scene::GLES ::scene::context
gpu|package require Tk; package require jovgpu; package require jovdio|::jovgpu ::jovdio
safe|set skip {{::sb::jov::digest pbkdf2*}}; set ::sbpkgs {jov imvara imvara::vision jovscript jovwasm vorn::crypto zlib}; source [file join [file dirname [info script]] commandsweep_safe.tcl]|::sb::jov::tensor ::sb::jov::digest ::sb::jov::system::info ::sb::jov::net::localip ::sb::jov::clock::microseconds ::sb::imvara ::sb::imvfont ::sb::imvara::media ::sb::imvara::cnn ::sb::imvara::cnnrt ::sb::imvara::vision ::sb::jovscript ::sb::jovscript::eval ::sb::jovscript::call ::sb::jovscript::memorylimit ::sb::jovscript::stacksize ::sb::jovwasm ::sb::jovwasm::memorylimit ::sb::vorn::crypto ::sb::zlib
safetk|set ::sbtk 1; set ::sbpkgs {Jovhtml imvara jov}; source [file join [file dirname [info script]] commandsweep_safe.tcl]|::sb::html ::sb::jovhtml::byteoffset ::sb::jovhtml::charoffset ::sb::jovhtml::decode ::sb::jovhtml::encode ::sb::jovhtml::escape_uri ::sb::jovhtml::uri ::sb::jovhtml::htmlstyle ::sb::jovhtml::if_disabled ::sb::jovhtml::inputsize_to_css ::sb::jovhtml::ol_liststyletype ::sb::jovhtml::size_to_fontsize ::sb::jovhtml::swproc_rt ::sb::jovhtml::textarea_height ::sb::jovhtml::textarea_width ::sb::jovhtml::hscrollbar ::sb::jovhtml::vscrollbar ::sb::imvara ::sb::imvfont
GROUPS
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ $failed -eq 0 ] || exit 1
echo "command sweep passed"
