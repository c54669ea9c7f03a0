#include "Coff2Cod.h"

#include "Banner.h"
#include "FileInfo.h"
#include "Messages.h"
#include "TextUtil.h"
#include "Trace.h"
#include "cod/CodPack.h"
#include "mgproc/Processor.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace {

constexpr std::uint64_t DirectorySizeInBytes = 0x10000;
constexpr std::uint32_t SliceSizeInBytes = 512;
// A long symbol's length byte counts at most this many characters.
constexpr std::size_t MaxLongSymbolName = 255;

bool isCodeOrRomdata(const scnhdr &hdr) {
  std::uint8_t type = Coff::scnType(hdr);
  return type == kScnTypeCode || type == kScnTypeRomdata;
}

// A section of the code image with its contents (held by the Coff;
// zero-filled contents have no bytes).
struct ProgramSection {
  std::string_view cName;
  std::uint32_t cAddress;
  SectionBytes cContents;
};

SectionBytes bytesOf(const Data *contents) {
  if (contents == nullptr)
    return SectionBytes();
  return SectionBytes{contents->bytes(), contents->size()};
}

// Calls action(name, header, contents) for every section, contents null
// when the section has none. The header and contents maps are both ordered
// by name, so one walk pairs them without a search per section.
template <class Action> void forEachSection(const Coff &coff, Action action) {
  auto contents = coff.cRawData.begin();
  for (const auto &section : coff.cScnHdr) {
    int order = 1;
    while (contents != coff.cRawData.end() &&
           (order = contents->first.compare(section.first)) < 0)
      ++contents;
    action(section.first, section.second,
           order == 0 ? &contents->second : nullptr);
  }
}

// Copies the bytes at directory offsets start to end (inclusive) into the
// slices they fall in, over what an earlier section put there; null bytes
// stand for zero-filled contents.
void copyToSlices(std::map<int, Block> &slices, std::uint32_t start,
                  std::uint32_t end, const std::uint8_t *bytes) {
  for (std::uint32_t from = start; from <= end;) {
    const std::uint32_t sliceEnd =
        from / SliceSizeInBytes * SliceSizeInBytes + SliceSizeInBytes - 1;
    const std::uint32_t to = std::min(end, sliceEnd);
    Block &block = slices[int(from / SliceSizeInBytes)];
    std::uint8_t *at = block.cBytes.data() + from % SliceSizeInBytes;
    if (bytes != nullptr)
      std::memcpy(at, bytes + (from - start), to - from + 1);
    else
      std::memset(at, 0, to - from + 1);
    from = to + 1;
  }
}

bool lineEntryLess(const LstLine &a, const LstLine &b) {
  return a.l_srcndx != b.l_srcndx ? a.l_srcndx < b.l_srcndx
                                  : a.l_lnno < b.l_lnno;
}

} // namespace

Coff2Cod::Coff2Cod() = default;
Coff2Cod::~Coff2Cod() = default;

Coff2Cod *Coff2Cod::convert(const Coff &coff, int pageLength, int noListing) {
  cPageLength = pageLength;
  cLineCount = 0;
  // The device code comes from the file: test it before any processor
  // query, which would stop the program on an unknown code.
  std::uint16_t code = static_cast<std::uint16_t>(coff.cOptHdr.proc_type);
  if (!isKnownProcCode(code)) {
    report(MessageKind::Error, "Coff2Cod::convert()",
           "Unsupported processor type in file '" + coff.cFileName + "'", 0);
    return nullptr;
  }
  setProcessor(coff);
  // The line table serves only source files the listing opens; it is
  // made with the first of them (at once when traced).
  cLineMapBuilt = false;
  if (traceLevel("Coff2Cod::buildLineMap") != 0)
    buildLineMap(coff);
  createDirectory(coff);
  if (createRawDataAndMemoryMap(coff) == 0 || createSourceFileInfo(coff) == 0)
    return nullptr;
  createSymbols(coff);
  if (noListing == 0 && createListFile(coff) == 0)
    return nullptr;
  return this;
}

void Coff2Cod::setProcessor(const Coff &coff) {
  cProcessor = procFromCode(static_cast<std::uint16_t>(coff.cOptHdr.proc_type));
  cFamily = procFamily(cProcessor);
  cUnitBytes = (addrUnitBits(cProcessor) + 7) / 8;
}

void Coff2Cod::buildLineMap(const Coff &coff) {
  cLineMapBuilt = true;
  cLine.clear();
  std::size_t count = 0;
  for (const auto &lines : coff.cLineNum)
    count += lines.second.size();
  cLine.reserve(count);
  auto lines = coff.cLineNum.begin(); // walked along, like the contents
  forEachSection(coff, [&](const std::string &name, const scnhdr &header,
                           const Data *contents) {
    int order = 1;
    while (lines != coff.cLineNum.end() &&
           (order = lines->first.compare(name)) < 0)
      ++lines;
    if (order != 0 || Coff::scnType(header) != kScnTypeCode)
      return; // romdata carries no line numbers worth listing
    for (const coff_lineno &line : lines->second) {
      LstLine entry;
      entry.secName = name;
      entry.sectionAddress = header.s_paddr;
      entry.contents = bytesOf(contents);
      entry.l_srcndx = line.l_srcndx;
      entry.l_lnno = line.l_lnno;
      entry.l_paddr = line.l_paddr;
      entry.l_flags = line.l_flags;
      entry.l_fcnndx = line.l_fcnndx;
      cLine.push_back(entry);
    }
  });
  // Stable: the entries of one source line keep their file order.
  std::stable_sort(cLine.begin(), cLine.end(), lineEntryLess);
  if (traceLevel("Coff2Cod::buildLineMap") == 0)
    return;
  std::cout << "Coff2Cod::buildLineMap() - Dumping contents of cLine: \n";
  for (const LstLine &entry : cLine)
    std::cout << "   srcndx=" << entry.l_srcndx << ",  linenum=" << entry.l_lnno
              << ",  paddr=" << entry.l_paddr << ",  secName=" << entry.secName
              << '\n';
}

std::pair<const LstLine *, const LstLine *>
Coff2Cod::lineEntries(std::uint32_t fileKey, int line) const {
  if (line < 0 || line > 0xFFFF)
    return {nullptr, nullptr};
  LstLine key;
  key.l_srcndx = fileKey;
  key.l_lnno = static_cast<std::uint16_t>(line);
  auto range = std::equal_range(cLine.begin(), cLine.end(), key, lineEntryLess);
  if (range.first == range.second)
    return {nullptr, nullptr};
  return {&*range.first, &*range.first + (range.second - range.first)};
}

void Coff2Cod::createDirectory(const Coff &coff) {
  appendDirectory();
  Directory &root = DirectoryTable.front();
  // The Source field holds at most 63 characters; the file itself is
  // written under the whole name.
  cCodFileName = FileInfo(coff.cFileName).baseName() + ".cod";
  setCountedText(root.SourceLen, root.Source, sizeof root.Source, cCodFileName);
  setCountedText(root.VersionLen, root.Version, sizeof root.Version,
                 codConverterVersion());
  setCountedText(root.NoticeLen, root.Notice, sizeof root.Notice, noticeText());
  setCountedText(root.ProcessorLen, root.Processor, sizeof root.Processor,
                 procName(cProcessor));
}

int Coff2Cod::createRawDataAndMemoryMap(const Coff &coff) {
  std::vector<ProgramSection> sections;
  forEachSection(coff, [&](const std::string &name, const scnhdr &header,
                           const Data *contents) {
    if (isCodeOrRomdata(header) && contents != nullptr && contents->size() != 0)
      sections.push_back({name, header.s_paddr, bytesOf(contents)});
  });
  std::stable_sort(sections.begin(), sections.end(),
                   [](const ProgramSection &a, const ProgramSection &b) {
                     return a.cAddress < b.cAddress;
                   });
  if (traceLevel("Coff2Cod::createRawDataAndMemoryMap") != 0) {
    std::cout << "Coff2Cod::createRawDataAndMemoryMap: \n";
    for (const ProgramSection &section : sections)
      std::cout << "  scnName=" << section.cName
                << ", addr=" << hexText(section.cAddress, 4) << '\n';
  }
  if (sections.empty()) {
    report(MessageKind::Error, "Coff2Cod::createRawDataAndMemoryMap()",
           "Coff file '" + coff.cFileName +
               "' must contain at least one 'code' or 'romdata' section.",
           0);
    return 0;
  }
  for (const ProgramSection &section : sections) {
    const SectionBytes &contents = section.cContents;
    // Byte addresses of the COD image; 64 bits, since a 32-bit word
    // address times two does not fit 32 bits.
    std::uint64_t first = std::uint64_t(section.cAddress) * cUnitBytes;
    std::uint64_t last = first + contents.size - 1;
    if (last > 0xFFFFFFFFu) {
      report(MessageKind::Error, "Coff2Cod::createRawDataAndMemoryMap()",
             "Section '" + std::string(section.cName) + "' in Coff file '" +
                 coff.cFileName +
                 "' lies beyond the 32-bit code address range of a Cod file.",
             0);
      return 0;
    }
    std::uint64_t firstDir = first / DirectorySizeInBytes;
    std::uint64_t lastDir = last / DirectorySizeInBytes;
    while (DirectoryTable.size() < lastDir + 1)
      appendDirectory();
    for (std::uint64_t d = firstDir; d <= lastDir; ++d) {
      std::uint32_t start =
          d == firstDir ? std::uint32_t(first % DirectorySizeInBytes) : 0;
      std::uint32_t end =
          d == lastDir ? std::uint32_t(last % DirectorySizeInBytes) : 0xFFFF;
      // With two-byte units a range ends on the last byte of a word.
      std::uint32_t mapLast = end + (end + 1) % cUnitBytes;
      MemoryMapList[d].emplace_back(std::uint16_t(start),
                                    std::uint16_t(mapLast));
      copyToSlices(RawDataMap[d], start, end,
                   contents.bytes == nullptr
                       ? nullptr
                       : contents.bytes +
                             (d * DirectorySizeInBytes + start - first));
    }
  }
  return 1;
}

int Coff2Cod::createSourceFileInfo(const Coff &coff) {
  const std::size_t count = coff.cSymbolTbl.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (coff.cAuxType[i] != kAuxNone)
      continue; // auxiliary entries belong to the symbol before them
    if (coff.cSymbolTbl[i].n_sclass != kClassFile)
      continue;
    // A file symbol without its file entry names no file.
    if (i + 1 >= count || coff.cAuxType[i + 1] != kAuxFile)
      continue;
    std::string name(coff.nameOf(readAux<aux_file>(coff.cSymbolTbl[i + 1])));
    if (name.size() > SourceName::MAX_LENGTH) {
      report(MessageKind::Error, "Coff2Cod::createSourceFileInfo()",
             "Source file '" + name +
                 "' name exceeds file format maximum of 63 characters.",
             0);
      return 0;
    }
    // Indices come in ascending order, so the list stays sorted.
    cSourceNum.emplace_back(std::uint32_t(i), int(SourceNameList.size()));
    SourceNameList.emplace_back(name);
  }
  return 1;
}

const int *Coff2Cod::sourceNumber(std::uint32_t index) const {
  auto found =
      std::lower_bound(cSourceNum.begin(), cSourceNum.end(), index,
                       [](const std::pair<std::uint32_t, int> &entry,
                          std::uint32_t key) { return entry.first < key; });
  return found != cSourceNum.end() && found->first == index ? &found->second
                                                            : nullptr;
}

// Symbols the COD file lists: defined ones of the external, static and
// label classes (an auxiliary entry's bytes only look like a class and a
// section).
bool Coff2Cod::isListedSymbol(const Coff &coff, std::size_t index) const {
  if (coff.cAuxType[index] != kAuxNone)
    return false;
  const syment &sym = coff.cSymbolTbl[index];
  return (sym.n_sclass == kClassExternal || sym.n_sclass == kClassStatic ||
          sym.n_sclass == kClassLabel) &&
         sym.n_scnum >= 1;
}

// The header kept for a number's name decides.
std::vector<bool> Coff2Cod::programMemorySections(const Coff &coff) const {
  std::vector<bool> inProgramMemory;
  if (coff.cScnNum.empty() || coff.cScnNum.rbegin()->first < 0)
    return inProgramMemory;
  inProgramMemory.resize(std::size_t(coff.cScnNum.rbegin()->first) + 1);
  for (const auto &number : coff.cScnNum) {
    auto found = coff.cScnHdr.find(number.second);
    if (number.first >= 0 && found != coff.cScnHdr.end() &&
        isCodeOrRomdata(found->second))
      inProgramMemory[std::size_t(number.first)] = true;
  }
  return inProgramMemory;
}

// Both symbol tables hold one record for each listed symbol, the short
// one with the first characters of the long one's name.
std::uint32_t Coff2Cod::packSymbols(std::vector<Block> *out) const {
  BlockPacker packer(out);
  for (const ListedSymbol &symbol : cListed) {
    if (std::uint8_t *at = packer.placeFixed(Symbol::SizeInBytes))
      Symbol::serialize(at, std::string_view(symbol.name, symbol.nameLength),
                        symbol.type, static_cast<std::uint16_t>(symbol.value));
  }
  return packer.blockCount();
}

std::uint32_t Coff2Cod::packLongSymbols(std::vector<Block> *out) const {
  BlockPacker packer(out);
  for (const ListedSymbol &symbol : cListed) {
    const std::string_view name(symbol.name, symbol.nameLength);
    if (std::uint8_t *at = packer.placeVariable(LongSymbol::sizeInBytes(name)))
      LongSymbol::serialize(at, name, symbol.type,
                            static_cast<std::int32_t>(symbol.value));
  }
  return packer.blockCount();
}

void Coff2Cod::createSymbols(const Coff &coff) {
  const std::vector<bool> inProgramMemory = programMemorySections(coff);
  const std::size_t count = coff.cSymbolTbl.size();
  cListed.clear();
  cListed.reserve(count);
  // The names found here serve the listing's scans too.
  cScanKind.assign(count, ScanKind::Unknown);
  for (std::size_t i = 0; i < count; ++i) {
    if (!isListedSymbol(coff, i))
      continue;
    const std::string_view name = coff.nameOf(coff.cSymbolTbl[i]);
    cScanKind[i] = scanKindOf(name, std::uint32_t(i));
    const std::size_t number = std::size_t(coff.cSymbolTbl[i].n_scnum);
    const bool inCode =
        number < inProgramMemory.size() && inProgramMemory[number];
    cListed.push_back(
        {name.data(), coff.cSymbolTbl[i].n_value,
         static_cast<std::uint8_t>(std::min(name.size(), MaxLongSymbolName)),
         std::uint8_t(inCode ? SymbolTypeAddress : SymbolTypeConstant)});
  }
}
