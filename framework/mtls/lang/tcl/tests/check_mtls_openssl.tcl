# The mtls package against openssl s_server and s_client on loopback, with
# certificates made here: client and server connections, verification and
# host checks, protocol and cipher choices, client certificates with a
# pass phrase, ALPN, event-driven reads, option errors, bad peers.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require mtls

set work [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] mtls-check-[pid]]
file mkdir $work
cd $work

# ---- certificates: a CA, a server for localhost, a client with a pass phrase,
# and a second CA nobody trusts.
proc ossl {args} { exec openssl {*}$args 2>@1 }
ossl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA
ossl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj /CN=OtherCA
set f [open san.ext w]; puts $f "subjectAltName=DNS:localhost,IP:127.0.0.1"; close $f
ossl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=localhost
ossl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile san.ext
ossl req -newkey rsa:2048 -nodes -keyout bad.key -out bad.csr -subj /CN=localhost
ossl x509 -req -in bad.csr -CA other.pem -CAkey other.key -CAcreateserial -out bad.pem -days 2 -extfile san.ext
ossl req -newkey rsa:2048 -passout pass:pw -keyout cli.key -out cli.csr -subj /CN=client
ossl x509 -req -in cli.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cli.pem -days 2
set fingerprint [string map {: ""} [lindex [split [ossl x509 -in srv.pem -noout -fingerprint -sha256] =] 1]]

# ---- helpers: free ports and openssl peers started and stopped here.
proc freePort {} {
    set s [socket -server {} -myaddr 127.0.0.1 0]
    set port [lindex [fconfigure $s -sockname] 2]
    close $s
    return $port
}
set ::peers {}
# Starts openssl with the words given and waits until it says it listens
# (s_server prints ACCEPT). Returns the pipe.
proc startServer {args} {
    set pipe [open |[list openssl s_server -accept 127.0.0.1:$::port {*}$args 2>@1] r+]
    lappend ::peers $pipe
    fconfigure $pipe -buffering line
    while {[gets $pipe line] >= 0} {
        if {[string match *ACCEPT* $line]} { return $pipe }
    }
    error "s_server did not start"
}
proc stopPeers {} {
    foreach pipe $::peers {
        catch {exec kill [pid $pipe]}
        catch {close $pipe}
    }
    set ::peers {}
}
proc httpGet {chan path} {
    puts -nonewline $chan "GET $path HTTP/1.0\r\n\r\n"
    flush $chan
    set page [read $chan]
    close $chan
    return $page
}

# 1. A verified client fetches a page; status carries the peer's fingerprint.
set port [freePort]
startServer -cert srv.pem -key srv.key -www
set c [::mtls::socket -cafile ca.pem localhost $port]
check handshake [list ::mtls::handshake $c] 1
set st [::mtls::status $c]
check statusKeys {lsort [dict keys $st]} {cipher sbits sha1_hash sha256_hash version}
check statusHash {dict get $st sha256_hash} $fingerprint
check statusVersion {dict get $st version} TLSv1.3
check getPage {string match "*HTTP/1.0 200 ok*" [httpGet $c /]} 1
stopPeers

# 2. Verification: an untrusted server, a wrong server name, no host at all.
set port [freePort]
startServer -cert bad.pem -key bad.key -www
set c [::mtls::socket -cafile ca.pem localhost $port]
check untrusted {puts $c x; flush $c} {error *}
catch {close $c}
set c [::mtls::socket -cafile ca.pem localhost $port]
set code [catch {gets $c} message]
check untrustedText {list $code [string match "*Handshake failed*Certificate verification failed*" $message]} {1 1}
catch {close $c}
stopPeers
set port [freePort]
startServer -cert srv.pem -key srv.key -www
set c [::mtls::socket -cafile ca.pem -servername wrong.example localhost $port]
check wrongName {::mtls::handshake $c} {error *}
catch {close $c}
set plain [socket 127.0.0.1 $port]
check noHost {::mtls::import $plain -cafile ca.pem} {error {Could not initialize SSL backend. SSL backend: no server name to check the server's certificate against (use -servername)}}
catch {close $plain}
check statusPlain {set s [socket 127.0.0.1 $port]; catch {::mtls::status $s} m; close $s; string equal $m "bad channel \"$s\": not a TLS channel"} 1
stopPeers

# 3. Protocols and ciphers.
set port [freePort]
startServer -cert srv.pem -key srv.key -www -tls1_3
set c [::mtls::socket -cafile ca.pem localhost $port]
check tls13Only {::mtls::handshake $c; dict get [::mtls::status $c] version} TLSv1.3
close $c
set c [::mtls::socket -cafile ca.pem -tls1.3 0 localhost $port]
check tls13Refused {::mtls::handshake $c} {error *}
catch {close $c}
stopPeers
set port [freePort]
set dummy [socket -server {apply {{c a p} {close $c}}} -myaddr 127.0.0.1 $port]
check bothOff {::mtls::socket -cafile ca.pem -tls1.2 0 -tls1.3 0 localhost $port} {error {Could not initialize SSL backend. SSL backend: both TLS1.2 and TLS1.3 protocols are disabled}}
check badCipher {catch {::mtls::socket -cafile ca.pem -cipher {NOPE} localhost $port} m; set m} \
    {Could not initialize SSL backend. SSL backend: invalid cipher "NOPE" specified}
close $dummy
set port [freePort]
startServer -cert srv.pem -key srv.key -www -tls1_2
set c [::mtls::socket -cafile ca.pem -cipher {TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256} localhost $port]
check cipherChosen {::mtls::handshake $c; dict get [::mtls::status $c] cipher} TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256
check cipherBits {dict get [::mtls::status $c] sbits} 128
close $c
stopPeers

# 4. Server side against s_client: a line each way, close_notify on close.
set port [freePort]
proc acc {chan addr port} {
    set ::served $chan
}
set listener [::mtls::socket -server acc -certfile srv.pem -keyfile srv.key -myaddr 127.0.0.1 $port]
set client [open |[list openssl s_client -connect 127.0.0.1:$port -verify_return_error -CAfile ca.pem -servername localhost -quiet 2>/dev/null] r+]
fconfigure $client -buffering line
vwait ::served
puts $client "hello from s_client"
check serverReads {gets $::served} {hello from s_client}
puts $::served "hello from mtls"
flush $::served
check clientReads {gets $client} {hello from mtls}
close $::served
check clientSeesClose {gets $client line} -1
catch {close $client}
close $listener

# 5. Option errors and their codes.
foreach {name script expected code} {
    bothCert   {::mtls::import stdout -certfile a -cert b}  {both -certfile and -cert options are specified, but only one of them is allowed} {MTLS INVAL}
    noValue    {::mtls::import stdout -require}            {missing argument to -require option} {MTLS NOVAL}
    notBool    {::mtls::import stdout -require maybe}      {boolean value expected for option -require but got 'maybe' instead} {MTLS BADARG}
    noChannel  {::mtls::import nosuch}                     {invalid channel "nosuch" specified} {MTLS WRONGARGS}
    badModel   {::mtls::import stdout -model nosuch}       {channel name expected for option -model but got 'nosuch' instead} {MTLS BADARG}
    ciphersP   {::mtls::ciphers ssl9}                      {unknown protocol "ssl9" specified} {MTLS WRONGARGS}
    debugInt   {::mtls::debug 3 4}                         {backend_level should not be specified if the first parameter is an integer} {MTLS WRONGARGS}
} {
    check $name.message $script [list error $expected]
    catch $script
    check $name.code {set ::errorCode} $code
}
check protocols {::mtls::protocols} {tls1.2 tls1.3}
check debugLevels {::mtls::debug info debug} 7
check ciphers13 {::mtls::ciphers tls1.3} {TLS1-3-AES-256-GCM-SHA384 TLS1-3-CHACHA20-POLY1305-SHA256 TLS1-3-AES-128-GCM-SHA256}
check ciphersOld {::mtls::ciphers tls1.1} {}
check initDict {::mtls::init -cafile x.pem -servername y -require 1} {-cafile x.pem -require 1}
check initReset {::mtls::init} {}

# Build information: the whole text and the answers taken from it; the
# backend tag carries the version `openssl version` reports. The package's
# version is the one the static package table declares.
set osslVersion [string map {. _} [lindex [ossl version] 1]]
set mtlsVersion [package versions mtls]
set mtlsPattern "^[string map {. {\.}} $mtlsVersion]\\+vorn\\.(gcc|clang)-\[0-9\]+\\.openssl-\[0-9_a-z\]+(\\.no-optimize)?\$"
check buildText {regexp $::mtlsPattern [::mtls::build-info]} 1
foreach {name query expected} [list \
    patchlevel patchlevel $mtlsVersion \
    version    version    [join [lrange [split $mtlsVersion .] 0 1] .] \
    commit     commit     vorn \
    unknownTag nosuchtag  0 \
] {
    check buildInfo.$name [list ::mtls::build-info $query] $expected
}
check buildInfo.compiler {regexp {^(gcc|clang)-[0-9]+$} [::mtls::build-info compiler]} 1
check buildInfo.backend {::mtls::build-info openssl} $osslVersion
check buildInfo.optimize {expr {[::mtls::build-info no-optimize] == [string match *.no-optimize [::mtls::build-info]]}} 1
check buildInfo.args {::mtls::build-info a b} {error {wrong # args: should be "::mtls::build-info ?option?"}}

# 6. A non-blocking reader with fileevent takes 1 MB in 4 KB pieces.
set body [string repeat "0123456789abcdef" 65536]
set f [open big.bin wb]; puts -nonewline $f $body; close $f
set port [freePort]
startServer -cert srv.pem -key srv.key -WWW
set c [::mtls::socket -cafile ca.pem localhost $port]
fconfigure $c -translation binary
puts -nonewline $c "GET /big.bin HTTP/1.0\r\n\r\n"
flush $c
fconfigure $c -blocking 0
set ::got ""
proc reader {c} {
    append ::got [read $c 4096]
    if {[eof $c]} { fileevent $c readable {}; set ::fetched 1 }
}
fileevent $c readable [list reader $c]
after 20000 {set ::fetched timeout}
vwait ::fetched
close $c
set bodyStart [expr {[string first "\r\n\r\n" $::got] + 4}]
check bigBody {string equal [string range $::got $bodyStart end] $body} 1

# ::vorn::vorn run fetches over verified https; plain http is refused.
set f [open app.tcl w]; puts $f {set ::fetchedRan yes; expr {6 * 7}}; close $f
package require vorn
set ::env(SSL_CERT_FILE) [file join $work ca.pem]
check runHttps {list [::vorn::vorn run https://localhost:$port/app.tcl] $::fetchedRan} {42 yes}
check runMissing {::vorn::vorn run https://localhost:$port/missing.tcl} {error *}
check runHttp {::vorn::vorn run http://localhost:$port/app.tcl} {error {refusing to run code fetched over plain http (not authenticated): use https}}
unset ::env(SSL_CERT_FILE)
check runUntrusted {::vorn::vorn run https://localhost:$port/app.tcl} {error *}
stopPeers

# 7. Client certificates with a pass phrase.
set port [freePort]
startServer -cert srv.pem -key srv.key -www -Verify 1 -CAfile ca.pem
set c [::mtls::socket -cafile ca.pem -certfile cli.pem -keyfile cli.key -password {return pw} localhost $port]
check clientCert {string match "*200 ok*" [httpGet $c /]} 1
# Without a certificate the server's refusal reaches a TLS 1.3 client on its
# first read; it is reported as the handshake's failure.
set c [::mtls::socket -cafile ca.pem localhost $port]
set code [catch {httpGet $c /} message]
check noClientCert {list $code [string match "*Handshake failed*certificate required*" $message]} {1 1}
catch {close $c}
proc bgerror {args} {}
check badPassword {::mtls::socket -cafile ca.pem -certfile cli.pem -keyfile cli.key -password {error x} localhost $port} {error {password callback failed with error}}
catch {::mtls::socket -cafile ca.pem -certfile cli.pem -keyfile cli.key -password {error x} localhost $port}
check badPasswordCode {set ::errorCode} {MTLS CALLBACK}
check wrongPassword {::mtls::socket -cafile ca.pem -certfile cli.pem -keyfile cli.key -password {return nope} localhost $port} {error *}
# A password callback that closes the channel being imported.
set plain [socket localhost $port]
check passwordCloses [list ::mtls::import $plain -servername localhost -cafile ca.pem -certfile cli.pem \
    -keyfile cli.key -password [list apply {{c} {close $c; return pw}} $plain]] \
    "error {channel \"$plain\" was closed or changed by the password callback}"
check passwordClosed {lsearch [chan names] $plain} -1
# A channel below whose script closes the TLS channel in the middle of the
# handshake: the handshake fails with a message and the closed channel's
# state is not used after it went.
proc closingBelow {cmd chan args} {
    switch $cmd {
        initialize {return {initialize finalize watch read write}}
        write {close $::closing; return [string length [lindex $args 1]]}
        default {return}
    }
}
set ::closing [::mtls::import [chan create {read write} closingBelow] -servername localhost]
check closedInHandshake {::mtls::handshake $::closing} \
    {error {Handshake failed. SSL backend: the channel was closed during the handshake}}
check closedInHandshake.gone {expr {$::closing in [chan names]}} 0
# One whose script asks for the handshake again from inside it: refused,
# OpenSSL is not entered twice.
proc nestingBelow {cmd chan args} {
    switch $cmd {
        initialize {return {initialize finalize watch read write}}
        write {
            catch {::mtls::handshake $::nesting} ::nested
            return [string length [lindex $args 1]]
        }
        default {return}
    }
}
set ::nesting [::mtls::import [chan create {read write} nestingBelow] -servername localhost]
catch {::mtls::handshake $::nesting}
check nestedHandshake {set ::nested} "channel is busy: a TLS operation on it is in progress"
catch {close $::nesting}
stopPeers

# 8. ALPN.
set port [freePort]
startServer -cert srv.pem -key srv.key -www -alpn http/1.1
set c [::mtls::socket -cafile ca.pem -alpn {h2 http/1.1} localhost $port]
check alpn {::mtls::handshake $c; dict get [::mtls::status $c] alpn} http/1.1
close $c
stopPeers

# 9. Aliases and safe interpreters.
set i [interp create]
$i eval {namespace eval ::tls {}; load {} mtls}
check noAliases {$i eval {info commands ::tls::*}} {}
interp delete $i
check aliases {llength [info commands ::tls::*]} 10
set safe [interp create -safe]
check safeRefused {$safe eval {load {} mtls}} {error *}
interp delete $safe

# 10. Bad peers in another process: random bytes, and a close in the middle
# of the handshake (after reading the client's hello).
proc badPeer {mode} {
    set pipe [open |[list /usr/bin/python3 -c {
import os, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
if sys.argv[1] == "garbage":
    c.sendall(os.urandom(3000))
else:
    c.recv(100)
c.close()
} $mode] r]
    lappend ::peers $pipe
    return [gets $pipe]
}
set port [badPeer garbage]
set c [::mtls::socket -cafile ca.pem localhost $port]
check garbagePeer {::mtls::handshake $c} {error *}
catch {close $c}
set port [badPeer hangup]
set c [::mtls::socket -cafile ca.pem localhost $port]
check hangupPeer {::mtls::handshake $c} {error *}
catch {close $c}
stopPeers
check stillWorks {::mtls::protocols} {tls1.2 tls1.3}

# A write made before the server has answered the handshake waits for the
# server's bytes, not for a writable socket: the event loop does not spin
# (an update comes back), and the bytes go out once the server answers.
set listener [socket -server {apply {{c a p} {set ::silent $c}}} -myaddr 127.0.0.1 0]
set c [::mtls::socket -async -cafile ca.pem localhost [lindex [fconfigure $listener -sockname] 2]]
fconfigure $c -blocking 0
puts -nonewline $c early
flush $c
vwait ::silent
# Should update spin, the guard ends it: the server's side closes, which
# fails the handshake and with it the flush.
set ::spun 0
set guard [after 5000 {set ::spun 1; close $::silent}]
update
after cancel $guard
check heldWriteUpdate {set ::spun} 0
set ::early ""
if {!$::spun} {
    fconfigure $::silent -blocking 0
    ::mtls::import $::silent -server 1 -certfile srv.pem -keyfile srv.key
    fileevent $::silent readable {
        if {[catch {append ::early [read $::silent]}] || [string length $::early] >= 5} {set ::arrived 1}
    }
    set guard [after 10000 {set ::arrived 0}]
    vwait ::arrived
    after cancel $guard
    catch {close $::silent}
}
check heldWriteArrives {set ::early} early
catch {close $c}
close $listener

# 11. Channels of one configuration share a TLS context, but never one built
# from what a file held before it changed, nor a session: a server that
# requires client certificates checks every connection.
set port [freePort]
startServer -cert srv.pem -key srv.key -www
foreach {name anchors expected} {trusted ca.pem 1 replaced other.pem 0 restored ca.pem 1} {
    file copy -force $anchors trust.pem
    set c [::mtls::socket -cafile trust.pem localhost $port]
    check context.$name {expr {[catch {::mtls::handshake $c}] == 0}} $expected
    catch {close $c}
}
# The same value naming a relative path, after a change of directory, names
# the file of the new directory; a path inside a mounted archive is read
# through the archive; a missing one fails.
file mkdir good untrusted
file copy -force ca.pem good/trust.pem
file copy -force other.pem untrusted/trust.pem
exec python3 -c {
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.write(sys.argv[2], "anchors/ca.pem")
} [file join $work anchors.zip] [file join $work ca.pem]
load {} zvfs
::zvfs::mount [file join $work anchors.zip] /mtls-anchors
set relative trust.pem
foreach {name dir anchors expected} [list \
    dirGood      good      $relative                    1 \
    dirOther     untrusted $relative                    0 \
    dirGoodAgain good      $relative                    1 \
    archive      .         /mtls-anchors/anchors/ca.pem 1 \
    archiveNone  .         /mtls-anchors/anchors/no.pem 0 \
] {
    cd [file join $work $dir]
    set code [catch {
        set c [::mtls::socket -cafile $anchors localhost $port]
        ::mtls::handshake $c
    }]
    check context.$name {expr {!$code}} $expected
    catch {close $c}
}
cd $work
# A context that verified a good server still refuses an untrusted one.
set goodPort $port
set port [freePort]
set badPort $port
startServer -cert bad.pem -key bad.key -www
foreach {name p expected} [list goodFirst $goodPort 1 badAfterGood $badPort 0 goodAfterBad $goodPort 1] {
    set c [::mtls::socket -cafile ca.pem localhost $p]
    check context.$name {expr {[catch {::mtls::handshake $c}] == 0}} $expected
    catch {close $c}
}
set port $goodPort
# The TLS channel keeps the blocking mode the channel had, on a connected
# socket and on one still connecting, and its handshake completes in either
# mode (a non-blocking one step by step as the server's records arrive).
proc handshakeStep {c} {
    if {[catch {::mtls::handshake $c} done]} {
        set ::handshook [list error $done]
    } elseif {$done} {
        set ::handshook 1
    }
}
proc handshakeDone {c} {
    set ::handshook 0
    fileevent $c readable [list handshakeStep $c]
    handshakeStep $c
    set timeout [after 20000 {set ::handshook timeout}]
    while {$::handshook eq "0"} {
        vwait ::handshook
    }
    after cancel $timeout
    fileevent $c readable {}
    return $::handshook
}
foreach {name socketOptions mode} {
    blockingKept         {}     1
    nonBlockingKept      {}     0
    asyncBlockingKept    -async 1
    asyncNonBlockingKept -async 0
} {
    set s [socket {*}$socketOptions 127.0.0.1 $port]
    fconfigure $s -blocking $mode
    set c [::mtls::import $s -cafile ca.pem -servername localhost]
    check context.$name {fconfigure $c -blocking} $mode
    check context.$name.handshake [list handshakeDone $c] 1
    close $c
}
# Files a context cannot be built from: the error names the file, no
# channel is left open, and a plain channel whose import failed keeps its
# own settings.
set f [open garbage.pem w]; puts $f "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----"; close $f
set f [open garbage.key w]; puts $f "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----"; close $f
close [open empty.pem w]
file copy -force ca.pem locked.pem
file attributes locked.pem -permissions 000
set backend "Could not initialize SSL backend. SSL backend: "
set fileErrors [list \
    caMissing    {-cafile nosuch.pem}                            "Failed to read the CA file: nosuch.pem" \
    caDirectory  {-cafile good}                                  "Failed to read the CA file: good" \
    caGarbage    {-cafile garbage.pem}                           "Failed to parse CA certificate(s) from the file: garbage.pem" \
    caEmpty      {-cafile empty.pem}                             "Failed to parse CA certificate(s) from the file: empty.pem" \
    certMissing  {-cafile ca.pem -certfile nosuch.pem}           "Failed to load the client certificate from the file \"nosuch.pem\"" \
    certGarbage  {-cafile ca.pem -certfile garbage.pem -keyfile cli.key} \
        "Failed to parse client certificate(s) from the file: garbage.pem" \
    keyMissing   {-cafile ca.pem -certfile cli.pem -keyfile nosuch.key} "Failed to read the key file: nosuch.key" \
    keyGarbage   {-cafile ca.pem -certfile cli.pem -keyfile garbage.key} "Failed to parse the private key: *" \
    keyOther     {-cafile ca.pem -certfile srv.pem -keyfile ca.key}  "The private key does not match the certificate: *" \
]
# A device without end is read up to the files' bound, not to all memory.
if {[file exists /dev/zero]} {
    lappend fileErrors caEndless {-cafile /dev/zero} "Failed to read the CA file: /dev/zero"
}
# Only where the permissions keep this process out (not for root).
if {![file readable locked.pem]} {
    lappend fileErrors caLocked {-cafile locked.pem} "Failed to read the CA file: locked.pem"
}
foreach {name options expected} $fileErrors {
    set before [lsort [chan names]]
    set code [catch {::mtls::socket {*}$options localhost $port} message]
    check fileError.$name {list $code [string match $expected [string range $message [string length $backend] end]] \
        [string equal -length [string length $backend] $backend $message] $::errorCode} {1 1 1 {MTLS INTERNAL}}
    check fileError.$name.closed {expr {[lsort [chan names]] eq $before}} 1
}
foreach {name options expected} {
    dhMissing {-dhparams nosuch.pem}  "Failed to read the DH parameters: nosuch.pem"
    dhGarbage {-dhparams garbage.pem} "Failed to load the DH parameters: *"
} {
    set s [socket 127.0.0.1 $port]
    fconfigure $s -blocking 0 -translation crlf
    set settings [fconfigure $s]
    set code [catch {::mtls::import $s -server 1 -certfile srv.pem -keyfile srv.key {*}$options} message]
    check fileError.$name {list $code [string match $expected [string range $message [string length $backend] end]]} {1 1}
    check fileError.$name.settings {expr {[fconfigure $s] eq $settings}} 1
    close $s
}
# The system's anchors from a hashed directory: a removed anchor is no longer
# trusted, even though OpenSSL keeps what it looked up in a context's store.
file mkdir hashed
file copy -force ca.pem hashed/ca.pem
ossl rehash hashed
set ::env(SSL_CERT_FILE) [file join $work none.pem]
set ::env(SSL_CERT_DIR) [file join $work hashed]
foreach {name remove expected} {dirTrusted 0 1 dirRemoved 1 0} {
    if {$remove} {
        file delete -force {*}[glob -directory hashed *]
    }
    set c [::mtls::socket localhost $port]
    check context.$name {expr {[catch {::mtls::handshake $c}] == 0}} $expected
    catch {close $c}
}
unset ::env(SSL_CERT_FILE) ::env(SSL_CERT_DIR)
stopPeers
set port [freePort]
set listener [::mtls::socket -server acc -certfile srv.pem -keyfile srv.key -cafile ca.pem -require 1 \
    -alpn {h2 http/1.1} -myaddr 127.0.0.1 $port]
proc sClient {args} {
    set pipe [open |[list openssl s_client -connect 127.0.0.1:$::port -CAfile ca.pem -servername localhost \
        -alpn http/1.1 -quiet {*}$args 2>/dev/null] r+]
    fconfigure $pipe -buffering line
    return $pipe
}
foreach {name options expected} {
    first  {-cert cli.pem -key cli.key -pass pass:pw -sess_out sess.pem} {0 hello}
    second {-cert cli.pem -key cli.key -pass pass:pw} {0 hello}
    noCert {-sess_in sess.pem} 1
} {
    set client [sClient {*}$options]
    vwait ::served
    catch {puts $client hello}
    set code [catch {gets $::served} line]
    check sharedServer.$name {expr {$code ? 1 : [list 0 $line]}} $expected
    if {!$code} {
        check sharedServer.$name.alpn {dict get [::mtls::status $::served] alpn} http/1.1
    }
    catch {close $::served}
    catch {close $client}
}
close $listener

cd /
file delete -force $work
done
