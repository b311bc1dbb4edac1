# Case folding equals the CaseFolding data of Unicode 14.0 for every code
# point: the probe's dump diffs clean against Perl's Unicode::UCD, and its full
# foldings match Python's str.casefold() (both Unicode 14.0 on this platform).
. "$SOURCE_DIR/tools/checklib.sh"
tmp=$work

"$PROBE" casefold --all > "$tmp/ours"

perl -MUnicode::UCD=casefold -e '
    die "Perl has Unicode " . Unicode::UCD::UnicodeVersion() . "\n"
        unless Unicode::UCD::UnicodeVersion() =~ /^14\.0/;
    for my $cp (0 .. 0x10FFFF) {
        my $f = casefold($cp) or next;
        next if $f->{status} eq "T" || $f->{status} eq "I";   # Turkic only
        my $simple = $f->{simple} ne "" ? $f->{simple} : sprintf("%04X", $cp);
        print "$f->{code} $f->{status} $simple $f->{full}\n";
    }' > "$tmp/perl"
diff "$tmp/perl" "$tmp/ours" > "$tmp/diff" || { head -20 "$tmp/diff"; echo "differs from Unicode::UCD"; exit 1; }

python3 - "$tmp/ours" <<'PY'
import sys, unicodedata
assert unicodedata.unidata_version.startswith("14.0"), unicodedata.unidata_version
ours = {}
for line in open(sys.argv[1]):
    f = line.split()
    ours[int(f[0], 16)] = (f[1], int(f[2], 16), [int(x, 16) for x in f[3:]])
bad = 0
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    full = [ord(c) for c in chr(cp).casefold()]
    if full == [cp]:
        if cp in ours:
            print("U+%04X folds in ours, not in Python" % cp); bad += 1
        continue
    if cp not in ours:
        print("U+%04X missing" % cp); bad += 1
        continue
    status, simple, ofull = ours[cp]
    if ofull != full:
        print("U+%04X full %s, Python %s" % (cp, ofull, full)); bad += 1
    if len(full) == 1 and (status != "C" or simple != full[0]):
        print("U+%04X simple %04X status %s, Python %s" % (cp, simple, status, full)); bad += 1
    if len(full) > 1 and status not in "FS":
        print("U+%04X status %s for an expansion" % (cp, status)); bad += 1
if bad:
    sys.exit("%d mismatches against Python" % bad)
PY

# Spot values: Kelvin sign, final sigma, dotted capital I, capital sharp s,
# a Vithkuqi letter (new in 14.0), and no Turkic mapping of I.
for want in "212A C 006B 006B" "03C2 C 03C3 03C3" "0130 F 0130 0069 0307" \
            "1E9E S 00DF 0073 0073" "10570 C 10597 10597" "0049 C 0069 0069"; do
    grep -qx "$want" "$tmp/ours" || { echo "missing: $want"; exit 1; }
done
echo ok
