# coverage.tcl -- the coverage check's driver, run by the engine, one page
# at a time. A page's coverage block ([comment {coverage ...}] before its
# manpage_begin) says what the engine offers; this script asks the engine
# and compares the answer with the page's [call] entries and options, both
# ways. Directives, one a line:
#
#   tk                      load Tk first (the check runs under Xvfb)
#   require PKG...          package require each; the page documents PKG
#   setup SCRIPT            run SCRIPT (make the objects the probes need)
#   commands PATTERN...     every public command (tail starting with a
#                           lower-case letter) matching must be a [cmd] of
#                           a call, and every [cmd] of a call must exist
#   subcommands KEY SCRIPT  SCRIPT's "must be ..." list (or its result) is
#                           KEY's subcommands: each must be a [call] of KEY
#                           with that [method], and each such call must be
#                           in the list; KEY may be keys joined by "|",
#                           whose calls together must match; the key of
#                           [method a] [method b] calls is "KEY a"
#   options KEY SCRIPT      SCRIPT's "must be ..." list (or its result) are
#                           options of KEY: each must be on the page, and
#                           every option the page names must be in one of
#                           the page's option lists
#   unlisted OPTION...      options the page documents that the engine takes
#                           but names in no error list
#   carried PKG...          packages the page names as carried from Debian
#   pending PKG...          packages still without a page
#   internal PKG...         packages of the console's own windows, which the
#                           page names but scripts do not use
#
#   vorn coverage.tcl PAGE.man        check one page
#   vorn coverage.tcl -packages PAGE.man...
#                           every package the engine can load is on a page

source [file join [file dirname [info script]] pages.tcl]

set problems 0
proc problem {text} {
    puts "FAILED $text"
    incr ::problems
}

# probe SCRIPT: the names SCRIPT's error lists after "must be", or its
# result when it returns; an error without such a list is a problem.
proc probe {where script} {
    if {[catch {uplevel #0 $script} result]} {
        set names [pages::mustBe $result]
        if {![llength $names]} {
            problem "$where: the probe {$script} failed without a list: $result"
        }
        return $names
    }
    return $result
}

proc checkPage {path} {
    set tail [file tail $path]
    set text [pages::readText $path]
    set block [pages::coverage $text]
    if {![llength $block]} {
        problem "$tail: the page has no coverage block"
        return
    }
    lassign [pages::name $text] name section
    set entries [pages::entries $text]
    set pageOptions [pages::options $text]
    set engineOptions {}
    set optionProbes 0
    foreach d $block {
        set args [lassign $d directive]
        switch -- $directive {
            tk { package require Tk; wm withdraw . }
            require { foreach p $args { package require $p } }
            setup { uplevel #0 [lindex $args 0] }
            carried - pending - internal { }
            unlisted { lappend engineOptions {*}$args }
            commands {
                set documented {}
                foreach e $entries {
                    lassign $e line key method kind
                    if {$kind eq "cmd"} { lappend documented [string trimleft $key :] }
                }
                foreach pattern $args {
                    foreach c [info commands $pattern] {
                        if {![string match {[a-z]*} [namespace tail $c]]} { continue }
                        if {[string trimleft $c :] ni $documented} {
                            problem "$tail: command $c is missing from the page"
                        }
                    }
                }
            }
            subcommands {
                lassign $args key script
                set names [probe "$tail: $key" $script]
                set documented {}
                foreach e $entries {
                    lassign $e line k method
                    if {[string trimleft $k :] in [lmap x [split $key |] {string trimleft $x :}] && $method ne ""} {
                        lappend documented $method
                        if {$method ni $names} {
                            problem "$tail:$line: subcommand \"$key $method\" is on the page but the engine has none"
                        }
                    }
                }
                foreach n $names {
                    if {$n ni $documented} {
                        problem "$tail: subcommand \"$key $n\" is missing from the page"
                    }
                }
            }
            options {
                lassign $args key script
                incr optionProbes
                foreach n [probe "$tail: $key options" $script] {
                    lappend engineOptions $n
                    if {$n ni $pageOptions} {
                        problem "$tail: option $n of $key is missing from the page"
                    }
                }
            }
            default { problem "$tail: unknown coverage directive \"$directive\"" }
        }
    }
    foreach e $entries {
        lassign $e line key method kind
        if {$kind eq "cmd" && $section ne "1" && ![llength [info commands $key]]} {
            problem "$tail:$line: command $key is on the page but the engine has none"
        }
    }
    if {$optionProbes} {
        foreach o $pageOptions {
            if {$o ni $engineOptions} {
                problem "$tail: option $o is on the page but no command of the engine lists it"
            }
        }
    }
}

# Tcl's and Tk's own packages: their manual is Tcl's and Tk's.
set tclOwn {Tcl Tk tk TclOO tcl::tommath http msgcat opt platform tcltest}

proc checkPackages {paths} {
    set covered $::tclOwn
    foreach path $paths {
        set text [pages::readText $path]
        # A page documents the package it is named after.
        lappend covered [lindex [pages::name $text] 0]
        foreach d [pages::coverage $text] {
            if {[lindex $d 0] in {require carried pending internal}} {
                lappend covered {*}[lrange $d 1 end]
            }
        }
    }
    catch {package require __no_such_package__}
    catch {::vorn::contrib}
    catch {package require __no_such_package__}
    foreach p [lsort [package names]] {
        if {$p ni $covered} {
            problem "package $p has no page"
        }
    }
}

if {[lindex $argv 0] eq "-packages"} {
    checkPackages [lrange $argv 1 end]
} else {
    foreach path $argv {
        if {[catch {checkPage $path} message]} {
            problem "[file tail $path]: $message"
        }
    }
}
exit [expr {$::problems ? 1 : 0}]
