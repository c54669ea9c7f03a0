// Importing library members: while some external reference of the inputs
// is defined nowhere among them but in a library, the member that defines
// the name that sorts first joins the inputs, one member per pass.
//
// Only names some library defines can ever be chosen, so the import works
// on those alone: each gets a number in the names' sort order. A pass then
// only pops the lowest number from a heap of the names referenced and not
// yet defined; the member chosen in each pass is the same as when the
// names themselves are compared.
#include "Linker.h"

#include "Archive.h"
#include "Assert.h"
#include "Trace.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string_view>
#include <unordered_map>

namespace {

using NameId = std::uint32_t;
constexpr NameId kNoName = ~NameId(0);

// A symbol's name without a copy; it lives as long as the input does,
// which outlives the import.
std::string_view nameView(const syment &sym, const StringTable &strTbl) {
  std::string_view name;
  if (!Coff::findName(sym, strTbl, name))
    Coff::getName(sym, strTbl); // reports the missing name and ends the run
  return name;
}

// Calls visit(name, defined) for each external definition and reference
// of the object, in symbol order.
template <class Visit> void forEachExternal(const Coff &coff, Visit visit) {
  for (std::size_t i = 0; i < coff.cSymbolTbl.size(); ++i) {
    if (i < coff.cAuxType.size() && coff.cAuxType[i] != kAuxNone)
      continue;
    const syment &sym = coff.cSymbolTbl[i];
    if (Coff::isExtDef(sym))
      visit(nameView(sym, coff.cStringTbl), true);
    else if (Coff::isExtRef(sym))
      visit(nameView(sym, coff.cStringTbl), false);
  }
}

// Every name the libraries define, each once, with the first library in
// the order given that defines it and that library's member for it. The
// numbers follow std::string order, so comparing numbers compares names.
class LibraryNames {
public:
  explicit LibraryNames(const std::vector<std::unique_ptr<Archive>> &archives) {
    mergeIndexes(archives);
    cIds.reserve(cNames.size());
    for (NameId id = 0; id < cNames.size(); ++id)
      cIds.emplace(cNames[id], id);
  }

  std::size_t size() const { return cNames.size(); }
  std::string_view name(NameId id) const { return cNames[id]; }
  std::size_t archiveOf(NameId id) const { return cArchiveOf[id]; }
  // The position in its library of the member that defines the name.
  std::uint32_t memberOf(NameId id) const { return cMemberOf[id]; }

  // The name's number, or kNoName when no library defines it.
  NameId find(std::string_view name) const {
    const auto found = cIds.find(name);
    return found == cIds.end() ? kNoName : found->second;
  }

private:
  // The libraries' indexes merged in name order; where several libraries
  // define a name, the first one given keeps it.
  void mergeIndexes(const std::vector<std::unique_ptr<Archive>> &archives) {
    using Index = std::vector<Archive::IndexEntry>;
    struct Head {
      Index::const_iterator at;
      Index::const_iterator end;
      std::size_t archive;
    };
    auto later = [](const Head &one, const Head &other) {
      const int order = one.at->cName.compare(other.at->cName);
      return order != 0 ? order > 0 : one.archive > other.archive;
    };
    std::vector<Index> indexes;
    indexes.reserve(archives.size());
    std::size_t total = 0;
    std::vector<Head> heads;
    for (std::size_t at = 0; at < archives.size(); ++at) {
      indexes.push_back(archives[at]->linkIndex());
      const Index &index = indexes.back();
      total += index.size();
      if (!index.empty())
        heads.push_back({index.begin(), index.end(), at});
    }
    ORV_ASSERT(total < kNoName, "LibraryImport");
    cNames.reserve(total);
    cArchiveOf.reserve(total);
    cMemberOf.reserve(total);
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      Head &head = heads.back();
      // One library's names all differ; only another's can repeat one.
      if (cNames.empty() || cArchiveOf.back() == head.archive ||
          cNames.back() != head.at->cName) {
        cNames.push_back(head.at->cName);
        cArchiveOf.push_back(static_cast<std::uint32_t>(head.archive));
        cMemberOf.push_back(head.at->cMember);
      }
      if (++head.at == head.end)
        heads.pop_back();
      else
        std::push_heap(heads.begin(), heads.end(), later);
    }
  }

  std::vector<std::string_view> cNames; // as the libraries' indexes view
  std::vector<std::uint32_t> cArchiveOf;
  std::vector<std::uint32_t> cMemberOf;
  std::unordered_map<std::string_view, NameId> cIds;
};

// What the inputs define and reference, among the names some library
// defines, and which library members have joined.
class ImportState {
public:
  ImportState(const std::vector<std::unique_ptr<Archive>> &archives,
              const std::vector<std::unique_ptr<Coff>> &inputs)
      : cArchives(archives), cNames(archives), cSettled(cNames.size(), 0),
        cPending(cNames.size(), 0) {
    std::size_t total = 0;
    for (const std::unique_ptr<Archive> &archive : archives) {
      cFirstMember.push_back(static_cast<std::uint32_t>(total));
      total += archive->cMembers.size();
    }
    ORV_ASSERT(total < kNoMember, "LibraryImport");
    cMembers.reserve(total);
    for (const std::unique_ptr<Archive> &archive : archives)
      for (std::size_t at = 0; at < archive->cMembers.size(); ++at)
        cMembers.push_back(archive->cMembers[at] != nullptr ? kPresent
                                                            : kAbsent);
    for (const std::unique_ptr<Coff> &input : inputs)
      enterNames(*input);
  }

  // The undefined name that sorts first among those some library defines;
  // it is settled from then on, so no name is chosen twice.
  bool takeNext(NameId &id) {
    while (!cCandidates.empty()) {
      std::pop_heap(cCandidates.begin(), cCandidates.end(),
                    std::greater<NameId>());
      id = cCandidates.back();
      cCandidates.pop_back();
      // Candidates defined after they came in stay in the heap until here.
      if (!cSettled[id]) {
        cSettled[id] = 1;
        return true;
      }
    }
    return false;
  }

  // Enters what an object that joined defines and references.
  void enterNames(const Coff &coff) {
    forEachExternal(coff, [&](std::string_view name, bool defined) {
      const NameId id = cNames.find(name);
      if (id == kNoName)
        return;
      if (defined) {
        cSettled[id] = 1;
      } else if (!cSettled[id] && !cPending[id]) {
        cPending[id] = 1;
        cCandidates.push_back(id);
        std::push_heap(cCandidates.begin(), cCandidates.end(),
                       std::greater<NameId>());
      }
    });
  }

  std::string_view name(NameId id) const { return cNames.name(id); }
  Archive &archiveOf(NameId id) const {
    return *cArchives[cNames.archiveOf(id)];
  }
  std::uint32_t positionOf(NameId id) const { return cNames.memberOf(id); }

  // Whether the member that the name's library index names can join: not
  // when it is no longer in its library (nothing can be taken for it).
  bool present(NameId id) const {
    const std::uint32_t at = memberAt(id);
    return at != kNoMember && cMembers[at] != kAbsent;
  }
  // Marks the name's member as joined; false when it had joined before,
  // whichever of its names asked for it.
  bool join(NameId id) {
    char &member = cMembers[memberAt(id)];
    if (member == kJoined)
      return false;
    member = kJoined;
    return true;
  }

private:
  static constexpr std::uint32_t kNoMember = ~std::uint32_t(0);
  static constexpr char kAbsent = 0; // taken out of its library before
  static constexpr char kPresent = 1;
  static constexpr char kJoined = 2;

  std::uint32_t memberAt(NameId id) const {
    const std::size_t archive = cNames.archiveOf(id);
    if (cNames.memberOf(id) >= cArchives[archive]->cMembers.size())
      return kNoMember;
    return cFirstMember[archive] + cNames.memberOf(id);
  }

  const std::vector<std::unique_ptr<Archive>> &cArchives;
  LibraryNames cNames;
  std::vector<char> cSettled; // defined by an input, or chosen
  std::vector<char> cPending; // has been a candidate
  // Referenced, undefined; lowest number (first name) on top. A name
  // settled after it came in is skipped when it comes out.
  std::vector<NameId> cCandidates;
  // Every library's members, in order, each library's from its first.
  std::vector<char> cMembers;
  std::vector<std::uint32_t> cFirstMember;
};

void traceImport(const Archive &archive, const Coff &member,
                 std::string_view symbol) {
  std::cout << "Linker::importLibraryMembers() - imported library '"
            << archive.cName << "', member '" << member.cFileName
            << "' for symbol '" << symbol << "'." << '\n';
}

} // namespace

int Linker::importLibraryMembers(std::string & /*error*/) {
  if (cArchive.empty())
    return 1;
  ImportState state(cArchive, cCoff);
  const bool trace = traceLevel("Linker::importLibraryMembers") != 0;
  NameId id = 0;
  while (state.takeNext(id)) {
    if (!state.present(id))
      return 0;
    if (!state.join(id))
      continue;
    Archive &archive = state.archiveOf(id);
    const std::uint32_t position = state.positionOf(id);
    // Each member joins at most once, so it is moved out, not copied.
    std::unique_ptr<Coff> member = archive.takeMemberAt(position);
    // A member is checked like any object file; the reader and the checker
    // report why.
    if (!member || !member->verify())
      return 0;
    if (trace)
      traceImport(archive, *member, state.name(id));
    state.enterNames(*member);
    cCoff.push_back(std::move(member));
  }
  // No later phase reads the libraries: the members left in them give
  // their memory back to the phases that follow.
  cArchive.clear();
  return 1;
}
