#!/usr/bin/env python3
"""widl_fixed_time.py OUTPUT.tlb WIDL ARGS...: runs widl to make the type
library OUTPUT.tlb, then puts a fixed time in place of the two build times
widl records in it (the "Created by WIDL version ... at <time>" text and the
time value beside it), so that the same sources give the same bytes.

Fails when the output does not hold exactly one of each: a widl that writes
its time stamp differently must be looked at, not passed silently."""
import re
import struct
import subprocess
import sys
import time

FIXED_TEXT = b"Thu Jan  1 00:00:00 1970"  # what ctime() gives for the time value 0
FIXED_VALUE = 0


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    output, command = argv[1], argv[2:]
    before = int(time.time())
    result = subprocess.run(command)
    after = int(time.time()) + 1
    if result.returncode != 0:
        return result.returncode

    with open(output, "rb") as f:
        data = f.read()
    texts = list(re.finditer(rb"Created by WIDL version [^\n\0]* at (.{24})\n", data, re.S))
    if len(texts) != 1:
        print(f"{output}: expected one widl creation text, found {len(texts)}", file=sys.stderr)
        return 1
    start, end = texts[0].span(1)
    data = data[:start] + FIXED_TEXT + data[end:]

    # The time value is stored as a 4-byte unsigned integer variant (VT_UI4)
    # after the text; it lies between the times read before and after widl ran.
    found = [m.start() for t in range(before, after + 1)
             for m in re.finditer(re.escape(struct.pack("<HI", 19, t)), data)]
    if len(found) != 1:
        print(f"{output}: expected one widl time value, found {len(found)}", file=sys.stderr)
        return 1
    data = data[:found[0] + 2] + struct.pack("<I", FIXED_VALUE) + data[found[0] + 6:]

    with open(output, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
