#include "MapFile.h"

#include "Banner.h"
#include "Coff.h"
#include "Messages.h"
#include "SafeFile.h"
#include "TextUtil.h"
#include "Trace.h"
#include "mgproc/Processor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

const char *const kTrace = "MapFile::write";
const char *const kRule = "---------";

// For the heads and the usage lines, each well under 256 bytes.
__attribute__((format(printf, 2, 3))) void appendf(std::string &out,
                                                   const char *pattern, ...) {
  std::va_list args;
  va_start(args, pattern);
  char line[256];
  const int length = std::vsnprintf(line, sizeof line, pattern, args);
  va_end(args);
  if (length > 0)
    out.append(line,
               std::min(static_cast<std::size_t>(length), sizeof line - 1));
}

// The text of a map as it is made. With a file, it goes out in pieces of
// about kPieceBytes, so a large map never sits in memory whole.
struct MapText {
  static constexpr std::size_t kPieceBytes = 256 * 1024;
  std::string text;
  SafeOutputFile *file = nullptr;

  void endRow() {
    if (file != nullptr && text.size() >= kPieceBytes)
      flush();
  }
  void flush() {
    file->write(text);
    text.clear();
  }
};

bool isDataType(std::uint8_t type) {
  return type == kScnTypeIdata || type == kScnTypeUdata;
}

// Bytes of one program address: from the processor named by the output,
// or from its program word width when the code names none we know.
std::uint32_t bytesPerProgramAddress(const Coff &output) {
  const std::uint32_t code = output.cOptHdr.proc_type;
  std::uint32_t bits = output.cOptHdr.rom_width_bits;
  if (code <= 0xFFFF && isKnownProcCode(static_cast<std::uint16_t>(code)))
    bits = addrUnitBits(procFromCode(static_cast<std::uint16_t>(code)));
  const std::uint32_t bytes = (bits + 7) / 8;
  return bytes == 0 ? 1 : bytes;
}

// The section rows, program memory's first, each memory's stably sorted by
// address, and the type of each section number (16 bits) for the symbols.
std::vector<SectionInfo> collectSections(const Coff &output,
                                         std::vector<std::uint8_t> &typeOf) {
  std::vector<SectionInfo> rows;
  rows.reserve(output.cScnNum.size());
  typeOf.assign(0x8000, kScnTypeNone);
  for (const auto &number : output.cScnNum) {
    const auto found = output.cScnHdr.find(number.second);
    if (found == output.cScnHdr.end())
      continue;
    const scnhdr &hdr = found->second;
    const std::uint8_t type = Coff::scnType(hdr);
    if (number.first >= 0 && number.first < 0x8000)
      typeOf[static_cast<std::size_t>(number.first)] = type;
    rows.emplace_back(
        number.second, hdr.s_paddr, hdr.s_size, isDataType(type) ? 1 : 0, type,
        (hdr.s_flags & kScnAbsolute) != 0, (hdr.s_flags & kScnShared) != 0,
        (hdr.s_flags & kScnAccess) != 0);
  }
  const auto data = std::stable_partition(
      rows.begin(), rows.end(),
      [](const SectionInfo &row) { return row.cLocation == 0; });
  const auto byAddress = [](const SectionInfo &a, const SectionInfo &b) {
    return a.cAddress < b.cAddress;
  };
  std::stable_sort(rows.begin(), data, byAddress);
  std::stable_sort(data, rows.end(), byAddress);
  return rows;
}

// A name as "%s" shows it: up to its first NUL.
std::string_view shown(std::string_view name) {
  return name.substr(0, name.find('\0'));
}

// printf's "%*s" and "%-*s" for the fields of the rows, of which a map has
// thousands: each writes its field and the character after it at `at` and
// returns the end of what it wrote.
char *putRight(char *at, std::string_view text, std::size_t width, char then) {
  const std::size_t pad = text.size() < width ? width - text.size() : 0;
  std::memset(at, ' ', pad);
  std::memcpy(at + pad, text.data(), text.size());
  at[pad + text.size()] = then;
  return at + pad + text.size() + 1;
}

char *putLeft(char *at, std::string_view text, std::size_t width, char then) {
  const std::size_t pad = text.size() < width ? width - text.size() : 0;
  std::memcpy(at, text.data(), text.size());
  std::memset(at + text.size(), ' ', pad);
  at[text.size() + pad] = then;
  return at + text.size() + pad + 1;
}

// "0x" and six hexadecimal digits, right-aligned in 10.
char *putHex6(char *at, std::uint32_t value, char then) {
  std::memcpy(at, "  0x", 4);
  for (int digit = 9; digit > 3; --digit, value >>= 4)
    at[digit] = "0123456789abcdef"[value & 0xF];
  at[10] = then;
  return at + 11;
}

// Appends one row of fields as the row makes them; room is an upper bound
// of its length.
template <class Put>
void appendRow(std::string &out, std::size_t room, Put put) {
  const std::size_t at = out.size();
  out.resize(at + room);
  char *const end = put(&out[at]);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

void writeSectionTable(MapText &out, const std::vector<SectionInfo> &sections) {
  const char *const row = "%25s %10s %10s %10s %10s\n";
  out.text += "\n                                 Section Info\n";
  appendf(out.text, row, "Section", "Type", "Address", "Location",
          "Size(Bytes)");
  appendf(out.text, row, kRule, kRule, kRule, kRule, kRule);
  for (const SectionInfo &info : sections) {
    const std::string_view name = shown(info.cName);
    appendRow(out.text, name.size() + 80, [&](char *at) {
      at = putRight(at, name, 25, ' ');
      at = putRight(at, sectionTypeName(info.cType), 10, ' ');
      at = putHex6(at, info.cAddress, ' ');
      at = putRight(at, locationName(info.cLocation), 10, ' ');
      return putHex6(at, info.cSize, '\n');
    });
    out.endRow();
  }
}

void writeUsageTable(MapText &out, const std::vector<SectionInfo> &sections,
                     std::uint32_t bytesPerAddress,
                     std::uint32_t programAddressCount) {
  const char *const row = "                          %10s  %10s      \n";
  out.text += "\n\n";
  out.text += "\n                              Program Memory Usage \n";
  appendf(out.text, row, "Start", "End");
  appendf(out.text, row, kRule, kRule);

  std::uint64_t total = 0;
  bool open = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  auto writeRun = [&]() {
    appendf(out.text, row,
            hexText(static_cast<std::uint32_t>(start), 3).c_str(),
            hexText(static_cast<std::uint32_t>(end), 3).c_str());
    out.endRow();
  };
  for (const SectionInfo &info : sections) {
    if (info.cLocation != 0)
      break;
    const std::uint64_t units =
        (std::uint64_t{info.cSize} + bytesPerAddress - 1) / bytesPerAddress;
    total += units;
    if (units == 0)
      continue;
    if (open && info.cAddress == end + 1) {
      end += units;
      continue;
    }
    if (open)
      writeRun();
    open = true;
    start = info.cAddress;
    end = info.cAddress + units - 1;
  }
  // Without any used program address there is no run to show.
  if (open)
    writeRun();

  const unsigned percent =
      programAddressCount != 0 && total < programAddressCount
          ? static_cast<unsigned>(total * 100 / programAddressCount)
          : 100u;
  appendf(out.text,
          "            %lu out of %lu program addresses used, program memory "
          "utilization is %u%%\n",
          static_cast<unsigned long>(total),
          static_cast<unsigned long>(programAddressCount), percent);
  out.text += "\n\n";
}

bool isListedClass(std::uint8_t sclass) {
  return sclass == kClassExternal || sclass == kClassStatic ||
         sclass == kClassLabel;
}

// A row of the symbol tables: SymbolInfo with its name a view into the
// output and its file a position in Symbols::files, so that the rows copy
// no text and sort fast.
struct SymbolRow {
  std::string_view cName;
  std::uint32_t cAddress;
  std::uint32_t cFile;
  std::uint8_t cLocation;
  std::uint8_t cStorageClass;
  std::uint8_t cKind;
};

struct Symbols {
  std::vector<SymbolRow> rows[2];     // by location: program, then data
  std::vector<std::string> files{""}; // every source file met; first none
};

// The symbol rows in table order. A name the string table lacks ends the
// program in Coff::getName.
Symbols collectSymbols(const Coff &output,
                       const std::vector<std::uint8_t> &typeOf) {
  Symbols symbols;
  const std::vector<syment> &table = output.cSymbolTbl;
  symbols.rows[0].reserve(table.size());
  std::vector<std::uint32_t> open; // the source files open at this point
  for (std::size_t at = 0; at < table.size(); at += 1 + table[at].n_numaux) {
    const syment &sym = table[at];
    std::string_view name;
    if (!Coff::findName(sym, output.cStringTbl, name))
      Coff::getName(sym, output.cStringTbl);
    if (name == ".file") {
      // A ".file" without its file entry names nothing.
      if (sym.n_numaux >= 1 && at + 1 < table.size()) {
        open.push_back(static_cast<std::uint32_t>(symbols.files.size()));
        symbols.files.push_back(
            Coff::getName(readAux<aux_file>(table[at + 1]), output.cStringTbl));
      }
      continue;
    }
    if (name == ".eof") {
      if (!open.empty())
        open.pop_back();
      continue;
    }
    if (sym.n_scnum < 1 || !isListedClass(sym.n_sclass))
      continue;
    const std::uint8_t type = typeOf[static_cast<std::size_t>(sym.n_scnum)];
    const std::uint8_t location = isDataType(type) ? 1 : 0;
    symbols.rows[location].push_back(
        {name, sym.n_value, open.empty() ? 0 : open.back(), location,
         static_cast<std::uint8_t>(sym.n_sclass == kClassExternal ? 0 : 1),
         static_cast<std::uint8_t>(Coff::isFunction(sym) ? 0 : 1)});
  }
  return symbols;
}

void writeSymbolTable(MapText &out, const char *title, const Symbols &symbols) {
  const char *const row = "%25s %10s %10s %10s %-25s\n";
  out.text += title;
  appendf(out.text, row, "Name", "Address", "Location", "Storage", "File");
  appendf(out.text, row, kRule, kRule, kRule, kRule, kRule);
  // Between address and file: location and storage class, each of two
  // words that fit their columns.
  const char *const middle[2][2] = {
      {"   program     extern ", "   program     static "},
      {"      data     extern ", "      data     static "}};
  for (const std::vector<SymbolRow> &rows : symbols.rows)
    for (const SymbolRow &info : rows) {
      // Names from the string table hold no NUL: no need to cut them.
      const std::string_view file = symbols.files[info.cFile];
      appendRow(out.text, info.cName.size() + file.size() + 100, [&](char *at) {
        at = putHex6(putRight(at, info.cName, 25, ' '), info.cAddress, ' ');
        std::memcpy(at, middle[info.cLocation][info.cStorageClass], 22);
        return putLeft(at + 22, file, 25, '\n');
      });
      out.endRow();
    }
  out.text += "\n\n";
}

void traceRows(const std::vector<SectionInfo> &sections,
               const Symbols &symbols) {
  if (traceLevel(kTrace) == 0)
    return;
  for (const SectionInfo &info : sections)
    info.print(std::cout);
  for (const std::vector<SymbolRow> &rows : symbols.rows)
    for (const SymbolRow &row : rows)
      SymbolInfo(std::string(row.cName), row.cAddress, row.cLocation,
                 row.cStorageClass, row.cKind, symbols.files[row.cFile])
          .print(std::cout);
}

} // namespace

std::string_view sectionTypeName(std::uint8_t type) {
  // By the codes kScnTypeNone (0) to kScnTypeRomdata (4).
  const char *const names[] = {"unknown", "code", "idata", "udata", "romdata"};
  return type <= kScnTypeRomdata ? names[type] : "";
}

std::string_view locationName(std::uint8_t location) {
  return location == 0 ? "program" : location == 1 ? "data" : "";
}

std::string_view storageClassName(std::uint8_t storageClass) {
  return storageClass == 0 ? "extern" : storageClass == 1 ? "static" : "";
}

std::string_view symbolKindName(std::uint8_t kind) {
  return kind == 0 ? "function" : kind == 1 ? "variable" : "";
}

void SectionInfo::print(std::ostream &out) const {
  out << "SectionInfo:"
      << " cName=" << cName << " cAddress=" << cAddress << " cSize=" << cSize
      << " cLocation="
      << (cLocation == 0   ? "progMem"
          : cLocation == 1 ? "dataMem"
                           : "error!")
      << " cType=" << (cType <= 4 ? sectionTypeName(cType) : "error!")
      << " cAbs=" << (cAbs ? "absolute" : "relocated")
      << " cShared=" << (cShared ? "shared" : "not shared")
      << " cAccess=" << (cAccess ? "access" : "not access") << '\n';
}

void SymbolInfo::print(std::ostream &out) const {
  out << "SymbolInfo: "
      << "cName=" << cName << " cAddress=" << cAddress << " cLocation="
      << (cLocation == 0   ? "progMem"
          : cLocation == 1 ? "dataMem"
                           : "error!")
      << " cStorageClass="
      << (cStorageClass == 0   ? "ext"
          : cStorageClass == 1 ? "stat"
                               : "error!")
      << " cKind=" << (cKind <= 1 ? symbolKindName(cKind) : "error!")
      << " cFile=" << cFile << '\n';
}

std::string mapFileTime() {
  const std::time_t now = std::time(nullptr);
  const char *text = std::ctime(&now);
  return text != nullptr ? text : "\n";
}

namespace {

void writeMap(MapText &out, const Coff &output,
              std::uint32_t programAddressCount, const std::string &timeText) {
  std::vector<std::uint8_t> typeOf;
  const std::vector<SectionInfo> sections = collectSections(output, typeOf);
  Symbols symbols = collectSymbols(output, typeOf);
  traceRows(sections, symbols);

  out.text += linkerBanner();
  out.text += "\nLinker Map File - Created " + timeText;
  writeSectionTable(out, sections);
  writeUsageTable(out, sections, bytesPerProgramAddress(output),
                  programAddressCount);
  for (std::vector<SymbolRow> &rows : symbols.rows)
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SymbolRow &a, const SymbolRow &b) {
                       return a.cName < b.cName;
                     });
  writeSymbolTable(out,
                   "\n                              Symbols - Sorted by Name\n",
                   symbols);
  // Equal addresses stay in name order.
  for (std::vector<SymbolRow> &rows : symbols.rows)
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SymbolRow &a, const SymbolRow &b) {
                       return a.cAddress < b.cAddress;
                     });
  writeSymbolTable(
      out, "\n                              Symbols - Sorted by Address\n",
      symbols);
}

} // namespace

std::string MapFile::text(const Coff &output, std::uint32_t programAddressCount,
                          const std::string &timeText) {
  MapText out;
  writeMap(out, output, programAddressCount, timeText);
  return std::move(out.text);
}

int MapFile::write(const std::string &name, const Coff &output,
                   std::uint32_t programAddressCount) {
  return writeOutputAtomically(
      name, "MapFile::write()",
      "Could not open map file '" + name + "' for writing.",
      "Could not write map file '" + name + "'.", [&](SafeOutputFile &file) {
        MapText out;
        out.file = &file;
        out.text.reserve(MapText::kPieceBytes + 4096);
        writeMap(out, output, programAddressCount, mapFileTime());
        out.flush();
        return true;
      });
}
