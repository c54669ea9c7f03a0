// Reading a library: its members in file order, each checked against the
// file, and its symbol index with the index's messages.
#include "Archive.h"

#include "ByteOrder.h"
#include "FileBytes.h"
#include "Messages.h"
#include "Trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

MemberFrame memberFrame(const std::uint8_t *header, std::uint64_t offset,
                        std::uint64_t length) {
  const std::uint64_t imageAt = offset + kMemberHeaderSizeInBytes;
  MemberFrame frame;
  frame.cImageBytes = imageAt < length ? length - imageAt : 0;
  std::uint64_t sizeInBytes = 0;
  if (sizeFieldValue(header, sizeInBytes) && sizeInBytes <= frame.cImageBytes) {
    frame.cByHeader = true;
    frame.cImageBytes = sizeInBytes;
  }
  return frame;
}

void reportUnreadable(const std::string &name) {
  std::ostringstream text;
  text << "Could not read archive magic string in library file '" << name
       << "'.";
  reportError("Archive::make()", text);
}

// A library's bytes as its walk asks for them. A regular file is read
// forward through one window that is reused, so a walk that keeps nothing
// of the bytes never has the whole file in memory at once; anything else,
// and a library whose members are read again later, is read whole.
class LibraryBytes {
public:
  // Opens the library and checks its magic; false after an error report.
  bool open(const std::string &name, bool whole);
  std::uint64_t size() const { return cLength; }
  // The count bytes at offset (inside size()), valid until the next call;
  // null when the file no longer holds them.
  const std::uint8_t *at(std::uint64_t offset, std::uint64_t count);
  // Whether the file still ends where it did when opened.
  bool endsAsOpened();
  std::shared_ptr<const FileBytes> whole() const { return cWhole; }

private:
  std::unique_ptr<std::FILE, FileCloser> cFile;
  std::shared_ptr<FileBytes> cWhole;
  std::uint64_t cLength = 0;
  std::vector<std::uint8_t> cWindow;
  std::uint64_t cWindowAt = 0;
  std::uint64_t cWindowBytes = 0;
};

// Windows of this size read a library of small members in few calls while
// staying in the caches.
constexpr std::uint64_t kWindowSizeInBytes = 256 * 1024;

bool LibraryBytes::open(const std::string &name, bool whole) {
  std::ostringstream text;
  cFile.reset(std::fopen(name.c_str(), "rb"));
  if (!cFile) {
    text << "Could not open library file '" << name << "' for reading.";
    reportError("Archive::make()", text);
    return false;
  }
  std::uint8_t magic[kArchiveMagicSizeInBytes];
  if (std::fseek(cFile.get(), 0, SEEK_SET) != 0 ||
      std::fread(magic, 1, sizeof magic, cFile.get()) != sizeof magic) {
    reportUnreadable(name);
    return false;
  }
  if (std::memcmp(magic, kArchiveMagic, sizeof magic) != 0) {
    text << "File '" << name << "' is not a valid library file.";
    reportError("Archive::make()", text);
    return false;
  }
  struct stat info;
  const int descriptor = fileno(cFile.get());
  if (!whole && descriptor >= 0 && fstat(descriptor, &info) == 0 &&
      S_ISREG(info.st_mode)) {
    cLength = static_cast<std::uint64_t>(info.st_size);
    // Shorter than the magic just read: the file changed meanwhile.
    if (cLength >= sizeof magic)
      return true;
    reportUnreadable(name);
    return false;
  }
  // A file that cannot be read whole, or that changes length while it is
  // read, is taken as one cut short before its magic string: reading on
  // from a shorter image would end the library silently.
  cWhole = std::make_shared<FileBytes>();
  if (!cWhole->read(cFile.get(), 0)) {
    reportUnreadable(name);
    return false;
  }
  cLength = cWhole->size();
  return true;
}

const std::uint8_t *LibraryBytes::at(std::uint64_t offset,
                                     std::uint64_t count) {
  if (cWhole)
    return cWhole->data() + offset;
  if (offset >= cWindowAt && offset + count <= cWindowAt + cWindowBytes)
    return cWindow.data() + (offset - cWindowAt);
  const std::uint64_t wanted =
      std::min(std::max(count, kWindowSizeInBytes), cLength - offset);
  if (cWindow.size() < wanted)
    cWindow.resize(wanted);
  cWindowAt = offset;
  cWindowBytes = 0;
  while (cWindowBytes < wanted) {
    const ssize_t got =
        pread(fileno(cFile.get()), cWindow.data() + cWindowBytes,
              wanted - cWindowBytes, static_cast<off_t>(offset + cWindowBytes));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      cWindowBytes = 0;
      return nullptr;
    }
    cWindowBytes += static_cast<std::uint64_t>(got);
  }
  return cWindowBytes >= count ? cWindow.data() : nullptr;
}

bool LibraryBytes::endsAsOpened() {
  if (cWhole)
    return true;
  std::uint8_t beyond;
  ssize_t got;
  do
    got = pread(fileno(cFile.get()), &beyond, 1, static_cast<off_t>(cLength));
  while (got < 0 && errno == EINTR);
  return got == 0;
}

void reportUnbuilt(std::string_view memberName, const std::string &name) {
  std::ostringstream text;
  text << "Could not build member '" << memberName << "' in library file '"
       << name << "'. ";
  reportError("Archive::make()", text);
}

// Walks the members in file order, each found where the one before ends
// (memberFrame): take(offset, member, imageBytes, modelBytes) takes the
// member whose header is at offset (member: the header's bytes, the image
// after them), reading no more than imageBytes of its image, and sets the
// length its model lays out to, or gives false after an error report. A
// trailing piece shorter than a header ends the library silently; a
// member framed by its model that runs past the end does not. A file that
// changes while it is walked reads as one cut short before its magic
// string. False after an error report.
template <class Take>
bool walkMembers(LibraryBytes &bytes, const std::string &name, Take take) {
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
    const std::uint8_t *header = bytes.at(offset, kMemberHeaderSizeInBytes);
    if (header == nullptr)
      break;
    const MemberFrame frame = memberFrame(header, offset, length);
    const std::uint8_t *member =
        bytes.at(offset, kMemberHeaderSizeInBytes + frame.cImageBytes);
    if (member == nullptr)
      break;
    std::uint64_t modelBytes = 0;
    if (!take(offset, member, frame.cImageBytes, modelBytes))
      return false;
    if (!frame.cByHeader && modelBytes > frame.cImageBytes) {
      // Where the next member would start is not in the file: whatever
      // followed cannot be found.
      reportUnbuilt(Archive::headerNameView(member), name);
      return false;
    }
    offset = imageAt + (frame.cByHeader ? frame.cImageBytes : modelBytes);
  }
  if (offset + kMemberHeaderSizeInBytes <= length || !bytes.endsAsOpened()) {
    reportUnreadable(name);
    return false;
  }
  return true;
}

// The member (its header's bytes, the image after them) read in its turn,
// reporting whatever is amiss.
std::unique_ptr<Coff> readMemberInTurn(const std::uint8_t *bytes,
                                       std::uint64_t imageBytes,
                                       const std::string &name,
                                       Coff::Parts parts) {
  const std::string memberName = Archive::getHeaderName(bytes);
  std::unique_ptr<Coff> member = Coff::make(bytes + kMemberHeaderSizeInBytes,
                                            imageBytes, memberName, parts);
  if (!member) {
    reportUnbuilt(memberName, name);
    return nullptr;
  }
  member->cNamedByLibrary = true;
  return member;
}

// An external definition and the position of the member that gives it.
struct Definition {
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
  for (std::size_t at = 0; at < members.size(); ++at) {
    if (!members[at])
      continue; // taken out by takeMember
    auto add = [&](std::string_view name) {
      definitions.push_back({name, static_cast<std::uint32_t>(at)});
    };
    if (!collectMemberDefinitions(*members[at], add, missing))
      break;
  }
  return missing;
}

void reportRepeated(std::string_view symbol) {
  std::ostringstream text;
  text << "Symbol '" << symbol << "' has multiple external definitions.";
  reportError("Archive::makeSymbols()", text);
}

using FirstDefiners = std::unordered_map<std::string_view, Archive::Definer>;

// The first definition of each name, in member order, numbered in that
// order; every later one is reported as a repeat, in member order. After
// them a name missing from its string table is reported and ends the
// program, as a walk in member order would have it. 0 when a name repeats.
int checkDefinitions(const std::vector<Definition> &definitions,
                     const MissingName &missing, FirstDefiners &first) {
  first.reserve(definitions.size());
  int result = 1;
  for (const Definition &definition : definitions) {
    const Archive::Definer definer{definition.cMember,
                                   static_cast<std::uint32_t>(first.size())};
    if (!first.emplace(definition.cName, definer).second) {
      reportRepeated(definition.cName);
      result = 0;
    }
  }
  if (missing.cSymbol != nullptr)
    Coff::getName(*missing.cSymbol, missing.cMember->cStringTbl);
  return result;
}

int checkDefinitions(const std::vector<std::unique_ptr<Coff>> &members,
                     FirstDefiners &first) {
  std::vector<Definition> definitions;
  definitions.reserve(members.size());
  const MissingName missing = collectDefinitions(members, definitions);
  return checkDefinitions(definitions, missing, first);
}

// Every member of a library in file order, each read (Coff::make) where
// the one before ends with the parts partsOf(image, imageBytes) gives and
// handed to keep; images, when given, gets where each image lies. False
// after an error report.
template <class PartsOf, class Keep>
bool readMembers(LibraryBytes &bytes, const std::string &name, PartsOf partsOf,
                 Keep keep, std::vector<Archive::MemberImage> *images) {
  auto take = [&](std::uint64_t offset, const std::uint8_t *at,
                  std::uint64_t imageBytes, std::uint64_t &modelBytes) {
    const Coff::Parts parts =
        partsOf(at + kMemberHeaderSizeInBytes, imageBytes);
    std::unique_ptr<Coff> member =
        readMemberInTurn(at, imageBytes, name, parts);
    if (!member)
      return false;
    const bool listed = parts == Coff::Parts::Listing;
    modelBytes = listed ? member->cListedSize : member->size();
    keep(std::move(member));
    if (images != nullptr)
      images->push_back({offset, imageBytes, listed});
    return true;
  };
  return walkMembers(bytes, name, take);
}

// What a link keeps of a member until it imports it: a listing, unless
// the image is of the old layout, whose every read reports the missing
// optional header (the reader's test of the layout, on the file header).
Coff::Parts linkParts(const std::uint8_t *image, std::uint64_t imageBytes) {
  if (imageBytes < filehdr::sizeInBytes)
    return Coff::Parts::Listing; // the header read fails either way
  return filehdr::decode(image).f_opthdr == kOptHdrSizeInBytes
             ? Coff::Parts::Listing
             : Coff::Parts::All;
}

} // namespace

std::unique_ptr<Archive> Archive::make(const std::string &name,
                                       Coff::Parts parts) {
  LibraryBytes bytes;
  if (!bytes.open(name, false))
    return nullptr;
  std::unique_ptr<Archive> archive(new Archive);
  archive->cName = name;
  auto partsOf = [parts](const std::uint8_t *, std::uint64_t) { return parts; };
  auto keep = [&](std::unique_ptr<Coff> member) {
    archive->cMembers.push_back(std::move(member));
  };
  if (!readMembers(bytes, name, partsOf, keep, nullptr))
    return nullptr;
  if (parts == Coff::Parts::Listing) {
    // Nothing looks names up in a listing: its definitions are checked,
    // and no index is built.
    FirstDefiners first;
    checkDefinitions(archive->cMembers, first);
  } else {
    archive->makeSymbols();
  }
  return archive;
}

bool Archive::list(const std::string &name, std::vector<ListedMember> &rows) {
  LibraryBytes bytes;
  if (!bytes.open(name, false))
    return false;
  // Each member's model is dropped once its row and its definitions are
  // kept: the names go one after another into one text, each ending at
  // ends[i]; only a member with a missing name stays, to report it.
  std::string names;
  std::vector<Definition> definitions;
  std::vector<std::size_t> ends;
  std::unique_ptr<Coff> missingIn;
  MissingName missing;
  auto keep = [&](std::unique_ptr<Coff> member) {
    const auto position = static_cast<std::uint32_t>(rows.size());
    rows.push_back(
        {member->cFileName, member->cListedSize, member->cFileHdr.f_timdat});
    auto add = [&](std::string_view name) {
      names.append(name);
      ends.push_back(names.size());
      definitions.push_back({std::string_view(), position});
    };
    if (!missingIn && !collectMemberDefinitions(*member, add, missing))
      missingIn = std::move(member);
  };
  auto partsOf = [](const std::uint8_t *, std::uint64_t) {
    return Coff::Parts::Listing;
  };
  if (!readMembers(bytes, name, partsOf, keep, nullptr))
    return false;
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const std::size_t from = i == 0 ? 0 : ends[i - 1];
    definitions[i].cName = std::string_view(names).substr(from, ends[i] - from);
  }
  FirstDefiners first;
  checkDefinitions(definitions, missing, first);
  return true;
}

std::unique_ptr<Archive> Archive::makeForLink(const std::string &name) {
  // The members imported are read again: the bytes stay whole.
  LibraryBytes bytes;
  if (!bytes.open(name, true))
    return nullptr;
  std::unique_ptr<Archive> archive(new Archive);
  archive->cName = name;
  auto keep = [&](std::unique_ptr<Coff> member) {
    archive->cMembers.push_back(std::move(member));
  };
  if (!readMembers(bytes, name, linkParts, keep, &archive->cImages))
    return nullptr;
  archive->cBytes = bytes.whole();
  archive->indexForLink();
  return archive;
}

void Archive::indexForLink() { checkDefinitions(cMembers, cDefiners); }

const Archive::Definer *Archive::findDefiner(std::string_view name) const {
  const auto found = cDefiners.find(name);
  return found == cDefiners.end() ? nullptr : &found->second;
}

std::unique_ptr<Coff> Archive::takeMemberAt(std::size_t position) {
  std::unique_ptr<Coff> member = std::move(cMembers[position]);
  if (!member || position >= cImages.size() || !cImages[position].cListed)
    return member;
  const MemberImage &image = cImages[position];
  std::unique_ptr<Coff> whole =
      readMemberInTurn(cBytes->data() + image.cHeaderAt, image.cImageBytes,
                       cName, Coff::Parts::All);
  // The index's names view the listing.
  cTaken.push_back(std::move(member));
  return whole;
}

std::vector<Archive::IndexEntry> Archive::linkIndex() const {
  std::vector<IndexEntry> index;
  index.reserve(cDefiners.size());
  for (const auto &entry : cDefiners)
    index.push_back({entry.first, entry.second.cMember});
  std::sort(index.begin(), index.end(),
            [](const IndexEntry &one, const IndexEntry &other) {
              return one.cName < other.cName;
            });
  return index;
}

int Archive::makeSymbols() {
  cSymbols.clear();
  FirstDefiners first;
  const int result = checkDefinitions(cMembers, first);
  // Sorted first, the index fills from its end.
  std::vector<std::pair<std::string_view, Coff *>> sorted;
  sorted.reserve(first.size());
  for (const auto &entry : first)
    sorted.emplace_back(entry.first, cMembers[entry.second.cMember].get());
  // By name alone: the names differ, and a pair's order would compare
  // each two names twice.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto &one, const auto &other) {
              return one.first < other.first;
            });
  for (const auto &entry : sorted)
    cSymbols.emplace_hint(cSymbols.end(), std::string(entry.first),
                          entry.second);
  if (traceLevel(traceRegister("Archive::makeSymbols")) != 0) {
    std::cout << "  Symbols: " << '\n';
    for (const auto &entry : cSymbols)
      std::cout << "    '" << entry.first << "' -> " << entry.second->cFileName
                << '\n';
  }
  cDefiners = std::move(first);
  return result;
}
