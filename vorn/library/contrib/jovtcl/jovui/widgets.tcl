# widgets.tcl -- the widgets of jovui. Each is made by ::jovui::<kind> path
# ?-option value ...?, answers its path, and has a widget command with
# configure (no argument: every option as {name default value}; one: that
# triple; pairs: set them), cget, and the kind's own methods. Destroying
# the window removes the command, the options and any pending timer.
#
#   label       -text -style (plain, title, muted, error)
#   button      -text -image -command -accent              invoke
#   iconbutton  -icon -text -command -selected             invoke
#   toggle      -text -variable -command                   get set
#   checkbox    -text -variable -command                   get set
#   radiogroup  -choices -variable -orient -command         get set
#   slider      -from -to -value -resolution -command       get set
#   select      -values -value -command                     get set
#   textfield   -value -placeholder -width -command         get set
#   listview    -items -height -command                     add clear selection
#   scrollarea  -height                                     content
#   tabs        -command                                    add select current
#   card        -title -text                                body
#   appbar      -title -actions                             action
#   activitybar -orient -command                            add select current items
#   progress    -value -maximum -mode                       step
#   spinner     -running -size                              start stop
#   imageview   -image -fit -background                     zoom
#   filechooser -mode -types -value -command                choose get
#   separator   -orient
#   toast       -text -duration                             show hide
#   dialog      -title -message -buttons                    run choose

namespace eval ::jovui::w {
    variable defaults     ;# kind -> dict option -> default
    variable opts     ;# path -> dict option -> value
    variable kind     ;# path -> kind
    variable timers   ;# path -> after ids
    array set defaults {}
    array set opts {}
    array set kind {}
    array set timers {}
}

# Declares a widget kind: its options with defaults; the container is a
# ttk::frame, or a toplevel for the kinds that are windows of their own.
proc ::jovui::Define {name options {container frame}} {
    set ::jovui::w::defaults($name) $options
    set ::jovui::w::container($name) $container
    namespace eval ::jovui::w::$name {}
    proc ::jovui::$name {path args} "::jovui::Create $name \$path {*}\$args"
}

proc ::jovui::Create {name path args} {
    if {[llength $args] % 2} {
        return -code error "value for \"[lindex $args end]\" missing"
    }
    set defaults $::jovui::w::defaults($name)
    foreach {key value} $args {
        if {![dict exists $defaults $key]} {
            return -code error "unknown option \"$key\": must be [join [dict keys $defaults] {, }]"
        }
    }
    if {$::jovui::w::container($name) eq "toplevel"} {
        toplevel $path -class Jovui[string totitle $name]
        wm withdraw $path
    } else {
        ttk::frame $path -class Jovui[string totitle $name]
    }
    set ::jovui::w::opts($path) [dict merge $defaults $args]
    set ::jovui::w::kind($path) $name
    set ::jovui::w::timers($path) {}
    rename ::$path ::jovui::w::frame$path
    interp alias {} ::$path {} ::jovui::Dispatch $path
    bindtags $path [linsert [bindtags $path] 0 JovuiWidget]
    if {[catch {
        ::jovui::w::${name}::build $path
        foreach key [dict keys $::jovui::w::opts($path)] {
            Apply $path $key
        }
    } message options]} {
        destroy $path
        return -options $options $message
    }
    return $path
}

bind JovuiWidget <Destroy> {::jovui::Forget %W}

proc ::jovui::Forget {path} {
    if {![info exists ::jovui::w::kind($path)]} {
        return
    }
    foreach id $::jovui::w::timers($path) {
        after cancel $id
    }
    unset ::jovui::w::opts($path) ::jovui::w::kind($path) ::jovui::w::timers($path)
    # The alias is gone already when the command was renamed or deleted.
    catch {interp alias {} ::$path {}}
}

# An option's value applied to the widget, when the kind reacts to it.
proc ::jovui::Apply {path key} {
    set name $::jovui::w::kind($path)
    set value [dict get $::jovui::w::opts($path) $key]
    set handler ::jovui::w::${name}::[string range $key 1 end]
    if {[info commands $handler] ne ""} {
        $handler $path $value
    }
}

# A timer that belongs to a widget: cancelled when the widget goes.
proc ::jovui::After {path ms script} {
    set id [after $ms $script]
    set keep {}
    foreach old $::jovui::w::timers($path) {
        if {[catch {after info $old}] == 0} {
            lappend keep $old
        }
    }
    set ::jovui::w::timers($path) [lappend keep $id]
    return $id
}

proc ::jovui::Option {path key} {
    return [dict get $::jovui::w::opts($path) $key]
}

proc ::jovui::Dispatch {path method args} {
    set name $::jovui::w::kind($path)
    set defaults $::jovui::w::defaults($name)
    switch -- $method {
        cget {
            if {[llength $args] != 1} {
                return -code error "wrong # args: should be \"$path cget option\""
            }
            set key [lindex $args 0]
            if {![dict exists $defaults $key]} {
                return -code error "unknown option \"$key\""
            }
            return [dict get $::jovui::w::opts($path) $key]
        }
        configure {
            if {[llength $args] == 0} {
                return [lmap key [dict keys $defaults] {
                    list $key [dict get $defaults $key] [dict get $::jovui::w::opts($path) $key]
                }]
            }
            if {[llength $args] == 1} {
                set key [lindex $args 0]
                if {![dict exists $defaults $key]} {
                    return -code error "unknown option \"$key\""
                }
                return [list $key [dict get $defaults $key] [dict get $::jovui::w::opts($path) $key]]
            }
            if {[llength $args] % 2} {
                return -code error "value for \"[lindex $args end]\" missing"
            }
            foreach {key value} $args {
                if {![dict exists $defaults $key]} {
                    return -code error "unknown option \"$key\": must be [join [dict keys $defaults] {, }]"
                }
            }
            foreach {key value} $args {
                dict set ::jovui::w::opts($path) $key $value
                Apply $path $key
            }
            return
        }
        default {
            set methods [lsort [lmap p [info procs ::jovui::w::${name}::m_*] {string range [namespace tail $p] 2 end}]]
            if {$method ni $methods} {
                return -code error "bad method \"$method\": must be [join [linsert $methods 0 cget configure] {, }]"
            }
            return [::jovui::w::${name}::m_$method $path {*}$args]
        }
    }
}

# Runs a widget's -command with the words given appended.
proc ::jovui::Notify {path args} {
    set command [Option $path -command]
    if {$command ne ""} {
        uplevel #0 [linsert $command end {*}$args]
    }
}

# An icon of the script library (lib/res/18dp/ic_<name>.png) as a photo,
# made once; a name that is already an image is taken as it is. Under the
# dark theme the icon's dark pixels are drawn in the theme's foreground
# colour, so that they stay visible.
proc ::jovui::icon {name} {
    if {$name eq "" || $name in [image names]} {
        return $name
    }
    set image ::jovui::icon::$name
    if {$image ni [image names]} {
        namespace eval ::jovui::icon {}
        foreach dir [list [file join $::jovui::library .. .. .. lib res 18dp] \
                          [file join $::jovui::library res]] {
            set file [file join $dir ic_$name.png]
            if {[file readable $file]} {
                image create photo $image -file $file
                break
            }
        }
        if {$image ni [image names]} {
            return ""
        }
    }
    if {[::jovui::theme current] ne "dark"} {
        return $image
    }
    set light ::jovui::icon::dark::$name
    if {$light ni [image names]} {
        namespace eval ::jovui::icon::dark {}
        image create photo $light
        $light copy $image
        set fg [::jovui::theme color foreground]
        for {set y 0} {$y < [image height $image]} {incr y} {
            for {set x 0} {$x < [image width $image]} {incr x} {
                lassign [$image get $x $y] r g b
                if {![$image transparency get $x $y] && $r + $g + $b < 240} {
                    $light put $fg -to $x $y [expr {$x + 1}] [expr {$y + 1}]
                }
            }
        }
    }
    return $light
}

# ---- label ----
::jovui::Define label {-text "" -style plain}
proc ::jovui::w::label::build {w} { ttk::label $w.l; pack $w.l -fill both -expand 1 }
proc ::jovui::w::label::text {w v} { $w.l configure -text $v }
proc ::jovui::w::label::style {w v} {
    set styles {plain TLabel title Jovui.Title.TLabel muted Jovui.Muted.TLabel error Jovui.Error.TLabel}
    if {![dict exists $styles $v]} {
        return -code error "bad style \"$v\": must be plain, title, muted or error"
    }
    $w.l configure -style [dict get $styles $v]
}

# ---- button ----
::jovui::Define button {-text "" -image "" -command "" -accent 0}
proc ::jovui::w::button::build {w} {
    ttk::button $w.b -command [list ::jovui::Notify $w]
    pack $w.b -fill both -expand 1
}
proc ::jovui::w::button::text {w v} { $w.b configure -text $v }
proc ::jovui::w::button::image {w v} { $w.b configure -image [::jovui::icon $v] -compound left }
proc ::jovui::w::button::accent {w v} { $w.b configure -style [expr {[string is true -strict $v] ? "Jovui.Accent.TButton" : "TButton"}] }
proc ::jovui::w::button::m_invoke {w} { $w.b invoke }

# ---- iconbutton (flat, with a selected state) ----
::jovui::Define iconbutton {-icon "" -text "" -command "" -selected 0}
proc ::jovui::w::iconbutton::build {w} {
    ttk::button $w.b -style Jovui.Bar.Toolbutton -command [list ::jovui::Notify $w]
    pack $w.b -fill both -expand 1
    bind $w.b <<JovuiTheme>> [list ::jovui::w::iconbutton::icon $w {}]
}
# (An empty value from a theme switch takes the icon again in the new theme.)
proc ::jovui::w::iconbutton::icon {w v} {
    $w.b configure -image [::jovui::icon [::jovui::Option $w -icon]] -compound top
}
proc ::jovui::w::iconbutton::text {w v} { $w.b configure -text $v }
proc ::jovui::w::iconbutton::selected {w v} {
    $w.b state [expr {[string is true -strict $v] ? "selected" : "!selected"}]
}
proc ::jovui::w::iconbutton::m_invoke {w} { $w.b invoke }

# ---- toggle and checkbox: a boolean in a variable ----
foreach kind {toggle checkbox} {
    ::jovui::Define $kind {-text "" -variable "" -command ""}
    namespace eval ::jovui::w::$kind {
        proc build {w} {
            set ::jovui::w::value($w) 0
            ttk::checkbutton $w.c -variable ::jovui::w::value($w) -command [list [namespace current]::Changed $w]
            if {[namespace tail [namespace current]] eq "toggle"} {
                $w.c configure -style Toolbutton
            }
            pack $w.c -fill both -expand 1
            bind $w.c <Destroy> [list unset -nocomplain ::jovui::w::value($w)]
        }
        proc text {w v} { $w.c configure -text $v }
        proc variable {w v} {
            if {$v eq ""} {
                set v ::jovui::w::value($w)
            }
            $w.c configure -variable $v -onvalue 1 -offvalue 0
        }
        proc Changed {w} { ::jovui::Notify $w [m_get $w] }
        proc m_get {w} { return [set [$w.c cget -variable]] }
        proc m_set {w v} { set [$w.c cget -variable] [expr {[string is true -strict $v] ? 1 : 0}]; return }
    }
}

# ---- radiogroup ----
::jovui::Define radiogroup {-choices {} -variable "" -orient vertical -command ""}
proc ::jovui::w::radiogroup::build {w} { set ::jovui::w::value($w) "" ; bind $w <Destroy> +[list unset -nocomplain ::jovui::w::value($w)] }
proc ::jovui::w::radiogroup::Var {w} {
    set v [::jovui::Option $w -variable]
    return [expr {$v eq "" ? "::jovui::w::value($w)" : $v}]
}
proc ::jovui::w::radiogroup::choices {w v} {
    foreach child [winfo children $w] { destroy $child }
    set i 0
    foreach choice $v {
        ttk::radiobutton $w.r[incr i] -text $choice -value $choice -variable [Var $w] \
            -command [list ::jovui::Notify $w $choice]
        pack $w.r$i -side [expr {[::jovui::Option $w -orient] eq "horizontal" ? "left" : "top"}] -anchor w -padx {0 8}
    }
}
proc ::jovui::w::radiogroup::variable {w v} { choices $w [::jovui::Option $w -choices] }
proc ::jovui::w::radiogroup::orient {w v} {
    if {$v ni {horizontal vertical}} {
        return -code error "bad orient \"$v\": must be horizontal or vertical"
    }
    choices $w [::jovui::Option $w -choices]
}
proc ::jovui::w::radiogroup::m_get {w} { return [set [Var $w]] }
proc ::jovui::w::radiogroup::m_set {w v} { set [Var $w] $v; return }

# ---- slider ----
::jovui::Define slider {-from 0 -to 100 -value 0 -resolution 1 -command ""}
proc ::jovui::w::slider::build {w} {
    ttk::scale $w.s -orient horizontal -command [list ::jovui::w::slider::Moved $w]
    ttk::label $w.v -width 6 -anchor e
    pack $w.v -side right
    pack $w.s -side left -fill x -expand 1
}
proc ::jovui::w::slider::Snap {w v} {
    set r [::jovui::Option $w -resolution]
    if {$r > 0} {
        set v [expr {round(double($v) / $r) * $r}]
        if {[string is integer -strict $r]} {
            set v [expr {int($v)}]
        }
    }
    return $v
}
proc ::jovui::w::slider::Moved {w v} {
    set v [Snap $w $v]
    if {$v == [::jovui::Option $w -value]} {
        return
    }
    dict set ::jovui::w::opts($w) -value $v
    $w.v configure -text $v
    ::jovui::Notify $w $v
}
proc ::jovui::w::slider::from {w v} { $w.s configure -from $v }
proc ::jovui::w::slider::to {w v} { $w.s configure -to $v }
proc ::jovui::w::slider::value {w v} {
    if {![string is double -strict $v]} {
        return -code error "expected a number but got \"$v\""
    }
    $w.s configure -value $v
    $w.v configure -text $v
}
proc ::jovui::w::slider::m_get {w} { return [::jovui::Option $w -value] }
proc ::jovui::w::slider::m_set {w v} { $w configure -value $v }

# ---- select (a read-only combobox) ----
::jovui::Define select {-values {} -value "" -command ""}
proc ::jovui::w::select::build {w} {
    ttk::combobox $w.c -state readonly
    pack $w.c -fill x -expand 1
    bind $w.c <<ComboboxSelected>> [list ::jovui::w::select::Picked $w]
}
proc ::jovui::w::select::Picked {w} {
    dict set ::jovui::w::opts($w) -value [$w.c get]
    ::jovui::Notify $w [$w.c get]
}
proc ::jovui::w::select::values {w v} { $w.c configure -values $v }
proc ::jovui::w::select::value {w v} { $w.c set $v }
proc ::jovui::w::select::m_get {w} { return [$w.c get] }
proc ::jovui::w::select::m_set {w v} { $w configure -value $v }

# ---- textfield (an entry with a placeholder shown while empty) ----
::jovui::Define textfield {-value "" -placeholder "" -width 20 -command ""}
proc ::jovui::w::textfield::build {w} {
    ttk::entry $w.e
    ttk::label $w.p -style Jovui.Muted.TLabel
    pack $w.e -fill x -expand 1
    bind $w.e <Return> [list ::jovui::w::textfield::Enter $w]
    bind $w.e <KeyRelease> [list ::jovui::w::textfield::Placeholder $w]
    bind $w.e <FocusIn> [list place forget $w.p]
    bind $w.e <FocusOut> [list ::jovui::w::textfield::Placeholder $w]
    bind $w.p <ButtonPress-1> [list focus $w.e]
}
proc ::jovui::w::textfield::Enter {w} {
    dict set ::jovui::w::opts($w) -value [$w.e get]
    ::jovui::Notify $w [$w.e get]
}
proc ::jovui::w::textfield::Placeholder {w} {
    if {[$w.e get] eq "" && [::jovui::Option $w -placeholder] ne "" && [focus] ne "$w.e"} {
        place $w.p -in $w.e -x 4 -rely 0.5 -anchor w
    } else {
        place forget $w.p
    }
}
proc ::jovui::w::textfield::value {w v} { $w.e delete 0 end; $w.e insert 0 $v; Placeholder $w }
proc ::jovui::w::textfield::placeholder {w v} { $w.p configure -text $v; Placeholder $w }
proc ::jovui::w::textfield::width {w v} { $w.e configure -width $v }
proc ::jovui::w::textfield::m_get {w} { return [$w.e get] }
proc ::jovui::w::textfield::m_set {w v} { $w configure -value $v }

# ---- listview ----
::jovui::Define listview {-items {} -height 8 -command ""}
proc ::jovui::w::listview::build {w} {
    listbox $w.l -exportselection 0 -activestyle none -borderwidth 0 -highlightthickness 0 \
        -yscrollcommand [list $w.s set]
    ttk::scrollbar $w.s -command [list $w.l yview]
    pack $w.s -side right -fill y
    pack $w.l -side left -fill both -expand 1
    bind $w.l <<ListboxSelect>> [list ::jovui::w::listview::Picked $w]
    if {[::jovui::theme current] ne ""} {
        ::jovui::Recolour $w.l
    }
}
proc ::jovui::w::listview::Picked {w} {
    set at [$w.l curselection]
    if {$at ne ""} {
        ::jovui::Notify $w $at [$w.l get $at]
    }
}
proc ::jovui::w::listview::items {w v} { $w.l delete 0 end; $w.l insert end {*}$v }
proc ::jovui::w::listview::height {w v} { $w.l configure -height $v }
proc ::jovui::w::listview::m_add {w args} {
    $w.l insert end {*}$args
    dict set ::jovui::w::opts($w) -items [$w.l get 0 end]
    return
}
proc ::jovui::w::listview::m_clear {w} { $w configure -items {} }
proc ::jovui::w::listview::m_selection {w args} {
    if {[llength $args]} {
        $w.l selection clear 0 end
        if {[lindex $args 0] ne ""} {
            $w.l selection set [lindex $args 0]
            $w.l see [lindex $args 0]
        }
    }
    return [$w.l curselection]
}

# ---- scrollarea ----
::jovui::Define scrollarea {-height 200}
proc ::jovui::w::scrollarea::build {w} {
    canvas $w.c -highlightthickness 0 -borderwidth 0 -yscrollcommand [list $w.s set]
    ttk::scrollbar $w.s -orient vertical -command [list $w.c yview]
    ttk::frame $w.c.inner
    $w.c create window 0 0 -anchor nw -window $w.c.inner -tags inner
    pack $w.s -side right -fill y
    pack $w.c -side left -fill both -expand 1
    bind $w.c.inner <Configure> [list ::jovui::w::scrollarea::Region $w]
    bind $w.c <Configure> [list $w.c itemconfigure inner -width %w]
    foreach target [list $w.c $w.c.inner] {
        bind $target <MouseWheel> [list $w.c yview scroll [expr {-1}] units]
        bind $target <Button-4> [list $w.c yview scroll -1 units]
        bind $target <Button-5> [list $w.c yview scroll 1 units]
    }
    if {[::jovui::theme current] ne ""} {
        ::jovui::Recolour $w.c
    }
}
proc ::jovui::w::scrollarea::Region {w} { $w.c configure -scrollregion [$w.c bbox all] }
proc ::jovui::w::scrollarea::height {w v} { $w.c configure -height $v }
proc ::jovui::w::scrollarea::m_content {w} { return $w.c.inner }

# ---- tabs ----
::jovui::Define tabs {-command ""}
proc ::jovui::w::tabs::build {w} {
    ttk::notebook $w.n
    pack $w.n -fill both -expand 1
    bind $w.n <<NotebookTabChanged>> [list ::jovui::w::tabs::Changed $w]
}
proc ::jovui::w::tabs::Changed {w} { ::jovui::Notify $w [m_current $w] }
proc ::jovui::w::tabs::m_add {w name title} {
    ttk::frame $w.n.$name
    $w.n add $w.n.$name -text $title
    return $w.n.$name
}
proc ::jovui::w::tabs::m_select {w name} { $w.n select $w.n.$name }
proc ::jovui::w::tabs::m_current {w} {
    set page [$w.n select]
    return [expr {$page eq "" ? "" : [string range $page [string length $w.n.] end]}]
}

# ---- card ----
::jovui::Define card {-title "" -text ""}
proc ::jovui::w::card::build {w} {
    ::jovui::w::frame$w configure -style Jovui.Card.TFrame -padding 8
    ttk::label $w.title -style Jovui.Title.TLabel
    ttk::label $w.text -wraplength 480 -justify left
    ttk::frame $w.body
    pack $w.title $w.text -side top -anchor w
    pack $w.body -side top -fill both -expand 1
}
proc ::jovui::w::card::title {w v} { $w.title configure -text $v }
proc ::jovui::w::card::text {w v} { $w.text configure -text $v }
proc ::jovui::w::card::m_body {w} { return $w.body }

# ---- appbar ----
::jovui::Define appbar {-title "" -actions {}}
proc ::jovui::w::appbar::build {w} {
    ::jovui::w::frame$w configure -style Jovui.Bar.TFrame -padding 4
    ttk::label $w.title -style Jovui.Title.TLabel
    pack $w.title -side left -padx 6
}
proc ::jovui::w::appbar::title {w v} { $w.title configure -text $v }
proc ::jovui::w::appbar::actions {w v} {
    if {[llength $v] % 2} {
        return -code error "actions must be pairs of label and command"
    }
    foreach child [winfo children $w] {
        if {$child ne "$w.title"} { destroy $child }
    }
    set i 0
    foreach {text command} $v {
        ttk::button $w.a[incr i] -text $text -command $command
        pack $w.a$i -side right -padx 2
    }
}
proc ::jovui::w::appbar::m_action {w index} { $w.a[expr {$index + 1}] invoke }

# ---- activitybar: icon buttons, one selected ----
::jovui::Define activitybar {-orient vertical -command ""}
proc ::jovui::w::activitybar::build {w} {
    ::jovui::w::frame$w configure -style Jovui.Bar.TFrame
    set ::jovui::w::items($w) {}
    set ::jovui::w::current($w) ""
    bind $w <Destroy> +[list unset -nocomplain ::jovui::w::items($w) ::jovui::w::current($w)]
}
proc ::jovui::w::activitybar::orient {w v} {
    if {$v ni {horizontal vertical}} {
        return -code error "bad orient \"$v\": must be horizontal or vertical"
    }
}
proc ::jovui::w::activitybar::m_add {w name args} {
    set icon ""
    set text $name
    foreach {key value} $args {
        switch -- $key {
            -icon { set icon $value }
            -text { set text $value }
            default { return -code error "bad option \"$key\": must be -icon or -text" }
        }
    }
    ::jovui::iconbutton $w.$name -icon $icon -text $text -command [list ::jovui::w::activitybar::m_select $w $name]
    pack $w.$name -side [expr {[::jovui::Option $w -orient] eq "vertical" ? "top" : "left"}] -fill x
    lappend ::jovui::w::items($w) $name
    return $w.$name
}
proc ::jovui::w::activitybar::m_select {w name} {
    if {$name ni $::jovui::w::items($w)} {
        return -code error "unknown item \"$name\""
    }
    foreach item $::jovui::w::items($w) {
        $w.$item configure -selected [expr {$item eq $name}]
    }
    set ::jovui::w::current($w) $name
    ::jovui::Notify $w $name
    return
}
proc ::jovui::w::activitybar::m_current {w} { return $::jovui::w::current($w) }
proc ::jovui::w::activitybar::m_items {w} { return $::jovui::w::items($w) }

# ---- progress ----
::jovui::Define progress {-value 0 -maximum 100 -mode determinate}
proc ::jovui::w::progress::build {w} { ttk::progressbar $w.p; pack $w.p -fill x -expand 1 }
proc ::jovui::w::progress::value {w v} { $w.p configure -value $v }
proc ::jovui::w::progress::maximum {w v} { $w.p configure -maximum $v }
proc ::jovui::w::progress::mode {w v} { $w.p configure -mode $v }
proc ::jovui::w::progress::m_step {w {by 1}} {
    $w configure -value [expr {min([::jovui::Option $w -maximum], [::jovui::Option $w -value] + $by)}]
    return [::jovui::Option $w -value]
}

# ---- spinner: a turning arc while running ----
::jovui::Define spinner {-running 0 -size 24}
proc ::jovui::w::spinner::build {w} {
    canvas $w.c -highlightthickness 0 -borderwidth 0
    pack $w.c
    set ::jovui::w::angle($w) 0
    bind $w.c <Destroy> [list unset -nocomplain ::jovui::w::angle($w)]
}
proc ::jovui::w::spinner::size {w v} {
    $w.c configure -width $v -height $v -background [::jovui::theme color background]
    $w.c delete all
    $w.c create arc 3 3 [expr {$v - 3}] [expr {$v - 3}] -style arc -width 3 -extent 270 \
        -outline [::jovui::theme color accent] -tags arc
}
proc ::jovui::w::spinner::running {w v} {
    if {[string is true -strict $v]} { Turn $w }
}
proc ::jovui::w::spinner::Turn {w} {
    if {![winfo exists $w.c] || ![string is true -strict [::jovui::Option $w -running]]} {
        return
    }
    set ::jovui::w::angle($w) [expr {($::jovui::w::angle($w) + 30) % 360}]
    $w.c itemconfigure arc -start $::jovui::w::angle($w)
    ::jovui::After $w 50 [list ::jovui::w::spinner::Turn $w]
}
proc ::jovui::w::spinner::m_start {w} { $w configure -running 1 }
proc ::jovui::w::spinner::m_stop {w} { $w configure -running 0 }

# ---- imageview: a photo fitted into the widget, or at a zoom ----
::jovui::Define imageview {-image "" -fit 1 -background ""}
proc ::jovui::w::imageview::build {w} {
    canvas $w.c -highlightthickness 0 -borderwidth 0 -width 320 -height 240
    pack $w.c -fill both -expand 1
    set ::jovui::w::zoom($w) 1.0
    bind $w.c <Configure> [list ::jovui::w::imageview::Draw $w]
    bind $w.c <Destroy> [list ::jovui::w::imageview::Drop $w]
}
proc ::jovui::w::imageview::Drop {w} {
    # No image was made when the view never showed one. (Plain "image"
    # here is this kind's -image handler, not Tk's command.)
    catch {::image delete ::jovui::w::view$w}
    unset -nocomplain ::jovui::w::zoom($w)
}
proc ::jovui::w::imageview::image {w v} { Draw $w }
proc ::jovui::w::imageview::fit {w v} { Draw $w }
proc ::jovui::w::imageview::background {w v} {
    $w.c configure -background [expr {$v eq "" ? [::jovui::theme color background] : $v}]
}
# The photo is shown through a copy subsampled or zoomed by whole factors
# (Tk's photo copy) so the original stays untouched.
proc ::jovui::w::imageview::Draw {w} {
    $w.c delete all
    set src [::jovui::Option $w -image]
    if {$src eq "" || $src ni [::image names]} {
        return
    }
    set view ::jovui::w::view$w
    if {$view ni [::image names]} {
        ::image create photo $view
    }
    # Each copy below shrinks the view to what it copies (-shrink): a view
    # only blanked would keep the largest size it ever had, and the
    # picture would sit off centre in it.
    $view blank
    $view configure -width 0 -height 0
    set iw [::image width $src]
    set ih [::image height $src]
    set cw [expr {max(1, [winfo width $w.c])}]
    set ch [expr {max(1, [winfo height $w.c])}]
    if {[string is true -strict [::jovui::Option $w -fit]] && $iw > 0 && $ih > 0} {
        # Larger pictures shrink by whole factors, smaller ones grow so.
        set grow [expr {max(1, int(min(double($cw) / $iw, double($ch) / $ih)))}]
        set factor [expr {max(1, int(ceil(max(double($iw) / $cw, double($ih) / $ch))))}]
        if {$grow > 1} {
            $view copy $src -zoom $grow $grow -shrink
        } else {
            $view copy $src -subsample $factor $factor -shrink
        }
    } elseif {$::jovui::w::zoom($w) >= 1} {
        # Only the part of the picture the canvas shows is zoomed: the
        # whole of it would make a photo the factor squared times its size.
        # A factor beyond the canvas's size shows the same one or two
        # source pixels as the canvas's size does.
        set z [expr {int(min($::jovui::w::zoom($w), max($cw, $ch)))}]
        lassign [Shown $iw $cw $z] x0 x1
        lassign [Shown $ih $ch $z] y0 y1
        $view copy $src -from $x0 $y0 $x1 $y1 -zoom $z $z -shrink
    } else {
        # Subsampling by more than the picture's size shows one pixel.
        set s [expr {int(round(min(1.0 / $::jovui::w::zoom($w), max($iw, $ih, 1))))}]
        $view copy $src -subsample $s $s -shrink
    }
    $w.c create image [expr {$cw / 2}] [expr {$ch / 2}] -image $view -anchor center
}
# The source columns (or rows) that cover a view of the given size at a
# whole zoom factor, one more on each side, centred: as many fewer than
# the picture's as leave it centred where the whole would be (an even
# number fewer).
proc ::jovui::w::imageview::Shown {size view z} {
    set n [expr {min($size, $view / $z + 2)}]
    if {($size - $n) % 2} {
        incr n
    }
    set start [expr {($size - $n) / 2}]
    return [list $start [expr {$start + $n}]]
}
proc ::jovui::w::imageview::m_zoom {w args} {
    if {[llength $args]} {
        set factor [lindex $args 0]
        if {![string is double -strict $factor] || !($factor > 0 && $factor < Inf)} {
            return -code error "expected a positive zoom factor but got \"$factor\""
        }
        set ::jovui::w::zoom($w) [expr {double($factor)}]
        dict set ::jovui::w::opts($w) -fit 0
        Draw $w
    }
    return $::jovui::w::zoom($w)
}

# ---- filechooser: an entry and a browse button ----
::jovui::Define filechooser {-mode open -types {{{All files} *}} -value "" -command ""}
proc ::jovui::w::filechooser::build {w} {
    ttk::entry $w.e
    ttk::button $w.b -text Browse -command [list ::jovui::w::filechooser::m_choose $w]
    pack $w.b -side right
    pack $w.e -side left -fill x -expand 1
    bind $w.e <Return> [list ::jovui::w::filechooser::Take $w [list $w.e get]]
}
proc ::jovui::w::filechooser::mode {w v} {
    if {$v ni {open save directory}} {
        return -code error "bad mode \"$v\": must be open, save or directory"
    }
}
proc ::jovui::w::filechooser::value {w v} { $w.e delete 0 end; $w.e insert 0 $v }
proc ::jovui::w::filechooser::Take {w getter} {
    set name [uplevel #0 $getter]
    if {$name eq ""} {
        return ""
    }
    dict set ::jovui::w::opts($w) -value $name
    value $w $name
    ::jovui::Notify $w $name
    return $name
}
proc ::jovui::w::filechooser::m_choose {w} {
    set parent [winfo toplevel $w]
    switch -- [::jovui::Option $w -mode] {
        open { set getter [list tk_getOpenFile -parent $parent -filetypes [::jovui::Option $w -types]] }
        save { set getter [list tk_getSaveFile -parent $parent -filetypes [::jovui::Option $w -types]] }
        directory { set getter [list tk_chooseDirectory -parent $parent] }
    }
    return [Take $w $getter]
}
proc ::jovui::w::filechooser::m_get {w} { return [$w.e get] }

# ---- separator ----
::jovui::Define separator {-orient horizontal}
proc ::jovui::w::separator::build {w} { ttk::separator $w.s; pack $w.s -fill both -expand 1 -pady 4 }
proc ::jovui::w::separator::orient {w v} { $w.s configure -orient $v }

# ---- toast: a message over the bottom of its toplevel for a while ----
::jovui::Define toast {-text "" -duration 2500}
proc ::jovui::w::toast::build {w} { ttk::label $w.l -style Jovui.Toast.TLabel; pack $w.l }
proc ::jovui::w::toast::text {w v} { $w.l configure -text $v }
proc ::jovui::w::toast::m_show {w args} {
    if {[llength $args]} {
        $w configure -text [lindex $args 0]
    }
    place $w -in [winfo toplevel $w] -relx 0.5 -rely 1.0 -y -16 -anchor s
    raise $w
    ::jovui::After $w [::jovui::Option $w -duration] [list ::jovui::w::toast::m_hide $w]
    return
}
proc ::jovui::w::toast::m_hide {w} {
    if {[winfo exists $w]} {
        place forget $w
    }
    return
}

# ---- dialog: a modal toplevel with a message and buttons ----
::jovui::Define dialog {-title "" -message "" -buttons {OK}} toplevel
proc ::jovui::w::dialog::build {w} {
    ttk::frame $w.f -padding 12
    ttk::label $w.f.m -wraplength 360 -justify left
    ttk::frame $w.f.b
    pack $w.f -fill both -expand 1
    pack $w.f.m -side top -anchor w -pady {0 12}
    pack $w.f.b -side bottom -anchor e
    wm protocol $w WM_DELETE_WINDOW [list ::jovui::w::dialog::m_choose $w ""]
    set ::jovui::w::answer($w) ""
    bind $w.f <Destroy> [list unset -nocomplain ::jovui::w::answer($w)]
}
proc ::jovui::w::dialog::title {w v} { wm title $w $v }
proc ::jovui::w::dialog::message {w v} { $w.f.m configure -text $v }
proc ::jovui::w::dialog::buttons {w v} {
    foreach child [winfo children $w.f.b] { destroy $child }
    set i 0
    foreach text $v {
        ttk::button $w.f.b.b[incr i] -text $text -command [list ::jovui::w::dialog::m_choose $w $text]
        pack $w.f.b.b$i -side left -padx 2
    }
}
# Shows the dialog and waits for a button (or the window's close, "");
# answers the button's text.
proc ::jovui::w::dialog::m_run {w} {
    set parent [winfo toplevel [winfo parent $w]]
    wm transient $w $parent
    wm deiconify $w
    # A grab fails while another application holds one (or the window is
    # not yet viewable): the dialog still works, only without the grab.
    catch {grab $w}
    set ::jovui::w::answer($w) "\0"
    vwait ::jovui::w::answer($w)
    # The window may be destroyed already, and its grab with it.
    catch {grab release $w}
    if {![winfo exists $w]} {
        return ""
    }
    wm withdraw $w
    return $::jovui::w::answer($w)
}
proc ::jovui::w::dialog::m_choose {w text} {
    set ::jovui::w::answer($w) $text
    return
}
