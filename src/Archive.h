// An object library: "!<arch>\n", then per member a 280-byte header and the
// member's COFF image. The file has no symbol index; it is rebuilt from the
// members' symbol tables whenever the library is read (cSymbols, by
// makeSymbols).
//
// Member header: name (256 bytes: base name, '/', blanks), date (12 bytes:
// f_timdat as "%ul", byte 267 always 0), size (10 bytes: image length as
// "%ul", byte 277 always 0), end (0x60 0x0A).
#pragma once

#include "Coff.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class LibraryBytes;

constexpr char kArchiveMagic[] = "!<arch>\n";
constexpr std::size_t kArchiveMagicSizeInBytes = 8;
constexpr std::size_t kMemberHeaderSizeInBytes = 280;

class Archive {
public:
  Archive();
  Archive(const Archive &other);
  Archive &operator=(const Archive &other);
  ~Archive();

  // Reads a library, its members whole; null after an error report.
  static std::unique_ptr<Archive> make(const std::string &name);
  // Reads a library for a link, which needs a member whole only when it
  // imports it: every member is checked as make checks it but read as a
  // listing and dropped (one of the old layout is kept whole: its read
  // reports the missing optional header, which a second read would
  // repeat); the link's index (findDefiner) is built and the library stays
  // open for takeMemberAt.
  static std::unique_ptr<Archive> makeForLink(const std::string &name);

  // What a listing shows of a member: its stored name, the length its
  // model lays out to and its time stamp.
  struct ListedMember {
    std::string cName;
    std::uint32_t cSizeInBytes;
    std::uint32_t cTimeStamp;
  };
  // Reads a library with make's messages, keeping only each member's row.
  // False after an error report.
  static bool list(const std::string &name, std::vector<ListedMember> &rows);

  // A link's index entry for a name: the position in cMembers of the first
  // member that defines it, and the name's number among the library's
  // names (0 up).
  struct Definer {
    std::uint32_t cMember;
    std::uint32_t cNumber;
  };
  // Of a library read by makeForLink.
  const Definer *findDefiner(std::string_view name) const;
  std::size_t definerCount() const { return cDefiners.size(); }
  // The member at position, whole, out of a library read by makeForLink:
  // a member read as a listing is read again, with nothing to report that
  // its first read did not. Null when it was taken before, or after the
  // reader's report.
  std::unique_ptr<Coff> takeMemberAt(std::size_t position);
  bool isTaken(std::size_t position) const { return cImages[position].cTaken; }

  // Writes the library to cName; the old file survives any failure.
  // Members whose headers no longer match their layout (old-layout objects
  // among them) are laid out first, keeping their time stamps.
  int write();
  // A member whose headers no longer describe its bytes (one stored in the
  // old layout) would be written damaged: lays it out, keeping its time
  // stamp.
  static void layOutIfStale(Coff &member);
  // Rebuilds cSymbols; 0 (after an error per name) when a name is defined
  // by more than one member, the first member keeping it.
  int makeSymbols();
  // A copy of the member that defines the symbol, or null.
  std::unique_ptr<Coff> getMember(const std::string &symbol) const;
  void print(std::ostream &out) const;

  // The name a member is stored under: a name read from a library exactly
  // as its header gave it, else the file name without directory and
  // without an ".o" extension.
  static std::string storedName(const Coff &member);
  // The name a member is matched and extracted by: its file name (or the
  // name its header gave it) without directory and without an ".o"
  // extension. A name like "a.b" stays as it is.
  static std::string memberName(const Coff &member);
  static std::string memberName(const std::string &fileName);

  // Member header fields, on a buffer of kMemberHeaderSizeInBytes.
  static void setHeaderName(std::uint8_t *header, const std::string &name);
  static void setHeaderDate(std::uint8_t *header, std::uint32_t timeStamp);
  static void setHeaderSize(std::uint8_t *header, std::uint32_t sizeInBytes);
  static void setHeaderEnd(std::uint8_t *header);
  static std::string_view headerNameView(const std::uint8_t *header);

  std::string cName; // the library's file name
  // In file order; for a link, only those read whole, until taken.
  std::vector<std::unique_ptr<Coff>> cMembers;
  std::map<std::string, Coff *> cSymbols; // symbol -> defining member

private:
  // Where a member lies in the library (its header's offset and the bytes
  // its image may reach).
  struct MemberImage {
    std::uint64_t cHeaderAt;
    std::uint64_t cImageBytes;
    bool cTaken;
  };

  // Kept by makeForLink (a copy is of the members alone): the open
  // library, where each member lies in it, and the definitions' names,
  // which the index views.
  std::unique_ptr<LibraryBytes> cBytes;
  std::vector<MemberImage> cImages;
  std::string cDefinedNames;
  std::unordered_map<std::string_view, Definer> cDefiners;
};
