// Consistency checks of a Coff: every index and long name must point at
// something that exists. Every failure is reported; none stops the others.
#include "Coff.h"

#include "ByteOrder.h"
#include "Messages.h"

#include <sstream>

namespace {

class Verifier {
public:
  explicit Verifier(const Coff &coff)
      : cCoff(coff),
        cLastIndex(static_cast<std::int64_t>(coff.cSymbolTbl.size()) - 1) {}

  // Reports every failure in the order of the checks.
  int run() {
    const std::vector<syment> &symbols = cCoff.cSymbolTbl;
    for (std::size_t i = 0; i < symbols.size(); ++i)
      if (badSymbolSection(i))
        fail(" symbol[", i, "] has an invalid n_scnum.");
    for (std::size_t i = 0; i < symbols.size(); ++i)
      if (kindOf(i) == kAuxNone && symbols[i].hasLongName() &&
          !knownName(symbols[i].nameOffset()))
        fail(" symbol[", i, "] has an invalid n_offset.");
    std::size_t i = 0;
    for (const auto &[name, hdr] : cCoff.cScnHdr) {
      // Sections are merged and placed by name; a nameless one has no place.
      if (name.empty())
        fail(" section[", i, "] has no name.");
      if (hdr.hasLongName() && !knownName(hdr.nameOffset()))
        fail(" section[", i, "] has an invalid s_offset.");
      ++i;
    }
    for (const auto &[name, relocs] : cCoff.cReloc) {
      if (!relocs.empty() && symbols.empty())
        fail(" has relocation entries but an empty symbol table.");
      for (std::size_t j = 0; j < relocs.size(); ++j)
        if (invalidIndex(relocs[j].r_symndx))
          fail(", section '", name, "' reloc[", j,
               "] has an invalid r_symndx.");
    }
    // Reported under the auxiliary entry's own index.
    for (std::size_t i = 0; i < symbols.size(); ++i)
      if (badAuxIndex(i))
        fail(" symbol[", i, "] has an invalid x_tagndx or x_endndx.");
    for (const auto &[name, lines] : cCoff.cLineNum)
      for (std::size_t j = 0; j < lines.size(); ++j) {
        if (invalidIndex(lines[j].l_srcndx))
          fail(", section '", name, "' line[", j, "] has an invalid l_srcndx.");
        if (invalidIndex(lines[j].l_fcnndx))
          fail(", section '", name, "' line[", j, "] has an invalid l_fcnndx.");
      }
    if (cCoff.cScnHdr.size() != cCoff.cScnNum.size())
      fail(", cScnHdr.size() != cScnNum.size() . ");
    return cResult;
  }

private:
  // A message's text is made only when there is one to report.
  template <class... Parts> void fail(const Parts &...parts) {
    std::ostringstream text;
    text << "Coff file '" << cCoff.cFileName << "'";
    (text << ... << parts);
    reportStream(MessageKind::Error, "Coff::verify()", text, 0);
    cResult = 0;
  }

  // Compared as unsigned against the last index: with an empty table that
  // is all ones, so no index is reported (the empty table is, once).
  bool invalidIndex(std::uint32_t index) const {
    return index > static_cast<std::uint32_t>(cLastIndex);
  }

  bool knownName(std::uint32_t offset) const {
    std::string_view name;
    return cCoff.cStringTbl.find(offset, name);
  }

  int kindOf(std::size_t i) const {
    return i < cCoff.cAuxType.size() ? cCoff.cAuxType[i] : kAuxNone;
  }

  bool badSymbolSection(std::size_t i) const {
    const std::int16_t number = cCoff.cSymbolTbl[i].n_scnum;
    if (kindOf(i) != kAuxNone || number == kScnNumUndefined ||
        number == kScnNumAbsolute || number == kScnNumDebug)
      return false;
    return cCoff.cScnNum.count(number) == 0;
  }

  // x_tagndx is bytes 0-3 of an auxiliary entry, x_endndx bytes 12-15.
  bool badAuxIndex(std::size_t i) const {
    const int kind = kindOf(i);
    if (!Coff::hasTagNdx(kind) && !Coff::hasEndNdx(kind))
      return false;
    std::uint8_t bytes[syment::sizeInBytes];
    cCoff.cSymbolTbl[i].encode(bytes);
    return (Coff::hasTagNdx(kind) && invalidIndex(readLE32(bytes))) ||
           (Coff::hasEndNdx(kind) && invalidIndex(readLE32(bytes + 12)));
  }

  const Coff &cCoff;
  std::int64_t cLastIndex;
  int cResult = 1;
};

} // namespace

int Coff::verify() const { return Verifier(*this).run(); }
