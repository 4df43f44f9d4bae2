"""Checks the driver image with Debian's pefile, a PE reader we did not write.

check_image.py IMAGE [MAX_BYTES]: with MAX_BYTES, the file may be no larger.
"""
import sys

import pefile

pe = pefile.PE(sys.argv[1])
problems = []
if pe.FILE_HEADER.Machine != 0x8664:
    problems.append(f"machine {pe.FILE_HEADER.Machine:#x}, expected 0x8664")
if pe.OPTIONAL_HEADER.Magic != 0x20B:
    problems.append(f"optional-header magic {pe.OPTIONAL_HEADER.Magic:#x}, expected 0x20b (PE32+)")
if pe.OPTIONAL_HEADER.Subsystem != 11:
    problems.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, expected 11")
reloc = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
if reloc.Size == 0:
    problems.append("no base-relocation directory")
entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
if not any(s.VirtualAddress <= entry < s.VirtualAddress + s.Misc_VirtualSize for s in pe.sections):
    problems.append(f"entry {entry:#x} lies in no section")
# Each section on pages of its own, so a loader can protect it (PE/COFF 3.4.2).
if pe.OPTIONAL_HEADER.SectionAlignment != 4096:
    problems.append(f"SectionAlignment {pe.OPTIONAL_HEADER.SectionAlignment:#x}, expected 0x1000")
if len(sys.argv) > 2 and len(pe.__data__) > int(sys.argv[2]):
    problems.append(f"{len(pe.__data__)} bytes, above the budget of {sys.argv[2]}")
if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"PE32+ x64 subsystem 11, {len(pe.sections)} sections, entry {entry:#x}, {len(pe.__data__)} bytes")
