#!/bin/sh
# Times reading a 2000-resource state document and writing it back: bridge's reader and writer
# (bench/state_doc_bench) against python3 loading and dumping the same file with its json
# module (indent 2, sorted keys), side by side in one run. Prints both medians and the ratio.
#
#   bench/state_doc.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR is a build configured with -DBRIDGE_BENCH=ON (default build/bench); the script
# builds state_doc_bench there.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
reps=${2:-11}
cmake --build "$build" --target state_doc_bench >/dev/null
bin=$build/bench/state_doc_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 2000 resources of every type in 40 groups, and 20 adapters with config blocks.
python3 - <<'PY'
import json
types = ["string", "int", "float", "bool", "[]string", "[]int", "[]bool", "[]float"]
schema, data = {}, {}
for i in range(2000):
    t = types[i % len(types)]
    group, sub, name = f"group{i % 40}", f"part{i % 7}", f"res{i}"
    schema[f"{group}.{sub}.{name}"] = {"description": f"resource {i}", "type": t}
    value = {
        "string": f"value <{i}> & more text",
        "int": i * 7919,
        "float": i / 7.0,
        "bool": i % 3 == 0,
        "[]string": [f"s{i}", f"t{i}", "u"],
        "[]int": [i, i + 1, i + 2],
        "[]bool": [True, False],
        "[]float": [0.5, 1.25, i + 0.75],
    }[t]
    data.setdefault(group, {}).setdefault(sub, {})[name] = value
adapters = [{"name": f"adapter{i}", "type": "ConfiguredExecutable", "stage": "build",
             "status": "done",
             "config": {"command": ["tool", f"--n={i}"], "require": [f"group{i}.part0.res{i}"],
                        "produce": [f"group{i}.*.*"]}} for i in range(20)]
json.dump({"version": "0.0.1", "schema": schema}, open("model.json", "w"))
json.dump({"data": data, "adapters": adapters}, open("state.json", "w"), indent=2, sort_keys=True)
PY

cat >python_round.py <<'PY'
import json, statistics, sys, time
times = []
for _ in range(int(sys.argv[1])):
    start = time.perf_counter()
    with open("state.json") as f:
        doc = json.load(f)
    with open("state.py.json", "w") as f:
        json.dump(doc, f, indent=2, sort_keys=True)
        f.write("\n")
    times.append((time.perf_counter() - start) * 1000)
print(statistics.median(times))
PY

# Rounds alternate between the two, so that a change in the machine's load falls on both.
: >rounds.txt
i=0
while [ "$i" -lt "$reps" ]; do
  STATE_DOC=$work/state.json STATE_MODEL=$work/model.json "$bin" --benchmark_min_time=0.2 \
    --benchmark_filter=BM_ReadAndWriteStateDocument \
    --benchmark_format=json >ours.json 2>/dev/null
  ours=$(python3 -c 'import json; print(json.load(open("ours.json"))["benchmarks"][0]["real_time"])')
  py=$(python3 python_round.py 20)
  echo "$ours $py" >>rounds.txt
  i=$((i + 1))
done

python3 - "$reps" <<'PY'
import statistics, sys
rounds = [tuple(map(float, line.split())) for line in open("rounds.txt")]
ours = statistics.median(r[0] for r in rounds)
py = statistics.median(r[1] for r in rounds)
ratio = statistics.median(r[0] / r[1] for r in rounds)
print(f"state document, 2000 resources: bridge {ours:.2f} ms, python3 {py:.2f} ms "
      f"(medians of {len(rounds)} alternating rounds); ratio bridge/python = {ratio:.2f}")
PY
