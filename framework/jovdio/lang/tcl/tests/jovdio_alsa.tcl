# Script of check_jovdio_alsa.sh: WORK holds the WAVE files, and the default
# ALSA device writes what it plays to $WORK/out.raw.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require jovdio
set work $::env(WORK)
proc bytesOf {path} {
    set f [open $path rb]
    set d [read $f]
    close $f
    return $d
}
proc captured {} { bytesOf [file join $::work out.raw] }

foreach {name script expected} {
    first       {jovdio create}                     audio0
    second      {jovdio create -rate 8000 -channels 2 -format 8} audio1
    rate0       {jovdio create -rate 0}             {error {invalid rate}}
    rateHigh    {jovdio create -rate 262145}        {error {invalid rate}}
    format12    {jovdio create -format 12}          {error {invalid format. Should be 8 or 16.}}
    channels3   {jovdio create -channels 3}         {error {invalid number of channels. Should be 1 or 2.}}
    noValue     {jovdio create -rate}               {error {missing value after -rate option}}
    badOption   {jovdio create -speed 2}            {error {bad option "-speed": must be -channels, -rate, or -format}}
    noArgs      {jovdio}                            {error {wrong # args: should be "jovdio option ?args?"}}
    sendEmpty   {jovdio send audio0 ""}             0
    sendArgs    {jovdio send audio0}                {error {wrong # args: should be "jovdio send stream data"}}
    noStream    {jovdio delete nosuch}              {error {stream "nosuch" doesn't exist}}
    drainNow    {jovdio drain audio0}               {}
    playData    {jovdio play -data x}               {error {playing RIFF from data not yet implemented}}
    playUnknown {jovdio play -speed x}              {error {unknown option "-speed"}}
    playNone    {jovdio play}                       {error {wrong # args: should be "jovdio play ?options?"}}
    playOneWord {jovdio play -file}                 {}
} {
    check $name $script $expected
}
check space {set s [jovdio space audio0]; expr {[string is integer -strict $s] && $s >= 0}} 1
check deleteBoth {jovdio delete audio1; jovdio delete audio0} {}

# 44,100 bytes sent and flushed land in the file unchanged.
set pcm [bytesOf [file join $work pcm44100.raw]]
set s [jovdio create]
check sentCount [list jovdio send $s $pcm] 44100
check flushed [list jovdio flush $s] {}
check capturedSend {string equal [captured] $pcm} 1
jovdio delete $s

# WAVE files play their data chunk exactly.
foreach wav {mono8k.wav stereo44k.wav} {
    check play.$wav [list jovdio play -file [file join $work $wav]] {}
    check captured.$wav {string equal [captured] [bytesOf [file join $work $wav.pcm]]} 1
}
set f [open [file join $work mono8k.wav] rb]
check playChannel [list jovdio play -channel $f] {}
close $f

# Bad WAVE data is an error, and the next command still works.
foreach bad {truncated.wav huge.wav random.wav} {
    set path [file join $work $bad]
    check bad.$bad [list jovdio play -file $path] [list error "file \"$path\" does not contain valid RIFF data"]
}
set w [open [file join $work writeonly.bin] w]
check writeOnly [list jovdio play -channel $w] [list error "channel \"$w\" does not contain valid RIFF data"]
close $w
check stillWorks {set s [jovdio create]; jovdio delete $s} {}

# Deleting an interpreter closes its streams.
set i [interp create]
$i eval {load {} jovdio; jovdio create; jovdio create}
interp delete $i
check afterInterp {set s [jovdio create]; jovdio delete $s; string match audio* $s} 1
done
