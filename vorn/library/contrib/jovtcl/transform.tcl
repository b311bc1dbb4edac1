# transform.tcl -- quenrod::transform: stream transforms stacked on
# channels with `chan push`.
#
#   set sum [quenrod::transform::checksum new crc32]   ;# or adler32
#   chan push $chan $sum
#   ... read or write through $chan ...
#   $sum value      ;# CRC-32 / Adler-32 of the bytes read and written
#
# The checksum transforms pass every byte through unchanged; their values
# equal zlib's (Tcl's `zlib crc32` and `zlib adler32`). Bytes read and bytes
# written are summed apart: value, readvalue and writevalue.

package require Tcl 8.6

namespace eval ::quenrod::transform {}

oo::class create ::quenrod::transform::checksum {
    variable kind sums counts
    # kind: crc32 or adler32.
    constructor {{algorithm crc32}} {
        if {$algorithm ni {crc32 adler32}} {
            return -code error "bad algorithm \"$algorithm\": must be crc32 or adler32"
        }
        set kind $algorithm
        my reset
    }
    # Starts both sums again.
    method reset {} {
        set start [expr {$kind eq "crc32" ? 0 : 1}]
        set sums [dict create read $start write $start]
        set counts [dict create read 0 write 0]
        return
    }
    # The sum of the bytes that went through in the direction data moved
    # (writes when there were any, reads otherwise), as an unsigned number.
    method value {} {
        if {[dict get $counts write] > 0} {
            return [dict get $sums write]
        }
        return [dict get $sums read]
    }
    method readvalue {} { return [dict get $sums read] }
    method writevalue {} { return [dict get $sums write] }
    # Bytes counted in each direction, as a dictionary read/write.
    method count {} { return $counts }

    method Add {direction data} {
        dict set sums $direction [zlib $kind $data [dict get $sums $direction]]
        dict incr counts $direction [string length $data]
        return $data
    }
    # The transform protocol of `chan push`.
    method initialize {handle mode} {
        return {initialize finalize read write flush drain clear}
    }
    method finalize {handle} {}
    method read {handle data} { my Add read $data }
    method write {handle data} { my Add write $data }
    method flush {handle} { return "" }
    method drain {handle} { return "" }
    method clear {handle} {}
}

# A checksum of a whole channel's remaining data read through a checksum
# transform, popped again afterwards: the CRC-32 or Adler-32 value.
proc ::quenrod::transform::sum {algorithm chan} {
    set sum [checksum new $algorithm]
    try {
        chan push $chan $sum
        try {
            fconfigure $chan -translation binary
            while {![eof $chan]} {
                read $chan 1048576
            }
        } finally {
            chan pop $chan
        }
        return [$sum readvalue]
    } finally {
        $sum destroy
    }
}

package provide quenrod::transform 1.0
