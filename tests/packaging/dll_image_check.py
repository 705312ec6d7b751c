#!/usr/bin/env python3
"""The installed DLL as Windows and a debugger see it: a version resource with
the project's version and a description, no debug sections of its own, and a
debug link to FILE.debug beside it, which holds them.

    dll_image_check.py --objdump OBJDUMP --version X.Y.Z DLL
"""
import argparse
import os
import re
import struct
import subprocess
import sys

KEY = "VS_VERSION_INFO".encode("utf-16-le") + b"\0\0"
FIXED_SIGNATURE = 0xFEEF04BD


def sections(objdump, path):
    dump = subprocess.run([objdump, "-h", path], check=True, capture_output=True, text=True)
    return set(re.findall(r"^\s*\d+\s+(\S+)", dump.stdout, re.MULTILINE))


def align4(offset):
    return (offset + 3) & ~3


def parse_block(data, start):
    """One version-resource block: (key, value bytes, children, end offset)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, start)
    end = start + length
    key_end = start + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[start + 6:key_end].decode("utf-16-le")
    value_start = align4(key_end + 2)
    # Text values count UTF-16 units, binary ones bytes.
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = align4(value_start + value_size)
    while child < end:
        block = parse_block(data, child)
        children.append(block)
        child = align4(block[3])
    return key, value, children, end


def strings(block):
    """Every key and text value below StringFileInfo."""
    found = {}
    key, value, children, _ = block
    if not children and value:
        found[key] = value.decode("utf-16-le").rstrip("\0")
    for child in children:
        found.update(strings(child))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("dll")
    options = parser.parse_args()
    failures = []

    with open(options.dll, "rb") as image:
        data = image.read()
    at = data.find(KEY)
    if at < 6:
        failures.append("no VS_VERSION_INFO resource")
    else:
        root = parse_block(data, at - 6)
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from(
            "<6I", root[1])
        major, minor, patch = (int(part) for part in options.version.split("."))
        wanted_ms, wanted_ls = major << 16 | minor, patch << 16
        if signature != FIXED_SIGNATURE:
            failures.append("the fixed file information has no signature")
        if (file_ms, file_ls) != (wanted_ms, wanted_ls):
            failures.append(f"FILEVERSION {file_ms:#x},{file_ls:#x}")
        if (product_ms, product_ls) != (wanted_ms, wanted_ls):
            failures.append(f"PRODUCTVERSION {product_ms:#x},{product_ls:#x}")
        texts = strings(root)
        for name in ("FileVersion", "ProductVersion"):
            if texts.get(name) != options.version:
                failures.append(f"{name} is {texts.get(name)!r}")
        if not texts.get("FileDescription"):
            failures.append("no FileDescription")

    own = sections(options.objdump, options.dll)
    if any(name.startswith(".debug") for name in own):
        failures.append("the DLL is not stripped: " + " ".join(sorted(own)))
    if ".gnu_debuglink" not in own:
        failures.append("the DLL has no debug link")
    debug = options.dll + ".debug"
    if not os.path.isfile(debug) or ".debug_info" not in sections(options.objdump, debug):
        failures.append(f"{debug} does not hold the debug information")

    for failure in failures:
        print(f"{options.dll}: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
