# The contributed libraries: packages under the quenrod:: prefix, each in
# its own file of this directory, and Debian's tcllib json packed beside
# them under 3rdparty/.
package ifneeded quenrod::base 1.0 [list source [file join $dir base.tcl]]
package ifneeded quenrod::transform 1.0 [list source [file join $dir transform.tcl]]
package ifneeded quenrod::utils 1.0 [list source [file join $dir utils.tcl]]
package ifneeded quenrod::html 1.0 [list source [file join $dir html.tcl]]
