# Package Tclsee: ::see::format keeps every token of the program whole
# (numbers with exponents, regular expressions with classes and flags,
# divisions, templates, escapes, comments, Unicode identifiers) while it lays
# the code out. The cases are in format_cases.tcl; check_tclsee_jslibraries.sh
# also runs them through acorn and node.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
source [file join [file dirname [info script]] format_cases.tcl]
package require Tclsee

# Both sides are wrapped in a list: an output need not be a well-formed list.
foreach {code expected reason} $formatCases {
    check "format: $reason" "list \[::see::format [list $code]\]" [list $expected]
}

done
