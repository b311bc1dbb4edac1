# utils.tcl -- quenrod::utils: archives, source compaction, SVG and a
# read-only virtual file system.
#
#   quenrod::utils::tar list file            the members (name type size mode link)
#   quenrod::utils::tar extract file dir     extracts inside dir, never outside
#   quenrod::utils::tar read file            dictionary name -> data of the files
#   quenrod::utils::zipwriter new file       add, addfile, close: a ZIP archive
#   quenrod::utils::compact tcl|c text       source without comments and blank lines
#   quenrod::utils::svg new width height     an SVG document drawn by methods
#   quenrod::utils::vfs mount|unmount|...    a tree of files held in memory

package require Tcl 8.6
package require quenrod::base

namespace eval ::quenrod::utils {}

# ---- tar reader -------------------------------------------------------------

namespace eval ::quenrod::utils::tar {
    namespace export list extract read
    namespace ensemble create
}

# A numeric header field: octal digits (ending in a space or NUL) or GNU's
# base-256 form (first byte with the high bit set).
proc ::quenrod::utils::tar::Number {field what} {
    binary scan $field c first
    if {$first < 0 && ($first & 0xff) == 0x80} {
        set value 0
        binary scan [string range $field 1 end] cu* bytes
        foreach byte $bytes {
            set value [expr {($value << 8) | $byte}]
        }
        return $value
    }
    set text [string trim [string map [::list \0 " "] $field]]
    if {$text eq ""} {
        return 0
    }
    if {![regexp {^[0-7]+$} $text]} {
        return -code error -errorcode {QUENROD TAR HEADER} "bad tar header: $what field \"$text\" is not a number"
    }
    return [scan $text %llo]
}

# A text header field: the bytes before the first NUL.
proc ::quenrod::utils::tar::Text {field} {
    set end [string first \0 $field]
    if {$end >= 0} {
        set field [string range $field 0 $end-1]
    }
    return [encoding convertfrom utf-8 $field]
}

# Calls command with each member's dictionary (name type size mode mtime
# link) and, for regular files, its data; stops at the end-of-archive
# blocks. Types: file, dir, symlink, hardlink, other.
proc ::quenrod::utils::tar::Walk {file command {wantData 1}} {
    set chan [open $file rb]
    try {
        set longname ""
        set longlink ""
        set pax {}
        set offset 0
        set size [file size $file]
        while 1 {
            set header [::read $chan 512]
            if {[string length $header] == 0} {
                break
            }
            if {[string length $header] < 512} {
                return -code error -errorcode {QUENROD TAR TRUNCATED} "bad tar archive: truncated header at offset $offset"
            }
            incr offset 512
            if {$header eq [string repeat \0 512]} {
                break
            }
            set stored [Number [string range $header 148 155] checksum]
            binary scan [string replace $header 148 155 "        "] cu* bytes
            if {[tcl::mathop::+ {*}$bytes] != $stored} {
                return -code error -errorcode {QUENROD TAR CHECKSUM} "bad tar archive: header checksum wrong at offset [expr {$offset - 512}]"
            }
            set name [Text [string range $header 0 99]]
            set mode [Number [string range $header 100 107] mode]
            set length [Number [string range $header 124 135] size]
            set mtime [Number [string range $header 136 147] mtime]
            set flag [string index $header 156]
            set link [Text [string range $header 157 256]]
            if {[string range $header 257 261] eq "ustar"} {
                set prefix [Text [string range $header 345 499]]
                if {$prefix ne "" && $flag ni {L K}} {
                    set name $prefix/$name
                }
            }
            if {$offset + $length > $size} {
                return -code error -errorcode {QUENROD TAR TRUNCATED} "bad tar archive: member \"$name\" runs past the end"
            }
            set padded [expr {($length + 511) / 512 * 512}]
            # Headers that describe the next member.
            if {$flag in {L K x g}} {
                if {$length > 1048576} {
                    return -code error -errorcode {QUENROD TAR HEADER} "bad tar archive: extended header of $length bytes"
                }
                set data [::read $chan $padded]
                incr offset $padded
                set data [string range $data 0 $length-1]
                switch -- $flag {
                    L { set longname [Text $data] }
                    K { set longlink [Text $data] }
                    x { set pax [Pax $data] }
                }
                continue
            }
            if {$longname ne ""} { set name $longname }
            if {$longlink ne ""} { set link $longlink }
            if {[dict exists $pax path]} { set name [dict get $pax path] }
            if {[dict exists $pax linkpath]} { set link [dict get $pax linkpath] }
            if {[dict exists $pax size]} {
                set length [dict get $pax size]
                if {![regexp {^[0-9]{1,18}$} $length] || $offset + $length > $size} {
                    return -code error -errorcode {QUENROD TAR HEADER} "bad tar archive: member \"$name\" has a bad size"
                }
            }
            set longname ""
            set longlink ""
            set pax {}
            switch -- $flag {
                0 - \0 - 7 { set type file }
                5 { set type dir }
                2 { set type symlink }
                1 { set type hardlink }
                default { set type other }
            }
            if {$type eq "file" && [string index $name end] eq "/"} {
                set type dir
            }
            set padded [expr {($length + 511) / 512 * 512}]
            set member [dict create name [string trimright $name /] type $type size $length \
                            mode $mode mtime $mtime link $link]
            if {$type eq "file" && $wantData} {
                set data [::read $chan $padded]
                if {[string length $data] < $length} {
                    return -code error -errorcode {QUENROD TAR TRUNCATED} "bad tar archive: member \"$name\" runs past the end"
                }
                uplevel 1 [linsert $command end $member [string range $data 0 $length-1]]
            } else {
                seek $chan $padded current
                uplevel 1 [linsert $command end $member ""]
            }
            incr offset $padded
        }
    } finally {
        close $chan
    }
}

# The records of a pax extended header ("<length> key=value\n" each). The
# lengths count bytes, so the records are cut from the bytes as read and
# only then decoded from UTF-8 (names and link targets in other scripts
# than ASCII, as GNU tar and python's tarfile write them).
proc ::quenrod::utils::tar::Pax {data} {
    set result {}
    while {$data ne ""} {
        if {![regexp {^(\d{1,12}) } $data -> length] || $length <= [string length "$length "] ||
            $length > [string length $data] || [string index $data $length-1] ne "\n"} {
            return -code error -errorcode {QUENROD TAR HEADER} "bad tar archive: malformed extended header"
        }
        set record [string range $data [string length "$length "] $length-2]
        set eq [string first = $record]
        if {$eq > 0} {
            dict set result [encoding convertfrom utf-8 [string range $record 0 $eq-1]] \
                [encoding convertfrom utf-8 [string range $record $eq+1 end]]
        }
        set data [string range $data $length end]
    }
    return $result
}

# The members of a tar file, each a dictionary (name type size mode mtime
# link), in archive order.
proc ::quenrod::utils::tar::list {file} {
    set members {}
    Walk $file {apply {{member data} {upvar 1 members members; lappend members $member}}} 0
    return $members
}

# The regular files of a tar file: a dictionary name -> data.
proc ::quenrod::utils::tar::read {file} {
    set files [dict create]
    Walk $file {apply {{member data} {
        upvar 1 files files
        if {[dict get $member type] eq "file"} {
            dict set files [dict get $member name] $data
        }
    }}}
    return $files
}

# A member's name as a path inside dir, refused when it is absolute, goes
# up with "..", or passes through a symbolic link.
proc ::quenrod::utils::tar::Inside {dir name} {
    set parts [lsearch -all -inline -not -exact [split $name /] ""]
    if {[string index $name 0] eq "/" || ".." in $parts || [llength $parts] == 0} {
        return -code error -errorcode {QUENROD TAR PATH} "refusing tar member \"$name\": outside the destination"
    }
    set parts [lsearch -all -inline -not -exact $parts .]
    set path $dir
    foreach part [lrange $parts 0 end-1] {
        set path [file join $path $part]
        if {![catch {file type $path} type] && $type eq "link"} {
            return -code error -errorcode {QUENROD TAR PATH} "refusing tar member \"$name\": passes through a symbolic link"
        }
    }
    return [file join $dir {*}$parts]
}

# Extracts a tar file into dir (made when missing): directories, files
# with their permission bits and times, symbolic and hard links. Members
# outside dir are refused; a failure leaves no half-written file.
proc ::quenrod::utils::tar::extract {file dir} {
    file mkdir $dir
    set dir [file normalize $dir]
    set dirs {}
    Walk $file [::list apply {{dir member data} {
        upvar 1 dirs dirs
        set path [::quenrod::utils::tar::Inside $dir [dict get $member name]]
        set mode [expr {[dict get $member mode] & 0o7777}]
        switch -- [dict get $member type] {
            dir {
                file mkdir $path
                lappend dirs $path $mode [dict get $member mtime]
            }
            file {
                file mkdir [file dirname $path]
                if {![catch {file type $path} type] && $type eq "link"} { file delete $path }
            }
            symlink {
                file mkdir [file dirname $path]
                if {![catch {file type $path}]} { file delete $path }
                # Tcl's file link refuses targets that do not exist (yet).
                if {[catch {file link -symbolic $path [dict get $member link]}]} {
                    exec ln -s -- [dict get $member link] $path
                }
            }
            hardlink {
                set target [::quenrod::utils::tar::Inside $dir [dict get $member link]]
                file mkdir [file dirname $path]
                if {![catch {file type $path}]} { file delete $path }
                file link -hard $path $target
            }
        }
        if {[dict get $member type] eq "file"} {
            set temp $path.tar-part
            set chan [open $temp wb]
            try {
                puts -nonewline $chan $data
                close $chan
                file attributes $temp -permissions [format %04o $mode]
                file mtime $temp [dict get $member mtime]
                file rename -force $temp $path
            } on error {message options} {
                # The write's failure is reported; the channel may be
                # closed already.
                catch {close $chan}
                file delete $temp
                return -options $options $message
            }
        }
    }} $dir]
    # Directory times and modes last: their files changed them meanwhile.
    for {set i [expr {[llength $dirs] - 3}]} {$i >= 0} {incr i -3} {
        lassign [lrange $dirs $i $i+2] path mode mtime
        # As tar -x without --same-owner as root: a directory whose mode or
        # time cannot be set (another owner, a read-only mount) is
        # extracted all the same.
        catch {file attributes $path -permissions [format %04o $mode]}
        catch {file mtime $path $mtime}
    }
    return
}

# ---- ZIP writer -------------------------------------------------------------

# Writes a ZIP archive: members stored or deflated, with CRC-32, sizes and
# DOS times, then the central directory. The archive is written to a
# temporary file beside the target and renamed on close, so a failure
# leaves no partial archive.
oo::class create ::quenrod::utils::zipwriter {
    variable path temp chan entries names
    # file: the archive to write; -method deflate (the default) or store.
    constructor {file args} {
        set path [file normalize $file]
        set temp $path.zip-part
        set chan [open $temp wb]
        set entries {}
        set names [dict create]
    }
    destructor {
        if {$chan ne ""} {
            # An archive never closed is abandoned: its part file goes,
            # and a destructor has no caller to report to.
            catch {close $chan}
            catch {file delete $temp}
        }
    }
    # Adds a member with the given bytes. Options: -method store|deflate
    # (deflate unless it does not make the data smaller), -mtime seconds.
    method add {name data args} {
        set o [::quenrod::parseopts {-method {enum deflate store} deflate -mtime integer -1} $args]
        if {$chan eq ""} {
            return -code error "the archive is closed"
        }
        set name [string trimleft [string map {\\ /} $name] /]
        if {$name eq "" || [dict exists $names $name]} {
            return -code error "bad member name \"$name\": empty or already added"
        }
        set data [encoding convertto iso8859-1 $data]
        set mtime [dict get $o -mtime]
        if {$mtime < 0} {
            set mtime [clock seconds]
        }
        set crc [zlib crc32 $data]
        set method 0
        set body $data
        if {[dict get $o -method] eq "deflate" && $data ne ""} {
            set packed [zlib deflate $data 9]
            if {[string length $packed] < [string length $data]} {
                set method 8
                set body $packed
            }
        }
        if {[string length $body] >= 0xffffffff || [string length $data] >= 0xffffffff} {
            return -code error "member \"$name\" is too large for a ZIP archive without ZIP64"
        }
        lassign [my DosTime $mtime] dostime dosdate
        set rawname [encoding convertto utf-8 $name]
        set offset [tell $chan]
        set flags [expr {[regexp {[^\x00-\x7f]} $name] ? 0x800 : 0}]
        puts -nonewline $chan [binary format isssssiiiss 0x04034b50 20 $flags $method $dostime $dosdate \
                                   $crc [string length $body] [string length $data] [string length $rawname] 0]
        puts -nonewline $chan $rawname
        puts -nonewline $chan $body
        dict set names $name 1
        lappend entries [list $rawname $flags $method $dostime $dosdate $crc [string length $body] \
                             [string length $data] $offset]
        return
    }
    # Adds a directory member (its name ends with a slash).
    method adddir {name args} {
        my add [string trimright $name /]/ "" -method store {*}$args
    }
    # Adds a file from disk under a member name, with the file's time.
    method addfile {name file args} {
        set in [open $file rb]
        try {
            set data [read $in]
        } finally {
            close $in
        }
        my add $name $data -mtime [file mtime $file] {*}$args
    }
    # Writes the central directory, closes and renames the archive into
    # place, and returns its path.
    method close {} {
        if {$chan eq ""} {
            return -code error "the archive is closed"
        }
        set start [tell $chan]
        foreach entry $entries {
            lassign $entry rawname flags method dostime dosdate crc csize usize offset
            set external [expr {[string index $rawname end] eq "/" ? (0o40755 << 16) | 0x10 : (0o100644 << 16)}]
            puts -nonewline $chan [binary format issssssiiisssssii 0x02014b50 [expr {(3 << 8) | 20}] 20 $flags \
                                       $method $dostime $dosdate $crc $csize $usize [string length $rawname] \
                                       0 0 0 0 $external $offset]
            puts -nonewline $chan $rawname
        }
        set size [expr {[tell $chan] - $start}]
        if {[llength $entries] > 0xffff || $start > 0xffffffff} {
            return -code error "too many members for a ZIP archive without ZIP64"
        }
        puts -nonewline $chan [binary format issssiis 0x06054b50 0 0 [llength $entries] [llength $entries] \
                                   $size $start 0]
        ::close $chan
        set chan ""
        file rename -force $temp $path
        return $path
    }
    method DosTime {seconds} {
        lassign [clock format $seconds -format "%Y %m %d %H %M %S"] y mo d h mi s
        scan "$y $mo $d $h $mi $s" "%d %d %d %d %d %d" y mo d h mi s
        if {$y < 1980} {
            lassign {1980 1 1 0 0 0} y mo d h mi s
        }
        return [list [expr {($h << 11) | ($mi << 5) | ($s / 2)}] [expr {(($y - 1980) << 9) | ($mo << 5) | $d}]]
    }
}
# ---- Source compaction -------------------------------------------------

# Returns the source without its comments and blank lines, the code
# unchanged: "tcl" or "c".
proc ::quenrod::utils::compact {language text} {
    switch -- $language {
        tcl { return [CompactTcl $text] }
        c { return [CompactC $text] }
    }
    return -code error "bad language \"$language\": must be c or tcl"
}

# A Tcl line that starts with "#" is a comment when it begins a command:
# the text since the innermost open brace (a body, parsed as a script) or
# since the start is a complete script. Lines that continue a comment go
# with it. Comments with unbalanced braces stay (the braces count for the
# word around them), and so do blank lines inside an unfinished command
# (they may be data of a string).
proc ::quenrod::utils::CompactTcl {text} {
    set kept {}
    set opens {}
    set out ""
    set comment 0
    foreach line [split $text \n] {
        if {$comment} {
            set comment [regexp {(^|[^\\])(\\\\)*\\$} $line]
            continue
        }
        set trimmed [string trim $line]
        set start [expr {[llength $opens] ? [lindex $opens end] + 1 : 0}]
        set boundary [info complete [string range $out $start end]]
        if {$boundary && $trimmed eq ""} {
            continue
        }
        if {$boundary && [string index $trimmed 0] eq "#" && [Balanced $line]} {
            set comment [regexp {(^|[^\\])(\\\\)*\\$} $line]
            continue
        }
        set base [string length $out]
        append out $line \n
        # Braces as the word around a body counts them: all of them but the
        # escaped ones.
        set i -1
        foreach char [split $line ""] {
            incr i
            if {$char eq "\\"} {
                set skip [expr {$i + 1}]
                continue
            }
            if {[info exists skip] && $skip == $i} {
                unset skip
                continue
            }
            if {$char eq "\{"} {
                lappend opens [expr {$base + $i}]
            } elseif {$char eq "\}"} {
                set opens [lrange $opens 0 end-1]
            }
        }
        unset -nocomplain skip
    }
    if {![info complete $out]} {
        # The tracking went wrong somewhere: better the source unchanged.
        return $text
    }
    return $out
}

proc ::quenrod::utils::Balanced {line} {
    set line [regsub -all {\\.} $line ""]
    return [expr {[regexp -all \{ $line] == [regexp -all \} $line]}]
}

# C and C++: comments out of code, strings and character literals kept,
# blank lines and trailing spaces dropped. A comment between tokens leaves
# a space so that the tokens stay apart.
proc ::quenrod::utils::CompactC {text} {
    set out ""
    set n [string length $text]
    set i 0
    while {$i < $n} {
        set c [string index $text $i]
        set pair [string range $text $i $i+1]
        if {$pair eq "/*"} {
            set end [string first */ $text [expr {$i + 2}]]
            if {$end < 0} {
                return -code error "unterminated comment in C source"
            }
            append out " "
            set i [expr {$end + 2}]
        } elseif {$pair eq "//"} {
            # To the end of the line, with backslash continuations.
            while {$i < $n} {
                set nl [string first \n $text $i]
                if {$nl < 0} {
                    set i $n
                    break
                }
                if {[string index $text $nl-1] eq "\\"} {
                    set i [expr {$nl + 1}]
                    continue
                }
                set i $nl
                break
            }
        } elseif {$c eq "\"" || $c eq "'"} {
            set j [expr {$i + 1}]
            while {$j < $n && [string index $text $j] ne $c} {
                if {[string index $text $j] eq "\\"} {
                    incr j
                }
                incr j
            }
            append out [string range $text $i $j]
            set i [expr {$j + 1}]
        } else {
            set next [string first / $text $i]
            set q1 [string first \" $text $i]
            set q2 [string first ' $text $i]
            set stop $n
            foreach p [list $next $q1 $q2] {
                if {$p >= 0 && $p < $stop} {
                    set stop $p
                }
            }
            if {$stop == $i} {
                append out $c
                incr i
            } else {
                append out [string range $text $i $stop-1]
                set i $stop
            }
        }
    }
    set lines {}
    foreach line [split $out \n] {
        set line [string trimright $line]
        if {$line ne ""} {
            lappend lines $line
        }
    }
    return [join $lines \n]\n
}

# ---- SVG writer -----------------------------------------------------------

# An SVG document built by drawing methods; every attribute value and text
# is escaped. Attributes are given as name value pairs after the geometry.
oo::class create ::quenrod::utils::svg {
    variable width height items
    constructor {w h} {
        if {![string is double -strict $w] || ![string is double -strict $h] || $w <= 0 || $h <= 0} {
            return -code error "expected a positive width and height but got \"$w\" and \"$h\""
        }
        set width $w
        set height $h
        set items {}
    }
    method rect {x y w h args} { my Element rect [list x $x y $y width $w height $h {*}$args] }
    method circle {cx cy r args} { my Element circle [list cx $cx cy $cy r $r {*}$args] }
    method line {x1 y1 x2 y2 args} { my Element line [list x1 $x1 y1 $y1 x2 $x2 y2 $y2 {*}$args] }
    method polyline {points args} { my Element polyline [list points [my Points $points] {*}$args] }
    method polygon {points args} { my Element polygon [list points [my Points $points] {*}$args] }
    method path {d args} { my Element path [list d $d {*}$args] }
    method text {x y string args} { my Element text [list x $x y $y {*}$args] $string }
    # The document as text.
    method xml {} {
        set out "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        append out "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"$width\" height=\"$height\" viewBox=\"0 0 $width $height\">\n"
        foreach item $items {
            append out "  $item\n"
        }
        append out "</svg>\n"
        return $out
    }
    # Writes the document to a file (UTF-8).
    method write {file} {
        set chan [open $file w]
        try {
            fconfigure $chan -encoding utf-8
            puts -nonewline $chan [my xml]
        } finally {
            close $chan
        }
    }
    method Points {points} {
        if {[llength $points] % 2} {
            return -code error "expected an even number of coordinates"
        }
        set out {}
        foreach {x y} $points {
            lappend out $x,$y
        }
        return [join $out " "]
    }
    method Element {tag attributes {content ""}} {
        if {[llength $attributes] % 2} {
            return -code error "attributes must be name value pairs"
        }
        set out "<$tag"
        foreach {name value} $attributes {
            set name [string trimleft $name -]
            if {![regexp {^[A-Za-z_:][-A-Za-z0-9_:.]*$} $name]} {
                return -code error "bad attribute name \"$name\""
            }
            append out " $name=\"[::quenrod::utils::Escape $value]\""
        }
        if {$tag eq "text"} {
            append out ">[::quenrod::utils::Escape $content]</$tag>"
        } else {
            append out "/>"
        }
        lappend items $out
        return
    }
}

proc ::quenrod::utils::Escape {text} {
    return [string map {& &amp; < &lt; > &gt; \" &quot; ' &#39;} $text]
}

# ---- Virtual file system ----------------------------------------------------

# Read-only trees of files held in memory, mounted at a path of their own
# (nothing of the real file system changes): from a dictionary path ->
# data (nested paths with "/") or from a tar file.
namespace eval ::quenrod::utils::vfs {
    namespace export mount unmount mounts exists isfile isdirectory read open glob size
    namespace ensemble create
    # mount point -> dictionary relative path -> data ("" data with a
    # directory flag in dirs)
    variable files [dict create]
    variable dirs [dict create]
}

# Mounts a dictionary (-dict) or a tar file (-tar) at point.
proc ::quenrod::utils::vfs::mount {kind source point} {
    variable files
    variable dirs
    set point [Clean $point]
    switch -- $kind {
        -dict {
            if {[catch {dict size $source}]} {
                return -code error "expected a dictionary of paths and data"
            }
            set tree $source
        }
        -tar {
            set tree [::quenrod::utils::tar read $source]
        }
        default {
            return -code error "bad kind \"$kind\": must be -dict or -tar"
        }
    }
    set clean [dict create]
    set folders [dict create "" 1]
    dict for {path data} $tree {
        set path [string trim [Clean /$path] /]
        if {$path eq ""} continue
        dict set clean $path $data
        set parts [split $path /]
        for {set i 0} {$i < [llength $parts] - 1} {incr i} {
            dict set folders [join [lrange $parts 0 $i] /] 1
        }
    }
    dict set files $point $clean
    dict set dirs $point $folders
    return $point
}

proc ::quenrod::utils::vfs::unmount {point} {
    variable files
    variable dirs
    set point [Clean $point]
    if {![dict exists $files $point]} {
        return -code error "nothing is mounted at \"$point\""
    }
    dict unset files $point
    dict unset dirs $point
    return
}

proc ::quenrod::utils::vfs::mounts {} {
    variable files
    return [dict keys $files]
}

# A path without ".", "..", doubled or trailing slashes, absolute.
proc ::quenrod::utils::vfs::Clean {path} {
    set out {}
    foreach part [split $path /] {
        switch -- $part {
            "" - . {}
            .. { set out [lrange $out 0 end-1] }
            default { lappend out $part }
        }
    }
    return /[join $out /]
}

# The mount point and relative path of a path, or an error.
proc ::quenrod::utils::vfs::Find {path} {
    variable files
    set path [Clean $path]
    set best ""
    foreach point [dict keys $files] {
        if {($path eq $point || [string match $point/* $path] || $point eq "/") &&
            [string length $point] >= [string length $best]} {
            set best $point
        }
    }
    if {$best eq ""} {
        return -code error "no file system mounted for \"$path\""
    }
    return [list $best [string trimleft [string range $path [string length $best] end] /]]
}

proc ::quenrod::utils::vfs::isfile {path} {
    variable files
    if {[catch {Find $path} found]} { return 0 }
    lassign $found point rel
    return [dict exists $files $point $rel]
}

proc ::quenrod::utils::vfs::isdirectory {path} {
    variable dirs
    if {[catch {Find $path} found]} { return 0 }
    lassign $found point rel
    return [dict exists $dirs $point $rel]
}

proc ::quenrod::utils::vfs::exists {path} {
    expr {[isfile $path] || [isdirectory $path]}
}

proc ::quenrod::utils::vfs::read {path} {
    variable files
    lassign [Find $path] point rel
    if {![dict exists $files $point $rel]} {
        return -code error "couldn't open \"$path\": no such file"
    }
    return [dict get $files $point $rel]
}

proc ::quenrod::utils::vfs::size {path} {
    string length [read $path]
}

# A read-only channel over a file's data (binary).
proc ::quenrod::utils::vfs::open {path} {
    set data [read $path]
    set reader [::quenrod::utils::vfs::Reader new $data]
    set chan [chan create read $reader]
    fconfigure $chan -translation binary
    return $chan
}

# The names in a directory matching a pattern, as full paths.
proc ::quenrod::utils::vfs::glob {dir {pattern *}} {
    variable files
    variable dirs
    lassign [Find $dir] point rel
    if {![dict exists $dirs $point $rel]} {
        return -code error "no such directory \"$dir\""
    }
    set prefix [expr {$rel eq "" ? "" : "$rel/"}]
    set names {}
    foreach path [concat [dict keys [dict get $files $point]] [dict keys [dict get $dirs $point]]] {
        if {$path eq "" || ![string match $prefix* $path]} continue
        set tail [string range $path [string length $prefix] end]
        if {[string first / $tail] >= 0 || ![string match $pattern $tail]} continue
        lappend names [string trimright $point /]/$prefix$tail
    }
    return [lsort -unique $names]
}

oo::class create ::quenrod::utils::vfs::Reader {
    variable data offset
    constructor {bytes} {
        set data $bytes
        set offset 0
    }
    method initialize {chan mode} { return {initialize finalize watch read seek} }
    method finalize {chan} { my destroy }
    method watch {chan events} {}
    method read {chan count} {
        set chunk [string range $data $offset [expr {$offset + $count - 1}]]
        incr offset [string length $chunk]
        return $chunk
    }
    method seek {chan off base} {
        switch -- $base {
            start { set new $off }
            current { set new [expr {$offset + $off}] }
            end { set new [expr {[string length $data] + $off}] }
        }
        if {$new < 0} {
            return -code error "invalid argument"
        }
        set offset $new
        return $offset
    }
}

package provide quenrod::utils 1.0
