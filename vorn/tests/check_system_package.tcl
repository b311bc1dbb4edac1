# The system package: ::syscall::system hash and the process's ids.
source [file join [file dirname [info script]] harness.tcl]
load {} system

# lookup2 with initial value 0, as signed 32-bit results.
foreach {name script expected} {
    hashEmpty     {::syscall::system hash ""}             -1119235827
    hashHello     {::syscall::system hash "hello world"}  447289830
    hashAbbrev    {::syscall::system ha "hello world"}    447289830
} {
    check $name $script $expected
}
# Lengths around the 12-byte blocks must all differ (every tail byte counts).
set seen {}
for {set n 0} {$n <= 25} {incr n} {
    lappend seen [::syscall::system hash [string repeat a $n]]
}
check hashTails {llength [lsort -unique $seen]} 26
check hashBinary {::syscall::system hash [binary format H* 00ff00ff]} [::syscall::system hash "\x00\xff\x00\xff"]
check hashNotBytes {::syscall::system hash "\u0100"} {error {expected byte sequence but character 0 was 'Ā' (U+000100)}}

# The real ids of the process, as id(1) reports them.
foreach {option flag} {uid -u euid -u gid -g egid -g} {
    check $option [list ::syscall::system $option] [exec id $flag]
}
foreach {name script expected} {
    setUid      {::syscall::system uid 5}    {error {can't change user id}}
    setEuid     {::syscall::system euid 5}   {error {can't change effective user id}}
    setGid      {::syscall::system gid 5 6}  {error {can't change group id}}
    setEgid     {::syscall::system egid 0}   {error {can't change effective group id}}
    badUid      {::syscall::system uid x}    {error {invalid user id}}
    badEuid     {::syscall::system euid x}   {error {invalid user id}}
    badGid      {::syscall::system gid x}    {error {invalid group id}}
    badEgid     {::syscall::system egid 1.5} {error {invalid group id}}
    noOption    {::syscall::system}          {error {wrong # args: should be "::syscall::system option ?arg ...?"}}
    hashArgs    {::syscall::system hash}     {error {wrong # args: should be "::syscall::system hash string"}}
    badOption   {::syscall::system pid}      {error {bad option "pid": must be hash, uid, euid, gid, or egid}}
} {
    check $name $script $expected
}

# It reports process facts, so a safe interpreter cannot load it.
interp create -safe s
check safeRefused {s eval {load {} system}} {error *}
check safeNoCommand {s eval {info commands ::syscall::*}} {}
interp delete s

done
