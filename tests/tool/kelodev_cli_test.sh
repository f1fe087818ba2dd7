#!/usr/bin/env bash
# The tool's command line: exit codes (0 success, 1 failure, 2 usage), --version,
# help with examples on every subcommand, probe on a machine without the kit.
set -euo pipefail
kelodev=$1
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; exit 1; }
exits() {  # exits CODE ARGS…: the tool exits with CODE
    local want=$1; shift
    local rc=0
    "$kelodev" "$@" >out.txt 2>err.txt || rc=$?
    [ "$rc" -eq "$want" ] || fail "kelodev $* exit $rc, want $want: $(cat err.txt)"
}

exits 0 --version
grep -qE '^kelodev [0-9]+\.[0-9]+\.[0-9]+$' out.txt || fail "--version: $(cat out.txt)"
exits 0 --help
grep -q 'Exit codes: 0 success, 1 failure' out.txt || fail "--help documents no exit codes"
for sub in "" info probe replay record monitor simulate version ports display haptic send-msg view "ports set" "send-msg center"; do
    # shellcheck disable=SC2086
    exits 0 $sub --help
    grep -q 'Exit codes:' out.txt || fail "$sub --help: no exit codes"
    wide=$(awk 'length > 80' out.txt)
    [ -z "$wide" ] || fail "$sub --help is wider than 80 columns: $wide"
done
for sub in info probe replay record monitor simulate ports haptic send-msg view; do
    exits 0 "$sub" --help
    grep -q "^  kelodev $sub" out.txt || fail "$sub --help: no example"
done
exits 0 replay --help
grep -q -- '--seconds FLOAT:NONNEGATIVE=0' out.txt || fail "replay --help shows no defaults"

# Usage errors are 2, never CLI11's internal codes.
exits 2
exits 2 replay
exits 2 replay does-not-exist.raw
exits 2 replay --seconds -1 x.raw
exits 2 no-such-command
grep -q 'no command "no-such-command"' err.txt || fail "an unknown command is not named: $(cat err.txt)"
exits 2 monitor --seconds -1
grep -q -- '--seconds: must be at least 0, not -1' err.txt || fail "a negative duration: $(cat err.txt)"
exits 2 monitor --zmq --port 70000
exits 2 monitor --usb --udp
exits 2 simulate --udp nosuchhost.invalid:9000 --seconds 1
grep -q 'host "nosuchhost.invalid" is not an IPv4 address or localhost' err.txt || fail "simulate bad host: $(cat err.txt)"
exits 2 simulate --udp localhost:99999 --seconds 1
grep -q 'port "99999" is not in 1 … 65535' err.txt || fail "simulate bad port: $(cat err.txt)"

# probe: without a receiver it says so and fails; a node that cannot be
# opened is named with its reason and the fix.
exits 1 probe --sysfs "$PWD/nosys" --dev "$PWD/nodev"
grep -q 'no receiver of the kit found' out.txt || fail "probe without devices: $(cat out.txt)"
mkdir -p sys/class/hidraw/hidraw0/device sys/class/hidraw/hidraw1/device dev
echo 'HID_ID=0003:000028E9:0000028A' > sys/class/hidraw/hidraw0/device/uevent
echo 'HID_ID=0003:0000046D:0000C52B' > sys/class/hidraw/hidraw1/device/uevent
: > dev/hidraw1
exits 1 probe --sysfs "$PWD/sys" --dev "$PWD/dev"
grep -q "dev/hidraw0 *28E9:028A  head receiver  No such file or directory" out.txt || fail "probe: $(cat out.txt)"
grep -q "fix: the node is gone" out.txt || fail "probe gives no fix: $(cat out.txt)"
grep -q "dev/hidraw1 *046D:C52B  (not the kit) *opens" out.txt || fail "probe: $(cat out.txt)"
: > dev/hidraw0
exits 0 probe --sysfs "$PWD/sys" --dev "$PWD/dev"
grep -q '1 receiver(s) of the kit found and openable' out.txt || fail "probe: $(cat out.txt)"

# record: a file that cannot be written fails before the library starts.
exits 1 record "$PWD/no/such/dir/x.raw" --seconds 1
grep -q "cannot write $PWD/no/such/dir/x.raw: No such file or directory" err.txt || fail "record: $(cat err.txt)"
# With no receiver nothing is recorded: said, exit 1, and the status said searching.
exits 1 record nothing.raw --seconds 1 --library-output lib.txt
grep -q 'nothing was recorded to nothing.raw: no frame arrived' err.txt || fail "record summary: $(cat err.txt)"
! grep -q 'wrote 0 records' out.txt || fail "record says it wrote what it did not: $(cat out.txt)"
grep -q 'usb: searching' out.txt || fail "record status: $(cat out.txt)"
[ ! -e nothing.raw ] && grep -q 'the empty file is removed' err.txt || fail "an empty recording is left behind: $(cat err.txt)"

# replay checks the file first.
head -c 660 /dev/urandom | tr 'W' 'x' > random.raw
exits 1 replay random.raw
grep -q "not a raw-data recording: its first record has no 'W' mark" err.txt || fail "random bytes: $(cat err.txt)"
"$kelodev" simulate --out kit.raw --seconds 1 >/dev/null
records=$(( $(stat -c %s kit.raw) / 66 ))
{ cat kit.raw; printf 'xyz'; } > cut.raw
exits 0 replay cut.raw --library-output lib.txt
grep -q "warning: 3 bytes at the end are not a whole 66-byte record" err.txt || fail "cut short: $(cat err.txt)"
"$kelodev" simulate --out enciphered.raw --seconds 1 --encipher >/dev/null
exits 0 replay enciphered.raw --seconds 1 --library-output lib.txt
grep -q "frames look enciphered and the data check is off" err.txt || fail "enciphered: $(cat err.txt)"
exits 2 replay kit.raw --speed 0
exits 2 replay kit.raw --rate -5

# Bad invocations, each with its exit code and what standard error says.
# An option that takes a value never takes another option as one (a file
# named "--help" was written so); a recording is checked before it is served;
# every number check says "x is not a number"; an unknown subcommand is named.
: > empty.raw
while IFS='|' read -r want said args; do
    [ -n "$want" ] || continue
    read -ra argv <<<"$args"
    rc=0
    timeout 60 "$kelodev" "${argv[@]}" >out.txt 2>err.txt || rc=$?
    [ "$rc" -eq "$want" ] || fail "kelodev $args: exit $rc, want $want: $(head -c 600 err.txt)"
    grep -qF -- "$said" err.txt || fail "kelodev $args does not say '$said': $(head -c 600 err.txt)"
done <<'TABLE'
2|--out: expected a value, not the option "--help"|simulate --out --help --seconds 1
2|--udp: expected a value, not the option "--help"|simulate --udp --help --seconds 1
2|--replay: expected a value, not the option "--help"|view --replay --help --seconds 1 --port 0
2|--library-output: expected a value, not the option "--help"|replay --library-output --help kit.raw --seconds 1
2|--host: expected a value, not the option "--help"|version --host --help --seconds 1
2|--sysfs: expected a value, not the option "--help"|probe --sysfs --help
1|kelodev: random.raw is not a raw-data recording: its first record has no 'W' mark|view --replay random.raw --seconds 1 --port 0
1|kelodev: empty.raw is empty: there is nothing to play|view --replay empty.raw --seconds 1 --port 0
1|kelodev: cannot write no/such/dir/sim.raw: No such file or directory|simulate --out no/such/dir/sim.raw --seconds 1
1|kelodev: cannot write no/such/dir/sim.raw: No such file or directory|simulate --generation first --out no/such/dir/sim.raw --seconds 1
2|--seconds: must be more than 0 and at most 3600, not 3601|simulate --out long.raw --seconds 3601
2|--seconds: x is not a number|info --seconds x
2|--seconds: must be 0 … 60, not 61|info --seconds 61
2|intensity: x is not a number|haptic left x
2|--seed: x is not a number|simulate --air-head --seed x --out seed.raw
2|x: a is not a number|send-msg center a 0 0
2|--port: x is not a number|monitor --zmq --port x
2|--port: must be 1 … 65535, not 70000|monitor --zmq --port 70000
2|--udp: port abc is not a number|simulate --udp localhost:abc --seconds 1
2|abc is not a number: ReceiveDataPort=abc|ports set ReceiveDataPort=abc
2|kelodev display: no subcommand "frob"|display frob
2|kelodev ports: no subcommand "frob"|ports frob
2|kelodev send-msg: no subcommand "frob"|send-msg frob
TABLE
[ ! -e ./--help ] && [ ! -e long.raw ] || fail "a refused invocation wrote a file: $(ls)"
# --help still wins where it is no option's value.
exits 0 replay --help kit.raw
grep -q '^Usage: kelodev replay' out.txt || fail "replay --help FILE: $(head -3 out.txt)"

# A record cut short after its mark is played as one more: the counts add up,
# played as it is or as a timed copy.
head -c $(( 15 * 66 + 10 )) kit.raw > cut15.raw
for timing in "" "--rate 360"; do
    # shellcheck disable=SC2086
    exits 0 replay cut15.raw $timing --library-output lib.txt
    grep -qx 'replayed 16 of 16 records (the last a partial tail of 10 bytes)' out.txt ||
        fail "replay cut15.raw $timing: $(tail -1 out.txt)"
    grep -q 'warning: the last record is cut short (10 of 66 bytes)' err.txt || fail "cut record: $(cat err.txt)"
done

# --json: one line per refresh with the whole record and the status; the
# library's own lines go elsewhere, so every line is JSON.
"$kelodev" replay kit.raw --json --library-output lib.txt > records.jsonl 2>err.txt || fail "replay --json"
python3 - records.jsonl "$records" <<'PY' || fail "replay --json: $(head -c 400 records.jsonl)"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert lines, "no lines"
last = lines[-1]
for part in ("head", "leftHand", "rightHand", "baseStation"):
    assert part in last["record"], part
assert len(last["record"]["head"]["rotation"]) == 4
assert last["status"]["records"] == int(sys.argv[2]), last["status"]
assert last["status"]["progress"] == 1.0
PY
grep -q "replayed $records of $records records" err.txt || fail "replay --json summary: $(cat err.txt)"
[ -s lib.txt ] || fail "the library's lines did not go to --library-output"

# A looped replay at the kit's rate goes round more than once.
exits 0 replay kit.raw --rate 720 --loop --seconds 4 --library-output lib.txt
grep -qE "in [2-9] passes" out.txt || fail "replay --loop: $(tail -1 out.txt)"
echo "kelodev cli ok"
