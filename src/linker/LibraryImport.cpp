// Importing library members: while some external reference of the inputs
// is defined nowhere among them but in a library, the member that defines
// the name that sorts first joins the inputs, one member per pass.
//
// Rather than rebuild the name sets after each member joins, the names
// referenced and not yet defined are kept in order as members join: the
// first of them is the one a rebuilt set would give.
#include "Linker.h"

#include "Archive.h"
#include "Trace.h"

#include <cstdint>
#include <functional>
#include <iostream>
#include <queue>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A symbol's name without a copy; it lives as long as the input does,
// which outlives the import.
std::string_view nameView(const syment &sym, const StringTable &strTbl) {
  std::string_view name;
  if (!Coff::findName(sym, strTbl, name))
    Coff::getName(sym, strTbl); // reports the missing name and ends the run
  return name;
}

// The library, and the member's position in it, that defines a name.
struct Definer {
  std::size_t cArchive;
  std::uint32_t cMember;
};

// What the inputs define and reference, among the names some library
// defines: only those can ever be chosen. Each such name has a state in
// the library that defines it first (where several libraries define a
// name, the first one given keeps it), found with one lookup per library.
class ImportState {
public:
  explicit ImportState(const std::vector<std::unique_ptr<Archive>> &archives)
      : cArchives(archives), cStates(archives.size()) {
    for (std::size_t at = 0; at < archives.size(); ++at)
      cStates[at].assign(archives[at]->definerCount(), kUnseen);
  }

  // Enters the external definitions and references of an object that
  // joined, in symbol order.
  void enterNames(const Coff &coff) {
    for (std::size_t i = 0; i < coff.cSymbolTbl.size(); ++i) {
      if (i < coff.cAuxType.size() && coff.cAuxType[i] != kAuxNone)
        continue;
      const syment &sym = coff.cSymbolTbl[i];
      if (Coff::isExtDef(sym))
        define(nameView(sym, coff.cStringTbl));
      else if (Coff::isExtRef(sym))
        reference(nameView(sym, coff.cStringTbl));
    }
  }

  // The undefined name that sorts first; it is settled from then on, so no
  // name is chosen twice.
  bool takeNext(std::string_view &name, Definer &definer) {
    while (!cUndefined.empty()) {
      const Pending next = cUndefined.top();
      cUndefined.pop();
      std::uint8_t &state = cStates[next.cArchive][next.cNumber];
      if (state == kSettled)
        continue; // defined since it was referenced
      state = kSettled;
      name = next.cName;
      definer = {next.cArchive, next.cMember};
      return true;
    }
    return false;
  }

private:
  enum : std::uint8_t { kUnseen, kUndefined, kSettled };
  // A name referenced and not defined when it was entered.
  struct Pending {
    std::string_view cName;
    std::size_t cArchive;
    std::uint32_t cMember;
    std::uint32_t cNumber;
    bool operator>(const Pending &other) const { return cName > other.cName; }
  };

  // The state of a name some library defines (pending tells where), or
  // null.
  std::uint8_t *stateOf(std::string_view name, Pending &pending) {
    for (std::size_t at = 0; at < cArchives.size(); ++at)
      if (const Archive::Definer *found = cArchives[at]->findDefiner(name)) {
        pending = {name, at, found->cMember, found->cNumber};
        return &cStates[at][found->cNumber];
      }
    return nullptr;
  }
  void define(std::string_view name) {
    Pending pending;
    if (std::uint8_t *state = stateOf(name, pending))
      *state = kSettled;
  }
  void reference(std::string_view name) {
    Pending pending;
    std::uint8_t *state = stateOf(name, pending);
    if (state != nullptr && *state == kUnseen) {
      *state = kUndefined;
      cUndefined.push(pending);
    }
  }

  const std::vector<std::unique_ptr<Archive>> &cArchives;
  std::vector<std::vector<std::uint8_t>> cStates; // by library, name number
  // Undefined names, the first in name order on top; one defined since is
  // skipped when it comes up.
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>>
      cUndefined;
};

} // namespace

int Linker::importLibraryMembers(std::string & /*error*/) {
  if (cArchive.empty())
    return 1;
  ImportState state(cArchive);
  for (const std::unique_ptr<Coff> &input : cCoff)
    state.enterNames(*input);
  const bool trace = traceLevel("Linker::importLibraryMembers") != 0;
  std::string_view name;
  Definer definer{};
  while (state.takeNext(name, definer)) {
    Archive &archive = *cArchive[definer.cArchive];
    // A member joins once, whichever of its names asks for it.
    if (archive.isTaken(definer.cMember))
      continue;
    // Each member joins at most once, so it is moved out, not copied. A
    // member is checked like any object file; the reader and the checker
    // report why.
    std::unique_ptr<Coff> member = archive.takeMemberAt(definer.cMember);
    if (!member || !member->verify())
      return 0;
    if (trace)
      std::cout << "Linker::importLibraryMembers() - imported library '"
                << archive.cName << "', member '" << member->cFileName
                << "' for symbol '" << name << "'." << '\n';
    state.enterNames(*member);
    cCoff.push_back(std::move(member));
  }
  // No later phase reads the libraries: the members left in them give
  // their memory back to the phases that follow.
  cArchive.clear();
  return 1;
}
