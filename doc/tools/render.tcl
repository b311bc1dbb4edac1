# render.tcl -- renders the reference pages (doc/*.man, tcllib doctools
# format) to man pages and HTML with Debian's tcllib doctools. It writes
# OUT/man/man<section>/<name>.<section> and OUT/html/<page>.html with an
# index.html linking every page, and exits 1 on any doctools warning or
# error, naming the page (deprecated markup counts as a warning). It
# checks nothing about the pages' content; the example and coverage checks
# (doc/tests) do that.
#
#   tclsh8.6 doc/tools/render.tcl SRCDIR OUTDIR

package require doctools

proc readText {path} {
    set f [open $path]
    fconfigure $f -encoding utf-8
    set text [read $f]
    close $f
    return $text
}

proc writeText {path text} {
    file mkdir [file dirname $path]
    set f [open $path w]
    fconfigure $f -encoding utf-8
    puts -nonewline $f $text
    close $f
}

proc htmlEscape {s} {
    string map {& &amp; < &lt; > &gt; \" &quot;} $s
}

lassign $argv src out
if {$src eq "" || $out eq ""} {
    puts stderr "usage: render.tcl SRCDIR OUTDIR"
    exit 2
}

set pages [lsort [glob -directory $src *.man]]
if {![llength $pages]} {
    puts stderr "no pages in $src"
    exit 1
}
doctools::new nroff -format nroff -deprecated 1
doctools::new html -format html -deprecated 1
set problems 0
set index {}
foreach page $pages {
    set text [readText $page]
    set base [file rootname [file tail $page]]
    if {![regexp {\[manpage_begin\s+(\S+)\s+(\S+)\s+(\S+)\]} $text -> name section version]} {
        puts stderr "$page: no manpage_begin"
        incr problems
        continue
    }
    set title ""
    regexp {\[titledesc\s+\{([^\}]*)\}\]} $text -> title
    # The packages the page documents, as its [require] lines name them.
    set packages {}
    foreach {-> package} [regexp -all -inline {\[require\s+([^\s\]]+)} $text] {
        if {$package ni {Tk} && $package ni $packages} { lappend packages $package }
    }
    foreach {fmt path} [list nroff $out/man/man$section/$name.$section \
                             html $out/html/$base.html] {
        $fmt configure -file [file tail $page]
        if {[catch {$fmt format $text} result]} {
            puts stderr "[file tail $page]: doctools error ($fmt): $result"
            incr problems
            continue
        }
        foreach w [$fmt warnings] {
            puts stderr "[file tail $page]: doctools warning ($fmt): $w"
            incr problems
        }
        writeText $path $result
    }
    lappend index [list $name $section $base $title $packages]
}

set rows {}
foreach entry [lsort -index 0 -dictionary $index] {
    lassign $entry name section base title packages
    append rows "<tr><td><a href=\"[htmlEscape $base].html\">[htmlEscape $name]</a>($section)</td><td>[htmlEscape [join $packages {, }]]</td><td>[htmlEscape $title]</td></tr>\n"
}
writeText $out/html/index.html "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"><title>vorn reference</title>
<style>th, td { text-align: left; vertical-align: top; padding-right: 1em }</style></head>
<body><h1>vorn reference</h1>
<p>The engine (section 1) and every package it provides (section n).</p>
<table>
<tr><th>page</th><th>packages</th><th>what it is</th></tr>
$rows</table>
</body></html>
"
if {$problems} {
    puts stderr "$problems doctools problem(s)"
    exit 1
}
puts "rendered [llength $index] pages into $out"
