/*
 * The table of registers shown to gdb and the XML that describes it. A row's position is its
 * register number, and the stub walks the same rows to build and split the 'g' and 'G' data, so
 * order and widths here define the wire format as well as the XML. Rows without a CpuRegister are
 * answered from their reset value. The XML is built from the table on first use, which keeps the
 * two in agreement.
 */
#include <Gdb/Registers.h>

#include <array>

namespace qv::emu::gdb {

namespace {

using R = CpuRegister;

// GDB manual, G.5 "i386 Features": the core feature's registers, in order.
const std::array<RegisterInfo, 57> kRegisters = {{
    {"rax", 64, "int64", R::Rax, 0},
    {"rbx", 64, "int64", R::Rbx, 0},
    {"rcx", 64, "int64", R::Rcx, 0},
    {"rdx", 64, "int64", R::Rdx, 0},
    {"rsi", 64, "int64", R::Rsi, 0},
    {"rdi", 64, "int64", R::Rdi, 0},
    {"rbp", 64, "data_ptr", R::Rbp, 0},
    {"rsp", 64, "data_ptr", R::Rsp, 0},
    {"r8", 64, "int64", R::R8, 0},
    {"r9", 64, "int64", R::R9, 0},
    {"r10", 64, "int64", R::R10, 0},
    {"r11", 64, "int64", R::R11, 0},
    {"r12", 64, "int64", R::R12, 0},
    {"r13", 64, "int64", R::R13, 0},
    {"r14", 64, "int64", R::R14, 0},
    {"r15", 64, "int64", R::R15, 0},
    {"rip", 64, "code_ptr", R::Rip, 0},
    {"eflags", 32, "i386_eflags", R::Rflags, 0},
    {"cs", 32, "int32", R::Cs, 0},
    {"ss", 32, "int32", R::Ss, 0},
    {"ds", 32, "int32", R::Ds, 0},
    {"es", 32, "int32", R::Es, 0},
    {"fs", 32, "int32", R::Fs, 0},
    {"gs", 32, "int32", R::Gs, 0},
    {"st0", 80, "i387_ext", {}, 0},
    {"st1", 80, "i387_ext", {}, 0},
    {"st2", 80, "i387_ext", {}, 0},
    {"st3", 80, "i387_ext", {}, 0},
    {"st4", 80, "i387_ext", {}, 0},
    {"st5", 80, "i387_ext", {}, 0},
    {"st6", 80, "i387_ext", {}, 0},
    {"st7", 80, "i387_ext", {}, 0},
    // FNINIT state (Intel SDM Vol. 1, 8.1.5): control word 0x37F, tags empty.
    {"fctrl", 32, "int", {}, 0x37F},
    {"fstat", 32, "int", {}, 0},
    {"ftag", 32, "int", {}, 0xFFFF},
    {"fiseg", 32, "int", {}, 0},
    {"fioff", 32, "int", {}, 0},
    {"foseg", 32, "int", {}, 0},
    {"fooff", 32, "int", {}, 0},
    {"fop", 32, "int", {}, 0},
    // "org.gnu.gdb.i386.sse": gdb's Windows x64 unwinder asks for these.
    {"xmm0", 128, "uint128", {}, 0},
    {"xmm1", 128, "uint128", {}, 0},
    {"xmm2", 128, "uint128", {}, 0},
    {"xmm3", 128, "uint128", {}, 0},
    {"xmm4", 128, "uint128", {}, 0},
    {"xmm5", 128, "uint128", {}, 0},
    {"xmm6", 128, "uint128", {}, 0},
    {"xmm7", 128, "uint128", {}, 0},
    {"xmm8", 128, "uint128", {}, 0},
    {"xmm9", 128, "uint128", {}, 0},
    {"xmm10", 128, "uint128", {}, 0},
    {"xmm11", 128, "uint128", {}, 0},
    {"xmm12", 128, "uint128", {}, 0},
    {"xmm13", 128, "uint128", {}, 0},
    {"xmm14", 128, "uint128", {}, 0},
    {"xmm15", 128, "uint128", {}, 0},
    // Reset value (Intel SDM Vol. 1, 10.2.3): all exceptions masked.
    {"mxcsr", 32, "int", {}, 0x1F80},
}};

// Index of xmm0: 24 general, instruction pointer, flag and segment rows (0 to 23), 8 x87 stack
// rows (24 to 31) and 8 x87 control rows (32 to 39) come before it. Adding or removing a row above
// xmm0 means changing this too, or the features split in the wrong place.
constexpr size_t kFirstSseRegister = 40;

// The flags type is declared ahead of the registers because the eflags row refers to it by its id,
// i386_eflags.
std::string BuildXml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>i386:x86-64</architecture>\n<feature name=\"org.gnu.gdb.i386.core\">\n"
      "<flags id=\"i386_eflags\" size=\"4\">\n"
      "<field name=\"CF\" start=\"0\" end=\"0\"/><field name=\"PF\" start=\"2\" end=\"2\"/>"
      "<field name=\"AF\" start=\"4\" end=\"4\"/><field name=\"ZF\" start=\"6\" end=\"6\"/>"
      "<field name=\"SF\" start=\"7\" end=\"7\"/><field name=\"TF\" start=\"8\" end=\"8\"/>"
      "<field name=\"IF\" start=\"9\" end=\"9\"/><field name=\"DF\" start=\"10\" end=\"10\"/>"
      "<field name=\"OF\" start=\"11\" end=\"11\"/>\n</flags>\n";
  for (size_t i = 0; i < kRegisters.size(); ++i) {
    const RegisterInfo& r = kRegisters[i];
    // Closes the core feature and opens the SSE one just before xmm0. Numbering runs on across the
    // split, so xmm0 is 40 and mxcsr 56.
    if (i == kFirstSseRegister) {
      xml += "</feature>\n<feature name=\"org.gnu.gdb.i386.sse\">\n";
    }
    // The register number is written out, so gdb uses the table index and need not count for
    // itself. The row for rip, for example, gets bitsize 64, type code_ptr and regnum 16.
    xml += "<reg name=\"" + std::string(r.name) + "\" bitsize=\"" + std::to_string(r.bits) + "\" type=\"" + r.type +
           "\" regnum=\"" + std::to_string(i) + "\"";
    // Rows the processor does not back are put in a named group: x87 rows in "float", those from
    // xmm0 on, mxcsr included, in "vector". The others carry no group attribute.
    if (!r.cpu) xml += i < kFirstSseRegister ? " group=\"float\"" : " group=\"vector\"";
    xml += "/>\n";
  }
  xml += "</feature>\n</target>\n";
  return xml;
}

}  // namespace

std::span<const RegisterInfo> Registers() { return kRegisters; }

// Built once and kept for the life of the program. gdb fetches the text in slices by offset, so it
// has to stay the same from one request to the next, and callers may hold the reference.
const std::string& TargetXml() {
  static const std::string xml = BuildXml();
  return xml;
}

}  // namespace qv::emu::gdb
