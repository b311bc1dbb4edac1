# mime.tcl -- quenrod::mime: MIME types of file names and contents.
#
#   quenrod::mime::type name ?data?   by extension (or, failing that, by
#                                     the data's first bytes); the
#                                     shared-mime-info database when
#                                     installed, a built-in table otherwise
#   quenrod::mime::sniff data         by content only
#   quenrod::mime::extensions type    the extensions of a type

package require Tcl 8.6

namespace eval ::quenrod::mime {
    # Extension (lower case, without the dot) -> type: the built-in table,
    # replaced by shared-mime-info's patterns on first use when present.
    variable builtin {
        html text/html htm text/html css text/css js text/javascript mjs text/javascript
        json application/json xml application/xml txt text/plain text text/plain
        csv text/csv tcl text/x-tcl tk text/x-tcl md text/markdown c text/x-csrc
        h text/x-chdr cpp text/x-c++src py text/x-python sh application/x-shellscript
        png image/png jpg image/jpeg jpeg image/jpeg gif image/gif svg image/svg+xml
        webp image/webp ico image/vnd.microsoft.icon bmp image/bmp tif image/tiff
        tiff image/tiff pdf application/pdf zip application/zip gz application/gzip
        tgz application/x-compressed-tar tar application/x-tar bz2 application/x-bzip2
        xz application/x-xz wasm application/wasm woff font/woff woff2 font/woff2
        ttf font/ttf otf font/otf mp3 audio/mpeg ogg audio/ogg wav audio/x-wav
        mp4 video/mp4 webm video/webm
    }
    # The engine's own kinds (those vorn::associate registers): they win
    # over the system's database.
    variable own {
        vkit application/x-vorn-kit ztk application/x-vorn-ztk
    }
    variable table ""
    # Extensions that match in their own case only (shared-mime-info's
    # "cs" patterns, such as *.C for C++ beside *.c for C), as written.
    variable exact ""
    # The built-in extensions of that kind.
    variable builtinexact {C text/x-c++src}
    variable globs ""
}

# The extension table, read once: shared-mime-info's globs2 (simple
# "*.ext" patterns, the highest weight first) over the built-in table, the
# engine's own kinds over both. Case-sensitive patterns go to the exact
# table, with their case, not into the table of lower-case extensions.
proc ::quenrod::mime::Table {} {
    variable table
    variable builtin
    variable own
    variable exact
    variable builtinexact
    if {$table ne ""} {
        return $table
    }
    set table [dict create {*}$builtin]
    set exact [dict create {*}$builtinexact]
    foreach file {/usr/share/mime/globs2 /usr/local/share/mime/globs2} {
        if {[catch {open $file r} chan]} continue
        set lines [split [read $chan] \n]
        close $chan
        set seen [dict create]
        foreach line $lines {
            if {[string index $line 0] eq "#"} continue
            set fields [split $line :]
            if {[llength $fields] < 3} continue
            lassign $fields weight type pattern flags
            if {![regexp {^\*\.([^*?\[\]]+)$} $pattern -> ext]} continue
            if {"cs" in [split $flags ,]} {
                if {![dict exists $exact $ext]} {
                    dict set exact $ext $type
                }
                continue
            }
            # globs2 lists the higher weights first: the first type wins,
            # a pattern written in lower case over one lowered here (*.c
            # over *.C, both also listed without "cs" for names in
            # another case).
            set lower [string tolower $ext]
            if {![dict exists $seen $lower] || ($lower eq $ext && [dict get $seen $lower] eq "lowered")} {
                dict set seen $lower [expr {$lower eq $ext ? "written" : "lowered"}]
                dict set table $lower $type
            }
        }
        break
    }
    dict for {ext type} $own {
        dict set table $ext $type
        dict unset exact $ext
    }
    return $table
}

# The type of a file name (longest known extension first, so .tar.gz beats
# .gz); when unknown, the type of data's first bytes; otherwise
# application/octet-stream.
proc ::quenrod::mime::type {name {data ""}} {
    variable exact
    set table [Table]
    set parts [split [file tail $name] .]
    for {set i 1} {$i < [llength $parts]} {incr i} {
        set ext [join [lrange $parts $i end] .]
        if {[dict exists $exact $ext]} {
            return [dict get $exact $ext]
        }
        set ext [string tolower $ext]
        if {[dict exists $table $ext]} {
            return [dict get $table $ext]
        }
    }
    if {$data ne ""} {
        return [sniff $data]
    }
    return application/octet-stream
}

# The type of data by its first bytes: signatures of common formats, then
# XML, HTML and text; application/octet-stream otherwise.
proc ::quenrod::mime::sniff {data} {
    set head [string range $data 0 511]
    foreach {magic type} {
        "\x89PNG\r\n\x1a\n" image/png  "\xff\xd8\xff" image/jpeg  GIF87a image/gif  GIF89a image/gif
        %PDF- application/pdf  "PK\x03\x04" application/zip  "PK\x05\x06" application/zip
        "\x1f\x8b" application/gzip  "BZh" application/x-bzip2  "\xfd7zXZ\x00" application/x-xz
        "\x7fELF" application/x-executable  "\x00asm" application/wasm  wOFF font/woff  wOF2 font/woff2
        "\x00\x00\x01\x00" image/vnd.microsoft.icon  BM image/bmp  "II*\x00" image/tiff  "MM\x00*" image/tiff
        OggS audio/ogg  ID3 audio/mpeg  "\x1aE\xdf\xa3" video/webm
    } {
        if {[string equal -length [string length $magic] $magic $head]} {
            return $type
        }
    }
    if {[string range $head 0 3] eq "RIFF" && [string range $head 8 11] eq "WEBP"} {
        return image/webp
    }
    if {[string range $head 0 3] eq "RIFF" && [string range $head 8 11] eq "WAVE"} {
        return audio/x-wav
    }
    if {[string length $data] > 262 && [string range $data 257 261] eq "ustar"} {
        return application/x-tar
    }
    set text [string trimleft [string range $head 0 255] "\ufeff \t\r\n"]
    if {[regexp -nocase {^<svg[\s>]|^<\?xml[^>]*>\s*(<!--.*?-->\s*)*<svg[\s>]} $text]} {
        return image/svg+xml
    }
    if {[regexp -nocase {^<\?xml} $text]} {
        return application/xml
    }
    if {[regexp -nocase {^<(!doctype html|html|head|body|title|p|div|table|script)[\s>]} $text]} {
        return text/html
    }
    if {[regexp {^\s*[\[\{]} $text] && ![catch {package require json} ] && ![catch {json::json2dict $data}]} {
        return application/json
    }
    if {[string first \x00 $head] < 0 && ![regexp {[\x01-\x08\x0e-\x1a\x1c-\x1f]} $head]} {
        return text/plain
    }
    return application/octet-stream
}

# The extensions known for a type.
proc ::quenrod::mime::extensions {type} {
    variable exact
    set out {}
    set table [Table]
    dict for {ext t} [dict merge $exact $table] {
        if {$t eq $type} {
            lappend out $ext
        }
    }
    return [lsort -unique $out]
}

package provide quenrod::mime 1.0
