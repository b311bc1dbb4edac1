# vkit.tcl -- kit tools: wrap a directory into a ZIP kit (optionally after a
# runtime executable, optionally encrypted), unwrap a kit into a directory,
# and list its members. Kits are plain ZIP archives whose main.tcl is the
# entry; an encrypted kit is the ZIP image encrypted block by block with
# vorn::crypto and followed by the "QZVF" trailer.

namespace eval ::vorn::kit {
    namespace export wrap unwrap list convert
}

# The DOS time and date words of a file time.
proc ::vorn::kit::DosTime {seconds} {
    lassign [clock format $seconds -format {%Y %m %d %H %M %S}] year month day hour minute second
    scan "$year $month $day $hour $minute $second" {%d %d %d %d %d %d} year month day hour minute second
    if {$year < 1980} {
        return {0 33}
    }
    if {$year > 2107} {
        # The last date a DOS date word can hold.
        return [::list [expr {(23 << 11) | (59 << 5) | 29}] [expr {(127 << 9) | (12 << 5) | 31}]]
    }
    set time [expr {($hour << 11) | ($minute << 5) | ($second / 2)}]
    set date [expr {(($year - 1980) << 9) | ($month << 5) | $day}]
    return [::list $time $date]
}

# A member path below dir. A component beginning with "~" is joined as
# "./~...", so it stays a name inside dir instead of a home directory.
proc ::vorn::kit::JoinMember {dir name} {
    set parts {}
    foreach part [split [string trimright $name /] /] {
        lappend parts [expr {[string index $part 0] eq "~" ? "./$part" : $part}]
    }
    return [file join $dir {*}$parts]
}

# The files and directories below dir, as relative paths with "/", sorted;
# directories end in "/".
proc ::vorn::kit::Members {dir {prefix ""}} {
    set members {}
    foreach path [lsort [glob -nocomplain -directory [JoinMember $dir $prefix] *]] {
        # The tail of a "~" name comes back as "./~...".
        set tail [file tail $path]
        if {[string match ./~* $tail]} {
            set tail [string range $tail 2 end]
        }
        set name $prefix$tail
        if {[file isdirectory $path]} {
            lappend members $name/
            lappend members {*}[Members $dir $name/]
        } elseif {[file isfile $path]} {
            lappend members $name
        }
    }
    return $members
}

proc ::vorn::kit::ReadFile {path} {
    set channel [open $path rb]
    set data [read $channel]
    close $channel
    return $data
}

# The ZIP image of a directory. Member offsets count from `base`, the offset
# at which the image will start in its file (after a runtime), so that the
# archive is valid as it stands in the file.
proc ::vorn::kit::ZipImage {dir base} {
    set image ""
    set central ""
    set count 0
    foreach name [Members $dir] {
        set path [JoinMember $dir $name]
        lassign [DosTime [file mtime $path]] time date
        set nameBytes [encoding convertto utf-8 $name]
        set flags [expr {[string is ascii $name] ? 0 : 0x800}]
        if {[string index $name end] eq "/"} {
            set method 0
            set data ""
            set packed ""
            set crc 0
            set attributes [expr {(0x41ed << 16) | 0x10}]
        } else {
            set data [ReadFile $path]
            set crc [expr {[zlib crc32 $data] & 0xffffffff}]
            set packed [zlib deflate $data 9]
            set method 8
            if {[string length $packed] >= [string length $data]} {
                set packed $data
                set method 0
            }
            set mode [expr {[file executable $path] ? 0x81ed : 0x81a4}]
            set attributes [expr {$mode << 16}]
        }
        set offset [expr {$base + [string length $image]}]
        # The archive has no ZIP64 records: refuse what its 16- and 32-bit
        # fields cannot hold rather than write a kit that reads back wrong.
        if {[string length $nameBytes] > 0xffff} {
            return -code error "member name too long for a ZIP archive: $name"
        }
        if {$offset > 0xffffffff || [string length $data] > 0xffffffff
                || [string length $packed] > 0xffffffff} {
            return -code error "kit too large for a ZIP archive (more than 4 GiB)"
        }
        append image [binary format a4sssssiiiss PK\x03\x04 20 $flags $method $time $date \
                $crc [string length $packed] [string length $data] [string length $nameBytes] 0] \
                $nameBytes $packed
        append central [binary format a4ssssssiiisssssii PK\x01\x02 0x031e 20 $flags $method $time \
                $date $crc [string length $packed] [string length $data] [string length $nameBytes] \
                0 0 0 0 $attributes $offset] $nameBytes
        incr count
    }
    set centralOffset [expr {$base + [string length $image]}]
    if {$count > 0xffff} {
        return -code error "kit has too many members for a ZIP archive ($count, at most 65535)"
    }
    if {$centralOffset + [string length $central] > 0xffffffff} {
        return -code error "kit too large for a ZIP archive (more than 4 GiB)"
    }
    append image $central [binary format a4ssssiis PK\x05\x06 0 0 $count $count \
            [string length $central] $centralOffset 0]
    return $image
}

# wrap dir kit ?-runtime executable? ?-passphrase text?: writes the kit file
# and answers its path. With -runtime the kit starts with a copy of that
# executable (and is made executable). With -passphrase the ZIP image is
# encrypted: the runtime is padded to a multiple of 16 bytes, the image
# encrypted in 16-byte blocks and the trailer written after it.
proc ::vorn::kit::wrap {dir kit args} {
    set runtime ""
    set passphrase ""
    set encrypt 0
    foreach {option value} $args {
        switch -- $option {
            -runtime { set runtime $value }
            -passphrase { set passphrase $value; set encrypt 1 }
            default {
                return -code error "bad option \"$option\": must be -runtime or -passphrase"
            }
        }
    }
    if {[llength $args] % 2} {
        return -code error "value for \"[lindex $args end]\" missing"
    }
    if {![file isdirectory $dir]} {
        return -code error "\"$dir\" is not a directory"
    }
    if {$encrypt && $passphrase eq ""} {
        return -code error "the pass phrase must not be empty"
    }
    set prefix ""
    if {$runtime ne ""} {
        set prefix [ReadFile $runtime]
        if {$encrypt} {
            set pad [expr {(16 - [string length $prefix] % 16) % 16}]
            append prefix [string repeat \0 $pad]
        }
    }
    set image [ZipImage $dir [expr {$encrypt ? 0 : [string length $prefix]}]]
    set channel [open $kit wb]
    puts -nonewline $channel $prefix
    if {$encrypt} {
        package require vorn::crypto
        flush $channel
        ::vorn::crypto $channel $passphrase
        puts -nonewline $channel $image
        chan pop $channel
        puts -nonewline $channel [binary format a4iii QZVF [string length $image] 0 0]
    } else {
        puts -nonewline $channel $image
    }
    close $channel
    if {$runtime ne ""} {
        file attributes $kit -permissions [expr {[file attributes $kit -permissions] | 0111}]
    }
    return $kit
}

# Mounts a plain kit at a fresh point under <vfs>/run and answers the point.
proc ::vorn::kit::Mount {kit} {
    load {} zvfs
    set base [file join [::vorn::vorn vfspath] run kit]
    set n 0
    while {[file exists $base[incr n]]} {}
    ::zvfs::mount [file normalize $kit] $base$n
    return $base$n
}

proc ::vorn::kit::Unmount {point} {
    set info [::zvfs::info $point]
    if {[dict exists $info -archive]} {
        catch {::zvfs::unmount [dict get $info -archive]}
    }
}

# The members of a mounted tree, relative, directories ending in "/".
proc ::vorn::kit::Walk {root {prefix ""}} {
    set members {}
    foreach path [lsort [glob -nocomplain -directory [JoinMember $root $prefix] *]] {
        # The tail of a "~" name comes back as "./~...".
        set tail [file tail $path]
        if {[string match ./~* $tail]} {
            set tail [string range $tail 2 end]
        }
        set name $prefix$tail
        if {[file isdirectory $path]} {
            lappend members $name/ {*}[Walk $root $name/]
        } else {
            lappend members $name
        }
    }
    return $members
}

# list kit: the kit's member paths (directories end in "/").
proc ::vorn::kit::list {kit} {
    set point [Mount $kit]
    try {
        return [Walk $point]
    } finally {
        Unmount $point
    }
}

# unwrap kit dir: copies every member of the kit below dir (created when
# missing) and answers dir.
proc ::vorn::kit::unwrap {kit dir} {
    set point [Mount $kit]
    try {
        file mkdir $dir
        foreach name [Walk $point] {
            set target [JoinMember $dir $name]
            if {[string index $name end] eq "/"} {
                file mkdir $target
                continue
            }
            # Both channels are closed on a read error too, so the kit
            # can still be unmounted.
            set in [open [JoinMember $point $name] rb]
            try {
                set out [open $target wb]
                try {
                    fcopy $in $out
                } finally {
                    close $out
                }
            } finally {
                close $in
            }
        }
    } finally {
        Unmount $point
    }
    return $dir
}

# Metakit starkits need the Vlerq view engine, which this platform lacks.
proc ::vorn::kit::convert {args} {
    return -code error "kitconvert is not available on this platform"
}

package provide vorn::kit 0.1
