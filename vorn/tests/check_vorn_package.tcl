# The vorn package: the VFS root, versions and facts, logging into the
# framework log, run, autoload of the static packages, and safe interpreters.
source [file join [file dirname [info script]] harness.tcl]

set shell [info nameofexecutable]
set work [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] vorncheck[pid]]
file mkdir $work
proc script {name text} {
    set path [file join $::work $name]
    set f [open $path w]; puts $f $text; close $f
    return $path
}
# Runs the test shell on a script with extra environment; answers stdout and
# stderr together.
proc runShell {envPairs path} {
    set saved {}
    foreach {name value} $envPairs {
        if {[info exists ::env($name)]} { lappend saved $name $::env($name) }
        if {$value eq ""} { unset -nocomplain ::env($name) } else { set ::env($name) $value }
    }
    catch {exec $::shell $path 2>@1} out
    foreach {name value} $envPairs { unset -nocomplain ::env($name) }
    foreach {name value} $saved { set ::env($name) $value }
    return $out
}

# --- the VFS root
set paths [script paths.tcl {puts "[::vorn::vorn vfspath]|[::vorn::vorn vornpath]"}]
file mkdir $work/v
check vorndir {runShell [list VORNDIR $work/v] $paths} "$work/v|$work/v/core/vorn2.0.1"
check noVorndir {runShell {VORNDIR {}} $paths} \
    "[file normalize $shell]/.vorn/vfs|[file normalize $shell]/.vorn/vfs/core/vorn2.0.1"
check vorndirNormalised {runShell [list VORNDIR $work/v/../v/] $paths} "$work/v|$work/v/core/vorn2.0.1"

# --- versions and facts
foreach {name script expected} {
    version    {::vorn::vorn version}    2.0
    release    {::vorn::vorn release}    2.0.1
    major      {::vorn::vorn major}      2
    minor      {::vorn::vorn minor}      0
    patchlevel {::vorn::vorn patchlevel} 1
    buildid    {::vorn::vorn buildid}    2025.7.2
    date       {::vorn::vorn date}       {}
    bundle     {::vorn::vorn bundle}     0
    abbrev     {::vorn::vorn rel}        2.0.1
    mode       {::vorn::vorn mode}       none
    provided   {package require vorn}    2.0
} {
    check $name $script $expected
}
check platform {string match -nocase linux [::vorn::vorn platform]} 1
check propertyEven {expr {[llength [::vorn::vorn property]] % 2}} 0
check propertyHead {lrange [::vorn::vorn property] 0 3} {vorn.services.remoteshell.start 0 vorn.services.httpd.start 0}
check propertyKeys {dict keys [::vorn::vorn property]} {vorn.services.remoteshell.start vorn.services.httpd.start os osVersion osMajor osMinor osPatchlevel platform platformVersion platformMajor platformMinor platformPatchlevel}
check propertyOs {dict get [::vorn::vorn property] os} Linux
check startup {::vorn::vorn startup} [info script]
check librarypath {::vorn::vorn librarypath} [encoding dirs]
check noOption {::vorn::vorn} {error {wrong # args: should be "::vorn::vorn option ?args?"}}
check appidArgs {::vorn::vorn appid a b} {error {wrong # args: should be "::vorn::vorn appid ?localid?"}}
check appfindArgs {::vorn::vorn appfind} {error {wrong # args: should be "::vorn::vorn appfind remoteid"}}
check permissionArgs {::vorn::vorn permission} {error {wrong # args: should be "::vorn::vorn permission mode ?...?"}}
check permissionName {::vorn::vorn permission request} {error {wrong # args: should be "::vorn::vorn permission request name"}}

# --- log: one standard-error line per text line, filtered by the threshold
set logs [script logs.tcl {
    ::vorn::vorn log -warning -tag app "n=%d" 5
    ::vorn::vorn log "100%"
    ::vorn::vorn log -debug hidden
    ::vorn::vorn log -priority error -- -tag
    ::vorn::vorn log ""
    ::vorn::vorn logpriority debug
    ::vorn::vorn log -debug -tag t shown
    ::vorn::vorn logpriority silent
    ::vorn::vorn log -fatal silenced
}]
set lines [split [string trimright [runShell {} $logs] \n] \n]
check logCount {llength $lines} 4
check logFormatted {regexp {^\[ *[0-9]+\.[0-9]{3}\] W app +n=5$} [lindex $lines 0]} 1
check logPercent {regexp {^\[ *[0-9]+\.[0-9]{3}\] I vorn +100%$} [lindex $lines 1]} 1
check logPriorityOption {regexp {^\[ *[0-9]+\.[0-9]{3}\] E vorn +-tag$} [lindex $lines 2]} 1
check logDebugShown {regexp {^\[ *[0-9]+\.[0-9]{3}\] D t +shown$} [lindex $lines 3]} 1
check logUsage {::vorn::vorn log} {error {wrong # args: should be "::vorn::vorn log ?-levelname? ?-tag tag? ?--? formatString ?arg ...?"}}
check logMissingTag {::vorn::vorn log -tag x} {error {missing value after -tag option}}
check logBadFormat {::vorn::vorn log "%d" abc} {error {expected integer but got "abc"}}
check logpriorityUsage {::vorn::vorn logpriority} {error {wrong # args: should be "::vorn::vorn logpriority ?level?"}}
foreach {level expected} {
    warning warning  0 info  6 fatal  all all  12 12  info info
} {
    check logpriority-$level [list ::vorn::vorn logpriority $level] $expected
}
check logpriorityNegative {::vorn::vorn logpriority -1} {error {}}
check logpriorityBad {::vorn::vorn logpriority loud} {error {bad priority "loud": must be all, silent, default, verbose, debug, info, warning, error, or fatal}}

# --- run: the script's result, and its error as an error
set good [script good.tcl {set ::ranWith [info level]; expr {6 * 7}}]
set bad [script bad.tcl {error "broken script"}]
check runResult {::vorn::vorn run $good} 42
check runAsync {::vorn::vorn run -async -- $good extra args} 42
check runError {::vorn::vorn run $bad} {error {broken script}}
check runEmpty {::vorn::vorn run {}} {}
check runUsage {::vorn::vorn run -async} {error {wrong # args: should be "::vorn::vorn run ?-async? ?--? app ?arg...?"}}
check runBadOption {::vorn::vorn run -sync x} {error {bad option "-sync": must be -async or --}}
check runMissing {catch {::vorn::vorn run $work/none.tcl}} 1

# --- autoload: the engine's static packages through `package require`
set sqliteIndex [lindex [glob -nocomplain /usr/lib/tcltk/sqlite3/pkgIndex.tcl /usr/share/tcltk/sqlite3*/pkgIndex.tcl] 0]
regexp {package ifneeded sqlite3 ([0-9.]+)} [read [set f [open $sqliteIndex]]][close $f] -> sqliteVersion
interp create c
load {} vorn c
check childProvided {c eval {package present vorn}} 2.0
c eval {::vorn::vorn autoload}
check sqlite3 {c eval {package require sqlite3}} $sqliteVersion
check sqlite3Static {expr {[list {} sqlite3] in [info loaded c]}} 1
check sqlite3Memory {c eval {sqlite3 db :memory:; db eval {create table t(x); insert into t values(20); select x * 2 + 2 from t}}} 42
check thread {c eval {package require Thread}} [package require Thread]
check threadWorks {c eval {thread::send [thread::create] {expr {6 * 7}}}} 42
check memchan {c eval {load {} Memchan; set m [memchan]; puts -nonewline $m abc; seek $m 0; set r [read $m]; close $m; set r}} abc
check udp {c eval {package require udp}} [package require udp]
check systemRequire {c eval {package require system}} {error {can't find package system}}
check systemLoad {c eval {load {} system; ::syscall::system hash ""}} -1119235827
check w32kitRequire {c eval {package require w32kit}} [package versions w32kit]
interp delete c

# --- permission: the context's runtime answers (one without a permission
# query answers 1, reported as -2); no runtime: 0; no context: an error
load {} Vorntest
interp create p
load {} vorn p
check permissionNoContext {p eval {::vorn::vorn permission open}} {error {no Vorn context associated with interpreter}}
vorntest::context p
check permissionNoRuntime {p eval {::vorn::vorn permission status camera}} 0
vorntest::context p 1
check permissionRuntime {p eval {::vorn::vorn permission request camera}} -2
check permissionOpen {p eval {::vorn::vorn permission open extra words}} -2
check permissionBadMode {p eval {::vorn::vorn permission grant x}} {error {bad option "grant": must be open, request, or status}}
interp delete p

# --- safe interpreters get no vorn
interp create -safe s
check safeEval {s eval {load {} vorn}} {error *}
check safeLoad {load {} vorn s} {error {package "vorn" is not available in a safe interpreter}}
check safeHidden {interp invokehidden s load {} vorn} {error *}
check safeNoCommand {s eval {info commands ::vorn::*}} {}
check safeSqlite {load {} sqlite3 s} {error *}
check safeZlib {load {} zlib s; s eval {zlib crc32 123456789}} -873187034
interp delete s

file delete -force $work
done
