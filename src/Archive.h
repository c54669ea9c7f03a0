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

class FileBytes;

constexpr char kArchiveMagic[] = "!<arch>\n";
constexpr std::size_t kArchiveMagicSizeInBytes = 8;
constexpr std::size_t kMemberHeaderSizeInBytes = 280;

class Archive {
public:
  Archive();
  Archive(const Archive &other);
  Archive &operator=(const Archive &other);
  ~Archive();

  // Reads a library, its members with the parts given; null after an
  // error report. A listing (Parts::Listing) gets no symbol index: its
  // definitions are checked with makeSymbols' messages, and makeSymbols
  // builds the index when one is wanted.
  static std::unique_ptr<Archive> make(const std::string &name,
                                       Coff::Parts parts = Coff::Parts::All);
  // Reads a library for a link, which needs a member whole only when it
  // imports it: every member is checked as make checks it but kept as a
  // listing (one of the old layout whole: its read reports the missing
  // optional header, which a second read would repeat), the symbol index
  // is built, and the library's bytes stay for takeMemberAt.
  static std::unique_ptr<Archive> makeForLink(const std::string &name);

  // What a listing shows of a member: its stored name, the length its
  // model lays out to and its time stamp.
  struct ListedMember {
    std::string cName;
    std::uint32_t cSizeInBytes;
    std::uint32_t cTimeStamp;
  };
  // Reads a library as make with Parts::Listing does, with the same
  // messages, keeping only each member's row. False after an error report.
  static bool list(const std::string &name, std::vector<ListedMember> &rows);

  // Where a member lies in the library's bytes (its header's offset and
  // the bytes its image may reach), and whether cMembers holds its listing.
  struct MemberImage {
    std::uint64_t cHeaderAt = 0;
    std::uint64_t cImageBytes = 0;
    bool cListed = false;
  };

  // An index entry by place: a name and the position in cMembers of the
  // first member that defines it.
  struct IndexEntry {
    std::string_view cName;
    std::uint32_t cMember = 0;
  };
  // The link's index (findDefiner) in name order.
  std::vector<IndexEntry> linkIndex() const;

  // A link's index entry for a name: the position in cMembers of the first
  // member that defines it, and the name's number among the library's
  // names (0 up). A library read by makeForLink has this index alone; its
  // names view the listings, which stay as long as the library, members
  // taken or not. Otherwise they view the members.
  struct Definer {
    std::uint32_t cMember;
    std::uint32_t cNumber;
  };
  const Definer *findDefiner(std::string_view name) const;
  std::size_t definerCount() const { return cDefiners.size(); }

  // Writes the library to cName; the old file survives any failure.
  // Members whose headers no longer match their layout (old-layout objects
  // among them) are laid out first, keeping their time stamps.
  int write();
  // A member whose headers no longer describe its bytes (one stored in the
  // old layout) would be written damaged: lays it out, keeping its time
  // stamp.
  static void layOutIfStale(Coff &member);
  // Rebuilds cSymbols and the link's index (findDefiner); 0 (after an
  // error per name) when a name is defined by more than one member, the
  // first member keeping it.
  int makeSymbols();
  int hasSymbol(const std::string &symbol) const;
  // A copy of the member that defines the symbol, or null.
  std::unique_ptr<Coff> getMember(const std::string &symbol) const;
  // The member that defines the symbol, moved out of the library without a
  // copy (null when there is none or it was taken before). Its place in
  // cMembers is left empty; cSymbols still points at it, which stays valid
  // as long as the caller keeps the member.
  std::unique_ptr<Coff> takeMember(const std::string &symbol);
  // The member at position in cMembers, whole, moved out of the library
  // (null when its place is empty): a listing is read in full from the
  // library's bytes, with nothing to report that its first read did not,
  // and dropped, so cSymbols' entries for it point at nothing from then
  // on. Null after the reader's report.
  std::unique_ptr<Coff> takeMemberAt(std::size_t position);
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
  static std::string_view memberNameView(std::string_view fileName);

  // Member header fields, on a buffer of kMemberHeaderSizeInBytes.
  static void setHeaderName(std::uint8_t *header, const std::string &name);
  static void setHeaderDate(std::uint8_t *header, std::uint32_t timeStamp);
  static void setHeaderSize(std::uint8_t *header, std::uint32_t sizeInBytes);
  static void setHeaderEnd(std::uint8_t *header);
  static std::string getHeaderName(const std::uint8_t *header);
  static std::string_view headerNameView(const std::uint8_t *header);
  static std::uint32_t getHeaderDate(const std::uint8_t *header);
  static std::uint32_t getHeaderSize(const std::uint8_t *header);

  std::string cName;                           // the library's file name
  std::vector<std::unique_ptr<Coff>> cMembers; // in file order
  std::map<std::string, Coff *> cSymbols;      // symbol -> defining member

private:
  // Builds cDefiners from cMembers, with makeSymbols' messages.
  void indexForLink();

  // Kept by makeForLink (copies share them): the library's bytes and, in
  // the order of cMembers, where each member's image lies in them.
  std::shared_ptr<const FileBytes> cBytes;
  std::vector<MemberImage> cImages;
  std::unordered_map<std::string_view, Definer> cDefiners;
  std::vector<std::unique_ptr<Coff>> cTaken; // listings of members taken
};
