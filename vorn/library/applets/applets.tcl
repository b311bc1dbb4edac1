# applets.tcl -- the applet launcher, run as the startup script when the
# engine is started with -applet: the first argument after it names the
# applet, the rest are the applet's arguments.

namespace eval ::vorn::applets {
    # The modes the usage lists: those that work on this platform
    # (kitconvert, which needs Metakit, answers that it is not available).
    variable modes {
        wrap {<directory> <kit> ?-runtime <executable>? ?<pass phrase>?} {wrap a directory into a kit}
        unwrap {<kit> <directory> ?<pass phrase>?} {unpack a kit into a directory}
        list {<kit> ?<pass phrase>?} {list the members of a kit}
    }
    # How a pass phrase is given: on the command line (where other users
    # of the machine can see it in the process list) or, safer, from a file
    # or standard input ("-"), its first line.
    variable phrase {<pass phrase>: -passphrase <text> | -passphrasefile <file> (- for standard input)}
}

# The usage, after a mistake: on standard error, and exit status 1.
proc ::vorn::applets::usage {} {
    variable modes
    set lines [::list "Usage: vorn -applet <mode> ?args...?" "Modes:"]
    variable phrase
    foreach {mode syntax text} $modes {
        lappend lines "  $mode $syntax" "      $text"
    }
    lappend lines $phrase
    puts stderr [join $lines \n]
    exit 1
}

# The arguments with -passphrasefile <file> replaced by -passphrase and the
# first line of the file (standard input for "-"), so that the phrase need
# not stand in the process list. A file that cannot be read or gives an
# empty line ends the applet with one line on standard error.
proc ::vorn::applets::Phrase {mode arguments} {
    set at [lsearch -exact $arguments -passphrasefile]
    if {$at < 0} {
        return $arguments
    }
    if {$at + 1 >= [llength $arguments]} {
        usage
    }
    set file [lindex $arguments $at+1]
    if {$file eq "-"} {
        set text [gets stdin]
    } elseif {[catch {
        set channel [::open $file r]
        try {
            set text [gets $channel]
        } finally {
            close $channel
        }
    } message]} {
        puts stderr "$mode: $message"
        exit 1
    }
    set text [string trimright $text \r]
    if {$text eq ""} {
        puts stderr "$mode: no pass phrase in [expr {$file eq "-" ? "standard input" : "\"$file\""}]"
        exit 1
    }
    return [lreplace $arguments $at $at+1 -passphrase $text]
}

proc ::vorn::applets::main {argv} {
    # Skip the engine's own options: -applet and -vornid pairs.
    while {[llength $argv]} {
        set word [lindex $argv 0]
        if {$word eq "-applet"} {
            set argv [lrange $argv 1 end]
        } elseif {$word eq "-vornid" && [llength $argv] > 1} {
            set argv [lrange $argv 2 end]
        } else {
            break
        }
    }
    set mode [lindex $argv 0]
    set args [Phrase $mode [lrange $argv 1 end]]
    package require vorn::kit
    switch -- $mode {
        kitconvert {
            if {[catch {::vorn::kit::convert {*}$args} message]} {
                puts stderr $message
                exit 1
            }
        }
        wrap {
            if {[llength $args] < 2} {
                usage
            }
            if {[catch {::vorn::kit::wrap {*}$args} message]} {
                puts stderr "wrap: $message"
                exit 1
            }
            # A kit that will not start (no main.tcl, encrypted so that
            # its runtime cannot open it) is written, with a word about it.
            foreach warning [::vorn::kit::warnings {*}$args] {
                puts stderr "wrap: warning: $warning"
            }
        }
        unwrap {
            if {[llength $args] ni {2 4}} {
                usage
            }
            if {[catch {::vorn::kit::unwrap {*}$args} message]} {
                puts stderr "unwrap: $message"
                exit 1
            }
        }
        list {
            if {[llength $args] ni {1 3}} {
                usage
            }
            if {[catch {::vorn::kit::list {*}$args} members]} {
                puts stderr "list: $members"
                exit 1
            }
            foreach member $members {
                puts $member
            }
        }
        default {
            usage
        }
    }
    exit 0
}

::vorn::applets::main $::argv
