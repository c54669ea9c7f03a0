// Relocation patching for the 14-bit family. Call and goto hold 11 bits of
// the target; the page bits above them come from the PAGESEL relocations,
// which either load PCLATH through W or set its bits one by one. Banks are
// chosen with the RP bits of STATUS.
#include "Linker.h"

#include "PatchBits.h"
#include "RelocTypes.h"

namespace {

const char *const kPatcher = "Linker::doPatchTrell";
constexpr std::uint16_t kStatus = 3;
constexpr std::uint16_t kPclath = 10;

// clang-format off
constexpr FieldTable kFields = fieldTable({
    {RELOCT_CALL, 0, 0, 11},
    {RELOCT_GOTO, 0, 0, 11},
    {RELOCT_HIGH, 8, 0, 8},
    {RELOCT_LOW,  0, 0, 8},
    {RELOCT_ALL,  0, 0, 16},
    {RELOCT_F,    0, 0, 7},
});
// clang-format on

} // namespace

int Linker::doPatchTrell(Data &raw, const reloc &rel,
                         const std::vector<syment> &symbols,
                         std::string &error) {
  const std::uint32_t v =
      relocValue(symbols[rel.r_symndx].n_value, rel.r_offset);
  const std::uint32_t at = rel.r_vaddr;
  switch (rel.r_type) {
  case RELOCT_BANKSEL: {
    // RP0 (bit 5) and, with more than two banks, RP1 (bit 6) of STATUS.
    const std::uint32_t banks = dataBankCount(cProcessor);
    if (tooFewToSelect(
            kPatcher, banks, 2,
            "RELOCT_BANKSEL encountered for a device with only one bank!"))
      return 1;
    return writeBitSelects(Trell, raw, at, v, kStatus, 5, 0x80, banks > 2,
                           error);
  }
  case RELOCT_IBANKSEL:
    // IRP (bit 7 of STATUS) matters only where indirect addressing can
    // reach the upper two banks.
    if (tooFewToSelect(
            kPatcher, dataBankCount(cProcessor), 3,
            "RELOCT_IBANKSEL encountered for a device with one or two banks!"))
      return 1;
    return writeBitSelects(Trell, raw, at, v, kStatus, 7, 0x100, false, error);
  case RELOCT_PAGESEL:
  case RELOCT_PAGESEL_WREG:
    return loadPclath(Trell, kPclath, raw, at, v, error);
  case RELOCT_PAGESEL_BITS: {
    const std::uint32_t pages = progPageCount(cProcessor);
    if (tooFewToSelect(
            kPatcher, pages, 2,
            "RELOCT_PAGESEL_BITS encountered for a device with only one page!"))
      return 1;
    return writeBitSelects(Trell, raw, at, v, kPclath, 3, 0x800, pages > 2,
                           error);
  }
  default:
    return patchField(kFields, raw, at, rel.r_type, v, error);
  }
}
