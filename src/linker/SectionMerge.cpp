// Folds the sections of all inputs into one record per section name and
// refuses inputs whose sections of one name disagree.
#include "Linker.h"

#include "Assert.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr const char *kModule = "SectionMerge";
constexpr const char *kImageSuffix = "_i";

// One input section as the walks meet it.
struct SectionRef {
  const Coff *coff;
  const std::string *name; // the header's own key
  const scnhdr *hdr;
};

// Every input section in link order: inputs in cCoff order, sections in
// section-number order, each header looked up once for both walks.
std::vector<SectionRef>
sectionsInLinkOrder(const std::vector<std::unique_ptr<Coff>> &inputs) {
  std::size_t count = 0;
  for (const std::unique_ptr<Coff> &input : inputs)
    count += input->cScnNum.size();
  std::vector<SectionRef> sections;
  sections.reserve(count);
  for (const std::unique_ptr<Coff> &input : inputs) {
    for (const auto &numbered : input->cScnNum) {
      const auto hdr = input->cScnHdr.find(numbered.second);
      ORV_ASSERT(hdr != input->cScnHdr.end(), kModule);
      sections.push_back(SectionRef{input.get(), &hdr->first, &hdr->second});
    }
  }
  return sections;
}

bool hasImageSuffix(const std::string &name) {
  const std::size_t suffixLength = std::char_traits<char>::length(kImageSuffix);
  return name.size() > suffixLength &&
         name.compare(name.size() - suffixLength, suffixLength, kImageSuffix) ==
             0;
}

// Sections the linker makes itself may not come from an input: the
// initialisation table, the stack when one is declared, and the program
// memory image of every initialised-data section.
int checkReservedNames(const std::vector<SectionRef> &sections,
                       const std::string &initScnName,
                       const std::string &stackScnName, std::string &error) {
  auto isLinkers = [&](const std::string &name) {
    return name == initScnName ||
           (!stackScnName.empty() && name == stackScnName);
  };
  auto maybeReserved = [&](const SectionRef &section) {
    return isLinkers(*section.name) || hasImageSuffix(*section.name);
  };
  // Most links have no name that could be reserved: no index is needed.
  if (std::none_of(sections.begin(), sections.end(), maybeReserved))
    return 1;
  std::unordered_set<std::string_view> idataNames;
  for (const SectionRef &section : sections)
    if (Coff::scnType(*section.hdr) == kScnTypeIdata)
      idataNames.insert(*section.name);
  const std::size_t suffixLength = std::char_traits<char>::length(kImageSuffix);
  for (const SectionRef &section : sections) {
    const std::string &name = *section.name;
    if (isLinkers(name) ||
        (hasImageSuffix(name) && idataNames.count(std::string_view(name).substr(
                                     0, name.size() - suffixLength)) != 0)) {
      error = "Section '" + name + "' in '" + section.coff->cFileName +
              "' has a name reserved for the linker.";
      return 0;
    }
  }
  return 1;
}

} // namespace

std::uint32_t Linker::pieceSizeInBytes(const scnhdr &hdr,
                                       std::uint8_t type) const {
  // Program memory is filled in whole locations: an odd-sized code piece
  // on a 2-byte-word family still takes its last location entirely.
  if (type != kScnTypeCode && type != kScnTypeRomdata)
    return hdr.s_size;
  const std::uint64_t bytesPerLoc =
      std::max<std::uint64_t>(1, (cRomWidthBits + 7u) / 8u);
  const std::uint64_t rounded =
      (hdr.s_size + bytesPerLoc - 1) / bytesPerLoc * bytesPerLoc;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(rounded, UINT32_MAX));
}

int Linker::mergeFirstPiece(const Coff &coff, const std::string &name,
                            const scnhdr &hdr, MergedRecords &merged,
                            std::string &error) {
  const std::uint8_t type = Coff::scnType(hdr);
  merged.name = &name;
  merged.size = pieceSizeInBytes(hdr, type);
  merged.type = type;
  if (type == kScnTypeNone) {
    error = "unknown section type for '" + name + "' in file '" +
            coff.cFileName + "'.";
    return 0;
  }
  merged.hasAttributes = true;
  merged.absolute = Coff::isAbsolute(hdr);
  merged.shared = Coff::isShared(hdr);
  merged.access = Coff::isAccess(hdr);
  if (merged.absolute) {
    merged.absStart = hdr.s_paddr;
    merged.absSize = merged.size;
  }
  merged.overlay = Coff::isOverlay(hdr);
  return 1;
}

int Linker::mergeNextPiece(MergedRecords &merged, const std::string &name,
                           const scnhdr &hdr, std::string &error) {
  const std::uint8_t type = Coff::scnType(hdr);
  const std::uint32_t pieceSize = pieceSizeInBytes(hdr, type);
  const int isOverlay = merged.overlay;
  const int isAbs = merged.absolute;
  // An attribute every input must give the same section.
  auto mismatch = [&](const char *what) {
    error = std::string("section ") + what + "types for '" + name +
            "' do not match across input files.";
    return 0;
  };
  if (Coff::isOverlay(hdr) != isOverlay)
    return mismatch("overlay ");
  std::uint32_t &size = merged.size;
  if (isOverlay) {
    size = std::max(size, pieceSize);
    if (Coff::isAbsolute(hdr) != isAbs)
      return mismatch("absolute ");
    if (isAbs) {
      if (hdr.s_paddr != merged.absStart) {
        error = "starting addresses for absolute overlay section '" + name +
                "' do not match across all input files.";
        return 0;
      }
      merged.absSize = size;
    }
  } else {
    // A sum that no longer fits 32 bits fits no memory either.
    if (static_cast<std::uint64_t>(size) + pieceSize > UINT32_MAX) {
      error = "section '" + name + "' is too large.";
      return 0;
    }
    size += pieceSize;
  }
  if (type != merged.type)
    return mismatch("");
  if (Coff::isShared(hdr) != merged.shared)
    return mismatch("share ");
  if (Coff::isAccess(hdr) != merged.access)
    return mismatch("access ");
  if (!isOverlay && (Coff::isAbsolute(hdr) || isAbs)) {
    error = "section '" + name +
            "' type is non-overlay and absolute but occurs in more than one "
            "input file.";
    return 0;
  }
  return 1;
}

void Linker::enterMergedRecords(std::vector<MergedRecords> &records) {
  // In name order every record goes in at the end of each map, with no
  // search of the names already there.
  std::sort(records.begin(), records.end(),
            [](const MergedRecords &a, const MergedRecords &b) {
              return *a.name < *b.name;
            });
  for (const MergedRecords &merged : records) {
    const std::string &name = *merged.name;
    cScnSize.emplace_hint(cScnSize.end(), name, merged.size);
    cScnType.emplace_hint(cScnType.end(), name, merged.type);
    if (!merged.hasAttributes)
      continue;
    cScnAbs.emplace_hint(cScnAbs.end(), name, merged.absolute);
    cScnShare.emplace_hint(cScnShare.end(), name, merged.shared);
    cScnAccess.emplace_hint(cScnAccess.end(), name, merged.access);
    if (merged.absolute) {
      cScnAbsStart.emplace_hint(cScnAbsStart.end(), name, merged.absStart);
      cScnAbsSize.emplace_hint(cScnAbsSize.end(), name, merged.absSize);
    }
    cScnOverlay.emplace_hint(cScnOverlay.end(), name, merged.overlay);
  }
}

int Linker::mergeSections(std::string &error) {
  const std::string stackScnName =
      cStackDescSet ? cStackScnName : std::string();
  const std::vector<SectionRef> sections = sectionsInLinkOrder(cCoff);
  if (!checkReservedNames(sections, cInitScnName, stackScnName, error))
    return 0;
  // The record of each name met, in the order first met. Most inputs name
  // sections of their own: sized for one name per section, neither grows.
  std::unordered_map<std::string_view, std::size_t> met;
  met.reserve(sections.size());
  std::vector<MergedRecords> records;
  records.reserve(sections.size());
  // The records enter the maps whether the merge succeeds or not: a
  // failed link still shows what it merged.
  auto merge = [&]() {
    for (const SectionRef &section : sections) {
      const std::string &name = *section.name;
      const auto known = met.emplace(name, records.size());
      if (!known.second) {
        if (!mergeNextPiece(records[known.first->second], name, *section.hdr,
                            error))
          return 0;
        continue;
      }
      records.emplace_back();
      if (!mergeFirstPiece(*section.coff, name, *section.hdr, records.back(),
                           error))
        return 0;
    }
    return 1;
  };
  const int merged = merge();
  enterMergedRecords(records);
  return merged;
}
