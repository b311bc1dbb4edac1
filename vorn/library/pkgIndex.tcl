# pkgIndex.tcl -- the packages of the engine's script library.

package ifneeded vorn::associate 0.1 [list source [file join $dir lib associate.tcl]]
package ifneeded vorn::console 0.2 [list source [file join $dir lib vconsole.tcl]]
package ifneeded vorn::desktop 0.2 [list source [file join $dir lib vdesktop.tcl]]
package ifneeded vorn::dialog::about 0.1 [list source [file join $dir lib apps about.tcl]]
package ifneeded vorn::dialog::assocmgr 0.1 [list source [file join $dir lib apps assocmgr.tcl]]
package ifneeded vorn::dialog::edit 0.1 [list source [file join $dir lib apps edit.tcl]]
package ifneeded vorn::dialog::kitmgr 0.1 [list source [file join $dir lib apps kitmgr.tcl]]
package ifneeded vorn::ico 1.1.2 [list source [file join $dir lib 3rdparty ico.tcl]]
package ifneeded vorn::kit 0.1 [list source [file join $dir lib vkit.tcl]]
package ifneeded vorn::menu 0.1 [list source [file join $dir lib vmenu.tcl]]
package ifneeded starkit 0.1 [list source [file join $dir lib starkit.tcl]]
