// Relocation patching for the older 16-bit family: 13-bit call and goto
// targets, 8-bit file registers, banks chosen with MOVLR (general-purpose
// registers) or MOVLB (special function registers), pages by loading
// PCLATH through W.
#include "Linker.h"

#include "PatchBits.h"
#include "RelocTypes.h"
#include "mginst/InstructionSet.h"

namespace {

constexpr std::uint16_t kPclath = 3;

// MOVLR and MOVLB take the bank number, not the address.
// clang-format off
constexpr FieldTable kFields = fieldTable({
    {RELOCT_CALL,  0, 0, 13},
    {RELOCT_GOTO,  0, 0, 13},
    {RELOCT_HIGH,  8, 0, 8},
    {RELOCT_LOW,   0, 0, 8},
    {RELOCT_P,     0, 8, 5},
    {RELOCT_ALL,   0, 0, 16},
    {RELOCT_F,     0, 0, 8},
    {RELOCT_MOVLR, 0, 4, 4},
    {RELOCT_MOVLB, 0, 0, 4},
});
// clang-format on

} // namespace

int Linker::doPatchBrask(Data &raw, const reloc &rel,
                         const std::vector<syment> &symbols,
                         std::string &error) {
  const std::uint32_t v =
      relocValue(symbols[rel.r_symndx].n_value, rel.r_offset);
  const std::uint32_t at = rel.r_vaddr;
  switch (rel.r_type) {
  case RELOCT_MOVLR:
  case RELOCT_MOVLB:
    return patchField(kFields, raw, at, rel.r_type, bankOf(cProcessor, v),
                      error);
  case RELOCT_BANKSEL:
  case RELOCT_IBANKSEL: {
    const MnemonicCode select =
        isGpr(cProcessor, v) ? Mnem::MOVLR : Mnem::MOVLB;
    const auto bank = std::uint16_t(bankOf(cProcessor, v));
    return writeWords(raw, at, {oneOperandWord(Brask, select, bank)}, error);
  }
  case RELOCT_PAGESEL:
  case RELOCT_PAGESEL_WREG:
    return loadPclath(Brask, kPclath, raw, at, v, error);
  default:
    return patchField(kFields, raw, at, rel.r_type, v, error);
  }
}
