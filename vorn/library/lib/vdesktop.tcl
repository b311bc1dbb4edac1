# vdesktop.tcl -- package vorn::desktop: container widgets for desktop-style
# applications over ttk.
#
#   ::vorn::desktop::scrolled path        a frame whose content scrolls;
#                                         answers the inner frame to fill
#   ::vorn::desktop::popup path ?-title text? ?-parent window?
#                                         a transient toplevel, centred on
#                                         its parent; answers path
#   ::vorn::desktop::slide container from to ?-direction left|right? ?-steps n?
#                                         slides child `to` in over `from`
#                                         (both placed in container)

package require Tk

namespace eval ::vorn::desktop {}

proc ::vorn::desktop::scrolled {path} {
    ttk::frame $path
    canvas $path.canvas -highlightthickness 0 -yscrollcommand [list $path.bar set]
    ttk::scrollbar $path.bar -orient vertical -command [list $path.canvas yview]
    ttk::frame $path.canvas.inner
    $path.canvas create window 0 0 -anchor nw -window $path.canvas.inner -tags inner
    grid $path.canvas $path.bar -sticky news
    grid columnconfigure $path 0 -weight 1
    grid rowconfigure $path 0 -weight 1
    bind $path.canvas.inner <Configure> [list ::vorn::desktop::Resized $path]
    bind $path.canvas <Configure> [list $path.canvas itemconfigure inner -width %w]
    return $path.canvas.inner
}

proc ::vorn::desktop::Resized {path} {
    $path.canvas configure -scrollregion [$path.canvas bbox all]
}

proc ::vorn::desktop::popup {path args} {
    set title ""
    set parent .
    foreach {option value} $args {
        switch -- $option {
            -title { set title $value }
            -parent { set parent $value }
            default { return -code error "bad option \"$option\": must be -title or -parent" }
        }
    }
    if {[llength $args] % 2} {
        return -code error "value for \"[lindex $args end]\" missing"
    }
    toplevel $path
    wm title $path $title
    if {[winfo exists $parent] && [winfo ismapped $parent]} {
        wm transient $path $parent
        update idletasks
        set x [expr {[winfo rootx $parent] + ([winfo width $parent] - [winfo reqwidth $path]) / 2}]
        set y [expr {[winfo rooty $parent] + ([winfo height $parent] - [winfo reqheight $path]) / 2}]
        wm geometry $path +[expr {max($x, 0)}]+[expr {max($y, 0)}]
    }
    return $path
}

proc ::vorn::desktop::slide {container from to args} {
    set direction left
    set steps 8
    foreach {option value} $args {
        switch -- $option {
            -direction {
                if {$value ni {left right}} {
                    return -code error "bad direction \"$value\": must be left or right"
                }
                set direction $value
            }
            -steps {
                if {![string is integer -strict $value] || $value < 1} {
                    return -code error "bad step count \"$value\""
                }
                set steps $value
            }
            default { return -code error "bad option \"$option\": must be -direction or -steps" }
        }
    }
    set sign [expr {$direction eq "left" ? 1 : -1}]
    for {set i 1} {$i <= $steps} {incr i} {
        set offset [expr {double($i) / $steps}]
        place $from -in $container -relx [expr {-$sign * $offset}] -rely 0 -relwidth 1 -relheight 1
        place $to -in $container -relx [expr {$sign * (1 - $offset)}] -rely 0 -relwidth 1 -relheight 1
        update idletasks
        after 15
    }
    place forget $from
    return $to
}

package provide vorn::desktop 0.2
