"""Checks the driver image with Debian's pefile, a PE reader we did not write."""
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
if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"PE32+ x64 subsystem 11, {len(pe.sections)} sections, entry {entry:#x}, {len(pe.__data__)} bytes")
