# pkgIndex.tcl -- the packages of the engine's script library.

package ifneeded vorn::console 0.2 [list source [file join $dir lib vconsole.tcl]]
package ifneeded vorn::kit 0.1 [list source [file join $dir lib vkit.tcl]]
package ifneeded starkit 0.1 [list source [file join $dir lib starkit.tcl]]
