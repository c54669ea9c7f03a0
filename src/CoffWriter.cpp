// Laying a Coff out as a file and writing it. The layout and the writer
// walk the same list of sections, so the counts in the headers always
// describe the bytes that are written.
#include "Coff.h"

#include "ByteOrder.h"
#include "Messages.h"
#include "SafeFile.h"
#include "TextUtil.h"
#include "Trace.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <string_view>
#include <unordered_map>

namespace {

template <class Map>
const typename Map::mapped_type *findIn(const Map &map,
                                        const std::string &name) {
  const auto found = map.find(name);
  return found == map.end() ? nullptr : &found->second;
}

// The value of name in a map walked in name order by it, moved on past
// the names before; null when the map lacks name.
template <class Map>
const typename Map::mapped_type *stepTo(const Map &map,
                                        typename Map::const_iterator &it,
                                        const std::string &name) {
  while (it != map.end() && it->first < name)
    ++it;
  return it != map.end() && it->first == name ? &it->second : nullptr;
}

// Points each function's aux entry at the function's last line entry in
// its section, as laid out in headers.
void fixupFunctionLines(
    std::vector<syment> &table, const std::map<int, std::string> &scnNum,
    const std::map<std::string, scnhdr> &headers,
    const std::map<std::string, std::vector<coff_lineno>> &lineNum,
    const StringTable &strTbl, bool trace) {
  // Per section number, the position of each function's last line entry,
  // so that the walk stays linear.
  std::unordered_map<int, std::unordered_map<std::uint32_t, std::size_t>>
      lastLines;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const syment &sym = table[i];
    if (Coff::auxType(sym) != kAuxFcn) {
      if (sym.n_numaux == 1)
        ++i;
      continue;
    }
    if (i + 1 >= table.size())
      break;
    const auto name = scnNum.find(sym.n_scnum);
    const scnhdr *hdr =
        name == scnNum.end() ? nullptr : findIn(headers, name->second);
    const std::vector<coff_lineno> *lines =
        hdr == nullptr ? nullptr : findIn(lineNum, name->second);
    if (lines != nullptr) {
      auto [last, fresh] = lastLines.try_emplace(sym.n_scnum);
      if (fresh)
        for (std::size_t p = 0; p < lines->size(); ++p)
          if (Coff::hasFcnNdx((*lines)[p]))
            last->second[(*lines)[p].l_fcnndx] = p;
      const auto found = last->second.find(static_cast<std::uint32_t>(i));
      if (found != last->second.end()) {
        aux_fcn aux = readAux<aux_fcn>(table[i + 1]);
        const auto pointer = static_cast<std::uint32_t>(
            hdr->s_lnnoptr + coff_lineno::sizeInBytes * found->second);
        if (trace)
          std::cout << "Coff::fixupAuxFcns() - symbol '"
                    << Coff::getName(sym, strTbl) << "' in section '"
                    << name->second << "'  from " << hexText(aux.x_lnnoptr, 4)
                    << " to " << hexText(pointer, 4) << '\n';
        aux.x_lnnoptr = pointer;
        writeAux(table[i + 1], aux);
      }
    }
    ++i;
  }
}

bool sameBytes(const syment &a, const syment &b) {
  std::uint8_t left[syment::sizeInBytes];
  std::uint8_t right[syment::sizeInBytes];
  a.encode(left);
  b.encode(right);
  return std::equal(left, left + sizeof left, right);
}

bool sameLayoutFields(const scnhdr &a, const scnhdr &b) {
  return a.s_size == b.s_size && a.s_scnptr == b.s_scnptr &&
         a.s_relptr == b.s_relptr && a.s_lnnoptr == b.s_lnnoptr &&
         a.s_nreloc == b.s_nreloc && a.s_nlnno == b.s_nlnno;
}

// Every file pointer and the file's length are 32-bit fields.
constexpr std::uint64_t kMaxImageSizeInBytes = 0xFFFFFFFFull;
const char *const kBeyond32Bits = "' would need file offsets beyond 32 bits.";

} // namespace

// The blocks of the file and the laid-out section headers.
struct Coff::Layout {
  // A written section: one of cScnNum that has a header, in number order,
  // with its contents, relocations and line numbers (null: none).
  struct Section {
    const std::string *name;
    const scnhdr *hdr;
    const Data *rawData;
    const std::vector<reloc> *relocs;
    const std::vector<coff_lineno> *lines;

    std::uint32_t rawSize() const { return rawData ? rawData->size() : 0; }
    std::size_t relocCount() const { return relocs ? relocs->size() : 0; }
    std::size_t lineCount() const { return lines ? lines->size() : 0; }
  };
  std::vector<Section> sections;
  std::vector<scnhdr> headers; // parallel to sections, with laid-out fields
  std::uint64_t secHdrStart = 0, secHdrLength = 0;
  std::uint64_t rawDataStart = 0, rawDataLength = 0;
  std::uint64_t relocStart = 0, relocLength = 0;
  std::uint64_t lineStart = 0, lineLength = 0;
  std::uint64_t symbolStart = 0, symbolLength = 0;
  std::uint64_t stringStart = 0, stringLength = 0;
  std::uint64_t fileLength = 0;
  std::uint32_t symptr = 0;
};

Coff::Layout Coff::layout() const {
  // The name-keyed maps walked side by side once, then each number's
  // section found by hash: a linked output has thousands of sections.
  std::unordered_map<std::string_view, Layout::Section> byName;
  byName.reserve(cScnHdr.size());
  auto raw = cRawData.begin();
  auto relocs = cReloc.begin();
  auto lines = cLineNum.begin();
  for (const auto &[name, hdr] : cScnHdr)
    byName.emplace(name,
                   Layout::Section{&name, &hdr, stepTo(cRawData, raw, name),
                                   stepTo(cReloc, relocs, name),
                                   stepTo(cLineNum, lines, name)});
  Layout layout;
  layout.sections.reserve(cScnNum.size());
  for (const auto &number : cScnNum) {
    const auto section = byName.find(number.second);
    if (section != byName.end())
      layout.sections.push_back(section->second);
  }
  std::uint64_t relocCount = 0;
  std::uint64_t lineCount = 0;
  for (const Layout::Section &section : layout.sections) {
    if (!isUdata(*section.hdr))
      layout.rawDataLength += section.rawSize();
    relocCount += section.relocCount();
    lineCount += section.lineCount();
  }
  layout.secHdrStart = filehdr::sizeInBytes + opthdr::sizeInBytes;
  layout.secHdrLength = scnhdr::sizeInBytes * layout.sections.size();
  layout.rawDataStart = layout.secHdrStart + layout.secHdrLength;
  layout.relocStart = layout.rawDataStart + layout.rawDataLength;
  layout.relocLength = reloc::sizeInBytes * relocCount;
  layout.lineStart = layout.relocStart + layout.relocLength;
  layout.lineLength = coff_lineno::sizeInBytes * lineCount;
  layout.symbolStart = layout.lineStart + layout.lineLength;
  layout.symbolLength = syment::sizeInBytes * cSymbolTbl.size();
  layout.stringStart = layout.symbolStart + layout.symbolLength;
  layout.stringLength = cStringTbl.size();
  layout.fileLength = layout.stringStart + layout.stringLength;
  layout.symptr =
      cSymbolTbl.empty() ? 0 : static_cast<std::uint32_t>(layout.symbolStart);

  std::uint64_t rawPtr = layout.rawDataStart;
  std::uint64_t relocPtr = layout.relocStart;
  std::uint64_t linePtr = layout.lineStart;
  for (const Layout::Section &section : layout.sections) {
    scnhdr hdr = *section.hdr;
    hdr.s_size = section.rawSize();
    const bool udata = isUdata(hdr);
    hdr.s_scnptr =
        udata || hdr.s_size == 0 ? 0 : static_cast<std::uint32_t>(rawPtr);
    if (!udata)
      rawPtr += hdr.s_size;
    hdr.s_nreloc = static_cast<std::uint16_t>(section.relocCount());
    hdr.s_relptr =
        section.relocCount() == 0 ? 0 : static_cast<std::uint32_t>(relocPtr);
    relocPtr += reloc::sizeInBytes * section.relocCount();
    hdr.s_nlnno = static_cast<std::uint16_t>(section.lineCount());
    hdr.s_lnnoptr =
        section.lineCount() == 0 ? 0 : static_cast<std::uint32_t>(linePtr);
    linePtr += coff_lineno::sizeInBytes * section.lineCount();
    layout.headers.push_back(hdr);
  }
  return layout;
}

void Coff::preWrite() {
  const Layout layout = this->layout();
  if (traceLevel(traceRegister("Coff::preWrite")) != 0)
    std::cout << "secHdrStart=" << layout.secHdrStart
              << ", secHdrLength=" << layout.secHdrLength << '\n'
              << "rawDataStart=" << layout.rawDataStart
              << ", rawDataLength=" << layout.rawDataLength << '\n'
              << "relocStart=" << layout.relocStart
              << ", relocLength=" << layout.relocLength << '\n'
              << "lineStart=" << layout.lineStart
              << ", lineLength=" << layout.lineLength << '\n'
              << "symbolStart=" << layout.symbolStart
              << ", symbolLength=" << layout.symbolLength << '\n'
              << "stringStart=" << layout.stringStart
              << ", stringLength=" << layout.stringLength << '\n'
              << "fileLength=" << layout.fileLength << '\n';
  cFileHdr.f_nscns = static_cast<std::uint16_t>(layout.sections.size());
  cFileHdr.f_timdat = static_cast<std::uint32_t>(std::time(nullptr));
  cFileHdr.f_symptr = layout.symptr;
  cFileHdr.f_nsyms = static_cast<std::uint32_t>(cSymbolTbl.size());
  // A name numbered twice is laid out at each place; the last one wins.
  // The layout points at this Coff's own headers.
  for (std::size_t i = 0; i < layout.sections.size(); ++i)
    *const_cast<scnhdr *>(layout.sections[i].hdr) = layout.headers[i];
  fixupAuxFcns();
  cFileHdr.f_magic = kCoffMagic;
}

void Coff::fixupAuxFcns() {
  fixupFunctionLines(cSymbolTbl, cScnNum, cScnHdr, cLineNum, cStringTbl,
                     traceLevel(traceRegister("Coff::fixupAuxFcns")) != 0);
}

std::uint32_t Coff::size() const {
  const Layout layout = this->layout();
  static const std::string traceId = traceRegister("Coff::size");
  if (traceLevel(traceId) != 0)
    std::cout << "fileLength=" << layout.fileLength << '\n';
  return static_cast<std::uint32_t>(layout.fileLength);
}

int Coff::isLaidOut() const {
  const Layout layout = this->layout();
  if (cFileHdr.f_magic != kCoffMagic ||
      cFileHdr.f_opthdr != kOptHdrSizeInBytes ||
      cFileHdr.f_nscns != static_cast<std::uint16_t>(layout.sections.size()) ||
      cFileHdr.f_symptr != layout.symptr ||
      cFileHdr.f_nsyms != static_cast<std::uint32_t>(cSymbolTbl.size()))
    return 0;
  std::map<std::string, scnhdr> laidOut = cScnHdr;
  for (std::size_t i = 0; i < layout.sections.size(); ++i)
    laidOut[*layout.sections[i].name] = layout.headers[i];
  for (const auto &[name, hdr] : laidOut)
    if (!sameLayoutFields(hdr, cScnHdr.find(name)->second))
      return 0;
  std::vector<syment> symbols = cSymbolTbl;
  fixupFunctionLines(symbols, cScnNum, laidOut, cLineNum, cStringTbl, false);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (!sameBytes(symbols[i], cSymbolTbl[i]))
      return 0;
  return 1;
}

// Writes the image through one buffer that goes out whenever it fills, so
// neither a copy of the whole image nor a system call per record is
// needed. A failure names the block being written when it showed.
class Coff::ImageWriter {
public:
  ImageWriter(std::FILE *file, const std::string &name,
              std::uint64_t imageSizeInBytes)
      : cFile(file), cName(name) {
    cBuffer.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(imageSizeInBytes, kPieceBytes)));
  }

  bool put(const std::uint8_t *bytes, std::size_t size, const char *what) {
    while (size != 0) {
      const std::size_t piece = std::min(size, kPieceBytes - cBuffer.size());
      cBuffer.insert(cBuffer.end(), bytes, bytes + piece);
      bytes += piece;
      size -= piece;
      if (cBuffer.size() == kPieceBytes && !flush(what))
        return false;
    }
    return true;
  }

  template <class Record> bool put(const Record &rec, const char *what) {
    std::uint8_t bytes[Record::sizeInBytes];
    rec.encode(bytes);
    return put(bytes, sizeof bytes, what);
  }

  bool flush(const char *what) {
    const std::size_t size = cBuffer.size();
    const bool written =
        size == 0 || std::fwrite(cBuffer.data(), 1, size, cFile) == size;
    cBuffer.clear();
    return written || fail(what);
  }

  bool fail(const std::string &what) {
    report(MessageKind::Error, "Coff::write()", "Coff file '" + cName + what,
           0);
    return false;
  }

  std::FILE *const cFile;

private:
  static constexpr std::size_t kPieceBytes = 256 * 1024;

  const std::string &cName;
  std::vector<std::uint8_t> cBuffer;
};

int Coff::write(std::FILE *file, long byteOffset) const {
  const Layout layout = this->layout();
  ImageWriter out(file, cFileName, layout.fileLength);
  if (layout.fileLength > kMaxImageSizeInBytes)
    return out.fail(kBeyond32Bits);
  return writeImage(out, layout, &byteOffset);
}

int Coff::write() const {
  // Refused before the file is touched.
  const Layout layout = this->layout();
  if (layout.fileLength > kMaxImageSizeInBytes) {
    report(MessageKind::Error, "Coff::write()",
           "Coff file '" + cFileName + kBeyond32Bits, 0);
    return 0;
  }
  return writeOutputAtomically(
      cFileName, "Coff::write()",
      "Could not open Coff file '" + cFileName + "' for writing.",
      "Could not write Coff file '" + cFileName + "'.",
      [&](SafeOutputFile &file) {
        ImageWriter out(file.stream(), cFileName, layout.fileLength);
        // A new file stands at its start, and a FIFO
        // or device written in place cannot be
        // positioned at all.
        return writeImage(out, layout, nullptr) != 0;
      });
}

int Coff::writeImage(ImageWriter &out, const Layout &layout,
                     const long *byteOffset) const {
  // The headers hold 16-bit counts; more would give a file whose headers
  // disagree with its contents.
  if (layout.sections.size() > 0xFFFF)
    return out.fail("' has too many sections.");
  for (const Layout::Section &section : layout.sections)
    if (section.relocCount() > 0xFFFF || section.lineCount() > 0xFFFF)
      return out.fail("', section '" + *section.name +
                      "' has too many relocation or line-number entries.");
  if (byteOffset != nullptr &&
      (*byteOffset < 0 || std::fseek(out.cFile, *byteOffset, SEEK_SET) != 0))
    return out.fail("' could not write file header.");

  // The header goes out at once: a stream that takes no bytes at all is
  // told by its first block.
  if (!out.put(cFileHdr, "' could not write file header.") ||
      !out.flush("' could not write file header.") ||
      !out.put(cOptHdr, "' could not write optional file header."))
    return 0;
  for (const Layout::Section &section : layout.sections)
    if (!out.put(*section.hdr, "' could not write section header."))
      return 0;
  for (const Layout::Section &section : layout.sections)
    if (!isUdata(*section.hdr) && section.rawSize() != 0 &&
        !out.put(section.rawData->bytes(), section.rawSize(),
                 "' could not write raw data."))
      return 0;
  for (const Layout::Section &section : layout.sections)
    for (std::size_t r = 0; r < section.relocCount(); ++r)
      if (!out.put((*section.relocs)[r], "' could not write reloc."))
        return 0;
  for (const Layout::Section &section : layout.sections)
    for (std::size_t l = 0; l < section.lineCount(); ++l)
      if (!out.put((*section.lines)[l], "' could not write lineinfo."))
        return 0;
  for (const syment &sym : cSymbolTbl)
    if (!out.put(sym, "' could not write symbol."))
      return 0;
  std::uint8_t length[4];
  writeLE32(length, static_cast<std::uint32_t>(cStringTbl.size()));
  const std::string &strings = cStringTbl.cBytes;
  if (!out.put(length, sizeof length,
               "' could not write string table length.") ||
      !out.put(reinterpret_cast<const std::uint8_t *>(strings.data()),
               strings.size(), "' could not write string.") ||
      !out.flush("' could not write string."))
    return 0;
  if (std::fflush(out.cFile) != 0)
    return out.fail("' could not write string.");
  return 1;
}
