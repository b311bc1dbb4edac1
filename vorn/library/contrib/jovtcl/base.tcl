# base.tcl -- quenrod::base: the pieces the other contributed libraries
# build on.
#
#   quenrod::parseopts table arguments ?restVar?
#       parses options declared in a table (name type default triples):
#       unique prefixes, defaults, typed values, errors naming the option
#   quenrod::class name ?-extends class? body
#       a class over TclOO whose body may declare properties with defaults,
#       read and set through cget and configure
#   quenrod::sysinfo ?key?
#       CPU, memory, operating system and the engine's packages
#   quenrod::pool create|run|post|destroy
#       a pool of Thread workers running scripts and returning their results
#   quenrod::copy, quenrod::eachline, quenrod::connect
#       channel copies with progress, line readers, sockets with TLS

namespace eval ::quenrod {
    namespace export parseopts class sysinfo pool copy eachline connect
}

# ---- Option parser ----------------------------------------------------------

# The value types of option tables: each checks and returns the value, or
# fails with the message "expected <what> for option "<name>" but got ...".
proc ::quenrod::CheckValue {name type value} {
    set kind [lindex $type 0]
    switch -- $kind {
        string - any {
            return $value
        }
        integer - int {
            if {![string is entier -strict $value]} {
                return -code error -errorcode [list QUENROD OPTION VALUE $name] \
                    "expected integer for option \"$name\" but got \"$value\""
            }
            return [expr {$value}]
        }
        double - number {
            if {![string is double -strict $value]} {
                return -code error -errorcode [list QUENROD OPTION VALUE $name] \
                    "expected number for option \"$name\" but got \"$value\""
            }
            return $value
        }
        boolean - bool {
            if {![string is boolean -strict $value]} {
                return -code error -errorcode [list QUENROD OPTION VALUE $name] \
                    "expected boolean for option \"$name\" but got \"$value\""
            }
            return [expr {$value ? 1 : 0}]
        }
        list {
            if {[catch {llength $value}]} {
                return -code error -errorcode [list QUENROD OPTION VALUE $name] \
                    "expected list for option \"$name\" but got \"$value\""
            }
            return $value
        }
        enum {
            set choices [lrange $type 1 end]
            if {$value ni $choices} {
                return -code error -errorcode [list QUENROD OPTION VALUE $name] \
                    "bad value \"$value\" for option \"$name\": must be [::quenrod::Alternatives $choices]"
            }
            return $value
        }
        default {
            return -code error -errorcode [list QUENROD OPTION TYPE $name] \
                "option \"$name\" has an unknown type \"$kind\""
        }
    }
}

# "a", "a or b", "a, b, or c": the choices of a message.
proc ::quenrod::Alternatives {choices} {
    switch -- [llength $choices] {
        0 { return "" }
        1 { return [lindex $choices 0] }
        2 { return "[lindex $choices 0] or [lindex $choices 1]" }
    }
    return "[join [lrange $choices 0 end-1] {, }], or [lindex $choices end]"
}

# Parses the arguments against a table of name type default triples and
# returns a dictionary of every declared option (defaults filled in).
# Types: string, integer, double, boolean, list, {enum a b ...} and flag (an
# option without a value, 1 when given). A name may be shortened to any
# unique prefix; "--" ends the options. Arguments after the options go into
# restVar when one is named, and are an error otherwise.
proc ::quenrod::parseopts {table arguments {restVar ""}} {
    if {[llength $table] % 3} {
        return -code error "option table must hold name type default triples"
    }
    set result [dict create]
    set types [dict create]
    foreach {name type default} $table {
        dict set types $name $type
        if {[lindex $type 0] eq "flag"} {
            dict set result $name [expr {$default eq "" ? 0 : $default}]
        } else {
            dict set result $name $default
        }
    }
    set names [dict keys $types]
    set i 0
    set n [llength $arguments]
    while {$i < $n} {
        set word [lindex $arguments $i]
        if {$word eq "--"} {
            incr i
            break
        }
        if {![string match -* $word] || [string is double -strict $word]} {
            break
        }
        if {[dict exists $types $word]} {
            set name $word
        } else {
            set matches [lsearch -all -inline -glob $names [string map {* \\* ? \\? [ \\[ ] \\] \\ \\\\} $word]*]
            if {[llength $matches] == 0} {
                return -code error -errorcode [list QUENROD OPTION UNKNOWN $word] \
                    "bad option \"$word\": must be [Alternatives $names]"
            }
            if {[llength $matches] > 1} {
                return -code error -errorcode [list QUENROD OPTION AMBIGUOUS $word] \
                    "ambiguous option \"$word\": must be [Alternatives $matches]"
            }
            set name [lindex $matches 0]
        }
        set type [dict get $types $name]
        if {[lindex $type 0] eq "flag"} {
            dict set result $name 1
            incr i
            continue
        }
        if {$i + 1 >= $n} {
            return -code error -errorcode [list QUENROD OPTION NOVALUE $name] \
                "value for \"$name\" missing"
        }
        dict set result $name [CheckValue $name $type [lindex $arguments $i+1]]
        incr i 2
    }
    set rest [lrange $arguments $i end]
    if {$restVar ne ""} {
        upvar 1 $restVar restOut
        set restOut $rest
    } elseif {[llength $rest]} {
        return -code error -errorcode [list QUENROD OPTION EXTRA] \
            "extra arguments \"$rest\": must be [Alternatives $names]"
    }
    return $result
}

# ---- Object system ----------------------------------------------------------

# The root of quenrod classes: properties with defaults, set by the
# constructor's option arguments and by configure, read by cget.
oo::class create ::quenrod::Object {
    constructor {args} {
        my variable properties
        set properties [dict create]
        foreach class [::quenrod::Lineage [info object class [self]]] {
            dict for {name default} [::quenrod::Properties $class] {
                dict set properties $name $default
            }
        }
        if {[llength $args]} {
            my configure {*}$args
        }
    }
    # Returns the value of one property.
    method cget {name} {
        my variable properties
        set key [string trimleft $name -]
        if {![dict exists $properties $key]} {
            return -code error "unknown property \"$name\""
        }
        return [dict get $properties $key]
    }
    # With no arguments, returns every property as a dictionary; with one,
    # the value of that property; otherwise sets -name value pairs (all
    # checked before any is set).
    method configure {args} {
        my variable properties
        if {[llength $args] == 0} {
            return $properties
        }
        if {[llength $args] == 1} {
            return [my cget [lindex $args 0]]
        }
        if {[llength $args] % 2} {
            return -code error "value for \"[lindex $args end]\" missing"
        }
        foreach {name value} $args {
            if {![dict exists $properties [string trimleft $name -]]} {
                return -code error "unknown property \"$name\": must be [::quenrod::Alternatives [lmap k [dict keys $properties] {string cat - $k}]]"
            }
        }
        foreach {name value} $args {
            dict set properties [string trimleft $name -] $value
        }
        return
    }
}

namespace eval ::quenrod::base {
    # class -> dictionary of its own properties and their defaults
    variable properties [dict create]
}

# The classes from the root down to the given one (first superclass line).
proc ::quenrod::Lineage {class} {
    set line {}
    while {$class ne ""} {
        set line [linsert $line 0 $class]
        set class [lindex [info class superclasses $class] 0]
        if {$class eq "::oo::object"} {
            break
        }
    }
    return $line
}

proc ::quenrod::Properties {class} {
    variable base::properties
    if {[dict exists $properties $class]} {
        return [dict get $properties $class]
    }
    return {}
}

# The commands a class body may use: property, and the definitions of
# oo::define, each applied to the class being defined.
namespace eval ::quenrod::base::dialect {}
foreach ::quenrod::base::word {method constructor destructor variable filter mixin forward export unexport} {
    proc ::quenrod::base::dialect::$::quenrod::base::word {args} [string map [list @ $::quenrod::base::word] {
        oo::define $::quenrod::base::current @ {*}$args
    }]
}
unset ::quenrod::base::word
proc ::quenrod::base::dialect::property {name {default ""}} {
    dict set ::quenrod::base::properties $::quenrod::base::current $name $default
}

# Creates (or redefines) a class derived from another quenrod class (or
# from ::quenrod::Object) and runs its body of definitions.
proc ::quenrod::class {name args} {
    if {[llength $args] == 3 && [lindex $args 0] eq "-extends"} {
        set parent [uplevel 1 [list namespace which [lindex $args 1]]]
        if {$parent eq "" || ![info object isa class $parent]} {
            return -code error "no class named \"[lindex $args 1]\""
        }
        set body [lindex $args 2]
    } elseif {[llength $args] == 1} {
        set parent ::quenrod::Object
        set body [lindex $args 0]
    } else {
        return -code error "wrong # args: should be \"quenrod::class name ?-extends class? body\""
    }
    if {![string match ::* $name]} {
        set ns [uplevel 1 namespace current]
        set name [string trimright $ns :]::$name
    }
    if {[info object isa class $name]} {
        $name destroy
    }
    oo::class create $name
    oo::define $name superclass $parent
    dict set ::quenrod::base::properties $name {}
    set saved [expr {[info exists ::quenrod::base::current] ? $::quenrod::base::current : ""}]
    set ::quenrod::base::current $name
    try {
        namespace eval ::quenrod::base::dialect $body
    } on error {message options} {
        $name destroy
        return -options $options $message
    } finally {
        set ::quenrod::base::current $saved
    }
    return $name
}

# ---- System information ----------------------------------------------------

proc ::quenrod::ReadFile {path} {
    if {[catch {open $path r} chan]} {
        return ""
    }
    try {
        return [read $chan]
    } finally {
        close $chan
    }
}

# Returns a dictionary: cpus, cpumodel, memtotal and memfree (bytes), os,
# osversion, machine, hostname, engine (the engine's version), tcl (Tcl's
# patch level) and packages (the packages the engine itself provides), or
# one of them when key is given.
proc ::quenrod::sysinfo {{key ""}} {
    set info [dict create cpus 0 cpumodel "" memtotal 0 memfree 0]
    set cpus 0
    foreach line [split [ReadFile /proc/cpuinfo] \n] {
        if {[regexp {^processor\s*:} $line]} {
            incr cpus
        } elseif {[regexp {^model name\s*:\s*(.*)$} $line -> model] && [dict get $info cpumodel] eq ""} {
            dict set info cpumodel $model
        }
    }
    if {[info commands ::jov] ne "" && ![catch {::jov cpus} count]} {
        set cpus $count
    }
    dict set info cpus $cpus
    foreach line [split [ReadFile /proc/meminfo] \n] {
        if {[regexp {^MemTotal:\s*(\d+) kB} $line -> kb]} {
            dict set info memtotal [expr {$kb * 1024}]
        } elseif {[regexp {^MemAvailable:\s*(\d+) kB} $line -> kb]} {
            dict set info memfree [expr {$kb * 1024}]
        }
    }
    dict set info os $::tcl_platform(os)
    dict set info osversion $::tcl_platform(osVersion)
    dict set info machine $::tcl_platform(machine)
    dict set info hostname [info hostname]
    dict set info engine [expr {[catch {package present vorn} v] ? "" : $v}]
    dict set info tcl [info patchlevel]
    set packages {}
    foreach name [lsort [package names]] {
        set versions [package versions $name]
        set present [expr {[catch {package present $name} v] ? "" : $v}]
        if {$present ne ""} {
            lappend packages $name $present
        } elseif {[llength $versions]} {
            lappend packages $name [lindex [lsort -command {package vcompare} $versions] end]
        }
    }
    dict set info packages $packages
    if {$key ne ""} {
        if {![dict exists $info $key]} {
            return -code error "unknown key \"$key\": must be [Alternatives [dict keys $info]]"
        }
        return [dict get $info $key]
    }
    return $info
}

# ---- Thread workers ---------------------------------------------------------

namespace eval ::quenrod::pool {
    namespace export create run post destroy
    namespace ensemble create
}

# Creates a pool of size worker threads, each having run init first, and
# returns its name.
proc ::quenrod::pool::create {args} {
    package require Thread
    set o [::quenrod::parseopts {-size integer 4 -init string ""} $args]
    if {[dict get $o -size] < 1} {
        return -code error "expected a positive size for option \"-size\" but got \"[dict get $o -size]\""
    }
    return [tpool::create -minworkers 0 -maxworkers [dict get $o -size] \
                -idletime 60 -initcmd [dict get $o -init]]
}

# Runs a script in a worker and returns its result (or fails with its
# error); events go on being served while it runs.
proc ::quenrod::pool::run {pool script} {
    set job [tpool::post $pool $script]
    while {[llength [tpool::wait $pool [list $job]]] == 0} {}
    return [tpool::get $pool $job]
}

# Runs a script in a worker without waiting; when it ends, command is
# called with "ok result" or "error message" appended.
proc ::quenrod::pool::post {pool script {command ""}} {
    set job [tpool::post $pool $script]
    if {$command ne ""} {
        Watch $pool $job $command
    }
    return $job
}

proc ::quenrod::pool::Watch {pool job command} {
    if {[llength [tpool::wait $pool [list $job] pending]] == 0 && $pending ne ""} {
        after 5 [list ::quenrod::pool::Watch $pool $job $command]
        return
    }
    if {[catch {tpool::get $pool $job} result]} {
        after 0 [linsert $command end error $result]
    } else {
        after 0 [linsert $command end ok $result]
    }
}

# Releases the pool: its workers end after their current job.
proc ::quenrod::pool::destroy {pool} {
    tpool::release $pool
    return
}

# ---- Channels -----------------------------------------------------------

# Copies from one channel to another in blocks and returns the number of
# bytes copied. Options: -size (at most that many bytes), -blocksize,
# -progress (a command called with the bytes copied so far after each
# block).
proc ::quenrod::copy {in out args} {
    set o [parseopts {-size integer -1 -blocksize integer 65536 -progress string ""} $args]
    set left [dict get $o -size]
    set block [dict get $o -blocksize]
    if {$block < 1} {
        return -code error "expected a positive size for option \"-blocksize\" but got \"$block\""
    }
    set total 0
    while {$left != 0} {
        set want [expr {$left < 0 || $left > $block ? $block : $left}]
        set done [fcopy $in $out -size $want]
        incr total $done
        if {$left > 0} {
            incr left -$done
        }
        if {[dict get $o -progress] ne ""} {
            uplevel #0 [linsert [dict get $o -progress] end $total]
        }
        if {$done < $want} {
            break
        }
    }
    return $total
}

# Calls command with each line of the channel appended (to the end of the
# channel) and returns the number of lines read.
proc ::quenrod::eachline {chan command} {
    set count 0
    while {[gets $chan line] >= 0} {
        incr count
        uplevel 1 [linsert $command end $line]
    }
    return $count
}

# Opens a client socket; with -tls, through mtls with the server's
# certificate and host name verified unless -insecure is given. -cafile
# names the authorities to trust instead of the system's; -timeout limits
# the connection and the handshake in milliseconds.
proc ::quenrod::connect {host port args} {
    set o [parseopts {-tls flag 0 -insecure flag 0 -cafile string "" -timeout integer 30000} $args]
    set chan [socket -async $host $port]
    try {
        WaitWritable $chan [dict get $o -timeout] "connecting to $host:$port"
        set error [fconfigure $chan -error]
        if {$error ne ""} {
            return -code error "cannot connect to $host:$port: $error"
        }
        if {[dict get $o -tls]} {
            package require mtls
            set tlsopts [list -servername $host]
            if {[dict get $o -insecure]} {
                lappend tlsopts -require 0 -request 0
            } else {
                lappend tlsopts -require 1 -request 1
                if {[dict get $o -cafile] ne ""} {
                    lappend tlsopts -cafile [dict get $o -cafile]
                }
            }
            ::mtls::import $chan {*}$tlsopts
            fconfigure $chan -blocking 1
            ::mtls::handshake $chan
        }
    } on error {message options} {
        # The connection's own failure is the one reported; closing what
        # is left of it adds nothing.
        catch {close $chan}
        return -options $options $message
    }
    return $chan
}

# Waits until an asynchronous connect ends, or fails after ms milliseconds.
proc ::quenrod::WaitWritable {chan ms what} {
    variable waits
    set key [incr waits(n)]
    set waits($key) ""
    fileevent $chan writable [list set ::quenrod::waits($key) ready]
    set timer [after $ms [list set ::quenrod::waits($key) timeout]]
    vwait ::quenrod::waits($key)
    after cancel $timer
    fileevent $chan writable {}
    set state $waits($key)
    unset waits($key)
    if {$state eq "timeout"} {
        return -code error -errorcode {QUENROD TIMEOUT} "timeout $what"
    }
}

package provide quenrod::base 1.0
