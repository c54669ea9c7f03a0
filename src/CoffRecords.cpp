/*
 * Converts the object-file records between their little-endian file bytes and in-memory structs,
 * and keeps the string table that long names point into. Each record's fields are listed once in a
 * template that takes either a const or a writable byte pointer, so overload resolution on field
 * makes the same list read for decode and write for encode. The string table answers offsets
 * straight from its bytes until renumber installs a sorted map of new to stored offsets; find,
 * offsetOf and forEach all switch on that map.
 */
#include "CoffRecords.h"

#include "ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

// A long name is four zero bytes then the offset; zeroing all 8 bytes first keeps nameIsLong true,
// so offset 4 gives 00 00 00 00 04 00 00 00.
void storeLongNameOffset(char *name, std::uint32_t offset) {
  std::uint8_t bytes[8] = {};
  writeLE32(bytes + 4, offset);
  std::memcpy(name, bytes, 8);
}

} // namespace

// Walks from NUL to NUL; e.g. "ab\0c\0\0d" (7 bytes) moves end to 3, then 5, then meets the empty
// string at 5 and returns 5, while "ab\0cd" returns 3, dropping the unterminated tail, and empty
// text returns 0.
std::size_t keptStringsEnd(const std::uint8_t *text, std::size_t sizeInBytes) {
  std::size_t end = 0; // past the last NUL so far
  while (end < sizeInBytes) {
    const void *nul = std::memchr(text + end, 0, sizeInBytes - end);
    if (nul == nullptr)
      break;
    const auto at =
        static_cast<std::size_t>(static_cast<const std::uint8_t *>(nul) - text);
    // A NUL right where the last string ended starts an empty string, which ends the kept strings.
    if (at == end) // an empty string
      return at;
    end = at + 1;
  }
  return end;
}

bool StringTable::find(std::uint32_t offset, std::string_view &name) const {
  // The pairs are sorted by new offset, so a binary search finds the exact new offset or fails; a
  // hit is translated to its stored offset and checked like any other.
  if (!cRenumbered.empty()) {
    const auto found = std::lower_bound(
        cRenumbered.begin(), cRenumbered.end(), offset,
        [](const auto &move, std::uint32_t key) { return move.first < key; });
    if (found == cRenumbered.end() || found->first != offset)
      return false;
    offset = found->second;
  }
  // Offsets are signed: one above INT_MAX names nothing.
  if (offset < 4 || offset > 0x7FFFFFFFu)
    return false;
  const std::size_t pos = offset - 4;
  // The offset must start a name, at 0 or just after a NUL; with bytes "ab\0", offset 5 gives pos
  // 1, preceded by 'a', so it is rejected.
  if (pos >= cBytes.size() || (pos != 0 && cBytes[pos - 1] != 0))
    return false;
  const std::size_t nul = cBytes.find('\0', pos);
  // A last string with no NUL is not a name.
  if (nul == std::string::npos)
    return false;
  name = std::string_view(cBytes).substr(pos, nul - pos);
  return true;
}

std::uint32_t StringTable::add(std::string_view name) {
  // The offset counts the 4-byte length field, so the first name added to an empty table gets 4.
  const auto offset = static_cast<std::uint32_t>(size());
  cBytes.append(name).push_back('\0');
  return offset;
}

long long StringTable::offsetOf(std::string_view name) const {
  long long lowest = -1;
  if (!cRenumbered.empty()) {
    // forEach visits in ascending new offset, so the first match is the lowest.
    forEach([&](std::uint32_t offset, std::string_view text) {
      if (lowest < 0 && text == name)
        lowest = offset;
    });
    return lowest;
  }
  // Searching for the name with its NUL and requiring a NUL or the start before it matches whole
  // names only; "b" in "ab\0b\0" skips pos 1 and answers 4 + 3 = 7.
  std::string whole(name);
  whole.push_back('\0');
  for (std::size_t pos = cBytes.find(whole); pos != std::string::npos;
       pos = cBytes.find(whole, pos + 1))
    if (pos == 0 || cBytes[pos - 1] == 0)
      return static_cast<long long>(4 + pos);
  return lowest;
}

void StringTable::clear() {
  cBytes.clear();
  cRenumbered.clear();
}

// An empty renumbering keeps no names, so the bytes go as well and the table is left empty.
void StringTable::renumber(Renumbering moves) {
  if (moves.empty())
    cBytes.clear();
  // find's lower_bound and forEach's duplicate skip both need moves ordered by new offset.
  std::sort(moves.begin(), moves.end());
  cRenumbered = std::move(moves);
}

namespace {

// One field at its byte offset: read from const bytes into a record, or
// written from a const record into bytes. Each record lists its fields
// once (below), and decode and encode both walk that list.
template <class T> void field(const std::uint8_t *b, std::size_t at, T &v) {
  // The width comes from sizeof(T); a signed field such as n_scnum is read as unsigned and
  // converted back to its own type.
  if constexpr (sizeof(T) == 1)
    v = T(b[at]);
  else if constexpr (sizeof(T) == 2)
    v = T(readLE16(b + at));
  else
    v = T(readLE32(b + at));
}
template <class T> void field(std::uint8_t *b, std::size_t at, const T &v) {
  if constexpr (sizeof(T) == 1)
    b[at] = std::uint8_t(v);
  else if constexpr (sizeof(T) == 2)
    writeLE16(b + at, std::uint16_t(v));
  else
    writeLE32(b + at, std::uint32_t(v));
}
// The exact-match non-template overloads win for 8-byte names, which are copied raw rather than
// read as integers.
void field(const std::uint8_t *b, std::size_t at, char (&v)[8]) {
  std::memcpy(v, b + at, 8);
}
void field(std::uint8_t *b, std::size_t at, const char (&v)[8]) {
  std::memcpy(b + at, v, 8);
}

// B is const std::uint8_t * for decode and std::uint8_t * for encode; each number is the field's
// byte offset in the file record.
template <class B, class R> void fileFields(B b, R &r) {
  field(b, 0, r.f_magic);
  field(b, 2, r.f_nscns);
  field(b, 4, r.f_timdat);
  field(b, 8, r.f_symptr);
  field(b, 12, r.f_nsyms);
  field(b, 16, r.f_opthdr);
  field(b, 18, r.f_flags);
}

template <class B, class R> void optFields(B b, R &r) {
  field(b, 0, r.magic);
  field(b, 2, r.vstamp);
  field(b, 4, r.proc_type);
  field(b, 8, r.rom_width_bits);
  field(b, 12, r.ram_width_bits);
}

template <class B, class R> void scnFields(B b, R &r) {
  field(b, 0, r._s_name);
  field(b, 8, r.s_paddr);
  field(b, 12, r.s_vaddr);
  field(b, 16, r.s_size);
  field(b, 20, r.s_scnptr);
  field(b, 24, r.s_relptr);
  field(b, 28, r.s_lnnoptr);
  field(b, 32, r.s_nreloc);
  field(b, 34, r.s_nlnno);
  field(b, 36, r.s_flags);
}

template <class B, class R> void relocFields(B b, R &r) {
  field(b, 0, r.r_vaddr);
  field(b, 4, r.r_symndx);
  field(b, 8, r.r_offset);
  field(b, 10, r.r_type);
}

template <class B, class R> void lineFields(B b, R &r) {
  field(b, 0, r.l_srcndx);
  field(b, 4, r.l_lnno);
  field(b, 6, r.l_paddr);
  field(b, 10, r.l_flags);
  field(b, 12, r.l_fcnndx);
}

template <class B, class R> void symFields(B b, R &r) {
  field(b, 0, r._n_name);
  field(b, 8, r.n_value);
  field(b, 12, r.n_scnum);
  field(b, 14, r.n_type);
  field(b, 16, r.n_sclass);
  field(b, 17, r.n_numaux);
}

template <class B, class R> void fileAuxFields(B b, R &r) {
  field(b, 0, r.x_offset);
  field(b, 4, r.x_incline);
}

template <class B, class R> void scnAuxFields(B b, R &r) {
  field(b, 0, r.x_scnlen);
  field(b, 4, r.x_nreloc);
  field(b, 6, r.x_nlinno);
}

template <class B, class R> void tagAuxFields(B b, R &r) {
  // Bytes 0-5 and 8-11 are not named, so encode leaves whatever the entry held there.
  field(b, 6, r.x_size);
  field(b, 12, r.x_endndx);
}

template <class B, class R> void fcnAuxFields(B b, R &r) {
  field(b, 0, r.x_tagndx);
  field(b, 4, r.x_size);
  field(b, 8, r.x_lnnoptr);
  field(b, 12, r.x_endndx);
}

template <class B, class R> void arrAuxFields(B b, R &r) {
  field(b, 0, r.x_tagndx);
  field(b, 4, r.x_lnno);
  field(b, 6, r.x_size);
  // The four dimensions are 2-byte fields at 8, 10, 12 and 14.
  for (std::size_t i = 0; i < 4; ++i)
    field(b, 8 + 2 * i, r.x_dimen[i]);
}

template <class B, class R> void bobfAuxFields(B b, R &r) {
  field(b, 4, r.x_lnno);
  field(b, 12, r.x_endndx);
}

template <class B, class R> void eobfAuxFields(B b, R &r) {
  field(b, 4, r.x_lnno);
}

// aux_eos and aux_var share their layout.
template <class B, class R> void tagSizeAuxFields(B b, R &r) {
  field(b, 0, r.x_tagndx);
  field(b, 6, r.x_size);
}

} // namespace

// A record's decode and encode, both through its one list of fields.
#define RECORD_FIELDS(Rec, fields)                                             \
  Rec Rec::decode(const std::uint8_t *bytes) {                                 \
    Rec rec;                                                                   \
    fields(bytes, rec);                                                        \
    return rec;                                                                \
  }                                                                            \
  void Rec::encode(std::uint8_t *bytes) const { fields(bytes, *this); }

// decode starts from a default record, so bytes no field names are never read into it.
RECORD_FIELDS(filehdr, fileFields)

RECORD_FIELDS(opthdr, optFields)

void scnhdr::setNameOffset(std::uint32_t offset) {
  storeLongNameOffset(_s_name, offset);
}

RECORD_FIELDS(scnhdr, scnFields)

RECORD_FIELDS(reloc, relocFields)

bool operator<(const reloc &a, const reloc &b) { return a.r_vaddr < b.r_vaddr; }
bool operator==(const reloc &a, const reloc &b) {
  return a.r_vaddr == b.r_vaddr && a.r_symndx == b.r_symndx &&
         a.r_type == b.r_type;
}

RECORD_FIELDS(coff_lineno, lineFields)

bool operator<(const coff_lineno &a, const coff_lineno &b) {
  return a.l_lnno < b.l_lnno;
}
bool operator==(const coff_lineno &a, const coff_lineno &b) {
  return a.l_srcndx == b.l_srcndx && a.l_lnno == b.l_lnno &&
         a.l_paddr == b.l_paddr;
}

// Only a decode exists: this 6-byte layout is read but never written.
gnu_lineno gnu_lineno::decode(const std::uint8_t *bytes) {
  gnu_lineno rec;
  field(bytes, 0, rec.l_paddr);
  field(bytes, 4, rec.l_lnno);
  return rec;
}

gnu_reloc gnu_reloc::decode(const std::uint8_t *bytes) {
  gnu_reloc rec;
  field(bytes, 0, rec.r_vaddr);
  field(bytes, 4, rec.r_symndx);
  field(bytes, 8, rec.r_type);
  return rec;
}

std::string_view syment::inlineName() const {
  // Eight name bytes without a NUL give all 8 characters; a long name's first byte is zero, so it
  // gives an empty view.
  const void *nul = std::memchr(_n_name, 0, sizeof _n_name);
  return std::string_view(
      _n_name, nul == nullptr ? sizeof _n_name
                              : static_cast<const char *>(nul) - _n_name);
}

void syment::setNameOffset(std::uint32_t offset) {
  storeLongNameOffset(_n_name, offset);
}

RECORD_FIELDS(syment, symFields)

RECORD_FIELDS(aux_file, fileAuxFields)

RECORD_FIELDS(aux_scn, scnAuxFields)

RECORD_FIELDS(aux_tag, tagAuxFields)

RECORD_FIELDS(aux_eos, tagSizeAuxFields)

RECORD_FIELDS(aux_fcn, fcnAuxFields)

RECORD_FIELDS(aux_arr, arrAuxFields)

RECORD_FIELDS(aux_eobf, eobfAuxFields)

RECORD_FIELDS(aux_bobf, bobfAuxFields)

RECORD_FIELDS(aux_var, tagSizeAuxFields)

#undef RECORD_FIELDS
