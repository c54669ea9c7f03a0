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
#include <unordered_map>

namespace {

constexpr std::size_t kSizeFieldAt = 268;
constexpr std::size_t kEndFieldAt = 278;

void reportError(const std::string &context, const std::string &text) {
  report(MessageKind::Error, context, text, 0);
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
  reportError("Archive::make()",
              "Could not read archive magic string in library file '" + name +
                  "'.");
}

// The walk reads a library of small members in few calls while staying in
// the caches; a member taken later is read with the few after it, which a
// link taking members in file order takes next.
constexpr std::uint64_t kWalkWindowSizeInBytes = 256 * 1024;
constexpr std::uint64_t kTakeWindowSizeInBytes = 16 * 1024;

} // namespace

// A library's bytes as its walks ask for them. A regular file is read
// through one window that is reused, so the library is never in memory
// whole; anything else is read whole.
class LibraryBytes {
public:
  // Opens the library and checks its magic; false after an error report.
  bool open(const std::string &name);
  std::uint64_t size() const { return cLength; }
  // The count bytes at offset (inside size()), valid until the next call;
  // null when the file no longer holds them. A window read for them holds
  // at least ahead bytes, as far as the file goes.
  const std::uint8_t *at(std::uint64_t offset, std::uint64_t count,
                         std::uint64_t ahead);
  // Whether the file still ends where it did when opened.
  bool endsAsOpened();

private:
  std::unique_ptr<std::FILE, FileCloser> cFile;
  FileBytes cWhole;
  bool cReadWhole = false;
  std::uint64_t cLength = 0;
  std::vector<std::uint8_t> cWindow;
  std::uint64_t cWindowAt = 0;
  std::uint64_t cWindowBytes = 0;
};

bool LibraryBytes::open(const std::string &name) {
  cFile.reset(std::fopen(name.c_str(), "rb"));
  if (!cFile) {
    reportError("Archive::make()",
                "Could not open library file '" + name + "' for reading.");
    return false;
  }
  std::uint8_t magic[kArchiveMagicSizeInBytes];
  if (std::fseek(cFile.get(), 0, SEEK_SET) != 0 ||
      std::fread(magic, 1, sizeof magic, cFile.get()) != sizeof magic) {
    reportUnreadable(name);
    return false;
  }
  if (std::memcmp(magic, kArchiveMagic, sizeof magic) != 0) {
    reportError("Archive::make()",
                "File '" + name + "' is not a valid library file.");
    return false;
  }
  struct stat info;
  const int descriptor = fileno(cFile.get());
  if (descriptor >= 0 && fstat(descriptor, &info) == 0 &&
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
  cReadWhole = true;
  if (!cWhole.read(cFile.get(), 0)) {
    reportUnreadable(name);
    return false;
  }
  cLength = cWhole.size();
  return true;
}

const std::uint8_t *LibraryBytes::at(std::uint64_t offset, std::uint64_t count,
                                     std::uint64_t ahead) {
  if (cReadWhole)
    return cWhole.data() + offset;
  if (offset >= cWindowAt && offset + count <= cWindowAt + cWindowBytes)
    return cWindow.data() + (offset - cWindowAt);
  const std::uint64_t wanted =
      std::min(std::max(count, ahead), cLength - offset);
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
  if (cReadWhole)
    return true;
  std::uint8_t beyond;
  ssize_t got;
  do
    got = pread(fileno(cFile.get()), &beyond, 1, static_cast<off_t>(cLength));
  while (got < 0 && errno == EINTR);
  return got == 0;
}

namespace {

void reportUnbuilt(std::string_view memberName, const std::string &name) {
  reportError("Archive::make()", "Could not build member '" +
                                     std::string(memberName) +
                                     "' in library file '" + name + "'. ");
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
      reportError("Archive::make()", "Library file '" + name +
                                         "' has a missing member object file.");
      return false;
    }
    const std::uint8_t *header =
        bytes.at(offset, kMemberHeaderSizeInBytes, kWalkWindowSizeInBytes);
    if (header == nullptr)
      break;
    const MemberFrame frame = memberFrame(header, offset, length);
    const std::uint8_t *member =
        bytes.at(offset, kMemberHeaderSizeInBytes + frame.cImageBytes,
                 kWalkWindowSizeInBytes);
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
  const std::string memberName(Archive::headerNameView(bytes));
  std::unique_ptr<Coff> member = Coff::make(bytes + kMemberHeaderSizeInBytes,
                                            imageBytes, memberName, parts);
  if (!member) {
    reportUnbuilt(memberName, name);
    return nullptr;
  }
  member->cNamedByLibrary = true;
  return member;
}

// The external definitions of a library in member order, their names one
// after another in one text, up to the first one whose long name is missing
// from its string table (kept to be reported).
struct Definitions {
  std::string cText;
  std::vector<std::uint32_t> cEnds;    // of each name in cText
  std::vector<std::uint32_t> cMembers; // the position of its member
  bool cMissing = false;
  syment cMissingSymbol{};
  StringTable cMissingTable;

  void add(const Coff &member, std::uint32_t position) {
    const std::vector<syment> &table = member.cSymbolTbl;
    for (std::size_t i = 0; i < table.size() && !cMissing; ++i) {
      if (i < member.cAuxType.size() && member.cAuxType[i] != kAuxNone)
        continue;
      if (!Coff::isExtDef(table[i]))
        continue;
      std::string_view name;
      if (!Coff::findName(table[i], member.cStringTbl, name)) {
        cMissing = true;
        cMissingSymbol = table[i];
        cMissingTable = member.cStringTbl;
        return;
      }
      cText.append(name);
      cEnds.push_back(static_cast<std::uint32_t>(cText.size()));
      cMembers.push_back(position);
    }
  }
};

using FirstDefiners = std::unordered_map<std::string_view, Archive::Definer>;

// The first definition of each name (its view into text, which holds
// definitions' names), numbered in member order; every later one is
// reported as a repeat, in member order. After them a name missing from
// its string table is reported and ends the program, as a walk in member
// order would have it. 0 when a name repeats.
int checkDefinitions(const Definitions &definitions, std::string_view text,
                     FirstDefiners &first) {
  first.reserve(definitions.cEnds.size());
  int result = 1;
  std::uint32_t from = 0;
  for (std::size_t i = 0; i < definitions.cEnds.size(); ++i) {
    const std::string_view name =
        text.substr(from, definitions.cEnds[i] - from);
    from = definitions.cEnds[i];
    const Archive::Definer definer{definitions.cMembers[i],
                                   static_cast<std::uint32_t>(first.size())};
    if (!first.emplace(name, definer).second) {
      reportError("Archive::makeSymbols()",
                  "Symbol '" + std::string(name) +
                      "' has multiple external definitions.");
      result = 0;
    }
  }
  if (definitions.cMissing)
    Coff::getName(definitions.cMissingSymbol, definitions.cMissingTable);
  return result;
}

// Every member of a library in file order, each read (Coff::make) where
// the one before ends with the parts partsOf(image, imageBytes) gives and
// handed to keep(member, parts, offset, imageBytes). False after an error
// report.
template <class PartsOf, class Keep>
bool readMembers(LibraryBytes &bytes, const std::string &name, PartsOf partsOf,
                 Keep keep) {
  auto take = [&](std::uint64_t offset, const std::uint8_t *at,
                  std::uint64_t imageBytes, std::uint64_t &modelBytes) {
    const Coff::Parts parts =
        partsOf(at + kMemberHeaderSizeInBytes, imageBytes);
    std::unique_ptr<Coff> member =
        readMemberInTurn(at, imageBytes, name, parts);
    if (!member)
      return false;
    modelBytes =
        parts == Coff::Parts::Listing ? member->cListedSize : member->size();
    keep(std::move(member), parts, offset, imageBytes);
    return true;
  };
  return walkMembers(bytes, name, take);
}

// What a link reads of a member until it imports it: a listing, unless
// the image is of the old layout, whose every read reports the missing
// optional header.
Coff::Parts linkParts(const std::uint8_t *image, std::uint64_t imageBytes) {
  if (imageBytes < filehdr::sizeInBytes)
    return Coff::Parts::Listing; // the header read fails either way
  return filehdr::decode(image).isOldLayout() ? Coff::Parts::All
                                              : Coff::Parts::Listing;
}

Coff::Parts listingParts(const std::uint8_t *, std::uint64_t) {
  return Coff::Parts::Listing;
}

} // namespace

// Here, where the open library's type is complete.
Archive::Archive() = default;

Archive::~Archive() = default;

Archive::Archive(const Archive &other) { *this = other; }

Archive &Archive::operator=(const Archive &other) {
  if (this == &other)
    return *this;
  cName = other.cName;
  cMembers.clear();
  for (const std::unique_ptr<Coff> &member : other.cMembers)
    cMembers.emplace_back(member ? new Coff(*member) : nullptr);
  makeSymbols();
  return *this;
}

std::unique_ptr<Archive> Archive::make(const std::string &name) {
  LibraryBytes bytes;
  if (!bytes.open(name))
    return nullptr;
  std::unique_ptr<Archive> archive(new Archive);
  archive->cName = name;
  auto partsOf = [](const std::uint8_t *, std::uint64_t) {
    return Coff::Parts::All;
  };
  auto keep = [&](std::unique_ptr<Coff> member, Coff::Parts, std::uint64_t,
                  std::uint64_t) {
    archive->cMembers.push_back(std::move(member));
  };
  if (!readMembers(bytes, name, partsOf, keep))
    return nullptr;
  archive->makeSymbols();
  return archive;
}

bool Archive::list(const std::string &name, std::vector<ListedMember> &rows) {
  LibraryBytes bytes;
  if (!bytes.open(name))
    return false;
  // Each member's listing is dropped once its row and its definitions are
  // kept. Every member takes at least its header and a file header: room
  // for the most rows the file can hold is reserved, not touched.
  rows.reserve(bytes.size() /
               (kMemberHeaderSizeInBytes + filehdr::sizeInBytes));
  Definitions definitions;
  auto keep = [&](std::unique_ptr<Coff> member, Coff::Parts, std::uint64_t,
                  std::uint64_t) {
    definitions.add(*member, static_cast<std::uint32_t>(rows.size()));
    rows.push_back({std::move(member->cFileName), member->cListedSize,
                    member->cFileHdr.f_timdat});
  };
  if (!readMembers(bytes, name, listingParts, keep))
    return false;
  FirstDefiners first;
  checkDefinitions(definitions, definitions.cText, first);
  return true;
}

std::unique_ptr<Archive> Archive::makeForLink(const std::string &name) {
  std::unique_ptr<Archive> archive(new Archive);
  archive->cBytes.reset(new LibraryBytes);
  if (!archive->cBytes->open(name))
    return nullptr;
  archive->cName = name;
  // A member is kept only when it was read whole; the rest are read again
  // when taken.
  Definitions definitions;
  auto keep = [&](std::unique_ptr<Coff> member, Coff::Parts parts,
                  std::uint64_t offset, std::uint64_t imageBytes) {
    definitions.add(*member,
                    static_cast<std::uint32_t>(archive->cMembers.size()));
    if (parts == Coff::Parts::Listing)
      member.reset();
    archive->cMembers.push_back(std::move(member));
    archive->cImages.push_back({offset, imageBytes, false});
  };
  if (!readMembers(*archive->cBytes, name, linkParts, keep))
    return nullptr;
  archive->cDefinedNames = std::move(definitions.cText);
  checkDefinitions(definitions, archive->cDefinedNames, archive->cDefiners);
  return archive;
}

const Archive::Definer *Archive::findDefiner(std::string_view name) const {
  const auto found = cDefiners.find(name);
  return found == cDefiners.end() ? nullptr : &found->second;
}

std::unique_ptr<Coff> Archive::takeMemberAt(std::size_t position) {
  MemberImage &image = cImages[position];
  if (image.cTaken)
    return nullptr;
  image.cTaken = true;
  if (cMembers[position])
    return std::move(cMembers[position]);
  const std::uint8_t *bytes =
      cBytes->at(image.cHeaderAt, kMemberHeaderSizeInBytes + image.cImageBytes,
                 kTakeWindowSizeInBytes);
  if (bytes == nullptr) {
    reportUnreadable(cName);
    return nullptr;
  }
  return readMemberInTurn(bytes, image.cImageBytes, cName, Coff::Parts::All);
}

int Archive::makeSymbols() {
  cSymbols.clear();
  Definitions definitions;
  for (std::size_t at = 0; at < cMembers.size(); ++at)
    if (cMembers[at]) // not taken out
      definitions.add(*cMembers[at], static_cast<std::uint32_t>(at));
  FirstDefiners first;
  const int result = checkDefinitions(definitions, definitions.cText, first);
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
  return result;
}
