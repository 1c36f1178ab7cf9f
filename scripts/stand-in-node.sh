# Sourced by scripts that need the stand-in node: start_stand_in_node NODE LOG NAME [OPTIONS...]
# starts it on a free port of 127.0.0.1 with OPTIONS, its output in LOG, and
# sets node_pid and node_address once it listens; NAME prefixes the errors.
start_stand_in_node() {
    local node=$1 log=$2 name=$3
    shift 3
    "$node" --port 0 "$@" >"$log" &
    node_pid=$!
    # A body of megabytes is built before the node listens.
    for _ in $(seq 1200); do
        grep -q '^listening on ' "$log" && break
        kill -0 "$node_pid" 2>/dev/null || { echo "$name: velto-node did not start" >&2; exit 1; }
        sleep 0.05
    done
    node_address=$(sed -n 's/^listening on //p' "$log")
    [[ -n $node_address ]] || { echo "$name: velto-node did not report its address" >&2; exit 1; }
}
