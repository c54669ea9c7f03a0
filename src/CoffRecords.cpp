#include "CoffRecords.h"

#include "ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

bool nameIsLong(const char *name) {
  return name[0] == 0 && name[1] == 0 && name[2] == 0 && name[3] == 0;
}

std::uint32_t longNameOffset(const char *name) {
  return readLE32(reinterpret_cast<const std::uint8_t *>(name) + 4);
}

void storeLongNameOffset(char *name, std::uint32_t offset) {
  std::uint8_t bytes[8] = {};
  writeLE32(bytes + 4, offset);
  std::memcpy(name, bytes, 8);
}

} // namespace

std::size_t keptStringsEnd(const std::uint8_t *text, std::size_t sizeInBytes) {
  std::size_t end = 0; // past the last NUL so far
  while (end < sizeInBytes) {
    const void *nul = std::memchr(text + end, 0, sizeInBytes - end);
    if (nul == nullptr)
      break;
    const auto at =
        static_cast<std::size_t>(static_cast<const std::uint8_t *>(nul) - text);
    if (at == end) // an empty string
      return at;
    end = at + 1;
  }
  return end;
}

bool StringTable::find(std::uint32_t offset, std::string_view &name) const {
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
  if (pos >= cBytes.size() || (pos != 0 && cBytes[pos - 1] != 0))
    return false;
  const std::size_t nul = cBytes.find('\0', pos);
  if (nul == std::string::npos)
    return false;
  name = std::string_view(cBytes).substr(pos, nul - pos);
  return true;
}

std::uint32_t StringTable::add(std::string_view name) {
  const auto offset = static_cast<std::uint32_t>(size());
  cBytes.append(name).push_back('\0');
  return offset;
}

long long StringTable::offsetOf(std::string_view name) const {
  long long lowest = -1;
  if (!cRenumbered.empty()) {
    forEach([&](std::uint32_t offset, std::string_view text) {
      if (lowest < 0 && text == name)
        lowest = offset;
    });
    return lowest;
  }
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

void StringTable::renumber(Renumbering moves) {
  if (moves.empty())
    cBytes.clear();
  std::sort(moves.begin(), moves.end());
  cRenumbered = std::move(moves);
}

namespace {

// One field at its byte offset: read from const bytes into a record, or
// written from a const record into bytes. Each record lists its fields
// once (below), and decode and encode both walk that list.
void field(const std::uint8_t *b, std::size_t at, std::uint8_t &v) {
  v = b[at];
}
void field(const std::uint8_t *b, std::size_t at, std::uint16_t &v) {
  v = readLE16(b + at);
}
void field(const std::uint8_t *b, std::size_t at, std::int16_t &v) {
  v = static_cast<std::int16_t>(readLE16(b + at));
}
void field(const std::uint8_t *b, std::size_t at, std::uint32_t &v) {
  v = readLE32(b + at);
}
void field(const std::uint8_t *b, std::size_t at, char (&v)[8]) {
  std::memcpy(v, b + at, 8);
}
void field(std::uint8_t *b, std::size_t at, const std::uint8_t &v) {
  b[at] = v;
}
void field(std::uint8_t *b, std::size_t at, const std::uint16_t &v) {
  writeLE16(b + at, v);
}
void field(std::uint8_t *b, std::size_t at, const std::int16_t &v) {
  writeLE16(b + at, static_cast<std::uint16_t>(v));
}
void field(std::uint8_t *b, std::size_t at, const std::uint32_t &v) {
  writeLE32(b + at, v);
}
void field(std::uint8_t *b, std::size_t at, const char (&v)[8]) {
  std::memcpy(b + at, v, 8);
}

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
  for (std::size_t i = 0; i < 4; ++i)
    field(b, 8 + 2 * i, r.x_dimen[i]);
}

template <class B, class R> void bobfAuxFields(B b, R &r) {
  field(b, 4, r.x_lnno);
  field(b, 12, r.x_endndx);
}

// aux_eos and aux_var share their layout.
template <class B, class R> void tagSizeAuxFields(B b, R &r) {
  field(b, 0, r.x_tagndx);
  field(b, 6, r.x_size);
}

template <class Rec, class Fields>
Rec decoded(const std::uint8_t *bytes, Fields fields) {
  Rec rec;
  fields(bytes, rec);
  return rec;
}

} // namespace

filehdr filehdr::decode(const std::uint8_t *bytes) {
  return decoded<filehdr>(bytes, fileFields<const std::uint8_t *, filehdr>);
}
void filehdr::encode(std::uint8_t *bytes) const { fileFields(bytes, *this); }

opthdr opthdr::decode(const std::uint8_t *bytes) {
  return decoded<opthdr>(bytes, optFields<const std::uint8_t *, opthdr>);
}
void opthdr::encode(std::uint8_t *bytes) const { optFields(bytes, *this); }

bool scnhdr::hasLongName() const { return nameIsLong(_s_name); }
std::uint32_t scnhdr::nameOffset() const { return longNameOffset(_s_name); }
void scnhdr::setNameOffset(std::uint32_t offset) {
  storeLongNameOffset(_s_name, offset);
}

scnhdr scnhdr::decode(const std::uint8_t *bytes) {
  return decoded<scnhdr>(bytes, scnFields<const std::uint8_t *, scnhdr>);
}
void scnhdr::encode(std::uint8_t *bytes) const { scnFields(bytes, *this); }

reloc reloc::decode(const std::uint8_t *bytes) {
  return decoded<reloc>(bytes, relocFields<const std::uint8_t *, reloc>);
}
void reloc::encode(std::uint8_t *bytes) const { relocFields(bytes, *this); }

bool operator<(const reloc &a, const reloc &b) { return a.r_vaddr < b.r_vaddr; }
bool operator==(const reloc &a, const reloc &b) {
  return a.r_vaddr == b.r_vaddr && a.r_symndx == b.r_symndx &&
         a.r_type == b.r_type;
}

coff_lineno coff_lineno::decode(const std::uint8_t *bytes) {
  return decoded<coff_lineno>(bytes,
                              lineFields<const std::uint8_t *, coff_lineno>);
}
void coff_lineno::encode(std::uint8_t *bytes) const {
  lineFields(bytes, *this);
}

bool operator<(const coff_lineno &a, const coff_lineno &b) {
  return a.l_lnno < b.l_lnno;
}
bool operator==(const coff_lineno &a, const coff_lineno &b) {
  return a.l_srcndx == b.l_srcndx && a.l_lnno == b.l_lnno &&
         a.l_paddr == b.l_paddr;
}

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

bool syment::hasLongName() const { return nameIsLong(_n_name); }
std::uint32_t syment::nameOffset() const { return longNameOffset(_n_name); }

std::string_view syment::inlineName() const {
  const void *nul = std::memchr(_n_name, 0, sizeof _n_name);
  return std::string_view(
      _n_name, nul == nullptr ? sizeof _n_name
                              : static_cast<const char *>(nul) - _n_name);
}

void syment::setNameOffset(std::uint32_t offset) {
  storeLongNameOffset(_n_name, offset);
}

syment syment::decode(const std::uint8_t *bytes) {
  return decoded<syment>(bytes, symFields<const std::uint8_t *, syment>);
}
void syment::encode(std::uint8_t *bytes) const { symFields(bytes, *this); }

aux_file aux_file::decode(const std::uint8_t *bytes) {
  return decoded<aux_file>(bytes,
                           fileAuxFields<const std::uint8_t *, aux_file>);
}
void aux_file::encode(std::uint8_t *bytes) const {
  fileAuxFields(bytes, *this);
}

aux_scn aux_scn::decode(const std::uint8_t *bytes) {
  return decoded<aux_scn>(bytes, scnAuxFields<const std::uint8_t *, aux_scn>);
}
void aux_scn::encode(std::uint8_t *bytes) const { scnAuxFields(bytes, *this); }

aux_tag aux_tag::decode(const std::uint8_t *bytes) {
  return decoded<aux_tag>(bytes, tagAuxFields<const std::uint8_t *, aux_tag>);
}
void aux_tag::encode(std::uint8_t *bytes) const { tagAuxFields(bytes, *this); }

aux_eos aux_eos::decode(const std::uint8_t *bytes) {
  return decoded<aux_eos>(bytes,
                          tagSizeAuxFields<const std::uint8_t *, aux_eos>);
}
void aux_eos::encode(std::uint8_t *bytes) const {
  tagSizeAuxFields(bytes, *this);
}

aux_fcn aux_fcn::decode(const std::uint8_t *bytes) {
  return decoded<aux_fcn>(bytes, fcnAuxFields<const std::uint8_t *, aux_fcn>);
}
void aux_fcn::encode(std::uint8_t *bytes) const { fcnAuxFields(bytes, *this); }

aux_arr aux_arr::decode(const std::uint8_t *bytes) {
  return decoded<aux_arr>(bytes, arrAuxFields<const std::uint8_t *, aux_arr>);
}
void aux_arr::encode(std::uint8_t *bytes) const { arrAuxFields(bytes, *this); }

aux_eobf aux_eobf::decode(const std::uint8_t *bytes) {
  aux_eobf rec;
  field(bytes, 4, rec.x_lnno);
  return rec;
}
void aux_eobf::encode(std::uint8_t *bytes) const { field(bytes, 4, x_lnno); }

aux_bobf aux_bobf::decode(const std::uint8_t *bytes) {
  return decoded<aux_bobf>(bytes,
                           bobfAuxFields<const std::uint8_t *, aux_bobf>);
}
void aux_bobf::encode(std::uint8_t *bytes) const {
  bobfAuxFields(bytes, *this);
}

aux_var aux_var::decode(const std::uint8_t *bytes) {
  return decoded<aux_var>(bytes,
                          tagSizeAuxFields<const std::uint8_t *, aux_var>);
}
void aux_var::encode(std::uint8_t *bytes) const {
  tagSizeAuxFields(bytes, *this);
}
