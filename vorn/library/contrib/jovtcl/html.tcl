# html.tcl -- quenrod::html: URLs, cookies and an HTML/XML tokenizer.
#
#   quenrod::html::url split url         dictionary scheme netloc path query
#                                        fragment user password host port
#   quenrod::html::url join parts        the URL of such a dictionary
#   quenrod::html::url encode|decode s   percent-encoding of UTF-8 text
#   quenrod::html::url query s           a query string as name value pairs
#   quenrod::html::url resolve base ref  a reference made absolute
#   quenrod::html::cookie parse line ?url?   one Set-Cookie header
#   quenrod::html::jar new               store url line / header url
#   quenrod::html::tokenize text         start/end tags, text, comments ...
#   quenrod::html::unescape text         entity references decoded

package require Tcl 8.6

namespace eval ::quenrod::html {
    # The HTML 4 entity names and their code points.
    variable entities {
    AElig 198 Aacute 193 Acirc 194 Agrave 192 Alpha 913 Aring 197 Atilde 195
    Auml 196 Beta 914 Ccedil 199 Chi 935 Dagger 8225 Delta 916 ETH 208
    Eacute 201 Ecirc 202 Egrave 200 Epsilon 917 Eta 919 Euml 203 Gamma 915
    Iacute 205 Icirc 206 Igrave 204 Iota 921 Iuml 207 Kappa 922 Lambda 923
    Mu 924 Ntilde 209 Nu 925 OElig 338 Oacute 211 Ocirc 212 Ograve 210
    Omega 937 Omicron 927 Oslash 216 Otilde 213 Ouml 214 Phi 934 Pi 928
    Prime 8243 Psi 936 Rho 929 Scaron 352 Sigma 931 THORN 222 Tau 932 Theta 920
    Uacute 218 Ucirc 219 Ugrave 217 Upsilon 933 Uuml 220 Xi 926 Yacute 221
    Yuml 376 Zeta 918 aacute 225 acirc 226 acute 180 aelig 230 agrave 224
    alefsym 8501 alpha 945 amp 38 and 8743 ang 8736 aring 229 asymp 8776
    atilde 227 auml 228 bdquo 8222 beta 946 brvbar 166 bull 8226 cap 8745
    ccedil 231 cedil 184 cent 162 chi 967 circ 710 clubs 9827 cong 8773
    copy 169 crarr 8629 cup 8746 curren 164 dArr 8659 dagger 8224 darr 8595
    deg 176 delta 948 diams 9830 divide 247 eacute 233 ecirc 234 egrave 232
    empty 8709 emsp 8195 ensp 8194 epsilon 949 equiv 8801 eta 951 eth 240
    euml 235 euro 8364 exist 8707 fnof 402 forall 8704 frac12 189 frac14 188
    frac34 190 frasl 8260 gamma 947 ge 8805 gt 62 hArr 8660 harr 8596
    hearts 9829 hellip 8230 iacute 237 icirc 238 iexcl 161 igrave 236
    image 8465 infin 8734 int 8747 iota 953 iquest 191 isin 8712 iuml 239
    kappa 954 lArr 8656 lambda 955 lang 9001 laquo 171 larr 8592 lceil 8968
    ldquo 8220 le 8804 lfloor 8970 lowast 8727 loz 9674 lrm 8206 lsaquo 8249
    lsquo 8216 lt 60 macr 175 mdash 8212 micro 181 middot 183 minus 8722 mu 956
    nabla 8711 nbsp 160 ndash 8211 ne 8800 ni 8715 not 172 notin 8713 nsub 8836
    ntilde 241 nu 957 oacute 243 ocirc 244 oelig 339 ograve 242 oline 8254
    omega 969 omicron 959 oplus 8853 or 8744 ordf 170 ordm 186 oslash 248
    otilde 245 otimes 8855 ouml 246 para 182 part 8706 permil 8240 perp 8869
    phi 966 pi 960 piv 982 plusmn 177 pound 163 prime 8242 prod 8719 prop 8733
    psi 968 quot 34 rArr 8658 radic 8730 rang 9002 raquo 187 rarr 8594
    rceil 8969 rdquo 8221 real 8476 reg 174 rfloor 8971 rho 961 rlm 8207
    rsaquo 8250 rsquo 8217 sbquo 8218 scaron 353 sdot 8901 sect 167 shy 173
    sigma 963 sigmaf 962 sim 8764 spades 9824 sub 8834 sube 8838 sum 8721
    sup 8835 sup1 185 sup2 178 sup3 179 supe 8839 szlig 223 tau 964 there4 8756
    theta 952 thetasym 977 thinsp 8201 thorn 254 tilde 732 times 215 trade 8482
    uArr 8657 uacute 250 uarr 8593 ucirc 251 ugrave 249 uml 168 upsih 978
    upsilon 965 uuml 252 weierp 8472 xi 958 yacute 253 yen 165 yuml 255
    zeta 950 zwj 8205 zwnj 8204
    }
    variable entity [dict create {*}$entities]
    unset entities
}

# ---- URLs -------------------------------------------------------------

namespace eval ::quenrod::html::url {
    namespace export split join encode decode query resolve
    namespace ensemble create
}

# Splits a URL into its parts the way a generic URL parser does: the
# scheme (lower case) when the text before the first colon is one, the
# authority after "//" up to the first of "/?#", then fragment and query.
# Leading control characters and spaces, and tabs and line ends anywhere,
# are dropped. The authority gives user, password, host (lower case,
# brackets of IPv6 literals removed) and port (empty when absent). A port
# that is not a number within 0..65535 or unbalanced IPv6 brackets fail.
proc ::quenrod::html::url::split {url} {
    set url [string map {\t "" \r "" \n ""} [string trimleft $url "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f "]]
    set scheme ""
    set netloc ""
    set query ""
    set fragment ""
    set colon [string first : $url]
    if {$colon > 0 && [regexp {^[A-Za-z][A-Za-z0-9+.-]*$} [string range $url 0 $colon-1]]} {
        set scheme [string tolower [string range $url 0 $colon-1]]
        set url [string range $url $colon+1 end]
    }
    if {[string range $url 0 1] eq "//"} {
        set rest [string range $url 2 end]
        set end [string length $rest]
        foreach c {/ ? #} {
            set at [string first $c $rest]
            if {$at >= 0 && $at < $end} {
                set end $at
            }
        }
        set netloc [string range $rest 0 $end-1]
        set url [string range $rest $end end]
        if {([string first \[ $netloc] >= 0) != ([string first \] $netloc] >= 0)} {
            return -code error -errorcode {QUENROD URL IPV6} "bad URL: invalid IPv6 address in \"$netloc\""
        }
    }
    set hash [string first # $url]
    if {$hash >= 0} {
        set fragment [string range $url $hash+1 end]
        set url [string range $url 0 $hash-1]
    }
    set mark [string first ? $url]
    if {$mark >= 0} {
        set query [string range $url $mark+1 end]
        set url [string range $url 0 $mark-1]
    }
    set parts [dict create scheme $scheme netloc $netloc path $url query $query fragment $fragment]
    return [dict merge $parts [Authority $netloc]]
}

# user, password, host and port of an authority.
proc ::quenrod::html::url::Authority {netloc} {
    set user ""
    set password ""
    set at [string last @ $netloc]
    set hostport $netloc
    if {$at >= 0} {
        set userinfo [string range $netloc 0 $at-1]
        set hostport [string range $netloc $at+1 end]
        set colon [string first : $userinfo]
        if {$colon >= 0} {
            set user [string range $userinfo 0 $colon-1]
            set password [string range $userinfo $colon+1 end]
        } else {
            set user $userinfo
        }
    }
    set port ""
    set open [string first \[ $hostport]
    if {$open >= 0} {
        # An IPv6 literal: the host is what the brackets hold.
        set inside [string range $hostport $open+1 end]
        set close [string first \] $inside]
        set host [string range $inside 0 [expr {$close < 0 ? "end" : $close - 1}]]
        if {$close >= 0} {
            set after [string range $inside $close+1 end]
            set colon [string first : $after]
            if {$colon >= 0} {
                set port [string range $after $colon+1 end]
            }
        }
    } else {
        set colon [string first : $hostport]
        set host $hostport
        if {$colon >= 0} {
            set host [string range $hostport 0 $colon-1]
            set port [string range $hostport $colon+1 end]
        }
    }
    if {$port ne ""} {
        if {![regexp {^[0-9]+$} $port] || $port > 65535} {
            return -code error -errorcode {QUENROD URL PORT} "bad URL: port \"$port\" is not a number within 0..65535"
        }
        set port [scan $port %d]
    }
    return [dict create user $user password $password host [string tolower $host] port $port]
}

# Joins the parts of a split URL (scheme, netloc, path, query, fragment;
# missing ones empty) again.
proc ::quenrod::html::url::join {parts} {
    foreach key {scheme netloc path query fragment} {
        set $key [expr {[dict exists $parts $key] ? [dict get $parts $key] : ""}]
    }
    set url $path
    if {$netloc ne "" || ($scheme in {http https ftp file} && [string range $url 0 1] eq "//")} {
        if {$url ne "" && [string index $url 0] ne "/"} {
            set url /$url
        }
        set url //$netloc$url
    }
    if {$scheme ne ""} {
        set url $scheme:$url
    }
    if {$query ne ""} {
        append url ?$query
    }
    if {$fragment ne ""} {
        append url #$fragment
    }
    return $url
}

# Percent-encodes the UTF-8 bytes of text but for the unreserved
# characters and those in safe.
proc ::quenrod::html::url::encode {text {safe /}} {
    set out ""
    foreach byte [::split [encoding convertto utf-8 $text] ""] {
        if {[string match {[A-Za-z0-9_.~-]} $byte] || ($byte ne "" && [string first $byte $safe] >= 0)} {
            append out $byte
        } else {
            binary scan $byte cu code
            append out [format %%%02X $code]
        }
    }
    return $out
}

# Decodes %XX escapes (as UTF-8; "+" too as a space when plus is 1).
proc ::quenrod::html::url::decode {text {plus 0}} {
    if {$plus} {
        set text [string map {+ " "} $text]
    }
    set bytes [encoding convertto utf-8 $text]
    set out ""
    set n [string length $bytes]
    for {set i 0} {$i < $n} {incr i} {
        set c [string index $bytes $i]
        if {$c eq "%" && [string is xdigit -strict [string range $bytes $i+1 $i+2]] &&
            [string length [string range $bytes $i+1 $i+2]] == 2} {
            append out [binary format cu [scan [string range $bytes $i+1 $i+2] %x]]
            incr i 2
        } else {
            append out $c
        }
    }
    return [encoding convertfrom utf-8 $out]
}

# A query string (a=1&b=x+y) as a list of decoded name value pairs.
proc ::quenrod::html::url::query {text} {
    set pairs {}
    foreach item [::split $text &] {
        if {$item eq ""} continue
        set eq [string first = $item]
        if {$eq < 0} {
            lappend pairs [decode $item 1] ""
        } else {
            lappend pairs [decode [string range $item 0 $eq-1] 1] [decode [string range $item $eq+1 end] 1]
        }
    }
    return $pairs
}

# A reference resolved against a base URL (RFC 3986, section 5.2).
proc ::quenrod::html::url::resolve {base ref} {
    set b [split $base]
    set r [split $ref]
    if {[dict get $r scheme] ne ""} {
        dict set r path [RemoveDots [dict get $r path]]
        return [join $r]
    }
    dict set r scheme [dict get $b scheme]
    if {[dict get $r netloc] ne "" || [string range $ref 0 1] eq "//"} {
        dict set r path [RemoveDots [dict get $r path]]
        return [join $r]
    }
    dict set r netloc [dict get $b netloc]
    if {[dict get $r path] eq ""} {
        dict set r path [dict get $b path]
        if {[dict get $r query] eq "" && [string first ? $ref] < 0} {
            dict set r query [dict get $b query]
        }
    } elseif {[string index [dict get $r path] 0] eq "/"} {
        dict set r path [RemoveDots [dict get $r path]]
    } else {
        set bp [dict get $b path]
        if {[dict get $b netloc] ne "" && $bp eq ""} {
            set merged /[dict get $r path]
        } else {
            set merged [string range $bp 0 [string last / $bp]][dict get $r path]
        }
        dict set r path [RemoveDots $merged]
    }
    return [join $r]
}

proc ::quenrod::html::url::RemoveDots {path} {
    set out {}
    set segments [::split $path /]
    set last [lindex $segments end]
    foreach segment $segments {
        switch -- $segment {
            . {}
            .. { if {[llength $out] > 1} { set out [lrange $out 0 end-1] } }
            default { lappend out $segment }
        }
    }
    if {$last in {. ..}} {
        lappend out ""
    }
    return [::join $out /]
}

# ---- Cookies (RFC 6265) -------------------------------------------------

namespace eval ::quenrod::html::cookie {
    namespace export parse date
    namespace ensemble create
}

# Parses the value of one Set-Cookie header as a user agent does and
# returns a dictionary: name value domain path expires (seconds, or ""
# for a session cookie) secure httponly samesite hostonly; with a request
# URL, domain and path default from it and a cookie for another domain
# fails. A line without "=" or with an empty name fails (such cookies are
# ignored).
proc ::quenrod::html::cookie::parse {line {url ""}} {
    set semi [string first ";" $line]
    if {$semi >= 0} {
        set pair [string range $line 0 $semi-1]
        set attributes [string range $line $semi+1 end]
    } else {
        set pair $line
        set attributes ""
    }
    set eq [string first = $pair]
    if {$eq < 0} {
        return -code error -errorcode {QUENROD COOKIE} "bad cookie \"$line\": no \"=\""
    }
    set name [string trim [string range $pair 0 $eq-1] " \t"]
    set value [string trim [string range $pair $eq+1 end] " \t"]
    if {$name eq ""} {
        return -code error -errorcode {QUENROD COOKIE} "bad cookie \"$line\": empty name"
    }
    set cookie [dict create name $name value $value domain "" path "" expires "" secure 0 \
                    httponly 0 samesite "" hostonly 1]
    set maxage ""
    set expires ""
    foreach attribute [split $attributes ";"] {
        set eq [string first = $attribute]
        if {$eq >= 0} {
            set key [string trim [string range $attribute 0 $eq-1] " \t"]
            set val [string trim [string range $attribute $eq+1 end] " \t"]
        } else {
            set key [string trim $attribute " \t"]
            set val ""
        }
        switch -- [string tolower $key] {
            expires {
                if {![catch {date $val} when]} {
                    set expires $when
                }
            }
            max-age {
                if {[regexp {^-?[0-9]+$} $val]} {
                    set maxage [expr {$val <= 0 ? 0 : [clock seconds] + $val}]
                }
            }
            domain {
                if {$val ne ""} {
                    dict set cookie domain [string tolower [string trimleft $val .]]
                }
            }
            path {
                if {[string index $val 0] eq "/"} {
                    dict set cookie path $val
                }
            }
            secure { dict set cookie secure 1 }
            httponly { dict set cookie httponly 1 }
            samesite {
                set s [string tolower $val]
                dict set cookie samesite [dict get {strict Strict lax Lax none None} \
                    [expr {$s in {strict lax none} ? $s : "none"}]]
            }
        }
    }
    # Max-Age wins over Expires.
    dict set cookie expires [expr {$maxage ne "" ? $maxage : $expires}]
    if {$url ne ""} {
        set parts [::quenrod::html::url split $url]
        set host [dict get $parts host]
        if {[dict get $cookie domain] ne ""} {
            if {![DomainMatch $host [dict get $cookie domain]]} {
                return -code error -errorcode {QUENROD COOKIE DOMAIN} \
                    "cookie \"$name\" for domain \"[dict get $cookie domain]\" refused from host \"$host\""
            }
            dict set cookie hostonly 0
        } else {
            dict set cookie domain $host
        }
        if {[dict get $cookie path] eq ""} {
            dict set cookie path [DefaultPath [dict get $parts path]]
        }
    } elseif {[dict get $cookie domain] ne ""} {
        dict set cookie hostonly 0
    }
    return $cookie
}

# A host matches a domain when equal, or when it ends in "." domain and is
# not an IP address.
proc ::quenrod::html::cookie::DomainMatch {host domain} {
    if {$host eq $domain} {
        return 1
    }
    return [expr {[string match *.$domain $host] && ![regexp {^[0-9.]+$|:} $host]}]
}

proc ::quenrod::html::cookie::DefaultPath {path} {
    if {[string index $path 0] ne "/" || [string last / $path] == 0} {
        return /
    }
    return [string range $path 0 [string last / $path]-1]
}

proc ::quenrod::html::cookie::PathMatch {request path} {
    if {$request eq ""} {
        set request /
    }
    if {$request eq $path} {
        return 1
    }
    if {[string match $path* $request] &&
        ([string index $path end] eq "/" || [string index $request [string length $path]] eq "/")} {
        return 1
    }
    return 0
}

# A cookie date (RFC 6265, section 5.1.1) in seconds since the epoch, or
# an error when it is not one.
proc ::quenrod::html::cookie::date {text} {
    set time ""
    set day ""
    set month ""
    set year ""
    set months {jan feb mar apr may jun jul aug sep oct nov dec}
    foreach token [regexp -all -inline {[^\x09\x20-\x2f\x3b-\x40\x5b-\x60\x7b-\x7e]+} $text] {
        if {$time eq "" && [regexp {^([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2})(?:[^0-9].*)?$} $token -> h m s]} {
            set time [list [scan $h %d] [scan $m %d] [scan $s %d]]
        } elseif {$day eq "" && [regexp {^([0-9]{1,2})(?:[^0-9].*)?$} $token -> d]} {
            set day [scan $d %d]
        } elseif {$month eq "" && [set at [lsearch -exact $months [string tolower [string range $token 0 2]]]] >= 0} {
            set month [expr {$at + 1}]
        } elseif {$year eq "" && [regexp {^([0-9]{2,4})(?:[^0-9].*)?$} $token -> y]} {
            set year [scan $y %d]
        }
    }
    if {$time eq "" || $day eq "" || $month eq "" || $year eq ""} {
        return -code error "bad cookie date \"$text\""
    }
    if {$year >= 70 && $year <= 99} {
        incr year 1900
    } elseif {$year >= 0 && $year <= 69} {
        incr year 2000
    }
    lassign $time h m s
    if {$day < 1 || $day > 31 || $year < 1601 || $h > 23 || $m > 59 || $s > 59} {
        return -code error "bad cookie date \"$text\""
    }
    return [clock scan [format "%04d-%02d-%02d %02d:%02d:%02d" $year $month $day $h $m $s] \
                -format "%Y-%m-%d %H:%M:%S" -timezone :UTC]
}

# A cookie jar: stores the cookies of Set-Cookie headers and gives the
# Cookie header for a request.
oo::class create ::quenrod::html::jar {
    variable cookies
    constructor {} {
        set cookies [dict create]
    }
    # Stores (or, when expired, removes) the cookie of a Set-Cookie line
    # received from url; returns its name, or "" when it was refused.
    method store {url line} {
        if {[catch {::quenrod::html::cookie parse $line $url} cookie]} {
            return ""
        }
        set scheme [dict get [::quenrod::html::url split $url] scheme]
        if {[dict get $cookie secure] && $scheme ne "https"} {
            return ""
        }
        set key [list [dict get $cookie domain] [dict get $cookie path] [dict get $cookie name]]
        set expires [dict get $cookie expires]
        if {$expires ne "" && $expires <= [clock seconds]} {
            dict unset cookies $key
        } else {
            dict set cookies $key $cookie
        }
        return [dict get $cookie name]
    }
    # The cookies to send to url as name value pairs, longer paths first.
    method cookies {url} {
        set parts [::quenrod::html::url split $url]
        set host [dict get $parts host]
        set now [clock seconds]
        set chosen {}
        dict for {key cookie} $cookies {
            set expires [dict get $cookie expires]
            if {$expires ne "" && $expires <= $now} {
                dict unset cookies $key
                continue
            }
            if {[dict get $cookie hostonly]} {
                if {$host ne [dict get $cookie domain]} continue
            } elseif {![::quenrod::html::cookie::DomainMatch $host [dict get $cookie domain]]} {
                continue
            }
            if {![::quenrod::html::cookie::PathMatch [dict get $parts path] [dict get $cookie path]]} continue
            if {[dict get $cookie secure] && [dict get $parts scheme] ne "https"} continue
            lappend chosen [list [string length [dict get $cookie path]] [dict get $cookie name] [dict get $cookie value]]
        }
        set pairs {}
        foreach item [lsort -integer -decreasing -index 0 $chosen] {
            lappend pairs [lindex $item 1] [lindex $item 2]
        }
        return $pairs
    }
    # The value of a Cookie header for url ("" when no cookie applies).
    method header {url} {
        set out {}
        foreach {name value} [my cookies $url] {
            lappend out $name=$value
        }
        return [join $out "; "]
    }
    # Every stored cookie, as dictionaries.
    method all {} {
        return [dict values $cookies]
    }
}

# ---- HTML/XML tokenizer -------------------------------------------------

# Decodes character references: named (HTML 4 names), decimal and
# hexadecimal. Unknown names stay as written.
proc ::quenrod::html::unescape {text} {
    if {[string first & $text] < 0} {
        return $text
    }
    set out ""
    set start 0
    foreach {whole name} [regexp -all -inline -indices {&(#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);} $text] {
        lassign $whole from to
        append out [string range $text $start $from-1]
        set ref [string range $text {*}$name]
        if {[string index $ref 0] eq "#"} {
            if {[string index $ref 1] in {x X}} {
                set code [scan [string range $ref 2 end] %x]
            } else {
                set code [scan [string range $ref 1 end] %d]
            }
            if {[string length $ref] > 9 || $code == 0 || $code > 0x10ffff || ($code >= 0xd800 && $code <= 0xdfff)} {
                append out \ufffd
            } else {
                append out [format %c $code]
            }
        } elseif {[dict exists $::quenrod::html::entity $ref]} {
            append out [format %c [dict get $::quenrod::html::entity $ref]]
        } else {
            append out [string range $text $from $to]
        }
        set start [expr {$to + 1}]
    }
    append out [string range $text $start end]
    return $out
}

# Splits HTML or XML text into a list of tokens:
#   {start name attributes selfclosing}  attributes: name value pairs
#   {end name}  {text data}  {comment data}  {decl data}  {pi data}
# Tag and attribute names are in lower case (but with -xml), text and
# attribute values have their references decoded; the contents of script
# and style elements are text as written. Unfinished constructs at the end
# are text.
proc ::quenrod::html::tokenize {text args} {
    set xml [expr {"-xml" in $args}]
    set tokens {}
    set n [string length $text]
    set i 0
    while {$i < $n} {
        set lt [string first < $text $i]
        if {$lt < 0} {
            lappend tokens [list text [unescape [string range $text $i end]]]
            set i $n
            break
        }
        if {$lt > $i} {
            lappend tokens [list text [unescape [string range $text $i $lt-1]]]
        }
        set i $lt
        set next [string index $text $i+1]
        if {[string range $text $i $i+3] eq "<!--"} {
            set end [string first --> $text $i+4]
            if {$end < 0} break
            lappend tokens [list comment [string range $text $i+4 $end-1]]
            set i [expr {$end + 3}]
        } elseif {$next eq "!" || $next eq "?"} {
            set end [string first > $text $i]
            if {$end < 0} break
            lappend tokens [list [expr {$next eq "!" ? "decl" : "pi"}] [string range $text $i+2 $end-1]]
            set i [expr {$end + 1}]
        } elseif {$next eq "/" && [regexp -start $i {\A</([A-Za-z][^\t\n\r\f />\x00]*)[^>]*>} $text whole name]} {
            lappend tokens [list end [expr {$xml ? $name : [string tolower $name]}]]
            incr i [string length $whole]
        } elseif {[string is alpha -strict $next]} {
            set end [StartTag $text $i $xml token]
            if {$end < 0} break
            lappend tokens $token
            set i $end
            set name [lindex $token 1]
            if {!$xml && $name in {script style} && ![lindex $token 3]} {
                # Raw text up to the element's end tag.
                if {![regexp -nocase -indices -start $i "</$name\[\t\n\r\f />\]" $text close]} {
                    lappend tokens [list text [string range $text $i end]]
                    set i $n
                    break
                }
                set from [lindex $close 0]
                if {$from > $i} {
                    lappend tokens [list text [string range $text $i $from-1]]
                }
                set i $from
            }
        } else {
            lappend tokens [list text <]
            incr i
        }
    }
    if {$i < $n} {
        lappend tokens [list text [string range $text $i end]]
    }
    return [MergeText $tokens]
}

# Parses the start tag at i into tokenVar; returns the index after it, or
# -1 when the tag does not end.
proc ::quenrod::html::StartTag {text i xml tokenVar} {
    upvar 1 $tokenVar token
    regexp -start $i {\A<([A-Za-z][^\t\n\r\f />\x00]*)} $text whole name
    set j [expr {$i + [string length $whole]}]
    set n [string length $text]
    set attributes {}
    set selfclosing 0
    while 1 {
        if {[regexp -start $j {\A[\s/]*} $text space]} {
            incr j [string length $space]
        }
        if {$j >= $n} {
            return -1
        }
        if {[string index $text $j] eq ">"} {
            set selfclosing [expr {[string index $text $j-1] eq "/" && $j - 1 > $i + [string length $whole] - 1}]
            incr j
            break
        }
        regexp -start $j {\A[^\s/>][^\s/=>]*} $text attr
        incr j [string length $attr]
        set value ""
        if {[regexp -start $j {\A\s*=\s*} $text eq]} {
            incr j [string length $eq]
            set quote [string index $text $j]
            if {$quote eq "\"" || $quote eq "'"} {
                set close [string first $quote $text $j+1]
                if {$close < 0} {
                    return -1
                }
                set value [string range $text $j+1 $close-1]
                set j [expr {$close + 1}]
            } else {
                regexp -start $j {\A[^\s>]*} $text value
                incr j [string length $value]
            }
            set value [unescape $value]
        }
        lappend attributes [expr {$xml ? $attr : [string tolower $attr]}] $value
    }
    set token [list start [expr {$xml ? $name : [string tolower $name]}] $attributes $selfclosing]
    return $j
}

proc ::quenrod::html::MergeText {tokens} {
    set out {}
    foreach token $tokens {
        if {[lindex $token 0] eq "text" && [llength $out] && [lindex $out end 0] eq "text"} {
            lset out end 1 [lindex $out end 1][lindex $token 1]
        } else {
            lappend out $token
        }
    }
    return $out
}

package provide quenrod::html 1.0
