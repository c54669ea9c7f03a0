/*
 * Writes object libraries and formats and reads the 280-byte member headers. write first lays out
 * any member whose headers are stale, then hands a fill routine to writeOutputAtomically. For each
 * member, fill writes the magic, a header built by setHeaderName, setHeaderDate, setHeaderSize and
 * setHeaderEnd, and an image built in memory. The header size comes from member->size(), so layout
 * has to happen before fill runs. The name helpers strip the directory and an ".o" extension,
 * except where a name came from a library header.
 */
#include "Archive.h"

#include "Messages.h"
#include "SafeFile.h"
#include "Trace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>

namespace {

// The fields sit at fixed offsets: name 0..255, date 256..267, size 268..277 and end 278..279.
constexpr std::size_t kNameFieldSizeInBytes = 256;
constexpr std::size_t kDateFieldAt = 256;
constexpr std::size_t kDateTextSizeInBytes = 11; // byte 267 stays 0
constexpr std::size_t kSizeFieldAt = 268;
constexpr std::size_t kSizeTextSizeInBytes = 9; // byte 277 stays 0
constexpr std::size_t kEndFieldAt = 278;

bool writeFailed(const std::string &text) {
  report(MessageKind::Error, "Archive::write()", text, 0);
  return false;
}

// "%ul" text in a field; the bytes after the text's NUL stay zero.
void setNumberField(std::uint8_t *field, std::size_t textSizeInBytes,
                    std::size_t fieldSizeInBytes, std::uint32_t value) {
  char text[32];
  // The format writes the digits followed by a literal 'l', so 300 becomes "300l".
  std::snprintf(text, sizeof text, "%ul", static_cast<unsigned>(value));
  // Zeroing the whole field first keeps every byte past the copied text at 0, including the last
  // byte, because the copy is capped below the field width.
  std::memset(field, 0, fieldSizeInBytes);
  std::size_t length = std::strlen(text);
  // The copy is capped at textSizeInBytes: a size of 123456789 gives "123456789l", whose 10
  // characters are cut to 9 in the size field.
  std::memcpy(field, text, length < textSizeInBytes ? length : textSizeInBytes);
}

// A member's image is built in memory and then added to the library in
// one piece: writing it in place would flush and seek the library's
// stream several times per member.
bool writeMember(const Coff &member, SafeOutputFile &file) {
  char *image = nullptr;
  std::size_t sizeInBytes = 0;
  // open_memstream grows a malloc'd buffer; image and sizeInBytes are valid only after the stream
  // is flushed or closed.
  std::FILE *memory = open_memstream(&image, &sizeInBytes);
  if (memory == nullptr)
    return false;
  bool built = member.write(memory, 0) != 0;
  // The close must succeed and must come before image and sizeInBytes are read.
  built = std::fclose(memory) == 0 && built;
  bool written = built && file.write(image, sizeInBytes);
  // The buffer is freed on every path after the stream opened.
  std::free(image);
  return written;
}

} // namespace

void Archive::setHeaderName(std::uint8_t *header, const std::string &name) {
  // Blanks pad the whole field, and the name is cut to 255 bytes so that the '/' always fits:
  // "foo" gives "foo/" followed by 252 blanks.
  std::memset(header, ' ', kNameFieldSizeInBytes);
  std::string text = name.substr(0, kNameFieldSizeInBytes - 1);
  std::memcpy(header, text.data(), text.size());
  header[text.size()] = '/';
}

void Archive::setHeaderDate(std::uint8_t *header, std::uint32_t timeStamp) {
  setNumberField(header + kDateFieldAt, kDateTextSizeInBytes,
                 kSizeFieldAt - kDateFieldAt, timeStamp);
}

void Archive::setHeaderSize(std::uint8_t *header, std::uint32_t sizeInBytes) {
  setNumberField(header + kSizeFieldAt, kSizeTextSizeInBytes,
                 kEndFieldAt - kSizeFieldAt, sizeInBytes);
}

void Archive::setHeaderEnd(std::uint8_t *header) {
  header[kEndFieldAt] = 0x60;
  header[kEndFieldAt + 1] = 0x0A;
}

std::string_view Archive::headerNameView(const std::uint8_t *header) {
  // Bounded: a name field without any NUL ends with the field.
  const char *text = reinterpret_cast<const char *>(header);
  // The name ends at the first NUL within the field, or at the field's end when there is none.
  const void *nul = std::memchr(text, 0, kNameFieldSizeInBytes);
  std::size_t length = nul == nullptr ? kNameFieldSizeInBytes
                                      : static_cast<const char *>(nul) - text;
  // A '/' cuts the name, so "foo/" followed by blanks yields "foo"; a field without a '/' keeps
  // its trailing blanks.
  const void *slash = std::memchr(text, '/', length);
  if (slash != nullptr)
    length = static_cast<const char *>(slash) - text;
  return std::string_view(text, length);
}

std::string Archive::storedName(const Coff &member) {
  // A name taken from a library header is stored again unchanged.
  if (member.cNamedByLibrary)
    return member.cFileName;
  return memberName(member.cFileName);
}

std::string Archive::memberName(const Coff &member) {
  return memberName(member.cFileName);
}

// The file name without its directory, and without an ".o" extension.
std::string Archive::memberName(const std::string &fileName) {
  const std::string_view name(fileName);
  // Both '/' and '\\' count as separators.
  const std::size_t lastSep = name.find_last_of("/\\");
  const std::string_view last =
      lastSep == std::string_view::npos ? name : name.substr(lastSep + 1);
  const std::size_t dot = last.rfind('.');
  // The extension is stripped only when it is exactly one letter, o or O: "x.O" becomes "x", while
  // "x.obj" and "a.b" stay as they are.
  const bool objectExt =
      dot != std::string_view::npos && last.size() - dot == 2 &&
      std::tolower(static_cast<unsigned char>(last[dot + 1])) == 'o';
  return std::string(objectExt ? last.substr(0, dot) : last);
}

std::unique_ptr<Coff> Archive::getMember(const std::string &symbol) const {
  auto found = cSymbols.find(symbol);
  if (found == cSymbols.end())
    return nullptr;
  // The caller gets its own copy and cSymbols is left unchanged.
  return std::unique_ptr<Coff>(new Coff(*found->second));
}

void Archive::layOutIfStale(Coff &member) {
  if (member.isLaidOut())
    return;
  // The time stamp is saved because whatever preWrite leaves in f_timdat is overwritten with it
  // afterward.
  const std::uint32_t stamp = member.cFileHdr.f_timdat;
  member.cFileHdr.f_opthdr = kOptHdrSizeInBytes;
  member.preWrite();
  member.cFileHdr.f_timdat = stamp;
}

int Archive::write() {
  // Layout comes first so that each header's size matches the image that writeMember produces.
  for (const auto &member : cMembers)
    layOutIfStale(*member);
  auto fill = [this](SafeOutputFile &file) {
    if (!file.write(kArchiveMagic, kArchiveMagicSizeInBytes))
      return writeFailed(
          "Could not write archive magic string in library file '" + cName +
          "'. ");
    for (const auto &member : cMembers) {
      std::uint8_t header[kMemberHeaderSizeInBytes];
      setHeaderName(header, storedName(*member));
      setHeaderDate(header, member->cFileHdr.f_timdat);
      setHeaderSize(header, member->size());
      setHeaderEnd(header);
      if (!file.write(header, sizeof header))
        return writeFailed("Could not write member header for '" +
                           member->cFileName + "' in library file '" + cName +
                           "'. ");
      if (!writeMember(*member, file))
        return writeFailed("Could not write library file '" + cName + "'.");
    }
    return true;
  };
  // When fill returns false, writeOutputAtomically is given the failure along with the open and
  // write messages.
  return writeOutputAtomically(
      cName, "Archive::write()",
      "Could not open library file '" + cName + "' for writing.",
      "Could not write library file '" + cName + "'.", fill);
}

void Archive::print(std::ostream &out) const {
  out << "Archive: " << '\n';
  out << "  Symbols: " << '\n';
  for (const auto &entry : cSymbols)
    out << "    '" << entry.first << "' -> " << entry.second->cFileName << '\n';
  out << '\n';
  out << "  Members: " << '\n';
  for (std::size_t i = 0; i < cMembers.size(); ++i) {
    out << "    Member[" << i << "] = " << '\n';
    // Null member slots are listed without their contents.
    if (cMembers[i])
      cMembers[i]->print(out);
    out << '\n';
  }
}
