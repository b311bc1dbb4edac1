# editor.tcl -- the editor activity: a script editor page that opens, saves
# and runs a script in the main interpreter (vorn::console's Open, Save and
# Run).

namespace eval ::vorn::gui::activity::editor {}

proc ::vorn::gui::activity::editor::create {page} {
    set editor $::vorn::console::editor
    ::jovui::appbar $page.bar -title Editor -actions [list \
        Run ::vorn::console::Run Save ::vorn::console::Save Open ::vorn::console::OpenFile]
    text $editor -wrap none -undo 1 -font TkFixedFont -borderwidth 0 -highlightthickness 0 \
        -yscrollcommand [list $page.scroll set]
    ttk::scrollbar $page.scroll -command [list $editor yview]
    pack $page.bar -side top -fill x
    pack $page.scroll -side right -fill y
    pack $editor -side left -fill both -expand 1
    ::jovui::Recolour $editor
}

proc ::vorn::gui::activity::editor::register {} {}

proc ::vorn::gui::activity::editor::show {} {
    focus $::vorn::console::editor
}
