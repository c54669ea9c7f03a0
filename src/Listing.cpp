// The listing file: every source file named in the COFF file, line by
// line, with the address, code word and disassembly of each code word the
// line produced. Each row also becomes a line-information record of the
// COD file.
#include "Coff2Cod.h"

#include "Banner.h"
#include "FileInfo.h"
#include "Messages.h"
#include "SafeFile.h"
#include "Trace.h"
#include "mginst/Disassemble.h"
#include "mginst/Encode.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

namespace {

const char *const ColumnTitles =
    "Address  Value    Disassembly              Source                         "
    "                                                  File\n";
const char *const ColumnRules = "-------  -------  -----------------------  "
                                "----------------------------------------------"
                                "---------------------------------  -----\n";

constexpr std::size_t ListBufferSizeInBytes = 256 * 1024;

// Flags of the line-information records.
constexpr std::uint8_t FirstCodeRow = 0x80;
constexpr std::uint8_t FurtherCodeRow = 0x00;
constexpr std::uint8_t LineWithoutCode = 0x90;
constexpr std::uint8_t PageHeaderRow = 0x02;

// Appends the text and blanks up to width; longer text is kept whole.
void appendPadded(std::string &row, std::string_view text, std::size_t width) {
  row.append(text);
  if (text.size() < width)
    row.append(width - text.size(), ' ');
}

// "%-6s   %-6s   %-24s %-80s %-s\n", built in place in row; an empty
// address stands for a row without code.
void formatListRow(std::string &row, std::string_view address,
                   std::string_view value, std::string_view disassembly,
                   std::string_view source, std::string_view fileName) {
  row.clear();
  appendPadded(row, address, 6);
  row.append(3, ' ');
  appendPadded(row, value, 6);
  row.append(3, ' ');
  appendPadded(row, disassembly, 24);
  row += ' ';
  appendPadded(row, source, 80);
  row += ' ';
  row += fileName;
  row += '\n';
}

// Bytes outside the section's contents read as 0.
std::uint8_t byteAt(const SectionBytes &contents, std::int64_t offset) {
  if (contents.bytes == nullptr || offset < 0 || offset >= contents.size)
    return 0;
  return contents.bytes[offset];
}

std::uint16_t wordAt(const SectionBytes &contents, std::int64_t offset) {
  return static_cast<std::uint16_t>(byteAt(contents, offset) |
                                    (byteAt(contents, offset + 1) << 8));
}

// Weekday, month, space-padded day, time and year, as "Tue Dec  8 ...".
std::string listingTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::size_t length =
      std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local);
  return std::string(text, length);
}

} // namespace

int Coff2Cod::createListFile(const Coff &coff) {
  FileInfo info(coff.cFileName);
  const std::string name = info.path() + info.baseName() + ".lst";
  // Declared before the file, which uses it until it is closed.
  std::unique_ptr<char[]> buffer(new char[ListBufferSizeInBytes]);
  return writeOutputAtomically(
      name, "Coff2Cod::createListFile()",
      "Could not open list file '" + name + "' for writing.",
      "Could not write list file '" + name + "'.", [&](SafeOutputFile &file) {
        // One row at a time would be a system call every few rows.
        std::setvbuf(file.stream(), buffer.get(), _IOFBF,
                     ListBufferSizeInBytes);
        cLstFile = &file;
        cRegion = ScanRegion();
        std::uint32_t position = 0;
        writePageHeader(1);
        while (findNextFile(coff, position) != 0) {
          cListOn = 1;
          doNextFile(coff, position);
        }
        cLstFile = nullptr;
        return true;
      });
}

// A name is looked up when a scan first meets its entry (unless the
// symbol tables looked it up already), so a name the string table lacks
// ends the run just where the scans reach it; later scans only compare
// kinds.
Coff2Cod::ScanKind Coff2Cod::scanKind(const Coff &coff, std::uint32_t index) {
  ScanKind &kind = cScanKind[index];
  if (kind == ScanKind::Unknown)
    kind = coff.cAuxType[index] != kAuxNone
               ? ScanKind::Other
               : scanKindOf(coff.nameOf(coff.cSymbolTbl[index]), index);
  return kind;
}

Coff2Cod::ScanKind Coff2Cod::scanKindOf(std::string_view name,
                                        std::uint32_t index) const {
  if (name == ".file") // only one that names a source file can be listed
    return sourceNumber(index) != nullptr ? ScanKind::File : ScanKind::Other;
  if (name == ".eof")
    return ScanKind::Eof;
  if (name == ".list")
    return ScanKind::List;
  if (name == ".nolist")
    return ScanKind::NoList;
  return ScanKind::Other;
}

// Scans stop before the last entry; an empty table gives 0, not a wrap.
std::uint32_t Coff2Cod::scanEnd() const {
  return cScanKind.empty() ? 0 : std::uint32_t(cScanKind.size() - 1);
}

int Coff2Cod::findNextFile(const Coff &coff, std::uint32_t &position) {
  for (std::uint32_t i = position; i < scanEnd(); ++i) {
    if (scanKind(coff, i) == ScanKind::File) {
      position = i;
      return 1;
    }
  }
  position = scanEnd();
  return 0;
}

int Coff2Cod::findEndOfFile(const Coff &coff, std::uint32_t &position) {
  for (std::uint32_t i = position; i < scanEnd(); ++i) {
    if (scanKind(coff, i) == ScanKind::Eof) {
      position = i + 1;
      return 1;
    }
  }
  position = scanEnd();
  return 0;
}

// The position moves only when a file ends or an include is listed, so the
// region after it is worked out once and then serves every source line.
const Coff2Cod::ScanRegion &Coff2Cod::regionAt(const Coff &coff,
                                               std::uint32_t position) {
  if (cRegion.valid && cRegion.position == position)
    return cRegion;
  cRegion = ScanRegion();
  cRegion.valid = true;
  cRegion.position = position;
  for (std::uint32_t i = position; i < scanEnd(); ++i) {
    ScanKind kind = scanKind(coff, i);
    if (kind == ScanKind::File || kind == ScanKind::Eof) {
      cRegion.boundary = i;
      cRegion.hasBoundary = true;
      break;
    }
    if (kind == ScanKind::List || kind == ScanKind::NoList)
      cRegion.listSwitch.emplace(coff.cSymbolTbl[i].n_value,
                                 kind == ScanKind::List ? 1 : 0);
  }
  return cRegion;
}

bool Coff2Cod::hasInclude(const Coff &coff, std::uint32_t position, int line) {
  bool tracing = traceLevel("Coff2Cod::hasInclude") != 0;
  if (tracing)
    std::cout << "Coff2Cod::hasInclude() - index=" << position
              << " line=" << line << '\n';
  const ScanRegion &region = regionAt(coff, position);
  if (!region.hasBoundary || cScanKind[region.boundary] != ScanKind::File)
    return false;
  std::uint32_t index = region.boundary;
  aux_file aux = readAux<aux_file>(coff.cSymbolTbl[index + 1]);
  bool included = aux.x_incline == std::uint32_t(line) ||
                  (aux.x_incline == 0 && index == position);
  if (included && tracing)
    std::cout << "Coff2Cod::hasInclude() - found index=" << index
              << " line=" << line << '\n';
  return included;
}

void Coff2Cod::checkListDirective(const Coff &coff, std::uint32_t position,
                                  int line) {
  const ScanRegion &region = regionAt(coff, position);
  auto found = region.listSwitch.find(std::uint32_t(line));
  if (found != region.listSwitch.end())
    cListOn = found->second;
}

int Coff2Cod::doNextFile(const Coff &coff, std::uint32_t &position) {
  if (findNextFile(coff, position) == 0)
    return 1;
  const std::uint32_t fileKey = position;
  const std::string name(
      coff.nameOf(readAux<aux_file>(coff.cSymbolTbl[fileKey + 1])));
  if (cIncludeDepth >= MaxIncludeDepth) {
    warnLeftOut("Source file '", name, "' is included too deeply.");
    position += 1;
    return 0;
  }
  FileBytes source;
  if (!cSources.read(name, source)) {
    warnLeftOut("Could not open source file '", name, "'.");
    position += 1;
    return 0;
  }
  if (!cLineMapBuilt)
    buildLineMap(coff);
  position += 2; // past the file symbol and its file entry
  ++cIncludeDepth;
  listSourceFile(coff, position, fileKey, name, source);
  --cIncludeDepth;
  findEndOfFile(coff, position);
  return 1;
}

// A project listed away from its sources warns for each of thousands of
// files: the text is built in one string kept for the purpose.
void Coff2Cod::warnLeftOut(const char *before, const std::string &name,
                           const char *after) {
  static const std::string context = "Coff2Cod::doNextFile()";
  cWarning.assign(before).append(name).append(after).append(
      "\nThis file will not be present in the list file.");
  report(MessageKind::Warning, context, cWarning, 0);
}

void Coff2Cod::listSourceFile(const Coff &coff, std::uint32_t &position,
                              std::uint32_t fileKey,
                              const std::string &fileName,
                              const FileBytes &source) {
  // A listed file is always one that names a source.
  const int *number = sourceNumber(fileKey);
  const int sourceNum = number != nullptr ? *number : 0;
  // Counts down the words of a two-word instruction; carries over from
  // line to line within this file only.
  std::uint8_t wordsPending = 1;
  int line = 0;
  forEachLine(source, [&](const char *text, std::size_t length) {
    cSrcLine.assign(text, length);
    ++line;
    checkListDirective(coff, position, line);
    // A line is shown as text: up to a NUL, without a DOS line end.
    cSrcLine.resize(std::min(cSrcLine.find('\0'), cSrcLine.size()));
    if (!cSrcLine.empty() && cSrcLine.back() == '\r')
      cSrcLine.pop_back();
    if (cListOn != 0)
      writeRows(fileKey, sourceNum, line, fileName, wordsPending);
    if (hasInclude(coff, position, line))
      doNextFile(coff, position);
  });
}

void Coff2Cod::writeRows(std::uint32_t fileKey, int sourceNum, int line,
                         const std::string &fileName,
                         std::uint8_t &wordsPending) {
  const std::pair<const LstLine *, const LstLine *> entries =
      lineEntries(fileKey, line);
  if (entries.first == entries.second) {
    addLineInfo(0, LineInfo(std::uint8_t(sourceNum), LineWithoutCode,
                            std::uint16_t(line), 0));
    formatListRow(cLstRow, "", "", "", cSrcLine, fileName);
    writeListText(cLstRow);
    nextListLine();
    return;
  }
  bool first = true;
  for (const LstLine *entry = entries.first; entry != entries.second; ++entry) {
    writeCodeRow(*entry, sourceNum, line, first, fileName, wordsPending);
    first = false;
  }
}

void Coff2Cod::writeCodeRow(const LstLine &entry, int sourceNum, int line,
                            bool firstOfLine, const std::string &fileName,
                            std::uint8_t &wordsPending) {
  const SectionBytes &contents = entry.contents;
  std::int64_t offset =
      (std::int64_t(entry.l_paddr) - std::int64_t(entry.sectionAddress)) *
      std::int64_t(unitBytes());
  std::uint16_t word = wordAt(contents, offset);
  std::uint16_t nextWord = 0;
  if (contents.bytes != nullptr && offset + 2 < std::int64_t(contents.size))
    nextWord = wordAt(contents, offset + 2);

  // The directory that holds the code word's byte address.
  std::size_t directory = entry.l_paddr / (0x10000 / unitBytes());
  addLineInfo(directory,
              LineInfo(std::uint8_t(sourceNum),
                       firstOfLine ? FirstCodeRow : FurtherCodeRow,
                       std::uint16_t(line), std::uint16_t(entry.l_paddr)));
  std::string text = disassembly(entry.l_paddr, word, nextWord, wordsPending);
  char address[16];
  char value[16];
  std::snprintf(address, sizeof address, "%06x", entry.l_paddr);
  std::snprintf(value, sizeof value, "%04x", unsigned(word));
  formatListRow(cLstRow, address, value, text,
                firstOfLine ? cSrcLine : std::string_view(),
                firstOfLine ? fileName : std::string_view());
  writeListText(cLstRow);
  nextListLine();
}

std::string Coff2Cod::disassembly(std::uint32_t address, std::uint16_t word,
                                  std::uint16_t nextWord,
                                  std::uint8_t &wordsPending) {
  if (wordsPending != 0)
    --wordsPending;
  if (wordsPending != 0)
    return std::string(); // second word of a two-word instruction
  if (!isValidWord(word, cFamily))
    return "??? Illegal Opcode";
  return disassemble(address, word, nextWord, &wordsPending, cFamily);
}

// Records of rows whose directory does not exist go to directory 0.
void Coff2Cod::addLineInfo(std::size_t directory, const LineInfo &record) {
  if (directory >= LineInfoTable.size())
    directory = 0;
  LineInfoTable[directory].push_back(record);
}

void Coff2Cod::writeListText(const std::string &text) { cLstFile->write(text); }

void Coff2Cod::writePageHeader(int firstPage) {
  const LineInfo headerRow(0, PageHeaderRow, 1, 0);
  if (firstPage != 0) {
    if (cListTime.empty())
      cListTime = listingTime();
  } else {
    writeListText("\f\n");
  }
  addLineInfo(0, headerRow);
  writeListText(codConverterBanner() + "\n");
  addLineInfo(0, headerRow);
  writeListText(noticeText() + "\n");
  addLineInfo(0, headerRow);
  // The time text ends in its own line feed, so an empty line follows.
  writeListText("Listing File Generated: " + cListTime + "\n");
  addLineInfo(0, headerRow);
  addLineInfo(0, headerRow);
  writeListText("\n");
  addLineInfo(0, headerRow);
  writeListText(ColumnTitles);
  addLineInfo(0, headerRow);
  writeListText(ColumnRules);
  addLineInfo(0, headerRow);
}

void Coff2Cod::nextListLine() {
  ++cLineCount;
  if (cPageLength != 0 && cLineCount % cPageLength == 0)
    writePageHeader(0);
}
