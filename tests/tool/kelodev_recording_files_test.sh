#!/usr/bin/env bash
# inspect and export in a fresh folder, against the shipped recording and the
# virtual kit's recordings of every generation (the expected numbers are what
# the kit wrote: its frame rate, its devices, its batteries), and the files
# they must refuse or cut short.
set -euo pipefail
kelodev=$1
data=$(cd "$(dirname "$0")/../../data" && pwd)
# shellcheck source=tool_test_helpers.sh
. "$(dirname "$0")/tool_test_helpers.sh"
# One field of the inspect --json object, or of an object in it.
field() { python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))
for k in sys.argv[2:]: v=v[k] if not isinstance(v,list) else v[int(k)]
print(json.dumps(v))' "$@"; }
"$kelodev" settings set sFrameKey 00112233445566778899aabbccddeeff >/dev/null

# The kit sends 120 frames a second for each of its devices, with whole-ms
# delays whose rounding is carried over.
"$kelodev" simulate --out pro.raw --seconds 2 >/dev/null
"$kelodev" simulate --out pro4.raw --seconds 2 --version 4 --encipher >/dev/null
"$kelodev" simulate --out air.raw --seconds 2 --air-head >/dev/null
for g in first split1 split2; do "$kelodev" simulate --generation $g --out $g.raw --seconds 2 >/dev/null; done

# file | records | kinds | generations | enciphered | crcPassRate | sequences
while IFS='|' read -r file records kinds generations enciphered rate sequences; do
    "$kelodev" inspect "$file" --json >s.json || fail "inspect $file"
    [ "$(field s.json records)" = "$records" ] || fail "$file records: $(field s.json records)"
    got=$(python3 -c 'import json; s=json.load(open("s.json")); print(" ".join(k["kind"]+"="+str(k["records"]) for k in s["kinds"]))')
    [ "$got" = "$kinds" ] || fail "$file kinds: $got"
    [ "$(field s.json generations)" = "$generations" ] || fail "$file generations: $(field s.json generations)"
    [ "$(field s.json enciphered)" = "$enciphered" ] || fail "$file enciphered: $(field s.json enciphered)"
    [ "$(field s.json crcPassRate)" = "$rate" ] || fail "$file CRC pass rate: $(field s.json crcPassRate)"
    got=$(python3 -c 'import json; s=json.load(open("s.json")); print(" ".join(d+"="+str(c["frames"])+"/"+str(c["gaps"]) for d,c in s["sequences"].items()))')
    [ "$got" = "$sequences" ] || fail "$file sequences: $got"
    # Two seconds of the kit: the last frame 1/360 s before the end.
    ms=$(field s.json durationMs)
    [ "$ms" -ge 1990 ] && [ "$ms" -le 2000 ] || fail "$file duration $ms ms"
done <<'EOF'
pro.raw|720|0x69=720|["current protocol (version 1)"]|false|1.0|head=240/0 left=240/0 right=240/0
pro4.raw|720|0x69=720|["current protocol (version 4)"]|true|1.0|head=240/0 left=240/0 right=240/0
air.raw|720|0x69=720|["current protocol (version 1)", "Air head (version 3)"]|false|1.0|left=240/0 right=240/0
first.raw|480|0x10=240 0x11=240|["first generation: hand frames"]|true|1.0|left=240/0 right=240/0
split1.raw|480|0xA5=240 0xA6=240|["first generation: split frames, layout class 1"]|true|1.0|left=240/0 right=240/0
split2.raw|480|0xA5=240 0xA6=240|["first generation: split frames, layout class 2"]|true|null|
EOF

# The headset samples beside a recording, as the library's replay takes them:
# the kit writes one for each Air head frame (its records but the hands').
"$kelodev" inspect air.raw --json >air.json
python3 - <<'PY' || fail "air.raw's headset samples: $(cat air.json)"
import json
s = json.load(open("air.json"))
imu = s["companions"]["imu"]
head = s["records"] - s["sequences"]["left"]["frames"] - s["sequences"]["right"]["frames"]
assert imu["file"] == "air.raw.imu" and imu["present"] and imu["accepted"] and imu["refusal"] is None, imu
assert imu["samples"] == head == 240 and imu["bytes"] == 16 + 72 * head, imu
assert 0 <= imu["firstRecord"] < imu["lastRecord"] < s["records"], imu
assert imu["firstUs"] <= imu["lastUs"] <= s["durationMs"] * 1000, imu
PY
"$kelodev" inspect air.raw >air.txt
grep -q 'headset:     air.raw.imu, 17296 bytes: 240 samples for records' air.txt || fail "air: $(cat air.txt)"
grep -q 'a replay uses them' air.txt || fail "air: $(cat air.txt)"
# None beside a recording without Air head frames; the library's reason for
# each file it refuses (garbage, a cut sample, another recording's samples).
"$kelodev" inspect pro.raw --json >pro.json
[ "$(field pro.json companions imu present)" = false ] && [ "$(field pro.json companions imu samples)" = null ] ||
    fail "pro.raw's headset samples: $(field pro.json companions)"
"$kelodev" inspect pro.raw | grep -q 'headset:     no sample file beside it (pro.raw.imu)' || fail "pro.raw: none said"
cp pro.raw other.raw
cp air.raw cutair.raw
head -c 1000 /dev/urandom >garbage.imu
head -c $((16 + 72 * 10 + 30)) air.raw.imu >cut.imu
# recording | its sample file | the library's reason
while IFS='|' read -r recording samples reason; do
    cp "$samples" "$recording.imu"
    "$kelodev" inspect "$recording" --json >r.json
    [ "$(field r.json companions imu accepted)" = false ] || fail "$recording with $samples: $(field r.json companions)"
    field r.json companions imu refusal | grep -q "$reason" || fail "$recording with $samples: $(field r.json companions)"
    "$kelodev" inspect "$recording" | grep -q "refused by the library: $reason" || fail "$recording with $samples: text"
done <<'EOF'
other.raw|garbage.imu|not a headset sample file
cutair.raw|cut.imu|its length, 766 bytes, is not a whole number of samples
other.raw|air.raw.imu|the sample of record [0-9]* was not taken with its frame
EOF
cp pro.raw folder.raw
mkdir folder.raw.imu
"$kelodev" inspect folder.raw --json >r.json
[ "$(field r.json companions imu refusal)" = '"not a regular file"' ] && [ "$(field r.json companions imu bytes)" = null ] ||
    fail "a folder beside folder.raw: $(field r.json companions)"

# The shipped recording: six seconds of the kit, plain.
"$kelodev" inspect "$data/kit-demo.raw" >demo.txt
grep -q 'kit-demo.raw: 142560 bytes, 2160 records' demo.txt || fail "demo: $(cat demo.txt)"
grep -q 'duration 5.997 s' demo.txt || fail "demo duration: $(cat demo.txt)"
grep -q 'plain, the CRC intact in all 2160 tracking frames' demo.txt || fail "demo cipher: $(cat demo.txt)"

# export: one row per record the library publishes, the time the recording's.
# file | format | rows (a split pair's first two halves find the class)
while IFS='|' read -r file format rows; do
    "$kelodev" export "$file" --format "$format" --out out."$format" 2>err.txt || fail "export $file: $(cat err.txt)"
    grep -q "exported $rows records" err.txt || fail "export $file: $(cat err.txt)"
    python3 - "$file" "$format" "$rows" <<'PY' || fail "export $file as $format"
import csv, json, sys
file, fmt, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
if fmt == "csv":
    records = [{k: float(v) if k != "kind" else v for k, v in r.items()} for r in csv.DictReader(open("out.csv"))]
else:
    def flat(prefix, v, out):
        if isinstance(v, dict):
            for k, x in v.items(): flat(prefix + [k], x, out)
        elif isinstance(v, list):
            for axis, x in zip("xyzw", v): out[".".join(prefix + [axis])] = x
        else: out[".".join(prefix)] = v
        return out
    records = [flat([], json.loads(line), {}) for line in open("out.jsonl")]
assert len(records) == rows, (len(records), rows)
last = records[-1]
# The kit's batteries (the first generation's are its own scale).
if file.startswith(("pro", "air")):
    assert last["leftHand.battery"] == 100 and last["rightHand.battery"] == 90, last
    assert last["baseStation.battery"] == 80, last
if file.startswith("pro"):
    # The kit's head origin, 1.2 m up and 2 m in front of the base station.
    origin = [last["head.originPosition." + a] for a in "xyz"]
    assert all(abs(o - w) < 1e-4 for o, w in zip(origin, [0.0, 1.2, -2.0])), origin
assert all(r["kind"] in ("0x69", "0x10", "0x11", "0xA5", "0xA6") for r in records)
times = [r["timeMs"] for r in records]
assert times == sorted(times) and 1990 <= times[-1] <= 2000, times[-1]
frames = [r["frame"] for r in records]
assert frames == sorted(frames) and frames[-1] == 720 if file.startswith(("pro", "air")) else frames[-1] == 480
PY
done <<'EOF'
pro.raw|csv|720
pro4.raw|jsonl|720
air.raw|csv|720
first.raw|jsonl|480
split1.raw|csv|478
split2.raw|csv|478
EOF

# The CSV columns are the JSON lines' fields, the record's own names as
# replay --json shows them.
"$kelodev" export pro.raw --format csv --out p.csv 2>/dev/null
"$kelodev" export pro.raw --format jsonl 2>/dev/null >p.jsonl
"$kelodev" replay pro.raw --json --seconds 0.5 2>/dev/null >replay.jsonl
python3 - <<'PY' || fail "the CSV heading and the JSON fields differ"
import csv, json
def flat(prefix, v, out):
    if isinstance(v, dict):
        for k, x in v.items(): flat(prefix + [k], x, out)
    elif isinstance(v, list):
        for axis, x in zip("xyzw", v): out.append(".".join(prefix + [axis]))
    else: out.append(".".join(prefix))
    return out
heading = next(csv.reader(open("p.csv")))
line = json.loads(open("p.jsonl").readline())
assert sorted(heading) == sorted(flat([], line, [])), set(heading) ^ set(flat([], line, []))
replayed = flat([], json.loads(open("replay.jsonl").readline())["record"], [])
assert sorted(replayed + ["timeMs", "frame", "kind"]) == sorted(heading), set(replayed) ^ set(heading)
PY
# Standard output holds the rows only, the library's lines go elsewhere.
head -1 p.jsonl | python3 -c 'import json,sys; json.loads(sys.stdin.read())' || fail "stdout is not JSON lines"

# Refused with a clear line and exit 1, at once, whatever the size.
: >empty.raw
head -c 5000 /dev/urandom | tr -d 'W' >garbage.raw
truncate -s 10G huge.raw
for command in inspect "export --format csv --out x.csv"; do
    # shellcheck disable=SC2086
    refused 'empty.raw is empty' 1 $command empty.raw
    # shellcheck disable=SC2086
    refused 'garbage.raw is not a raw-data recording' 1 $command garbage.raw
    # shellcheck disable=SC2086
    refused 'huge.raw is not a raw-data recording' 1 $command huge.raw
done
[ ! -e x.csv ] || fail "a refused export wrote its file"
# Never read: it would not end.
refused '/dev/zero is not a regular file' 1 inspect /dev/zero

# A recording followed by a 10 GB hole: read up to where a replay stops.
cp pro.raw hole.raw
truncate -s 10G hole.raw
"$kelodev" inspect hole.raw >hole.txt
grep -q 'record 721 has no .W. mark: a replay stops there' hole.txt || fail "hole: $(cat hole.txt)"
"$kelodev" export hole.raw --format csv --out hole.csv 2>err.txt
grep -q 'exported 720 records' err.txt || fail "hole export: $(cat err.txt)"

# Cut short: the tail is said, and plays as one record more.
head -c $((66 * 100 + 20)) pro.raw >cut.raw
"$kelodev" inspect cut.raw --json >cut.json
[ "$(field cut.json records)" = 101 ] && [ "$(field cut.json partialTailBytes)" = 20 ] || fail "cut: $(cat cut.json)"
[ "$(field cut.json crcPassRate)" = 1.0 ] || fail "cut: the tail was taken for a frame: $(cat cut.json)"
"$kelodev" export cut.raw --format csv --out cut.csv 2>err.txt
grep -q 'cut short (20 of 66 bytes)' err.txt || fail "cut export: $(cat err.txt)"

# Enciphered with another key: inspect says so, export refuses.
"$kelodev" settings set sFrameKey ffeeddccbbaa99887766554433221100 >/dev/null
"$kelodev" inspect pro4.raw >other.txt
grep -q 'the key does not open them' other.txt || fail "another key: $(cat other.txt)"
refused 'the configured key does not open the frames of pro4.raw' 1 export pro4.raw --format csv --out x.csv
refused 'the configured key does not open the frames of first.raw' 1 export first.raw --format jsonl --out x.csv
[ ! -e x.csv ] || fail "a refused export wrote its file"
echo "recording files: all checks passed"
