# telnetd.tcl -- vorn::service::telnetd: a remote Tcl shell over a
# listening socket (line based; telnet option bytes are ignored).
#
# Remote code execution by design, so: it listens on 127.0.0.1 unless an
# address is given; it does not start without a pass phrase chosen by the
# user, of at least 8 characters; a client gives the pass phrase before any
# command runs (compared in constant time, not echoed: the shell asks the
# client's telnet to stop its local echo while the phrase is typed); three
# wrong tries close the connection; after each wrong try the next one from
# the same address waits, twice as long each time (0.25 s, 0.5 s, ... up to
# 10 s, forgotten 15 minutes after the last wrong try); a connection that
# has not given the pass phrase within -logintimeout milliseconds (30000)
# is closed; wrong tries are logged at most once a second (with the count
# of those not logged); the pass phrase is never logged or shown. Each
# client's commands run in a child interpreter of the main one; the result
# or error goes back.
#
#   ::vorn::service::telnetd::start -passphrase text ?-port 8023?
#                                   ?-address 127.0.0.1? ?-logfile file?
#                                   ?-logintimeout ms?
#   ::vorn::service::telnetd::stop
#   ::vorn::service::telnetd::status    dictionary running port address
#                                       clients connections refused

namespace eval ::vorn::service::telnetd {
    variable server ""
    variable config [dict create]
    variable clients [dict create]
    variable counts [dict create connections 0 refused 0]
    # The longest line a client may send before it is disconnected.
    variable maxline 65536
    # The shortest pass phrase the service starts with.
    variable minphrase 8
    # Per client address: wrong tries in a row and the time (ms) of the last.
    variable failures [dict create]
    # The rate limit of the log's wrong-try lines: when the last was
    # written, and how many were left out since.
    variable lastFailureLog 0
    variable unloggedFailures 0
}

proc ::vorn::service::telnetd::start {args} {
    variable server
    variable config
    variable counts
    ::vorn::contrib
    package require quenrod::base
    if {$server ne ""} {
        return -code error "the remote shell is already running"
    }
    variable minphrase
    set o [::quenrod::parseopts {-passphrase string "" -port integer 8023 -address string 127.0.0.1
        -logfile string "" -logintimeout integer 30000} $args]
    if {[dict get $o -passphrase] eq ""} {
        return -code error -errorcode {VORN SERVICE NOPASSPHRASE} \
            "the remote shell does not start without a pass phrase (-passphrase)"
    }
    if {[string length [dict get $o -passphrase]] < $minphrase} {
        return -code error -errorcode {VORN SERVICE SHORTPASSPHRASE} \
            "the remote shell's pass phrase must have at least $minphrase characters"
    }
    if {[dict get $o -logintimeout] <= 0} {
        return -code error "bad -logintimeout \"[dict get $o -logintimeout]\": must be a positive number of milliseconds"
    }
    # The socket layer would take a negative port for an option of its own.
    if {[dict get $o -port] < 0 || [dict get $o -port] > 65535} {
        return -code error "bad port \"[dict get $o -port]\": must be 0 to 65535"
    }
    if {[dict get $o -address] eq ""} {
        dict set o -address 127.0.0.1
    }
    set server [socket -server ::vorn::service::telnetd::Accept -myaddr [dict get $o -address] [dict get $o -port]]
    set config $o
    dict set config -port [lindex [fconfigure $server -sockname] 2]
    set counts [dict create connections 0 refused 0]
    Log "listening on [dict get $config -address]:[dict get $config -port]"
    return [dict get $config -port]
}

proc ::vorn::service::telnetd::stop {} {
    variable server
    variable clients
    if {$server eq ""} {
        return
    }
    close $server
    set server ""
    foreach chan [dict keys $clients] {
        Drop $chan
    }
    Log "stopped"
    return
}

proc ::vorn::service::telnetd::status {} {
    variable server
    variable config
    variable clients
    variable counts
    if {$server eq ""} {
        return [dict merge [dict create running 0 port "" address "" clients 0] $counts]
    }
    return [dict merge [dict create running 1 port [dict get $config -port] \
                            address [dict get $config -address] clients [dict size $clients]] $counts]
}

# A line of the service's log: the file given with -logfile and the
# engine's log at debug priority. Never called with client input.
proc ::vorn::service::telnetd::Log {text} {
    variable config
    set line "[clock format [clock seconds] -format {%Y-%m-%d %H:%M:%S}] telnetd: $text"
    if {[dict exists $config -logfile] && [dict get $config -logfile] ne ""} {
        # A log file that cannot be written must not stop the service nor
        # reach the client; the engine's log below still has the line.
        catch {
            set chan [open [dict get $config -logfile] a]
            puts $chan $line
            close $chan
        }
    }
    # Outside the engine (the library sourced by tclsh) there is no log.
    catch {::vorn::vorn log -debug -tag telnetd -- $text}
}

# Logs a wrong try, at most one line a second: the tries in between are
# counted into the next line.
proc ::vorn::service::telnetd::LogFailure {address tries} {
    variable lastFailureLog
    variable unloggedFailures
    set now [clock milliseconds]
    if {$now - $lastFailureLog < 1000} {
        incr unloggedFailures
        return
    }
    set more ""
    if {$unloggedFailures > 0} {
        set more " ($unloggedFailures more not logged)"
    }
    Log "wrong pass phrase from $address (try $tries)$more"
    set lastFailureLog $now
    set unloggedFailures 0
}

# The milliseconds a client of the address waits before its next try.
proc ::vorn::service::telnetd::Delay {address} {
    variable failures
    set host [lindex [split $address :] 0]
    if {![dict exists $failures $host]} {
        return 0
    }
    lassign [dict get $failures $host] count last
    set now [clock milliseconds]
    if {$now - $last > 15 * 60 * 1000} {
        dict unset failures $host
        return 0
    }
    set wait [expr {min(250 << min($count - 1, 6), 10000)}]
    return [expr {max(0, $last + $wait - $now)}]
}

proc ::vorn::service::telnetd::Failed {address} {
    variable failures
    set host [lindex [split $address :] 0]
    set count 0
    if {[dict exists $failures $host]} {
        set count [lindex [dict get $failures $host] 0]
    }
    dict set failures $host [list [incr count] [clock milliseconds]]
}

# Writes telnet command bytes (the channel's encoding would change them).
proc ::vorn::service::telnetd::Telnet {chan bytes} {
    chan configure $chan -encoding binary
    puts -nonewline $chan $bytes
    chan configure $chan -encoding utf-8
}

# Asks for the pass phrase, once the address's wait is over: until then
# the client's input is not read.
proc ::vorn::service::telnetd::Prompt {chan} {
    variable clients
    if {![dict exists $clients $chan]} {
        return
    }
    set wait [Delay [dict get $clients $chan address]]
    if {$wait > 0} {
        fileevent $chan readable {}
        after $wait [list ::vorn::service::telnetd::Prompt $chan]
        return
    }
    # IAC WILL ECHO: the client's telnet stops echoing what is typed.
    Telnet $chan \xff\xfb\x01
    puts -nonewline $chan "pass phrase: "
    flush $chan
    fileevent $chan readable [list ::vorn::service::telnetd::Readable $chan]
}

proc ::vorn::service::telnetd::Accept {chan address port} {
    variable clients
    variable counts
    dict incr counts connections
    fconfigure $chan -blocking 0 -buffering line -translation {binary crlf} -encoding utf-8
    variable config
    set timer [after [dict get $config -logintimeout] [list ::vorn::service::telnetd::LoginTimeout $chan]]
    dict set clients $chan [dict create address $address:$port tries 0 authorized 0 buffer "" interp "" \
                                timer $timer]
    Log "connection from $address:$port"
    Prompt $chan
}

# A connection that has not given the pass phrase in time is closed.
proc ::vorn::service::telnetd::LoginTimeout {chan} {
    variable clients
    if {[dict exists $clients $chan] && ![dict get $clients $chan authorized]} {
        dict incr ::vorn::service::telnetd::counts refused
        # The client may be gone already.
        catch {
            puts $chan "\ntimed out"
            flush $chan
        }
        Drop $chan
    }
}

# True when the two texts are equal; the time taken depends only on the
# stored pass phrase's length, not on where the texts differ.
proc ::vorn::service::telnetd::Same {given stored} {
    set given [encoding convertto utf-8 $given]
    set stored [encoding convertto utf-8 $stored]
    set n [string length $stored]
    set m [string length $given]
    set diff [expr {$n != $m}]
    binary scan $stored cu* a
    binary scan "$given\0" cu* b
    set mm [expr {$m + 1}]
    set i 0
    foreach x $a {
        set diff [expr {$diff | ($x ^ [lindex $b [expr {$i % $mm}]])}]
        incr i
    }
    return [expr {$diff == 0}]
}

proc ::vorn::service::telnetd::Quit {chan args} {
    after 0 [list ::vorn::service::telnetd::Drop $chan]
    return -code error "session closed"
}

proc ::vorn::service::telnetd::Drop {chan} {
    variable clients
    if {[dict exists $clients $chan]} {
        set child [dict get $clients $chan interp]
        if {$child ne "" && [interp exists $child]} {
            interp delete $child
        }
        after cancel [dict get $clients $chan timer]
        Log "closed [dict get $clients $chan address]"
        dict unset clients $chan
    }
    # A client that went away leaves a channel that fails to flush.
    catch {close $chan}
}

proc ::vorn::service::telnetd::Readable {chan} {
    variable clients
    variable maxline
    if {[catch {gets $chan line} n] || ($n < 0 && [eof $chan])} {
        Drop $chan
        return
    }
    if {$n < 0} {
        if {[chan pending input $chan] > $maxline} {
            Drop $chan
        }
        return
    }
    # Telnet negotiation bytes (IAC ...) and line ends go.
    set line [regsub -all {\xff[\xfb-\xfe].|\xff[\xf0-\xfa]|\xff\xff} $line ""]
    set line [string trimright $line "\r\0"]
    set client [dict get $clients $chan]
    if {![dict get $client authorized]} {
        if {[Same $line [dict get $::vorn::service::telnetd::config -passphrase]]} {
            dict set clients $chan authorized 1
            after cancel [dict get $client timer]
            dict unset ::vorn::service::telnetd::failures [lindex [split [dict get $client address] :] 0]
            # IAC WONT ECHO: the client echoes what is typed again.
            Telnet $chan \xff\xfc\x01
            set child [interp create]
            # exit ends this client's session, not the engine.
            interp alias $child exit {} ::vorn::service::telnetd::Quit $chan
            dict set clients $chan interp $child
            Log "authorized [dict get $client address]"
            puts $chan "vorn remote shell"
            puts -nonewline $chan "% "
            flush $chan
            return
        }
        set tries [dict get $client tries]
        incr tries
        dict set clients $chan tries $tries
        Failed [dict get $client address]
        LogFailure [dict get $client address] $tries
        if {$tries >= 3} {
            dict incr ::vorn::service::telnetd::counts refused
            puts $chan "\naccess denied"
            flush $chan
            Drop $chan
            return
        }
        puts -nonewline $chan \n
        Prompt $chan
        return
    }
    set buffer [dict get $client buffer]
    append buffer $line \n
    if {[string length $buffer] > $maxline * 16} {
        Drop $chan
        return
    }
    if {![info complete $buffer]} {
        dict set clients $chan buffer $buffer
        puts -nonewline $chan "> "
        flush $chan
        return
    }
    dict set clients $chan buffer ""
    set child [dict get $client interp]
    if {[catch {$child eval $buffer} result]} {
        if {$result eq "session closed"} {
            return
        }
        puts $chan "error: $result"
    } elseif {$result ne ""} {
        puts $chan $result
    }
    if {[dict exists $clients $chan]} {
        puts -nonewline $chan "% "
        flush $chan
    }
}

package provide vorn::service::telnetd 0.1
