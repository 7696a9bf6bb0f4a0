#!/usr/bin/env python3
"""make_zip.py OUTPUT.zip ROOT NAME=FILE...: a zip of the files under the
folder ROOT, each as NAME. The same files give the same bytes: entries in the
given order, one time stamp (SOURCE_DATE_EPOCH, the commit's time, when set),
fixed permissions. Text files (.txt) get Windows line ends."""
import os
import sys
import time
import zipfile


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    output, root, entries = argv[1], argv[2], argv[3:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))  # else 1980-01-01
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    temporary = output + ".part"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for entry in entries:
            name, path = entry.split("=", 1)
            with open(path, "rb") as f:
                data = f.read()
            if name.endswith(".txt"):
                data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            info = zipfile.ZipInfo(f"{root}/{name}", date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS: no Unix permissions inside
            info.external_attr = 0x20  # archive
            archive.writestr(info, data)
    os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
