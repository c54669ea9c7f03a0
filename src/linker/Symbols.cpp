// Symbols after placement: section-relative values and line addresses move
// with their input's piece of the section, the string tables of all inputs
// merge into one, and every external reference takes the value of its one
// definition (or the start of the section it names).
#include "Linker.h"

#include "Assert.h"
#include "ByteOrder.h"
#include "TextSortKey.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>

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
  for (const auto &entry : cScnMem) {
    Place place;
    place.memory = entry.second;
    if (place.memory != nullptr) {
      const auto &allocated = place.memory->allocated();
      const auto at = allocated.find(entry.first);
      if (at != allocated.end() && at->second.isAllocated())
        place.range = &at->second;
    }
    places.emplace(entry.first, place);
  }
  return places;
}

std::uint32_t Linker::loadStartOf(const PlaceIndex &places, InputIndex input,
                                  const std::string &secName) const {
  const auto found = places.find(secName);
  ORV_ASSERT(found != places.end(), kModule);
  const Place *place = &found->second;
  std::uint32_t loadStart = 0;
  std::uint32_t sizeInBytes = 0;
  if (place->range != nullptr &&
      place->range->findLoad(input, loadStart, sizeInBytes))
    return loadStart;
  // Not loaded: the memory model refuses it.
  return place->memory->getLoadStart(input, secName);
}

Linker::SectionDeltas Linker::sectionDeltas(InputIndex input,
                                            const PlaceIndex &places) const {
  const Coff &coff = *cCoff[input];
  SectionDeltas deltas;
  deltas.reserve(coff.cScnNum.size());
  for (const auto &number : coff.cScnNum) {
    const std::string &name = number.second;
    const auto hdr = coff.cScnHdr.find(name);
    ORV_ASSERT(hdr != coff.cScnHdr.end() && places.count(name) != 0, kModule);
    // Unsigned arithmetic: a piece may load below its declared address.
    const std::uint32_t loadStart = loadStartOf(places, input, name);
    deltas.emplace_back(number.first, loadStart - hdr->second.s_paddr);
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
                       [](const std::pair<int, std::uint32_t> &entry, int key) {
                         return entry.first < key;
                       });
  return found != deltas.end() && found->first == number ? &found->second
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
    const SectionDeltas &deltas = allDeltas[input];
    for (const auto &number : coff.cScnNum) {
      const auto type = cScnType.find(number.second);
      if (type == cScnType.end() || type->second != kScnTypeCode)
        continue; // data line numbers keep their addresses
      const auto lines = coff.cLineNum.find(number.second);
      if (lines == coff.cLineNum.end())
        continue;
      const std::uint32_t delta = *findDelta(deltas, number.first);
      for (coff_lineno &line : lines->second)
        line.l_paddr += delta;
    }
  }
  return 1;
}

namespace {

// One input's moves, in offset order.
struct Moves {
  const Linker::StringMove *begin;
  const Linker::StringMove *end;
};

// The move of the string at a name offset of the input's table, or null
// when the table holds no string there.
const Linker::StringMove *findMove(const Moves &moves, std::uint32_t offset) {
  // Offsets above INT_MAX cannot be keys of a string table.
  if (offset > 0x7FFFFFFFu)
    return nullptr;
  const int key = static_cast<int>(offset);
  const Linker::StringMove *found = std::lower_bound(
      moves.begin, moves.end, key,
      [](const Linker::StringMove &move, int k) { return move.oldOffset < k; });
  return found != moves.end && found->oldOffset == key ? found : nullptr;
}

// Whether sym is a ".file" symbol; move is that of its long name, if any.
bool isFileSymbol(const syment &sym, const Linker::StringMove *move) {
  if (!sym.hasLongName())
    return std::memcmp(sym._n_name, ".file", 6) == 0;
  return move != nullptr && std::string_view(*move->text) == ".file";
}

// Re-keys the input's strings at their merged offsets. The moves are in
// the table's order, so each entry is taken from its front; the strings
// of an input mostly ascend with their offsets, so each is entered last.
void rekeyStrings(Coff &coff, const Moves &moves) {
  std::map<int, std::string> ownTable;
  for (const Linker::StringMove *move = moves.begin; move != moves.end;
       ++move) {
    ORV_ASSERT(!coff.cStringTbl.empty() &&
                   coff.cStringTbl.begin()->first == move->oldOffset,
               kModule);
    auto node = coff.cStringTbl.extract(coff.cStringTbl.begin());
    node.key() = static_cast<int>(move->newOffset);
    ownTable.insert(ownTable.end(), std::move(node));
  }
  coff.cStringTbl = std::move(ownTable);
}

// Kept over a std::sort of the strings: that took the N = 4000 link from
// 0.80 to 0.91 s (14%). A string of some input as the merge sorts it. Its key
// and length tell it whole when it is no longer than the key: only longer
// strings with equal keys are compared themselves.
struct RankedString {
  std::uint64_t high; // the key: the first bytes, as TextSortKey has them
  std::uint64_t low;
  std::uint32_t length;
  std::uint32_t move; // in the list of moves, which holds the string
};

constexpr std::size_t kKeyBytes = 16;

RankedString rankedString(const std::string &text, std::size_t move) {
  const TextSortKey key{std::string_view(text)};
  return RankedString{key.high, key.low,
                      static_cast<std::uint32_t>(text.size()),
                      static_cast<std::uint32_t>(move)};
}

// std::string's order; textOfA and textOfB give the strings themselves,
// asked only when keys and lengths do not decide.
template <class TextOfA, class TextOfB>
bool rankedLess(const RankedString &a, const RankedString &b, TextOfA textOfA,
                TextOfB textOfB) {
  if (a.high != b.high)
    return a.high < b.high;
  if (a.low != b.low)
    return a.low < b.low;
  if (a.length <= kKeyBytes && b.length <= kKeyBytes)
    return a.length < b.length; // the shorter is a prefix of the other
  return textOfA() < textOfB();
}

template <class TextOfA, class TextOfB>
bool sameRankedText(const RankedString &a, const RankedString &b,
                    TextOfA textOfA, TextOfB textOfB) {
  return a.high == b.high && a.low == b.low && a.length == b.length &&
         (a.length <= kKeyBytes || textOfA() == textOfB());
}

} // namespace

int Linker::mergeStringTbls(std::string & /*error*/) {
  // Ascending string order; equal strings of different inputs share one
  // offset. The 4 bytes before the first string hold the table's length.
  // The strings of all inputs are sorted together, each with a key of its
  // first bytes read while its input is walked, so that most comparisons
  // touch no string; equal strings then lie side by side. Each input then
  // learns, per old offset, its string's merged offset, so rewriting its
  // records needs no string comparison. The moves of all inputs lie in
  // one list, input after input.
  const std::size_t inputs = cCoff.size();
  std::vector<std::size_t> firstMove(inputs + 1, 0);
  for (InputIndex input = 0; input < inputs; ++input)
    firstMove[input + 1] = firstMove[input] + cCoff[input]->cStringTbl.size();
  const std::size_t count = firstMove.back();
  std::vector<StringMove> moves;
  moves.reserve(count);
  std::vector<RankedString> order;
  order.reserve(count);
  for (InputIndex input = 0; input < inputs; ++input)
    for (const auto &entry : cCoff[input]->cStringTbl) {
      order.push_back(rankedString(entry.second, moves.size()));
      moves.push_back({entry.first, 0, &entry.second});
    }
  auto textOf = [&](const RankedString &ranked) {
    return [&]() -> const std::string & { return *moves[ranked.move].text; };
  };
  std::sort(order.begin(), order.end(),
            [&](const RankedString &a, const RankedString &b) {
              return rankedLess(a, b, textOf(a), textOf(b));
            });

  // Each string is made from its key where that holds it whole: only
  // longer strings are read again.
  std::map<int, std::string> &table = cOutput.cStringTbl;
  table.clear();
  std::uint32_t offset = 4;
  for (auto ranked = order.begin(); ranked != order.end(); ++ranked) {
    const bool first = ranked == order.begin();
    if (first || !sameRankedText(ranked[-1], *ranked, textOf(ranked[-1]),
                                 textOf(*ranked))) {
      if (!first)
        offset += ranked[-1].length + 1;
      std::string &text =
          table
              .emplace_hint(table.end(), std::piecewise_construct,
                            std::forward_as_tuple(static_cast<int>(offset)),
                            std::forward_as_tuple(ranked->length, '\0'))
              ->second;
      if (ranked->length > kKeyBytes)
        text = textOf(*ranked)();
      else
        for (std::uint32_t i = 0; i < ranked->length; ++i)
          text[i] =
              static_cast<char>(i < 8 ? ranked->high >> (56 - 8 * i)
                                      : ranked->low >> (56 - 8 * (i - 8)));
    }
    moves[ranked->move].newOffset = offset;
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
  // whole merged table. The entries are re-keyed, not copied.
  rekeyStrings(coff, moves);
  return 1;
}

namespace {

void makeLinkerSymbol(syment &sym, const std::string &name,
                      std::uint32_t value) {
  sym = syment();
  Coff::setName(sym, std::map<int, std::string>(), name); // fits inline
  sym.n_value = value;
  sym.n_scnum = kScnNumUndefined;
  sym.n_type = 0;
  sym.n_sclass = kClassExternal;
  sym.n_numaux = 0;
}

} // namespace

int Linker::buildExtSymDef(std::string &error) {
  // Every definition in the order a walk over the inputs meets it (the
  // linker's own symbols come first), every name read before any is
  // entered: a name the string table lacks is reported before a repeat.
  std::vector<std::pair<std::string_view, syment *>> all{{"_cinit", &cInitSym}};
  if (cStackDescSet) {
    const auto held = cScnMem.find(cStackScnName);
    ORV_ASSERT(held != cScnMem.end(), kModule);
    const Memory &memory = *held->second;
    makeLinkerSymbol(cStackSym, "_stack",
                     memory.getSectionStart(cStackScnName));
    makeLinkerSymbol(
        cStkSizeSym, "_stksize",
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
