# vkit.tcl -- kit tools: wrap a directory into a ZIP kit (optionally after a
# runtime executable, optionally encrypted), unwrap a kit into a directory,
# and list its members. Kits are plain ZIP archives whose main.tcl is the
# entry; an encrypted kit is the ZIP image encrypted block by block with
# vorn::crypto and followed by the "QZVF" trailer.

namespace eval ::vorn::kit {
    namespace export wrap unwrap list convert warnings
}

# The DOS time and date words of a file time. Files of a tree often share
# their times, and formatting a time is slow: known ones are remembered.
proc ::vorn::kit::DosTime {seconds} {
    variable dosTimes
    if {![info exists dosTimes($seconds)]} {
        set dosTimes($seconds) [DosTimeOf $seconds]
    }
    return $dosTimes($seconds)
}

proc ::vorn::kit::DosTimeOf {seconds} {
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

# The files and directories below dir (an absolute path), hidden ones
# included, as a flat list of five values per member: its relative name
# with "/" (directories end in "/"), its path, and its time, mode and size
# from one `file stat` (through symbolic links). The walk keeps its own
# queue, so a deep tree needs no deep recursion, and works on the path
# values glob gives, so each is looked at once. A directory reached again
# through a symbolic link is listed but not walked twice; what is neither a
# file nor a directory (a dangling link, a socket) is left out.
proc ::vorn::kit::Members {dir} {
    set members {}
    set queue [::list "" $dir]
    set seen {}
    for {set i 0} {$i < [llength $queue]} {incr i 2} {
        set prefix [lindex $queue $i]
        foreach path [lsort [glob -nocomplain -directory [lindex $queue $i+1] * .*]] {
            # A "~" name comes back as "./~..."; "." and ".." are no
            # entries.
            set tail [file tail $path]
            if {[string match ./* $tail]} {
                set tail [string range $tail 2 end]
            }
            if {$tail in {. .. ""} || [catch {file stat $path info}]} {
                continue
            }
            set name $prefix$tail
            if {$info(type) eq "directory"} {
                lappend members $name/ $path $info(mtime) $info(mode) 0
                set key $info(dev):$info(ino)
                if {![dict exists $seen $key]} {
                    dict set seen $key 1
                    lappend queue $name/ $path
                }
            } elseif {$info(type) eq "file"} {
                lappend members $name $path $info(mtime) $info(mode) $info(size)
            }
        }
    }
    return $members
}

# Writes the local entries (header, name, data) of a run of members to
# channel and answers for each member its CRC, stored size, size and
# method. A small member's bytes are held whole; a larger one passes in
# pieces of a megabyte through a deflate stream when the channel can seek
# (its header is written again once the sizes are known), so what is held
# does not grow with the member. `members` holds five values per member:
# name, path, DOS time, DOS date, file size (directories end in "/").
# Self-contained, with built-in commands only: worker threads run a copy
# of it.
proc ::vorn::kit::PackMembers {channel members} {
    set results {}
    set piece 1048576
    foreach {name path time date fileSize} $members {
        set nameBytes [encoding convertto utf-8 $name]
        set flags [expr {[string is ascii $name] ? 0 : 0x800}]
        if {[string length $nameBytes] > 0xffff} {
            return -code error "member name too long for a ZIP archive: $name"
        }
        if {[string index $name end] eq "/"} {
            set method 0
            set packed ""
            set size 0
            set crc 0
        } elseif {$fileSize > $piece && ![catch {tell $channel} start] && $start >= 0} {
            set header [binary format a4sssssiiiss PK\x03\x04 20 $flags 8 $time $date \
                    0 0 0 [string length $nameBytes] 0]
            puts -nonewline $channel $header$nameBytes
            set in [open $path rb]
            set stream [zlib stream deflate -level 6]
            try {
                fconfigure $in -buffersize $piece
                set crc 0
                set size 0
                set packedSize 0
                while {1} {
                    set data [read $in $piece]
                    set last [eof $in]
                    set crc [expr {[zlib crc32 $data $crc] & 0xffffffff}]
                    incr size [string length $data]
                    if {$last} {
                        $stream put -finalize $data
                    } elseif {$size == [string length $data]} {
                        # The first piece is flushed out: when it does not
                        # shrink at all, the member is taken as not worth
                        # deflating (random or already compressed bytes)
                        # without deflating the rest.
                        $stream put -flush $data
                    } else {
                        $stream put $data
                    }
                    set packed [$stream get]
                    incr packedSize [string length $packed]
                    puts -nonewline $channel $packed
                    if {$last || $packedSize >= $size} {
                        break
                    }
                }
                set method 8
                if {$packedSize >= $size} {
                    # Deflating did not pay: the bytes stored, over what
                    # was written, from the start again.
                    set method 0
                    set crc 0
                    set size 0
                    seek $channel [expr {$start + 30 + [string length $nameBytes]}]
                    seek $in 0
                    while {1} {
                        set data [read $in $piece]
                        set crc [expr {[zlib crc32 $data $crc] & 0xffffffff}]
                        incr size [string length $data]
                        puts -nonewline $channel $data
                        if {[eof $in]} {
                            break
                        }
                    }
                    set packedSize $size
                    chan truncate $channel
                }
            } finally {
                $stream close
                close $in
                unset -nocomplain data packed
            }
            if {$size > 0xffffffff || $packedSize > 0xffffffff} {
                return -code error "kit too large for a ZIP archive (more than 4 GiB)"
            }
            set end [tell $channel]
            seek $channel $start
            puts -nonewline $channel [binary format a4sssssiiiss PK\x03\x04 20 $flags $method $time \
                    $date $crc $packedSize $size [string length $nameBytes] 0]
            seek $channel $end
            lappend results $crc $packedSize $size $method
            continue
        } else {
            set in [open $path rb]
            try {
                # Reading a known size takes one buffer instead of growing
                # one; what a file grew by meanwhile is read too. (No expr
                # around the read: it would give the bytes a string form.)
                set data ""
                if {$fileSize > 0} {
                    set data [read $in $fileSize]
                }
                append data [read $in]
            } finally {
                close $in
            }
            set size [string length $data]
            set crc [expr {[zlib crc32 $data] & 0xffffffff}]
            # Level 6: level 9 costs nearly twice the time for a few
            # tenths of a percent in size.
            set packed [zlib deflate $data 6]
            set method 8
            if {[string length $packed] >= $size} {
                set packed $data
                set method 0
            }
            unset data
        }
        # The archive has no ZIP64 records: refuse what its 16- and 32-bit
        # fields cannot hold rather than write a kit that reads back wrong.
        if {$size > 0xffffffff || [string length $packed] > 0xffffffff} {
            return -code error "kit too large for a ZIP archive (more than 4 GiB)"
        }
        puts -nonewline $channel [binary format a4sssssiiiss PK\x03\x04 20 $flags $method $time $date \
                $crc [string length $packed] $size [string length $nameBytes] 0]
        puts -nonewline $channel $nameBytes
        puts -nonewline $channel $packed
        lappend results $crc [string length $packed] $size $method
        unset packed
    }
    return $results
}

# ::vorn::kit::Processors, the number of processors the kit writer may
# keep busy (those the process may run on), is the engine's own command.

# Splits the members (five values each, as PackMembers takes them) into
# runs of about `bytes` bytes of input, in order.
proc ::vorn::kit::Runs {members bytes} {
    set runs {}
    set run {}
    set filled 0
    foreach {name path time date fileSize} $members {
        lappend run $name $path $time $date $fileSize
        incr filled [expr {$fileSize + 100}]
        if {$filled >= $bytes} {
            lappend runs $run
            set run {}
            set filled 0
        }
    }
    if {[llength $run]} {
        lappend runs $run
    }
    return $runs
}

# Packs the runs on worker threads, each into a part file beside the kit,
# and copies the parts to channel in order as they are done; answers the
# PackMembers results of all runs in order. Each worker holds one member at
# a time, so memory stays bounded by the workers times the largest member.
proc ::vorn::kit::PackInParallel {channel runs workers partBase} {
    variable done
    array unset done
    set threads {}
    set parts {}
    set results {}
    set script [::list proc ::PackMembers [info args ::vorn::kit::PackMembers] \
            [info body ::vorn::kit::PackMembers]]
    append script "\n" {
        proc ::PackRun {part members} {
            set channel [open $part wb]
            try {
                fconfigure $channel -buffersize 1048576
                return [::list ok [::PackMembers $channel $members]]
            } on error {message} {
                return [::list error $message]
            } finally {
                close $channel
            }
        }
    }
    try {
        for {set i 0} {$i < $workers} {incr i} {
            set thread [thread::create]
            thread::send $thread $script
            lappend threads $thread
        }
        set next 0
        set written 0
        set idle $threads
        set busy 0
        while {$written < [llength $runs]} {
            # Every idle worker gets the next run.
            while {[llength $idle] && $next < [llength $runs]} {
                set thread [lindex $idle 0]
                set idle [lrange $idle 1 end]
                set part $partBase$next
                lappend parts $part
                thread::send -async $thread [::list ::PackRun $part [lindex $runs $next]] \
                        ::vorn::kit::done($next,$thread)
                incr next
                incr busy
            }
            vwait ::vorn::kit::done
            # Collect what finished; copy finished parts in order.
            foreach key [array names done] {
                lassign [split $key ,] index thread
                set result($index) $done($key)
                unset done($key)
                lappend idle $thread
                incr busy -1
            }
            while {[info exists result($written)]} {
                lassign $result($written) status value
                unset result($written)
                if {$status ne "ok"} {
                    return -code error $value
                }
                lappend results {*}$value
                set part [lindex $parts $written]
                set in [open $part rb]
                try {
                    fcopy $in $channel
                } finally {
                    close $in
                    file delete $part
                }
                incr written
            }
        }
    } finally {
        # Wait for runs still out (after an error) before removing parts.
        while {[info exists busy] && $busy > 0} {
            vwait ::vorn::kit::done
            incr busy -[array size done]
            array unset done
        }
        foreach thread $threads {
            # Cleaning up after the packing: its own error, if any, is the one
            # reported; a worker already gone or a part already removed is fine.
            catch {thread::release $thread}
        }
        foreach part $parts {
            catch {file delete $part}
        }
    }
    return $results
}

# Writes the ZIP image of a directory to channel, member by member: only a
# member's bytes at a time are held (per worker when several processors
# deflate members side by side), and the central directory (names and a few
# numbers) until the end. Member offsets count from `base`, the offset at
# which the image starts in its file (after a runtime), so the archive is
# valid as it stands in the file. `partBase` names the part files of the
# workers; `plain` is 0 for a channel under a transform (the encrypted
# image), which is written front to back only. Answers the image's length.
proc ::vorn::kit::WriteZip {channel dir base {partBase ""} {plain 1}} {
    # Absolute once, so no path below needs the working directory. The kit
    # itself and its part files may lie in the tree: they are left out.
    set members {}
    set parts [file normalize $partBase]
    set kit [file rootname $parts]
    foreach {name path mtime mode fileSize} [Members [file normalize $dir]] {
        if {$partBase ne "" && ($path eq $kit || [string first $parts $path] == 0)} {
            continue
        }
        lappend members $name $path $mtime $mode $fileSize
    }
    set packing {}
    set total 0
    foreach {name path mtime mode fileSize} $members {
        lappend packing $name $path {*}[DosTime $mtime] $fileSize
        incr total $fileSize
    }
    # A plain kit file: the engine's member writer deflates pieces of the
    # members on a worker pool and writes them in order (the same bytes
    # whatever the number of workers: one per processor unless the variable
    # packWorkers of this namespace was set first).
    # Otherwise side by side on worker threads when there is enough to
    # deflate for the threads' start to pay (the Thread package is optional).
    # Starting a worker (a thread with its interpreter) costs some tens of
    # milliseconds: at most four, and one per 2 MB to deflate.
    set processors 1
    if {[info commands ::vorn::kit::Processors] ne ""} {
        set processors [Processors]
    }
    set workers [expr {min($processors, 4, $total / (2 << 20))}]
    if {$plain && [info commands ::vorn::kit::Pack] ne ""} {
        variable packWorkers
        if {![info exists packWorkers]} {
            set packWorkers $processors
        }
        set results [Pack $channel $packing $packWorkers]
    } elseif {$partBase ne "" && $workers > 1 && $total >= (4 << 20) && ![catch {package require Thread}]} {
        set runs [Runs $packing [expr {max(256 << 10, $total / ($workers * 8))}]]
        set results [PackInParallel $channel $runs $workers $partBase]
    } else {
        set results [PackMembers $channel $packing]
    }
    set central ""
    set count 0
    set position $base
    foreach {name path mtime mode fileSize} $members {crc packedSize size method} $results {
        lassign [DosTime $mtime] time date
        set nameBytes [encoding convertto utf-8 $name]
        set flags [expr {[string is ascii $name] ? 0 : 0x800}]
        if {[string index $name end] eq "/"} {
            set attributes [expr {(0x41ed << 16) | 0x10}]
        } else {
            set attributes [expr {(($mode & 0o111) ? 0x81ed : 0x81a4) << 16}]
        }
        if {$position > 0xffffffff} {
            return -code error "kit too large for a ZIP archive (more than 4 GiB)"
        }
        append central [binary format a4ssssssiiisssssii PK\x01\x02 0x031e 20 $flags $method $time \
                $date $crc $packedSize $size [string length $nameBytes] \
                0 0 0 0 $attributes $position] $nameBytes
        incr position [expr {30 + [string length $nameBytes] + $packedSize}]
        incr count
    }
    if {$count > 0xffff} {
        return -code error "kit has too many members for a ZIP archive ($count, at most 65535)"
    }
    if {$position + [string length $central] > 0xffffffff} {
        return -code error "kit too large for a ZIP archive (more than 4 GiB)"
    }
    puts -nonewline $channel $central
    puts -nonewline $channel [binary format a4ssssiis PK\x05\x06 0 0 $count $count \
            [string length $central] $position 0]
    return [expr {$position - $base + [string length $central] + 22}]
}

# wrap dir kit ?-runtime executable? ?-passphrase text?: writes the kit file
# and answers its path. With -runtime the kit starts with a copy of that
# executable (and is made executable). With -passphrase the ZIP image is
# encrypted: the runtime is padded to a multiple of 16 bytes, the image
# encrypted in 16-byte blocks and the trailer written after it. A failure
# removes the partial kit.
# The options of wrap and warnings: the runtime, the pass phrase and
# whether -passphrase was given, as a list; errors for a bad option or a
# missing value.
proc ::vorn::kit::WrapOptions {arguments} {
    set runtime ""
    set passphrase ""
    set encrypt 0
    foreach {option value} $arguments {
        switch -- $option {
            -runtime { set runtime $value }
            -passphrase { set passphrase $value; set encrypt 1 }
            default {
                return -code error "bad option \"$option\": must be -runtime or -passphrase"
            }
        }
    }
    if {[llength $arguments] % 2} {
        return -code error "value for \"[lindex $arguments end]\" missing"
    }
    return [::list $runtime $passphrase $encrypt]
}

proc ::vorn::kit::wrap {dir kit args} {
    lassign [WrapOptions $args] runtime passphrase encrypt
    if {![file isdirectory $dir]} {
        return -code error "\"$dir\" is not a directory"
    }
    if {$encrypt && $passphrase eq ""} {
        return -code error "the pass phrase must not be empty"
    }
    if {$runtime ne "" && ![file isfile $runtime]} {
        return -code error "$runtime: no such runtime file"
    }
    set channel [open $kit wb]
    try {
        fconfigure $channel -buffersize 1048576
        set base 0
        if {$runtime ne ""} {
            set in [open $runtime rb]
            try {
                set base [fcopy $in $channel]
            } finally {
                close $in
            }
            if {$encrypt} {
                set pad [expr {(16 - $base % 16) % 16}]
                puts -nonewline $channel [string repeat \0 $pad]
                incr base $pad
            }
        }
        if {$encrypt} {
            package require vorn::crypto
            flush $channel
            ::vorn::crypto $channel $passphrase
            set length [WriteZip $channel $dir 0 $kit.part 0]
            chan pop $channel
            puts -nonewline $channel [binary format a4iii QZVF $length 0 0]
        } else {
            WriteZip $channel $dir $base $kit.part
        }
        close $channel
    } on error {message options} {
        # The write's failure is reported; the channel may be closed already.
        catch {close $channel}
        file delete -force $kit
        return -options $options $message
    }
    if {$runtime ne ""} {
        file attributes $kit -permissions [expr {[file attributes $kit -permissions] | 0111}]
    }
    return $kit
}

# True when two files hold the same bytes (compared a megabyte at a time).
proc ::vorn::kit::SameFile {a b} {
    if {[catch {file stat $a sa; file stat $b sb}] || $sa(size) != $sb(size)} {
        return 0
    }
    if {$sa(dev) == $sb(dev) && $sa(ino) == $sb(ino)} {
        return 1
    }
    set ca [open $a rb]
    set cb [open $b rb]
    try {
        while {1} {
            set x [read $ca 1048576]
            if {$x ne [read $cb 1048576]} {
                return 0
            }
            if {[string length $x] == 0} {
                return 1
            }
        }
    } finally {
        close $ca
        close $cb
    }
}

# warnings dir kit ?-runtime executable? ?-passphrase text?: for a kit
# that wrap wrote with these arguments, why what runs it cannot start it,
# one text each (an empty list when nothing tells). A kit needs main.tcl.
# An encrypted kit without a runtime is run by no engine; a runtime that is
# this engine (the same bytes) opens it only with the same pass phrase
# built in. Another runtime's pass phrase cannot be told from here.
proc ::vorn::kit::warnings {dir kit args} {
    lassign [WrapOptions $args] runtime passphrase encrypt
    set found {}
    if {![file isfile [file join $dir main.tcl]]} {
        lappend found "$dir has no main.tcl: $kit will not start"
    }
    if {!$encrypt} {
        return $found
    }
    if {$runtime eq ""} {
        lappend found "$kit is encrypted and has no runtime: the engine does not run it\
                (wrap it with -runtime and an engine that has the pass phrase built in)"
        return $found
    }
    if {![SameFile $runtime [info nameofexecutable]]} {
        return $found
    }
    load {} zvfs
    if {![::zvfs::passphrase]} {
        lappend found "the runtime $runtime has no pass phrase built in:\
                $kit will not start (its archive cannot be opened)"
    } elseif {![::zvfs::passphrase $passphrase]} {
        lappend found "the pass phrase is not the one built into the runtime $runtime:\
                $kit will not start (its archive cannot be opened)"
    }
    return $found
}

# Why a kit file cannot be mounted, named with the file: missing, a
# directory, encrypted (the "QZVF" trailer) or not a ZIP archive at all.
proc ::vorn::kit::MountFailure {kit message} {
    if {![file exists $kit]} {
        return "$kit: no such file"
    }
    if {[file isdirectory $kit]} {
        return "$kit: is a directory, not a kit"
    }
    set trailer ""
    if {[catch {
        set channel [open $kit rb]
        try {
            if {[file size $kit] >= 16} {
                seek $channel -16 end
                set trailer [read $channel 4]
            }
        } finally {
            close $channel
        }
    } reason]} {
        return "$kit: $reason"
    }
    if {$trailer eq "QZVF"} {
        return "$kit: encrypted archive without its pass phrase"
    }
    if {$message ne ""} {
        return "$kit: not a ZIP archive ($message)"
    }
    return "$kit: not a ZIP archive"
}

# The ZIP image of an encrypted kit (the region before the "QZVF" trailer,
# decrypted with the pass phrase), or an error naming the kit.
proc ::vorn::kit::Decrypted {kit passphrase} {
    set channel [open $kit rb]
    try {
        set size [file size $kit]
        seek $channel -16 end
        binary scan [read $channel 16] a4iu magic plain
        set region [expr {($plain + 15) / 16 * 16}]
        if {$magic ne "QZVF" || $plain == 0 || $region > $size - 16} {
            return -code error "$kit: not an encrypted archive"
        }
        seek $channel [expr {$size - 16 - $region}]
        package require vorn::crypto
        ::vorn::crypto $channel $passphrase
        set image [read $channel $plain]
    } finally {
        close $channel
    }
    if {[string length $image] != $plain} {
        return -code error "$kit: encrypted archive cut short"
    }
    return $image
}

# Mounts a kit at a fresh point under <vfs>/run and answers the point and
# the central directory's permissions (UnixModes). An encrypted kit needs
# its pass phrase; it is decrypted into memory and mounted from there.
proc ::vorn::kit::Mount {kit {passphrase ""}} {
    load {} zvfs
    set base [file join [::vorn::vorn vfspath] run kit]
    set n 0
    while {[file exists $base[incr n]]} {}
    if {$passphrase ne "" && [MountFailure $kit ""] eq "$kit: encrypted archive without its pass phrase"} {
        set image [Decrypted $kit $passphrase]
        if {[catch {::zvfs::mount -data $image $base$n}]} {
            return -code error "$kit: the pass phrase does not open the encrypted archive"
        }
        return [::list $base$n [UnixModesOf $image]]
    }
    if {[catch {::zvfs::mount [file normalize $kit] $base$n} message]} {
        return -code error [MountFailure $kit $message]
    }
    return [::list $base$n [UnixModes $kit]]
}

proc ::vorn::kit::Unmount {point} {
    set info [::zvfs::info $point]
    if {[dict exists $info -archive]} {
        # An archive still locked by an open member stays mounted until the
        # member closes; the kit's answer is not changed by it.
        catch {::zvfs::unmount [dict get $info -archive]}
    }
}

# The members of a mounted tree, hidden ones included, relative,
# directories ending in "/"; a walk with its own queue (no recursion), in
# sorted order.
proc ::vorn::kit::Walk {root} {
    set members {}
    set queue [::list ""]
    for {set i 0} {$i < [llength $queue]} {incr i} {
        set prefix [lindex $queue $i]
        foreach path [glob -nocomplain -directory [JoinMember $root $prefix] * .*] {
            # The tail of a "~" name comes back as "./~...".
            set tail [file tail $path]
            if {[string match ./~* $tail]} {
                set tail [string range $tail 2 end]
            }
            set name $prefix$tail
            if {[file isdirectory $path]} {
                lappend members $name/
                lappend queue $name/
            } else {
                lappend members $name
            }
        }
    }
    return [lsort $members]
}

# The Unix permission bits the central directory of a plain kit records,
# as a dict member -> mode (members without them left out). Best effort:
# an archive this cannot read gives an empty dict.
proc ::vorn::kit::UnixModes {kit} {
    set modes {}
    catch {
        set channel [open $kit rb]
        try {
            set length [file size $kit]
            set tailLength [expr {min($length, 65557)}]
            seek $channel [expr {$length - $tailLength}]
            set tail [read $channel $tailLength]
            set end [string last PK\x05\x06 $tail]
            if {$end < 0} {
                return $modes
            }
            binary scan $tail @[expr {$end + 10}]suiuiu count size offset
            # The archive may start after other bytes (a runtime).
            set at [expr {$length - $tailLength + $end - $size}]
            seek $channel $at
            set modes [CentralModes [read $channel $size] $count]
        } finally {
            close $channel
        }
    }
    return $modes
}

# The same for a ZIP image held in memory (a decrypted kit).
proc ::vorn::kit::UnixModesOf {image} {
    set modes {}
    catch {
        set end [string last PK\x05\x06 $image]
        if {$end >= 0} {
            binary scan $image @[expr {$end + 10}]suiuiu count size offset
            set modes [CentralModes [string range $image [expr {$end - $size}] [expr {$end - 1}]] $count]
        }
    }
    return $modes
}

# The modes recorded in `count` central directory entries.
proc ::vorn::kit::CentralModes {cd count} {
    set modes {}
    set p 0
    for {set i 0} {$i < $count} {incr i} {
        if {[binary scan $cd @${p}a4sux22sususux4iu magic made nameLength extraLength \
                commentLength attributes] != 6 || $magic ne "PK\x01\x02"} {
            break
        }
        set name [encoding convertfrom utf-8 [string range $cd [expr {$p + 46}] \
                [expr {$p + 45 + $nameLength}]]]
        # Made on Unix (3): the high word holds st_mode.
        if {(($made >> 8) & 0xff) == 3 && ($attributes >> 16) != 0} {
            dict set modes $name [expr {($attributes >> 16) & 0o7777}]
        }
        incr p [expr {46 + $nameLength + $extraLength + $commentLength}]
    }
    return $modes
}

# The options of list and unwrap: -passphrase text (an encrypted kit's).
proc ::vorn::kit::PassOption {arguments} {
    if {[llength $arguments] == 0} {
        return ""
    }
    if {[llength $arguments] != 2 || [lindex $arguments 0] ne "-passphrase"} {
        return -code error -level 2 "bad option \"[lindex $arguments 0]\": must be -passphrase"
    }
    return [lindex $arguments 1]
}

# list kit ?-passphrase text?: the kit's member paths (directories end in
# "/").
proc ::vorn::kit::list {kit args} {
    lassign [Mount $kit [PassOption $args]] point
    try {
        return [Walk $point]
    } finally {
        Unmount $point
    }
}

# Copies one member to a new file. On a read error the partial file is
# removed and the error names the member: all of its bytes arrived but
# they do not match the recorded CRC, or its data are broken.
proc ::vorn::kit::CopyMember {point name target} {
    set source [JoinMember $point $name]
    set in [open $source rb]
    try {
        set out [open $target wb]
        if {[catch {fcopy $in $out} message]} {
            # The copy's own failure is reported below.
            catch {close $out}
            set written [file size $target]
            file delete -force $target
            if {$written == [file size $source]} {
                return -code error "member \"$name\" is damaged (CRC)"
            }
            return -code error "member \"$name\" is damaged ($message)"
        }
        close $out
    } finally {
        close $in
    }
}

# The directories to make so that every one of `names` (member names,
# directories ending in "/") has its directory: only those that are not
# above another one, since making a directory makes its parents. Each
# `file mkdir` checks every level of its path, so making every level of a
# deep tree one by one would cost the cube of its depth.
proc ::vorn::kit::Leaves {names} {
    set dirs {}
    foreach name $names {
        if {[string index $name end] eq "/"} {
            lappend dirs $name
        } elseif {[set slash [string last / $name]] >= 0} {
            lappend dirs [string range $name 0 $slash]
        }
    }
    # Sorted, the directories below one follow it at once.
    set dirs [lsort -unique $dirs]
    set leaves {}
    foreach dir $dirs next [lrange $dirs 1 end] {
        if {$next eq "" || [string first $dir $next] != 0} {
            lappend leaves $dir
        }
    }
    return $leaves
}

# Makes a directory and its parents. `file mkdir` looks at every level of
# the path, and each look resolves the whole path again: on a path hundreds
# of levels deep that is the cube of the depth in system work (a second for
# 300 levels). The system's `mkdir -p` walks it once; it is used for such
# paths when present.
proc ::vorn::kit::MakeDirectory {path} {
    if {[llength [file split $path]] > 64 && [auto_execok mkdir] ne ""
            && ![catch {exec -- {*}[auto_execok mkdir] -p -- $path}]} {
        return
    }
    file mkdir $path
}

# unwrap kit dir ?-passphrase text?: copies every member of the kit below
# dir (created when missing) and answers dir. Executable bits the kit
# records are kept.
proc ::vorn::kit::unwrap {kit dir args} {
    lassign [Mount $kit [PassOption $args]] point modes
    try {
        set names [Walk $point]
        file mkdir $dir
        foreach leaf [Leaves $names] {
            MakeDirectory [JoinMember $dir $leaf]
        }
        foreach name $names {
            if {[string index $name end] eq "/"} {
                continue
            }
            set target [JoinMember $dir $name]
            if {[catch {CopyMember $point $name $target} message]} {
                return -code error "$kit: $message"
            }
            if {[dict exists $modes $name] && ([dict get $modes $name] & 0o111)} {
                file attributes $target -permissions \
                        [expr {[file attributes $target -permissions] | ([dict get $modes $name] & 0o111)}]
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
