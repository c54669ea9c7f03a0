// Section loading: every input's piece of every section gets its place
// inside the section's range. Nothing is copied; the load addresses fix
// where symbols, line numbers and patches of each input land.
#include "Linker.h"

#include "Assert.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace {
const char *const kModule = "linker";
} // namespace

int Linker::loadPiece(InputIndex input, const std::string &secName,
                      const scnhdr &hdr, Memory &memory, const Range &range,
                      bool isAbsolute, std::string &error) {
  // The merged sizes make every piece fit; should they ever not, refuse
  // the link instead of stopping in the memory model.
  bool fits = true;
  if (isAbsolute)
    fits =
        !range.loadComplete() && hdr.s_paddr == range.getStart() &&
        (range.getIsOverlay() || range.locs(hdr.s_size) == range.sizeInLocs());
  else if (hdr.s_size > 0)
    fits =
        !range.loadComplete() &&
        static_cast<std::uint64_t>(range.getPc()) + range.locs(hdr.s_size) <=
            static_cast<std::uint64_t>(range.getStart()) + range.sizeInLocs();
  if (!fits) {
    error = "section '" + secName + "' of file '" + cCoff[input]->cFileName +
            "' does not fit the space allocated for it.";
    return 0;
  }
  if (isAbsolute)
    return memory.loadAbsolute(input, range, hdr.s_paddr, hdr.s_size);
  return memory.load(input, range, hdr.s_size);
}

int Linker::loadSections(std::string &error) {
  // Each placed section, with what loading asks of it.
  struct Section {
    const std::string *name;
    Memory *memory;
    bool isAbsolute;
    std::size_t pieces;
    const Range *range;
  };
  std::vector<Section> sections;
  sections.reserve(cScnMem.size());
  std::unordered_map<std::string_view, std::size_t> sectionOf;
  sectionOf.reserve(cScnMem.size());
  // Both maps are in name order: cScnAbs is walked alongside, not searched.
  auto absolute = cScnAbs.cbegin();
  for (const auto &entry : cScnMem) {
    while (absolute != cScnAbs.cend() && absolute->first < entry.first)
      ++absolute;
    const bool isAbsolute = absolute != cScnAbs.cend() &&
                            absolute->first == entry.first &&
                            absolute->second != 0;
    sectionOf.emplace(entry.first, sections.size());
    sections.push_back(
        Section{&entry.first, entry.second, isAbsolute, 0, nullptr});
  }
  // Every piece's section and header, in the walk over the inputs and their
  // section numbers. Merging and allocation gave every input section a
  // header and a place.
  struct Piece {
    Section *section;
    const scnhdr *hdr;
  };
  std::vector<Piece> pieces;
  std::size_t pieceCount = 0;
  for (const std::unique_ptr<Coff> &coff : cCoff)
    pieceCount += coff->cScnNum.size();
  pieces.reserve(pieceCount);
  for (const std::unique_ptr<Coff> &coff : cCoff) {
    for (const auto &number : coff->cScnNum) {
      const auto hdr = coff->cScnHdr.find(number.second);
      const auto at = sectionOf.find(number.second);
      ORV_ASSERT(hdr != coff->cScnHdr.end() && at != sectionOf.end(), kModule);
      pieces.push_back(Piece{&sections[at->second], &hdr->second});
      ++sections[at->second].pieces;
    }
  }
  // Each section's range, with room for its pieces.
  for (Section &section : sections) {
    if (section.pieces == 0)
      continue;
    ORV_ASSERT(section.memory != nullptr, kModule);
    section.range = &section.memory->sectionRange(*section.name);
    section.memory->reserveLoads(*section.range, section.pieces);
  }
  // A section's pieces go in input order.
  const Piece *piece = pieces.data();
  for (InputIndex input = 0; input < cCoff.size(); ++input)
    for (const auto &number : cCoff[input]->cScnNum) {
      const Section &section = *piece->section;
      if (!loadPiece(input, number.second, *piece->hdr, *section.memory,
                     *section.range, section.isAbsolute, error))
        return 0;
      ++piece;
    }
  return 1;
}
