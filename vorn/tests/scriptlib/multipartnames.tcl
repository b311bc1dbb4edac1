# multipartnames.tcl -- the name and file name of each part of a form body
# (argv: body-file content-type), one part a line, each as the hex of its
# UTF-8 bytes ("-" when empty), or "error: message".
lassign $argv file type
::vorn::contrib
package require quenrod::network
set chan [open $file rb]
set body [read $chan]
close $chan
if {[catch {quenrod::network::cgi multipart $body $type} parts]} {
    puts "error: $parts"
    exit
}
foreach part $parts {
    set line {}
    foreach key {name filename} {
        binary scan [encoding convertto utf-8 [dict get $part $key]] H* hex
        if {$hex eq ""} {
            set hex -
        }
        lappend line $hex
    }
    puts [join $line " "]
}
