/*
 * Builds an in-memory Coff image step by step for tests and can write it out as file bytes or as a
 * library archive. section() makes a section current, and bytes, words, relocations and line
 * entries then go into that section. symbol() makes a symbol current, and auxiliary entries attach
 * to it. A relocation may name a symbol that is defined later, because build() resolves the name
 * on a copy. Long names go through a cache so that each text enters the string table once.
 */
#include "CoffBuilder.h"

#include "ByteOrder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

// Only the file magic and the optional header size are set here; every other field keeps its
// default.
CoffBuilder::CoffBuilder() {
  cCoff.cFileHdr.f_magic = kCoffMagic;
  cCoff.cFileHdr.f_opthdr = kOptHdrSizeInBytes;
}

CoffBuilder &CoffBuilder::processor(std::uint16_t deviceCode,
                                    std::uint32_t romWidthBits,
                                    std::uint32_t ramWidthBits) {
  cCoff.cOptHdr.proc_type = deviceCode;
  cCoff.cOptHdr.rom_width_bits = romWidthBits;
  cCoff.cOptHdr.ram_width_bits = ramWidthBits;
  return *this;
}

CoffBuilder &CoffBuilder::fileFlags(std::uint16_t flags) {
  cCoff.cFileHdr.f_flags = flags;
  return *this;
}

CoffBuilder &CoffBuilder::optMagic(std::uint16_t magic, std::uint16_t vstamp) {
  cCoff.cOptHdr.magic = magic;
  cCoff.cOptHdr.vstamp = vstamp;
  return *this;
}

CoffBuilder &CoffBuilder::timeStamp(std::uint32_t seconds) {
  cTimeStamp = seconds;
  return *this;
}

// The cache returns the first offset recorded for a text, so a repeated name never adds a second
// string table entry.
std::uint32_t CoffBuilder::stringOffset(const std::string &text) {
  const auto known = cStringOffsets.find(text);
  if (known != cStringOffsets.end())
    return known->second;
  const std::uint32_t offset = cCoff.cStringTbl.add(text);
  cStringOffsets.emplace(text, offset);
  return offset;
}

// The search runs through cScnNum, which is ordered by number. If two sections share a name, the
// lowest number is returned.
int CoffBuilder::sectionNumber(const std::string &name) const {
  for (const auto &entry : cCoff.cScnNum)
    if (entry.second == name)
      return entry.first;
  throw std::invalid_argument("CoffBuilder: no section '" + name + "'");
}

// The count check comes before operator[], which would otherwise insert an empty header under the
// current name.
scnhdr &CoffBuilder::currentHeader() {
  if (cCoff.cScnHdr.count(cCurrentSection) == 0)
    throw std::logic_error("CoffBuilder: no section yet");
  return cCoff.cScnHdr[cCurrentSection];
}

// Sections are numbered from 1 in the order they are created, so the third call gets 3. A repeated
// name gets a new number but replaces the header stored under that name. The new section becomes
// current.
CoffBuilder &CoffBuilder::section(const std::string &name, int type,
                                  std::uint32_t extraFlags) {
  scnhdr hdr;
  if (name.size() > 8)
    stringOffset(name);
  Coff::setName(hdr, cCoff.cStringTbl, name);
  Coff::setScnFlags(hdr, type, 0, 0, 0);
  hdr.s_flags |= extraFlags;
  int number = static_cast<int>(cCoff.cScnNum.size()) + 1;
  cCoff.cScnNum[number] = name;
  cCoff.cScnHdr[name] = hdr;
  cCurrentSection = name;
  return *this;
}

// The physical address is set and the absolute flag is added, while the virtual address is left
// alone.
CoffBuilder &CoffBuilder::at(std::uint32_t address) {
  scnhdr &hdr = currentHeader();
  hdr.s_paddr = address;
  hdr.s_flags |= kScnAbsolute;
  return *this;
}

CoffBuilder &CoffBuilder::addresses(std::uint32_t paddr, std::uint32_t vaddr) {
  scnhdr &hdr = currentHeader();
  hdr.s_paddr = paddr;
  hdr.s_vaddr = vaddr;
  return *this;
}

// This replaces every flag, including ones set by section() or at().
CoffBuilder &CoffBuilder::scnFlags(std::uint32_t flags) {
  currentHeader().s_flags = flags;
  return *this;
}

CoffBuilder &CoffBuilder::bytes(std::initializer_list<std::uint8_t> values) {
  return bytes(std::vector<std::uint8_t>(values));
}

// currentHeader() is called only for its throw when no section is current. An empty vector appends
// nothing.
CoffBuilder &CoffBuilder::bytes(const std::vector<std::uint8_t> &values) {
  currentHeader();
  if (!values.empty())
    cCoff.cRawData[cCurrentSection].append(
        Data(static_cast<std::uint32_t>(values.size()), values.data()));
  return *this;
}

CoffBuilder &CoffBuilder::words(std::initializer_list<std::uint16_t> values) {
  return words(std::vector<std::uint16_t>(values));
}

// Each word is stored little-endian, so 0x1234 becomes the bytes 34 12.
CoffBuilder &CoffBuilder::words(const std::vector<std::uint16_t> &values) {
  std::vector<std::uint8_t> raw(values.size() * 2);
  for (std::size_t i = 0; i < values.size(); ++i)
    writeLE16(raw.data() + 2 * i, values[i]);
  return bytes(raw);
}

CoffBuilder &CoffBuilder::zeros(std::uint32_t count) {
  return bytes(std::vector<std::uint8_t>(count, 0));
}

// The entry is stored with symbol index 0, and its section and position are remembered. build()
// then fills in the index of the named symbol, which may be defined after this call.
CoffBuilder &CoffBuilder::reloc(std::uint32_t offsetInBytes,
                                const std::string &symbol, std::uint16_t type,
                                std::int16_t addend) {
  relocIndex(offsetInBytes, 0, type, addend);
  cPendingRelocs.push_back(
      {cCurrentSection, cCoff.cReloc[cCurrentSection].size() - 1, symbol});
  return *this;
}

// The byte offset goes into r_vaddr and the addend goes into r_offset.
CoffBuilder &CoffBuilder::relocIndex(std::uint32_t offsetInBytes,
                                     std::uint32_t symbolIndex,
                                     std::uint16_t type, std::int16_t addend) {
  currentHeader();
  ::reloc rel;
  rel.r_vaddr = offsetInBytes;
  rel.r_symndx = symbolIndex;
  rel.r_offset = addend;
  rel.r_type = type;
  cCoff.cReloc[cCurrentSection].push_back(rel);
  return *this;
}

CoffBuilder &CoffBuilder::line(std::uint16_t lnno, std::uint32_t paddr,
                               std::uint32_t srcndx, std::uint32_t fcnndx,
                               std::uint16_t flags) {
  currentHeader();
  coff_lineno entry;
  entry.l_srcndx = srcndx;
  entry.l_lnno = lnno;
  entry.l_paddr = paddr;
  entry.l_flags = flags;
  entry.l_fcnndx = fcnndx;
  cCoff.cLineNum[cCurrentSection].push_back(entry);
  return *this;
}

// The new entry becomes current so that following aux entries attach to it. It is marked kAuxNone
// as a primary entry.
CoffBuilder &CoffBuilder::symbol(const std::string &name, std::uint32_t value,
                                 std::int16_t scnum, std::uint8_t sclass,
                                 std::uint16_t type) {
  syment sym;
  // The offset is known here; asking the table would search all of it.
  if (name.size() > 8)
    sym.setNameOffset(stringOffset(name));
  else
    Coff::setName(sym, cCoff.cStringTbl, name);
  sym.n_value = value;
  sym.n_scnum = scnum;
  sym.n_type = type;
  sym.n_sclass = sclass;
  cCurrentSymbol = cCoff.cSymbolTbl.size();
  cCoff.cSymbolTbl.push_back(sym);
  cCoff.cAuxType.push_back(kAuxNone);
  return *this;
}

CoffBuilder &CoffBuilder::symbolIn(const std::string &name, std::uint32_t value,
                                   const std::string &sectionName,
                                   std::uint8_t sclass, std::uint16_t type) {
  return symbol(name, value,
                static_cast<std::int16_t>(sectionNumber(sectionName)), sclass,
                type);
}

CoffBuilder &CoffBuilder::global(const std::string &name, std::uint32_t value,
                                 const std::string &sectionName) {
  return symbolIn(name, value, sectionName, kClassExternal);
}

// The derived type is placed above the low four bits of the type field.
CoffBuilder &CoffBuilder::function(const std::string &name, std::uint32_t value,
                                   const std::string &sectionName) {
  return symbolIn(name, value, sectionName, kClassExternal,
                  kDerivedFunction << 4);
}

CoffBuilder &CoffBuilder::external(const std::string &name) {
  return symbol(name, 0, kScnNumUndefined, kClassExternal);
}

// The aux entry's x_offset points at the source name in the string table.
CoffBuilder &CoffBuilder::fileSymbol(const std::string &sourceName,
                                     std::uint32_t incline) {
  symbol(".file", 0, kScnNumDebug, kClassFile);
  aux_file file;
  file.x_offset = stringOffset(sourceName);
  file.x_incline = incline;
  return aux(file);
}

// The lengths and counts are read now, so contents added to the section later are not reflected
// here. The counts are narrowed to 16 bits.
CoffBuilder &CoffBuilder::sectionSymbol(const std::string &sectionName) {
  symbolIn(sectionName, 0, sectionName, kClassSection);
  aux_scn scn;
  auto raw = cCoff.cRawData.find(sectionName);
  scn.x_scnlen = raw == cCoff.cRawData.end() ? 0 : raw->second.size();
  auto relocs = cCoff.cReloc.find(sectionName);
  scn.x_nreloc = static_cast<std::uint16_t>(
      relocs == cCoff.cReloc.end() ? 0 : relocs->second.size());
  auto lines = cCoff.cLineNum.find(sectionName);
  scn.x_nlinno = static_cast<std::uint16_t>(
      lines == cCoff.cLineNum.end() ? 0 : lines->second.size());
  return aux(scn);
}

// The current symbol stays unchanged, so several aux entries in a row all count toward the same
// owner's n_numaux.
CoffBuilder &CoffBuilder::addAux(const syment &entry) {
  if (cCurrentSymbol >= cCoff.cSymbolTbl.size())
    throw std::logic_error("CoffBuilder: aux entry without a symbol");
  syment &owner = cCoff.cSymbolTbl[cCurrentSymbol];
  owner.n_numaux = static_cast<std::uint8_t>(owner.n_numaux + 1);
  // Only the first auxiliary entry is recognised as one.
  int kind = owner.n_numaux == 1 ? Coff::auxType(owner) : kAuxNone;
  cCoff.cSymbolTbl.push_back(entry);
  cCoff.cAuxType.push_back(kind);
  return *this;
}

// The entry is stored as given, with no name handling, and becomes the current symbol.
CoffBuilder &CoffBuilder::rawEntry(const syment &entry) {
  cCurrentSymbol = cCoff.cSymbolTbl.size();
  cCoff.cSymbolTbl.push_back(entry);
  cCoff.cAuxType.push_back(kAuxNone);
  return *this;
}

// Indices count aux entries as well. Only entries recorded as kAuxNone are compared, and the first
// match wins.
std::uint32_t CoffBuilder::symbolIndex(const std::string &name) const {
  for (std::size_t i = 0; i < cCoff.cSymbolTbl.size(); ++i)
    if (cCoff.cAuxType[i] == kAuxNone &&
        Coff::getName(cCoff.cSymbolTbl[i], cCoff.cStringTbl) == name)
      return static_cast<std::uint32_t>(i);
  throw std::invalid_argument("CoffBuilder: no symbol '" + name + "'");
}

std::uint32_t CoffBuilder::nextSymbolIndex() const {
  return static_cast<std::uint32_t>(cCoff.cSymbolTbl.size());
}

// build() works on a copy, so the builder can be built again. The time stamp is set after
// preWrite, so the header holds the builder's value whatever preWrite put there.
Coff CoffBuilder::build() const {
  Coff coff = cCoff;
  for (const PendingReloc &pending : cPendingRelocs)
    coff.cReloc[pending.section][pending.position].r_symndx =
        symbolIndex(pending.symbol);
  coff.preWrite();
  coff.cFileHdr.f_timdat = cTimeStamp;
  return coff;
}

std::string CoffBuilder::fileBytes() const { return writtenBytes(build()); }

// Writes into a temporary file, rewinds it and reads everything back. If the write does not return
// 1 or the rewind fails, the result is empty.
std::string writtenBytes(const Coff &coff) {
  std::FILE *file = std::tmpfile();
  if (file == nullptr)
    throw std::runtime_error("no temporary file");
  std::string result;
  if (coff.write(file, 0) == 1 && std::fseek(file, 0, SEEK_SET) == 0) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
      result.append(buffer, got);
  }
  std::fclose(file);
  return result;
}

void CoffBuilder::writeTo(const std::string &path) const {
  std::string image = fileBytes();
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    throw std::runtime_error("CoffBuilder: cannot write " + path);
  // fclose is evaluated before ok, so the file is closed even after a short write.
  bool ok = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  ok = std::fclose(file) == 0 && ok;
  if (!ok)
    throw std::runtime_error("CoffBuilder: cannot write " + path);
}

// Returns the archive magic, then for each member a 280-byte header followed directly by the
// member's bytes. The first 256 bytes of the header hold the name, cut to 255 characters, plus
// '/', padded with spaces. The stamp field at 256 takes at most 11 characters and the size field
// at 268 at most 9, with their unused bytes left zero. Bytes 278 and 279 end the header.
std::string
CoffBuilder::libraryBytes(const std::vector<LibraryMember> &members) {
  std::string out = "!<arch>\n";
  for (const LibraryMember &member : members) {
    char header[280];
    std::memset(header, ' ', 256);
    std::memset(header + 256, 0, 24);
    std::string name = member.name.substr(0, 255) + "/";
    std::memcpy(header, name.data(), name.size());
    // The stamp is read little-endian from member bytes 4 to 7. A member shorter than 8 bytes gets
    // 0.
    std::uint32_t stamp = member.bytes.size() >= 8
                              ? readLE32(reinterpret_cast<const std::uint8_t *>(
                                    member.bytes.data() + 4))
                              : 0;
    char field[32];
    std::snprintf(field, sizeof field, "%ul", stamp);
    std::memcpy(header + 256, field,
                std::min<std::size_t>(std::strlen(field), 11));
    std::snprintf(field, sizeof field, "%ul",
                  static_cast<unsigned>(member.bytes.size()));
    std::memcpy(header + 268, field,
                std::min<std::size_t>(std::strlen(field), 9));
    header[278] = 0x60;
    header[279] = 0x0A;
    out.append(header, sizeof header);
    out += member.bytes;
  }
  return out;
}

// Returns every string table entry keyed by its offset.
std::map<int, std::string> stringsOf(const StringTable &table) {
  std::map<int, std::string> strings;
  table.forEach([&](std::uint32_t offset, std::string_view name) {
    strings.emplace(static_cast<int>(offset), name);
  });
  return strings;
}
