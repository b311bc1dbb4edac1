# contrib.tcl -- the contributed libraries (argv: step work-directory ...):
#   load:      every package of contrib/jovtcl's index loads after
#              ::vorn::contrib, at the version the index declares
#   parseopts: a declared option table against a table of argument lists
#   checksum:  CRC-32 and Adler-32 of a file read and written through
#              `chan push`
#   tarlist, tarextract: a tar file's members (name type link), extracted
#   zip:       a ZIP archive of a directory's files, deflated and stored
#   compact:   Tcl files compacted into another directory (argv: from to)
#   json:      json2dict on a table of inputs with the json package of a
#              directory (argv: dir)
#   svg:       a chart of escaped texts and shapes written to a file
lassign $argv step work
set argv [lrange $argv 2 end]
# The json step also runs under tclsh8.6, as the oracle.
if {[namespace which ::vorn::contrib] ne ""} {
    ::vorn::contrib
}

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
    tarlist {
        package require quenrod::utils
        foreach member [quenrod::utils::tar list [lindex $argv 0]] {
            puts [dict get $member name]
        }
    }
    tarextract {
        package require quenrod::utils
        quenrod::utils::tar extract {*}$argv
    }
    zip {
        package require quenrod::utils
        lassign $argv archive dir
        set zip [quenrod::utils::zipwriter new $archive]
        set i 0
        foreach path [lsort [glob -directory $dir -tails *]] {
            if {[file isdirectory $dir/$path]} {
                $zip adddir $path
                foreach inner [lsort [glob -nocomplain -directory $dir/$path -tails *]] {
                    $zip addfile $path/$inner $dir/$path/$inner
                }
            } else {
                $zip addfile $path $dir/$path -method [lindex {deflate store} [expr {[incr i] % 2}]]
            }
        }
        $zip close
        $zip destroy
        # An archive left unclosed leaves nothing behind.
        set broken [quenrod::utils::zipwriter new $work/broken.zip]
        $broken add a.txt abc
        $broken destroy
        puts [file exists $work/broken.zip][llength [glob -nocomplain $work/broken.zip*]]
    }
    compact {
        package require quenrod::utils
        lassign $argv from to
        file mkdir $to
        foreach path [glob -directory $from *.tcl] {
            set in [open $path]
            set text [read $in]
            close $in
            set out [open [file join $to [file tail $path]] w]
            puts -nonewline $out [quenrod::utils::compact tcl $text]
            close $out
        }
    }
    json {
        set auto_path [linsert $auto_path 0 [lindex $argv 0]]
        package require json
        foreach text {
            {{"a": 1, "b": [1, 2, {"c": null}]}}
            {[true, false, null, -1.5e3, "x\u00e9\n\"y\""]}
            {"just a string"}
            {{"nested": {"deep": {"deeper": [[], {}]}}}}
            {{"unicode": "\u263a \ud83d\ude00"}}
            {[1, 2,]}
            {{"a" 1}}
            {}
            {[1e400, 0.1, 123456789012345678901234567890]}
        } {
            if {[catch {json::json2dict $text} result]} {
                set result "error"
            }
            puts $result
        }
        puts [json::many-json2dict {[1] {"a": 2} "s"}]
    }
    svg {
        package require quenrod::utils
        set svg [quenrod::utils::svg new 320 200]
        $svg rect 0 0 320 200 fill white
        $svg polyline {10 190 60 120 110 150 160 40 210 90 260 20 310 60} fill none stroke #1060c0 stroke-width 3
        $svg circle 160 40 6 fill red
        $svg line 10 190 310 190 stroke black
        $svg text 20 30 {load <script>alert(1)</script> & "more"} font-size 14 font-family sans-serif
        $svg write $work/chart.svg
    }
}
