# The jov package at script level: digests, checksums, digest handles, system
# facts, the local address and tensors with their value type.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require jov

proc hex {bytes} { binary encode hex $bytes }

foreach {name script expected} {
    version       {expr {[package present jov] eq [package versions jov]}} 1
    sha1          {hex [::jov::digest hash abc]}                 a9993e364706816aba3e25717850c26c9cd0d89d
    sha256        {hex [::jov::digest hash sha256 abc]}          ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
    abbrev        {hex [::jov::digest ha SHA256 abc]}            ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
    badAlg        {::jov::digest hash foo abc}                   {error {invalid algorithm}}
    emptyAlg      {::jov::digest hash {} abc}                    {error {invalid algorithm}}
    hashArgs      {::jov::digest hash}                           {error {wrong # args: should be "::jov::digest hash ?algorithm? data"}}
    noOption      {::jov::digest}                                {error {wrong # args: should be "::jov::digest option ?args?"}}
    badOption     {::jov::digest frob}                           {error {bad option "frob": must be hash, hmac, pbkdf2, crc32, adler32, create, release, info, append, final, or close}}
    hmacSha256    {hex [::jov::digest hmac sha256 key {The quick brown fox jumps over the lazy dog}]}
                  f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8
    hmacCrc       {::jov::digest hmac crc32 k d}                 {error {digest initialization failed}}
    hmacArgs      {::jov::digest hmac k}                         {error {wrong # args: should be "::jov::digest hmac ?algorithm? key data"}}
    pbkdf2        {hex [::jov::digest pbkdf2 sha1 password salt 4096 20]} 4b007901b765489abead49d926f721d065a429c1
    pbkdf2Crc     {::jov::digest pbkdf2 crc32 p s 1 16}          {error {incomplete key}}
    pbkdf2Rounds  {::jov::digest pbkdf2 p s 0 16}                {error {rounds must be at least 1}}
    pbkdf2Len     {::jov::digest pbkdf2 p s 1 0}                 {error {key length out of range}}
    pbkdf2Big     {::jov::digest pbkdf2 p s 1 4294967296}        {error {key length out of range}}
    pbkdf2NotInt  {::jov::digest pbkdf2 p s x 16}                {error {expected integer but got "x"}}
    pbkdf2Args    {::jov::digest pbkdf2 p s 1}                   {error {wrong # args: should be "::jov::digest pbkdf2 ?algorithm? pass salt rounds keylen"}}
    wideHash      {::jov::digest hash "\u0100"}                  {error {expected byte string}}
    wideHmacKey   {::jov::digest hmac "\u20ac" data}             {error {expected byte string}}
    widePassword  {::jov::digest pbkdf2 sha256 "p\u0101ss" salt 1 16} {error {expected byte string}}
    wideSalt      {::jov::digest pbkdf2 sha256 pass "\u0101" 1 16} {error {expected byte string}}
    crc32         {::jov::digest crc32 123456789}                3421780262
    crc32Parts    {::jov::digest crc32 1234 {} 56789}            3421780262
    crc32None     {::jov::digest crc32}                          0
    adler32       {::jov::digest adler32 abc}                    38600999
    adlerNone     {::jov::digest adler32}                        1
    wideCrc       {::jov::digest crc32 "\u0100"}                 {error {expected byte string}}
} {
    check $name $script $expected
}

check latin1Ok {hex [::jov::digest hash md5 "\u00e9"]} [hex [::jov::digest hash md5 [binary format c 0xe9]]]

# Digest handles.
set h [::jov::digest create]
check handleName {string match digest* $h} 1
check append1 [list ::jov::digest append $h a b] {}
check append2 [list ::jov::digest append $h c] {}
check info1 [list ::jov::digest info $h] {mode {} bits 160 offset 3 final 0}
check finalHex [list ::jov::digest final $h -format hexadecimal] a9993e364706816aba3e25717850c26c9cd0d89d
check finalAgain [list ::jov::digest final $h -format hex] a9993e364706816aba3e25717850c26c9cd0d89d
check finalBytes [list hex [::jov::digest final $h]] a9993e364706816aba3e25717850c26c9cd0d89d
check finalInt [list ::jov::digest final $h -format integer] {2845392438 1191608682 3124634993 2018558572 2630932637}
check finalLater [list ::jov::digest final $h -format bytearray -format integer] {2845392438 1191608682 3124634993 2018558572 2630932637}
check finalNoValue [list ::jov::digest final $h -format] {error {value for "-format" missing}}
check finalBadOpt [list ::jov::digest final $h -size 2] {error {bad option "-size": must be -format}}
check finalBadFmt [list ::jov::digest final $h -format octal] {error {bad format "octal": must be bytearray, hexadecimal, or integer}}
check appendAfter [list ::jov::digest append $h d] "error {digest \"$h\" has been finalized}"
check info2 [list ::jov::digest info $h] {mode {} bits 160 offset 3 final 1}
check infoArgs [list ::jov::digest info $h x] {error {wrong # args: should be "::jov::digest info handle"}}
check closeHex [list ::jov::digest close $h -format hexadecimal] a9993e364706816aba3e25717850c26c9cd0d89d
check infoGone [list ::jov::digest info $h] "error {digest \"$h\" doesn't exist}"
check releaseArgs {::jov::digest release} {error {wrong # args: should be "::jov::digest release handle"}}
set c [::jov::digest create crc32]
::jov::digest append $c 123456789
check crcHandle [list ::jov::digest final $c -format integer] 3421780262
check crcRelease [list ::jov::digest release $c] {}
check crcGone [list ::jov::digest release $c] "error {digest \"$c\" doesn't exist}"
check createBad {::jov::digest create nothing} {error {invalid algorithm}}

# System facts and the network.
# cpu.logical counts the machine's logical processors, online or not, whatever
# the CPU affinity of the process (nproc --all, not nproc).
check cpuLogical {::jov::system::info cpu.logical} [exec nproc --all]
check cpuSame {expr {[::jov::system::info cpu.logical] == [::jov::system::info cpu.physical]}} 1
check osName {::jov::system::info os.name} [lindex [dict get [::jov::system::info] os.name] 0]
check infoKeys {dict keys [::jov::system::info]} {os.name os.version os.major os.minor os.patchlevel cpu.available cpu.active cpu.physical cpu.logical}
check osDot {::jov::system::info os.} {error {invalid property "os."}}
check noPrefix {::jov::system::info name} {error {invalid property "name"}}
check emptyProp {::jov::system::info {}} {error {invalid property name}}
check longProp {::jov::system::info [string repeat x 4096]} {error {invalid property name}}
check infoArgs2 {::jov::system::info a b} {error {wrong # args: should be "::jov::system::info ?property?"}}
# The source address the kernel picks for the default route.
# Without a default route (an isolated machine) both sides are empty.
set expectedIp ""
if {![catch {exec ip -4 route get 1.1.1.1} route]} {
    regexp {src (\S+)} $route -> expectedIp
}
check localip {::jov::net::localip} $expectedIp
check localipSafe {
    set safe [interp create -safe]
    load {} jov $safe
    set r [list [catch {$safe eval ::jov::net::localip} m] $m]
    interp delete $safe
    set r
} {1 {network access not permitted in safe mode}}
check systemInfoSafe {
    set safe [interp create -safe]
    load {} jov $safe
    set r {}
    foreach call {::jov::system::info {::jov::system::info os.name} {::jov::system::info os.bogus}} {
        lappend r [catch {$safe eval $call} m] $m
    }
    lappend r [expr {[$safe eval {::jov::system::info cpu.logical}] == [::jov::system::info cpu.logical]}]
    interp delete $safe
    set r
} [concat [lrepeat 3 1 {operating system information not permitted in safe mode}] 1]
check clocks {expr {[::jov::clock::microseconds] >= 0 && [::jov::clock::milliseconds] >= 0}} 1

# Tensors.
foreach {name script expected} {
    shape2        {::jov::tensor shape {{1 2 3} {4 5 6}}}        {2 3}
    rank0         {::jov::tensor rank 7}                          0
    rankList      {::jov::tensor rank {{1 2} {3 4}}}             2
    shapeOne      {::jov::tensor shape {{1 2 3}}}                {1 3}
    shapeScalar   {::jov::tensor shape {5}}                      {}
    createEmpty   {::jov::tensor create {}}                      {error {invalid tensor constructor}}
    createRagged  {::jov::tensor create {{1 2} {3}}}             {error {invalid tensor constructor}}
    createShape   {::jov::tensor shape [::jov::tensor create {{1 2 3} {4 5 6}}]} {2 3}
    createString  {::jov::tensor create {{1 2 3} {4 5 6}}}       {{1.0 2.0 3.0} {4.0 5.0 6.0}}
    scalar        {::jov::tensor create 5}                        5.0
    oneRow        {::jov::tensor create {{1 2 3}}}               {{1.0 2.0 3.0}}
    vector        {::jov::tensor vector}                          {0.0 0.0 0.0 0.0}
    matrix        {::jov::tensor matrix}                          {{1.0 0.0 0.0 0.0} {0.0 1.0 0.0 0.0} {0.0 0.0 1.0 0.0} {0.0 0.0 0.0 1.0}}
    noMode        {::jov::tensor}                                 {error {wrong # args: should be "::jov::tensor mode"}}
    deleteArgs    {::jov::tensor delete}                          {error {wrong # args: should be "::jov::tensor delete name"}}
    loadArgs      {::jov::tensor load}                            {error {wrong # args: should be "::jov::tensor load ?type? data"}}
    loadGeneric   {::jov::tensor load generic {1 2}}              {error {}}
    loadZero      {::jov::tensor load 0 {1 2}}                    {error {}}
    loadBadType   {::jov::tensor load what {1 2}}                 {error {expected integer but got "what"}}
    loadNotNum    {::jov::tensor load int {1 x}}                  {error {expected integer but got "x"}}
    saveMissing   {::jov::tensor save tensor999}                  {error {tensor "tensor999" doesn't exist}}
    deleteMissing {::jov::tensor delete tensor999}                {error {tensor "tensor999" doesn't exist}}
} {
    check $name $script $expected
}
foreach {name type data saved} {
    int        int      {1 -2}                      {1 -2}
    uint32     uint32   {4294967295 7}              {4294967295 7}
    uint       uint     {{4294967295}}              {4294967295}
    int64      int64    {9223372036854775807 -5}    {9223372036854775807 -5}
    uint64     uint64   {18446744073709551615 1}    {18446744073709551615 1}
    int16      int16    {-1 65535}                  {-1 -1}
    ushort     ushort   {-1 2}                      {65535 2}
    bool       bool     {true 0 yes}                {1 0 1}
    int8       int8     {{-128 127} {1 2}}          {{-128 127} {1 2}}
    uint8clamp uint8clamp {-5 300 7.6}              {0 255 8}
    double     double   {0.1 2}                     {0.1 2.0}
    code       -3       {5 6}                       {5 6}
} {
    set handle [::jov::tensor load $type $data]
    check load.$name [list ::jov::tensor save $handle] $saved
    check delete.$name [list ::jov::tensor delete $handle] {}
}
check rawList {::jov::tensor load 3 {1 2}} {error {}}
# A raw code near 2^31 is refused before storage is allocated: it asked for
# gigabytes per element (an allocation the sanitizer refused outright).
check rawHuge {::jov::tensor load 2147483647 {1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1}} {error {}}
check rawLarge {::jov::tensor load 753730983 {1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16}} {error {}}
# Each level of a list given as text copies the text inside it: nesting past
# 64 levels is refused, not walked at a cost of depth times length.
set deep [string repeat "\{" 20000]1[string repeat "\} 2" 20000]
check deepRank [list ::jov::tensor rank $deep] {error {list nested deeper than 64 levels}}
check deepLoad [list ::jov::tensor load $deep] {error {list nested deeper than 64 levels}}
set wrapped [string repeat "\{" 20000]1[string repeat "\}" 20000]
check wrappedLoad [list ::jov::tensor load int $wrapped] {error {list nested deeper than 64 levels}}
check wrappedRow [list ::jov::tensor load int [list 1 $wrapped]] {error {list nested deeper than 64 levels}}
check rank64 [list ::jov::tensor rank [string repeat "\{" 64]1[string repeat "\} 2" 64]] 64
check rank65 [list ::jov::tensor rank [string repeat "\{" 65]1[string repeat "\} 2" 65]] {error {list nested deeper than 64 levels}}
checkMatch wrapped64 [list ::jov::tensor load int [string repeat "\{" 64]1[string repeat "\}" 64]] tensor*
set t [::jov::tensor load [::jov::tensor create {{1 2} {3 4}}]]
check loadValue [list ::jov::tensor save $t] {{1.0 2.0} {3.0 4.0}}
::jov::tensor delete $t

# A duplicated tensor value keeps a usable form on both sides.
set a [::jov::tensor create {1 2}]
set b $a
lappend b 3
check dupValue {list $a $b} {{1.0 2.0} {1.0 2.0 3}}
set m [::jov::tensor matrix]
set n $m
check dupShape {list [::jov::tensor shape $n] [llength $m]} {{4 4} 4}

# A second interpreter gets its own package state.
set slave [interp create]
$slave eval {load {} jov}
check slaveDigest {hex [$slave eval {::jov::digest hash abc}]} a9993e364706816aba3e25717850c26c9cd0d89d
interp delete $slave
done
