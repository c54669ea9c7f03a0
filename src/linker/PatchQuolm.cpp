// Relocation patching for the newer 16-bit family, whose program memory is
// byte-addressed: call and goto targets are word addresses split over two
// words (each with its own relocation), relative branches count words from
// the next instruction, and data addresses select banks in 256-byte steps.
#include "Linker.h"

#include "PatchBits.h"
#include "RelocTypes.h"

#include <algorithm>
#include <string_view>

namespace {

std::string notWordAlignedText(std::string_view name) {
  return "Symbol '" + std::string(name) + "' is not word-aligned.\n" +
         "It cannot be used as the target of a call or goto instruction.";
}

// Stack and program-counter registers that MOVFF must not write.
const char *protectedDestination(std::uint32_t address) {
  switch (address) {
  case 0xFFF:
    return "TOSU";
  case 0xFFE:
    return "TOSH";
  case 0xFFD:
    return "TOSL";
  case 0xFF9:
    return "PCL";
  default:
    return nullptr;
  }
}

// The field value of a branch that reaches reachInBytes back and
// reachInBytes - 2 forward from the next instruction: the offset from
// there to v, into v. The range is tested before the parity, so an odd
// target out of range reports the range.
int branchOffset(std::uint32_t branchLoc, std::int32_t reachInBytes,
                 std::string_view name, std::uint32_t &v, std::string &error) {
  std::int32_t offset = std::int32_t(v - (branchLoc + 2));
  if (offset < -reachInBytes || offset > reachInBytes - 2) {
    error = "Symbol '" + std::string(name) +
            "' out of range of relative branch instruction.";
    return 0;
  }
  // Backward offsets become the two's complement of the field.
  if (offset <= 0)
    offset += 2 * reachInBytes;
  if (offset & 1) {
    error = notWordAlignedText(name);
    return 0;
  }
  v = std::uint32_t(offset);
  return 1;
}

// Size or last byte of the section a section reference names, plus the
// addend, into v. Only a section reference has one; a section the link
// does not know would otherwise be invented with size 0.
int sectionValue(const std::map<std::string, std::uint32_t> &scnSize,
                 const reloc &rel, const syment &sym, bool isScn,
                 const std::string &name, std::uint32_t &v,
                 std::string &error) {
  const auto size = scnSize.find(name);
  if (!isScn || size == scnSize.end()) {
    error = "Symbol '" + name + "' is not a section.";
    return 0;
  }
  v = relocValue(size->second, rel.r_offset);
  if (rel.r_type >= RELOCT_SCNEND_LOW)
    v += sym.n_value - 1;
  return 1;
}

// A branch's field holds its word offset, ACCESS's the access flag, and
// the section types' the size or end; the rest take bits of the target.
// clang-format off
constexpr FieldTable kFields = fieldTable({
    {RELOCT_CALL,         1,  0, 8},
    {RELOCT_GOTO,         1,  0, 8},
    {RELOCT_HIGH,         8,  0, 8},
    {RELOCT_LOW,          0,  0, 8},
    {RELOCT_BANKSEL,      8,  0, 8},
    {RELOCT_ALL,          0,  0, 16},
    {RELOCT_IBANKSEL,     8,  0, 8},
    {RELOCT_F,            0,  0, 8},
    {RELOCT_MOVLB,        8,  0, 8},
    {RELOCT_CALL2,        9,  0, 12},
    {RELOCT_FF1,          0,  0, 12},
    {RELOCT_FF2,          0,  0, 12},
    {RELOCT_LFSR1,        8,  0, 4},
    {RELOCT_LFSR2,        0,  0, 8},
    {RELOCT_BRA,          1,  0, 11},
    {RELOCT_CONDBRA,      1,  0, 8},
    {RELOCT_UPPER,        16, 0, 8},
    {RELOCT_ACCESS,       0,  8, 1},
    {RELOCT_SCNSZ_LOW,    0,  0, 8},
    {RELOCT_SCNSZ_HIGH,   8,  0, 8},
    {RELOCT_SCNSZ_UPPER,  16, 0, 8},
    {RELOCT_SCNEND_LOW,   0,  0, 8},
    {RELOCT_SCNEND_HIGH,  8,  0, 8},
    {RELOCT_SCNEND_UPPER, 16, 0, 8},
    {RELOCT_SCNEND_LFSR1, 8,  0, 4},
    {RELOCT_SCNEND_LFSR2, 0,  0, 8},
});
// clang-format on

} // namespace

int Linker::doPatchQuolm(std::uint32_t loadStart, Data &raw, const reloc &rel,
                         const std::vector<syment> &symbols,
                         const StringTable &strings, std::string &error) {
  const syment &sym = symbols[rel.r_symndx];
  // A reference to a section is its name behind a dot; messages quote the
  // section's own name. A view: most relocations never quote it.
  std::string_view name;
  if (!Coff::findName(sym, strings, name))
    Coff::getName(sym, strings); // reports, ends the run
  const bool isScn = !name.empty() && name[0] == '.';
  if (isScn)
    name.remove_prefix(1);
  std::uint32_t v = relocValue(sym.n_value, rel.r_offset);
  const std::uint32_t at = rel.r_vaddr;
  switch (rel.r_type) {
  case RELOCT_CALL:
  case RELOCT_GOTO:
    if (v & 1) {
      error = notWordAlignedText(name);
      return 0;
    }
    break;
  case RELOCT_FF2:
    if (const char *reg = protectedDestination(v)) {
      error = std::string(reg) +
              " cannot be used as the destination of a MOVFF instruction.";
      return 0;
    }
    break;
  case RELOCT_BRA:
    if (!branchOffset(loadStart + at, 2048, name, v, error))
      return 0;
    break;
  case RELOCT_CONDBRA:
    if (!branchOffset(loadStart + at, 256, name, v, error))
      return 0;
    break;
  case RELOCT_ACCESS:
    // 0 selects the access bank, 1 the bank in BSR.
    v = std::any_of(cAccessBanks.begin(), cAccessBanks.end(),
                    [v](const Memory &mem) {
                      return mem.getStart() <= v && v <= mem.getEnd();
                    })
            ? 0
            : 1;
    break;
  case RELOCT_SCNSZ_LOW:
  case RELOCT_SCNSZ_HIGH:
  case RELOCT_SCNSZ_UPPER:
  case RELOCT_SCNEND_LOW:
  case RELOCT_SCNEND_HIGH:
  case RELOCT_SCNEND_UPPER:
  case RELOCT_SCNEND_LFSR1:
  case RELOCT_SCNEND_LFSR2:
    if (!sectionValue(cScnSize, rel, sym, isScn, std::string(name), v, error))
      return 0;
    break;
  default:
    break;
  }
  return patchField(kFields, raw, at, rel.r_type, v, error);
}
