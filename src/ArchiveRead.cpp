// Reading a library: its members in file order, each checked against the
// file, and its symbol index with the index's messages.
#include "Archive.h"

#include "ByteOrder.h"
#include "FileBytes.h"
#include "MemberSummary.h"
#include "Messages.h"
#include "Trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <unordered_map>

namespace {

constexpr std::size_t kSizeFieldAt = 268;
constexpr std::size_t kEndFieldAt = 278;

void reportError(const std::string &context, std::ostringstream &text) {
  reportStream(MessageKind::Error, context, text, 0);
}

// Closes the library file on every path out of the reader.
struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

// The image length in a member header's size field, when the field holds
// a decimal number the way writers store one: digits, then at most an
// 'l', then a NUL, a blank or the field's end (what follows that means
// nothing). False for anything else.
bool sizeFieldValue(const std::uint8_t *header, std::uint64_t &sizeInBytes) {
  const std::uint8_t *field = header + kSizeFieldAt;
  const std::size_t fieldSize = kEndFieldAt - kSizeFieldAt;
  std::size_t at = 0;
  std::uint64_t value = 0; // ten digits at most: no overflow
  while (at < fieldSize && field[at] >= '0' && field[at] <= '9')
    value = value * 10 + (field[at++] - '0');
  if (at == 0)
    return false;
  if (at < fieldSize && field[at] == 'l')
    ++at;
  if (at < fieldSize && field[at] != 0 && field[at] != ' ')
    return false;
  sizeInBytes = value;
  return true;
}

// Where a member's image may reach. Its header's size field frames it
// when that is a number that keeps the image inside the file: a member
// whose model lays out to another length (one of the old layout, or with
// padding after its strings) is still followed by the next member. Only
// without such a field is the member read against the rest of the file and
// framed by the length its model gives.
struct MemberFrame {
  bool cByHeader = false;
  std::uint64_t cImageBytes = 0; // the frame, or the rest of the file
};

MemberFrame memberFrame(const FileBytes &bytes, std::uint64_t offset) {
  const std::uint64_t imageAt = offset + kMemberHeaderSizeInBytes;
  MemberFrame frame;
  frame.cImageBytes = imageAt < bytes.size() ? bytes.size() - imageAt : 0;
  std::uint64_t sizeInBytes = 0;
  if (sizeFieldValue(bytes.data() + offset, sizeInBytes) &&
      sizeInBytes <= frame.cImageBytes) {
    frame.cByHeader = true;
    frame.cImageBytes = sizeInBytes;
  }
  return frame;
}

// Opens the library and checks its magic; the whole file in memory (a
// device, with no length of its own, holds no members). False after an
// error report.
bool readLibraryBytes(const std::string &name, FileBytes &bytes) {
  std::ostringstream text;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
  if (!file) {
    text << "Could not open library file '" << name << "' for reading.";
    reportError("Archive::make()", text);
    return false;
  }
  std::uint8_t magic[kArchiveMagicSizeInBytes];
  if (std::fseek(file.get(), 0, SEEK_SET) != 0 ||
      std::fread(magic, 1, sizeof magic, file.get()) != sizeof magic) {
    text << "Could not read archive magic string in library file '" << name
         << "'.";
    reportError("Archive::make()", text);
    return false;
  }
  if (std::memcmp(magic, kArchiveMagic, sizeof magic) != 0) {
    text << "File '" << name << "' is not a valid library file.";
    reportError("Archive::make()", text);
    return false;
  }
  // A file that cannot be read whole, or that changes length while it is
  // read, is taken as one cut short before its magic string: reading on
  // from a shorter image would end the library silently.
  if (!bytes.read(file.get(), 0)) {
    text << "Could not read archive magic string in library file '" << name
         << "'.";
    reportError("Archive::make()", text);
    return false;
  }
  return true;
}

void reportUnbuilt(std::string_view memberName, const std::string &name) {
  std::ostringstream text;
  text << "Could not build member '" << memberName << "' in library file '"
       << name << "'. ";
  reportError("Archive::make()", text);
}

// Walks the members in file order, each found where the one before ends
// (memberFrame): take(offset, imageBytes, modelBytes) takes the member
// whose header is at offset, reading no more than imageBytes of its image,
// and sets the length its model lays out to, or gives false after an
// error report. A trailing piece shorter than a header ends the library
// silently; a member framed by its model that runs past the end does not.
// False after an error report.
template <class Take>
bool walkMembers(const FileBytes &bytes, const std::string &name, Take take) {
  const std::uint64_t length = bytes.size();
  // 64-bit offsets: the members' own sizes move the position forward.
  std::uint64_t offset = kArchiveMagicSizeInBytes;
  while (offset + kMemberHeaderSizeInBytes <= length) {
    const std::uint64_t imageAt = offset + kMemberHeaderSizeInBytes;
    if (imageAt >= length) {
      std::ostringstream text;
      text << "Library file '" << name << "' has a missing member object file.";
      reportError("Archive::make()", text);
      return false;
    }
    const MemberFrame frame = memberFrame(bytes, offset);
    std::uint64_t modelBytes = 0;
    if (!take(offset, frame.cImageBytes, modelBytes))
      return false;
    if (!frame.cByHeader && modelBytes > frame.cImageBytes) {
      // Where the next member would start is not in the file: whatever
      // followed cannot be found.
      reportUnbuilt(Archive::headerNameView(bytes.data() + offset), name);
      return false;
    }
    offset = imageAt + (frame.cByHeader ? frame.cImageBytes : modelBytes);
  }
  return true;
}

// The member at offset read in its turn, reporting whatever is amiss.
std::unique_ptr<Coff> readMemberInTurn(const FileBytes &bytes,
                                       std::uint64_t offset,
                                       std::uint64_t imageBytes,
                                       const std::string &name) {
  const std::uint64_t imageAt = offset + kMemberHeaderSizeInBytes;
  const std::string memberName = Archive::getHeaderName(bytes.data() + offset);
  std::unique_ptr<Coff> member =
      Coff::make(bytes.data() + imageAt, imageBytes, memberName);
  if (!member) {
    reportUnbuilt(memberName, name);
    return nullptr;
  }
  member->cNamedByLibrary = true;
  return member;
}

// A definition as the index sorts it: the first 16 bytes of its name,
// big-endian and zero-padded (a name holds no NUL, so these order as the
// names do), and its number among the definitions. Most names fit, and
// then the sort never looks at the library's bytes.
struct SortKey {
  std::uint64_t cHigh = 0;
  std::uint64_t cLow = 0;
  std::uint32_t cAt = 0;
};

constexpr std::size_t kKeyBytes = 16;

SortKey sortKey(std::string_view name, std::uint32_t at) {
  std::uint8_t bytes[kKeyBytes] = {};
  if (!name.empty())
    std::memcpy(bytes, name.data(), std::min(name.size(), kKeyBytes));
  return {readBE64(bytes), readBE64(bytes + 8), at};
}

// A library's members as scanMembers finds them, in file order.
struct ScannedLibrary {
  std::vector<Archive::MemberImage> cImages;  // they view the bytes
  std::vector<std::unique_ptr<Coff>> cModels; // null where summarized
  // The summaries' external symbols, member after member; the summarized
  // images view them.
  std::vector<MemberSummary::External> cExternals;
};

// The members of a library in file order, with every check, message and
// end of make's walk: each one summarized where its summary stands for it
// (its model null), else read in full (reporting whatever is amiss).
// False after an error report.
bool scanMembers(const std::string &name, const FileBytes &bytes,
                 ScannedLibrary &library) {
  std::vector<Archive::MemberImage> &images = library.cImages;
  std::vector<std::unique_ptr<Coff>> &models = library.cModels;
  std::vector<MemberSummary::External> &listed = library.cExternals;
  images.clear();
  models.clear();
  listed.clear();
  // Where each member's external symbols start in listed; the images view
  // them only once the list no longer grows.
  std::vector<std::size_t> firstListed;
  const bool whole =
      walkMembers(bytes, name,
                  [&](std::uint64_t offset, std::uint64_t imageBytes,
                      std::uint64_t &modelBytes) {
                    const std::uint8_t *header = bytes.data() + offset;
                    Archive::MemberImage image;
                    image.cName = Archive::headerNameView(header);
                    image.cImage = header + kMemberHeaderSizeInBytes;
                    image.cImageBytes = imageBytes;
                    const std::size_t first = listed.size();
                    image.cSummarized =
                        image.cSummary.read(image.cImage, imageBytes, &listed);
                    std::unique_ptr<Coff> model;
                    if (image.cSummarized) {
                      modelBytes = image.cSummary.sizeInBytes();
                    } else {
                      model = readMemberInTurn(bytes, offset, imageBytes, name);
                      if (!model)
                        return false;
                      modelBytes = model->size();
                    }
                    images.push_back(image);
                    models.push_back(std::move(model));
                    firstListed.push_back(first);
                    return true;
                  });
  if (!whole)
    return false;
  for (std::size_t i = 0; i < images.size(); ++i)
    if (images[i].cSummarized)
      images[i].cExternals = listed.data() + firstListed[i];
  return true;
}

struct Definition {
  std::string_view cName;
  Coff *cMember;
};

// A definition of a member found by position.
struct PlacedDefinition {
  std::string_view cName;
  std::uint32_t cMember;
};

// The external definitions in member order, up to the first one whose long
// name is missing from its string table (its symbol is then set).
struct MissingName {
  const Coff *cMember = nullptr;
  const syment *cSymbol = nullptr;
};

// One member's part of collectDefinitions: add(name) for each; false when
// it stopped at a missing name.
template <class Add>
bool collectMemberDefinitions(const Coff &member, Add add,
                              MissingName &missing) {
  const std::vector<syment> &table = member.cSymbolTbl;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i < member.cAuxType.size() && member.cAuxType[i] != kAuxNone)
      continue;
    if (!Coff::isExtDef(table[i]))
      continue;
    std::string_view name;
    if (!Coff::findName(table[i], member.cStringTbl, name)) {
      missing = {&member, &table[i]};
      return false;
    }
    add(name);
  }
  return true;
}

MissingName
collectDefinitions(const std::vector<std::unique_ptr<Coff>> &members,
                   std::vector<Definition> &definitions) {
  MissingName missing;
  for (const auto &member : members) {
    if (!member)
      continue; // taken out by takeMember
    Coff *at = member.get();
    auto add = [&](std::string_view name) {
      definitions.push_back({name, at});
    };
    if (!collectMemberDefinitions(*member, add, missing))
      break;
  }
  return missing;
}

void reportRepeated(std::string_view symbol) {
  std::ostringstream text;
  text << "Symbol '" << symbol << "' has multiple external definitions.";
  reportError("Archive::makeSymbols()", text);
}

// The external definitions of scanned members, in member order, up to the
// first one whose long name is missing (only a model can miss one), and
// their sort keys.
MissingName
collectScannedDefinitions(const ScannedLibrary &library,
                          std::vector<PlacedDefinition> &definitions,
                          std::vector<SortKey> &keys) {
  MissingName missing;
  definitions.clear();
  keys.clear();
  const std::vector<Archive::MemberImage> &images = library.cImages;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto at = static_cast<std::uint32_t>(i);
    const Archive::MemberImage &image = images[i];
    if (image.cSummarized) {
      const std::uint32_t count = image.cSummary.externalCount();
      for (std::uint32_t e = 0; e < count; ++e)
        if (image.cExternals[e].cDefined)
          definitions.push_back({image.cExternals[e].cName, at});
      continue;
    }
    auto add = [&](std::string_view name) {
      definitions.push_back({name, at});
    };
    if (!collectMemberDefinitions(*library.cModels[i], add, missing))
      break;
  }
  keys.reserve(definitions.size());
  for (std::size_t i = 0; i < definitions.size(); ++i)
    keys.push_back(
        sortKey(definitions[i].cName, static_cast<std::uint32_t>(i)));
  return missing;
}

// Reports each repeated name of the definitions (given in member order,
// with their keys), in that order, as makeSymbols does; fills index, when
// given, with the first definition of each name, in name order. False when a
// name repeats.
bool indexDefinitions(const std::vector<PlacedDefinition> &definitions,
                      std::vector<SortKey> &keys,
                      std::vector<Archive::IndexEntry> *index) {
  // Equal keys: equal names, unless either runs on past the key.
  auto compareNames = [&](const SortKey &a, const SortKey &b) {
    if (a.cHigh != b.cHigh)
      return a.cHigh < b.cHigh ? -1 : 1;
    if (a.cLow != b.cLow)
      return a.cLow < b.cLow ? -1 : 1;
    const std::string_view one = definitions[a.cAt].cName;
    const std::string_view other = definitions[b.cAt].cName;
    if (one.size() <= kKeyBytes && other.size() <= kKeyBytes)
      return 0;
    return one.compare(other);
  };
  // Among equal names in member order: the later ones repeat. No two keys
  // are equivalent, so the order is fully given.
  std::sort(keys.begin(), keys.end(), [&](const SortKey &a, const SortKey &b) {
    const int byName = compareNames(a, b);
    return byName != 0 ? byName < 0 : a.cAt < b.cAt;
  });
  std::vector<std::uint32_t> repeats;
  if (index != nullptr) {
    index->clear();
    index->reserve(keys.size());
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k > 0 && compareNames(keys[k - 1], keys[k]) == 0) {
      repeats.push_back(keys[k].cAt);
      continue;
    }
    if (index != nullptr) {
      const PlacedDefinition &definition = definitions[keys[k].cAt];
      index->push_back({definition.cName, definition.cMember});
    }
  }
  std::sort(repeats.begin(), repeats.end());
  for (std::uint32_t at : repeats)
    reportRepeated(definitions[at].cName);
  return repeats.empty();
}

// Reports each definition among externals (in member order) whose name an
// earlier one has already defined, in that order, as makeSymbols does. The
// table keeps each name's first definition, found by its hash.
void reportRepeatedDefinitions(
    const std::vector<MemberSummary::External> &externals) {
  std::size_t count = 0;
  for (const MemberSummary::External &external : externals)
    count += external.cDefined ? 1 : 0;
  if (count == 0 || count >= UINT32_MAX)
    return;
  std::vector<std::string_view> names; // the definitions' names, in order
  names.reserve(count);
  for (const MemberSummary::External &external : externals)
    if (external.cDefined)
      names.push_back(external.cName);
  std::size_t slots = 16;
  while (slots < 2 * count)
    slots *= 2;
  // A slot holds the number of a name's first definition, counted from 1
  // so that an empty slot is 0, beside the top bits of the name's hash:
  // most unequal names part on these, and only equal bits cost a look at
  // the names.
  struct Slot {
    std::uint32_t cHashBits = 0;
    std::uint32_t cNumber = 0;
  };
  std::vector<Slot> table(slots);
  const std::size_t mask = slots - 1;
  const std::hash<std::string_view> hash;
  for (std::uint32_t number = 1; number <= count; ++number) {
    const std::string_view name = names[number - 1];
    const std::size_t nameHash = hash(name);
    const auto hashBits =
        static_cast<std::uint32_t>(std::uint64_t(nameHash) >> 32);
    for (std::size_t probe = nameHash & mask;; probe = (probe + 1) & mask) {
      Slot &slot = table[probe];
      if (slot.cNumber == 0) {
        slot = {hashBits, number};
        break;
      }
      if (slot.cHashBits == hashBits && names[slot.cNumber - 1] == name) {
        reportRepeated(name);
        break;
      }
    }
  }
}

enum class QuickListing { Listed, Failed, Unsure };

// The listing's usual case, where every member reads without a word: the
// entries come from the members' summaries, and the definitions are
// checked for repeats without building or sorting anything. Listed, or
// Failed after the walk's own error report; Unsure, having reported and
// kept nothing, as soon as a member would be read in full (which may have
// a message to give): the full scan then reads it.
QuickListing listFromSummaries(const std::string &name, const FileBytes &bytes,
                               std::vector<Archive::Entry> &entries) {
  entries.clear();
  std::vector<MemberSummary::External> externals;
  bool unsure = false;
  const bool whole = walkMembers(
      bytes, name,
      [&](std::uint64_t offset, std::uint64_t imageBytes,
          std::uint64_t &modelBytes) {
        const std::uint8_t *header = bytes.data() + offset;
        MemberSummary summary;
        if (!summary.read(header + kMemberHeaderSizeInBytes, imageBytes,
                          &externals)) {
          unsure = true;
          return false;
        }
        entries.push_back({Archive::headerNameView(header), summary.timeStamp(),
                           summary.sizeInBytes()});
        modelBytes = summary.sizeInBytes();
        return true;
      });
  if (unsure) {
    entries.clear();
    return QuickListing::Unsure;
  }
  if (!whole)
    return QuickListing::Failed;
  reportRepeatedDefinitions(externals);
  return QuickListing::Listed;
}

} // namespace

std::unique_ptr<Archive> Archive::make(const std::string &name) {
  FileBytes bytes;
  if (!readLibraryBytes(name, bytes))
    return nullptr;
  std::unique_ptr<Archive> archive(new Archive);
  archive->cName = name;
  auto take = [&](std::uint64_t offset, std::uint64_t imageBytes,
                  std::uint64_t &modelBytes) {
    std::unique_ptr<Coff> member =
        readMemberInTurn(bytes, offset, imageBytes, name);
    if (!member)
      return false;
    modelBytes = member->size();
    archive->cMembers.push_back(std::move(member));
    return true;
  };
  if (!walkMembers(bytes, name, take))
    return nullptr;
  archive->makeSymbols();
  return archive;
}

bool Archive::readListing(const std::string &name, Listing &listing) {
  if (!readLibraryBytes(name, listing.cBytes))
    return false;
  switch (listFromSummaries(name, listing.cBytes, listing.cEntries)) {
  case QuickListing::Listed:
    return true;
  case QuickListing::Failed:
    return false;
  case QuickListing::Unsure:
    break;
  }
  ScannedLibrary library;
  if (!scanMembers(name, listing.cBytes, library))
    return false;
  const std::vector<MemberImage> &images = library.cImages;
  std::vector<Entry> &entries = listing.cEntries;
  entries.resize(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    Entry &entry = entries[i];
    entry.cFileName = images[i].cName;
    if (images[i].cSummarized) {
      entry.cTimeStamp = images[i].cSummary.timeStamp();
      entry.cSizeInBytes = images[i].cSummary.sizeInBytes();
    } else {
      entry.cTimeStamp = library.cModels[i]->cFileHdr.f_timdat;
      entry.cSizeInBytes = library.cModels[i]->size();
    }
  }
  std::vector<PlacedDefinition> definitions;
  std::vector<SortKey> keys;
  const MissingName missing =
      collectScannedDefinitions(library, definitions, keys);
  indexDefinitions(definitions, keys, nullptr);
  if (missing.cSymbol != nullptr)
    Coff::getName(*missing.cSymbol, missing.cMember->cStringTbl);
  return true;
}

std::unique_ptr<Archive> Archive::makeForLink(const std::string &name) {
  std::shared_ptr<FileBytes> bytes = std::make_shared<FileBytes>();
  if (!readLibraryBytes(name, *bytes))
    return nullptr;
  ScannedLibrary library;
  if (!scanMembers(name, *bytes, library))
    return nullptr;
  std::unique_ptr<Archive> archive(new Archive);
  archive->cName = name;
  std::vector<PlacedDefinition> definitions;
  std::vector<SortKey> keys;
  const MissingName missing =
      collectScannedDefinitions(library, definitions, keys);
  indexDefinitions(definitions, keys, &archive->cIndex);
  archive->cMembers = std::move(library.cModels);
  archive->cImages = std::move(library.cImages);
  archive->cExternals = std::move(library.cExternals);
  archive->cBytes = std::move(bytes);
  // After the repeats, as makeSymbols has it.
  if (missing.cSymbol != nullptr)
    Coff::getName(*missing.cSymbol, missing.cMember->cStringTbl);
  if (traceLevel(traceRegister("Archive::makeSymbols")) != 0) {
    std::cout << "  Symbols: " << '\n';
    for (const IndexEntry &entry : archive->cIndex)
      std::cout << "    '" << entry.cName << "' -> "
                << archive->cImages[entry.cMember].cName << '\n';
  }
  return archive;
}

std::vector<Archive::IndexEntry> Archive::linkIndex() const {
  if (cBytes)
    return cIndex;
  std::unordered_map<const Coff *, std::uint32_t> positions;
  for (std::size_t i = 0; i < cMembers.size(); ++i)
    if (cMembers[i])
      positions.emplace(cMembers[i].get(), static_cast<std::uint32_t>(i));
  std::vector<IndexEntry> index;
  index.reserve(cSymbols.size());
  const auto gone = static_cast<std::uint32_t>(cMembers.size());
  for (const auto &entry : cSymbols) {
    const auto found = positions.find(entry.second);
    index.push_back(
        {entry.first, found != positions.end() ? found->second : gone});
  }
  return index;
}

const Archive::MemberImage *Archive::unbuilt(std::size_t at) const {
  if (at >= cImages.size() || !cImages[at].cSummarized)
    return nullptr;
  return &cImages[at];
}

bool Archive::buildMember(std::size_t at) {
  if (at >= cImages.size() || !cImages[at].cSummarized)
    return at < cMembers.size() && cMembers[at] != nullptr;
  const MemberImage &image = cImages[at];
  const std::string memberName(image.cName);
  std::unique_ptr<Coff> member =
      Coff::make(image.cImage, image.cImageBytes, memberName);
  if (!member) {
    reportUnbuilt(memberName, cName);
    return false;
  }
  member->cNamedByLibrary = true;
  cMembers[at] = std::move(member);
  cImages[at].cSummarized = false;
  return true;
}

int Archive::makeSymbols() {
  cSymbols.clear();
  int result = 1;
  std::vector<Definition> definitions;
  const MissingName missing = collectDefinitions(cMembers, definitions);
  // Sorted by name, member order kept among equal names: the index fills
  // from its end, and the later definitions of a name are the repeats,
  // reported in member order.
  std::vector<std::size_t> order(definitions.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) {
                     return definitions[a].cName < definitions[b].cName;
                   });
  std::vector<std::size_t> repeats;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Definition &definition = definitions[order[k]];
    if (k > 0 && definitions[order[k - 1]].cName == definition.cName) {
      repeats.push_back(order[k]);
      continue;
    }
    cSymbols.emplace_hint(cSymbols.end(), std::string(definition.cName),
                          definition.cMember);
  }
  std::sort(repeats.begin(), repeats.end());
  for (std::size_t at : repeats) {
    reportRepeated(definitions[at].cName);
    result = 0;
  }
  // After the repeats before it, the missing name is reported and ends
  // the program, as a walk in member order would have it.
  if (missing.cSymbol != nullptr)
    Coff::getName(*missing.cSymbol, missing.cMember->cStringTbl);
  if (traceLevel(traceRegister("Archive::makeSymbols")) != 0) {
    std::cout << "  Symbols: " << '\n';
    for (const auto &entry : cSymbols)
      std::cout << "    '" << entry.first << "' -> " << entry.second->cFileName
                << '\n';
  }
  return result;
}
