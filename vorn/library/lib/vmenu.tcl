# vmenu.tcl -- package vorn::menu: a touch-friendly menu for Tk: a column of
# large buttons with icons from the library's resources, shown over the
# window it belongs to and hidden when an entry is chosen or Escape is
# pressed.
#
#   ::vorn::menu::create path ?-parent window?      answers path
#   ::vorn::menu::add path label command ?-icon name?
#   ::vorn::menu::show path / ::vorn::menu::hide path
#   ::vorn::menu::invoke path label                 runs an entry as a tap would
#   ::vorn::menu::entries path                      the labels, in order

package require Tk

namespace eval ::vorn::menu {
    variable menus {}
}

# An icon image of the library's resources (18dp set), or "" when missing.
proc ::vorn::menu::icon {name} {
    set image ::vorn::menu::icon::$name
    if {$image in [image names]} {
        return $image
    }
    set file [file join [file dirname [info script]] res 18dp ic_$name.png]
    if {![file exists $file]} {
        set file [file join $::vorn::vorn(library) lib res 18dp ic_$name.png]
    }
    if {![file exists $file] || [catch {image create photo $image -file $file}]} {
        return ""
    }
    return $image
}

proc ::vorn::menu::create {path args} {
    variable menus
    set parent .
    foreach {option value} $args {
        if {$option ne "-parent"} {
            return -code error "bad option \"$option\": must be -parent"
        }
        set parent $value
    }
    ttk::frame $path -padding 6 -relief raised
    dict set menus $path [dict create parent $parent entries {}]
    bind $path <Escape> [list ::vorn::menu::hide $path]
    return $path
}

# The record of a menu, or an error naming the path.
proc ::vorn::menu::Menu {path} {
    variable menus
    if {![dict exists $menus $path]} {
        return -code error -level 2 "no menu \"$path\""
    }
    return [dict get $menus $path]
}

# Adds an entry and answers its button. A label the menu has already keeps
# its button and place: its command (and icon, when given) is replaced.
proc ::vorn::menu::add {path label command args} {
    variable menus
    set menu [Menu $path]
    set iconName ""
    foreach {option value} $args {
        if {$option ne "-icon"} {
            return -code error "bad option \"$option\": must be -icon"
        }
        set iconName $value
    }
    # A button is named by the length of the entries dictionary (two words
    # an entry) when its label came; entries are never removed and a label
    # set again keeps its place, so that place names its button.
    set entries [dict get $menu entries]
    set place [lsearch -exact [dict keys $entries] $label]
    if {$place >= 0} {
        set button $path.e[expr {2 * $place}]
    } else {
        set button $path.e[llength $entries]
        ttk::button $button -text $label -compound left -padding {12 10} \
            -command [list ::vorn::menu::invoke $path $label]
        pack $button -fill x -pady 2
    }
    if {$iconName ne ""} {
        $button configure -image [icon $iconName]
    }
    dict set entries $label $command
    dict set menus $path entries $entries
    return $button
}

proc ::vorn::menu::entries {path} {
    return [dict keys [dict get [Menu $path] entries]]
}

proc ::vorn::menu::show {path} {
    set parent [dict get [Menu $path] parent]
    place $path -in $parent -relx 0 -rely 0
    raise $path
    focus $path
}

proc ::vorn::menu::hide {path} {
    place forget $path
}

proc ::vorn::menu::invoke {path label} {
    set entries [dict get [Menu $path] entries]
    if {![dict exists $entries $label]} {
        return -code error "no entry \"$label\" in menu $path"
    }
    hide $path
    return [uplevel #0 [dict get $entries $label]]
}

package provide vorn::menu 0.1
