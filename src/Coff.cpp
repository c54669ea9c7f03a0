// The object model: life cycle, names through the string table, the record
// tests and the debug dump.
#include "Coff.h"

#include "Messages.h"

#include <cstring>

namespace {

// An inline name: up to the first NUL, or all 8 bytes when there is none.
std::string inlineName(const char *name) {
  // Bounding the search to 8 bytes keeps a name that fills all 8 bytes with no NUL from being read
  // past its field; for "abc" followed by NULs the length comes out as 3.
  const void *nul = std::memchr(name, 0, 8);
  std::size_t length =
      nul == nullptr ? 8 : static_cast<const char *>(nul) - name;
  return std::string(name, length);
}

// The record's own hasLongName flag decides between the 8 inline bytes and a string table lookup
// at its name offset; what only fills the error text, as "section" or "symbol".
template <class Record>
std::string nameThrough(const Record &rec, const char *name8,
                        const StringTable &strTbl, const char *what) {
  if (!rec.hasLongName())
    return inlineName(name8);
  std::string_view name;
  if (!strTbl.find(rec.nameOffset(), name))
    report(MessageKind::Error, "Coff::getName()",
           std::string("Unable to find ") + what + " name in string table.", 1);
  return std::string(name);
}

template <class Record>
void storeName(Record &rec, char *name8, const StringTable &strTbl,
               const std::string &name, const char *what) {
  // Up to 8 characters are stored inline, zeroed first so a shorter name is NUL-padded: ".text"
  // leaves three zero bytes, and inlineName reads back 5 characters. A name of exactly 8 has no
  // NUL, which inlineName allows for.
  if (name.size() <= 8) {
    std::memset(name8, 0, 8);
    std::memcpy(name8, name.data(), name.size());
    return;
  }
  // The table is searched, not extended: a longer name has to be added to the table before this
  // call, or the error is reported.
  long long offset = strTbl.offsetOf(name);
  if (offset < 0)
    report(MessageKind::Error, "Coff::setName()",
           std::string("Could not find ") + what + " name '" + name +
               "' in string table.",
           1);
  // The cast to 32 bits happens only after the negative "not found" result has been handled.
  rec.setNameOffset(static_cast<std::uint32_t>(offset));
}

} // namespace

std::string Coff::getName(const scnhdr &hdr, const StringTable &strTbl) {
  return nameThrough(hdr, hdr._s_name, strTbl, "section");
}

std::string Coff::getName(const syment &sym, const StringTable &strTbl) {
  return nameThrough(sym, sym._n_name, strTbl, "symbol");
}

// Takes the same inline-or-table choice as getName but hands back a view and leaves the caller to
// handle a failed lookup.
bool Coff::findName(const syment &sym, const StringTable &strTbl,
                    std::string_view &name) {
  if (!sym.hasLongName()) {
    name = sym.inlineName();
    return true;
  }
  return strTbl.find(sym.nameOffset(), name);
}

std::string Coff::getName(const aux_file &aux, const StringTable &strTbl) {
  std::string_view name;
  if (!strTbl.find(aux.x_offset, name))
    report(MessageKind::Error, "Coff::getName()",
           "Unable to find aux_file name in string table.", 1);
  return std::string(name);
}

// On a miss, getName is called only for its error report; the table lookup itself is done here so
// a hit returns a view with no string copy.
std::string_view Coff::nameOf(const syment &sym) const {
  if (!sym.hasLongName())
    return sym.inlineName();
  std::string_view name;
  if (!cStringTbl.find(sym.nameOffset(), name))
    getName(sym, cStringTbl); // reports it missing, ends the run
  return name;
}

std::string_view Coff::nameOf(const aux_file &aux) const {
  std::string_view name;
  if (!cStringTbl.find(aux.x_offset, name))
    getName(aux, cStringTbl); // reports it missing, ends the run
  return name;
}

void Coff::setName(scnhdr &hdr, const StringTable &strTbl,
                   const std::string &name) {
  storeName(hdr, hdr._s_name, strTbl, name, "section");
}

void Coff::setName(syment &sym, const StringTable &strTbl,
                   const std::string &name) {
  storeName(sym, sym._n_name, strTbl, name, "symbol");
}

static int hasFlag(const scnhdr &hdr, std::uint32_t flag) {
  return (hdr.s_flags & flag) != 0;
}
int Coff::isCode(const scnhdr &hdr) { return hasFlag(hdr, kScnCode); }
int Coff::isIdata(const scnhdr &hdr) { return hasFlag(hdr, kScnIdata); }
int Coff::isUdata(const scnhdr &hdr) { return hasFlag(hdr, kScnUdata); }
int Coff::isRomdata(const scnhdr &hdr) { return hasFlag(hdr, kScnRomdata); }
int Coff::isAbsolute(const scnhdr &hdr) { return hasFlag(hdr, kScnAbsolute); }
int Coff::isShared(const scnhdr &hdr) { return hasFlag(hdr, kScnShared); }
int Coff::isOverlay(const scnhdr &hdr) { return hasFlag(hdr, kScnOverlay); }
int Coff::isAccess(const scnhdr &hdr) { return hasFlag(hdr, kScnAccess); }
int Coff::hasLongName(const scnhdr &hdr) { return hdr.hasLongName(); }

// The order of the tests sets precedence: a header whose flags carry both the code and the romdata
// bits counts as code.
std::uint8_t Coff::scnType(const scnhdr &hdr) {
  if (isCode(hdr))
    return kScnTypeCode;
  if (isIdata(hdr))
    return kScnTypeIdata;
  if (isUdata(hdr))
    return kScnTypeUdata;
  if (isRomdata(hdr))
    return kScnTypeRomdata;
  return kScnTypeNone;
}

// The table is indexed by the type value itself, with entry 0 giving no flag; a type outside the
// code-to-romdata range adds no type bit. The overlay bit is never set here.
void Coff::setScnFlags(scnhdr &hdr, int type, int absolute, int shared,
                       int access) {
  static const std::uint32_t kTypeFlags[] = {0, kScnCode, kScnIdata, kScnUdata,
                                             kScnRomdata};
  hdr.s_flags =
      (absolute ? kScnAbsolute : 0) | (shared ? kScnShared : 0) |
      (access ? kScnAccess : 0) |
      (type >= kScnTypeCode && type <= kScnTypeRomdata ? kTypeFlags[type] : 0);
}

// A positive section number means defined in this file; 0 means undefined. Both tests require the
// external class.
int Coff::isExtDef(const syment &sym) {
  return sym.n_sclass == kClassExternal && sym.n_scnum > 0;
}

int Coff::isExtRef(const syment &sym) {
  return sym.n_sclass == kClassExternal && sym.n_scnum == 0;
}

// Symbols with a section number of zero or less are not placed in a section, so they have nothing
// to relocate whatever their class.
int Coff::needsRelocation(const syment &sym) {
  if (sym.n_scnum <= 0)
    return 0;
  switch (sym.n_sclass) {
  case kClassExternal:
  case kClassStatic:
  case kClassLabel:
  case kClassBlock:
  case kClassFunction:
    return 1;
  default:
    return 0;
  }
}

// Bits 4-5 of n_type hold the first derived-type level.
int Coff::isFunction(const syment &sym) {
  return ((sym.n_type >> 4) & 3) == kDerivedFunction;
}

// n_type holds six 2-bit derived-type levels at bits 4 through 15; an array at any level counts.
// For example, a pointer to an array has the array at level 1, bits 6-7.
int Coff::isArray(const syment &sym) {
  for (int level = 0; level < 6; ++level)
    if (((sym.n_type >> (4 + 2 * level)) & 3) == kDerivedArray)
      return 1;
  return 0;
}

int Coff::isTag(const syment &sym) {
  return sym.n_sclass == kClassStructTag || sym.n_sclass == kClassUnionTag ||
         sym.n_sclass == kClassEnumTag;
}

int Coff::isTagType(const syment &sym) {
  int base = sym.n_type & 0xF;
  return base == 8 || base == 9 || base == 10;
}

int Coff::isSection(const syment &sym) {
  return sym.n_sclass == kClassSection ||
         (sym.n_sclass == kClassStatic && sym._n_name[0] == '.');
}

int Coff::hasLongName(const syment &sym) { return sym.hasLongName(); }

// The order matters: the file and end-of-struct classes are tested first, then array before
// function, then the .bf/.bb/.ef/.eb names, then tags, tag types and sections. A symbol without
// auxiliary entries is kAuxNone whatever it is.
int Coff::auxType(const syment &sym) {
  if (sym.n_numaux == 0)
    return kAuxNone;
  if (sym.n_sclass == kClassFile)
    return kAuxFile;
  if (sym.n_sclass == kClassEndOfStruct)
    return kAuxEos;
  if (isArray(sym))
    return kAuxArr;
  if (isFunction(sym))
    return kAuxFcn;
  // A long name compares as empty.
  const std::string_view name = sym.hasLongName() ? "" : sym.inlineName();
  if (name == ".bf" || name == ".bb")
    return kAuxBobf;
  if (name == ".ef" || name == ".eb")
    return kAuxEobf;
  if (isTag(sym))
    return kAuxTag;
  if (isTagType(sym))
    return kAuxVar;
  if (isSection(sym))
    return kAuxScn;
  return kAuxNone;
}

// These two tests split the aux kinds by which field carries a symbol index; a function entry has
// both.
bool Coff::hasTagNdx(int auxKind) {
  return auxKind == kAuxEos || auxKind == kAuxFcn || auxKind == kAuxArr ||
         auxKind == kAuxVar;
}

bool Coff::hasEndNdx(int auxKind) {
  return auxKind == kAuxTag || auxKind == kAuxFcn || auxKind == kAuxBobf;
}

int Coff::hasFcnNdx(const coff_lineno &line) {
  return (line.l_flags & kLineHasFcnNdx) != 0;
}

namespace {

// readAux reads the auxiliary bytes held in the syment as the given aux record before printing.
template <class Aux> void printAux(const syment &entry, std::ostream &out) {
  printRecord(readAux<Aux>(entry), out);
}

// By aux kind, from kAuxFile to kAuxVar.
void (*const kAuxPrinters[])(const syment &, std::ostream &) = {
    printAux<aux_file>, printAux<aux_scn>,  printAux<aux_tag>,
    printAux<aux_eos>,  printAux<aux_fcn>,  printAux<aux_arr>,
    printAux<aux_eobf>, printAux<aux_bobf>, printAux<aux_var>};

} // namespace

// Sections are printed in number order by walking cScnNum; each part that a map lacks for a name
// still prints its blank separator line.
void Coff::print(std::ostream &out) const {
  out << "CoffFile: "
      << "\n\n";
  printRecord(cFileHdr, out);
  out << '\n';
  printRecord(cOptHdr, out);
  out << '\n';
  for (const auto &number : cScnNum) {
    const std::string &name = number.second;
    auto hdr = cScnHdr.find(name);
    if (hdr != cScnHdr.end())
      printRecord(hdr->second, out);
    out << '\n';
    auto lines = cLineNum.find(name);
    if (lines != cLineNum.end())
      for (const coff_lineno &line : lines->second)
        printRecord(line, out);
    out << '\n';
    auto relocs = cReloc.find(name);
    if (relocs != cReloc.end())
      for (const reloc &rel : relocs->second)
        printRecord(rel, out);
    out << '\n';
    out << "Raw Data: " << '\n';
    auto raw = cRawData.find(name);
    if (raw != cRawData.end() && raw->second.size() != 0)
      raw->second.print(out);
    out << '\n';
  }
  out << "Symbol Table: " << '\n';
  for (std::size_t i = 0; i < cSymbolTbl.size(); ++i) {
    out << "Index[" << i << "]= ";
    // An index past the end of cAuxType prints as a plain symbol; a kind in range selects its
    // printer by its distance from kAuxFile, which relies on the kinds being consecutive in the
    // same order as kAuxPrinters.
    int kind = i < cAuxType.size() ? cAuxType[i] : kAuxNone;
    if (kind >= kAuxFile && kind <= kAuxVar)
      kAuxPrinters[kind - kAuxFile](cSymbolTbl[i], out);
    else
      printRecord(cSymbolTbl[i], out);
  }
  out << "String Table: " << '\n';
  // Each string table entry is printed with its byte offset, the value that long names and
  // aux_file entries store.
  cStringTbl.forEach([&](std::uint32_t offset, std::string_view name) {
    out << "Offset[" << offset << "]= " << name << '\n';
  });
}
