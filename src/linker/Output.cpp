// Building the output object from the relocated and patched inputs:
// section numbers, symbol table, section contents, line numbers, the long
// image names, section headers and the file header; then its layout, check
// and write.
#include "Linker.h"

#include "Assert.h"
#include "ByteOrder.h"
#include "MapFile.h"
#include "MapWalk.h"
#include "mginst/InstructionSet.h"
#include "mgproc/Processor.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

const char *const kModule = "Linker";

constexpr std::uint8_t rom = kProgramMemory;
constexpr std::uint8_t ram = kDataMemory;

template <class Map, class Key>
typename Map::mapped_type valueOr(const Map &map, const Key &key,
                                  typename Map::mapped_type fallback) {
  const auto it = map.find(key);
  return it == map.end() ? fallback : it->second;
}

// Moves the symbol indexes an auxiliary entry holds (x_tagndx at bytes
// 0-3, x_endndx at bytes 12-15) by base.
syment rebaseAux(const syment &entry, int kind, std::uint32_t base) {
  std::uint8_t bytes[syment::sizeInBytes];
  entry.encode(bytes);
  for (const std::size_t at : {0, 12})
    if (at == 0 ? Coff::hasTagNdx(kind) : Coff::hasEndNdx(kind))
      writeLE32(bytes + at, readLE32(bytes + at) + base);
  return syment::decode(bytes);
}

} // namespace

std::uint16_t Linker::bytesPerLocation(std::uint8_t memType) const {
  ORV_ASSERT((memType == rom) || (memType == ram), kModule);
  const std::uint16_t bits = memType == rom ? cRomWidthBits : cRamWidthBits;
  ORV_ASSERT(bits, kModule);
  return static_cast<std::uint16_t>((bits + 7) / 8);
}

// Initial data lives in program memory: as one RETLW word per byte where
// program words are not whole bytes, as a plain copy otherwise.
Data Linker::romImage(const Data &bytes) const {
  if (cRomWidthBits % 8 == 0)
    return bytes;
  Data image(static_cast<std::uint32_t>(
      std::min<std::uint64_t>(2ull * bytes.size(), UINT32_MAX)));
  for (std::uint32_t i = 0; i < bytes.size() && 2ull * i + 1 < image.size();
       ++i) {
    std::uint16_t word = 0;
    setOpcode(&word, Mnem::RETLW, cFamily);
    setOperand0(&word, bytes.bytes()[i], cFamily);
    writeLE16(image.bytes() + 2 * i, word);
  }
  return image;
}

std::uint32_t Linker::outputSectionStart(const std::string &name) const {
  const auto it = cScnMem.find(name);
  ORV_ASSERT(it != cScnMem.end() && it->second != nullptr, kModule);
  return it->second->getSectionStart(name);
}

Linker::SectionIds Linker::sectionIds() const {
  SectionIds ids;
  ids.names.reserve(2 * cScnType.size() + 2);
  ids.types.reserve(2 * cScnType.size() + 2);
  std::size_t idata = 0;
  for (const auto &entry : cScnType) {
    ids.names.push_back(&entry.first);
    ids.types.push_back(entry.second);
    idata += entry.second == kScnTypeIdata ? 1 : 0;
  }
  ids.merged = ids.names.size();
  // Room for the merged names and their images.
  std::unordered_map<std::string_view, std::uint32_t> byName;
  byName.reserve(ids.merged + idata + 16);
  for (std::size_t number = 0; number < ids.merged; ++number)
    byName.emplace(*ids.names[number], static_cast<std::uint32_t>(number));
  // The number of a name, given one when it has none yet.
  auto numberOf = [&](const std::string &name) {
    // try_emplace makes no node for a name already numbered.
    const auto known =
        byName.try_emplace(name, static_cast<std::uint32_t>(ids.names.size()));
    if (known.second) {
      ids.names.push_back(&name);
      ids.types.push_back(SectionIds::kNoType);
    }
    return known.first->second;
  };
  ids.image.assign(ids.merged, SectionIds::kNone);
  for (std::size_t number = 0; number < ids.merged; ++number) {
    if (ids.types[number] != kScnTypeIdata)
      continue;
    ids.images.push_back(initSectionName(*ids.names[number]));
    ids.image[number] = numberOf(ids.images.back());
  }
  ids.firstOfInput.assign(cCoff.size() + 1, 0);
  for (InputIndex input = 0; input < cCoff.size(); ++input)
    ids.firstOfInput[input + 1] =
        ids.firstOfInput[input] + cCoff[input]->cScnNum.size();
  // A name that was not merged gets its number in input order.
  ids.ofSection.reserve(ids.firstOfInput.back());
  for (const auto &coff : cCoff)
    for (const auto &entry : coff->cScnNum)
      ids.ofSection.push_back(numberOf(entry.second));
  ids.initNumber = valueOr(byName, cInitScnName, SectionIds::kNone);
  ids.stackNumber = valueOr(byName, cStackScnName, SectionIds::kNone);
  return ids;
}

int Linker::buildOutputScnNum(const SectionIds &ids, std::string &) {
  // Every input section in input order, each with its image (an
  // initialised-data section's) right after it; each name is numbered at
  // its first place. Numbers only grow, so each entry goes in at the end.
  std::vector<char> seen(ids.names.size(), 0);
  int count = 0;
  auto enter = [&](const std::string &name) {
    cOutput.cScnNum.emplace_hint(cOutput.cScnNum.end(), ++count, std::string())
        ->second = name;
  };
  auto meet = [&](std::uint32_t number) {
    if (seen[number])
      return;
    seen[number] = 1;
    enter(*ids.names[number]);
  };
  for (const std::uint32_t number : ids.ofSection) {
    meet(number);
    if (number < ids.merged && ids.image[number] != SectionIds::kNone)
      meet(ids.image[number]);
  }
  // The init table and the stack, unless already numbered; kNone: no input
  // section bears the name.
  auto number = [&](const std::string &name, std::uint32_t known) {
    if (known == SectionIds::kNone)
      enter(name);
    else
      meet(known);
  };
  number(cInitScnName, ids.initNumber);
  if (cStackDescSet && cStackScnName != cInitScnName)
    number(cStackScnName, ids.stackNumber);
  return 1;
}

int Linker::buildOutputSymbolTbl(std::string &) {
  if (cStrip)
    return 1;
  // Names in cOutput.cScnNum, which this phase does not change; a name
  // numbered twice takes its last number, as the index keeps the first
  // entry of a name and is filled from the last number down.
  std::unordered_map<std::string_view, int> outputNumber;
  outputNumber.reserve(cOutput.cScnNum.size());
  for (auto entry = cOutput.cScnNum.crbegin(); entry != cOutput.cScnNum.crend();
       ++entry)
    outputNumber.emplace(entry->second, entry->first);

  // Every input's entries keep their count, so the table is grown once
  // and each input copied into its own part.
  const std::size_t firstSymbol = cOutput.cSymbolTbl.size();
  const std::size_t firstAuxType = cOutput.cAuxType.size();
  std::vector<std::uint32_t> base(cCoff.size() + 1, 0); // index bases
  for (InputIndex input = 0; input < cCoff.size(); ++input)
    base[input + 1] = base[input] + static_cast<std::uint32_t>(
                                        cCoff[input]->cSymbolTbl.size());
  cOutput.cSymbolTbl.resize(firstSymbol + base.back());
  cOutput.cAuxType.resize(firstAuxType + base.back());
  for (InputIndex input = 0; input < cCoff.size(); ++input)
    cSymIndexBase.emplace_hint(cSymIndexBase.end(), input, 0)->second =
        base[input];

  for (InputIndex input = 0; input < cCoff.size(); ++input) {
    const Coff &coff = *cCoff[input];
    // Input section number to output section number, in input order.
    std::vector<std::pair<int, std::int16_t>> renumber;
    renumber.reserve(coff.cScnNum.size());
    for (const auto &entry : coff.cScnNum) {
      renumber.emplace_back(entry.first, static_cast<std::int16_t>(valueOr(
                                             outputNumber, entry.second, 0)));
    }
    syment *out = cOutput.cSymbolTbl.data() + firstSymbol + base[input];
    int *outKind = cOutput.cAuxType.data() + firstAuxType + base[input];
    const std::vector<syment> &table = coff.cSymbolTbl;
    std::size_t k = 0;
    while (k < table.size()) {
      syment sym = table[k];
      if (sym.n_scnum > 0) {
        const auto to =
            std::lower_bound(renumber.begin(), renumber.end(), int{sym.n_scnum},
                             [](const std::pair<int, std::int16_t> &entry,
                                int key) { return entry.first < key; });
        sym.n_scnum =
            to != renumber.end() && to->first == sym.n_scnum ? to->second : 0;
      }
      out[k] = sym;
      outKind[k] = kAuxNone;
      if (sym.n_numaux == 1 && k + 1 < table.size()) {
        const int kind = Coff::auxType(sym);
        out[k + 1] = rebaseAux(table[k + 1], kind, base[input]);
        outKind[k + 1] = kind;
        ++k;
      }
      ++k;
    }
  }
  return 1;
}

namespace {

// An input section's bytes and where they start in its output section.
struct RawPiece {
  std::uint32_t number; // the section name's, in SectionIds
  const Data *bytes;
  std::uint64_t startByte;
};

// Every input section's piece that has bytes, input after input. Loading
// rounded each piece's start to whole locations, so a piece starts at its
// load location, not at the end of the one before.
std::vector<RawPiece> rawPieces(const Linker &linker,
                                const Linker::SectionIds &ids,
                                const Linker::PlaceIndex &places) {
  std::vector<const Linker::Place *> placeOf(ids.names.size(), nullptr);
  std::vector<RawPiece> pieces;
  pieces.reserve(ids.ofSection.size());
  for (InputIndex input = 0; input < linker.cCoff.size(); ++input) {
    const Coff &coff = *linker.cCoff[input];
    const std::uint32_t *numbers =
        ids.ofSection.data() + ids.firstOfInput[input];
    for (const auto &entry : coff.cScnNum) {
      const std::uint32_t number = *numbers++;
      if (number < ids.merged && ids.types[number] == kScnTypeUdata)
        continue;
      const std::string &name = entry.second;
      const auto found =
          placeOf[number] == nullptr ? places.find(name) : places.end();
      if (found != places.end())
        placeOf[number] = &found->second;
      const Linker::Place *place = placeOf[number];
      const Memory *mem = place == nullptr ? nullptr : place->memory;
      ORV_ASSERT(mem != nullptr, kModule);
      const Range &range =
          place->range != nullptr ? *place->range : mem->sectionRange(name);
      std::uint32_t loadStart = 0;
      std::uint32_t size = 0;
      const bool loaded = range.findLoad(input, loadStart, size);
      ORV_ASSERT(loaded, kModule);
      const auto data = coff.cRawData.find(name);
      const std::uint32_t dataSize =
          data == coff.cRawData.end() ? 0 : data->second.size();
      ORV_ASSERT(size == dataSize, kModule);
      if (size == 0)
        continue;
      pieces.push_back({number, &data->second,
                        std::uint64_t{linker.bytesPerLocation(mem->getType())} *
                            (loadStart - range.getStart())});
    }
  }
  return pieces;
}

} // namespace

int Linker::buildOutputRawData(const SectionIds &ids, const PlaceIndex &places,
                               std::string &) {
  const std::vector<RawPiece> pieces = rawPieces(*this, ids, places);
  // Each section holds its merged size and every piece, wherever it lies.
  std::vector<std::uint64_t> extent(ids.names.size(), 0); // bytes
  for (const RawPiece &piece : pieces)
    extent[piece.number] =
        std::max(extent[piece.number], piece.startByte + piece.bytes->size());
  std::vector<Data *> section(ids.names.size(), nullptr);
  auto enter = [&](const std::string &name, std::uint64_t sizeInBytes) {
    ORV_ASSERT(sizeInBytes <= UINT32_MAX, kModule);
    Data &data =
        cOutput.cRawData.emplace_hint(cOutput.cRawData.end(), name, Data())
            ->second;
    data = Data(static_cast<std::uint32_t>(sizeInBytes));
    return &data;
  };
  // cScnSize's names first, in its order, so that each goes in at the end.
  // They are cScnType's, so the n-th has number n.
  ORV_ASSERT(cScnSize.size() == ids.merged, kModule);
  std::size_t number = 0;
  for (const auto &entry : cScnSize) {
    section[number] = enter(
        entry.first, std::max<std::uint64_t>(entry.second, extent[number]));
    ++number;
  }
  // In input order, so that overlapping pieces (overlay sections)
  // overwrite in input order.
  for (const RawPiece &piece : pieces) {
    Data *&data = section[piece.number];
    if (data == nullptr)
      data = enter(*ids.names[piece.number], extent[piece.number]);
    std::copy_n(piece.bytes->bytes(), piece.bytes->size(),
                data->bytes() + piece.startByte);
  }
  addRomImages();
  return 1;
}

void Linker::addRomImages() {
  // Every image is made before any goes in: an image may bear the name of
  // another section.
  std::vector<std::pair<std::string, Data>> images;
  for (const auto &entry : cScnType)
    if (entry.second == kScnTypeIdata && cScnSize.count(entry.first) != 0)
      images.emplace_back(initSectionName(entry.first),
                          romImage(cOutput.cRawData[entry.first]));
  for (auto &image : images)
    cOutput.cRawData[image.first] = std::move(image.second);
  cOutput.cRawData[cInitScnName] = romImage(cInitTable);
  if (cStackDescSet)
    cOutput.cRawData[cStackScnName] = Data(cStackDesc.getSize());
}

int Linker::buildOutputLineInfo(const SectionIds &ids, std::string &) {
  if (cStrip)
    return 1;
  // Visits every input code section with lines, input after input, with
  // its name's number.
  auto forEachPart = [&](auto visit) {
    for (InputIndex input = 0; input < cCoff.size(); ++input) {
      const Coff &coff = *cCoff[input];
      if (coff.cLineNum.empty())
        continue;
      const std::uint32_t *numbers =
          ids.ofSection.data() + ids.firstOfInput[input];
      for (const auto &entry : coff.cScnNum) {
        const std::uint32_t number = *numbers++;
        if (number >= ids.merged || ids.types[number] != kScnTypeCode)
          continue;
        const auto lines = coff.cLineNum.find(entry.second);
        if (lines != coff.cLineNum.end())
          visit(input, number, lines->second);
      }
    }
  };
  // Each section's lines are counted first, so that its list is made once
  // at its size; the sections go in in name order.
  std::vector<char> hasLines(ids.merged, 0);
  std::vector<std::size_t> lineCount(ids.merged, 0);
  forEachPart([&](InputIndex, std::uint32_t number,
                  const std::vector<coff_lineno> &lines) {
    hasLines[number] = 1;
    lineCount[number] += lines.size();
  });
  std::vector<std::vector<coff_lineno> *> out(ids.merged, nullptr);
  auto hint = cOutput.cLineNum.end();
  for (std::size_t number = 0; number < ids.merged; ++number) {
    if (!hasLines[number])
      continue;
    hint = cOutput.cLineNum.try_emplace(hint, *ids.names[number]);
    out[number] = &hint->second;
    out[number]->reserve(out[number]->size() + lineCount[number]);
    ++hint;
  }
  // Each section's lines in input order.
  forEachPart([&](InputIndex input, std::uint32_t number,
                  const std::vector<coff_lineno> &lines) {
    const std::uint32_t base = valueOr(cSymIndexBase, input, 0u);
    for (coff_lineno line : lines) {
      line.l_srcndx += base;
      line.l_fcnndx += base;
      out[number]->push_back(line);
    }
  });
  return 1;
}

int Linker::addInitSectionNames(std::string &) {
  for (const auto &entry : cScnType) {
    if (entry.second != kScnTypeIdata)
      continue;
    const std::string image = initSectionName(entry.first);
    if (image.size() > 8)
      cOutput.cStringTbl.add(image);
  }
  return 1;
}

namespace {

// The names that want an offset, each with a slot in a list of offsets.
using NameSlots = std::unordered_map<std::string_view, std::uint32_t>;
constexpr std::uint32_t kNoNameOffset = 0xFFFFFFFFu;

// Enters in each slot of offsets the lowest offset at which the table
// holds its name. The names of slots are all longer than 8.
void findLowestOffsets(const StringTable &strTbl, const NameSlots &slots,
                       std::vector<std::uint32_t> &offsets) {
  strTbl.forEach([&](std::uint32_t offset, std::string_view name) {
    // Only long names want an offset.
    if (name.size() <= 8)
      return;
    const auto slot = slots.find(name);
    if (slot != slots.end() && offsets[slot->second] == kNoNameOffset)
      offsets[slot->second] = offset;
  });
}

} // namespace

int Linker::buildOutputScnHdrs(std::string &) {
  // The headers in the order they are set: the sections in name order,
  // an initialised-data section's image right after it, then the init
  // table and the stack. Only merged sections carry attributes.
  struct Header {
    std::string name;
    int type;
    int absolute = 0, shared = 0, access = 0;
  };
  std::vector<Header> headers;
  headers.reserve(2 * cScnType.size() + 2);
  // The attribute maps hold some of cScnType's names, in the same order.
  auto absolute = cScnAbs.cbegin();
  auto shared = cScnShare.cbegin();
  auto access = cScnAccess.cbegin();
  for (const auto &entry : cScnType) {
    const std::string &name = entry.first;
    headers.push_back({name, entry.second, alongside(cScnAbs, absolute, name),
                       alongside(cScnShare, shared, name),
                       alongside(cScnAccess, access, name)});
    if (entry.second == kScnTypeIdata)
      headers.push_back({initSectionName(name), kScnTypeRomdata});
  }
  headers.push_back({cInitScnName, kScnTypeRomdata});
  if (cStackDescSet)
    headers.push_back({cStackScnName, kScnTypeUdata});

  // Lowest offset of each long header name, as Coff::setName looks it up:
  // one walk of the string table instead of one per name.
  NameSlots slots;
  slots.reserve(headers.size());
  std::vector<std::uint32_t> lowest;
  for (const Header &header : headers)
    if (header.name.size() > 8 &&
        slots.emplace(header.name, static_cast<std::uint32_t>(lowest.size()))
            .second)
      lowest.push_back(kNoNameOffset);
  if (!lowest.empty())
    findLowestOffsets(cOutput.cStringTbl, slots, lowest);

  for (const Header &header : headers) {
    const std::string &name = header.name;
    const std::uint32_t startLoc = outputSectionStart(name); // asserts
    // Headers come mostly in name order, so most go in at the end.
    scnhdr &hdr =
        cOutput.cScnHdr.emplace_hint(cOutput.cScnHdr.end(), name, scnhdr())
            ->second;
    const auto slot = slots.find(name);
    if (slot != slots.end() && lowest[slot->second] != kNoNameOffset)
      hdr.setNameOffset(lowest[slot->second]);
    else
      Coff::setName(hdr, cOutput.cStringTbl, name); // reports a missing name
    hdr.s_paddr = startLoc;
    hdr.s_vaddr = 0;
    Coff::setScnFlags(hdr, header.type, header.absolute, header.shared,
                      header.access);
  }
  return 1;
}

int Linker::buildOutputFileHdr(std::string &) {
  ORV_ASSERT(!cCoff.empty(), kModule);
  const Coff &first = *cCoff.front();
  cOutput.cFileHdr.f_magic = first.cFileHdr.f_magic;
  cOutput.cFileHdr.f_opthdr = kOptHdrSizeInBytes;
  cOutput.cFileHdr.f_flags = kFileExecutable;
  if (cStrip)
    cOutput.cFileHdr.f_flags |= kFileNoLineNumbers | kFileNoLocalSymbols;
  cOutput.cOptHdr.magic = first.cOptHdr.magic;
  cOutput.cOptHdr.vstamp = first.cOptHdr.vstamp;
  cOutput.cOptHdr.proc_type = procCode(cProcessor);
  cOutput.cOptHdr.rom_width_bits = cRomWidthBits;
  cOutput.cOptHdr.ram_width_bits = cRamWidthBits;
  cOutput.cFileName = cOutputFile;
  return 1;
}

int Linker::writeMapFile(std::string &) {
  return MapFile::write(cMapFile, cOutput, programMemorySize());
}
