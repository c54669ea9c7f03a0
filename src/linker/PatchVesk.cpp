// Relocation patching for the 12-bit family: 8-bit call targets (the lower
// half of a page, checked before any patching), 9-bit goto targets, 5-bit
// file registers. Banks are chosen with bits 5 and 6 of FSR, pages with the
// PA bits of STATUS.
#include "Linker.h"

#include "PatchBits.h"
#include "RelocTypes.h"

namespace {

const char *const kPatcher = "Linker::doPatchVesk";
constexpr std::uint16_t kStatus = 3;
constexpr std::uint16_t kFsr = 4;

// clang-format off
constexpr FieldTable kFields = fieldTable({
    {RELOCT_CALL, 0, 0, 8},
    {RELOCT_GOTO, 0, 0, 9},
    {RELOCT_HIGH, 8, 0, 8},
    {RELOCT_LOW,  0, 0, 8},
    {RELOCT_ALL,  0, 0, 16},
    {RELOCT_F,    0, 0, 5},
    {RELOCT_TRIS, 0, 0, 3},
});
// clang-format on

} // namespace

int Linker::doPatchVesk(Data &raw, const reloc &rel,
                        const std::vector<syment> &symbols,
                        std::string &error) {
  const std::uint32_t v =
      relocValue(symbols[rel.r_symndx].n_value, rel.r_offset);
  const std::uint32_t at = rel.r_vaddr;
  switch (rel.r_type) {
  case RELOCT_BANKSEL:
  case RELOCT_IBANKSEL:
    // Written on every processor, even one with a single bank.
    return writeBitSelects(Vesk, raw, at, v, kFsr, 5, 0x20, true, error);
  case RELOCT_PAGESEL:
  case RELOCT_PAGESEL_BITS: {
    const std::uint32_t pages = progPageCount(cProcessor);
    if (tooFewToSelect(
            kPatcher, pages, 2,
            "RELOCT_PAGESEL encountered for a device with only one page!"))
      return 1;
    return writeBitSelects(Vesk, raw, at, v, kStatus, 5, 0x200, pages > 2,
                           error);
  }
  default:
    return patchField(kFields, raw, at, rel.r_type, v, error);
  }
}
