# ico.tcl -- package vorn::ico: Windows icons, in .ico files and in the icon
# resources of Windows executables (PE and NE), read and written. The
# reading and writing of the formats is tklib's ico package (its ico.tcl is
# packed beside this file at build time, tklib/ico.tcl; its licence is in
# assets/CREDITS.md), whose ::ico commands are all available. This file adds
# what the engine's scripts rely on:
#
#   ::vorn::ico::icons file             the icon names (.ico: 0; PE: the
#                                       icon groups), after checking the file
#   ::vorn::ico::members file name      {name width height bpp} per image
#   ::vorn::ico::pixels file member     {width height rows} of one image
#                                       (a name that members answers): rows
#                                       of #rrggbb (lower case), "" where
#                                       transparent
#   ::vorn::ico::write file images ?-bpp n?
#                                       a new .ico from images (lists of
#                                       rows as ::vorn::ico::pixels answers,
#                                       or Tk photo names); the file is
#                                       replaced only once complete
#
# A file that is not an icon file, or whose directory points past its end,
# fails with a message naming the file; nothing is read past its end.

source [file join [file dirname [info script]] tklib ico.tcl]

# tklib's rows of an icon image are not the format's: a row of colour bits
# and a row of mask bits each fill whole 32-bit words, while tklib writes
# the colour rows unpadded and pads a mask row with width % 32 bits (right
# for the widths 16, 24, 32, 48 and 256 at 32 bits per pixel only), and
# reads them back the same way, so a file written at another width or
# depth is not a valid icon (and reads wrongly anywhere else), and a valid
# one of such a width reads wrongly here. The helpers below replace
# tklib's: the writers pad every row to 32 bits, the size is that of padded
# rows, and the readers take padded rows and hand tklib's decoder the
# unpadded pixels it expects.

rename ::ico::getXORFromColors ::ico::TklibXORFromColors

# The colour rows of an image, each padded to whole 32-bit words. At 32
# bits a pixel's alpha byte is its own when given, else 255 (0 where
# transparent): tklib wrote 0 for every pixel, which readers that take the
# alpha channel (rather than the mask) show as a wholly transparent icon.
proc ::ico::getXORFromColors {bpp colors} {
    set xor {}
    foreach line $colors {
        if {$bpp == 32} {
            set row {}
            foreach x $line {
                if {![llength $x]} {
                    append row \0\0\0\0
                } else {
                    lassign $x r g b n
                    append row [binary format cccc $b $g $r [expr {$n eq "" ? 255 : $n}]]
                }
            }
        } else {
            set row [TklibXORFromColors $bpp [list $line]]
        }
        append xor $row [string repeat \0 [expr {-[string length $row] & 3}]]
    }
    return $xor
}

# The mask rows of an image (1 where transparent), each padded to whole
# 32-bit words.
proc ::ico::getAndMaskFromColors {colors} {
    set and {}
    foreach line $colors {
        set bits {}
        foreach x $line {append bits [expr {$x eq ""}]}
        append bits [string repeat 0 [expr {-[string length $bits] & 31}]]
        append and [binary format B* $bits]
    }
    return $and
}

# The bytes of an image of w x h pixels at bpp bits, its header of
# `offset` bytes included.
proc ::ico::calcSize {w h bpp {offset 0}} {
    set s [expr {(($w * $bpp + 31) / 32 * 4 + ($w + 31) / 32 * 4) * $h + $offset}]
    if {$bpp <= 8} {
        set s [expr {$s + (1 << ($bpp + 2))}]
    }
    return $s
}

# {width height depth palette XOR_mask AND_mask} of the image whose header
# starts at loc in data, as tklib's decoder takes them: the colour bits of
# all rows one after the other, the mask as a string of 0 and 1 per pixel.
proc ::ico::readDIBFromData {data loc} {
    if {[binary scan $data @${loc}x4iix2s w h bpp] != 3} {
        return -code error "truncated icon image"
    }
    set h [expr {$h / 2}]
    set at [expr {$loc + 40}]
    set palette [list]
    if {$bpp == 1 || $bpp == 4 || $bpp == 8} {
        set colors [string range $data $at [expr {$at + (4 << $bpp) - 1}]]
        foreach {b g r x} [split $colors {}] {
            lappend palette [formatColor $r $g $b]
        }
        incr at [expr {4 << $bpp}]
    } elseif {$bpp != 16 && $bpp != 24 && $bpp != 32} {
        return -code error "unsupported color depth: $bpp"
    }
    if {$w < 1 || $h < 1 || $w > 256 || $h > 256} {
        return -code error "icon image of $w x $h pixels"
    }
    set xorRow [expr {($w * $bpp + 31) / 32 * 4}]
    set andRow [expr {($w + 31) / 32 * 4}]
    if {$at + ($xorRow + $andRow) * $h > [string length $data]} {
        return -code error "truncated icon image"
    }
    set bits {}
    for {set y 0} {$y < $h} {incr y} {
        binary scan $data @[expr {$at + $y * $xorRow}]B[expr {$w * $bpp}] row
        append bits $row
    }
    set xor [binary format B* $bits]
    incr at [expr {$xorRow * $h}]
    set and {}
    for {set y 0} {$y < $h} {incr y} {
        binary scan $data @[expr {$at + $y * $andRow}]B$w row
        append and $row
    }
    return [list $w $h $bpp $palette $xor $and]
}

# The same from the current offset of a channel, left after the image.
proc ::ico::readDIB {fh} {
    set header [read $fh 40]
    if {[binary scan $header x4iix2s w h bpp] != 3} {
        return -code error "truncated icon image"
    }
    # No more than the largest image an icon holds is read.
    set size [calcSize $w [expr {$h / 2}] $bpp]
    if {$size < 0 || $size > [calcSize 256 256 32]} {
        return -code error "icon image of $w x [expr {$h / 2}] pixels"
    }
    return [readDIBFromData $header[read $fh $size] 0]
}

namespace eval ::vorn::ico {}

# The bytes of a file.
proc ::vorn::ico::Bytes {file} {
    set channel [open $file rb]
    try {
        return [read $channel]
    } finally {
        close $channel
    }
}

# Checks an .ico file's header and directory against its length.
proc ::vorn::ico::CheckIco {file} {
    set data [Bytes $file]
    set size [string length $data]
    if {$size < 6 || [binary scan $data sss reserved kind count] != 3 || $reserved != 0 || $kind != 1} {
        return -code error "$file: not an icon file"
    }
    set count [expr {$count & 0xffff}]
    if {$count == 0} {
        return -code error "$file: the icon file holds no image"
    }
    if {6 + 16 * $count > $size} {
        return -code error "$file: truncated icon file (its directory lists $count images)"
    }
    for {set i 0} {$i < $count} {incr i} {
        binary scan $data @[expr {6 + 16 * $i + 8}]ii length offset
        set length [expr {$length & 0xffffffff}]
        set offset [expr {$offset & 0xffffffff}]
        if {$length < 40 || $offset + $length > $size} {
            return -code error "$file: truncated icon file (image $i lies past its end)"
        }
        if {[string range $data $offset [expr {$offset + 3}]] eq "\x89PNG"} {
            return -code error "$file: image $i is stored as PNG, which this package does not read"
        }
        binary scan $data @${offset}iiiss header width height planes bpp
        if {$header != 40 || $width < 1 || $width > 256 || $height < 2 || $height > 512
                || $bpp ni {1 4 8 24 32}} {
            return -code error "$file: image $i is not a valid icon image"
        }
        # Palette, colour rows and mask rows (each row padded to 32 bits).
        set rows [expr {$height / 2}]
        set need [expr {40 + ($bpp <= 8 ? 4 << $bpp : 0) + (($width * $bpp + 31) / 32 * 4) * $rows
                        + (($width + 31) / 32 * 4) * $rows}]
        if {$need > $length} {
            return -code error "$file: truncated icon file (image $i is shorter than its size)"
        }
    }
}

# Checks a Windows executable far enough that the resource walk starts
# inside the file: the headers, the section table and the resource
# section's data must lie within it.
proc ::vorn::ico::CheckExe {file} {
    set data [Bytes $file]
    set size [string length $data]
    if {$size < 64 || [string range $data 0 1] ne "MZ"} {
        return -code error "$file: not a Windows executable"
    }
    binary scan $data @60s header
    set header [expr {$header & 0xffff}]
    if {$header + 24 > $size} {
        return -code error "$file: truncated Windows executable"
    }
    if {[string range $data $header [expr {$header + 1}]] eq "NE"} {
        return
    }
    if {[string range $data $header [expr {$header + 3}]] ne "PE\0\0"} {
        return -code error "$file: not a Windows executable"
    }
    binary scan $data @[expr {$header + 6}]s@[expr {$header + 20}]s sections optional
    set table [expr {$header + 24 + ($optional & 0xffff)}]
    set sections [expr {$sections & 0xffff}]
    if {$table + 40 * $sections > $size} {
        return -code error "$file: truncated Windows executable"
    }
    for {set i 0} {$i < $sections} {incr i} {
        binary scan $data @[expr {$table + 40 * $i}]a8@[expr {$table + 40 * $i + 16}]ii name length start
        if {[string match .rsrc* $name] && ($start < 0 || $length < 0 || $start + $length > $size)} {
            return -code error "$file: truncated Windows executable"
        }
    }
}

# The file's type as tklib names it, from the extension (ICO, EXE, DLL,
# ICL, BMP).
proc ::vorn::ico::Type {file} {
    return [string toupper [string trimleft [file extension $file] .]]
}

proc ::vorn::ico::Check {file} {
    if {![file isfile $file]} {
        return -code error "$file: no such file"
    }
    switch -- [Type $file] {
        ICO { CheckIco $file }
        EXE - DLL - ICL { CheckExe $file }
    }
}

# Runs a tklib command; its errors (a broken file makes it read garbage)
# come back naming the file.
proc ::vorn::ico::Guard {file script} {
    if {[catch {uplevel 1 $script} result options]} {
        if {[string match "$file:*" $result]} {
            return -options $options $result
        }
        return -code error "$file: cannot read its icons: $result"
    }
    return $result
}

# Forgets what tklib remembers of a file, so that it is read as it is now
# (tklib keeps it under the file's normal name).
proc ::vorn::ico::Forget {file} {
    ::ico::clearCache [file normalize $file]
}

proc ::vorn::ico::icons {file} {
    Check $file
    Forget $file
    return [Guard $file {::ico::icons $file}]
}

proc ::vorn::ico::members {file name} {
    Check $file
    Forget $file
    # An icon directory holds a size in one byte, 0 standing for 256.
    set members {}
    foreach entry [Guard $file {::ico::iconMembers $file $name}] {
        lassign $entry member width height bpp
        lappend members [list $member [expr {$width == 0 ? 256 : $width}] \
                [expr {$height == 0 ? 256 : $height}] $bpp]
    }
    return $members
}

proc ::vorn::ico::pixels {file member} {
    Check $file
    # An executable's images are read from their headers: refuse sizes no
    # icon has before walking their pixels.
    foreach group [icons $file] {
        foreach entry [members $file $group] {
            lassign $entry name width height
            if {$name eq $member && ($width > 256 || $height > 256 || $width < 1 || $height < 1)} {
                return -code error "$file: image $member is not a valid icon image"
            }
        }
    }
    set colors [string tolower [Guard $file {::ico::getIconByName $file $member -format colors}]]
    return [list [llength [lindex $colors 0]] [llength $colors] $colors]
}

# The rows of an image given as rows or as a Tk photo.
proc ::vorn::ico::Rows {image} {
    if {[llength $image] != 1 || [info commands $image] eq ""} {
        return $image
    }
    set rows {}
    for {set y 0} {$y < [image height $image]} {incr y} {
        set row {}
        for {set x 0} {$x < [image width $image]} {incr x} {
            if {[$image transparency get $x $y]} {
                lappend row ""
            } else {
                lappend row [format #%02x%02x%02x {*}[$image get $x $y]]
            }
        }
        lappend rows $row
    }
    return $rows
}

# Appends an image of rows to the icon file: tklib's writeIcon without its
# guess at what the data is (it takes an image of one row for a photo
# name).
proc ::vorn::ico::WriteImage {file bpp rows} {
    # Rows of {r g b}, bottom row first, as the format stores them.
    set data [::ico::translateColors $rows]
    set palette {}
    if {$bpp <= 8} {
        lassign [::ico::getPaletteFromColors $data] count palette data
        if {$count > (1 << $bpp)} {
            return -code error "specified color depth too low"
        }
        append palette [string repeat \0 [expr {(4 << $bpp) - [string length $palette]}]]
    }
    ::ico::writeIconICO [file normalize $file] end [llength [lindex $data 0]] [llength $data] $bpp $palette \
        [::ico::getXORFromColors $bpp $data] [::ico::getAndMaskFromColors $data]
}

proc ::vorn::ico::write {file images args} {
    set bpp 32
    foreach {option value} $args {
        if {$option ne "-bpp"} {
            return -code error "bad option \"$option\": must be -bpp"
        }
        if {$value ni {1 4 8 24 32}} {
            return -code error "bad colour depth \"$value\": must be 1, 4, 8, 24 or 32"
        }
        set bpp $value
    }
    if {[llength $args] % 2} {
        return -code error "value for \"[lindex $args end]\" missing"
    }
    if {![llength $images]} {
        return -code error "no image to write"
    }
    set temp $file.vorn-new
    file delete -- $temp
    try {
        foreach image $images {
            set rows [Rows $image]
            set width [llength [lindex $rows 0]]
            if {$width < 1 || $width > 256 || [llength $rows] > 256} {
                return -code error "icon images are 1 to 256 pixels wide and high"
            }
            foreach row $rows {
                if {[llength $row] != $width} {
                    return -code error "the rows of an icon image must have equal lengths"
                }
            }
            WriteImage $temp $bpp $rows
        }
        file rename -force -- $temp $file
    } on error {message options} {
        file delete -- $temp
        return -options $options $message
    }
    Forget $file
    return $file
}

package provide vorn::ico 1.1.2
