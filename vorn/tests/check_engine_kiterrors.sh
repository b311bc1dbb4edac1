#!/bin/bash
# check_engine_kiterrors.sh -- kits that cannot run and mistaken applet
# calls give one clear account on standard error and status 1, nothing on
# standard output, and open no console: a kit (a file, or an archive
# appended to the engine) without main.tcl (wrap warns about it); a file
# named *.zip or *.kit that is not a readable archive (cut short, not a ZIP
# at all: its bytes are never run as a script); an unknown applet or one
# with the wrong arguments (the usage, listing only the modes that work).
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

mkdir nomain app
echo x > nomain/readme.txt
echo 'puts ran' > app/main.tcl
for i in $(seq 40); do echo "set v$i [string repeat x 80]"; done >> app/main.tcl

# expect NAME STATUS STDERR COMMAND...: COMMAND with standard input from a
# pipe that would feed a console (`puts console`) exits with STATUS, prints
# nothing on standard output and exactly STDERR on standard error.
expect() {
    local name=$1 want_status=$2 want=$3 status
    shift 3
    set +e
    echo 'puts console' | "$@" > out.txt 2> err.txt
    status=$?
    set -e
    [ "$status" = "$want_status" ] || fail "$name: status $status (stdout '$(cat out.txt)', stderr '$(cat err.txt)')"
    [ ! -s out.txt ] || fail "$name: standard output '$(cat out.txt)'"
    [ "$(cat err.txt)" = "$want" ] || fail "$name: standard error '$(cat err.txt)', expected '$want'"
}

expect "wrap without main.tcl" 0 "wrap: warning: nomain has no main.tcl: nomain.kit will not start" \
    "$VORN" -applet wrap nomain nomain.kit
expect "kit without main.tcl" 1 "couldn't run \"nomain.kit\": the application archive has no main.tcl" \
    "$VORN" nomain.kit a
expect "wrap a runtime without main.tcl" 0 "wrap: warning: nomain has no main.tcl: nomainapp will not start" \
    "$VORN" -applet wrap nomain nomainapp -runtime "$VORN"
expect "appended archive without main.tcl" 1 \
    "couldn't run \"$work/nomainapp\": the application archive has no main.tcl" ./nomainapp a

"$VORN" -applet wrap app app.zip < /dev/null
size=$(stat -c %s app.zip)
head -c $((size / 2)) app.zip > cut.zip
head -c 200 app.zip > cut.kit
printf 'puts "a script by another name"\n' > script.kit
head -c 3000 /dev/urandom > random.ZIP
for name in cut.zip cut.kit script.kit random.ZIP; do
    expect "$name" 1 "couldn't run \"$name\": not a readable ZIP archive" "$VORN" $name
done
# A missing one is a missing file, as with tclsh.
expect "missing kit" 1 "couldn't read file \"none.kit\": no such file or directory" "$VORN" none.kit

usage="Usage: vorn -applet <mode> ?args...?
Modes:
  wrap <directory> <kit> ?-runtime <executable>? ?<pass phrase>?
      wrap a directory into a kit
  unwrap <kit> <directory> ?<pass phrase>?
      unpack a kit into a directory
  list <kit> ?<pass phrase>?
      list the members of a kit
<pass phrase>: -passphrase <text> | -passphrasefile <file> (- for standard input)"
expect "-applet bogus" 1 "$usage" "$VORN" -applet bogus
expect "-applet" 1 "$usage" "$VORN" -applet
expect "-applet list without a kit" 1 "$usage" "$VORN" -applet list
expect "-applet wrap with one argument" 1 "$usage" "$VORN" -applet wrap app
expect "-applet kitconvert" 1 "kitconvert is not available on this platform" "$VORN" -applet kitconvert a.kit b.zip
echo "kit and applet error checks passed"
