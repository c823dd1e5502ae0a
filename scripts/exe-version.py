#!/usr/bin/python3
"""Prints the version resource of Windows programs and checks it against a version.

Usage: exe-version.py [--expect VERSION] FILE.exe...

For each file: the fixed file and product versions and the strings FileDescription,
FileVersion, ProductVersion, OriginalFilename and ProductName. With --expect, the file fails
unless both versions and both version strings are VERSION (major.minor[.patch]; the fixed
versions with the missing parts 0), OriginalFilename is the file's own name and ProductName is
"parampoll". Exits 1 when any file fails. Needs pefile (Debian: python3-pefile).
"""
import argparse
import os
import sys

import pefile

STRINGS = ("FileDescription", "FileVersion", "ProductVersion", "OriginalFilename", "ProductName")


def fixed_version(ms, ls):
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def read_version(path):
    """The fixed versions and the strings of the file's first string table, or None."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return None
    fixed = pe.VS_FIXEDFILEINFO[0]
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings.setdefault(key.decode("utf-8"), value.decode("utf-8"))
    return {
        "file": fixed_version(fixed.FileVersionMS, fixed.FileVersionLS),
        "product": fixed_version(fixed.ProductVersionMS, fixed.ProductVersionLS),
        "strings": strings,
    }


def problems(path, info, expect):
    if info is None:
        return ["no version resource"]
    parts = [int(p) for p in expect.split(".")]
    want_fixed = tuple((parts + [0, 0, 0, 0])[:4])
    found = []
    for kind in ("file", "product"):
        if info[kind] != want_fixed:
            found.append(f"{kind} version {info[kind]}, expected {want_fixed}")
    strings = info["strings"]
    want = {"FileVersion": expect, "ProductVersion": expect,
            "OriginalFilename": os.path.basename(path), "ProductName": "parampoll"}
    for key, value in want.items():
        if strings.get(key) != value:
            found.append(f"{key} {strings.get(key)!r}, expected {value!r}")
    if not strings.get("FileDescription"):
        found.append("no FileDescription")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expect", help="the version every file must carry")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    failed = False
    for path in args.files:
        info = read_version(path)
        if info is not None:
            shown = ", ".join(f"{k}={info['strings'].get(k)!r}" for k in STRINGS)
            print(f"{os.path.basename(path)}: file {'.'.join(map(str, info['file']))}, "
                  f"product {'.'.join(map(str, info['product']))}, {shown}")
        if args.expect:
            for problem in problems(path, info, args.expect):
                print(f"FAIL: {path}: {problem}", file=sys.stderr)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
