# network.tcl -- quenrod::network: CGI helpers, sockets with TLS, an
# HTTP/1.1 client and an inet daemon.
#
#   quenrod::network::cgi query text            name value pairs
#   quenrod::network::cgi multipart body type   the parts of a form upload
#   quenrod::network::socket host port ?-tls ...?   (quenrod::connect)
#   quenrod::network::http request url ?options?    status, headers, body
#   quenrod::network::inetd new port command ?options?   a listening daemon

package require Tcl 8.6
package require quenrod::base
package require quenrod::html

namespace eval ::quenrod::network {}

# ---- CGI ------------------------------------------------------------------

namespace eval ::quenrod::network::cgi {
    namespace export query multipart
    namespace ensemble create
}

proc ::quenrod::network::cgi::query {text} {
    return [::quenrod::html::url query $text]
}

# The parts of a multipart/form-data body (bytes) whose Content-Type
# (with its boundary) is type: a list of dictionaries name filename type
# headers data. A body that does not follow the boundary rules fails with
# the reason.
proc ::quenrod::network::cgi::multipart {body type {maxparts 1000}} {
    if {![regexp -nocase {boundary=(?:"([^"]+)"|([^;\s]+))} $type -> quoted plain]} {
        return -code error -errorcode {QUENROD MULTIPART} "bad multipart body: no boundary in \"$type\""
    }
    set boundary [expr {$quoted ne "" ? $quoted : $plain}]
    if {[string length $boundary] > 70} {
        return -code error -errorcode {QUENROD MULTIPART} "bad multipart body: boundary longer than 70 characters"
    }
    set delimiter "--$boundary"
    set at [string first $delimiter $body]
    if {$at < 0} {
        return -code error -errorcode {QUENROD MULTIPART} "bad multipart body: no opening boundary"
    }
    set parts {}
    set i [expr {$at + [string length $delimiter]}]
    while 1 {
        if {[string range $body $i $i+1] eq "--"} {
            return $parts
        }
        if {[string range $body $i $i+1] ne "\r\n"} {
            return -code error -errorcode {QUENROD MULTIPART} "bad multipart body: boundary not followed by a line end"
        }
        incr i 2
        set end [string first "\r\n\r\n" $body $i]
        set next [string first "\r\n$delimiter" $body $i]
        if {$end < 0 || $next < 0 || $end > $next} {
            return -code error -errorcode {QUENROD MULTIPART} "bad multipart body: a part without headers or closing boundary"
        }
        set headers {}
        foreach line [split [string range $body $i $end-1] \n] {
            set line [string trimright $line \r]
            set colon [string first : $line]
            if {$colon <= 0} {
                return -code error -errorcode {QUENROD MULTIPART} "bad multipart body: bad header line \"$line\""
            }
            lappend headers [string tolower [string range $line 0 $colon-1]] [string trim [string range $line $colon+1 end]]
        }
        set part [dict create name "" filename "" type text/plain headers $headers \
                      data [string range $body $end+4 $next-1]]
        foreach {key value} $headers {
            if {$key eq "content-disposition"} {
                set params [Params $value]
                if {[dict exists $params name]} { dict set part name [dict get $params name] }
                if {[dict exists $params filename]} {
                    dict set part filename [string trim [dict get $params filename]]
                }
            } elseif {$key eq "content-type"} {
                dict set part type $value
            }
        }
        lappend parts $part
        if {[llength $parts] > $maxparts} {
            return -code error -errorcode {QUENROD MULTIPART} "bad multipart body: more than $maxparts parts"
        }
        set i [expr {$next + 2 + [string length $delimiter]}]
    }
}

# The parameters of a header value such as a Content-Disposition's (after
# its first field), read as python's email package reads them: a
# dictionary of lower-case names and values, the first of a name kept.
# Parameters split at semicolons outside quotes; a quoted value loses its
# quotes and its backslashes before \ and "; RFC 2231 parameters
# (name*=charset'language'%XX..., continued as name*0, name*1*, ...) are
# joined, percent-decoded and converted from their character set, and
# come after the plain ones (so a plain filename wins over filename*).
# Values are unquoted twice, as the package's get_param and
# collapse_rfc2231_value do one after the other.
proc ::quenrod::network::cgi::Params {value} {
    set fields {}
    set s ";$value"
    while {[string index $s 0] eq ";"} {
        set s [string range $s 1 end]
        set end [string first ";" $s]
        while {$end > 0} {
            set before [string range $s 0 $end-1]
            if {([regexp -all {"} $before] - [regexp -all {\\"} $before]) % 2 == 0} {
                break
            }
            set end [string first ";" $s [expr {$end + 1}]]
        }
        if {$end < 0} {
            set end [string length $s]
        }
        lappend fields [string range $s 0 $end-1]
        set s [string range $s $end end]
    }
    set plain {}
    set extended [dict create]
    foreach field [lrange $fields 1 end] {
        set equal [string first = $field]
        if {$equal >= 0} {
            set name [string tolower [string trim [string range $field 0 $equal-1]]]
            set text [string trim [string range $field $equal+1 end]]
        } else {
            set name [string tolower [string trim $field]]
            set text ""
        }
        set text [Unquote $text]
        if {[regexp {^(\w+)\*(?:([0-9]+)\*?)?$} $name -> base number]} {
            set number [expr {$number eq "" ? -1 : [scan $number %d]}]
            dict lappend extended $base [list $number $text [string equal [string index $name end] *]]
        } else {
            lappend plain $name $text
        }
    }
    # Each value is unquoted once more at the end, as the email package
    # does (a value "<x>" gives x).
    set result [dict create]
    foreach {name text} $plain {
        if {![dict exists $result $name]} {
            dict set result $name [Unquote $text]
        }
    }
    dict for {name pieces} $extended {
        set joined ""
        set encoded 0
        foreach piece [lsort -integer -index 0 $pieces] {
            lassign $piece number text isencoded
            if {$isencoded} {
                set text [PercentDecode $text]
                set encoded 1
            }
            append joined $text
        }
        if {$encoded} {
            set parts [split $joined ']
            if {[llength $parts] >= 3} {
                set charset [lindex $parts 0]
                set joined [join [lrange $parts 2 end] ']
            } else {
                set charset ""
            }
            set joined [Charset [Unquote $joined] $charset]
        } else {
            set joined [Unquote $joined]
        }
        if {![dict exists $result $name]} {
            dict set result $name $joined
        }
    }
    return $result
}

# A parameter's value without its quotes ("..." losing the backslashes
# before \ and ", or <...>), as it is otherwise.
proc ::quenrod::network::cgi::Unquote {text} {
    if {[string length $text] > 1} {
        if {[string index $text 0] eq "\"" && [string index $text end] eq "\""} {
            # One after the other, as python replaces them.
            return [string map [list "\\\"" "\""] [string map [list "\\\\" "\\"] [string range $text 1 end-1]]]
        }
        if {[string index $text 0] eq "<" && [string index $text end] eq ">"} {
            return [string range $text 1 end-1]
        }
    }
    return $text
}

# %XX sequences as the bytes they stand for (one character each); other
# percent signs stay.
proc ::quenrod::network::cgi::PercentDecode {text} {
    set out ""
    set start 0
    foreach pair [regexp -all -inline -indices {%[0-9A-Fa-f]{2}} $text] {
        lassign $pair from to
        append out [string range $text $start $from-1] [format %c [scan [string range $text $from+1 $to] %x]]
        set start [expr {$to + 1}]
    }
    return $out[string range $text $start end]
}

# Bytes (one character each) of an RFC 2231 value in their character set
# (US-ASCII when none is named); a set that is not known leaves them as
# they are.
proc ::quenrod::network::cgi::Charset {bytes charset} {
    set charset [string tolower $charset]
    switch -regexp -matchvar match -- $charset {
        {^$|^(us-)?ascii$} { set encoding ascii }
        {^utf-?8$} { set encoding utf-8 }
        {^(latin-?1|iso-?8859-1)$} { set encoding iso8859-1 }
        {^iso-?8859-([0-9]+)$} { set encoding iso8859-[lindex $match 1] }
        {^(windows-|cp)(125[0-8])$} { set encoding cp[lindex $match 2] }
        default { set encoding $charset }
    }
    if {$encoding ni [encoding names]} {
        return $bytes
    }
    # Characters past \xff cannot be bytes: the value goes as it is.
    if {[regexp {[^\x00-\xff]} $bytes]} {
        return $bytes
    }
    return [encoding convertfrom $encoding $bytes]
}

# ---- Sockets --------------------------------------------------------------

proc ::quenrod::network::socket {host port args} {
    return [::quenrod::connect $host $port {*}$args]
}

# ---- HTTP client ------------------------------------------------------------

namespace eval ::quenrod::network::http {
    namespace export request get post head
    namespace ensemble create
    variable counter 0
}

proc ::quenrod::network::http::get {url args} { request $url -method GET {*}$args }
proc ::quenrod::network::http::head {url args} { request $url -method HEAD {*}$args }
proc ::quenrod::network::http::post {url body args} { request $url -method POST -body $body {*}$args }

# Makes a request and returns a dictionary: status, reason, headers (lower
# case names and values, in order), body, url (after redirects) and
# redirects. Options:
#   -method GET|POST|HEAD|...   -body bytes   -headers {name value ...}
#   -timeout ms (each wait for the server; default 30000)
#   -maxredirects n (default 10; a longer chain fails)
#   -maxbody bytes (default 64 MiB; a longer body fails)
#   -channel chan (the body goes there instead of into the result)
#   -cafile file   -insecure (no certificate checks: only when asked)
# Certificates and host names of https servers are verified. Credentials
# given in -headers (Authorization, Proxy-Authorization, Cookie) go only to
# the origin (scheme, host and port) of the first URL: a redirect to another
# origin drops them, as curl -L does.
proc ::quenrod::network::http::request {url args} {
    set o [::quenrod::parseopts {
        -method string GET -body string "" -headers list {} -timeout integer 30000
        -maxredirects integer 10 -maxbody integer 67108864 -channel string ""
        -cafile string "" -insecure flag 0
    } $args]
    set method [string toupper [dict get $o -method]]
    set body [dict get $o -body]
    set redirects 0
    while 1 {
        set result [Once $url $method $body $o]
        set status [dict get $result status]
        set location ""
        foreach {name value} [dict get $result headers] {
            if {$name eq "location"} {
                set location $value
            }
        }
        if {$status ni {301 302 303 307 308} || $location eq ""} {
            dict set result url $url
            dict set result redirects $redirects
            return $result
        }
        if {[incr redirects] > [dict get $o -maxredirects]} {
            return -code error -errorcode {QUENROD HTTP REDIRECTS} \
                "too many redirects (more than [dict get $o -maxredirects]) at \"$url\""
        }
        set next [::quenrod::html::url resolve $url $location]
        if {[Origin $next] ne [Origin $url]} {
            dict set o -headers [Uncredentialed [dict get $o -headers]]
        }
        set url $next
        if {$status == 303 || ($status in {301 302} && $method eq "POST")} {
            set method GET
            set body ""
        }
    }
}

# The origin of a URL: scheme, host in lower case and port (the scheme's
# own when none is given).
proc ::quenrod::network::http::Origin {url} {
    set parts [::quenrod::html::url split $url]
    set scheme [string tolower [dict get $parts scheme]]
    set port [dict get $parts port]
    if {$port eq "" && [dict exists {http 80 https 443} $scheme]} {
        set port [dict get {http 80 https 443} $scheme]
    }
    return [::list $scheme [string tolower [dict get $parts host]] $port]
}

# The headers without those that carry credentials.
proc ::quenrod::network::http::Uncredentialed {headers} {
    set kept {}
    foreach {name value} $headers {
        if {[string tolower $name] ni {authorization proxy-authorization cookie}} {
            lappend kept $name $value
        }
    }
    return $kept
}

# One request and its response, on its own connection.
proc ::quenrod::network::http::Once {url method body o} {
    set parts [::quenrod::html::url split $url]
    set scheme [dict get $parts scheme]
    if {$scheme ni {http https}} {
        return -code error -errorcode {QUENROD HTTP URL} "unsupported URL \"$url\": must be http or https"
    }
    set host [dict get $parts host]
    if {$host eq ""} {
        return -code error -errorcode {QUENROD HTTP URL} "bad URL \"$url\": no host"
    }
    set port [dict get $parts port]
    if {$port eq ""} {
        set port [expr {$scheme eq "https" ? 443 : 80}]
    }
    set options [list -timeout [dict get $o -timeout]]
    if {$scheme eq "https"} {
        lappend options -tls
        if {[dict get $o -insecure]} { lappend options -insecure }
        if {[dict get $o -cafile] ne ""} { lappend options -cafile [dict get $o -cafile] }
    }
    set chan [::quenrod::connect $host $port {*}$options]
    variable counter
    set state ::quenrod::network::http::S[incr counter]
    try {
        upvar #0 $state s
        array set s [list chan $chan buf "" eof 0 timeout [dict get $o -timeout] what $url]
        # Buffers of 64 KiB: each read of the connection takes at most that
        # much from the kernel. With reads of a megabyte the client sat idle
        # for a good part of a local download, the sender not keeping up
        # (200 MB a third slower; 128 KiB and more were as slow).
        fconfigure $chan -translation binary -blocking 0 -buffering full -buffersize 65536
        set target [dict get $parts path]
        if {$target eq ""} { set target / }
        if {[dict get $parts query] ne ""} { append target ?[dict get $parts query] }
        set hostheader [dict get $parts netloc]
        regsub {^.*@} $hostheader "" hostheader
        set request "$method $target HTTP/1.1\r\nHost: $hostheader\r\nConnection: close\r\nAccept-Encoding: identity\r\n"
        set given [lmap {n v} [dict get $o -headers] {string tolower $n}]
        if {"user-agent" ni $given} { append request "User-Agent: quenrod/1.0\r\n" }
        foreach {name value} [dict get $o -headers] {
            if {[regexp {[\r\n]} $name$value]} {
                return -code error -errorcode {QUENROD HTTP HEADER} "bad header \"$name\": line ends in it"
            }
            append request "$name: $value\r\n"
        }
        if {$body ne "" || $method in {POST PUT}} {
            append request "Content-Length: [string length $body]\r\n"
        }
        append request \r\n
        puts -nonewline $chan [encoding convertto iso8859-1 $request]$body
        Flush $state
        set statusline [Line $state]
        if {![regexp {^HTTP/1\.[01] ([0-9]{3})(?: (.*))?$} $statusline -> status reason]} {
            return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$url\": status line \"$statusline\""
        }
        set headers {}
        set size 0
        while {[set line [Line $state]] ne ""} {
            incr size [string length $line]
            if {$size > 65536 || [llength $headers] > 400} {
                return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$url\": headers too long"
            }
            set colon [string first : $line]
            if {$colon <= 0} {
                return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$url\": header line \"$line\""
            }
            lappend headers [string tolower [string range $line 0 $colon-1]] [string trim [string range $line $colon+1 end]]
        }
        set result [dict create status $status reason $reason headers $headers body ""]
        if {$method eq "HEAD" || $status < 200 || $status in {204 304}} {
            return $result
        }
        set out [dict get $o -channel]
        if {$status in {301 302 303 307 308}} {
            set out ""
        }
        dict set result body [Body $state $headers [dict get $o -maxbody] $out]
        return $result
    } finally {
        # An error of the request itself is the one reported; closing a
        # connection that broke adds nothing to it.
        catch {close $chan}
        unset -nocomplain $state
    }
}

# The response body: chunked, of a Content-Length, or up to the end.
proc ::quenrod::network::http::Body {state headers max out} {
    upvar #0 $state s
    set chunked 0
    set length ""
    foreach {name value} $headers {
        if {$name eq "transfer-encoding" && [string match -nocase *chunked* $value]} {
            set chunked 1
        } elseif {$name eq "content-length"} {
            if {![regexp {^[0-9]+$} $value]} {
                return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$s(what)\": Content-Length \"$value\""
            }
            set length [scan $value %lld]
        }
    }
    set body ""
    set total 0
    if {$chunked} {
        while 1 {
            set line [Line $state]
            if {![regexp {^([0-9a-fA-F]{1,15})\s*(;.*)?$} $line -> hex]} {
                return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$s(what)\": chunk size \"$line\""
            }
            set n [scan $hex %llx]
            if {$n == 0} {
                while {[Line $state] ne ""} {}
                break
            }
            Limit $state [incr total $n] $max
            if {[string length $out]} {
                Pass $state $out $n
            } else {
                Emit body $out [Take $state $n]
            }
            if {[Line $state] ne ""} {
                return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$s(what)\": chunk not followed by a line end"
            }
        }
    } elseif {$length ne ""} {
        Limit $state $length $max
        # Into a channel: what is buffered, then the rest copied by fcopy,
        # channel buffer to channel buffer.
        if {[string length $out]} {
            set piece [Buffered $state $length]
            puts -nonewline $out $piece
            Copy $state $out [expr {$length - [string length $piece]}]
            return ""
        }
        # Whatever arrives goes on as it is, without copying the buffer.
        while {$total < $length} {
            set piece [Some $state]
            if {[string length $piece] == 0} {
                return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$s(what)\": connection closed early"
            }
            if {$total + [string length $piece] > $length} {
                set piece [string range $piece 0 [expr {$length - $total - 1}]]
            }
            incr total [string length $piece]
            Emit body $out $piece
        }
    } else {
        while 1 {
            set piece [Some $state]
            if {[string length $piece] == 0} break
            Limit $state [incr total [string length $piece]] $max
            Emit body $out $piece
        }
    }
    return $body
}

proc ::quenrod::network::http::Emit {bodyVar out piece} {
    if {[string length $out]} {
        puts -nonewline $out $piece
    } else {
        upvar 1 $bodyVar body
        if {[string length $body]} {
            append body $piece
        } else {
            set body $piece
        }
    }
}

proc ::quenrod::network::http::Limit {state total max} {
    upvar #0 $state s
    if {$max >= 0 && $total > $max} {
        return -code error -errorcode {QUENROD HTTP TOOLARGE} "response body from \"$s(what)\" larger than $max bytes"
    }
}

# At most n bytes of what is buffered, taken from the buffer.
proc ::quenrod::network::http::Buffered {state n} {
    upvar #0 $state s
    if {[string length $s(buf)] <= $n} {
        set piece $s(buf)
        set s(buf) ""
    } else {
        set piece [string range $s(buf) 0 $n-1]
        set s(buf) [string range $s(buf) $n end]
    }
    return $piece
}

# Copies size bytes of the connection to the channel out with fcopy, in
# pieces each given the timeout: a piece is about a tenth of what arrived
# in a timeout's time so far (4 KiB to 16 MiB), so that a server slowing
# down a little does not make a piece late. Fails on a timeout or when the
# connection ends early.
proc ::quenrod::network::http::Copy {state out size} {
    upvar #0 $state s
    set piece 65536
    while {$size > 0} {
        set n [expr {min($size, $piece)}]
        set s(wait) ""
        set timer [after $s(timeout) [list set ${state}(wait) timeout]]
        set started [clock microseconds]
        fcopy $s(chan) $out -size $n -command [list apply {{var args} {set $var $args}} ${state}(wait)]
        vwait ${state}(wait)
        after cancel $timer
        if {$s(wait) eq "timeout"} {
            return -code error -errorcode {QUENROD HTTP TIMEOUT} "timeout waiting for \"$s(what)\""
        }
        lassign $s(wait) done problem
        if {$problem ne ""} {
            return -code error -errorcode {QUENROD HTTP IO} "reading from \"$s(what)\": $problem"
        }
        if {$done < $n} {
            return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$s(what)\": connection closed early"
        }
        incr size -$done
        set spent [expr {max(1, [clock microseconds] - $started)}]
        set rate [expr {$done * 1000.0 / $spent}]
        set piece [expr {max(4096, min(16777216, min($piece * 4, wide($rate * $s(timeout) / 10))))}]
    }
}

# Waits until the channel is readable (or fails after the timeout), then
# adds what it has (up to max bytes) to the buffer; 0 at the end of the
# data.
proc ::quenrod::network::http::Fill {state {max 65536}} {
    upvar #0 $state s
    if {$s(eof)} {
        return 0
    }
    while 1 {
        # Lengths, not comparisons with "": those would give the bytes a
        # string form.
        set data [read $s(chan) $max]
        if {[string length $data]} {
            # Appending bytes to an empty text would make them text.
            if {[string length $s(buf)]} {
                append s(buf) $data
            } else {
                set s(buf) $data
            }
            return 1
        }
        if {[eof $s(chan)]} {
            set s(eof) 1
            return 0
        }
        Await $state
    }
}

# Waits until the connection is readable; fails after the timeout.
proc ::quenrod::network::http::Await {state} {
    upvar #0 $state s
    set s(wait) ""
    fileevent $s(chan) readable [list set ${state}(wait) ready]
    set timer [after $s(timeout) [list set ${state}(wait) timeout]]
    vwait ${state}(wait)
    after cancel $timer
    fileevent $s(chan) readable {}
    if {$s(wait) eq "timeout"} {
        return -code error -errorcode {QUENROD HTTP TIMEOUT} "timeout waiting for \"$s(what)\""
    }
}

proc ::quenrod::network::http::Flush {state} {
    upvar #0 $state s
    fconfigure $s(chan) -blocking 1
    flush $s(chan)
    fconfigure $s(chan) -blocking 0
}

# One line (CRLF or LF ended, without it); fails at the end of the data
# or when longer than 64 KiB. The line end is looked for in copies of 4 KiB
# of the buffer at a time: [string first] on the buffer itself would give
# all of it a string form (and then a character form), so that each line
# would cost as much as the bytes after it; the buffer stays bytes.
proc ::quenrod::network::http::Line {state} {
    upvar #0 $state s
    set at 0
    while {[set nl [string first \n [string range $s(buf) $at $at+4095]]] < 0} {
        incr at 4096
        if {$at < [string length $s(buf)]} {
            continue
        }
        set at [string length $s(buf)]
        if {$at > 65536} {
            return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$s(what)\": line too long"
        }
        if {![Fill $state]} {
            return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$s(what)\": connection closed early"
        }
    }
    incr nl $at
    set line [string range $s(buf) 0 $nl-1]
    set s(buf) [string range $s(buf) $nl+1 end]
    return [string trimright $line \r]
}

# Exactly n bytes; fails when the data end before.
proc ::quenrod::network::http::Take {state n} {
    upvar #0 $state s
    while {[string length $s(buf)] < $n} {
        if {![Fill $state]} {
            return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$s(what)\": connection closed early"
        }
    }
    set piece [string range $s(buf) 0 $n-1]
    set s(buf) [string range $s(buf) $n end]
    return $piece
}

# Writes n bytes of the connection to the channel out as they arrive: what
# is buffered, then each read as it comes, never gathered in the buffer.
# Fails on a timeout or when the data end before.
proc ::quenrod::network::http::Pass {state out n} {
    upvar #0 $state s
    set piece [Buffered $state $n]
    puts -nonewline $out $piece
    incr n -[string length $piece]
    while {$n > 0} {
        set data [read $s(chan) [expr {min($n, 1048576)}]]
        if {[string length $data]} {
            puts -nonewline $out $data
            incr n -[string length $data]
            continue
        }
        if {[eof $s(chan)]} {
            set s(eof) 1
            return -code error -errorcode {QUENROD HTTP PROTOCOL} "bad response from \"$s(what)\": connection closed early"
        }
        Await $state
    }
}

# What is buffered or next arrives; "" at the end.
proc ::quenrod::network::http::Some {state} {
    upvar #0 $state s
    if {[string length $s(buf)] == 0 && ![Fill $state 1048576]} {
        return ""
    }
    set piece $s(buf)
    set s(buf) ""
    return $piece
}

# ---- inet daemon ------------------------------------------------------------

# Reports an error from the event loop, as Tcl reports the error of an event
# handler: through the interpreter's background error handler (interp
# bgerror, or a bgerror procedure), else on standard error.
proc ::quenrod::network::Background {message options} {
    after 0 [::list return -level 0 -code error -errorcode [dict get $options -errorcode] \
        -errorinfo [dict get $options -errorinfo] $message]
}

# A listening socket handing each connection to a command: in its own
# child interpreter (-mode interp, the default) or in a worker thread
# (-mode thread, -workers n). The command (a command prefix) is called
# with the channel, the client's address and port appended, after -init (a script) ran in the
# interpreter or thread; the channel is closed when the command returns.
# An error of the command (or of -init) reaches the background error handler
# of the daemon's interpreter. The daemon listens on -address (default
# 127.0.0.1).
oo::class create ::quenrod::network::inetd {
    variable server mode init command pool served
    constructor {port cmd args} {
        set o [::quenrod::parseopts {-mode {enum interp thread} interp -init string ""
            -address string 127.0.0.1 -workers integer 8} $args]
        set mode [dict get $o -mode]
        set init [dict get $o -init]
        set command $cmd
        set served 0
        set pool ""
        if {$mode eq "thread"} {
            package require Thread
            set pool [tpool::create -minworkers 1 -maxworkers [dict get $o -workers] -initcmd $init]
        }
        set server [::socket -server [list [namespace current]::my Accept] -myaddr [dict get $o -address] $port]
    }
    destructor {
        # A constructor that failed half-way leaves either one unset or
        # already gone; there is nothing left to report to.
        catch {close $server}
        if {$pool ne ""} {
            catch {tpool::release $pool}
        }
    }
    # The port listened on.
    method port {} {
        return [lindex [fconfigure $server -sockname] 2]
    }
    # Connections handed over so far.
    method served {} {
        return $served
    }
    method Accept {chan address port} {
        incr served
        if {$mode eq "thread"} {
            # The channel can move to another thread only once the accept
            # callback no longer holds it.
            after 0 [list [namespace current]::my Hand $chan $address $port]
            return
        }
        set child [interp create]
        try {
            interp transfer {} $chan $child
            $child eval $init
            $child eval [linsert $command end $chan $address $port]
        } on error {message options} {
            ::quenrod::network::Background $message $options
        } finally {
            # The command may have closed the channel itself.
            catch {$child eval [list close $chan]}
            interp delete $child
        }
    }
    method Hand {chan address port} {
        thread::detach $chan
        tpool::post -detached $pool [list apply {{chan command address port owner} {
            thread::attach $chan
            try {
                {*}$command $chan $address $port
            } on error {message options} {
                # Reported in the daemon's own thread, which has the
                # handler the script set.
                thread::send -async $owner [::list ::quenrod::network::Background $message \
                    [dict remove $options -errorstack]]
            } finally {
                # The command may have closed the channel itself.
                catch {close $chan}
            }
        }} $chan $command $address $port [thread::id]]
    }
}

package provide quenrod::network 1.0
