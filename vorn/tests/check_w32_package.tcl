# The w32kit package: `w32` needs Tk; remoteable follows the session's
# environment (SSH, XRDP, or an X display on another host).
source [file join [file dirname [info script]] harness.tcl]
load {} w32kit
check provided {package present w32kit} [package versions w32kit]
check withoutTk {w32 shellupdate} {error {Required package 'Tk' not present}}
check withoutTkRemote {w32 remoteable} {error {Required package 'Tk' not present}}

# The command only asks whether Tk is present; a child interpreter that says
# so stands in for a real display here.
interp create t
load {} w32kit t
t eval {package provide Tk 8.6.13}
foreach name {SSH_CONNECTION SSH_CLIENT XRDP_SESSION DISPLAY} {
    unset -nocomplain ::env($name)
}
check noOption {t eval w32} {error {wrong # args: should be "w32 option ?args?"}}
check badOption {t eval {w32 frob}} {error {bad option "frob": must be shellupdate or remoteable}}
check shellupdate {t eval {w32 shellupdate}} {}
check local {t eval {w32 remoteable}} 0
# {variable value expected}
foreach {name value expected} {
    SSH_CONNECTION {10.0.0.1 5000 10.0.0.2 22} 1
    SSH_CLIENT     {10.0.0.1 5000 22}          1
    XRDP_SESSION   1                           1
    DISPLAY        :0                          0
    DISPLAY        :1.0                        0
    DISPLAY        unix:0                      0
    DISPLAY        /tmp/launch-x/org.x:0       0
    DISPLAY        localhost:10.0              1
    DISPLAY        far.example:0               1
    SSH_CONNECTION {}                          0
} {
    set ::env($name) $value
    check remote-$name-$value {t eval {w32 remoteable}} $expected
    unset ::env($name)
}
interp delete t

interp create -safe s
check safeRefused {s eval {load {} w32kit}} {error *}
interp delete s
done
