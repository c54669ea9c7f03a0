// Section loading: every input's piece of every section gets its place
// inside the section's range. Nothing is copied; the load addresses fix
// where symbols, line numbers and patches of each input land.
#include "Linker.h"

#include "Assert.h"
#include "NameIndex.h"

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

const Linker::PieceLoad *Linker::pieceLoads(InputIndex input) const {
  if (cFirstPiece.size() != cCoff.size() + 1 ||
      cFirstPiece.back() != cPieceLoad.size() ||
      cFirstPiece[input + 1] - cFirstPiece[input] !=
          cCoff[input]->cScnNum.size())
    return nullptr;
  return cPieceLoad.data() + cFirstPiece[input];
}

int Linker::loadSections(std::string &error) {
  cPieceLoad.clear();
  cFirstPiece.clear();
  // Each placed section, with what loading asks of it.
  struct Section {
    const std::string *name;
    Memory *memory;
    bool isAbsolute;
    std::uint8_t type;
    std::size_t pieces;
  };
  std::vector<Section> sections;
  sections.reserve(cScnMem.size());
  FlatNameIndex<std::size_t> sectionOf(cScnMem.size());
  for (const auto &entry : cScnMem) {
    const auto absolute = cScnAbs.find(entry.first);
    const auto typed = cScnType.find(entry.first);
    sectionOf.add(entry.first, sections.size());
    sections.push_back(
        Section{&entry.first, entry.second,
                absolute != cScnAbs.end() && absolute->second != 0,
                typed != cScnType.end() ? typed->second : std::uint8_t(0), 0});
  }
  // Every piece's section, in the walk over the inputs and their section
  // numbers. Merging and allocation gave every input section a header and
  // a place.
  std::vector<std::size_t> first(cCoff.size() + 1, 0);
  for (InputIndex input = 0; input < cCoff.size(); ++input)
    first[input + 1] = first[input] + cCoff[input]->cScnNum.size();
  struct Piece {
    std::size_t section;
    const scnhdr *hdr;
  };
  std::vector<Piece> pieces;
  pieces.reserve(first.back());
  for (const std::unique_ptr<Coff> &coff : cCoff) {
    for (const auto &number : coff->cScnNum) {
      const auto hdr = coff->cScnHdr.find(number.second);
      const std::size_t *section = sectionOf.find(number.second);
      ORV_ASSERT(hdr != coff->cScnHdr.end() && section != nullptr, kModule);
      pieces.push_back(Piece{*section, &hdr->second});
      ++sections[*section].pieces;
    }
  }
  // Each section's range, with room for its pieces.
  std::vector<const Range *> ranges(sections.size(), nullptr);
  for (std::size_t at = 0; at < sections.size(); ++at) {
    const Section &section = sections[at];
    if (section.pieces == 0)
      continue;
    ORV_ASSERT(section.memory != nullptr, kModule);
    ranges[at] = &section.memory->sectionRange(*section.name);
    section.memory->reserveLoads(*ranges[at], section.pieces);
  }
  // A section's pieces go in input order.
  std::vector<PieceLoad> loads;
  loads.reserve(pieces.size());
  for (InputIndex input = 0; input < cCoff.size(); ++input) {
    for (const auto &number : cCoff[input]->cScnNum) {
      const Piece &piece = pieces[loads.size()];
      const Section &section = sections[piece.section];
      const Range &range = *ranges[piece.section];
      if (!loadPiece(input, number.second, *piece.hdr, *section.memory, range,
                     section.isAbsolute, error))
        return 0;
      // Unsigned arithmetic: a piece may load below its declared address.
      const std::uint32_t loadStart = range.getLoadStart(input);
      loads.push_back(
          PieceLoad{loadStart, loadStart - piece.hdr->s_paddr, section.type});
    }
  }
  cPieceLoad = std::move(loads);
  cFirstPiece = std::move(first);
  return 1;
}
