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

proc ::vorn::menu::add {path label command args} {
    variable menus
    if {![dict exists $menus $path]} {
        return -code error "no menu \"$path\""
    }
    set iconName ""
    foreach {option value} $args {
        if {$option ne "-icon"} {
            return -code error "bad option \"$option\": must be -icon"
        }
        set iconName $value
    }
    set entries [dict get $menus $path entries]
    set button $path.e[llength $entries]
    ttk::button $button -text $label -compound left -padding {12 10} \
        -command [list ::vorn::menu::invoke $path $label]
    if {$iconName ne ""} {
        $button configure -image [icon $iconName]
    }
    pack $button -fill x -pady 2
    dict set entries $label $command
    dict set menus $path entries $entries
    return $button
}

proc ::vorn::menu::entries {path} {
    variable menus
    return [dict keys [dict get $menus $path entries]]
}

proc ::vorn::menu::show {path} {
    variable menus
    set parent [dict get $menus $path parent]
    place $path -in $parent -relx 0 -rely 0
    raise $path
    focus $path
}

proc ::vorn::menu::hide {path} {
    place forget $path
}

proc ::vorn::menu::invoke {path label} {
    variable menus
    set entries [dict get $menus $path entries]
    if {![dict exists $entries $label]} {
        return -code error "no entry \"$label\" in menu $path"
    }
    hide $path
    return [uplevel #0 [dict get $entries $label]]
}

package provide vorn::menu 0.1
