# associate.tcl -- package vorn::associate: which program opens the engine's
# kit and script files, kept with the freedesktop conventions. For the
# running user: the engine's desktop entry vorn.desktop in
# $XDG_DATA_HOME/applications, the kits' MIME types in
# $XDG_DATA_HOME/mime/packages/vorn.xml and the default in
# $XDG_CONFIG_HOME/mimeapps.list; for all users the same under
# /usr/local/share and /etc/xdg (root only). The default a `set` replaced is
# remembered in $XDG_DATA_HOME/vorn/associations so that `delete` puts it
# back. Every change writes new files beside the old ones and renames them
# into place; when any step fails the files written so far are put back as
# they were.
#
#   ::vorn::associate::read ext ?-allusers?
#   ::vorn::associate::set ext ?-allusers? ?-command program?
#   ::vorn::associate::delete ext ?-allusers?
#   ::vorn::associate::extensions

namespace eval ::vorn::associate {
    # extension -> MIME type; the kit types are the engine's own, declared
    # in its MIME package, text/x-tcl is the system's.
    variable types {
        .vkit application/x-vorn-kit
        .ztk application/x-vorn-ztk
        .tcl text/x-tcl
    }
    variable comments {
        application/x-vorn-kit "Vorn application kit"
        application/x-vorn-ztk "Vorn Tk application kit"
    }
    variable desktop vorn.desktop
}

# The extensions this package can associate, with their MIME types.
proc ::vorn::associate::extensions {} {
    variable types
    return $types
}

# The MIME type of an extension (with or without the dot), or an error.
proc ::vorn::associate::TypeOf {ext} {
    variable types
    ::set ext [string tolower $ext]
    if {[string index $ext 0] ne "."} {
        ::set ext .$ext
    }
    if {![dict exists $types $ext]} {
        return -code error "unknown extension \"$ext\": must be one of [join [dict keys $types] {, }]"
    }
    return [dict get $types $ext]
}

# Reads the options common to the commands: -allusers and, for set,
# -command. Answers a dict.
proc ::vorn::associate::Options {args allowed} {
    ::set options {-allusers 0 -command ""}
    for {::set i 0} {$i < [llength $args]} {incr i} {
        ::set option [lindex $args $i]
        if {$option ni $allowed} {
            return -code error "bad option \"$option\": must be [join $allowed {, }]"
        }
        if {$option eq "-allusers"} {
            dict set options -allusers 1
        } else {
            if {$i + 1 >= [llength $args]} {
                return -code error "value for \"$option\" missing"
            }
            dict set options $option [lindex $args [incr i]]
        }
    }
    return $options
}

# The directories used for one scope: data (applications, mime), config
# (mimeapps.list) and state (the remembered defaults).
proc ::vorn::associate::Dirs {allusers} {
    if {$allusers} {
        return {data /usr/local/share config /etc/xdg state /usr/local/share/vorn}
    }
    ::set home [expr {[info exists ::env(HOME)] ? $::env(HOME) : [file normalize ~]}]
    ::set data [file join $home .local share]
    if {[info exists ::env(XDG_DATA_HOME)] && [file pathtype $::env(XDG_DATA_HOME)] eq "absolute"} {
        ::set data $::env(XDG_DATA_HOME)
    }
    ::set config [file join $home .config]
    if {[info exists ::env(XDG_CONFIG_HOME)] && [file pathtype $::env(XDG_CONFIG_HOME)] eq "absolute"} {
        ::set config $::env(XDG_CONFIG_HOME)
    }
    return [list data $data config $config state [file join $data vorn]]
}

# Fails with a clear message when a directory cannot be written (or made).
proc ::vorn::associate::Writable {dir allusers} {
    ::set probe $dir
    while {![file exists $probe]} {
        ::set parent [file dirname $probe]
        if {$parent eq $probe} {
            break
        }
        ::set probe $parent
    }
    if {![file isdirectory $probe] || ![file writable $probe]} {
        if {$allusers} {
            return -code error "cannot associate for all users: $dir is not writable (this needs root)"
        }
        return -code error "cannot associate: $dir is not writable"
    }
}

# ---- INI-style files (mimeapps.list, desktop entries) ----

# The lines of a file, or none when it does not exist.
proc ::vorn::associate::Lines {path} {
    if {![file exists $path]} {
        return {}
    }
    ::set channel [open $path r]
    fconfigure $channel -encoding utf-8
    try {
        return [split [string trimright [::read $channel] \n] \n]
    } finally {
        close $channel
    }
}

# The value of key in [section], or "".
proc ::vorn::associate::IniGet {lines section key} {
    ::set in 0
    foreach line $lines {
        if {[regexp {^\s*\[(.*)\]\s*$} $line -> name]} {
            ::set in [expr {$name eq $section}]
        } elseif {$in && [regexp {^([^=]+?)\s*=\s*(.*)$} $line -> k v] && $k eq $key} {
            return $v
        }
    }
    return ""
}

# The lines with key in [section] set to value ("" removes the key); the
# section is added when missing.
proc ::vorn::associate::IniSet {lines section key value} {
    ::set out {}
    ::set in 0
    ::set seen 0
    ::set done 0
    foreach line $lines {
        if {[regexp {^\s*\[(.*)\]\s*$} $line -> name]} {
            if {$in && !$done && $value ne ""} {
                lappend out "$key=$value"
                ::set done 1
            }
            ::set in [expr {$name eq $section}]
            if {$in} {
                ::set seen 1
            }
        } elseif {$in && [regexp {^([^=]+?)\s*=} $line -> k] && $k eq $key} {
            if {!$done && $value ne ""} {
                lappend out "$key=$value"
            }
            ::set done 1
            continue
        }
        lappend out $line
    }
    if {$value ne "" && !$done} {
        if {!$seen} {
            lappend out "\[$section\]"
        }
        lappend out "$key=$value"
    }
    return $out
}

# ---- Transactions: every file written beside its target, then renamed ----

# Writes each {path text remove} change (remove 1: the file goes). Every
# new text is written beside its target first; only then are the targets
# replaced one by one. On any failure the targets replaced so far are put
# back as they were and the error goes on.
proc ::vorn::associate::Commit {changes} {
    ::set backups {}
    ::set written {}
    try {
        foreach change $changes {
            lassign $change path text remove
            file mkdir [file dirname $path]
            if {$remove} {
                continue
            }
            ::set temp $path.vorn-new
            ::set channel [open $temp w]
            lappend written $temp
            fconfigure $channel -encoding utf-8 -translation lf
            puts -nonewline $channel $text
            close $channel
        }
        foreach change $changes {
            lassign $change path text remove
            if {[file exists $path]} {
                ::set channel [open $path rb]
                dict set backups $path [list 1 [::read $channel]]
                close $channel
            } else {
                dict set backups $path {0 {}}
            }
            if {$remove} {
                file delete -- $path
            } else {
                file rename -force -- $path.vorn-new $path
            }
        }
    } on error {message options} {
        foreach temp $written {
            # Undoing after a failure: the failure is reported; a file that cannot
            # be removed or restored must not hide it.
            catch {file delete -- $temp}
        }
        dict for {path old} $backups {
            lassign $old existed content
            catch {
                if {$existed} {
                    ::set channel [open $path wb]
                    puts -nonewline $channel $content
                    close $channel
                } else {
                    file delete -- $path
                }
            }
        }
        return -options $options $message
    }
}

# Runs the database tools that are installed; their failure is not ours
# (the files are right, the caches are an optimisation).
proc ::vorn::associate::UpdateCaches {data} {
    if {[auto_execok update-mime-database] ne "" && [file isdirectory [file join $data mime packages]]} {
        catch {exec update-mime-database [file join $data mime] 2>@1}
    }
    if {[auto_execok update-desktop-database] ne "" && [file isdirectory [file join $data applications]]} {
        # As above: the cache tool's failure is not ours.
        catch {exec update-desktop-database [file join $data applications] 2>@1}
    }
}

# A desktop-entry Exec argument, quoted as the freedesktop Desktop Entry format asks.
proc ::vorn::associate::ExecQuote {word} {
    if {![regexp {[\s"`$\\'<>~|&;*?#()]} $word]} {
        return $word
    }
    return "\"[string map {\\ \\\\\\\\ \" \\\\\" ` \\\\` $ \\\\$} $word]\""
}

# The program of a desktop entry's Exec value written by DesktopEntry: the
# word before " %f", its quoting undone; "" when the value is not of that
# form.
proc ::vorn::associate::ExecProgram {value} {
    if {![regexp {^(.*) %f$} $value -> word] || $word eq ""} {
        return ""
    }
    if {[string index $word 0] ne "\"" || [string index $word end] ne "\""} {
        return $word
    }
    return [string map {\\\\\\\\ \\ \\\\\" \" \\\\` ` \\\\$ $} [string range $word 1 end-1]]
}

# The desktop entry naming the given MIME types.
proc ::vorn::associate::DesktopEntry {program mimeTypes} {
    ::set text "\[Desktop Entry\]\nType=Application\nName=Vorn\n"
    append text "Comment=Run Tcl scripts and application kits\n"
    append text "Exec=[ExecQuote $program] %f\n"
    append text "Terminal=false\nNoDisplay=true\n"
    append text "MimeType=[join $mimeTypes {;}];\n"
    return $text
}

# The MIME package declaring the engine's kit types that are associated.
proc ::vorn::associate::MimePackage {mimeTypes} {
    variable types
    variable comments
    ::set text "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    append text "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    dict for {ext type} $types {
        if {$type ni $mimeTypes || ![dict exists $comments $type]} {
            continue
        }
        append text "  <mime-type type=\"$type\">\n"
        append text "    <comment>[dict get $comments $type]</comment>\n"
        append text "    <sub-class-of type=\"application/zip\"/>\n"
        append text "    <glob pattern=\"*$ext\"/>\n"
        append text "  </mime-type>\n"
    }
    append text "</mime-info>\n"
    return $text
}

# The MIME types the engine's desktop entry lists now.
proc ::vorn::associate::Associated {data} {
    variable desktop
    ::set value [IniGet [Lines [file join $data applications $desktop]] "Desktop Entry" MimeType]
    return [lsearch -all -inline -not [split $value ";"] ""]
}

# The first desktop entry of a mimeapps.list value.
proc ::vorn::associate::First {value} {
    return [lindex [lsearch -all -inline -not [split $value ";"] ""] 0]
}

# ---- The commands ----

# read ext ?-allusers?: the desktop entry that opens files of that
# extension by default (as xdg-mime answers it), or "" when none is set in
# the scope's mimeapps.list.
proc ::vorn::associate::read {ext args} {
    ::set type [TypeOf $ext]
    ::set options [Options $args -allusers]
    ::set dirs [Dirs [dict get $options -allusers]]
    ::set lines [Lines [file join [dict get $dirs config] mimeapps.list]]
    return [First [IniGet $lines "Default Applications" $type]]
}

# set ext ?-allusers? ?-command program?: makes the engine (or program)
# the default for the extension; answers the desktop entry's name. The
# program must be an executable file (or a name found on PATH).
proc ::vorn::associate::set {ext args} {
    variable desktop
    ::set type [TypeOf $ext]
    ::set options [Options $args {-allusers -command}]
    ::set allusers [dict get $options -allusers]
    ::set program [dict get $options -command]
    if {$program eq ""} {
        ::set program [info nameofexecutable]
    } elseif {[string first / $program] >= 0
            ? !([file isfile $program] && [file executable $program])
            : [auto_execok $program] eq ""} {
        # The desktop would take the entry and then ignore it.
        return -code error "cannot associate: the program \"$program\" does not exist or is not executable"
    }
    ::set dirs [Dirs $allusers]
    dict with dirs {}
    foreach dir [list [file join $data applications] [file join $data mime packages] $config $state] {
        Writable $dir $allusers
    }
    ::set listPath [file join $config mimeapps.list]
    ::set lines [Lines $listPath]
    ::set previous [IniGet $lines "Default Applications" $type]
    ::set statePath [file join $state associations]
    ::set remembered [Lines $statePath]
    if {[First $previous] ne $desktop} {
        ::set remembered [IniSet $remembered previous $type [expr {$previous eq "" ? "-" : $previous}]]
    }
    ::set lines [IniSet $lines "Default Applications" $type $desktop]
    ::set added [IniGet $lines "Added Associations" $type]
    if {$desktop ni [split $added ";"]} {
        ::set lines [IniSet $lines "Added Associations" $type "$desktop;$added"]
    }
    ::set mimeTypes [Associated $data]
    if {$type ni $mimeTypes} {
        lappend mimeTypes $type
    }
    Commit [list \
        [list [file join $data applications $desktop] [DesktopEntry $program $mimeTypes] 0] \
        [list [file join $data mime packages vorn.xml] [MimePackage $mimeTypes] 0] \
        [list $listPath "[join $lines \n]\n" 0] \
        [list $statePath "[join $remembered \n]\n" 0]]
    UpdateCaches $data
    return $desktop
}

# delete ext ?-allusers?: ends the engine's association of the extension
# and puts back the default that `set` replaced. Answers the default now in
# force ("" when none).
proc ::vorn::associate::delete {ext args} {
    variable desktop
    ::set type [TypeOf $ext]
    ::set options [Options $args -allusers]
    ::set allusers [dict get $options -allusers]
    ::set dirs [Dirs $allusers]
    dict with dirs {}
    foreach dir [list [file join $data applications] [file join $data mime packages] $config $state] {
        Writable $dir $allusers
    }
    ::set listPath [file join $config mimeapps.list]
    ::set lines [Lines $listPath]
    ::set statePath [file join $state associations]
    ::set remembered [Lines $statePath]
    ::set previous [IniGet $remembered previous $type]
    ::set current [First [IniGet $lines "Default Applications" $type]]
    if {$previous eq "" && $current ne $desktop && $type ni [Associated $data]
            && $desktop ni [split [IniGet $lines "Added Associations" $type] ";"]} {
        # Not associated by the engine: nothing to change.
        return $current
    }
    if {$previous eq "-"} {
        ::set previous ""
    }
    ::set remembered [IniSet $remembered previous $type ""]
    if {[First [IniGet $lines "Default Applications" $type]] eq $desktop} {
        ::set lines [IniSet $lines "Default Applications" $type $previous]
    }
    ::set added [lsearch -all -inline -not [split [IniGet $lines "Added Associations" $type] ";"] $desktop]
    ::set lines [IniSet $lines "Added Associations" $type [join [lsearch -all -inline -not $added ""] ";"]]
    ::set mimeTypes [lsearch -all -inline -not [Associated $data] $type]
    ::set entry [file join $data applications $desktop]
    ::set package [file join $data mime packages vorn.xml]
    # The entry keeps the program it runs for the types still associated.
    ::set program [ExecProgram [IniGet [Lines $entry] "Desktop Entry" Exec]]
    if {$program eq ""} {
        ::set program [info nameofexecutable]
    }
    if {[llength $mimeTypes]} {
        ::set changes [list [list $entry [DesktopEntry $program $mimeTypes] 0] \
                           [list $package [MimePackage $mimeTypes] 0]]
    } else {
        ::set changes [list [list $entry "" [file exists $entry]] [list $package "" [file exists $package]]]
        ::set changes [lsearch -all -inline -index 2 $changes 1]
    }
    lappend changes [list $listPath "[join $lines \n]\n" 0] [list $statePath "[join $remembered \n]\n" 0]
    Commit $changes
    UpdateCaches $data
    return [First [IniGet $lines "Default Applications" $type]]
}

package provide vorn::associate 0.1
