#!/usr/bin/env python3
"""Generates unicode_tables.inc, the character properties and the canonical normalisation data
the core needs (NFC, bidi class, joining type, canonical combining class, marks), from the
Unicode Character Database as Debian's package unicode-data installs it.

Usage: python3 core/unicode_tables.py UCD_FOLDER OUTPUT

The build runs it (the output is not checked in), so the core needs no platform Unicode
library. Files read from UCD_FOLDER (usually /usr/share/unicode):

  UnicodeData.txt                   general category, combining class, decompositions
  CompositionExclusions.txt         the script-specific and post-composition exclusions
  extracted/DerivedBidiClass.txt    bidi classes; its @missing lines give the defaults of unassigned code points
  extracted/DerivedJoiningType.txt  joining types (absent code points are U)
  DerivedCoreProperties.txt         Default_Ignorable_Code_Point

Layout of the output:

  kUnicodeVersion     the version named in DerivedBidiClass.txt's header
  kPropertyRanges     {first, bidi, joining, ccc, flags}: each range runs from `first` to the
                      next entry's `first`; kPropertyRanges starts at U+0000. flags: 1 a mark
                      (General_Category M), 2 a separator (Z), 4 Default_Ignorable_Code_Point
  kDecompositions     {code point, offset, length}, sorted: the full canonical decomposition
                      (applied recursively) is kDecompositionData[offset .. offset + length)
  kCompositions       {first, second, composite}, sorted by (first, second): the primary
                      composites of UAX #15 (no Full_Composition_Exclusion); Hangul is algorithmic
"""

import os
import re
import sys

BIDI = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON",
        "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
JOINING = ["U", "C", "D", "L", "R", "T"]
# The long value names that the files' "@missing" lines use.
LONG_NAMES = {
    "Left_To_Right": "L", "Right_To_Left": "R", "Arabic_Letter": "AL", "European_Number": "EN",
    "European_Separator": "ES", "European_Terminator": "ET", "Arabic_Number": "AN",
    "Common_Separator": "CS", "Nonspacing_Mark": "NSM", "Boundary_Neutral": "BN",
    "Paragraph_Separator": "B", "Segment_Separator": "S", "White_Space": "WS", "Other_Neutral": "ON",
    "Left_To_Right_Embedding": "LRE", "Left_To_Right_Override": "LRO", "Right_To_Left_Embedding": "RLE",
    "Right_To_Left_Override": "RLO", "Pop_Directional_Format": "PDF", "Left_To_Right_Isolate": "LRI",
    "Right_To_Left_Isolate": "RLI", "First_Strong_Isolate": "FSI", "Pop_Directional_Isolate": "PDI",
    "Non_Joining": "U", "Join_Causing": "C", "Dual_Joining": "D", "Left_Joining": "L",
    "Right_Joining": "R", "Transparent": "T",
}
LIMIT = 0x110000


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [x.strip() for x in line.split(";")]


def code_range(field):
    bounds = field.split("..")
    return int(bounds[0], 16), int(bounds[-1], 16)


def read_unicode_data(path):
    category = {}
    ccc = {}
    decomposition = {}
    pending_first = None
    for fields in data_lines(path):
        cp = int(fields[0], 16)
        name = fields[1]
        if name.endswith(", First>"):
            pending_first = cp
            continue
        first = pending_first if name.endswith(", Last>") else cp
        pending_first = None
        for c in range(first, cp + 1):
            category[c] = fields[2]
            if int(fields[3]):
                ccc[c] = int(fields[3])
        if fields[5] and not fields[5].startswith("<"):
            decomposition[cp] = [int(x, 16) for x in fields[5].split()]
    return category, ccc, decomposition


def read_property(path, names):
    """Values for every code point: the "@missing" defaults (in file order, later lines
    overriding earlier ones), then the listed values."""
    values = [0] * LIMIT
    version = None
    with open(path, encoding="utf-8") as f:
        m = re.search(r"-(\d+\.\d+\.\d+)\.txt", f.readline())
        if m:
            version = m.group(1)
        for line in f:
            m = re.match(r"#\s*@missing:\s*([0-9A-F.]+)\s*;\s*(\w+)", line)
            if m:
                first, last = code_range(m.group(1))
                values[first:last + 1] = [names.index(LONG_NAMES[m.group(2)])] * (last - first + 1)
    for fields in data_lines(path):
        first, last = code_range(fields[0])
        value = names.index(fields[1])
        for c in range(first, last + 1):
            values[c] = value
    return values, version


def read_binary_property(path, name):
    """The code points that have the binary property `name`."""
    result = set()
    for fields in data_lines(path):
        if len(fields) >= 2 and fields[1] == name:
            first, last = code_range(fields[0])
            result.update(range(first, last + 1))
    return result


def main():
    ucd, output = sys.argv[1], sys.argv[2]
    category, ccc, decomposition = read_unicode_data(os.path.join(ucd, "UnicodeData.txt"))
    bidi, version = read_property(os.path.join(ucd, "extracted", "DerivedBidiClass.txt"), BIDI)
    joining, _ = read_property(os.path.join(ucd, "extracted", "DerivedJoiningType.txt"), JOINING)
    excluded = {first for fields in data_lines(os.path.join(ucd, "CompositionExclusions.txt"))
                for first in range(code_range(fields[0])[0], code_range(fields[0])[1] + 1)}

    ignorable = read_binary_property(os.path.join(ucd, "DerivedCoreProperties.txt"),
                                     "Default_Ignorable_Code_Point")

    def flags(c):
        general = category.get(c, "Cn")
        return ((1 if general.startswith("M") else 0) | (2 if general.startswith("Z") else 0) |
                (4 if c in ignorable else 0))

    ranges = []
    previous = None
    for c in range(LIMIT):
        row = (bidi[c], joining[c], ccc.get(c, 0), flags(c))
        if row != previous:
            ranges.append((c,) + row)
            previous = row

    def full(cp):
        if cp not in decomposition:
            return [cp]
        return [x for part in decomposition[cp] for x in full(part)]

    decompositions = []
    data = []
    for cp in sorted(decomposition):
        expanded = full(cp)
        decompositions.append((cp, len(data), len(expanded)))
        data.extend(expanded)

    # UAX #15: Full_Composition_Exclusion = the listed exclusions, singletons and
    # non-starter decompositions; everything else with a two-part mapping composes.
    compositions = []
    for cp, parts in decomposition.items():
        if cp in excluded or len(parts) != 2 or ccc.get(cp, 0) != 0 or ccc.get(parts[0], 0) != 0:
            continue
        compositions.append((parts[0], parts[1], cp))
    compositions.sort()

    with open(output, "w", encoding="utf-8") as out:
        out.write("// Generated by core/unicode_tables.py from the Unicode Character Database\n")
        out.write(f"// version {version} (Unicode License v3); do not edit. See the generator for the layout.\n")
        out.write(f'inline constexpr char kUnicodeVersion[] = "{version}";\n')
        out.write("inline constexpr PropertyRange kPropertyRanges[] = {\n")
        for first, b, j, c, f in ranges:
            out.write(f"    {{0x{first:X}, {b}, {j}, {c}, {f}}},\n")
        out.write("};\n")
        out.write("inline constexpr Decomposition kDecompositions[] = {\n")
        for cp, offset, length in decompositions:
            out.write(f"    {{0x{cp:X}, {offset}, {length}}},\n")
        out.write("};\n")
        out.write("inline constexpr char32_t kDecompositionData[] = {\n")
        for i in range(0, len(data), 12):
            out.write("    " + ", ".join(f"0x{x:X}" for x in data[i:i + 12]) + ",\n")
        out.write("};\n")
        out.write("inline constexpr Composition kCompositions[] = {\n")
        for first, second, composite in compositions:
            out.write(f"    {{0x{first:X}, 0x{second:X}, 0x{composite:X}}},\n")
        out.write("};\n")


if __name__ == "__main__":
    main()
