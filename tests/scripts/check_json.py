"""fxhost check --json against the text of the same run: the document parses
with Python's json, follows the schema of docs/integration.md, and says what
the text says: each library's file, every group in order with its counts
(and its first failure), the totals, the verdict and the exit status.

    check_json.py [--verdict V] [--lockdown yes|no] -- COMMAND... check ARGS...

COMMAND is how fxhost is run (the emulator, a wrapper, the tool); the text
run is COMMAND check ARGS, the document's COMMAND check --json ARGS.
"""
import argparse
import json
import re
import subprocess
import sys

OK = re.compile(r"^  ok    (.*) \((\d+) checks?\)$")
FAIL = re.compile(r"^  FAIL  (.*) \((\d+) of (\d+) failed\): (.*)$")
TOTAL = re.compile(r"^(\d+) passed, (\d+) failed(, without lockdown)?$")


def run(command):
    done = subprocess.run(command, capture_output=True, timeout=600)
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r", "")


def text_report(out, names):
    """Per library: file lines and groups, as the text shows them."""
    libraries, current, total = [], None, None
    for line in out.split("\n"):
        if line in names and (current is None or current["name"] != line or current["groups"]):
            current = {"name": line, "file": {}, "groups": []}
            libraries.append(current)
            continue
        for key in ("file", "size", "sha256", "sums"):
            if current is not None and line.startswith(f"  {key:<8}"):
                current["file"][key] = line[10:]
        m = OK.match(line)
        if m and current is not None:
            current["groups"].append((m[1], int(m[2]), 0, None))
        m = FAIL.match(line)
        if m and current is not None:
            failed, count = int(m[2]), int(m[3])
            current["groups"].append((m[1], count - failed, failed, m[4]))
        m = TOTAL.match(line)
        if m:
            total = (int(m[1]), int(m[2]), bool(m[3]))
    return libraries, total


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--verdict", default="passed")
    p.add_argument("--lockdown", choices=["yes", "no"])
    p.add_argument("command", nargs="+")
    a = p.parse_args()
    at = a.command.index("check")
    base, args = a.command[:at], a.command[at + 1:]
    names = [x for x in args if not x.startswith("-")]
    problems = []

    text_rc, text = run(base + ["check"] + args)
    json_rc, out = run(base + ["check", "--json"] + args)
    try:
        doc = json.loads(out)
    except json.JSONDecodeError as e:
        sys.exit(f"check --json wrote no JSON document ({e}):\n{out}")

    libraries, total = text_report(text, names)
    if total is None:
        sys.exit(f"the text run has no last line:\n{text}")

    def want(what, got, expected):
        if got != expected:
            problems.append(f"{what}: the document says {got!r}, the text {expected!r}")

    for key, kind in (("fxhost", str), ("lockdown", dict), ("timeout_seconds", (int, float)),
                      ("seed", int), ("libraries", list), ("passed", int), ("failed", int),
                      ("verdict", str), ("exit_status", int)):
        if not isinstance(doc.get(key), kind):
            problems.append(f"the document's {key} is missing or not {kind}")
    if problems:
        sys.exit("\n".join(problems))
    want("exit status", json_rc, text_rc)
    want("exit_status", doc["exit_status"], text_rc)
    want("passed", doc["passed"], total[0])
    want("failed", doc["failed"], total[1])
    want("verdict", doc["verdict"], a.verdict)
    if a.verdict.endswith("without lockdown") != total[2]:
        problems.append(f"the text's last line and the verdict {a.verdict!r} disagree")
    if a.lockdown:
        want("lockdown in force", doc["lockdown"]["in_force"], a.lockdown == "yes")
    want("libraries", [l["name"] for l in doc["libraries"]], [l["name"] for l in libraries])

    for lib, seen in zip(doc["libraries"], libraries):
        name = lib["name"]
        for key in ("path", "size", "sha256", "sums", "engines", "engines_not_reached",
                    "groups", "passed", "failed", "verdict", "output"):
            if key not in lib:
                problems.append(f"{name}: no {key}")
        f = seen["file"]
        want(f"{name} path", lib["path"], f.get("file"))
        if "size" in f and f["size"].endswith(" bytes"):
            want(f"{name} size", lib["size"], int(f["size"].split()[0]))
        want(f"{name} sha256", lib["sha256"], f.get("sha256"))
        want(f"{name} sums", lib["sums"], f.get("sums"))
        groups = [(g["title"], g["passed"], g["failed"]) for g in lib["groups"]]
        want(f"{name} groups", groups, [g[:3] for g in seen["groups"]])
        for g, s in zip(lib["groups"], seen["groups"]):
            if len(g["failures"]) != g["failed"]:
                problems.append(f"{name}: {g['title']}: {g['failed']} failed, "
                                f"{len(g['failures'])} failures listed")
            if s[3] is not None and not s[3].startswith(g["failures"][0]):
                problems.append(f"{name}: {g['title']}: the first failure is not the text's")
            if g["engine"] is not None and g["engine"] not in [e["engine"] for e in lib["engines"]]:
                problems.append(f"{name}: {g['title']}: an engine the library's list lacks")
            # The engine of a group is the one its title names, and a group
            # whose title names none ran none.
            named = re.search(r" \((\S+) engine\)$", g["title"])
            want(f"{name}: {g['title']}: engine", g["engine"], named.group(1) if named else None)
        # A process that crashed or ran out of time counts as one failure,
        # whatever its groups showed before: those are there, not counted.
        counted = [(g["passed"], g["failed"]) for g in lib["groups"] if g["counted"]]
        want(f"{name} passed", lib["passed"], sum(g[0] for g in counted))
        want(f"{name} failed", lib["failed"], sum(g[1] for g in counted))
    if problems:
        sys.exit("\n".join(problems))
    print(f"check --json agrees with the text: {len(libraries)} libraries, "
          f"{doc['passed']} passed, {doc['failed']} failed, {doc['verdict']}")


main()
