#!/usr/bin/env python3
"""Writes a fuzzer's seed inputs into one flat zip, as fuzzing services
unpack it into the target's corpus: SeedCorpusZip.py OUT.zip FILE..."""
import os
import sys
import zipfile


def main():
    out, files = sys.argv[1], sys.argv[2:]
    names = {}
    for path in files:
        name = os.path.basename(path)
        if name in names:
            sys.exit(f"SeedCorpusZip.py: {path} and {names[name]} have one name")
        names[name] = path
    partial = out + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(names):
            # A fixed date, so the same seeds give the same bytes.
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(names[name], "rb") as f:
                z.writestr(info, f.read())
    os.replace(partial, out)


if __name__ == "__main__":
    main()
