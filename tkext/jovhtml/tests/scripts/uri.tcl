# uri.tcl -- ::jovhtml::uri, decode, encode and escape_uri: the documented
# examples and the cases that uri_cases.py answered with Python's urllib.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require Tk
package require Jovhtml

proc resolve {base ref} {
    set u [::jovhtml::uri $base]
    set r [$u resolve $ref]
    $u destroy
    return $r
}
proc parts {text} {
    set u [::jovhtml::uri $text]
    set r [list [$u scheme] [$u authority] [$u path] [$u query] [$u fragment]]
    $u destroy
    return $r
}

foreach {name script expected} {
    parse-full {parts s://n/a/b?x=1#top} {s n /a/b x=1 top}
    parse-file {parts file:///tmp} {file {} /tmp {} {}}
    parse-hyphen {parts view-source:x} {{} {} view-source:x {} {}}
    resolve-up {resolve s://n/a/b/d ../c} s://n/a/c
    resolve-dot {resolve s://n/a/ ./x} s://n/a/x
    resolve-fragment {resolve s://n/p?q #f} s://n/p?q#f
    resolve-empty {resolve s://n/p?q#f {}} s://n/p?q#f
    resolve-authority {resolve s://n/ //other/x} s://other/x
    resolve-slashes {resolve s://n/ a//b} s://n/a/b
    resolve-trailing-dot {resolve s://n/a/b c/.} s://n/a/c/.
    resolve-leading-up {resolve s://n/ /../x} s://n/../x
    get-no-fragment {set u [::jovhtml::uri s://n/p#f]; set r [$u get_no_fragment]; $u destroy; set r} s://n/p
    get {set u [::jovhtml::uri s://n/p#f]; set r [$u get]; $u destroy; set r} s://n/p#f
    load {set u [::jovhtml::uri s://n/a/b]; $u load c; set r [$u get]; $u destroy; set r} s://n/a/c
    uri-usage {::jovhtml::uri} {error {wrong # args: should be "::jovhtml::uri URI"}}
    uri-names {string match ::jovhtml::uri* [set u [::jovhtml::uri x]][rename $u {}]} 1
    uri-sub-usage {set u [::jovhtml::uri x]; catch {$u} m; $u destroy; set m} {{wrong # args: should be "::jovhtml::uri* SUB-COMMAND ..."}}
    decode-plus {::jovhtml::decode a%20b+c} {a b c}
    decode-base64-plus {expr {[::jovhtml::decode -base64 a+b/] eq [binary decode base64 a+b/]}} 1
    decode-base64 {::jovhtml::decode -base64 aGk=} hi
    decode-base64-nopad {::jovhtml::decode -base64 aGk} hi
    decode-trim {::jovhtml::decode {  a b  }} {a b}
    decode-keep-escaped-space {string length [::jovhtml::decode a%20]} 2
    decode-bad-escape {::jovhtml::decode {%zz%4}} {%zz%4}
    decode-option {::jovhtml::decode -x y} {error {bad option "-x": must be -base64 or -form}}
    decode-usage {::jovhtml::decode} {error {wrong # args: should be "::jovhtml::decode ?-base64? data"}}
    decode-wide {::jovhtml::decode "a\u4e2d"} {error {expected a byte string}}
    encode {::jovhtml::encode {a b&c}} a%20b%26c
    escape {::jovhtml::escape_uri {a b?c}} a%20b%3Fc
    escape-query {::jovhtml::escape_uri -query {a b?c}} a%20b?c
    escape-percent {::jovhtml::escape_uri 100%} 100%25
    escape-kept {::jovhtml::escape_uri %41b} %41b
} {
    if {$name eq "uri-sub-usage"} {
        checkMatch $name $script [lindex $expected 0]
        continue
    }
    check $name $script $expected
}

# Python's answers.
proc unhex {h} {
    if {$h eq "-"} {return ""}
    return [binary decode hex $h]
}
proc text {h} { encoding convertfrom utf-8 [unhex $h] }
set counts [dict create]
set bad [dict create]
set f [open $::env(HTML_URI_CASES) r]
while {[gets $f line] >= 0} {
    set kind [lindex $line 0]
    dict incr counts $kind
    switch -- $kind {
        resolve {
            lassign $line - b r e
            set got [resolve [text $b] [text $r]]
            set want [text $e]
        }
        encode {
            lassign $line - s e
            set got [::jovhtml::encode [text $s]]
            set want [text $e]
        }
        escape {
            lassign $line - s e
            set got [::jovhtml::escape_uri [text $s]]
            set want [text $e]
        }
        base64 {
            lassign $line - s e
            set got [::jovhtml::decode -base64 [text $s]]
            set want [unhex $e]
        }
        decode {
            lassign $line - s e
            set got [::jovhtml::decode [text $s]]
            set want [unhex $e]
        }
    }
    if {$got ne $want} {
        dict incr bad $kind
        if {[dict get $bad $kind] <= 3} {
            puts stderr "mismatch $kind: [lrange $line 1 end]: got [list $got] want [list $want]"
        }
    }
}
close $f
foreach kind {resolve encode escape base64 decode} {
    set n [expr {[dict exists $counts $kind] ? [dict get $counts $kind] : 0}]
    set b [expr {[dict exists $bad $kind] ? [dict get $bad $kind] : 0}]
    check python-$kind "list [expr {$n > 0}] $b" {1 0}
}
done
