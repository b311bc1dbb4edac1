# probe.sh -- sourced by the checks that drive a console window through
# scriptlib/probe.tcl (installed as bin/vornrc.tcl beside the engine under
# test): the probe answers each request file bin/request.ID with the file
# bin/answer.ID, "code result".

# ask SCRIPT: the main interpreter's answer "code result" to SCRIPT.
# (Often called in a command substitution: each request has its own id.)
ask() {
    local id
    id=$(date +%s%N)-$BASHPID-$RANDOM
    printf '%s' "$1" > bin/request.$id.part
    mv bin/request.$id.part bin/request.$id
    for _ in $(seq 1200); do [ -f bin/answer.$id ] && break; sleep 0.05; done
    [ -f bin/answer.$id ] || fail "no answer to: $1"
    cat bin/answer.$id
}

# in_console SCRIPT: the console interpreter's result (fails on an error).
in_console() {
    local a
    a=$(ask "console eval {$1}")
    [ "${a:0:2}" = "0 " ] || fail "console eval {$1}: $a"
    echo "${a:2}"
}
