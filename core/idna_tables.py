#!/usr/bin/env python3
"""Generates core/idna_tables.inc, the UTS #46 mapping table for domain to ASCII.

Usage: python3 core/idna_tables.py IdnaMappingTable.txt core/idna_tables.inc

The output is checked in. It was made from IdnaMappingTable.txt version 16.0.0 as Debian
ships it in the package unicode-idna 16.0.0-1 (trixie): Debian 12's own unicode-idna is
15.0.0, which predates the revisions of UTS #46 the URL Standard's test data follows (for
example U+1E9E now maps to U+00DF, U+04C0 to U+04CF, U+180E is ignored). Regenerate it
with this script when a newer table is at hand; the generator accepts the 15.x and 16.x
formats.

The URL Standard runs UTS #46 with UseSTD3ASCIIRules=false and nontransitional processing,
so the statuses fold down to what those flags leave:

  valid, deviation, disallowed_STD3_valid     -> valid
  mapped, disallowed_STD3_mapped              -> mapped
  ignored                                     -> ignored
  disallowed                                  -> disallowed

Ranges are then stored compactly, each starting at `first` and running to the next entry:
  kValid, kIgnored, kDisallowed      value 0
  kMappedDelta                       each code point maps to itself + value
  kMappedSequence                    each code point maps to kMappingData[value >> 8], length value & 0xFF
  kAlternating                       code points at an even distance from `first` map to
                                     themselves + 1, the others are valid (upper/lower pairs)
"""

import re
import sys

VALID, IGNORED, DISALLOWED, MAPPED_DELTA, MAPPED_SEQUENCE, ALTERNATING = range(6)
NAMES = ["kValid", "kIgnored", "kDisallowed", "kMappedDelta", "kMappedSequence", "kAlternating"]

FOLD = {
    "valid": "valid",
    "deviation": "valid",
    "disallowed_STD3_valid": "valid",
    "ignored": "ignored",
    "mapped": "mapped",
    "disallowed_STD3_mapped": "mapped",
    "disallowed": "disallowed",
}


def read_table(path):
    version = "unknown"
    per_code_point = [None] * 0x110000
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"#\s*Version:\s*(\S+)", line)
            if m:
                version = m.group(1)
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            bounds = fields[0].split("..")
            first, last = int(bounds[0], 16), int(bounds[-1], 16)
            status = FOLD[fields[1]]
            mapping = ()
            if status == "mapped":
                mapping = tuple(int(x, 16) for x in fields[2].split())
                if not mapping:
                    status = "ignored"
            for cp in range(first, last + 1):
                if per_code_point[cp] is not None:
                    sys.exit(f"{path}: U+{cp:04X} is listed twice")
                per_code_point[cp] = (status, mapping)
    missing = [cp for cp, v in enumerate(per_code_point) if v is None]
    if missing:
        sys.exit(f"{path}: U+{missing[0]:04X} is not listed")
    return version, per_code_point


def classify(cp, entry):
    status, mapping = entry
    if status == "valid":
        return ("valid",)
    if status == "ignored":
        return ("ignored",)
    if status == "disallowed":
        return ("disallowed",)
    if len(mapping) == 1:
        return ("delta", mapping[0] - cp)
    return ("sequence", mapping)


def compact(per_code_point):
    kinds = [classify(cp, e) for cp, e in enumerate(per_code_point)]
    entries = []  # (first, kind, payload)
    i, n = 0, len(kinds)
    while i < n:
        # Upper/lower pairs: U+0100 -> U+0101, U+0101 valid, U+0102 -> U+0103, ...
        j = i
        while j + 1 < n and kinds[j] == ("delta", 1) and kinds[j + 1] == ("valid",):
            j += 2
        if j - i >= 4:
            entries.append((i, ALTERNATING, None))
            i = j
            continue
        k = kinds[i]
        j = i + 1
        while j < n and kinds[j] == k:
            j += 1
        if k[0] == "valid":
            entries.append((i, VALID, None))
        elif k[0] == "ignored":
            entries.append((i, IGNORED, None))
        elif k[0] == "disallowed":
            entries.append((i, DISALLOWED, None))
        elif k[0] == "delta":
            entries.append((i, MAPPED_DELTA, k[1]))
        else:
            entries.append((i, MAPPED_SEQUENCE, k[1]))
        i = j
    return entries


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, target = sys.argv[1], sys.argv[2]
    version, per_code_point = read_table(source)
    entries = compact(per_code_point)

    data, offsets, lines = [], {}, []
    for first, kind, payload in entries:
        value = 0
        if kind == MAPPED_DELTA:
            value = payload
        elif kind == MAPPED_SEQUENCE:
            if payload not in offsets:
                offsets[payload] = len(data)
                data.extend(payload)
            value = (offsets[payload] << 8) | len(payload)
            if len(payload) > 255:
                sys.exit("a mapping is too long for the table layout")
        lines.append(f"    {{0x{first:X}, {NAMES[kind]}, {value}}},\n")

    with open(target, "w", encoding="utf-8") as out:
        out.write("// Generated by core/idna_tables.py from the Unicode Consortium's IdnaMappingTable.txt\n")
        out.write(f"// version {version} (Unicode License v3); do not edit. See the generator for the layout.\n")
        out.write(f'inline constexpr char kTableVersion[] = "{version}";\n')
        out.write("inline constexpr MappingRange kRanges[] = {\n")
        out.writelines(lines)
        out.write("};\n")
        out.write("inline constexpr char32_t kMappingData[] = {\n")
        for i in range(0, len(data), 10):
            out.write("    " + ", ".join(f"0x{cp:X}" for cp in data[i:i + 10]) + ",\n")
        out.write("};\n")


if __name__ == "__main__":
    main()
