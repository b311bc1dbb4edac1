# contrib.tcl -- the contributed libraries (argv: step work-directory ...):
#   load:      every package of contrib/jovtcl's index loads after
#              ::vorn::contrib, at the version the index declares
#   parseopts: a declared option table against a table of argument lists
#   checksum:  CRC-32 and Adler-32 of a file read and written through
#              `chan push`
#   tarlist, tarextract: a tar file's members (name type link), extracted
#   zip:       a ZIP archive of a directory's files, deflated and stored
#   compact:   Tcl files compacted into another directory (argv: from to)
#   json:      json2dict on a table of inputs with the json package of a
#              directory (argv: dir), its json.tcl sourced
#   urls:      each line of a file split (the form of urlsplit.py)
#   cookies:   RFC 6265's Set-Cookie examples through the parser and a jar
#   tags:      the tags of an HTML file (the form of htmltags.py)
#   mime:      the type of each file named, by content and by name
#   fetch:     an HTTP request (argv: url option...); prints status and
#              redirects, the body goes to body.bin, errors as "error: ..."
#   inetd:     an inet daemon answering "ping N" with "pong N" (argv:
#              mode); its port goes to port.txt, it stops when stop.txt
#              appears
#   httpd:     an HTTP server (argv: database) with routes /hello, /count
#              (a session counter), /page (a template) and /chunked; port
#              in port.txt, stops when stop.txt appears
#   fuzz:      mutated request heads through the request parser and
#              mutated copies of a tar file (argv: tar count) through the
#              tar reader and extraction; prints how many were accepted
#              and refused, and the slowest input in ms
#   multipart: a form body (argv: body-file content-type) split into parts:
#              name, filename, type and the data's length and CRC-32
#   vfs:       a dictionary and a tar file (argv: tar) mounted and read
#   svg:       a chart of escaped texts and shapes written to a file
lassign $argv step work
set argv [lrange $argv 2 end]
# The json step also runs under tclsh8.6, as the oracle.
if {[namespace which ::vorn::contrib] ne ""} {
    ::vorn::contrib
}

switch -- $step {
    load {
        set index [file join [::vorn::contrib] jovtcl pkgIndex.tcl]
        set chan [open $index]
        set text [read $chan]
        close $chan
        foreach {- name version} [regexp -all -inline -line {^package ifneeded (\S+) (\S+)} $text] {
            set got [package require $name]
            puts "$name [expr {$got eq $version ? "ok" : "$got, declared $version"}]"
        }
        # tcllib's json, packed with its own index.
        set version [package require json]
        puts "json [expr {$version eq [lindex [lsort -command {package vcompare} [package versions json]] end] ? "ok" : $version}]"
        puts "json-from-archive [expr {[string match [::vorn::contrib]/* [lindex [package ifneeded json $version] end]] ? "ok" : [package ifneeded json $version]}]"
    }
    parseopts {
        package require quenrod::base
        set table {
            -timeout integer 30
            -verbose flag    0
            -version string  1.0
            -mode    {enum fast slow} fast
            -ratio   double  0.5
            -debug   boolean no
        }
        foreach {arguments} {
            {}
            {-t 5}
            {-verb -m slow}
            {-vers 2.0 -deb yes -r 1e3}
            {-mode fast -- -x}
            {-timeout 10 file.txt}
            {-v}
            {-timeout abc}
            {-mode medium}
            {-debug perhaps}
            {-ratio x}
            {-colour red}
            {-timeout}
        } {
            if {[catch {quenrod::parseopts $table $arguments rest} result]} {
                puts "error: $result"
            } else {
                puts "[dict get $result -timeout] [dict get $result -verbose] [dict get $result -version]\
                      [dict get $result -mode] [dict get $result -ratio] [dict get $result -debug] rest={$rest}"
            }
        }
        catch {quenrod::parseopts {-a integer 1} {-a 1 extra}} message
        puts "error: $message"
    }
    checksum {
        package require quenrod::transform
        lassign $argv file
        set in [open $file rb]
        set crc [quenrod::transform::sum crc32 $in]
        seek $in 0
        set adler [quenrod::transform::sum adler32 $in]
        close $in
        # Written through a transform: the copy is byte for byte the same.
        set sum [quenrod::transform::checksum new crc32]
        set in [open $file rb]
        set out [open $work/copy.bin wb]
        chan push $out $sum
        fcopy $in $out
        close $in
        chan pop $out
        close $out
        puts "$crc $adler [$sum value]"
    }
    tarlist {
        package require quenrod::utils
        fconfigure stdout -encoding utf-8
        foreach member [quenrod::utils::tar list [lindex $argv 0]] {
            puts [dict get $member name]
        }
    }
    tarextract {
        package require quenrod::utils
        quenrod::utils::tar extract {*}$argv
    }
    zip {
        package require quenrod::utils
        lassign $argv archive dir
        set zip [quenrod::utils::zipwriter new $archive]
        set i 0
        foreach path [lsort [glob -directory $dir -tails *]] {
            if {[file isdirectory $dir/$path]} {
                $zip adddir $path
                foreach inner [lsort [glob -nocomplain -directory $dir/$path -tails *]] {
                    $zip addfile $path/$inner $dir/$path/$inner
                }
            } else {
                $zip addfile $path $dir/$path -method [lindex {deflate store} [expr {[incr i] % 2}]]
            }
        }
        $zip close
        $zip destroy
        # An archive left unclosed leaves nothing behind.
        set broken [quenrod::utils::zipwriter new $work/broken.zip]
        $broken add a.txt abc
        $broken destroy
        puts [file exists $work/broken.zip][llength [glob -nocomplain $work/broken.zip*]]
    }
    compact {
        package require quenrod::utils
        lassign $argv from to
        file mkdir $to
        foreach path [glob -directory $from *.tcl] {
            set in [open $path]
            set text [read $in]
            close $in
            set out [open [file join $to [file tail $path]] w]
            puts -nonewline $out [quenrod::utils::compact tcl $text]
            close $out
        }
    }
    json {
        # Sourced from the directory (the engine would load its own json
        # package in place of another directory's).
        source [file join [lindex $argv 0] json.tcl]
        foreach text {
            {{"a": 1, "b": [1, 2, {"c": null}]}}
            {[true, false, null, -1.5e3, "x\u00e9\n\"y\""]}
            {"just a string"}
            {{"nested": {"deep": {"deeper": [[], {}]}}}}
            {{"unicode": "\u263a \ud83d\ude00"}}
            {[1, 2,]}
            {{"a" 1}}
            {}
            {[1e400, 0.1, 123456789012345678901234567890]}
        } {
            if {[catch {json::json2dict $text} result]} {
                set result "error"
            }
            puts $result
        }
        puts [json::many-json2dict {[1] {"a": 2} "s"}]
    }
    svg {
        package require quenrod::utils
        set svg [quenrod::utils::svg new 320 200]
        $svg rect 0 0 320 200 fill white
        $svg polyline {10 190 60 120 110 150 160 40 210 90 260 20 310 60} fill none stroke #1060c0 stroke-width 3
        $svg circle 160 40 6 fill red
        $svg line 10 190 310 190 stroke black
        $svg text 20 30 {load <script>alert(1)</script> & "more"} font-size 14 font-family sans-serif
        $svg write $work/chart.svg
    }
    urls {
        package require quenrod::html
        set chan [open [lindex $argv 0]]
        fconfigure $chan -encoding utf-8
        set lines [lrange [split [read $chan] \n] 0 end-1]
        close $chan
        foreach line $lines {
            if {[catch {quenrod::html::url split $line} p]} {
                puts error
                continue
            }
            puts [join [lmap key {scheme netloc path query fragment host port} {dict get $p $key}] |]
            # Joined again, the parts give the same parts.
            set again [quenrod::html::url split [quenrod::html::url join $p]]
            foreach key {scheme netloc path query fragment} {
                if {[dict get $again $key] ne [dict get $p $key]} {
                    puts stderr "join changed $key of \"$line\""
                }
            }
        }
    }
    cookies {
        package require quenrod::html
        foreach line {
            {SID=31d4d96e407aad42}
            {SID=31d4d96e407aad42; Path=/; Domain=example.com}
            {SID=31d4d96e407aad42; Path=/; Secure; HttpOnly}
            {lang=en-US; Path=/; Domain=example.com}
            {lang=en-US; Expires=Wed, 09 Jun 2021 10:18:14 GMT}
            {lang=; Expires=Sun, 06 Nov 1994 08:49:37 GMT}
            {novalue}
            {=empty-name}
        } {
            if {[catch {quenrod::html::cookie parse $line https://www.example.com/docs/page} c]} {
                puts "refused: $c"
            } else {
                puts [lmap key {name value domain path expires secure httponly hostonly} {dict get $c $key}]
            }
        }
        # The RFC's exchange: the secure SID and the domain-wide lang come
        # back together, SID only over https; an expiry in the past removes
        # lang; a foreign domain and a secure cookie over http are refused;
        # longer paths go first; Max-Age=0 removes.
        set jar [quenrod::html::jar new]
        set base https://www.example.com/
        $jar store $base {SID=31d4d96e407aad42; Path=/; Secure; HttpOnly}
        $jar store $base {lang=en-US; Path=/; Domain=example.com}
        puts [$jar header $base]
        puts [$jar header https://docs.example.com/]
        puts "http: [$jar header http://www.example.com/]"
        $jar store $base {lang=; Path=/; Domain=example.com; Expires=Sun, 06 Nov 1994 08:49:37 GMT}
        puts [$jar header $base]
        puts "foreign: [$jar store $base {x=1; Domain=other.org}]"
        puts "insecure: [$jar store http://www.example.com/ {y=1; Secure}]"
        $jar store $base {p=1; Path=/docs}
        $jar store $base {q=2; Path=/docsy}
        puts [$jar header https://www.example.com/docs/x]
        $jar store $base {p=1; Path=/docs; Max-Age=0}
        puts [$jar header https://www.example.com/docs/x]
    }
    tokens {
        # Each line of the file a case: the text (a Tcl word) and the
        # tokens wanted.
        package require quenrod::html
        set chan [open [lindex $argv 0]]
        foreach line [split [read $chan] \n] {
            if {$line eq "" || [string index $line 0] eq "#"} {
                continue
            }
            lassign $line text want
            set got [quenrod::html::tokenize $text]
            if {$got ne $want} {
                puts "tokenize [list $text]: got [list $got], wanted [list $want]"
            }
        }
        close $chan
    }
    tags {
        package require quenrod::html
        set chan [open [lindex $argv 0]]
        fconfigure $chan -encoding utf-8
        set text [read $chan]
        close $chan
        foreach token [quenrod::html::tokenize $text] {
            switch -- [lindex $token 0] {
                start {
                    set attrs [lmap {k v} [lindex $token 2] {string cat $k = $v}]
                    puts [string map {\n " "} "start [lindex $token 1] [join $attrs " "]"]
                    if {[lindex $token 3]} {
                        puts "end [lindex $token 1]"
                    }
                }
                end {
                    puts "end [lindex $token 1]"
                }
            }
        }
    }
    mime {
        package require quenrod::mime
        foreach file $argv {
            set chan [open $file rb]
            set data [read $chan 4096]
            close $chan
            puts "[quenrod::mime::sniff $data] [quenrod::mime::type $file]"
        }
    }
    fetch {
        package require quenrod::network
        set out [open $work/body.bin wb]
        if {[catch {quenrod::network::http request {*}$argv -channel $out} result]} {
            puts "error: $result"
        } else {
            puts "[dict get $result status] [dict get $result redirects]"
        }
        close $out
    }
    inetd {
        package require quenrod::network
        # The handler's errors reach this interpreter's background handler.
        interp bgerror {} [list apply {{message options} {
            set chan [open $::work/errors.txt a]
            puts $chan $message
            close $chan
        }}]
        set daemon [quenrod::network::inetd new 0 serve -mode [lindex $argv 0] -init {
            proc serve {chan address port} {
                gets $chan line
                if {$line eq "fail"} {
                    close $chan
                    error "the handler failed"
                }
                puts $chan [string map {ping pong} $line]
                flush $chan
            }
        }]
        set chan [open $work/port.txt w]
        puts $chan [$daemon port]
        close $chan
        proc watch {} {
            if {[file exists $::work/stop.txt]} {
                set ::done 1
            } else {
                after 50 watch
            }
        }
        watch
        vwait done
        puts "served [$daemon served]"
        $daemon destroy
    }
    httpd {
        package require quenrod::httpd
        set server [quenrod::httpd::server new -port 0 -database [lindex $argv 0] \
                        -accesslog $work/access.log -root $work/root -workers 2]
        proc hello {request} {
            return [dict create status 200 headers {Content-Type text/plain} \
                        body "hello [dict get $request query]"]
        }
        proc count {request} {
            set id [dict get $request session]
            set n [$::server session $id visits]
            if {$n eq ""} {
                set n 0
            }
            $::server session $id visits [incr n]
            return "visits $n"
        }
        proc page {request} {
            return [quenrod::httpd::template {<p title="{{title}}">{{text}}</p>{{{raw}}}} \
                        [dict create title {"quoted"} text {<script>alert(1)</script>} raw <b>bold</b>]]
        }
        proc chunked {request} {
            return [dict create status 200 headers {Content-Type text/plain} chunks {one- two- three}]
        }
        # Text with characters below and above \xff: sent as UTF-8.
        proc text {request} {
            return [dict create status 200 headers {Content-Type {text/plain; charset=utf-8}} \
                        body "caf\u00e9 \u2615"]
        }
        foreach name {hello count page chunked text} {
            $server route /$name $name
        }
        # Run in a Thread worker: its own thread, the request given to it.
        $server threaded /thread {
            return "[thread::id] [dict get $request query]"
        }
        # Half a second in a worker, for clients that leave before the answer.
        $server threaded /slow {
            after 500
            return slow
        }
        $server route /main {apply {{request} {return [thread::id]}}}
        $server route /fail {apply {{request} {error "route failed on purpose"}}}
        $server route /pool {apply {{request} {
            set pool [quenrod::pool create -size 2]
            set result [quenrod::pool run $pool {expr {6 * 7}}]
            quenrod::pool destroy $pool
            return $result
        }}}
        # A second server that drops a client silent for 600 ms; its port
        # goes to idle.txt before port.txt is written.
        set idle [quenrod::httpd::server new -port 0 -timeout 600]
        set chan [open $work/idle.txt w]
        puts $chan [$idle port]
        close $chan
        set chan [open $work/port.txt w]
        puts $chan [$server port]
        close $chan
        proc watch {} {
            if {[file exists $::work/stop.txt]} {
                set ::done 1
            } else {
                after 50 watch
            }
        }
        watch
        vwait done
        puts "requests [dict get [$server counters] requests]"
        set counters [$idle counters]
        puts "idle timeouts [expr {[dict exists $counters timeouts] ? [dict get $counters timeouts] : 0}]"
        $idle destroy
        $server destroy
    }
    fuzz {
        package require quenrod::httpd
        package require quenrod::utils
        lassign $argv tarfile count
        expr {srand(79)}
        proc mutate {data} {
            set n [string length $data]
            switch -- [expr {int(rand() * 6)}] {
                0 { # a byte changed
                    set i [expr {int(rand() * $n)}]
                    return [string replace $data $i $i [format %c [expr {int(rand() * 256)}]]]
                }
                1 { # cut short
                    return [string range $data 0 [expr {int(rand() * $n)}]]
                }
                2 { # a piece repeated
                    set i [expr {int(rand() * $n)}]
                    set piece [string range $data $i [expr {$i + int(rand() * 64)}]]
                    return [string range $data 0 $i-1][string repeat $piece [expr {1 + int(rand() * 50)}]][string range $data $i end]
                }
                3 { # a piece removed
                    set i [expr {int(rand() * $n)}]
                    return [string replace $data $i [expr {$i + int(rand() * 32)}]]
                }
                4 { # an interesting byte inserted
                    set i [expr {int(rand() * $n)}]
                    set b [lindex {\x00 \xff \r \n : " " % ? / \x80 7 0} [expr {int(rand() * 12)}]]
                    return [string range $data 0 $i-1]$b[string range $data $i end]
                }
                5 { # several changes
                    return [mutate [mutate $data]]
                }
            }
        }
        set seeds [list "GET /index.html?a=1&b=%20 HTTP/1.1\r\nHost: example.com\r\nCookie: qsession=0123456789abcdef0123456789abcdef\r\nContent-Length: 5" \
                        "POST /form HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=xyz\r\nConnection: keep-alive" \
                        "HEAD / HTTP/1.1"]
        set ok 0
        set refused 0
        set slowest 0
        # The request line against the plain statement of its form (with
        # captures): a line it refuses is refused, one it takes is cut into
        # the same method, target and version.
        set differ 0
        for {set i 0} {$i < $count} {incr i} {
            set head [mutate [lindex $seeds [expr {$i % 3}]]]
            set t0 [clock microseconds]
            set code [catch {quenrod::httpd::parsehead $head} result]
            set slowest [expr {max($slowest, [clock microseconds] - $t0)}]
            set first [string trimright [lindex [split $head \n] 0] \r]
            set valid [expr {[regexp {^([A-Z]+) (\S+) HTTP/1\.([01])$} $first -> m t v] && [string length $m] <= 16}]
            if {$code} {
                incr refused
                if {$valid && [string match "bad request line*" $result]} {
                    incr differ
                }
            } else {
                incr ok
                if {!$valid || [list [dict get $result method] [dict get $result target] [dict get $result version]] ne
                    [list $m $t 1.$v]} {
                    incr differ
                }
            }
        }
        puts "http $ok $refused [expr {$slowest / 1000}] $differ"
        set chan [open $tarfile rb]
        set original [read $chan]
        close $chan
        set ok 0
        set refused 0
        set slowest 0
        for {set i 0} {$i < $count / 4} {incr i} {
            set data [mutate $original]
            # Mutations mostly in the headers: the first blocks.
            if {$i % 2} {
                set cut [expr {int(rand() * 1024)}]
                set data [string range $original 0 $cut-1][mutate [string range $original $cut [expr {$cut + 511}]]][string range $original [expr {$cut + 512}] end]
            }
            set file $work/fuzz.tar
            set chan [open $file wb]
            puts -nonewline $chan $data
            close $chan
            set t0 [clock microseconds]
            file delete -force $work/fuzzout
            if {[catch {quenrod::utils::tar list $file}] ||
                [catch {quenrod::utils::tar extract $file $work/fuzzout}]} {
                incr refused
            } else {
                incr ok
            }
            set slowest [expr {max($slowest, [clock microseconds] - $t0)}]
        }
        puts "tar $ok $refused [expr {$slowest / 1000}]"
    }
    multipart {
        package require quenrod::network
        lassign $argv file type
        set chan [open $file rb]
        set body [read $chan]
        close $chan
        if {[catch {quenrod::network::cgi multipart $body $type} parts]} {
            puts "error: $parts"
        } else {
            foreach part $parts {
                puts "[dict get $part name]|[dict get $part filename]|[dict get $part type]|[string length [dict get $part data]]|[zlib crc32 [dict get $part data]]"
            }
        }
    }
    vfs {
        package require quenrod::utils
        quenrod::utils::vfs mount -dict {a.txt alpha dir/b.txt beta dir/sub/c.bin gamma} /mem
        quenrod::utils::vfs mount -tar [lindex $argv 0] /tar
        puts [quenrod::utils::vfs glob /mem]
        puts [quenrod::utils::vfs glob /mem/dir *.txt]
        puts "[quenrod::utils::vfs isfile /mem/dir/../a.txt] [quenrod::utils::vfs isdirectory /mem/dir/sub] [quenrod::utils::vfs exists /mem/none]"
        set chan [quenrod::utils::vfs open /mem/dir/b.txt]
        seek $chan 2
        puts [read $chan]
        close $chan
        puts [catch {quenrod::utils::vfs read /mem/none} message]:$message
        foreach path [quenrod::utils::vfs glob /tar] {
            puts "[file tail $path] [quenrod::utils::vfs isdirectory $path]"
        }
        quenrod::utils::vfs unmount /mem
        puts [quenrod::utils::vfs mounts]
    }
}
# A step that loaded Tk (the toolkit) would otherwise stay in the event loop.
exit 0
