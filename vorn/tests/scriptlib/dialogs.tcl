# dialogs.tcl -- the library's dialogs driven as a user would (on a display):
# the editor opens, changes and saves a file; the kit manager wraps a
# folder; the about dialog shows the versions. Prints one line per result;
# argv: a work directory.
set work [lindex $argv 0]
package require vorn::dialog::edit
set f [open $work/note.txt w]
puts -nonewline $f "first line\nsecond line"
close $f
set tab [::vorn::dialog::edit::open $work/note.txt]
set t [::vorn::dialog::edit::textof $tab]
$t insert end "\nthird line"
$t edit separator
$t insert 1.0 "zero\n"
::vorn::dialog::edit::undo $tab
puts "find [::vorn::dialog::edit::find $tab second]"
::vorn::dialog::edit::save $tab
set f [open $work/note.txt]
puts "saved [list [read $f]]"
close $f
::vorn::dialog::edit::saveas $tab $work/copy.txt
puts "copy [file size $work/copy.txt]"
puts "tabs [llength [.vornEdit.tabs tabs]] [.vornEdit.tabs tab $tab -text]"

package require vorn::dialog::kitmgr
file mkdir $work/app/sub
set f [open $work/app/main.tcl w]; puts $f {puts hello}; close $f
set f [open $work/app/sub/data.txt w]; puts $f data; close $f
::vorn::dialog::kitmgr::show
::vorn::dialog::kitmgr::wrap $work/app $work/app.vkit
puts "kit [file exists $work/app.vkit] [lsort [.vornKitmgr.members get 0 end]]"
puts "bad [catch {::vorn::dialog::kitmgr::list $work/missing.vkit} m] [string match *missing.vkit* $m]"
::vorn::dialog::kitmgr::wrap $work/app $work/secret.vkit secret
set f [open $work/secret.vkit rb]
seek $f -16 end
puts "secret [read $f 4]"
close $f
# The List button on the encrypted kit: the reason shows in the status line.
set ::vorn::dialog::kitmgr::kit $work/secret.vkit
.vornKitmgr.buttons.list invoke
puts "status [string map [list $work/ {}] $::vorn::dialog::kitmgr::status]"
# With the pass phrase in its field, List and Unwrap open it.
set ::vorn::dialog::kitmgr::passphrase secret
.vornKitmgr.buttons.list invoke
puts "listed [lsort [.vornKitmgr.members get 0 end]] [string map [list $work/ {}] $::vorn::dialog::kitmgr::status]"
set ::vorn::dialog::kitmgr::folder $work/unwrapped
.vornKitmgr.buttons.unwrap invoke
set f [open $work/unwrapped/sub/data.txt]; puts "unwrapped [read -nonewline $f]"; close $f

package require vorn::dialog::about
set w [::vorn::dialog::about::show]
set text [$w.text get 1.0 end]
puts "about [string match "vorn 2.0.1\nTcl [info patchlevel]\n*" $text] [string match "*Tk [info patchlevel]*" $text] [string match "*vorn::dialog::about 0.1*" $text] [string match "*tklib*" $text]"

set ::env(XDG_DATA_HOME) $work/xdgdata
set ::env(XDG_CONFIG_HOME) $work/xdgconfig
package require vorn::dialog::assocmgr
set w [::vorn::dialog::assocmgr::show]
$w.list selection set .vkit
$w.buttons.set invoke
puts "assoc [$w.list set .vkit default] [::vorn::associate::read .vkit] [$w.list set .vkit type]"
$w.buttons.delete invoke
puts "assoc [list [$w.list set .vkit default]] $::vorn::dialog::assocmgr::status"

package require vorn::menu
set m [::vorn::menu::create .menu]
::vorn::menu::add $m Open {set ::chosen open} -icon open
::vorn::menu::add $m Close {set ::chosen close} -icon close
::vorn::menu::show $m
::vorn::menu::invoke $m Close
puts "menu [::vorn::menu::entries $m] $::chosen [image width [::vorn::menu::icon open]]"
# A label added again keeps its button; the next label gets its own.
::vorn::menu::add $m Open {set ::chosen reopened}
::vorn::menu::add $m Help {set ::chosen help}
::vorn::menu::invoke $m Open
puts "menu again [::vorn::menu::entries $m] $::chosen [llength [winfo children $m]]"
puts "menu unknown [catch {::vorn::menu::entries .nomenu} message] $message"
package require vorn::desktop
set inner [::vorn::desktop::scrolled .area]
ttk::label $inner.l -text hi
pack $inner.l
puts "desktop [winfo class .area]"
exit
