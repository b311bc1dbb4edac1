# contrib.tcl -- the contributed libraries (argv: step work-directory ...):
#   load:      every package of contrib/jovtcl's index loads after
#              ::vorn::contrib, at the version the index declares
#   parseopts: a declared option table against a table of argument lists
#   checksum:  CRC-32 and Adler-32 of a file read and written through
#              `chan push`
lassign $argv step work
set argv [lrange $argv 2 end]
::vorn::contrib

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
}
