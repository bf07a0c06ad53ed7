# Sourced by the shell tests that build hosts out of network namespaces: a time limit of their own,
# and the end of every namespace they made.

# give_up_after SECONDS: ctest's time limit kills outright, which would leave daemons running in
# namespaces nobody can reach any more; this sends the test TERM in time to clean up instead, and
# its children too, as bash runs the trap only once the command it waits for has returned.
# Sets watchdog to the process to kill once the test is done.
give_up_after() {
    (
        trap 'kill "$sleeper" 2>/dev/null; exit' TERM
        sleep "$1" &
        sleeper=$!
        wait "$sleeper" || exit
        echo "giving up after $1 seconds" >&2
        kill -TERM $$
        pkill -TERM -P $$
    ) &
    watchdog=$!
}

# end_namespaces NAME...: ends every process in each namespace, then deletes it; wireguard-go
# daemonises, and would otherwise keep its namespace alive.
end_namespaces() {
    local ns pids
    for ns in "$@"; do
        [[ -e /run/netns/$ns ]] || continue
        pids=$(ip netns pids "$ns")
        [[ -n $pids ]] && kill $pids 2>/dev/null
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            [[ -z $(ip netns pids "$ns") ]] && break
            sleep 0.2
        done
        pids=$(ip netns pids "$ns")
        [[ -n $pids ]] && kill -9 $pids 2>/dev/null
        ip netns del "$ns"
    done
}
