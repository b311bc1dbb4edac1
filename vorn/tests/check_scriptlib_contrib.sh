#!/bin/bash
# check_scriptlib_contrib.sh -- the contributed libraries of contrib/jovtcl:
# every package loads at its declared version (under Xvfb: the toolkit
# needs Tk), the option parser on a
# table of argument lists, CRC-32 and Adler-32 transforms on 10 MB against
# python's zlib.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"

# The toolkit package (jovui) needs Tk, so the loading step has a display.
start_xvfb "$work" || fail "Xvfb did not start"
out=$("$VORN" "$HERE/contrib.tcl" load "$work")
[ -n "$out" ] || fail "no packages in the index"
bad=$(echo "$out" | grep -v ' ok$' || true)
[ -z "$bad" ] || fail "packages: $bad"

want='30 0 1.0 fast 0.5 no rest={}
5 0 1.0 fast 0.5 no rest={}
30 1 1.0 slow 0.5 no rest={}
30 0 2.0 fast 1e3 1 rest={}
30 0 1.0 fast 0.5 no rest={-x}
10 0 1.0 fast 0.5 no rest={file.txt}
error: ambiguous option "-v": must be -verbose or -version
error: expected integer for option "-timeout" but got "abc"
error: bad value "medium" for option "-mode": must be fast or slow
error: expected boolean for option "-debug" but got "perhaps"
error: expected number for option "-ratio" but got "x"
error: bad option "-colour": must be -timeout, -verbose, -version, -mode, -ratio, or -debug
error: value for "-timeout" missing
error: extra arguments "extra": must be -a'
out=$("$VORN" "$HERE/contrib.tcl" parseopts "$work")
[ "$out" = "$want" ] || fail "parseopts: got
$out"

head -c 10485760 /dev/urandom > data.bin
want=$(python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); print(zlib.crc32(d), zlib.adler32(d), zlib.crc32(d))' data.bin)
out=$("$VORN" "$HERE/contrib.tcl" checksum "$work" data.bin)
[ "$out" = "$want" ] || fail "checksums: '$out', python: '$want'"
cmp -s data.bin copy.bin || fail "the transform changed the data written through it"
echo "packages, option parser, checksum transforms"

# utils: a tar made by GNU tar (GNU long names, a directory, a symbolic
# link, a hard link) lists and extracts as tar -x does; the same in ustar
# format (prefix field).
long=$(printf 'directory-with-a-long-name-%.0s' 1 2 3)
mkdir -p "src/$long/inner" src/empty
head -c 100000 /dev/urandom > "src/$long/inner/$(printf 'file-%.0s' $(seq 18)).bin"
# A name outside ASCII: pax records count its UTF-8 bytes.
# (GNU tar's pax format gives such a name a path record of its own.)
echo accents > "src/$(printf 'r\303\251sum\303\251-\316\273').txt"
echo text > src/plain.txt
chmod 640 src/plain.txt
printf '#!/bin/sh\necho run\n' > src/run.sh
chmod 755 src/run.sh
ln -s plain.txt src/link
ln -s ../nowhere src/dangling
ln src/plain.txt src/hard.txt
for format in gnu ustar pax; do
    tar --format=$format -cf $format.tar -C src .
    want=$(LC_ALL=C.UTF-8 tar --quoting-style=literal -tf $format.tar | sed 's,/$,,')
    got=$("$VORN" "$HERE/contrib.tcl" tarlist "$work" $format.tar)
    [ "$got" = "$want" ] || fail "$format tar listing: got
$got
wanted
$want"
    mkdir ref-$format
    tar -xf $format.tar -C ref-$format
    "$VORN" "$HERE/contrib.tcl" tarextract "$work" $format.tar out-$format
    diff -r --no-dereference ref-$format out-$format > /dev/null || fail "$format tar extraction differs"
    (cd ref-$format && find . -printf '%p %y %m %l %s\n' | sort) > ref.lst
    (cd out-$format && find . -printf '%p %y %m %l %s\n' | sort) > out.lst
    cmp -s ref.lst out.lst || fail "$format tar: types, modes or links differ: $(diff ref.lst out.lst)"
done
# Python's tarfile writes pax by default: the same names come back.
python3 - <<'PY'
import io, tarfile
with tarfile.open("py.tar", "w") as t:
    for name in ("caf\u00e9.txt", "\u65e5\u672c/" + "\u8a9e" * 80 + ".txt"):
        data = name.encode()
        info = tarfile.TarInfo(name); info.size = len(data)
        t.addfile(info, io.BytesIO(data))
with open("py.names", "w", encoding="utf-8") as out:
    out.write("".join(m.name + "\n" for m in tarfile.open("py.tar")))
PY
got=$("$VORN" "$HERE/contrib.tcl" tarlist "$work" py.tar)
[ "$got" = "$(cat py.names)" ] || fail "python's pax tar: got
$got"
# Members that leave the destination are refused, nothing written outside.
python3 - <<'PY'
import io, tarfile
with tarfile.open("evil.tar", "w", format=tarfile.GNU_FORMAT) as t:
    for name in ("../escape.txt", "/tmp/absolute-escape.txt"):
        info = tarfile.TarInfo(name); info.size = 3
        t.addfile(info, io.BytesIO(b"bad"))
with tarfile.open("symlinked.tar", "w", format=tarfile.GNU_FORMAT) as t:
    info = tarfile.TarInfo("up"); info.type = tarfile.SYMTYPE; info.linkname = ".."
    t.addfile(info)
    info = tarfile.TarInfo("up/escape2.txt"); info.size = 3
    t.addfile(info, io.BytesIO(b"bad"))
PY
mkdir dest
for bad in evil symlinked; do
    if "$VORN" "$HERE/contrib.tcl" tarextract "$work" $bad.tar dest 2> err.txt; then
        fail "$bad.tar extracted"
    fi
    grep -q 'refusing tar member' err.txt || fail "$bad.tar: $(cat err.txt)"
done
[ ! -e escape.txt ] && [ ! -e escape2.txt ] || fail "a tar member was written outside"

# A ZIP of files (deflated and stored) and a directory passes unzip -t and
# extracts equal.
mkdir zsrc zsrc/sub
head -c 300000 /dev/urandom > zsrc/random.bin
seq 1 100000 > zsrc/numbers.txt
: > zsrc/empty.txt
echo "name with spaces" > "zsrc/with space.txt"
seq 1 50 > zsrc/sub/inner.txt
out=$("$VORN" "$HERE/contrib.tcl" zip "$work" "$work/made.zip" zsrc)
[ "$out" = "00" ] || fail "an unclosed ZIP left a file behind: $out"
unzip -tq made.zip > /dev/null || fail "unzip -t: $(unzip -t made.zip)"
mkdir zout
(cd zout && unzip -q ../made.zip)
diff -r zsrc zout || fail "the ZIP extracts different files"

# Compaction: tcllib's json package compacted (comments and blank lines
# out) answers a table of inputs as the original does, and as tclsh8.6
# with tcllib does.
JSON=$(ls -d /usr/share/tcltk/tcllib*/json 2> /dev/null | tail -1)
if [ -n "$JSON" ]; then
    mkdir compacted
    cp "$JSON/pkgIndex.tcl" compacted/
    "$VORN" "$HERE/contrib.tcl" compact "$work" "$JSON" compacted
    [ "$(cat "$JSON"/*.tcl | wc -l)" -gt "$(cat compacted/*.tcl | wc -l)" ] || fail "nothing compacted"
    ! grep -q '^[[:space:]]*#' compacted/json_tcl.tcl || fail "comments left in json_tcl.tcl"
    want=$("$VORN" "$HERE/contrib.tcl" json "$work" "$JSON")
    got=$("$VORN" "$HERE/contrib.tcl" json "$work" "$work/compacted")
    [ "$got" = "$want" ] || fail "the compacted json package answers differently"
    [ "$(echo "$want" | grep -c '^error$')" = 3 ] || fail "json table: $want"
    if command -v tclsh8.6 > /dev/null; then
        [ "$(tclsh8.6 "$HERE/contrib.tcl" json "$work" "$JSON")" = "$want" ] || fail "json answers differ from tclsh8.6's"
    fi
fi

# The SVG writer's chart renders with rsvg-convert; its text is escaped.
"$VORN" "$HERE/contrib.tcl" svg "$work"
if command -v rsvg-convert > /dev/null; then
    rsvg-convert chart.svg -o chart.png || fail "rsvg-convert refused the chart"
    [ "$(python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); print(*struct.unpack(">II", d[16:24]))' chart.png)" = "320 200" ] ||
        fail "the chart's size"
fi
python3 -c 'import sys, xml.dom.minidom as m; t = m.parse(sys.argv[1]).getElementsByTagName("text")[0].firstChild.data; sys.exit(t != "load <script>alert(1)</script> & \"more\"")' chart.svg ||
    fail "the chart's text"
# The in-memory file system: a dictionary and the tar file mounted.
mkdir vsrc vsrc/d
echo file one > vsrc/one.txt
echo inner > vsrc/d/two.txt
tar -cf v.tar -C vsrc one.txt d
want='/mem/a.txt /mem/dir
/mem/dir/b.txt
1 1 0
ta
1:couldn'"'"'t open "/mem/none": no such file
d 1
one.txt 0
/tar'
[ "$("$VORN" "$HERE/contrib.tcl" vfs "$work" v.tar)" = "$want" ] || fail "vfs: $("$VORN" "$HERE/contrib.tcl" vfs "$work" v.tar)"
echo "utils: tar, ZIP, compaction, SVG, vfs"

# html: URLs split as python's urllib.parse.urlsplit splits them (and join
# back to the same parts); RFC 6265's Set-Cookie examples; the tags of
# real HTML pages as python's html.parser finds them.
python3 "$HERE/urlsplit.py" "$HERE/urls.txt" > urls.py
"$VORN" "$HERE/contrib.tcl" urls "$work" "$HERE/urls.txt" > urls.out 2> urls.err
[ "$(wc -l < urls.py)" -ge 40 ] || fail "too few URLs"
diff urls.out urls.py > /dev/null || fail "URLs split differently: $(diff urls.out urls.py)"
[ ! -s urls.err ] || fail "$(cat urls.err)"
want='SID 31d4d96e407aad42 www.example.com /docs {} 0 0 1
SID 31d4d96e407aad42 example.com / {} 0 0 0
SID 31d4d96e407aad42 www.example.com / {} 1 1 1
lang en-US example.com / {} 0 0 0
lang en-US www.example.com /docs 1623233894 0 0 1
lang {} www.example.com /docs 784111777 0 0 1
refused: bad cookie "novalue": no "="
refused: bad cookie "=empty-name": empty name
SID=31d4d96e407aad42; lang=en-US
lang=en-US
http: lang=en-US
SID=31d4d96e407aad42
foreign: 
insecure: 
p=1; SID=31d4d96e407aad42
SID=31d4d96e407aad42'
out=$("$VORN" "$HERE/contrib.tcl" cookies "$work")
[ "$out" = "$want" ] || fail "cookies: got
$out"
pages=0
for page in /usr/share/doc/tklib/html/widgetPlus.html /usr/share/doc/tktreectrl/htmldoc/treectrl.html \
            /usr/share/doc/libjs-underscore/index.html; do
    [ -f "$page" ] || continue
    python3 "$HERE/htmltags.py" "$page" > tags.py
    "$VORN" "$HERE/contrib.tcl" tags "$work" "$page" > tags.out
    [ "$(wc -l < tags.py)" -gt 100 ] || fail "$page: too few tags"
    diff tags.out tags.py > /dev/null || fail "$page: tags differ: $(diff tags.out tags.py | head)"
    pages=$((pages + 1))
done
[ $pages -gt 0 ] || fail "no HTML page in /usr/share/doc"
# Text after the last tag comes once, references decoded.
cat > tokens.txt <<'EOF'
{a<b>c} {{text a} {start b {} 0} {text c}}
{x &amp; y} {{text {x & y}}}
{<p>a &lt; b</p>tail} {{start p {} 0} {text {a < b}} {end p} {text tail}}
{plain} {{text plain}}
{<i>} {{start i {} 0}}
{a <!-- open} {{text {a <!-- open}}}
EOF
out=$("$VORN" "$HERE/contrib.tcl" tokens "$work" tokens.txt)
[ -z "$out" ] || fail "tokenizer: $out"
echo "html: URLs, cookies, tokenizer"

# mime: types by content as file(1) names them, and by name from
# shared-mime-info's patterns.
gzip -k data.bin
printf '<!DOCTYPE html>\n<html><body>x</body></html>\n' > page.html
cp zsrc/numbers.txt numbers.txt
files="chart.png made.zip gnu.tar data.bin.gz chart.svg page.html numbers.txt"
out=$("$VORN" "$HERE/contrib.tcl" mime "$work" $files)
want=""
for f in $files; do
    byname=$(case $f in
        *.png) echo image/png ;; *.zip) echo application/zip ;; *.tar) echo application/x-tar ;;
        *.gz) echo application/gzip ;; *.svg) echo image/svg+xml ;; *.html) echo text/html ;;
        *.txt) echo text/plain ;; esac)
    want="$want$(file -b --mime-type "$f") $byname
"
done
[ "$out" = "${want%
}" ] || fail "mime types: got
$out
wanted
$want"
echo "mime"
