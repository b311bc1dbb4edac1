# ico.tcl -- vorn::ico, in two steps (argv: step work-directory):
#   write: an icon with 16, 32 and 48 px images of known pixels (some
#          transparent) is written, read back and compared
#   exe:   the icon group of app.exe (made from that icon) is listed and
#          its images compared with the ones written
#   rewrite: a file written again reads as the new image
#   wide:  a 256 px image reads back with its size
#   depths: images of odd sizes at every depth read back the same, and
#          their pixels are listed in depths.txt for another reader
#   bad:   broken inputs fail with messages
package require vorn::ico
lassign $argv step work
# A 32-bit image of size n: a pattern of colours with a transparent corner.
proc image {n} {
    set rows {}
    for {set y 0} {$y < $n} {incr y} {
        set row {}
        for {set x 0} {$x < $n} {incr x} {
            if {$x + $y < 3} {
                lappend row ""
            } else {
                lappend row [format #%02x%02x%02x [expr {($x * 37 + $n) % 256}] [expr {($y * 53) % 256}] [expr {($x ^ $y) * 7 % 256}]]
            }
        }
        lappend rows $row
    }
    return $rows
}
set images [list [image 16] [image 32] [image 48]]
switch -- $step {
    write {
        ::vorn::ico::write $work/app.ico $images
        puts [::vorn::ico::icons $work/app.ico]
        set same {}
        foreach member [::vorn::ico::members $work/app.ico 0] image $images {
            lassign $member name w h bpp
            lassign [::vorn::ico::pixels $work/app.ico $name] pw ph rows
            lappend same "$w $h $bpp [expr {$rows eq $image}]"
        }
        puts [join $same ,]
    }
    exe {
        set groups [::vorn::ico::icons $work/app.exe]
        puts $groups
        set same {}
        foreach member [::vorn::ico::members $work/app.exe [lindex $groups 0]] image $images {
            lassign $member name w h bpp
            lassign [::vorn::ico::pixels $work/app.exe $name] pw ph rows
            lappend same "$name $w $h $bpp [expr {$rows eq $image}]"
        }
        puts [join $same ,]
    }
    rewrite {
        # The same file (named relative to the working directory) written
        # again with another image: what is read is the new image.
        cd $work
        ::vorn::ico::write again.ico [list [image 16]]
        set before [::vorn::ico::members again.ico 0]
        ::vorn::ico::write again.ico [list [image 32]]
        set after [::vorn::ico::members again.ico 0]
        lassign [::vorn::ico::pixels again.ico 0] pw ph rows
        puts "$before $after $pw $ph [expr {$rows eq [image 32]}]"
    }
    wide {
        # 256 px, which the icon directory writes as 0.
        ::vorn::ico::write $work/wide.ico [list [image 256]]
        set member [lindex [::vorn::ico::members $work/wide.ico 0] 0]
        lassign [::vorn::ico::pixels $work/wide.ico 0] pw ph rows
        puts "$member $pw $ph [expr {$rows eq [image 256]}]"
    }
    depths {
        set colours {#000000 #ffffff "" #ff0000 #0000ff #00ff80 #102030}
        set list [open $work/depths.txt w]
        foreach {w h bpp} {16 16 1 48 48 1 7 7 1 31 4 1 1 1 4 3 2 4 16 16 4 12 12 8 33 5 8 5 7 24 20 9 24 5 3 32 1 2 32} {
            set rows {}
            for {set y 0} {$y < $h} {incr y} {
                set row {}
                for {set x 0} {$x < $w} {incr x} {
                    lappend row [lindex $colours [expr {($x * 7 + $y * 3) % ($bpp == 1 ? 3 : 7)}]]
                }
                lappend rows $row
            }
            set file $work/d_${w}_${h}_$bpp.ico
            ::vorn::ico::write $file [list $rows] -bpp $bpp
            lassign [::vorn::ico::pixels $file 0] gw gh got
            if {"$gw $gh" ne "$w $h" || $got ne $rows} {
                puts "$file: read back $gw x $gh: $got"
            }
            puts $list "[file tail $file] [join [concat {*}[lmap row $rows {lmap p $row {expr {$p eq "" ? "-" : $p}}}]]]"
        }
        close $list
    }
    bad {
        foreach {label script} {
            truncated {::vorn::ico::icons $work/short.ico}
            notico {::vorn::ico::icons $work/text.ico}
            missing {::vorn::ico::icons $work/none.ico}
            shortexe {::vorn::ico::icons $work/short.exe}
            shortimage {::vorn::ico::icons $work/cut.ico}
            huge {::vorn::ico::pixels $work/huge.ico 0}
            png {::vorn::ico::members $work/png.ico 0}
            hugeexe {::vorn::ico::pixels $work/huge.exe 1}
            depth {::vorn::ico::write $work/x.ico $images -bpp 7}
            ragged {::vorn::ico::write $work/x.ico [list {{#000000 #000000} {#000000}}]}
        } {
            catch $script message
            puts "$label: [string map [list $work/ {}] $message]"
        }
        puts "kept [file exists $work/x.ico] [llength [glob -nocomplain $work/*.vorn-new]]"
    }
}
