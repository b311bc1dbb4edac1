# The engine's zlib package: checksums, one-shot compression and
# decompression, the output limit, truncated input and the streaming inflater.
source [file join [file dirname [info script]] harness.tcl]
load {} zlib
load {} Vorntest

# Random bytes, reproducible: a linear congruential generator over 32-bit words.
proc randomBytes {count seed} {
    set words {}
    set x $seed
    for {set i 0} {$i < ($count + 3) / 4} {incr i} {
        set x [expr {($x * 1103515245 + 12345) & 0xffffffff}]
        lappend words $x
    }
    return [string range [binary format i* $words] 0 [expr {$count - 1}]]
}

# --- package and argument handling
check provide {package present zlib} 1.2
check replacesBuiltin {llength [info commands zlib]} 1
check noArgs {zlib} {error {wrong # args: should be "zlib option data ?...?"}}
check tooMany {zlib crc32 a 1 2} {error {wrong # args: should be "zlib option data ?...?"}}
check badOption {zlib frob a} {error {bad option "frob": must be adler32, crc32, compress, deflate, decompress, inflate, sdecompress, or sinflate}}
check abbreviation {zlib cr 123456789} -873187034
# Not a byte string: an error, never empty data.
check notBytes {zlib crc32 "a\u0100b"} {error {expected byte sequence but character 1 was 'Ā' (U+000100)}}
check notBytesCompress {catch {zlib compress "\u20ac"}} 1

# --- checksums: {script expected reason}
foreach {name script expected} {
    crcCheck       {zlib crc32 123456789}          -873187034
    adlerAbc       {zlib adler32 abc}              38600999
    crcEmpty       {zlib crc32 {}}                 0
    adlerEmpty     {zlib adler32 {}}               1
    crcSeedZero    {zlib crc32 123456789 0}        -873187034
    adlerSeedOne   {zlib adler32 abc 1}            38600999
    adlerSeedZero  {zlib adler32 {} 0}             0
    crcSeedKept    {zlib crc32 {} 12345}           12345
} {
    check $name $script $expected
}
# A signed result chains back in as the seed of the next part.
check crcChain {zlib crc32 56789 [zlib crc32 1234]} -873187034
check adlerChain {zlib adler32 c [zlib adler32 ab]} 38600999
check badSeed {zlib crc32 abc xyz} {error {expected integer but got "xyz"}}

# --- one-shot round trips over 1 MB of random data
set data [randomBytes 1048576 7]
foreach {pack unpack} {compress decompress deflate inflate} {
    set packed [zlib $pack $data]
    check roundTrip-$pack {expr {[zlib $unpack $packed] eq $data}} 1
    check size-$pack {expr {[string length [zlib $unpack $packed]]}} 1048576
}
check compressEmpty {zlib decompress [zlib compress {}]} {}
# Level 0 stores (the third argument keeps its meaning at 0); 20 is no level.
check level0 {expr {[string length [zlib compress [string repeat a 1000] 0]] > 1000}} 1
check level9 {zlib decompress [zlib compress abcabcabc 9]} abcabcabc
check level20 {zlib compress [string repeat x 20] 20} {error {stream error}}
check wrongFormat {zlib inflate [zlib compress abc]} {error {data error}}
check garbage {zlib decompress "not compressed"} {error {data error}}

# --- a small input that expands a hundredfold: the buffer grows as needed
# 450 random bytes repeated: about 1,000 bytes compressed, 100,000 plain.
set text [string range [string repeat [randomBytes 450 3] 223] 0 99999]
set small [zlib compress $text 9]
check smallInput {expr {abs([string length $small] - 1000) < 100}} 1
check expands {string length [zlib decompress $small]} 100000
check expandsHint {expr {[zlib decompress $small 10] eq $text}} 1
# With a hint of 64 the output goes to blocks of 64, 64, 128, 256, ...
# bytes: plain sizes on and around their boundaries come back whole.
foreach size {1 63 64 65 127 128 129 255 256 257 511 512 513 100000} {
    set plain [string range $text 0 $size-1]
    check blocks-$size {expr {[zlib decompress [zlib compress $plain] 64] eq $plain}} 1
    check blocksRaw-$size {expr {[zlib inflate [zlib deflate $plain] 64] eq $plain}} 1
}

# --- truncated input fails at once (never loops)
set packed [zlib compress $data]
foreach cut {1 100 50000} {
    set start [clock milliseconds]
    check truncated-$cut {zlib decompress [string range $packed 0 end-$cut]} \
        {error {buffer error: truncated compressed data}}
    check truncatedFast-$cut {expr {[clock milliseconds] - $start < 1000}} 1
}
check truncatedRaw {zlib inflate [string range [zlib deflate $data] 0 999]} \
    {error {buffer error: truncated compressed data}}

# --- output limit: default 1 GiB, a setting
check defaultLimit {vorntest::zlibLimit} 1073741824
vorntest::zlibLimit 100000
check atLimit {string length [zlib decompress $small]} 100000
check overLimit {zlib decompress [zlib compress [string repeat \0 100001]]} \
    {error {decompressed data exceeds the output limit of 100000 bytes}}
check overLimitRaw {catch {zlib inflate [zlib deflate [string repeat z 2000000]]} m; set m} \
    {decompressed data exceeds the output limit of 100000 bytes}
check resetLimit {vorntest::zlibLimit 0} 1073741824

# --- streaming inflater
set raw [zlib deflate $text]
check sinflate {zlib sinflate s} {}
check fill {s fill $raw} [string length $raw]
set pieces {}
set largest 0
while {1} {
    set piece [s drain 100]
    if {$piece eq {}} break
    lappend pieces $piece
    if {[string length $piece] > $largest} { set largest [string length $piece] }
}
check drainPieces {expr {$largest <= 100 && [llength $pieces] >= 1000}} 1
check drainJoined {expr {[join $pieces {}] eq $text}} 1
check fillLeft {s fill} 0
check drainArgs {s drain} {error {wrong # args: should be "s drain count"}}
check badStreamOption {s pour 1} {error {bad option "pour": must be fill or drain}}
rename s {}
check deleted {info commands s} {}

# sdecompress: zlib format, input left over is reported, refilling replaces it.
zlib sdecompress t
set packed [zlib compress $text]
t fill $packed
set first [t drain 10]
check sdecompressFirst {set first} [string range $text 0 9]
check fillReportsLeft {expr {[t fill] < [string length $packed]}} 1
rename t {}
zlib sdecompress u
u fill "garbage!"
check streamBadData {u drain 10} {error {data error}}
rename u {}

done
