# console.tcl -- the console activity: the Tcl console page of the console
# window (its input handling is vorn::console's).

namespace eval ::vorn::gui::activity::console {}

# Builds the page: the transcript and input text with its scroll bar.
proc ::vorn::gui::activity::console::create {page} {
    set text $::vorn::console::text
    text $text -wrap char -undo 0 -width 80 -height 24 -font TkFixedFont \
        -borderwidth 0 -highlightthickness 0 -yscrollcommand [list $page.scroll set]
    ttk::scrollbar $page.scroll -command [list $text yview]
    pack $page.scroll -side right -fill y
    pack $text -side left -fill both -expand 1
    ::jovui::Recolour $text
    ::vorn::console::Recoloured
    bind $text <Return> {::vorn::console::Invoke; break}
    bind $text <KP_Enter> {::vorn::console::Invoke; break}
    bind $text <Up> {::vorn::console::Walk -1; break}
    bind $text <Down> {::vorn::console::Walk 1; break}
    bind $text <Tab> {::vorn::console::Complete; break}
    bind $text <BackSpace> {if {[%W compare insert <= promptEnd]} break}
    bind $text <Key> {::vorn::console::KeepInput %W}
    ::vorn::console::Prompt
    foreach {dest string} $::vorn::console::pending {
        $text insert output $string $dest
    }
    set ::vorn::console::pending {}
}

proc ::vorn::gui::activity::console::register {} {}

proc ::vorn::gui::activity::console::show {} {
    focus $::vorn::console::text
}
