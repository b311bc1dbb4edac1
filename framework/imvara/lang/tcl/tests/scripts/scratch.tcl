# The scratch folder and file helpers the package's checks share: `dir` is a
# fresh folder under /tmp named for the check (removed at the check's end),
# `python` the system Python with PIL, and the helpers read, write and run
# shell lines inside that folder.
proc scratchFolder {name} {
    set ::dir [file join /tmp imvara-$name-[pid]]
    file mkdir $::dir
}
set python /usr/bin/python3

proc path {name} { file join $::dir $name }
proc readFile {name} { set f [open [path $name] rb]; set d [read $f]; close $f; return $d }
proc writeFile {name data} { set f [open [path $name] wb]; puts -nonewline $f $data; close $f }
# Runs a shell command line inside the scratch folder.
proc sh {line} { exec /bin/sh -c "cd '$::dir' && $line" }
# The pixel bytes of a binary PNM file (comment lines allowed in the
# header): {width height bytes}.
proc pnm {name} {
    set data [readFile $name]
    regexp {^P[56]\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+\d+\s} $data header w h
    return [list $w $h [string range $data [string length $header] end]]
}
