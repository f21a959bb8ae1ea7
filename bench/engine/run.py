#!/usr/bin/env python3
"""Runs the same work in QV3 (build/bin/qv3) and in Lua 5.4, side by side,
and prints time and peak memory of each with the ratio QV3 / Lua.

Usage: bench/engine/run.py [--qv3 PATH] [--lua PATH] [--repeat N]
Each case runs --repeat times (default 3); the best time and the largest
peak resident set are reported.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MEASURE = os.path.join(ROOT, "build", "bin", "bench_measure")


def measure(argv):
    """Runs argv once through bench_measure; returns (seconds, peak RSS in
    KiB, stdout)."""
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "measure")
        env = dict(os.environ, BENCH_MEASURE_OUT=report)
        proc = subprocess.run([MEASURE] + argv, capture_output=True, env=env)
        if proc.returncode != 0:
            sys.exit(f"{' '.join(argv)} failed ({proc.returncode}):\n"
                     f"{proc.stdout.decode(errors='replace')}{proc.stderr.decode(errors='replace')}")
        with open(report) as f:
            seconds, kib = f.read().split()
    return float(seconds), int(kib), proc.stdout.decode(errors="replace").strip()


def best(argv, repeat):
    runs = [measure(argv) for _ in range(repeat)]
    return min(r[0] for r in runs), max(r[1] for r in runs), runs[0][2]


LOOP_QV3 = """// CORVELIN QV3 CONTROL
s := 0;
FOR i := 1 TO 10000000 DO s := s + i;
WRITELN(s);
"""
LOOP_LUA = """local s = 0
for i = 1, 10000000 do s = s + i end
print(string.format('%d', s))
"""

# Statements with a condition in a loop: what the loop body costs beside the
# loop around it (the numeric loop above).
IFELSE_QV3 = """// CORVELIN QV3 CONTROL
s := 0;
c := 0;
FOR i := 1 TO 10000000 DO IF i MOD 3 = 0 THEN s := s + i ELSE c := c + 1;
WRITELN(s, ' ', c);
"""
IFELSE_LUA = """local s, c = 0, 0
for i = 1, 10000000 do if i % 3 == 0 then s = s + i else c = c + 1 end end
print(string.format('%d %d', s, c))
"""

IFBLOCK_QV3 = """// CORVELIN QV3 CONTROL
s := 0;
c := 0;
FOR i := 1 TO 10000000 DO BEGIN
  IF i MOD 3 = 0 THEN s := s + i ELSE c := c + 1;
END;
WRITELN(s, ' ', c);
"""
IFBLOCK_LUA = """local s, c = 0, 0
for i = 1, 10000000 do
  if i % 3 == 0 then s = s + i else c = c + 1 end
end
print(string.format('%d %d', s, c))
"""

CASE_QV3 = """// CORVELIN QV3 CONTROL
a := 0;
b := 0;
c := 0;
d := 0;
FOR i := 1 TO 10000000 DO
  CASE i MOD 4 OF 0: a := a + i; 1: b := b + 1; 2: c := c + 2; ELSE d := d + 1; END;
WRITELN(a, ' ', b, ' ', c, ' ', d);
"""
# Every CASE label is compared, as the QV3 statement does.
CASE_LUA = """local a, b, c, d = 0, 0, 0, 0
for i = 1, 10000000 do
  local k = i % 4
  if k == 0 then a = a + i elseif k == 1 then b = b + 1 elseif k == 2 then c = c + 2 else d = d + 1 end
end
print(string.format('%d %d %d %d', a, b, c, d))
"""

WHILE_QV3 = """// CORVELIN QV3 CONTROL
i := 0;
s := 0;
WHILE i < 10000000 DO BEGIN
  i := i + 1;
  IF i MOD 7 < 3 THEN s := s + (i MOD 1000);
END;
WRITELN(s);
"""
WHILE_LUA = """local i, s = 0, 0
while i < 10000000 do
  i = i + 1
  if i % 7 < 3 then s = s + (i % 1000) end
end
print(string.format('%d', s))
"""

APPEND_QV3 = """// CORVELIN QV3 CONTROL
s := '';
FOR i := 1 TO 100000 DO s := s + 'x';
n := 0;
FOR i := 1 TO LENGTH(s) DO IF COPY(s, i, 1) = 'x' THEN n := n + 1;
WRITELN(n);
"""
APPEND_LUA = """local s = ''
for i = 1, 100000 do s = s .. 'x' end
local n = 0
for i = 1, #s do if s:sub(i, i) == 'x' then n = n + 1 end end
print(n)
"""

CALLS_QV3 = """// CORVELIN QV3 CONTROL
FUNCTION ADD1(A: NUMBER): NUMBER;
BEGIN
  RESULT := A + 1;
END;
x := 0;
FOR i := 1 TO 1000000 DO x := ADD1(x);
WRITELN(x);
"""
CALLS_LUA = """local function add1(a) return a + 1 end
local x = 0
for i = 1, 1000000 do x = add1(x) end
print(x)
"""

LIST_QV3 = """// CORVELIN QV3 CONTROL
L := [];
FOR i := 1 TO 100000 DO LIST_ADD(L, i);
s := 0;
FOR i := 0 TO LENGTH(L) - 1 DO s := s + LIST_NUMBERS(L, i);
WRITELN(s);
"""
LIST_LUA = """local t = {}
for i = 1, 100000 do t[#t + 1] = i end
local s = 0
for i = 1, #t do s = s + t[i] end
print(string.format('%d', s))
"""


# The same two at the sizes a real script reaches: ten million calls, and a
# million numbers read back five times over.
CALLS_10M_QV3 = CALLS_QV3.replace("1000000", "10000000")
CALLS_10M_LUA = CALLS_LUA.replace("1000000", "10000000")

LIST_1M_QV3 = """// CORVELIN QV3 CONTROL
L := [];
FOR i := 1 TO 1000000 DO LIST_ADD(L, i);
s := 0;
FOR k := 1 TO 5 DO
  FOR i := 0 TO LENGTH(L) - 1 DO s := s + LIST_NUMBERS(L, i);
WRITELN(s);
"""
LIST_1M_LUA = """local t = {}
for i = 1, 1000000 do t[#t + 1] = i end
local s = 0
for k = 1, 5 do
  for i = 1, #t do s = s + t[i] end
end
print(string.format('%d', s))
"""


# Recursion until the engine stops it; every hundredth level writes its depth,
# so the last number written is how deep user-function calls can nest.
DEPTH_QV3 = """// CORVELIN QV3 CONTROL
FUNCTION R(N: NUMBER): NUMBER;
BEGIN
  IF N MOD 100 = 0 THEN WRITELN(N);
  RESULT := R(N + 1);
END;
x := R(1);
"""


def recursion_depth(qv3, folder):
    """The deepest nesting of user-function calls a qv3 run reaches, to the
    hundred, and the message the run ends with."""
    path = os.path.join(folder, "depth.qv3")
    with open(path, "w") as f:
        f.write(DEPTH_QV3)
    proc = subprocess.run([qv3, path], capture_output=True)
    lines = proc.stdout.decode(errors="replace").splitlines()
    depths = [int(line) for line in lines if line.strip().isdigit()]
    message = next((line for line in lines if line.startswith("*** ?")), f"exit {proc.returncode}")
    return (depths[-1] if depths else 0), message


def compile_sources(lines):
    """A generated program of about `lines` lines in both languages: plain
    assignments, conditionals and built-in calls over a hundred variables."""
    qv3 = ["// CORVELIN QV3 CONTROL", "s := 'abc';"]
    lua = ["s = 'abc'"]
    for v in range(100):
        qv3.append(f"v{v} := {v};")
        lua.append(f"v{v} = {v}")
    for i in range(lines - len(qv3)):
        a, b = i % 100, (i * 7 + 3) % 100
        if i % 10 == 0:
            qv3.append(f"IF v{a} > {i} THEN v{b} := v{a} - 1;")
            lua.append(f"if v{a} > {i} then v{b} = v{a} - 1 end")
        elif i % 10 == 5:
            qv3.append(f"v{a} := v{b} + LENGTH(s);")
            lua.append(f"v{a} = v{b} + #s")
        else:
            qv3.append(f"v{a} := v{b} + {i} * 2;")
            lua.append(f"v{a} = (v{b} + {i}) * 2 % 1000")
    qv3.append("WRITELN(v1);")
    lua.append("print(v1)")
    return "\r\n".join(qv3) + "\r\n", "\n".join(lua) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qv3", default=os.path.join(ROOT, "build", "bin", "qv3"))
    ap.add_argument("--lua", default="lua5.4")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()

    cases = [("numeric loop, 10M passes", LOOP_QV3, LOOP_LUA, 3.0),
             ("IF/ELSE in a loop, 10M", IFELSE_QV3, IFELSE_LUA, 3.0),
             ("IF/ELSE in BEGIN END, 10M", IFBLOCK_QV3, IFBLOCK_LUA, 3.0),
             ("CASE on a number, 10M", CASE_QV3, CASE_LUA, 3.0),
             ("WHILE with MOD, 10M", WHILE_QV3, WHILE_LUA, 3.0),
             ("100k string appends + scan", APPEND_QV3, APPEND_LUA, 1.0),
             ("1M user-function calls", CALLS_QV3, CALLS_LUA, 3.0),
             ("10M user-function calls", CALLS_10M_QV3, CALLS_10M_LUA, 1.5),
             ("list of 100k numbers, sum", LIST_QV3, LIST_LUA, None),
             ("1M LIST_ADD, 5 LIST_NUMBERS sums", LIST_1M_QV3, LIST_1M_LUA, 1.5)]
    for n in (1000, 10000, 100000):
        q, l = compile_sources(n)
        cases.append((f"compile {n} lines", q, l, None))

    print(f"{'case':32} {'qv3 s':>9} {'lua s':>9} {'ratio':>7} {'qv3 KiB':>9} {'lua KiB':>9} {'mem':>6}  target")
    with tempfile.TemporaryDirectory() as tmp:
        for name, qsrc, lsrc, target in cases:
            qf, lf = os.path.join(tmp, "case.qv3"), os.path.join(tmp, "case.lua")
            with open(qf, "w") as f:
                f.write(qsrc)
            with open(lf, "w") as f:
                f.write(lsrc)
            qt, qm, qout = best([args.qv3, qf], args.repeat)
            lt, lm, lout = best([args.lua, lf], args.repeat)
            ratio = qt / lt if lt > 0 else float("inf")
            goal = "" if target is None else f"time <= {target:g}x"
            if not name.startswith("compile") and qout != lout:
                goal += f"  OUTPUT DIFFERS: qv3 {qout!r} lua {lout!r}"
            print(f"{name:32} {qt:9.3f} {lt:9.3f} {ratio:7.2f} {qm:9d} {lm:9d} {qm / lm:6.2f}  {goal}")
        depth, message = recursion_depth(args.qv3, tmp)
        print(f"recursion depth reached: {depth} calls ({message})")


if __name__ == "__main__":
    main()
