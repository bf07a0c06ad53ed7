#!/bin/bash
# The service's own instructions per request, which repeat where timings do not: callgrind on the
# service (its children not traced), REQUESTS sequential GETs of TARGET, less a run with none.
# Usage: bench/instructions.sh BUILD [REQUESTS] [TARGET]   (BUILD as for bench/run.py; root, valgrind)
set -eu
build=$(cd "$1" && pwd)
requests=${2:-200}
target=${3:-/}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cp "$build/bench/fast_wg" "$work/bin/wg"
cp "$build/bench/fast_wg" "$work/bin/wg-quick"

# instructions N: the whole run's count for N requests after the first answer.
instructions() {
    rm -f "$work/out"
    unshare -n bash -c '
        ip link set lo up
        env PATH="$1/bin" /usr/bin/valgrind --tool=callgrind --callgrind-out-file="$1/out" "$2" 2>"$1/valgrind.log" &
        service=$!
        for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1/ && break; sleep 0.1; done
        for _ in $(seq "$3"); do curl -s -o /dev/null "http://127.0.0.1$4"; done
        kill -TERM "$service"
        wait "$service" || true' sh "$work" "$build/wirelamp" "$1" "$target"
    awk '/^summary:/ {print $2}' "$work/out"
}

base=$(instructions 0)
loaded=$(instructions "$requests")
echo "$(((loaded - base) / requests)) instructions per GET $target ($requests requests)"
