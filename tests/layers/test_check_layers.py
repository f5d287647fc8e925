#!/usr/bin/env python3
"""scripts/check-layers on fixture/, a tree of three layers (base; left and
right side by side; top): as it is it passes, and each change planted in a
copy of it must fail, naming the place and the reason."""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-layers")


def append(path, text):
    return lambda root: open(os.path.join(root, path), "a", encoding="utf-8").write(text)


# (what is planted, the change, the exit status, what the output must say)
CASES = [
    ("nothing", lambda root: None, 0,
     ["every include and link"]),
    ("an include of a later row", append("base/base.hpp", '#include "top/top.hpp"\n'), 1,
     ["base/base.hpp:4: includes top/top.hpp: top is of the row 'top', after base's 'base'"]),
    ("an include beside the file, of a later row",
     append("base/base.hpp", '#include "../left/left.hpp"\n'), 1,
     ["base/base.hpp:4: includes left/left.hpp"]),
    ("an include of a side by side entry", append("left/left.hpp", '#include "right/right.hpp"\n'),
     1, ["left/left.hpp:6: includes right/right.hpp: left and right share the row 'sides'"]),
    ("a link to a later row",
     append("base/CMakeLists.txt", "target_link_libraries(lt_base\n  INTERFACE lt_top)\n"), 1,
     ["base/CMakeLists.txt:3: lt_base links lt_top: top is of the row 'top'"]),
    ("a link to a side by side entry",
     append("right/CMakeLists.txt", "target_link_libraries(lt_right INTERFACE lt_left)\n"), 1,
     ["right/CMakeLists.txt:3: lt_right links lt_left: right and left share the row 'sides'"]),
    ("a source in no layer", append("stray.cpp", "int stray;\n"), 1,
     ["stray.cpp: in no layer of the table"]),
]


def run_case(name, plant, status, expected):
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "tree")
        shutil.copytree(os.path.join(HERE, "fixture"), root)
        plant(root)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    output = run.stdout + run.stderr
    missing = [text for text in expected if text not in output]
    if run.returncode != status or missing:
        print(f"FAIL  {name}: exit {run.returncode} (expected {status}); missing {missing}\n"
              f"{output}")
        return False
    print(f"ok    {name}")
    return True


def main():
    results = [run_case(*case) for case in CASES]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
