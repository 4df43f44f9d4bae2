"""Checks that IMAGE.debug.efi describes IMAGE.efi: every code and data
section of the shipped image is in the debug image, byte for byte, at the
same virtual address, and the debug image carries DWARF. Read with Debian's
pefile, a PE reader we did not write; gdb, when given, must find a source
line of the installer at an address inside the shipped .text."""
import re
import subprocess
import sys

import pefile

CODE_OR_DATA = 0x00000020 | 0x00000040  # IMAGE_SCN_CNT_CODE | IMAGE_SCN_CNT_INITIALIZED_DATA
DWARF = [".debug_info", ".debug_abbrev", ".debug_line", ".debug_str"]


def section_name(pe, s):
    """The name, from the COFF string table when it is longer than 8 bytes (PE/COFF 3.1, "Name")."""
    raw = s.Name.rstrip(b"\0").decode()
    if not raw.startswith("/"):
        return raw
    strtab = pe.FILE_HEADER.PointerToSymbolTable + pe.FILE_HEADER.NumberOfSymbols * 18
    at = strtab + int(raw[1:])
    data = bytes(pe.__data__)
    return data[at:data.index(b"\0", at)].decode()


def sections(pe):
    out = {}
    for s in pe.sections:
        name = section_name(pe, s)
        data = s.get_data()[: s.Misc_VirtualSize] if s.SizeOfRawData else b""
        out[name] = (pe.OPTIONAL_HEADER.ImageBase + s.VirtualAddress, s.Misc_VirtualSize, s.Characteristics, data)
    return out


def main(shipped_path, debug_path, gdb=None):
    shipped, debug = pefile.PE(shipped_path), pefile.PE(debug_path)
    a, b = sections(shipped), sections(debug)
    problems = []
    compared = 0
    for name, (va, size, flags, data) in a.items():
        if not flags & CODE_OR_DATA or name == ".reloc":
            continue  # relocations are RVAs, which the debug image's lower base shifts
        compared += 1
        if name not in b:
            problems.append(f"{name}: missing from the debug image")
            continue
        vb, sb, _, db = b[name]
        if (vb, sb) != (va, size):
            problems.append(f"{name}: at {vb:#x}+{sb:#x} in the debug image, {va:#x}+{size:#x} shipped")
        elif db != data:
            first = next(i for i, (x, y) in enumerate(zip(data, db)) if x != y) if len(db) == len(data) else 0
            problems.append(f"{name}: bytes differ from offset {first:#x}")
    problems += [f"{n}: no such section in the debug image" for n in DWARF if n not in b]
    if compared < 2:
        problems.append(f"only {compared} code/data sections in {shipped_path}")
    if gdb and not problems:
        text_va, text_size = a[".text"][0], a[".text"][1]
        out = subprocess.run([gdb, "-nx", "-batch", "-ex", f"file {debug_path}", "-ex", "info line InstallBoardAcpiTables"],
                             capture_output=True, text=True).stdout
        m = re.search(r'Line \d+ of ".*Quorvalin\.cpp" starts at address (0x[0-9a-f]+)', out)
        if not m or not text_va <= int(m.group(1), 16) < text_va + text_size:
            problems.append(f"gdb does not place InstallBoardAcpiTables in .text: {out.strip()}")
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{compared} sections identical at the same addresses; DWARF present")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
