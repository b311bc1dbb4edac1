# notifier.tcl -- the engine's event loop under load: many sockets at once
# (descriptors past 1024), fileevent on pipes and on a regular file, `after`
# timers in order while sockets are busy, a handler that removes another
# ready one, Thread workers each with a notifier of their own, and a wake-up
# from another thread. Run by check_engine_notifier.sh:
#     vorn notifier.tcl PAIRS MODE
# PAIRS socket pairs; MODE "epoll" (the engine's notifier) or "select"
# (Tcl's own, which cannot watch descriptors past 1024: the big socket case
# is then kept under that).
source [file join [file dirname [info script]] .. harness.tcl]
package require Thread

lassign $argv pairs mode

# The epoll instances the process holds (one per thread that has a
# notifier).
proc epollCount {} {
    set count 0
    foreach fd [glob -nocomplain -directory /proc/self/fd *] {
        if {![catch {file readlink $fd} target] && $target eq "anon_inode:\[eventpoll\]"} {
            incr count
        }
    }
    return $count
}

# Runs the event loop for ms milliseconds.
proc pause {ms} {
    after $ms {set ::pauseTick 1}
    vwait ::pauseTick
}

# Runs the event loop until the variable is set, or ms milliseconds (then it
# is "timeout"); its value.
proc waitFor {varName ms} {
    set id [after $ms [list set $varName timeout]]
    vwait $varName
    after cancel $id
    return [set $varName]
}

# ---- which notifier runs
if {$mode eq "epoll"} {
    check mainThreadEpoll {epollCount} 1
} else {
    check selectKept {epollCount} 0
}

# ---- echo over PAIRS socket pairs open at once
proc accept {sock addr port} {
    fconfigure $sock -blocking 0 -buffering line -translation lf
    fileevent $sock readable [list echo $sock]
    lappend ::served $sock
}
proc echo {sock} {
    if {[gets $sock line] >= 0} {
        puts $sock "echo $line"
    } elseif {[eof $sock]} {
        close $sock
    }
}
proc answer {sock i} {
    if {[gets $sock line] >= 0} {
        if {$line eq "echo hello $i"} {
            incr ::answered
        } else {
            lappend ::wrong $i $line
        }
        fileevent $sock readable {}
        if {$::answered + [llength $::wrong] / 2 == $::expected} {
            set ::echoDone 1
        }
    }
}

set served {}
set server [socket -server accept -myaddr 127.0.0.1 0]
set port [lindex [fconfigure $server -sockname] 2]
set clients {}
for {set i 0} {$i < $pairs} {incr i} {
    set c [socket 127.0.0.1 $port]
    fconfigure $c -blocking 0 -buffering line -translation lf
    lappend clients $c
    if {$i % 100 == 99} {
        update
    }
}
set rounds 0
while {[llength $served] < $pairs && [incr rounds] < 500} {
    pause 20
}
check allAccepted {llength $served} $pairs
# The highest descriptor in use: past 1024 when the pairs are many.
set highest 0
foreach fd [glob -nocomplain -directory /proc/self/fd *] {
    set highest [expr {max($highest, [file tail $fd])}]
}
if {$mode eq "epoll" && $pairs >= 600} {
    check descriptorsPast1024 {expr {$highest > 1024}} 1
}
set answered 0
set wrong {}
set expected $pairs
set i 0
foreach c $clients {
    fileevent $c readable [list answer $c $i]
    puts $c "hello $i"
    incr i
}
check allEchoed {list [waitFor ::echoDone 30000] $answered $wrong} [list 1 $pairs {}]
foreach c $clients {
    close $c
}
# The server side sees end of file on each and closes it.
set rounds 0
while {[llength [chan names sock*]] > 1 && [incr rounds] < 500} {
    pause 20
}
check serverSideClosed {llength [chan names sock*]} 1

# ---- fileevent on pipes and on a regular file
lassign [chan pipe] pr pw
fconfigure $pr -blocking 0
fconfigure $pw -buffering none
set pipeGot {}
fileevent $pr readable {
    append ::pipeGot [read $::pr]
    if {[string length $::pipeGot] >= 5} {set ::pipeDone 1}
}
after 20 {puts -nonewline $::pw hello}
check pipeReadable {list [waitFor ::pipeDone 5000] $pipeGot} {1 hello}
close $pr
close $pw
set child [open |[list sh -c {sleep 0.1; echo child}] r]
fconfigure $child -blocking 0
set childGot {}
fileevent $child readable {
    append ::childGot [read $::child]
    if {[eof $::child]} {set ::childDone 1}
}
check commandPipe {list [waitFor ::childDone 20000] [string trim $childGot]} {1 child}
close $child
# A regular file is always ready, as select() reports it.
set f [open [info script]]
fconfigure $f -blocking 0
set fileGot {}
fileevent $f readable {
    append ::fileGot [read $::f]
    if {[eof $::f]} {set ::fileDone 1}
}
check regularFile {list [waitFor ::fileDone 5000] [string length $fileGot]} \
    [list 1 [file size [info script]]]
close $f
lassign [chan pipe] wr ww
fconfigure $ww -blocking 0
fileevent $ww writable {set ::writeDone 1}
check pipeWritable {waitFor ::writeDone 5000} 1
close $wr
close $ww

# ---- a handler removing another that is ready in the same wait: the other
# runs no more; one installed anew in its place runs on a later wait.
lassign [chan pipe] r1 w1
lassign [chan pipe] r2 w2
foreach c [list $r1 $r2] {
    fconfigure $c -blocking 0
}
proc first {me other} {
    lappend ::fired first
    fileevent $other readable {}
    fileevent $other readable [list late $other]
    fileevent $me readable {}
}
proc late {me} {
    lappend ::fired late
    fileevent $me readable {}
    set ::lateDone 1
}
set fired {}
fileevent $r1 readable [list first $r1 $r2]
fileevent $r2 readable [list first $r2 $r1]
puts $w1 x; flush $w1
puts $w2 x; flush $w2
after 50
check removedInSameWait {list [waitFor ::lateDone 5000] $fired} {1 {first late}}
foreach c [list $r1 $w1 $r2 $w2] {
    close $c
}

# ---- timers in order while sockets keep the loop busy
# A ping sent back and forth between both ends of 50 connections for as
# long as the timers run.
proc bounce {sock} {
    if {[gets $sock line] >= 0} {
        incr ::bounces
        if {$::bouncing} {
            puts $sock $line
        }
    } elseif {[eof $sock]} {
        close $sock
    }
}
proc acceptBounce {sock addr port} {
    fconfigure $sock -blocking 0 -buffering line -translation lf
    fileevent $sock readable [list bounce $sock]
}
set bounceServer [socket -server acceptBounce -myaddr 127.0.0.1 0]
set busy {}
set bouncing 1
set bounces 0
for {set i 0} {$i < 50} {incr i} {
    set c [socket 127.0.0.1 [lindex [fconfigure $bounceServer -sockname] 2]]
    fconfigure $c -blocking 0 -buffering line -translation lf
    fileevent $c readable [list bounce $c]
    lappend busy $c
}
update
foreach c $busy {
    puts $c ping
}
set fires {}
set start [clock milliseconds]
foreach delay {200 20 140 60 180 100 40 160 120 80} {
    after $delay [list apply {{delay start} {
        lappend ::fires [list $delay [expr {[clock milliseconds] - $start}]]
    }} $delay $start]
}
after 260 {set ::timersDone 1}
vwait ::timersDone
set bouncing 0
set order {}
set lateness 0
foreach f $fires {
    lassign $f delay at
    lappend order $delay
    if {$at < $delay} {
        lappend early $f
    }
    set lateness [expr {max($lateness, $at - $delay)}]
}
check socketsBusy {expr {$bounces > 100}} 1
check timersInOrder {set order} {20 40 60 80 100 120 140 160 180 200}
check timersNotEarly {info exists early} 0
check timersOnTime {expr {$lateness < 500}} 1
foreach c $busy {
    close $c
}
pause 50
close $bounceServer
close $server

# ---- Thread workers: each with a notifier of its own, talking through
# thread::send while each also serves a socket of its own.
set before [epollCount]
set main [thread::id]
set workers {}
for {set i 0} {$i < 3} {incr i} {
    lappend workers [thread::create {
        proc roundTrip {} {
            set srv [socket -server {apply {{s a p} {
                fconfigure $s -buffering line -blocking 0
                fileevent $s readable [list apply {{s} {
                    if {[gets $s l] >= 0} {puts $s "re $l"}
                }} $s]
            }}} -myaddr 127.0.0.1 0]
            set c [socket 127.0.0.1 [lindex [fconfigure $srv -sockname] 2]]
            fconfigure $c -buffering line -blocking 0
            fileevent $c readable [list apply {{c} {
                if {[gets $c l] >= 0} {set ::got $l}
            }} $c]
            puts $c "from [thread::id]"
            set t [after 5000 {set ::got timeout}]
            vwait ::got
            after cancel $t
            close $c
            close $srv
            return $::got
        }
        thread::wait
    }]
}
if {$mode eq "epoll"} {
    check notifierPerWorker {expr {[epollCount] - $before}} 3
}
lassign $workers a b c
# a asks b, b asks c, c answers the main thread: each waits in vwait.
thread::send -async $a [list apply {{b c main} {
    thread::send -async $b [list apply {{c main} {
        set r [roundTrip]
        thread::send -async $c [list apply {{r main} {
            thread::send -async $main [list set ::chain [list $r [roundTrip]]]
        }} $r $main]
    }} $c $main]
}} $b $c $main]
set expectChain [list "re from $b" "re from $c"]
check threadChain {waitFor ::chain 10000} $expectChain

# ---- a wake-up from another thread ends a vwait at once: nothing else
# would end it for ten seconds.
thread::send -async $a [list after 200 [list thread::send -async $main {set ::woken [clock milliseconds]}]]
set t0 [clock milliseconds]
set woken [waitFor ::woken 10000]
check alertWakes {expr {$woken ne "timeout" && $woken - $t0 < 1000}} 1
foreach w $workers {
    thread::release $w
}
done
