# Script of check_jovdio_alsa.sh: the default ALSA device cannot be opened;
# WORK holds the WAVE files.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require jovdio
set work $::env(WORK)
set wav [file join $work mono8k.wav]
set random [file join $work random.wav]

check create {jovdio create} {error {failed to open audio stream.}}
check playFile [list jovdio play -file $wav] {error {failed to open audio stream.}}
set f [open $wav rb]
check playChannel [list jovdio play -channel $f] {error {failed to open audio stream.}}
close $f
# Data that is no WAVE is reported as such before any device is tried.
check badData [list jovdio play -file $random] [list error "file \"$random\" does not contain valid RIFF data"]
done
