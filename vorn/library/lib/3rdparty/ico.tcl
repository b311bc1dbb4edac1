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
    if {[llength $image] == 1 && [info commands $image] ne ""} {
        return [::ico::getColorListFromImage $image]
    }
    return $image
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
            ::ico::writeIcon $temp end $bpp $rows -type ICO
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
