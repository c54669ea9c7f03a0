// Reading an object image, of the current layout or the old one, into a
// Coff. Every count and file pointer comes from the file, so each block is
// checked against the bytes the file holds (in 64 bits) before anything is
// allocated or read.
#include "Coff.h"

#include "ByteOrder.h"
#include "FileBytes.h"
#include "Messages.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// No memory of the supported processors comes near this; zero-filled
// sections claiming more in all are a damaged file, not something to
// allocate. Bounding the total, not each section, keeps what a small file
// can make a program allocate bounded too.
constexpr std::uint64_t kMaxZeroFilledBytes = 16u * 1024u * 1024u;

// An inline name of 8 bytes, up to its first NUL.
std::string_view inlineView(const std::uint8_t *name) {
  const void *nul = std::memchr(name, 0, 8);
  return std::string_view(
      reinterpret_cast<const char *>(name),
      nul == nullptr ? 8 : static_cast<const std::uint8_t *>(nul) - name);
}

// A section's name and its number - 1.
struct SectionName {
  std::string_view cName;
  std::uint32_t cIndex;
};

class CoffReader {
public:
  CoffReader(const std::uint8_t *bytes, std::uint64_t sizeInBytes,
             const std::string &name, Coff::Parts parts)
      : cBytes(bytes), cSize(sizeInBytes), cName(name),
        cProgramSections(parts == Coff::Parts::ProgramMemory ||
                         parts == Coff::Parts::ProgramAndSymbols),
        cFullRead(parts == Coff::Parts::All),
        cListing(parts == Coff::Parts::Listing),
        cProgramAndSymbols(parts == Coff::Parts::ProgramAndSymbols) {}

  std::unique_ptr<Coff> read();

private:
  // A section's header and its blocks in the image (null when the header
  // names none; rawData null also for zero-filled contents).
  struct SectionBlocks {
    scnhdr hdr;
    const std::uint8_t *rawData = nullptr;
    const std::uint8_t *lines = nullptr;
    const std::uint8_t *relocs = nullptr;
  };

  const std::uint8_t *bytesAt(std::uint64_t offset, std::uint64_t count) const;
  bool fail(const std::string &what);
  std::uint64_t lastSectionBlockEnd() const;
  bool readHeaders();
  bool readStringTable();
  bool readSymbolTable();
  void moveOldFileName(syment &aux);
  bool readSections();
  const std::uint8_t *sectionHeader(std::uint32_t index) const;
  bool checkSection(std::uint32_t index, std::string_view &name,
                    SectionBlocks &section);
  void findSectionName(const scnhdr &hdr, const std::uint8_t *headerBytes,
                       std::string_view &name);
  void storeSectionGroup(const SectionName *first, const SectionName *last);
  void countSectionGroup(const SectionName *first, const SectionName *last,
                         const scnhdr &hdr);
  std::uint64_t lineCount(const SectionBlocks &section) const;
  std::uint32_t listedSize() const;
  void appendLineNumbers(const SectionBlocks &section,
                         std::vector<coff_lineno> &lines) const;
  void appendRelocations(const SectionBlocks &section,
                         std::vector<reloc> &relocs) const;

  const std::uint8_t *cBytes;
  std::uint64_t cSize;
  std::string cName;
  std::unique_ptr<Coff> cCoff;
  bool cOldLayout = false;
  // Only the code and romdata sections.
  bool cProgramSections;
  // Only a full read keeps the relocations, every section number and the
  // contents of data sections.
  bool cFullRead;
  // Only the external definitions with their names, and the length the
  // whole model lays out to, counted as the sections are checked.
  bool cListing;
  std::uint64_t cListedSectionBytes = 0; // contents, relocations, lines
  // Only the symbols, the program sections' numbers and line numbers.
  bool cProgramAndSymbols;
  std::uint64_t cZeroFilledBytes = 0;   // so far, in all sections
  std::vector<SectionBlocks> cSections; // by number - 1, once checked
};

// The count bytes at offset (from the image's start); null when they are
// not all in the image.
const std::uint8_t *CoffReader::bytesAt(std::uint64_t offset,
                                        std::uint64_t count) const {
  if (offset > cSize || count > cSize - offset)
    return nullptr;
  static const std::uint8_t kNothing = 0;
  return cBytes == nullptr ? &kNothing : cBytes + offset;
}

bool CoffReader::fail(const std::string &what) {
  report(MessageKind::Error, "Coff::make()",
         "Coff file '" + cName + "' " + what, 0);
  return false;
}

// An object without symbols (a stripped link output) records no symbol
// table pointer; its string table, if any, follows the last section block.
std::uint64_t CoffReader::lastSectionBlockEnd() const {
  const filehdr &fh = cCoff->cFileHdr;
  std::uint64_t end = filehdr::sizeInBytes + std::uint64_t(fh.f_opthdr) +
                      scnhdr::sizeInBytes * std::uint64_t(fh.f_nscns);
  const std::size_t lineSize =
      cOldLayout ? gnu_lineno::sizeInBytes : coff_lineno::sizeInBytes;
  const std::size_t relocSize =
      cOldLayout ? gnu_reloc::sizeInBytes : reloc::sizeInBytes;
  for (std::uint32_t i = 0; i < fh.f_nscns; ++i) {
    const std::uint8_t *bytes = sectionHeader(i);
    if (bytes == nullptr)
      break;
    const scnhdr hdr = scnhdr::decode(bytes);
    if (hdr.s_scnptr != 0 && !(hdr.s_flags & kScnUdata))
      end = std::max(end, std::uint64_t(hdr.s_scnptr) + hdr.s_size);
    if (hdr.s_relptr != 0)
      end =
          std::max(end, hdr.s_relptr + relocSize * std::uint64_t(hdr.s_nreloc));
    if (hdr.s_lnnoptr != 0)
      end =
          std::max(end, hdr.s_lnnoptr + lineSize * std::uint64_t(hdr.s_nlnno));
  }
  return end;
}

bool CoffReader::readHeaders() {
  const std::uint8_t *bytes = bytesAt(0, filehdr::sizeInBytes);
  if (bytes == nullptr)
    return fail("could not read file header.");
  cCoff->cFileHdr = filehdr::decode(bytes);
  if (cCoff->cFileHdr.f_magic != kCoffMagic)
    return fail("does not appear to be a valid COFF file.");
  cOldLayout = cCoff->cFileHdr.isOldLayout();
  if (cOldLayout) {
    // Counted, but the object is still read.
    fail("missing optional file header.");
    return true;
  }
  bytes = bytesAt(filehdr::sizeInBytes, opthdr::sizeInBytes);
  if (bytes == nullptr)
    return fail("could not read optional file header.");
  cCoff->cOptHdr = opthdr::decode(bytes);
  return true;
}

bool CoffReader::readStringTable() {
  const filehdr &fh = cCoff->cFileHdr;
  // Without symbols the string table is optional: taken only when a whole
  // one is there.
  const bool optional = fh.f_nsyms == 0;
  const std::uint64_t at =
      optional ? lastSectionBlockEnd()
               : fh.f_symptr + syment::sizeInBytes * std::uint64_t(fh.f_nsyms);
  const std::uint8_t *bytes = bytesAt(at, 4);
  if (bytes == nullptr)
    return optional || fail("could not read string table length.");
  const std::uint32_t length = readLE32(bytes);
  if (length <= 4)
    return true;
  const std::uint8_t *text = bytesAt(at + 4, length - 4);
  if (text == nullptr)
    return optional || fail("could not read string table.");
  // The first empty string, or text without a closing NUL, ends the table.
  cCoff->cStringTbl.cBytes.assign(reinterpret_cast<const char *>(text),
                                  keptStringsEnd(text, length - 4));
  return true;
}

// The old layout keeps a source file's name inside its aux entry; move it
// to the string table so that the entry reads like a current one.
void CoffReader::moveOldFileName(syment &aux) {
  std::uint8_t bytes[syment::sizeInBytes];
  aux.encode(bytes);
  const void *nul = std::memchr(bytes, 0, sizeof bytes);
  std::size_t length = nul == nullptr
                           ? sizeof bytes
                           : static_cast<const std::uint8_t *>(nul) - bytes;
  aux_file file;
  file.x_incline = 0;
  // An empty name stays out of the table (offset 0: no name): written
  // there, it would end the table for every reader, hiding the names
  // after it.
  file.x_offset = length == 0
                      ? 0
                      : cCoff->cStringTbl.add(std::string_view(
                            reinterpret_cast<const char *>(bytes), length));
  writeAux(aux, file);
}

bool CoffReader::readSymbolTable() {
  const filehdr &fh = cCoff->cFileHdr;
  if (fh.f_nsyms == 0)
    return true;
  std::uint64_t length = syment::sizeInBytes * std::uint64_t(fh.f_nsyms);
  const std::uint8_t *bytes = bytesAt(fh.f_symptr, length);
  if (bytes == nullptr)
    return fail("could not read symbol table.");
  // Walked in every read: an old image's file entries give names to the
  // string table, which section names may use. A listing keeps the external
  // definitions alone.
  const bool keepSymbols = cFullRead || cProgramAndSymbols;
  std::vector<syment> &table = cCoff->cSymbolTbl;
  // A listing keeps fewer, but one block costs less than regrowing.
  if (keepSymbols || cListing)
    table.reserve(fh.f_nsyms);
  if (keepSymbols)
    cCoff->cAuxType.reserve(fh.f_nsyms);
  for (std::uint32_t i = 0; i < fh.f_nsyms; ++i) {
    syment sym = syment::decode(bytes + syment::sizeInBytes * i);
    if (keepSymbols) {
      table.push_back(sym);
      cCoff->cAuxType.push_back(kAuxNone);
    } else if (cListing && Coff::isExtDef(sym)) {
      table.push_back(sym);
    }
    int kind = Coff::auxType(sym);
    if (kind == kAuxNone || i + 1 >= fh.f_nsyms)
      continue;
    ++i;
    syment aux = syment::decode(bytes + syment::sizeInBytes * i);
    if (cOldLayout && kind == kAuxFile)
      moveOldFileName(aux);
    if (keepSymbols) {
      table.push_back(aux);
      cCoff->cAuxType.push_back(kind);
    }
  }
  return true;
}

const std::uint8_t *CoffReader::sectionHeader(std::uint32_t index) const {
  return bytesAt(filehdr::sizeInBytes +
                     std::uint64_t(cCoff->cFileHdr.f_opthdr) +
                     scnhdr::sizeInBytes * std::uint64_t(index),
                 scnhdr::sizeInBytes);
}

// Every block the header names is checked before anything is kept, in the
// order the messages name them; a block missing or not named stays null.
bool CoffReader::checkSection(std::uint32_t index, std::string_view &name,
                              SectionBlocks &section) {
  const std::uint8_t *bytes = sectionHeader(index);
  if (bytes == nullptr)
    return fail("could not read section header.");
  section = SectionBlocks();
  section.hdr = scnhdr::decode(bytes);
  const scnhdr &hdr = section.hdr;
  findSectionName(hdr, bytes, name);
  // An empty section has nothing more, whatever its counts say.
  if (hdr.s_size == 0)
    return true;
  const std::uint64_t lineSize =
      cOldLayout ? gnu_lineno::sizeInBytes : coff_lineno::sizeInBytes;
  const std::uint64_t relocSize =
      cOldLayout ? gnu_reloc::sizeInBytes : reloc::sizeInBytes;
  if (hdr.s_scnptr != 0)
    section.rawData = bytesAt(hdr.s_scnptr, hdr.s_size);
  if (hdr.s_nlnno != 0)
    section.lines = bytesAt(hdr.s_lnnoptr, lineSize * hdr.s_nlnno);
  if (hdr.s_nreloc != 0)
    section.relocs = bytesAt(hdr.s_relptr, relocSize * hdr.s_nreloc);
  if (hdr.s_scnptr == 0) {
    cZeroFilledBytes += hdr.s_size;
    if (cZeroFilledBytes > kMaxZeroFilledBytes)
      return fail("could not read raw data.");
  } else if (section.rawData == nullptr) {
    return fail("could not read raw data.");
  }
  if (hdr.s_nlnno != 0 && section.lines == nullptr)
    return fail("could not read line numbers.");
  if (hdr.s_nreloc != 0 && section.relocs == nullptr)
    return fail("could not read relocation info.");
  return true;
}

void CoffReader::findSectionName(const scnhdr &hdr,
                                 const std::uint8_t *headerBytes,
                                 std::string_view &name) {
  if (!hdr.hasLongName()) {
    name = inlineView(headerBytes);
    return;
  }
  // The table holds the names moved out of old file entries too.
  if (cCoff->cStringTbl.find(hdr.nameOffset(), name))
    return;
  // Missing: the lookup reports it and ends the program.
  Coff::getName(hdr, cCoff->cStringTbl);
  name = std::string_view();
}

bool CoffReader::readSections() {
  std::vector<SectionName> sections(cCoff->cFileHdr.f_nscns);
  cSections.resize(sections.size());
  for (std::uint32_t i = 0; i < sections.size(); ++i) {
    if (!checkSection(i, sections[i].cName, cSections[i]))
      return false;
    sections[i].cIndex = i;
  }
  // A full read keeps every section number; the COD converter those of
  // program sections (storeSectionGroup picks them); the HEX converter none.
  std::map<int, std::string> &numbers = cCoff->cScnNum;
  for (std::size_t i = 0; i < sections.size() && cFullRead; ++i)
    numbers.emplace_hint(numbers.end(), static_cast<int>(i + 1),
                         std::string(sections[i].cName));
  // Name order, a name's sections in number order.
  std::sort(sections.begin(), sections.end(),
            [](const SectionName &a, const SectionName &b) {
              const int order = a.cName.compare(b.cName);
              return order != 0 ? order < 0 : a.cIndex < b.cIndex;
            });
  const SectionName *end = sections.data() + sections.size();
  for (const SectionName *first = sections.data(); first != end;) {
    const SectionName *last = first + 1;
    while (last != end && last->cName == first->cName)
      ++last;
    storeSectionGroup(first, last);
    first = last;
  }
  return true;
}

// The sections of one name: a later one replaces the header and the
// contents of an earlier one; their line numbers and relocations add up.
// The header that stays decides whether a name is in program memory.
void CoffReader::storeSectionGroup(const SectionName *first,
                                   const SectionName *last) {
  Coff &coff = *cCoff;
  const scnhdr &hdr = cSections[(last - 1)->cIndex].hdr;
  const std::uint8_t type = Coff::scnType(hdr);
  const bool programMemory = type == kScnTypeCode || type == kScnTypeRomdata;
  if (cProgramSections && !programMemory)
    return;
  if (cListing) {
    countSectionGroup(first, last, hdr);
    return;
  }
  const std::string &key =
      coff.cScnHdr.emplace_hint(coff.cScnHdr.end(), first->cName, hdr)->first;
  for (const SectionName *at = first; cProgramAndSymbols && at != last; ++at)
    coff.cScnNum.emplace(static_cast<int>(at->cIndex + 1), key);
  // The converters place only code and romdata: a data section's contents
  // are kept by a full read alone.
  const bool keepContents = programMemory || cFullRead;
  for (const SectionName *at = last; keepContents && at-- != first;) {
    const SectionBlocks &section = cSections[at->cIndex];
    if (section.hdr.s_size == 0)
      continue;
    coff.cRawData.emplace_hint(coff.cRawData.end(), key,
                               section.rawData == nullptr
                                   ? Data(section.hdr.s_size)
                                   : Data(section.hdr.s_size, section.rawData));
    break;
  }
  if (cFullRead || cProgramAndSymbols) {
    std::vector<coff_lineno> lines;
    for (const SectionName *at = first; at != last; ++at)
      appendLineNumbers(cSections[at->cIndex], lines);
    if (!lines.empty())
      coff.cLineNum.emplace_hint(coff.cLineNum.end(), key, std::move(lines));
  }
  if (cFullRead) {
    std::vector<reloc> relocs;
    for (const SectionName *at = first; at != last; ++at)
      appendRelocations(cSections[at->cIndex], relocs);
    if (!relocs.empty())
      coff.cReloc.emplace_hint(coff.cReloc.end(), key, std::move(relocs));
  }
}

// What the sections of one name add to the length of the whole model: it
// lays each of their numbers out with the contents, relocations and line
// numbers the name keeps (storeSectionGroup).
void CoffReader::countSectionGroup(const SectionName *first,
                                   const SectionName *last, const scnhdr &hdr) {
  std::uint64_t contents = 0; // the last section's that has any
  std::uint64_t relocs = 0;
  std::uint64_t lines = 0;
  for (const SectionName *at = first; at != last; ++at) {
    const SectionBlocks &section = cSections[at->cIndex];
    if (section.hdr.s_size != 0)
      contents = section.hdr.s_size;
    if (section.relocs != nullptr)
      relocs += section.hdr.s_nreloc;
    lines += lineCount(section);
  }
  if (Coff::isUdata(hdr))
    contents = 0;
  cListedSectionBytes +=
      std::uint64_t(last - first) * (contents + reloc::sizeInBytes * relocs +
                                     coff_lineno::sizeInBytes * lines);
}

// The line numbers appendLineNumbers gives for the section.
std::uint64_t CoffReader::lineCount(const SectionBlocks &section) const {
  if (section.lines == nullptr)
    return 0;
  if (!cOldLayout)
    return section.hdr.s_nlnno;
  std::uint64_t count = 0;
  for (std::size_t j = 0; j < section.hdr.s_nlnno; ++j)
    if (gnu_lineno::decode(section.lines + gnu_lineno::sizeInBytes * j)
            .l_lnno != 0)
      ++count;
  return count;
}

// The length size() gives for the whole model, as Coff::size lays it out.
std::uint32_t CoffReader::listedSize() const {
  const filehdr &fh = cCoff->cFileHdr;
  const std::uint64_t stringBytes = cCoff->cStringTbl.size();
  const std::uint64_t length =
      filehdr::sizeInBytes + opthdr::sizeInBytes +
      scnhdr::sizeInBytes * std::uint64_t(fh.f_nscns) + cListedSectionBytes +
      syment::sizeInBytes * std::uint64_t(fh.f_nsyms) + stringBytes;
  return static_cast<std::uint32_t>(length);
}

void CoffReader::appendLineNumbers(const SectionBlocks &section,
                                   std::vector<coff_lineno> &lines) const {
  if (section.lines == nullptr)
    return;
  const std::size_t count = section.hdr.s_nlnno;
  lines.reserve(lines.size() + count);
  if (!cOldLayout) {
    for (std::size_t j = 0; j < count; ++j)
      lines.push_back(
          coff_lineno::decode(section.lines + coff_lineno::sizeInBytes * j));
    return;
  }
  // Old entries name their function once (line 0) before its lines.
  std::uint32_t function = 0;
  for (std::size_t j = 0; j < count; ++j) {
    gnu_lineno old =
        gnu_lineno::decode(section.lines + gnu_lineno::sizeInBytes * j);
    if (old.l_lnno == 0) {
      function = old.l_symndx();
      continue;
    }
    coff_lineno line;
    line.l_srcndx = 0;
    line.l_lnno = old.l_lnno;
    line.l_paddr = old.l_paddr;
    line.l_flags = kLineHasFcnNdx;
    line.l_fcnndx = function;
    lines.push_back(line);
  }
}

void CoffReader::appendRelocations(const SectionBlocks &section,
                                   std::vector<reloc> &relocs) const {
  if (section.relocs == nullptr)
    return;
  const std::size_t count = section.hdr.s_nreloc;
  relocs.reserve(relocs.size() + count);
  for (std::size_t j = 0; j < count; ++j) {
    if (!cOldLayout) {
      relocs.push_back(reloc::decode(section.relocs + reloc::sizeInBytes * j));
      continue;
    }
    // Old entries carry a type of their own that means nothing here.
    gnu_reloc old =
        gnu_reloc::decode(section.relocs + gnu_reloc::sizeInBytes * j);
    reloc rel;
    rel.r_vaddr = old.r_vaddr;
    rel.r_symndx = old.r_symndx;
    rel.r_offset = 0;
    rel.r_type = 4;
    relocs.push_back(rel);
  }
}

std::unique_ptr<Coff> CoffReader::read() {
  cCoff.reset(new Coff);
  cCoff->cFileName = cName;
  if (!readHeaders() || !readStringTable() || !readSymbolTable() ||
      !readSections())
    return nullptr;
  if (cListing)
    cCoff->cListedSize = listedSize();
  return std::move(cCoff);
}

// An unreadable stream reads as an empty image: the header read fails.
std::unique_ptr<Coff> readStream(std::FILE *file, long byteOffset,
                                 const std::string &name, Coff::Parts parts) {
  FileBytes bytes;
  bytes.read(file, byteOffset);
  CoffReader reader(bytes.data(), bytes.size(), name, parts);
  return reader.read();
}

} // namespace

std::unique_ptr<Coff> Coff::make(const std::string &name, Parts parts) {
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(
      std::fopen(name.c_str(), "rb"), &std::fclose);
  if (file == nullptr) {
    report(MessageKind::Error, "Coff::make()",
           "Could not open Coff file '" + name + "' for reading.", 0);
    return nullptr;
  }
  return readStream(file.get(), 0, name, parts);
}

std::unique_ptr<Coff> Coff::make(std::FILE *file, long byteOffset,
                                 const std::string &name) {
  return readStream(file, byteOffset, name, Parts::All);
}

std::unique_ptr<Coff> Coff::make(const std::uint8_t *bytes,
                                 std::uint64_t sizeInBytes,
                                 const std::string &name, Parts parts) {
  CoffReader reader(bytes, sizeInBytes, name, parts);
  return reader.read();
}
