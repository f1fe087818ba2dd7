# What the tool's newer test scripts share; sourced, after `set -euo pipefail`.
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; exit 1; }
# Background processes started with `pids+=($!)` end with the script.
pids=()
end_background() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap end_background EXIT
# Ports nothing holds right now (the kernel's choice for port 0).
free_tcp_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
free_udp_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 0)); print(s.getsockname()[1])'; }
# refused WANT CODE ARGS...: the tool ends with CODE and says WANT.
refused() {
    local want=$1 code=$2; shift 2
    local rc=0
    "$kelodev" "$@" >out.txt 2>err.txt || rc=$?
    [ "$rc" -eq "$code" ] || fail "$* exit $rc: $(cat err.txt out.txt)"
    grep -q "$want" err.txt out.txt || fail "$*: $(cat err.txt out.txt)"
}
