# httpdstart.sh -- sourced by the web server checks: starts
# scriptlib/httpdlimits.tcl as a server of its own.

# start NAME NOFILE OPTION...: a server under a descriptor limit of NOFILE
# ("-" keeps the check's own), with the server options; sets pid and port.
start() {
    local name=$1 nofile=$2
    shift 2
    [ "$nofile" != - ] || nofile=$(ulimit -n)
    rm -f "$name.port"
    (ulimit -n "$nofile" && exec "$VORN" "$HERE/httpdlimits.tcl" "$work/$name.port" "$@") > "$name.out" 2>&1 &
    pid=$!
    on_exit "kill $pid 2> /dev/null"
    for _ in $(seq 600); do
        [ -s "$name.port" ] && break
        kill -0 "$pid" 2> /dev/null || fail "server $name did not start: $(cat "$name.out")"
        sleep 0.05
    done
    port=$(cat "$name.port")
}
