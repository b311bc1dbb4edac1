# The contributed libraries: packages under the quenrod:: prefix, each in
# its own file of this directory, and Debian's tcllib json packed beside
# them under 3rdparty/.
package ifneeded quenrod::base 1.0 [list source [file join $dir base.tcl]]
package ifneeded quenrod::transform 1.0 [list source [file join $dir transform.tcl]]
package ifneeded quenrod::utils 1.0 [list source [file join $dir utils.tcl]]
package ifneeded quenrod::html 1.0 [list source [file join $dir html.tcl]]
package ifneeded quenrod::mime 1.0 [list source [file join $dir mime.tcl]]
package ifneeded quenrod::network 1.0 [list source [file join $dir network.tcl]]
package ifneeded quenrod::httpd 1.0 [list source [file join $dir httpd.tcl]]
# The user-interface toolkit, in a directory of its own.
package ifneeded jovui 0.4 [list source [file join $dir jovui jovui.tcl]]
# tcllib's json and json::write, packed at build time with their own index.
if {[file exists [file join $dir 3rdparty json pkgIndex.tcl]]} {
    apply {{dir} {source [file join $dir pkgIndex.tcl]}} [file join $dir 3rdparty json]
}
