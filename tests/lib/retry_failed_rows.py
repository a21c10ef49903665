#!/usr/bin/env python3
"""Runs a Qt Test binary; when rows of it fail, runs just those rows once more.

For the tests against real sound servers on a machine busy with other tests: a server can start
a stream late or drop its first buffer now and then. Both runs are printed; the test fails when
any row fails twice, or when the binary ends without naming a failed row (a crash, say).

    retry_failed_rows.py BINARY [ARGS...]
"""
import os
import re
import subprocess
import sys

# The row's tag ends at the first ") ": the message after it may hold more, as in
# "'std::abs(ms - heardMs) <= withinMs' returned FALSE".
FAILED_ROW = re.compile(r"^FAIL!  : \w+::(\w+)\((.*?)\) ")


def run(args):
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    sys.stdout.write(proc.stdout)
    sys.stdout.flush()
    return proc.returncode, proc.stdout


def main():
    binary = sys.argv[1:]
    code, output = run(binary)
    if code == 0:
        return 0
    rows = []
    failures = {}
    lines = output.splitlines()
    for index, line in enumerate(lines):
        match = FAILED_ROW.match(line)
        if match:
            function, tag = match.groups()
            row = f"{function}:{tag}" if tag else function
            if row not in rows:
                rows.append(row)
                # The failure and the location line Qt Test prints under it.
                failures[row] = "\n".join(lines[index:index + 2])
    if not rows:
        return code
    print(f"== {len(rows)} row(s) failed; running them once more: {', '.join(rows)}", flush=True)
    code, output = run(binary + rows)
    again = set()
    for line in output.splitlines():
        match = FAILED_ROW.match(line)
        if match:
            function, tag = match.groups()
            again.add(f"{function}:{tag}" if tag else function)
    passed_late = [row for row in rows if row not in again] if code == 0 else []
    if passed_late:
        name = os.environ.get("QUIVREL_SOUND_SERVER", "")
        report = "".join(
            f"RETRIED {os.path.basename(binary[0])} {name} {row}: passed on its second run; first run:\n"
            f"{failures[row]}\n" for row in passed_late)
        print(report, end="", flush=True)
        log = os.environ.get("QUIVREL_RETRY_LOG")
        if log:
            with open(log, "a", encoding="utf-8") as out:
                out.write(report)
    return code


if __name__ == "__main__":
    sys.exit(main())
