#!/usr/bin/env python3
"""Times qv3 on one long expression or statement run, at 10k, 40k and 160k
terms, and prints how the time grows from one size to the next (four times
the terms): about 4 is linear, about 16 quadratic.

The compiler checks a statement at every call in it, so chains of calls are
where compiling could turn quadratic; a chain of plain variables is there
for comparison. Running the compiled chain once is a small part of the time.

Usage: bench/engine/chains.py [--qv3 PATH] [--repeat N] [--timeout S] [--sizes 10000,40000]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def chains(n):
    """(name, source, expected output) for n terms."""
    return [
        ("AND of calls", "c := TRUE" + " AND TRUE" * (n - 1) + ";\nWRITELN(c);\n", "TRUE"),
        ("OR of calls in IF", "IF FALSE" + " OR FALSE" * (n - 2) + " OR TRUE THEN WRITELN('yes');\n", "yes"),
        ("+ of calls", "x := SUCC(0)" + " + SUCC(0)" * (n - 1) + ";\nWRITELN(x);\n", str(n)),
        ("+ of calls = call", "b := SUCC(0)" + " + SUCC(0)" * (n - 1) + f" = SUCC({n - 1});\nWRITELN(b);\n",
         "TRUE"),
        ("string + of calls", "s := INTTOSTR(1)" + " + INTTOSTR(1)" * (n - 1) + ";\nWRITELN(LENGTH(s));\n",
         str(n)),
        ("calls without ;", "x := 0;\n" + "INC(x) " * n + "\nWRITELN(x);\n", str(n)),
        ("+ of variables", "v := 1;\nx := v" + " + v" * (n - 1) + ";\nWRITELN(x);\n", str(n)),
    ]


def timed(qv3, path, expected, repeat, timeout):
    """Best time in seconds, or None when a run took longer than timeout."""
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        try:
            proc = subprocess.run([qv3, path], capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        seconds = time.perf_counter() - start
        out = proc.stdout.decode(errors="replace").strip()
        if proc.returncode != 0 or out != expected:
            sys.exit(f"{path}: exit {proc.returncode}, output {out[:200]!r}, expected {expected!r}")
        best = seconds if best is None else min(best, seconds)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qv3", default=os.path.join(ROOT, "build", "bin", "qv3"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--sizes", default="10000,40000,160000")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    names = [name for name, _, _ in chains(2)]
    times = {name: [] for name in names}
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            for name, source, expected in chains(n):
                # Once a size ran out of time, a larger one would too.
                if times[name] and times[name][-1] is None:
                    times[name].append(None)
                    continue
                path = os.path.join(tmp, "chain.qv3")
                with open(path, "w") as f:
                    f.write("// CORVELIN QV3 CONTROL\n" + source)
                times[name].append(timed(args.qv3, path, expected, args.repeat, args.timeout))

    def seconds(t):
        return f"{t:9.3f}" if t is not None else f"{'>' + format(args.timeout, 'g'):>9}"

    head = "".join(f"{str(n // 1000) + 'k s':>10}" for n in sizes)
    grow = "".join(f"{'x' + str(b // 1000) + 'k/' + str(a // 1000) + 'k':>12}" for a, b in zip(sizes, sizes[1:]))
    print(f"{'chain':20}{head}{grow}")
    for name in names:
        row = times[name]
        ratios = ""
        for a, b in zip(row, row[1:]):
            ratios += f"{b / a:12.1f}" if a and b else f"{'-':>12}"
        print(f"{name:20}" + "".join(f" {seconds(t)}" for t in row) + ratios)


if __name__ == "__main__":
    main()
