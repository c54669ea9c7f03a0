// Symbols after placement: section-relative values and line addresses move
// with their input's piece of the section, the string tables of all inputs
// merge into one, and every external reference takes the value of its one
// definition (or the start of the section it names).
#include "Linker.h"

#include "Assert.h"
#include "ByteOrder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

const char *const kModule = "linker";

// Index of the entry after a symbol and its auxiliary entries.
std::size_t nextSymbol(const std::vector<syment> &table, std::size_t index) {
  return index + 1 + table[index].n_numaux;
}

} // namespace

Linker::PlaceIndex Linker::buildPlaceIndex() const {
  PlaceIndex places;
  places.reserve(cScnMem.size());
  // Both maps are in name order: the types are met walking along.
  auto type = cScnType.begin();
  for (const auto &entry : cScnMem) {
    Place place;
    place.memory = entry.second;
    if (place.memory != nullptr) {
      const auto &allocated = place.memory->allocated();
      const auto at = allocated.find(entry.first);
      if (at != allocated.end() && at->second.isAllocated())
        place.range = &at->second;
    }
    while (type != cScnType.end() && type->first < entry.first)
      ++type;
    if (type != cScnType.end() && type->first == entry.first)
      place.type = type->second;
    places.emplace(entry.first, place);
  }
  return places;
}

std::uint32_t Linker::loadStartOf(const PlaceIndex &places, InputIndex input,
                                  const std::string &secName) const {
  const auto found = places.find(secName);
  ORV_ASSERT(found != places.end(), kModule);
  return loadStartOf(found->second, input, secName);
}

std::uint32_t Linker::loadStartOf(const Place &place, InputIndex input,
                                  const std::string &secName) const {
  std::uint32_t loadStart = 0;
  std::uint32_t sizeInBytes = 0;
  if (place.range != nullptr &&
      place.range->findLoad(input, loadStart, sizeInBytes))
    return loadStart;
  // Not loaded: the memory model refuses it.
  return place.memory->getLoadStart(input, secName);
}

Linker::SectionDeltas Linker::sectionDeltas(InputIndex input,
                                            const PlaceIndex &places) const {
  const Coff &coff = *cCoff[input];
  SectionDeltas deltas;
  deltas.reserve(coff.cScnNum.size());
  for (const auto &number : coff.cScnNum) {
    const std::string &name = number.second;
    const auto hdr = coff.cScnHdr.find(name);
    const auto place = places.find(name);
    ORV_ASSERT(hdr != coff.cScnHdr.end() && place != places.end(), kModule);
    // Unsigned arithmetic: a piece may load below its declared address.
    const std::uint32_t loadStart = loadStartOf(place->second, input, name);
    deltas.push_back({number.first, loadStart - hdr->second.s_paddr,
                      place->second.type == kScnTypeCode});
  }
  return deltas;
}

namespace {

// The delta of a section number, or null when the input has no such
// section. Deltas are in section-number order.
const std::uint32_t *findDelta(const Linker::SectionDeltas &deltas,
                               int number) {
  const auto found =
      std::lower_bound(deltas.begin(), deltas.end(), number,
                       [](const Linker::SectionDelta &entry, int key) {
                         return entry.number < key;
                       });
  return found != deltas.end() && found->number == number ? &found->delta
                                                          : nullptr;
}

} // namespace

int Linker::relocateSymbols(const PlaceIndex &places,
                            std::vector<SectionDeltas> &allDeltas,
                            std::string & /*error*/) {
  allDeltas.clear();
  allDeltas.reserve(cCoff.size());
  for (InputIndex input = 0; input < cCoff.size(); ++input) {
    allDeltas.push_back(sectionDeltas(input, places));
    const SectionDeltas &deltas = allDeltas.back();
    std::vector<syment> &table = cCoff[input]->cSymbolTbl;
    for (std::size_t i = 0; i < table.size(); i = nextSymbol(table, i)) {
      syment &sym = table[i];
      if (!Coff::needsRelocation(sym))
        continue;
      if (const std::uint32_t *delta = findDelta(deltas, sym.n_scnum))
        sym.n_value += *delta;
    }
  }
  return 1;
}

int Linker::relocateLineInfo(const std::vector<SectionDeltas> &allDeltas,
                             std::string & /*error*/) {
  ORV_ASSERT(allDeltas.size() == cCoff.size(), kModule);

  for (InputIndex input = 0; input < cCoff.size(); ++input) {
    Coff &coff = *cCoff[input];
    if (coff.cLineNum.empty())
      continue;
    // One delta per section, in the order of cScnNum.
    auto delta = allDeltas[input].begin();
    for (const auto &number : coff.cScnNum) {
      const SectionDelta &section = *delta++;
      if (!section.isCode)
        continue; // data line numbers keep their addresses
      const auto lines = coff.cLineNum.find(number.second);
      if (lines == coff.cLineNum.end())
        continue;
      for (coff_lineno &line : lines->second)
        line.l_paddr += section.delta;
    }
  }
  return 1;
}

namespace {

using Moves = std::pair<const Linker::StringMove *, const Linker::StringMove *>;

// The move of the string at a name offset of the input's table (moves in
// offset order), or null when the table holds no string there.
const Linker::StringMove *findMove(const Moves &moves, std::uint32_t offset) {
  const Linker::StringMove *found =
      std::lower_bound(moves.first, moves.second, offset,
                       [](const Linker::StringMove &move, std::uint32_t key) {
                         return move.oldOffset < key;
                       });
  return found != moves.second && found->oldOffset == offset ? found : nullptr;
}

// Whether sym is a ".file" symbol; move is that of its long name, if any.
bool isFileSymbol(const syment &sym, const Linker::StringMove *move) {
  if (!sym.hasLongName())
    return std::memcmp(sym._n_name, ".file", 6) == 0;
  return move != nullptr && move->text == ".file";
}

// A string's place in ascending byte order: its first 16 bytes as two
// big-endian numbers (zero-padded; strings hold no NUL, so padding sorts
// first), the rest compared only on a tie. Most names fit in the numbers:
// at 4,000 objects the merge takes 100 M instructions, 194 M with a plain
// string sort (7% of the whole link).
struct SortKey {
  std::uint64_t high;
  std::uint64_t low;
  std::uint32_t number; // of the move whose string this is
};

// The numbers of moves in ascending order of their strings.
std::vector<SortKey>
sortedStrings(const std::vector<Linker::StringMove> &moves) {
  std::vector<SortKey> keys;
  keys.reserve(moves.size());
  for (std::uint32_t number = 0; number < moves.size(); ++number) {
    const std::string_view text = moves[number].text;
    std::uint8_t bytes[16] = {};
    std::memcpy(bytes, text.data(), std::min<std::size_t>(text.size(), 16));
    keys.push_back({readBE64(bytes), readBE64(bytes + 8), number});
  }
  auto rest = [&](const SortKey &key) {
    const std::string_view text = moves[key.number].text;
    return text.size() > 16 ? text.substr(16) : std::string_view();
  };
  std::sort(keys.begin(), keys.end(), [&](const SortKey &a, const SortKey &b) {
    if (a.high != b.high)
      return a.high < b.high;
    if (a.low != b.low)
      return a.low < b.low;
    return rest(a) < rest(b);
  });
  return keys;
}

} // namespace

int Linker::mergeStringTbls(std::string & /*error*/) {
  // Ascending string order; equal strings of different inputs share one
  // offset. Each input then learns, per old offset, its string's merged
  // offset, so rewriting its records needs no string comparison. The moves
  // of all inputs lie in one list, input after input.
  const std::size_t inputs = cCoff.size();
  std::vector<std::size_t> firstMove(inputs + 1, 0);
  std::vector<StringMove> moves;
  std::size_t bytes = 0; // of all tables: room for the merged one
  for (InputIndex input = 0; input < inputs; ++input) {
    firstMove[input] = moves.size();
    const StringTable &strings = cCoff[input]->cStringTbl;
    bytes += strings.cBytes.size();
    strings.forEach([&](std::uint32_t offset, std::string_view text) {
      moves.push_back({offset, 0, text});
    });
  }
  firstMove[inputs] = moves.size();

  // Sorted, equal strings lie side by side: each enters the table once,
  // where the first of them is met.
  StringTable &table = cOutput.cStringTbl;
  table.clear();
  table.cBytes.reserve(bytes);
  const StringMove *last = nullptr;
  for (const SortKey &key : sortedStrings(moves)) {
    StringMove &move = moves[key.number];
    move.newOffset = last != nullptr && last->text == move.text
                         ? last->newOffset
                         : table.add(move.text);
    last = &move;
  }

  for (InputIndex input = 0; input < inputs; ++input)
    replaceStringTbl(*cCoff[input], moves.data() + firstMove[input],
                     firstMove[input + 1] - firstMove[input]);
  return 1;
}

int Linker::replaceStringTbl(Coff &coff, const StringMove *first,
                             std::size_t count) {
  const Moves moves{first, first + count};
  // A name offset the table lacks goes to Coff::getName, which reports it.
  for (auto &entry : coff.cScnHdr) {
    scnhdr &hdr = entry.second;
    if (!Coff::hasLongName(hdr))
      continue;
    if (const StringMove *move = findMove(moves, hdr.nameOffset()))
      hdr.setNameOffset(move->newOffset);
    else
      Coff::getName(hdr, coff.cStringTbl);
  }

  std::vector<syment> &table = coff.cSymbolTbl;
  for (std::size_t i = 0; i < table.size(); i = nextSymbol(table, i)) {
    syment &sym = table[i];
    const StringMove *move =
        sym.hasLongName() ? findMove(moves, sym.nameOffset()) : nullptr;
    if (sym.hasLongName() && move == nullptr)
      Coff::getName(sym, coff.cStringTbl);
    // The source name of ".file" lives in its auxiliary entry, when one
    // really follows.
    if (isFileSymbol(sym, move) && i + 1 < table.size() &&
        Coff::auxType(sym) == kAuxFile) {
      aux_file aux = readAux<aux_file>(table[i + 1]);
      if (const StringMove *source = findMove(moves, aux.x_offset)) {
        aux.x_offset = source->newOffset;
        writeAux(table[i + 1], aux);
      } else {
        Coff::getName(aux, coff.cStringTbl);
      }
    }
    // Every long name moves, ".file" too: a stale offset would name the
    // symbol after some other string of the merged table.
    if (move != nullptr)
      sym.setNameOffset(move->newOffset);
  }

  // Only the input's own strings, at their merged offsets: every name this
  // input's records hold is among them, and no input carries a copy of the
  // whole merged table.
  StringTable::Renumbering renumbering;
  renumbering.reserve(count);
  for (const StringMove *move = first; move != moves.second; ++move)
    renumbering.emplace_back(move->newOffset, move->oldOffset);
  coff.cStringTbl.renumber(std::move(renumbering));
  return 1;
}

syment Linker::linkerSymbol(const std::string &name, std::uint32_t value) {
  syment sym;
  Coff::setName(sym, StringTable(), name); // fits inline
  sym.n_value = value;
  sym.n_scnum = kScnNumUndefined;
  sym.n_sclass = kClassExternal;
  return sym;
}

int Linker::buildExtSymDef(std::string &error) {
  // Every definition in the order a walk over the inputs meets it (the
  // linker's own symbols come first), every name read before any is
  // entered: a name the string table lacks is reported before a repeat.
  std::vector<std::pair<std::string_view, syment *>> all{{"_cinit", &cInitSym}};
  if (cStackDescSet) {
    const auto held = cScnMem.find(cStackScnName);
    ORV_ASSERT(held != cScnMem.end(), kModule);
    const Memory &memory = *held->second;
    cStackSym = linkerSymbol("_stack", memory.getSectionStart(cStackScnName));
    cStkSizeSym = linkerSymbol(
        "_stksize",
        static_cast<std::uint32_t>(memory.getSectionSize(cStackScnName)));
    all.emplace_back("_stack", &cStackSym);
    all.emplace_back("_stksize", &cStkSizeSym);
  }
  for (const auto &coff : cCoff) {
    std::vector<syment> &table = coff->cSymbolTbl;
    for (std::size_t i = 0; i < table.size(); i = nextSymbol(table, i)) {
      if (!Coff::isExtDef(table[i]))
        continue;
      std::string_view name;
      if (!Coff::findName(table[i], coff->cStringTbl, name))
        Coff::getName(table[i], coff->cStringTbl); // reports, ends the run
      all.emplace_back(name, &table[i]);
    }
  }
  cExtSymDef.clear();
  cExtSymDef.reserve(all.size());
  for (const auto &definition : all)
    if (!cExtSymDef.insert(definition).second) {
      error = "symbol '" + std::string(definition.first) +
              "' has multiple definitions.";
      return 0;
    }
  return 1;
}

int Linker::resolveExternals(std::string &error) {
  for (const auto &coff : cCoff) {
    std::vector<syment> &table = coff->cSymbolTbl;
    for (std::size_t i = 0; i < table.size(); i = nextSymbol(table, i)) {
      syment &sym = table[i];
      if (!Coff::isExtRef(sym))
        continue;
      std::string_view name;
      if (!Coff::findName(sym, coff->cStringTbl, name))
        Coff::getName(sym, coff->cStringTbl); // reports, ends the run
      if (name.empty() || name[0] != '.') {
        const auto def = cExtSymDef.find(name);
        if (def == cExtSymDef.end()) {
          error = "could not resolve symbol '" + std::string(name) +
                  "' in file '" + coff->cFileName + "'.";
          return 0;
        }
        sym.n_value = def->second->n_value;
        continue;
      }
      // ".name" refers to the start of section "name".
      const std::string secName(name.substr(1));
      const auto held = cScnMem.find(secName);
      if (cScnSize.count(secName) == 0 || held == cScnMem.end()) {
        error = "could not resolve section reference '" + secName +
                "' in file '" + coff->cFileName + "'.";
        return 0;
      }
      sym.n_value = held->second->getSectionStart(secName);
    }
  }
  return 1;
}
