# httpd.tcl -- vorn::service::httpd: the engine's web service, on the
# contributed quenrod::httpd server: the www-data pages of the script
# library, /status.json (the server's counters and the system's facts)
# and /status.svg (requests per second over the last minute, drawn with
# the SVG writer).
#
#   ::vorn::service::httpd::start ?-port 8080? ?-address 127.0.0.1?
#       ?-root dir? ?-maxbody bytes? ?-database file? ?-accesslog file?
#       ?-timeout ms? ?-headtimeout ms? ?-maxconnections n?
#   ::vorn::service::httpd::stop
#
# The limits are the server's (quenrod::httpd): -timeout (30000) drops a
# client silent that long; -headtimeout (10000) answers 408 and closes a
# connection whose request head, from its first byte, is not complete
# within it, however steadily it trickles; -maxconnections (1000, and at
# most half the process's descriptor limit less 32) caps the connections
# open at once: further clients are accepted and closed at once. The
# service's routes run in the event loop; the queue limit of threaded
# routes (-queue, 503 beyond it) is the library server's.
#   ::vorn::service::httpd::status     dictionary running port address ...

namespace eval ::vorn::service::httpd {
    variable server ""
    variable config [dict create]
    # Requests per second, one sample a second, the newest last.
    variable samples {}
    variable last 0
    # The directory of this file, holding www-data.
    variable here [file dirname [file normalize [info script]]]
}

proc ::vorn::service::httpd::start {args} {
    variable server
    variable config
    variable samples
    variable last
    ::vorn::contrib
    package require quenrod::httpd
    package require quenrod::utils
    package require json::write
    if {$server ne ""} {
        return -code error "the web service is already running"
    }
    set o [::quenrod::parseopts {-port integer 8080 -address string 127.0.0.1
        -root string "" -maxbody integer 1048576 -database string "" -accesslog string ""
        -timeout integer 30000 -headtimeout integer 10000 -maxconnections integer 1000} $args]
    # The socket layer would take a negative port for an option of its own.
    if {[dict get $o -port] < 0 || [dict get $o -port] > 65535} {
        return -code error "bad port \"[dict get $o -port]\": must be 0 to 65535"
    }
    if {[dict get $o -root] eq ""} {
        dict set o -root [file join $::vorn::service::httpd::here www-data]
    }
    set server [::quenrod::httpd::server new -port [dict get $o -port] -address [dict get $o -address] \
                    -root [dict get $o -root] -maxbody [dict get $o -maxbody] \
                    -database [dict get $o -database] -accesslog [dict get $o -accesslog] \
                    -timeout [dict get $o -timeout] -headtimeout [dict get $o -headtimeout] \
                    -maxconnections [dict get $o -maxconnections]]
    $server route /status.json ::vorn::service::httpd::StatusJson
    $server route /status.svg ::vorn::service::httpd::StatusSvg
    set config $o
    dict set config -port [$server port]
    set samples {}
    set last 0
    Sample
    return [dict get $config -port]
}

proc ::vorn::service::httpd::stop {} {
    variable server
    if {$server eq ""} {
        return
    }
    after cancel ::vorn::service::httpd::Sample
    $server destroy
    set server ""
    return
}

proc ::vorn::service::httpd::status {} {
    variable server
    variable config
    if {$server eq ""} {
        return [dict create running 0 port "" address ""]
    }
    return [dict merge [dict create running 1 port [dict get $config -port] address [dict get $config -address]] \
                [$server counters]]
}

proc ::vorn::service::httpd::Sample {} {
    variable server
    variable samples
    variable last
    set counters [$server counters]
    set total [expr {[dict exists $counters requests] ? [dict get $counters requests] : 0}]
    lappend samples [expr {$total - $last}]
    set last $total
    set samples [lrange $samples end-59 end]
    after 1000 ::vorn::service::httpd::Sample
}

proc ::vorn::service::httpd::StatusJson {request} {
    variable server
    variable samples
    set counters [$server counters]
    set fields {}
    dict for {name value} $counters {
        lappend fields $name [expr {[string is double -strict $value] ? $value : [json::write string $value]}]
    }
    set info [::quenrod::sysinfo]
    set system [json::write object \
                    os [json::write string [dict get $info os]] \
                    osversion [json::write string [dict get $info osversion]] \
                    machine [json::write string [dict get $info machine]] \
                    cpus [dict get $info cpus] memtotal [dict get $info memtotal] \
                    engine [json::write string [dict get $info engine]] \
                    tcl [json::write string [dict get $info tcl]]]
    set body [json::write object service [json::write string httpd] counters [json::write object {*}$fields] \
                  rates [json::write array {*}$samples] system $system]
    return [dict create status 200 headers {Content-Type application/json Cache-Control no-store} body $body]
}

proc ::vorn::service::httpd::StatusSvg {request} {
    variable samples
    set width 600
    set height 200
    set svg [::quenrod::utils::svg new $width $height]
    try {
        $svg rect 0 0 $width $height fill white stroke #c0c0c0
        set peak 1
        foreach value $samples {
            if {$value > $peak} { set peak $value }
        }
        set points {}
        set i 0
        set n [expr {max(1, [llength $samples] - 1)}]
        foreach value $samples {
            lappend points [expr {20 + ($width - 40) * $i / double($n)}] \
                [expr {$height - 30 - ($height - 60) * $value / double($peak)}]
            incr i
        }
        if {[llength $points] >= 4} {
            $svg polyline $points fill none stroke #1060c0 stroke-width 2
        }
        $svg line 20 [expr {$height - 30}] [expr {$width - 20}] [expr {$height - 30}] stroke #404040
        $svg text 20 20 "requests per second (last [llength $samples] s, peak $peak)" font-size 13 font-family sans-serif
        set body [$svg xml]
    } finally {
        $svg destroy
    }
    return [dict create status 200 headers {Content-Type image/svg+xml Cache-Control no-store} body $body]
}

package provide vorn::service::httpd 0.1
