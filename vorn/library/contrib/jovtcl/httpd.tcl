# httpd.tcl -- quenrod::httpd: an HTTP/1.1 server.
#
#   set server [quenrod::httpd::server new ?options?]
#       -port 8080 -address 127.0.0.1 -root dir (static files)
#       -maxbody bytes -timeout ms (idle clients) -accesslog file
#       -headtimeout ms (10000: the whole request head, from its first
#           byte, must arrive within it; 408 and closed otherwise, at 1.5
#           times it at the latest)
#       -maxconnections n (1000: connections open at once; further clients
#           are accepted and closed at once. Never more than half the
#           descriptors the process may open, less a reserve, since a file
#           being sent holds a second one)
#       -database file (sqlite3: sessions and counters; in memory when "")
#       -workers n (Thread workers for `$server threaded` routes)
#       -queue n (1000: threaded requests waiting for or running in a
#           worker; beyond it a request is answered 503 at once)
#   $server route pattern command   a command prefix called with the
#       request (dictionary method path query headers body client session)
#       returning a response: a dictionary status headers body (or chunks:
#       a list sent with chunked encoding), or just the body text; text is
#       sent as UTF-8, a body of bytes needs "binary 1" in the dictionary
#   $server threaded pattern script   the same in a Thread worker: script
#       is a lambda body run with the variable request set
#   $server session id ?key ?value??  the data of a session (sqlite3)
#   $server counters / port / stop
#   quenrod::httpd::template text values   {{name}} escaped, {{{name}}} raw
#
# Connections are served from the event loop with non-blocking channels:
# a request head is at most 16 KiB (431 beyond) and must be complete within
# -headtimeout (408), bodies at most -maxbody (413), malformed requests get
# 400 with the reason, an unknown method 501, and a client that stalls is
# dropped after -timeout, so no client holds the loop. A threaded route is
# handed to its worker and the loop goes on; its answer comes back as an
# event. Answers go out in the order of the requests on each connection
# (a queue per connection; at most 16 requests of one connection wait, then
# its reading pauses). Files larger than 1 MiB are sent in pieces from the
# event loop (fcopy), so a connection holds at most a buffer of one. At the
# connection cap a new client is closed as soon as it is accepted.

package require Tcl 8.6
package require quenrod::base
package require quenrod::html
package require quenrod::mime

namespace eval ::quenrod::httpd {
    variable reasons {
        200 OK 204 {No Content} 206 {Partial Content} 301 {Moved Permanently} 302 Found
        303 {See Other} 304 {Not Modified} 400 {Bad Request} 403 Forbidden 404 {Not Found}
        405 {Method Not Allowed} 408 {Request Timeout} 411 {Length Required}
        413 {Content Too Large} 414 {URI Too Long} 431 {Request Header Fields Too Large}
        500 {Internal Server Error} 501 {Not Implemented} 503 {Service Unavailable}
    }
    variable maxhead 16384
    # The methods the server knows; any other is answered 501.
    variable methods {GET HEAD POST PUT DELETE OPTIONS PATCH}
    # Requests of one connection waiting for their answers before its
    # reading pauses.
    variable maxpipeline 16
    # Files up to this size are read whole (and kept while unchanged);
    # larger ones are sent in pieces of 256 KiB, each piece sent counting
    # as the client's activity (a reader slower than 256 KiB per -timeout
    # is dropped).
    variable whole 1048576
    variable piece 262144
}

# Fills a template: {{name}} is the value HTML-escaped, {{{name}}} as it
# is; unknown names are empty.
proc ::quenrod::httpd::template {text values} {
    set out ""
    set start 0
    foreach {whole} [regexp -all -inline -indices {\{\{\{\s*[A-Za-z0-9_.:-]+\s*\}\}\}|\{\{\s*[A-Za-z0-9_.:-]+\s*\}\}} $text] {
        lassign $whole from to
        append out [string range $text $start $from-1]
        set token [string range $text $from $to]
        set raw [string match "\{\{\{*" $token]
        set name [string trim [string trim $token "\{\}"]]
        set value [expr {[dict exists $values $name] ? [dict get $values $name] : ""}]
        append out [expr {$raw ? $value : [Escape $value]}]
        set start [expr {$to + 1}]
    }
    append out [string range $text $start end]
    return $out
}

proc ::quenrod::httpd::Escape {text} {
    return [string map {& &amp; < &lt; > &gt; \" &quot; ' &#39;} $text]
}

# Parses a request head (the request line and header lines, without the
# empty line that ends it) into a dictionary method target path query
# headers version, or fails naming what is wrong.
proc ::quenrod::httpd::parsehead {head} {
    # Control characters (a NUL, a carriage return not ending a line) end
    # a value early in one reader and not in another, as a proxy before
    # this server may be: refused anywhere in the head, checked once.
    if {[regexp {[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]|\r[^\n]|\r$} $head]} {
        return -code error "control character in the request head"
    }
    set lines [split $head \n]
    set first [string trimright [lindex $lines 0] \r]
    # Checked whole without captures, then cut at its two spaces: capture
    # groups send Tcl's regular expression engine through its slow
    # dissecting matcher, which cost a third of a keep-alive request.
    if {![regexp {^[A-Z]{1,16} \S+ HTTP/1\.[01]$} $first]} {
        return -code error "bad request line \"[string range $first 0 200]\""
    }
    lassign [split $first " "] method target version
    set minor [string index $version end]
    set headers {}
    # Name and value split at the first colon: a regular expression with
    # captures around the value costs far more per line.
    foreach line [lrange $lines 1 end] {
        set line [string trimright $line \r]
        set colon [string first : $line]
        set name [string range $line 0 $colon-1]
        if {$colon <= 0 || ![regexp {^[!#$%&'*+.^_`|~0-9A-Za-z-]+$} $name]} {
            return -code error "bad header line \"[string range $line 0 200]\""
        }
        lappend headers [string tolower $name] [string trim [string range $line $colon+1 end] " \t"]
    }
    set query ""
    set path $target
    set mark [string first ? $target]
    if {$mark >= 0} {
        set path [string range $target 0 $mark-1]
        set query [string range $target $mark+1 end]
    }
    if {[string index $path 0] ne "/"} {
        return -code error "bad request target \"[string range $target 0 200]\""
    }
    return [dict create method $method target $target path $path query $query headers $headers \
                version 1.$minor]
}

# A worker's result coming back to the main thread's event loop: given to
# the server that posted it, when it still exists.
proc ::quenrod::httpd::Deliver {thread server token id newsession code result opts} {
    if {[info object isa object $server]} {
        [info object namespace $server]::my Delivered $token $id $newsession $code $result $opts
    }
}

oo::class create ::quenrod::httpd::server {
    variable o listener routes conns db counters started pool logchan files cached random serial \
        pending inflight lingering cap main
    constructor {args} {
        set o [::quenrod::parseopts {
            -port integer 8080 -address string 127.0.0.1 -root string "" -maxbody integer 1048576
            -timeout integer 30000 -accesslog string "" -database string "" -workers integer 0
            -keepalive integer 1000 -headtimeout integer 10000 -maxconnections integer 1000
            -queue integer 1000
        } $args]
        foreach name {-timeout -headtimeout -maxconnections -queue} {
            if {[dict get $o $name] <= 0} {
                return -code error "$name must be a positive number, not \"[dict get $o $name]\""
            }
        }
        package require sqlite3
        set db [namespace current]::db
        sqlite3 $db [expr {[dict get $o -database] eq "" ? ":memory:" : [dict get $o -database]}]
        $db eval {
            CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, data TEXT, seen INTEGER);
            CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER);
        }
        set counters [dict create]
        $db eval {SELECT name, value FROM counters} {
            dict set counters $name $value
        }
        set routes {}
        set conns [dict create]
        set started [clock milliseconds]
        set pool ""
        set logchan ""
        set files [dict create]
        set cached 0
        set random ""
        set serial 0
        # Requests given to workers, by token: the connection (and its
        # serial number) and what the answer needs.
        set pending [dict create]
        set inflight 0
        # Connections answered with an error, read and dropped a moment
        # before they close (see Fail): open, though no longer in conns.
        set lingering 0
        set cap [my Cap]
        if {[dict get $o -workers] > 0} {
            package require Thread
            set main [thread::id]
            # Every worker from the start: jobs are posted without waiting
            # (-nowait), which starts no worker beyond the first, and
            # waiting for an idle worker would run the event loop nested
            # inside the request that posts.
            set pool [tpool::create -minworkers [dict get $o -workers] -maxworkers [dict get $o -workers]]
        }
        if {[dict get $o -root] ne ""} {
            # Normalised through a name inside it, so that a root that is
            # itself a symbolic link is resolved as the files' paths are.
            dict set o -root [file dirname [file normalize [file join [dict get $o -root] .quenrod]]]
        }
        set listener [socket -server [list [namespace current]::my Accept] \
                          -myaddr [dict get $o -address] [dict get $o -port]]
        my SaveLoop
    }
    destructor {
        my stop
    }
    # Stops listening, closes every connection, writes the counters.
    method stop {} {
        if {$listener ne ""} {
            catch {close $listener}
            set listener ""
        }
        foreach chan [dict keys $conns] {
            my Close $chan
        }
        after cancel [list [namespace current]::my SaveLoop]
        if {[info commands $db] ne ""} {
            my SaveCounters
            $db close
        }
        if {$pool ne ""} {
            # Stopping: a pool or log already gone has nothing left to release, and
            # a destructor has no caller to report to.
            catch {tpool::release $pool}
            set pool ""
        }
        if {$logchan ne ""} {
            catch {close $logchan}
            set logchan ""
        }
    }
    method port {} {
        return [lindex [fconfigure $listener -sockname] 2]
    }
    # Requests by status and in total, bytes sent, connections, uptime,
    # the connection cap in force and the threaded requests in the queue.
    method counters {} {
        return [dict merge $counters [dict create uptime [expr {([clock milliseconds] - $started) / 1000.0}] \
                                          open [dict size $conns] cap $cap queued $inflight]]
    }
    # The connection cap: -maxconnections, but never more than half the
    # descriptors the process may open less 32 (a connection sending a
    # file holds two; the reserve is for the database, the log and the
    # application). At the cap further clients are accepted and closed at
    # once: accepting never fails for want of descriptors, which would
    # leave the listening socket readable and the event loop spinning.
    method Cap {} {
        set limit ""
        if {![catch {open /proc/self/limits r} chan]} {
            regexp -line {^Max open files\s+([0-9]+)} [read $chan] -> limit
            close $chan
        }
        set most [dict get $o -maxconnections]
        if {$limit ne ""} {
            set most [expr {min($most, max(1, ($limit - 32) / 2))}]
        }
        return $most
    }
    # Routes a path pattern (glob, e.g. /api/*) to a command prefix.
    method route {pattern command} {
        lappend routes $pattern [list main $command]
        return
    }
    method threaded {pattern script} {
        if {$pool eq ""} {
            return -code error "threaded routes need -workers"
        }
        lappend routes $pattern [list thread $script]
        return
    }
    # The data of a session: all of it, one key, or sets one key.
    method session {id args} {
        set data [$db onecolumn {SELECT data FROM sessions WHERE id = $id}]
        switch -- [llength $args] {
            0 { return $data }
            1 { return [expr {[dict exists $data [lindex $args 0]] ? [dict get $data [lindex $args 0]] : ""}] }
            2 {
                dict set data {*}$args
                set now [clock seconds]
                $db eval {INSERT OR REPLACE INTO sessions (id, data, seen) VALUES ($id, $data, $now)}
                return [lindex $args 1]
            }
        }
        return -code error "wrong # args: should be \"session id ?key ?value??\""
    }
    method Count {name {by 1}} {
        dict incr counters $name $by
    }
    method SaveLoop {} {
        my SaveCounters
        after 2000 [list [namespace current]::my SaveLoop]
    }
    method SaveCounters {} {
        $db transaction {
            dict for {name value} $counters {
                $db eval {INSERT OR REPLACE INTO counters (name, value) VALUES ($name, $value)}
            }
        }
    }

    # ---- Connections ----
    # A connection's state: buf (bytes read, not yet parsed), client,
    # timer, seen (when the client was last heard from), head (when the
    # first byte of the request head now coming arrived, "" between
    # requests), served, serial, queue (tokens of its requests waiting to
    # be answered, in order), ready (token -> answer, those done), sending
    # (a file going out: its channel, "" otherwise), paused (reading
    # stopped while the queue is full) and ending (no more requests: the
    # connection closes after the queued answers).
    method Accept {chan address port} {
        dict incr counters connections
        if {[dict size $conns] + $lingering >= $cap} {
            dict incr counters refused
            # Over the cap: closed at once; a client gone already is no error.
            catch {close $chan}
            return
        }
        # Requests are small: the channel's buffers stay at their default
        # size until an answer is written (see Send).
        fconfigure $chan -blocking 0 -translation binary -buffering full
        # Channel names are reused (a socket's name is its state's address,
        # and a closed one's memory often goes to the next connection): the
        # serial number tells this connection from a later one of that name.
        set now [clock milliseconds]
        dict set conns $chan [dict create buf "" client $address timer "" seen $now head "" served 0 \
                                  serial [incr serial] queue {} ready {} sending "" paused 0 ending 0]
        fileevent $chan readable [list [namespace current]::my Readable $chan]
        dict set conns $chan timer [after [expr {min([dict get $o -timeout], max(1, [dict get $o -headtimeout] / 2))}] \
                                        [list [namespace current]::my Expire $chan]]
    }
    # The connection's one timer: each read notes when the client was last
    # heard from ("seen"), and the timer, when it fires, drops the client
    # if that is -timeout ago, or a request head begun -headtimeout ago,
    # or waits for the earlier of the two (but at most half -headtimeout
    # when no head is coming, so that a head begun meanwhile is cut at 1.5
    # times -headtimeout at the latest: the timer is not made anew for
    # every request). While answers are being made
    # the client waits for the server: the timer only waits. While a file
    # goes out, each piece taken counts as activity. Cancelling
    # and creating a timer for every read walked the lists of all the
    # connections' timers each time.
    method Expire {chan} {
        if {![dict exists $conns $chan]} {
            return
        }
        set conn [dict get $conns $chan]
        set now [clock milliseconds]
        set timeout [dict get $o -timeout]
        set sending [expr {[dict get $conn sending] ne ""}]
        if {!$sending && [llength [dict get $conn queue]]} {
            dict set conns $chan timer [after $timeout [list [namespace current]::my Expire $chan]]
            return
        }
        # A clock set back counts as activity now, not as a long silence.
        set idle [expr {max(0, $now - [dict get $conn seen])}]
        set wait [expr {$timeout - $idle}]
        set headtimeout [dict get $o -headtimeout]
        if {!$sending && [dict get $conn head] ne ""} {
            set taken [expr {max(0, $now - [dict get $conn head])}]
            if {$taken >= $headtimeout} {
                dict incr counters headtimeouts
                my Fail $chan 408 "request head not complete within $headtimeout ms"
                return
            }
            set wait [expr {min($wait, $headtimeout - $taken)}]
        } else {
            # A head may begin before the next wake: it is looked at half
            # a deadline later at most.
            set wait [expr {min($wait, max(1, $headtimeout / 2))}]
        }
        if {$wait > 0} {
            dict set conns $chan timer [after $wait [list [namespace current]::my Expire $chan]]
            return
        }
        dict incr counters timeouts
        my Close $chan
    }
    method Close {chan} {
        if {[dict exists $conns $chan]} {
            set conn [dict get $conns $chan]
            after cancel [dict get $conn timer]
            foreach token [dict get $conn queue] {
                dict unset pending $token
            }
            if {[dict get $conn sending] ne ""} {
                # Dropping a connection: a client that went away leaves channels that
                # fail to flush; the drop itself is the outcome.
                catch {close [dict get $conn sending]}
            }
            dict unset conns $chan
        }
        # The client may have closed its end already.
        catch {fileevent $chan readable {}}
        catch {close $chan}
    }
    method Readable {chan} {
        if {[catch {read $chan} data]} {
            my Close $chan
            return
        }
        if {$data eq ""} {
            if {[eof $chan]} {
                my Close $chan
            }
            return
        }
        set now [clock milliseconds]
        if {[dict get $conns $chan head] eq "" && [dict get $conns $chan buf] eq ""} {
            dict set conns $chan head $now
        }
        dict set conns $chan buf [dict get $conns $chan buf]$data
        dict set conns $chan seen $now
        my Process $chan
    }
    # Handles every complete request in the connection's buffer, while
    # fewer than maxpipeline of its requests wait for answers (then
    # reading pauses until the answers have gone).
    method Process {chan} {
        variable ::quenrod::httpd::maxhead
        variable ::quenrod::httpd::maxpipeline
        while {[dict exists $conns $chan] && ![dict get $conns $chan ending]} {
            if {[llength [dict get $conns $chan queue]] >= $maxpipeline} {
                if {![dict get $conns $chan paused]} {
                    dict set conns $chan paused 1
                    fileevent $chan readable {}
                }
                return
            }
            set buf [dict get $conns $chan buf]
            set end [string first "\r\n\r\n" $buf]
            if {$end < 0} {
                if {[string length $buf] > $maxhead} {
                    my Fail $chan 431 "request head longer than $maxhead bytes"
                }
                return
            }
            if {$end > $maxhead} {
                my Fail $chan 431 "request head longer than $maxhead bytes"
                return
            }
            if {[catch {my ParseHead [string range $buf 0 $end-1]} request]} {
                my Fail $chan 400 $request
                return
            }
            set length ""
            foreach {name value} [dict get $request headers] {
                if {$name eq "content-length"} {
                    if {![regexp {^[0-9]{1,15}$} $value]} {
                        my Fail $chan 400 "bad Content-Length \"$value\""
                        return
                    }
                    # Two lengths that differ are read one way by one
                    # server and the other way by the next (a request
                    # smuggled past a proxy): refused.
                    set value [scan $value %lld]
                    if {$length ne "" && $length != $value} {
                        my Fail $chan 400 "conflicting Content-Length headers"
                        return
                    }
                    set length $value
                } elseif {$name eq "transfer-encoding"} {
                    my Fail $chan 411 "request bodies need a Content-Length"
                    return
                }
            }
            if {$length eq ""} {
                set length 0
            }
            if {$length > [dict get $o -maxbody]} {
                my Fail $chan 413 "request body larger than [dict get $o -maxbody] bytes"
                return
            }
            # The head is complete: its deadline is over.
            dict set conns $chan head ""
            if {[string length $buf] < $end + 4 + $length} {
                return
            }
            dict set request body [string range $buf $end+4 [expr {$end + 3 + $length}]]
            set buf [string range $buf [expr {$end + 4 + $length}] end]
            dict set conns $chan buf $buf
            if {$buf ne ""} {
                dict set conns $chan head [clock milliseconds]
            }
            dict set request client [dict get $conns $chan client]
            my Respond $chan $request
        }
    }
    method ParseHead {head} {
        return [::quenrod::httpd::parsehead $head]
    }
    method Header {request name} {
        set value ""
        foreach {n v} [dict get $request headers] {
            if {$n eq $name} {
                set value $v
            }
        }
        return $value
    }
    # An error answer; the connection closes after it (and after the
    # answers owed before it).
    method Fail {chan status reason} {
        set request [dict create method GET version 1.1 client [dict get $conns $chan client] target - headers {}]
        set token [my Enqueue $chan $request 1 1]
        my Ready $token [dict create status $status headers {Content-Type text/plain} body "$status: $reason\n"]
    }
    # What the client still sends is read and dropped for a moment, so that
    # closing does not reset the connection before the answer is read.
    # Whichever closes the channel first, the client's end or the timer,
    # stops the other: once closed, the name may already be a new
    # connection's, which a late close would cut.
    method Linger {chan} {
        if {![dict exists $conns $chan]} {
            return
        }
        after cancel [dict get $conns $chan timer]
        dict unset conns $chan
        if {[catch {
            fileevent $chan readable {}
            set linger [after 1000 [list [namespace current]::my Unlinger $chan ""]]
            fileevent $chan readable [list [namespace current]::my Unlinger $chan $linger]
        }]} {
            # A socket that cannot linger is closed at once; the client may be gone.
            catch {close $chan}
            return
        }
        incr lingering
    }
    method Unlinger {chan linger} {
        if {$linger ne "" && ![catch {read $chan} data] && ![eof $chan]} {
            return
        }
        after cancel $linger
        # The client may have closed its end already.
        catch {fileevent $chan readable {}}
        catch {close $chan}
        incr lingering -1
    }
    # A request joins its connection's queue: a token for its answer.
    method Enqueue {chan request close {linger 0}} {
        set token [incr serial]
        dict set pending $token [dict create chan $chan number [dict get $conns $chan serial] \
                                     request $request close $close linger $linger]
        set queue [dict get $conns $chan queue]
        lappend queue $token
        dict set conns $chan queue $queue
        if {$close} {
            # Nothing more is read until the answers have gone (an error
            # answer then reads and drops for a moment, see Linger).
            dict set conns $chan ending 1
            catch {fileevent $chan readable {}}
        }
        return $token
    }
    # A request's answer is done: it goes out with those before it.
    method Ready {token response} {
        if {![dict exists $pending $token]} {
            return
        }
        set chan [dict get $pending $token chan]
        if {![dict exists $conns $chan] || [dict get $conns $chan serial] != [dict get $pending $token number]} {
            dict unset pending $token
            return
        }
        dict set conns $chan ready $token $response
        my Flush $chan
    }
    # Sends the answers at the head of the connection's queue that are
    # done, in order, up to one being made or a file going out. With the
    # queue empty, reading goes on where it paused.
    method Flush {chan} {
        while {[dict exists $conns $chan] && [dict get $conns $chan sending] eq ""} {
            set queue [dict get $conns $chan queue]
            if {![llength $queue]} {
                break
            }
            set token [lindex $queue 0]
            if {![dict exists $conns $chan ready $token]} {
                return
            }
            set response [dict get $conns $chan ready $token]
            dict unset conns $chan ready $token
            dict set conns $chan queue [lrange $queue 1 end]
            set job [dict get $pending $token]
            dict unset pending $token
            set close [dict get $job close]
            if {![my Send $chan [dict get $job request] $response $close]} {
                return
            }
            if {$close} {
                if {[dict get $job linger]} {
                    my Linger $chan
                } else {
                    my Close $chan
                }
                return
            }
            dict set conns $chan seen [clock milliseconds]
        }
        if {![dict exists $conns $chan] || [llength [dict get $conns $chan queue]] ||
            [dict get $conns $chan sending] ne ""} {
            return
        }
        if {[dict get $conns $chan paused]} {
            dict set conns $chan paused 0
            if {[dict get $conns $chan buf] ne ""} {
                dict set conns $chan head [clock milliseconds]
            }
            fileevent $chan readable [list [namespace current]::my Readable $chan]
            my Process $chan
        }
    }
    # Answers a request: at once, or when its worker is done.
    method Respond {chan request} {
        dict incr counters requests
        set connection [string tolower [my Header $request connection]]
        set close [expr {$connection eq "close" ||
                         ([dict get $request version] eq "1.0" && $connection ne "keep-alive")}]
        set served [expr {[dict get $conns $chan served] + 1}]
        dict set conns $chan served $served
        if {$served >= [dict get $o -keepalive]} {
            set close 1
        }
        set token [my Enqueue $chan $request $close]
        set response [my Dispatch $request $token]
        if {![dict exists $response later]} {
            my Ready $token $response
        }
    }
    # A new session id: 16 bytes of the system's random source, read 4 KiB
    # at a time rather than opening it for every request.
    method NewId {} {
        if {[string length $random] < 16} {
            set chan [open /dev/urandom rb]
            set random [read $chan 4096]
            close $chan
            if {[string length $random] < 16} {
                return -code error "cannot read the system's random source"
            }
        }
        binary scan [string range $random 0 15] H* hex
        set random [string range $random 16 end]
        return $hex
    }
    # Calls a route with the request's session: the cookie's id when the
    # session is known, a new one otherwise (announced in a cookie when the
    # route stored something in it). A threaded route is posted to the
    # pool and the answer is "later 1": the worker sends its result back
    # as an event (Deliver), which answers the request of token then.
    method CallRoute {kind command request token} {
        set id ""
        foreach pair [split [my Header $request cookie] ";"] {
            if {[regexp {^\s*qsession=([0-9a-f]{32})\s*$} $pair -> candidate] &&
                [$db exists {SELECT 1 FROM sessions WHERE id = $candidate}]} {
                set id $candidate
            }
        }
        set newsession 0
        if {$id eq ""} {
            set id [my NewId]
            set newsession 1
        }
        dict set request session $id
        if {$kind eq "thread"} {
            if {$inflight >= [dict get $o -queue]} {
                dict incr counters busy
                return [dict create status 503 headers {Content-Type text/plain Retry-After 1} \
                            body "503: all [dict get $o -queue] places of the queue taken\n"]
            }
            set reply [list ::quenrod::httpd::Deliver $main [self] $token $id $newsession]
            tpool::post -detached -nowait $pool [list apply {{command request reply} {
                set code [catch {apply [list request $command] $request} result opts]
                thread::send -async [lindex $reply 1] [list {*}$reply $code $result $opts]
            }} $command $request $reply]
            incr inflight
            return [dict create later 1]
        }
        set code [catch {uplevel #0 [linsert $command end $request]} result opts]
        return [my Answer $request $id $newsession $code $result $opts]
    }
    # A worker's result for the request of token.
    method Delivered {token id newsession code result opts} {
        incr inflight -1
        if {![dict exists $pending $token]} {
            return
        }
        my Ready $token [my Answer [dict get $pending $token request] $id $newsession $code $result $opts]
    }
    # The answer of a route from its result (code result opts of catch).
    method Answer {request id newsession code result opts} {
        if {$code} {
            my Count errors
            # The client sees only "internal error"; the error itself goes
            # to the application's background error handler (standard
            # error unless it set one).
            dict append opts -errorinfo "\n    (route \"[dict get $request path]\")"
            catch {{*}[interp bgerror {}] $result $opts}
            return [dict create status 500 headers {Content-Type text/plain} body "500: internal error\n"]
        }
        if {[catch {dict size $result}] || ![dict exists $result status]} {
            set result [dict create status 200 headers {Content-Type {text/html; charset=utf-8}} body $result]
        }
        if {$newsession && [$db exists {SELECT 1 FROM sessions WHERE id = $id}]} {
            dict lappend result headers Set-Cookie "qsession=$id; Path=/; HttpOnly; SameSite=Lax"
        }
        return $result
    }
    # The route's answer, a static file, or 404; errors of handlers give
    # 500, methods the server does not know 501.
    method Dispatch {request token} {
        if {[dict get $request method] ni $::quenrod::httpd::methods} {
            return [dict create status 501 headers {Content-Type text/plain} \
                        body "501: method \"[dict get $request method]\" not implemented\n"]
        }
        set path [dict get $request path]
        foreach {pattern target} $routes {
            if {[string match $pattern $path]} {
                return [my CallRoute {*}$target $request $token]
            }
        }
        if {[dict get $o -root] ne "" && [dict get $request method] in {GET HEAD}} {
            return [my Static $path]
        }
        return [dict create status 404 headers {Content-Type text/plain} body "404: not found\n"]
    }
    # A file under the root: the path is decoded once, and refused when it
    # leaves the root (dot segments, a symbolic link out: the file's real
    # path must begin with the root's and a separator, compared as
    # strings, never as a pattern). Files over 1 MiB are answered with
    # "file name size size": Send gives them in pieces. Answers are kept
    # by request path and given again while the file found for the path
    # is the same (device, inode, size, times); a file replaced, changed or
    # relinked is looked up afresh.
    method Static {path} {
        if {[dict exists $files $path]} {
            lassign [dict get $files $path] file identity response
            if {[my Identity $file] eq $identity} {
                return $response
            }
            dict unset files $path
            incr cached [expr {-[string length [dict get $response body]]}]
        }
        set decoded [::quenrod::html::url decode $path]
        set parts [lsearch -all -inline -not -exact [split $decoded /] ""]
        if {".." in $parts || "." in $parts || [string first \0 $decoded] >= 0 || [string first \\ $decoded] >= 0} {
            return [dict create status 403 headers {Content-Type text/plain} body "403: path outside the document root\n"]
        }
        set root [dict get $o -root]
        set file [file join $root {*}$parts]
        if {[file isdirectory $file]} {
            set file [file join $file index.html]
        }
        if {![file isfile $file]} {
            return [dict create status 404 headers {Content-Type text/plain} body "404: not found\n"]
        }
        # Symbolic links are followed only when the file stays inside.
        set real [file normalize $file]
        for {set hops 0} {$hops < 40 && [file type $real] eq "link"} {incr hops} {
            set real [file normalize [file join [file dirname $real] [file readlink $real]]]
        }
        set prefix [expr {$root eq "/" ? "/" : "$root/"}]
        if {![string equal -length [string length $prefix] $prefix $real]} {
            return [dict create status 403 headers {Content-Type text/plain} body "403: path outside the document root\n"]
        }
        # The identity is taken before the read: a file changed while it is
        # read is looked up again next time.
        set identity [my Identity $file]
        set type [::quenrod::mime::type $file]
        if {$identity ne "" && [lindex $identity 2] > $::quenrod::httpd::whole} {
            return [dict create status 200 headers [list Content-Type $type] file $file binary 1]
        }
        set chan [open $file rb]
        try {
            fconfigure $chan -buffersize 1048576
            set data [read $chan]
        } finally {
            close $chan
        }
        set response [dict create status 200 headers [list Content-Type $type] body $data binary 1]
        # Small files are kept, up to 64 MiB in all (then the cache starts
        # over). Times are in whole seconds: a file changed in the last two
        # seconds could change again within the same second unseen, so it
        # is read again each time until it is older.
        set size [string length $data]
        if {$identity ne "" && $size <= 1048576 &&
            [clock seconds] - max([lindex $identity 3], [lindex $identity 4]) >= 2} {
            if {$cached + $size > 67108864} {
                set files [dict create]
                set cached 0
            }
            dict set files $path [list $file $identity $response]
            incr cached $size
        }
        return $response
    }
    # What tells a file's version apart: device, inode, size, modification
    # and change times ("" when it cannot be read).
    method Identity {file} {
        if {[catch {file stat $file st}] || $st(type) ne "file"} {
            return ""
        }
        return [list $st(dev) $st(ino) $st(size) $st(mtime) $st(ctime)]
    }
    # Writes an answer; 0 when the connection is gone (closed because it
    # failed) or busy sending a file, 1 when the next answer may follow.
    method Send {chan request response close} {
        set status [dict get $response status]
        set reason [expr {[dict exists $::quenrod::httpd::reasons $status] ? [dict get $::quenrod::httpd::reasons $status] : "Status"}]
        set head "HTTP/1.1 $status $reason\r\nServer: quenrod\r\n"
        set headers [expr {[dict exists $response headers] ? [dict get $response headers] : {}}]
        foreach {name value} $headers {
            if {[regexp {[\r\n]} $name$value]} continue
            append head "$name: $value\r\n"
        }
        set file ""
        if {[dict exists $response file]} {
            # A large file: opened now, its size taken from the open file,
            # and sent in pieces after the head (SendPiece).
            if {[catch {
                set file [open [dict get $response file] rb]
                fconfigure $file -buffersize 65536
                set length [file size [dict get $response file]]
            } message]} {
                if {$file ne ""} {
                    # The open's failure is the one answered (as an error response).
                    catch {close $file}
                }
                set file ""
                set response [dict create status 500 headers {Content-Type text/plain} \
                                  body "500: cannot read the file\n"]
                return [my Send $chan $request $response $close]
            }
            set body ""
            append head "Content-Length: $length\r\n"
        } elseif {[dict exists $response chunks]} {
            append head "Transfer-Encoding: chunked\r\n"
            set body ""
            foreach chunk [dict get $response chunks] {
                set bytes [encoding convertto utf-8 $chunk]
                if {[string length $bytes]} {
                    append body [format %x [string length $bytes]]\r\n$bytes\r\n
                }
            }
            append body 0\r\n\r\n
        } else {
            # Not through expr: its result is looked at as a number,
            # which would give a file's bytes a text form first.
            set body ""
            if {[dict exists $response body]} {
                set body [dict get $response body]
            }
            # Text is sent as UTF-8 (all of it: characters up to \xff
            # too); bodies marked binary, like files, are bytes already.
            if {![dict exists $response binary] || ![dict get $response binary]} {
                set body [encoding convertto utf-8 $body]
            }
            append head "Content-Length: [string length $body]\r\n"
        }
        append head [expr {$close ? "Connection: close\r\n" : "Connection: keep-alive\r\n"}] \r\n
        if {[dict get $request method] eq "HEAD"} {
            set body ""
            if {$file ne ""} {
                close $file
                set file ""
                set length 0
            }
        }
        # The answer goes out in one write when it fits in a channel buffer
        # (at most 1 MiB): the buffer is sized for it here, and the size
        # goes back to 4 KiB once the answer is handed over, so that the
        # large buffer is released when written instead of staying with
        # the connection (and its next reads) while it waits. Kept, the
        # buffers of 200 waiting keep-alive connections made the memory
        # allocator return memory to the system and take it back for
        # nearly every answer (50 times the page faults, 2.5 times the
        # work of the same answers with the buffer given back).
        set size [expr {[string length $head] + [string length $body]}]
        if {[catch {
            fconfigure $chan -buffersize [expr {min(max($size, 4096), 1048576)}]
            puts -nonewline $chan $head
            puts -nonewline $chan $body
            flush $chan
            fconfigure $chan -buffersize [expr {$file eq "" ? 4096 : 65536}]
        }]} {
            if {$file ne ""} {
                close $file
            }
            my Close $chan
            return 0
        }
        dict incr counters status$status
        if {[dict get $o -accesslog] ne ""} {
            my Log $request $status [expr {$file eq "" ? [string length $body] : $length}]
        }
        if {$file eq ""} {
            dict incr counters bytes [string length $body]
            return 1
        }
        dict set conns $chan sending $file
        my SendPiece $chan [dict get $conns $chan serial] $length $close 0
        return 0
    }
    # Copies the next piece of a file to the connection (fcopy in the
    # background), left bytes still to go: each piece is at most 256 KiB,
    # so that the event loop serves the other connections between pieces
    # and a piece sent counts as the client being active. At the end the
    # queue goes on, or the connection closes; a file shorter than its
    # announced length (cut while it was sent) closes it too.
    method SendPiece {chan number left close copied {error ""}} {
        if {![dict exists $conns $chan] || [dict get $conns $chan serial] != $number} {
            return
        }
        set file [dict get $conns $chan sending]
        dict incr counters bytes $copied
        set left [expr {$left - $copied}]
        dict set conns $chan seen [clock milliseconds]
        if {$error ne "" || ($left > 0 && [eof $file])} {
            my Close $chan
            return
        }
        if {$left > 0} {
            if {[catch {
                fcopy $file $chan -size [expr {min($left, $::quenrod::httpd::piece)}] \
                    -command [list [namespace current]::my SendPiece $chan $number $left $close]
            }]} {
                my Close $chan
            }
            return
        }
        close $file
        dict set conns $chan sending ""
        if {[catch {fconfigure $chan -buffersize 4096}]} {
            my Close $chan
            return
        }
        if {$close} {
            my Close $chan
            return
        }
        dict set conns $chan seen [clock milliseconds]
        my Flush $chan
    }
    # One Common Log Format line per request.
    method Log {request status size} {
        if {[dict get $o -accesslog] eq ""} {
            return
        }
        set line "[dict get $request client] - - \[[clock format [clock seconds] -format {%d/%b/%Y:%H:%M:%S %z}]\]\
                  \"[dict get $request method] [string map {\" %22 \n {} \r {}} [dict get $request target]] HTTP/[dict get $request version]\" $status $size"
        if {$logchan eq ""} {
            set logchan [open [dict get $o -accesslog] a]
            fconfigure $logchan -buffering line
        }
        puts $logchan $line
    }
}

package provide quenrod::httpd 1.0
