/*
 * Checks how object libraries are written and read, down to their bytes. A library is an 8-byte
 * magic followed by members, each behind a 280-byte header made of a 256-byte name field, a
 * 12-byte date, a 10-byte size and two closing bytes. Archive::make reads every member and builds
 * an index from defined names to members. Archive::list reads only names, stamps and lengths, and
 * Archive::makeForLink keeps a name-to-position index from which members are taken one at a time.
 * Helpers build members with CoffBuilder, patch chosen bytes and capture the error text, so the
 * listing and link reads can be checked against the full read, message for message.
 */
#include "Archive.h"
#include "ByteOrder.h"
#include "CoffBuilder.h"
#include "CoffTestUtil.h"
#include "Messages.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

namespace {

// Each member built here has one ".code" section of two words, a ".file" entry, a global at 0, an
// optional second global at 2, and a reference to "elsewhere" that must not enter any index.
std::string objectDefining(const std::string &symbol, std::uint32_t stamp,
                           const std::string &other = "") {
  CoffBuilder b;
  b.processor(0x2550)
      .timeStamp(stamp)
      .section(".code", kScnTypeCode)
      .words({1, 2})
      .fileSymbol(symbol + ".asm")
      .global(symbol, 0, ".code");
  if (!other.empty())
    b.global(other, 2, ".code");
  b.external("elsewhere");
  return b.fileBytes();
}

std::string headerOf(const std::string &lib, std::size_t at) {
  return lib.substr(at, kMemberHeaderSizeInBytes);
}

} // namespace

TEST(Archive, WritesTheFileLayoutByteForByte) {
  TempDir dir;
  std::string a = objectDefining("alpha", 1234567890);
  std::string b = objectDefining("beta_long_symbol", 42);
  dir.write("alpha.o", a);
  dir.write("beta.o", b);
  Archive lib;
  lib.cName = dir.file("x.lib");
  lib.cMembers.push_back(Coff::make(dir.file("alpha.o")));
  lib.cMembers.push_back(Coff::make(dir.file("beta.o")));
  ASSERT_EQ(lib.write(), 1);
  std::string bytes = dir.read("x.lib");
  // The written file must match the builder's library bytes exactly. The checks below then take
  // the first header apart field by field.
  EXPECT_EQ(bytes, CoffBuilder::libraryBytes({{"alpha", a}, {"beta", b}}));

  // The first header follows the 8-byte magic.
  std::string header = headerOf(bytes, 8);
  // The stored name drops ".o", and a '/' ends it.
  EXPECT_EQ(header.substr(0, 6), "alpha/");
  // The rest of the 256-byte name field is spaces: 6 + 250 = 256.
  EXPECT_EQ(header.substr(6, 250), std::string(250, ' '));
  // The date field holds the time stamp as decimal text with an 'l' suffix, padded with zero bytes
  // to 12.
  EXPECT_EQ(header.substr(256, 12), std::string("1234567890l\0", 12));
  std::string size = std::to_string(a.size()) + "l";
  EXPECT_EQ(header.substr(268, size.size()), size);
  // The rest of the 10-byte size field is zero bytes, and the header ends with 0x60 0x0A.
  EXPECT_EQ(header.substr(268 + size.size()),
            std::string(10 - size.size(), '\0') + "\x60\x0A");
  // The second header starts after the magic, the first header and alpha's bytes.
  std::string second = headerOf(bytes, 8 + 280 + a.size());
  // Stamp 42 takes three bytes, "42l", and the other 9 bytes of the date field are zero.
  EXPECT_EQ(second.substr(256, 12), std::string("42l\0\0\0\0\0\0\0\0\0", 12));
}

TEST(Archive, ReadsMembersSymbolsAndLooksThemUp) {
  TempDir dir;
  dir.write("x.lib",
            CoffBuilder::libraryBytes(
                {{"one", objectDefining("first", 1, "shared_long_name")},
                 {"two", objectDefining("second", 2)}}));
  std::unique_ptr<Archive> lib = Archive::make(dir.file("x.lib"));
  ASSERT_NE(lib, nullptr);
  ASSERT_EQ(lib->cMembers.size(), 2u);
  EXPECT_EQ(lib->cMembers[0]->cFileName, "one");
  EXPECT_EQ(lib->cMembers[1]->cFileName, "two");
  // The index holds the three defined names. Neither the reference "elsewhere" nor the ".file"
  // entry enters it.
  EXPECT_EQ(lib->cSymbols.size(), 3u);
  EXPECT_EQ(lib->cSymbols.count("shared_long_name"), 1u);
  EXPECT_EQ(lib->cSymbols.count("elsewhere"), 0u); // a reference
  EXPECT_EQ(lib->cSymbols.count("second"), 1u);
  std::unique_ptr<Coff> member = lib->getMember("second");
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->cFileName, "two");
  member->cRawData.clear(); // a copy: the library's member is untouched
  // The library's member still holds its single section.
  EXPECT_EQ(lib->cMembers[1]->cRawData.size(), 1u);
  EXPECT_EQ(lib->getMember("nothing"), nullptr);

  Archive copy(*lib);
  EXPECT_EQ(copy.cMembers.size(), 2u);
  // A copied library builds its index from its own members, so it points to none of the
  // original's.
  EXPECT_NE(copy.cSymbols.at("first"), lib->cSymbols.at("first"));
  EXPECT_EQ(copy.cSymbols.at("first"), copy.cMembers[0].get());
}

TEST(Archive, DuplicateDefinitionIsAnErrorButTheLibraryStaysUsable) {
  TempDir dir;
  dir.write("x.lib", CoffBuilder::libraryBytes(
                         {{"one", objectDefining("twice", 1)},
                          {"two", objectDefining("other", 2, "twice")}}));
  int errorsBefore = errorCount();
  std::unique_ptr<Archive> lib;
  std::string errors =
      capturedErrors([&] { lib = Archive::make(dir.file("x.lib")); });
  EXPECT_EQ(errors, "Error - Symbol 'twice' has multiple external "
                    "definitions.\n");
  // The repeat is reported once and counted once, and the first member keeps the name.
  EXPECT_EQ(errorCount(), errorsBefore + 1);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->cSymbols.at("twice"), lib->cMembers[0].get());
  // Building the index again fails again, returning 0, because the repeat is still there.
  EXPECT_EQ(lib->makeSymbols(), 0);
}

TEST(Archive, EmptyLibraryIsTheMagicAlone) {
  TempDir dir;
  Archive lib;
  lib.cName = dir.file("empty.lib");
  ASSERT_EQ(lib.write(), 1);
  // With no members, the file is only the magic.
  EXPECT_EQ(dir.read("empty.lib"), "!<arch>\n");
  std::unique_ptr<Archive> back = Archive::make(dir.file("empty.lib"));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->cMembers.empty());
}

TEST(Archive, ReaderRefusesDamagedLibraries) {
  TempDir dir;
  std::string good = CoffBuilder::libraryBytes({{"m", objectDefining("s", 1)}});
  std::string badMember = good;
  // Byte 8 + 280 is the first byte of the first member, so overwriting it spoils that member's
  // COFF magic.
  badMember[8 + 280] = 'X';
  // Without a size field to frame it, an old-layout member's model lays
  // out past the end of the file: what followed it cannot be found.
  std::string unframed =
      CoffBuilder::libraryBytes({{"old", oldLayoutObject()}});
  // Byte 8 + 268 begins the first header's size field. A '-' there stops it from reading as a
  // number.
  unframed.replace(8 + 268, 1, "-");
  // clang-format off
  struct Case {
    const char *what;
    std::string bytes;
    std::string error; // "" for a library that reads
    std::size_t members;
  } cases[] = {
      {"short magic", "!<ar", "Could not read archive magic string in library file '@'.", 0},
      {"wrong magic", "!<arch>X", "File '@' is not a valid library file.", 0},
      {"trailing piece", good + "short", "", 1},
      {"header without member", good + std::string(280, ' '), "Library file '@' has a missing member object file.", 0},
      {"damaged member", badMember, "Coff file 'm' does not appear to be a valid COFF file.\nError - Could not build member 'm' in library file '@'. ", 0},
      {"unframed member past the end", unframed, "Coff file 'old' missing optional file header.\nError - Could not build member 'old' in library file '@'. ", 0},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("x.lib", c.bytes);
    std::string path = dir.file("x.lib");
    std::unique_ptr<Archive> lib;
    std::string errors = capturedErrors([&] { lib = Archive::make(path); });
    if (c.error.empty()) {
      EXPECT_EQ(errors, "");
      ASSERT_NE(lib, nullptr);
      EXPECT_EQ(lib->cMembers.size(), c.members);
    } else {
      std::string expected = c.error;
      // '@' in each expected message stands for the library's path, which is only known at run
      // time.
      expected.replace(expected.find('@'), 1, path);
      EXPECT_EQ(errors, "Error - " + expected + "\n");
      EXPECT_EQ(lib, nullptr);
    }
    // A listing ends where the full read ends, with its words.
    std::vector<Archive::ListedMember> rows;
    bool listed = false;
    EXPECT_EQ(capturedErrors([&] { listed = Archive::list(path, rows); }),
              errors);
    // A listing succeeds exactly when the full read does, and it then has one row per member.
    EXPECT_EQ(listed, lib != nullptr);
    if (listed) {
      EXPECT_EQ(rows.size(), c.members);
    }
  }
  std::string errors = capturedErrors(
      [&] { EXPECT_EQ(Archive::make(dir.file("none.lib")), nullptr); });
  EXPECT_EQ(errors, "Error - Could not open library file '" +
                        dir.file("none.lib") + "' for reading.\n");
}

TEST(Archive, HeaderNamesAreBoundedAndCut) {
  std::uint8_t header[kMemberHeaderSizeInBytes];
  // A 300-byte name is cut to 255 bytes, leaving room for the closing '/' at 255.
  Archive::setHeaderName(header, std::string(300, 'n'));
  EXPECT_EQ(header[255], '/');
  EXPECT_EQ(std::string(Archive::headerNameView(header)),
            std::string(255, 'n'));
  std::memset(header, 'q', sizeof header);
  // With no '/' in the field, the whole 256-byte field is the name.
  EXPECT_EQ(std::string(Archive::headerNameView(header)),
            std::string(256, 'q'));
  Archive::setHeaderName(header, "abc");
  // Once the '/' after "abc" is overwritten, the name runs on through the trailing spaces to the
  // end of the field.
  header[3] = ' ';
  EXPECT_EQ(std::string(Archive::headerNameView(header)),
            std::string(256, ' ').replace(0, 3, "abc"));
  // Numbers as "%ul" text, cut to leave the field's last byte 0.
  auto field = [&](std::size_t at, std::size_t size) {
    return std::string(reinterpret_cast<const char *>(header) + at, size);
  };
  Archive::setHeaderDate(header, 4000000000u);
  // 4000000000 plus 'l' is 11 bytes, so a zero byte still ends the 12-byte field.
  EXPECT_EQ(field(256, 12), std::string("4000000000l\0", 12));
  Archive::setHeaderSize(header, 123456789);
  // Nine digits and an 'l' would fill all 10 bytes, so the 'l' is dropped to keep the last byte
  // zero.
  EXPECT_EQ(field(268, 10), std::string("123456789\0", 10));
  Archive::setHeaderSize(header, 12);
  EXPECT_EQ(field(268, 10), std::string("12l\0\0\0\0\0\0\0", 10));
}

TEST(Archive, RewriteKeepsStoredNamesAndLaysOutStaleMembers) {
  TempDir dir;
  std::string object = objectDefining("sym", 777);
  dir.write("x.lib", CoffBuilder::libraryBytes({{"a.b", object}}));
  std::unique_ptr<Archive> lib = Archive::make(dir.file("x.lib"));
  ASSERT_NE(lib, nullptr);
  // A member whose contents changed after reading no longer matches its
  // headers.
  lib->cMembers[0]->cRawData[".code"].append(Data(2));
  EXPECT_EQ(lib->cMembers[0]->isLaidOut(), 0);
  ASSERT_EQ(lib->write(), 1);
  std::string bytes = dir.read("x.lib");
  // The name stored by the earlier write, "a.b", is kept as it is, followed by '/'.
  EXPECT_EQ(bytes.substr(8, 4), "a.b/");
  std::unique_ptr<Archive> back = Archive::make(dir.file("x.lib"));
  ASSERT_NE(back, nullptr);
  // The write laid the member out again, so it reads back with 6 bytes, its old stamp and headers
  // that match it.
  EXPECT_EQ(back->cMembers[0]->cRawData.at(".code").size(), 6u);
  EXPECT_EQ(back->cMembers[0]->cFileHdr.f_timdat, 777u);
  EXPECT_EQ(back->cMembers[0]->isLaidOut(), 1);
}

TEST(Archive, MemberNamesDropDirectoryAndObjectExtension) {
  Coff coff;
  // clang-format off
  struct Case {
    const char *fileName;
    const char *stored;
  } cases[] = {
      {"dir/sub/x.o", "x"},
      {"Y.O", "Y"},
      {"a.b", "a.b"},
      {"plain", "plain"},
      {"d/a.b.o", "a.b"},
      {"w\\in.o", "in"},
      {"x.oo", "x.oo"},
      {"dir.o/x", "x"},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fileName);
    coff.cFileName = c.fileName;
    EXPECT_EQ(Archive::memberName(coff), c.stored);
  }
}

// Names another librarian stored stay as they are; only an object added
// from a file is named by its base name. Matching keeps the base-name rule.
TEST(Archive, RewriteStoresNamesReadFromALibraryVerbatim) {
  TempDir dir;
  // These names break the base-name rule: one has an extension, one a backslash path, one an
  // upper-case ".O", and one is empty.
  const char *const stored[] = {"x.o", "dir\\y", "z.O", "a.b", ""};
  std::vector<LibraryMember> members;
  for (const char *name : stored)
    members.push_back({name, objectDefining(std::string("s_") + name, 5)});
  dir.write("x.lib", CoffBuilder::libraryBytes(members));
  dir.write("sub/n.o", objectDefining("n", 6));
  std::unique_ptr<Archive> lib = Archive::make(dir.file("x.lib"));
  ASSERT_NE(lib, nullptr);
  // Matching still applies the base-name rule to stored names, cutting "x.o" to "x" and "dir\y" to
  // "y".
  EXPECT_EQ(Archive::memberName(*lib->cMembers[0]), "x");
  EXPECT_EQ(Archive::memberName(*lib->cMembers[1]), "y");
  // Only this member, added from a file, is stored under its base name "n".
  lib->cMembers.push_back(Coff::make(dir.file("sub/n.o")));
  // The copy overwrites the same file, so the re-read below sees the copy's names.
  Archive copy(*lib);
  ASSERT_EQ(copy.write(), 1);

  std::unique_ptr<Archive> back = Archive::make(dir.file("x.lib"));
  ASSERT_NE(back, nullptr);
  std::vector<Archive::ListedMember> rows;
  ASSERT_TRUE(Archive::list(dir.file("x.lib"), rows));
  const std::vector<std::string> expected{"x.o", "dir\\y", "z.O",
                                          "a.b", "",       "n"};
  ASSERT_EQ(back->cMembers.size(), expected.size());
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(back->cMembers[i]->cFileName, expected[i]);
    EXPECT_EQ(rows[i].cName, expected[i]);
  }
}

TEST(Archive, FailedRewriteLeavesTheOldLibraryIntact) {
  TempDir dir;
  std::string original =
      CoffBuilder::libraryBytes({{"m", objectDefining("s", 1)}});
  dir.write("x.lib", original);
  std::unique_ptr<Archive> lib = Archive::make(dir.file("x.lib"));
  ASSERT_NE(lib, nullptr);
  // More relocations than a section header can count: the member cannot
  // be written.
  Coff *member = lib->cMembers[0].get();
  // 70000 relocation entries are more than the header's count can hold.
  member->cReloc[".code"].resize(70000);
  member->cScnHdr[".code"].s_nreloc = 0; // as preWrite would truncate it
  std::string errors = capturedErrors([&] { EXPECT_EQ(lib->write(), 0); });
  EXPECT_NE(errors.find("Error - Could not write library file '" +
                        dir.file("x.lib") + "'."),
            std::string::npos);
  // A failed write leaves the old file unchanged, byte for byte.
  EXPECT_EQ(dir.read("x.lib"), original);

  // A library in a directory that does not exist cannot be opened for writing.
  lib->cName = dir.file("missing/dir/x.lib");
  errors = capturedErrors([&] { EXPECT_EQ(lib->write(), 0); });
  EXPECT_EQ(errors, "Error - Could not open library file '" + lib->cName +
                        "' for writing.\n");
}

TEST(Archive, OldLayoutMemberIsStoredInTheCurrentLayout) {
  TempDir dir;
  dir.write("x.lib", CoffBuilder::libraryBytes({{"old", oldLayoutObject()}}));
  std::unique_ptr<Archive> lib;
  std::string errors =
      capturedErrors([&] { lib = Archive::make(dir.file("x.lib")); });
  // An old-layout member is reported as missing its optional header but is still read.
  EXPECT_NE(errors.find("missing optional file header."), std::string::npos);
  ASSERT_NE(lib, nullptr);
  ASSERT_EQ(lib->write(), 1);
  errors = capturedErrors([&] { lib = Archive::make(dir.file("x.lib")); });
  EXPECT_EQ(errors, "");
  ASSERT_NE(lib, nullptr);
  const Coff &member = *lib->cMembers.at(0);
  // After the rewrite the member has a full optional header and reads back without messages,
  // keeping its stamp, its line entries and its index entry.
  EXPECT_EQ(member.cFileHdr.f_opthdr, kOptHdrSizeInBytes);
  EXPECT_EQ(member.cFileHdr.f_timdat, 99u);
  EXPECT_EQ(member.cLineNum.at(".code").size(), 2u);
  EXPECT_EQ(lib->cSymbols.count("a_long_symbol"), 1u);
}

namespace {

// A library of count members "m0".."m<count-1>", each defining "s<i>".
std::vector<LibraryMember> manyMembers(std::size_t count) {
  // Member i gets time stamp i, so the stamps also tell the members apart.
  std::vector<LibraryMember> members;
  for (std::size_t i = 0; i < count; ++i)
    members.push_back({"m" + std::to_string(i),
                       objectDefining("s" + std::to_string(i),
                                      static_cast<std::uint32_t>(i))});
  return members;
}

} // namespace

TEST(Archive, ManyMembersReportInLibraryOrderUpToTheFirstFailure) {
  TempDir dir;
  std::vector<LibraryMember> members = manyMembers(64);
  members[30].bytes[0] ^= 0x55; // no COFF magic: reading stops
  members[50].bytes[0] ^= 0x55; // never reached
  dir.write("x.lib", CoffBuilder::libraryBytes(members));
  const int errorsBefore = errorCount();
  std::unique_ptr<Archive> lib;
  std::string errors =
      capturedErrors([&] { lib = Archive::make(dir.file("x.lib")); });
  EXPECT_EQ(lib, nullptr);
  // Only member 30 is reported: reading stops there, and member 50 is never reached.
  EXPECT_EQ(errors,
            "Error - Coff file 'm30' does not appear to be a valid COFF "
            "file.\n"
            "Error - Could not build member 'm30' in library file '" +
                dir.file("x.lib") + "'. \n");
  EXPECT_EQ(errorCount(), errorsBefore + 2);
}

// A size field that is no number leaves the member's length to its model;
// one that is a number frames the member, right or wrong.
TEST(Archive, MemberLengthsComeFromTheMembersWhereSizeFieldsSayNothing) {
  const std::string bytes = CoffBuilder::libraryBytes(manyMembers(40));
  // Member 5's header.
  std::size_t at = kArchiveMagicSizeInBytes;
  // The size field is decimal text at byte 268 of a header. stoul stops at its 'l' suffix.
  auto sizeAt = [&](std::size_t header) {
    return static_cast<std::uint32_t>(std::stoul(bytes.substr(header + 268)));
  };
  // Each next header begins 280 bytes after the previous one plus that member's size, so this walk
  // finds member 5's header.
  for (int i = 0; i < 5; ++i)
    at += kMemberHeaderSizeInBytes + sizeAt(at);
  const std::uint32_t size = sizeAt(at);
  // clang-format off
  const struct {
    const char *what;
    std::string field; // the 10 bytes of member 5's size field
    // With a size of one byte too many, the next header is read one byte late, so its name field
    // loses its leading 'm' and "m6" shows up as "6".
    std::string errors;
  } cases[] = {
      {"no digits", std::string("junk\0\0\0\0\0\0", 10), ""},
      {"digits then junk", std::to_string(size) + "lx" + std::string(8, '\0'), ""},
      {"beyond the file", std::string("999999999\0", 10), ""},
      // The next header is read one byte late: its member is refused.
      {"one byte too many", std::to_string(size + 1) + std::string(9, '\0'), "Error - Coff file '6' does not appear to be a valid COFF file.\nError - Could not build member '6' in library file '@'. \n"},
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string patched = bytes;
    // Only member 5's 10-byte size field changes. The first three cases still find all 40 members
    // and their 40 names.
    patched.replace(at + 268, 10, c.field.substr(0, 10));
    dir.write("x.lib", patched);
    std::unique_ptr<Archive> lib;
    std::string errors =
        capturedErrors([&] { lib = Archive::make(dir.file("x.lib")); });
    std::string expected = c.errors;
    if (!expected.empty())
      expected.replace(expected.find('@'), 1, dir.file("x.lib"));
    EXPECT_EQ(errors, expected);
    if (!expected.empty()) {
      EXPECT_EQ(lib, nullptr);
      continue;
    }
    ASSERT_NE(lib, nullptr);
    ASSERT_EQ(lib->cMembers.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i)
      EXPECT_EQ(lib->cMembers[i]->cFileName, "m" + std::to_string(i));
    EXPECT_EQ(lib->cSymbols.size(), 40u);
  }
}

TEST(Archive, LinkTakesEachMemberOnceAndKeepsTheIndex) {
  TempDir dir;
  dir.write("x.lib",
            CoffBuilder::libraryBytes(
                {{"one", objectDefining("first", 1, "shared_long_name")},
                 {"two", objectDefining("second", 2)}}));
  std::unique_ptr<Archive> lib = Archive::makeForLink(dir.file("x.lib"));
  ASSERT_NE(lib, nullptr);
  // The link read counts three defining names, as the full read's index does.
  ASSERT_EQ(lib->definerCount(), 3u);
  const Archive::Definer *definer = lib->findDefiner("shared_long_name");
  ASSERT_NE(definer, nullptr);
  EXPECT_EQ(definer->cMember, 0u);
  EXPECT_EQ(lib->findDefiner("elsewhere"), nullptr); // a reference
  EXPECT_FALSE(lib->isTaken(0));
  // Taking a member hands it over once, and the slot is then marked taken.
  std::unique_ptr<Coff> taken = lib->takeMemberAt(0);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->cFileName, "one");
  EXPECT_TRUE(lib->isTaken(0));
  // The member's other name finds nothing left to take; the index stays.
  EXPECT_EQ(lib->takeMemberAt(lib->findDefiner("first")->cMember), nullptr);
  EXPECT_EQ(lib->findDefiner("first")->cMember, 0u);
  std::unique_ptr<Coff> second = lib->takeMemberAt(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->cFileName, "two");
  // A library with members taken still copies and rebuilds its index.
  Archive copy(*lib);
  EXPECT_EQ(copy.cMembers.size(), 2u);
  // The copy keeps two member slots, but both members were taken, so its index is empty.
  EXPECT_EQ(copy.cSymbols.size(), 0u);
}

TEST(Archive, RepeatedDefinitionsAreReportedInMemberOrder) {
  TempDir dir;
  // Member one defines "zeta_long_name" and "alpha", member two repeats "zeta_long_name", and
  // member three repeats "alpha" and adds "beta".
  dir.write("x.lib", CoffBuilder::libraryBytes(
                         {{"one", objectDefining("zeta_long_name", 1, "alpha")},
                          {"two", objectDefining("zeta_long_name", 2)},
                          {"three", objectDefining("alpha", 3, "beta")}}));
  std::unique_ptr<Archive> lib;
  std::string errors =
      capturedErrors([&] { lib = Archive::make(dir.file("x.lib")); });
  // Repeats are reported in the order their members appear, and each name stays with the first
  // member that defined it.
  EXPECT_EQ(errors, "Error - Symbol 'zeta_long_name' has multiple external "
                    "definitions.\n"
                    "Error - Symbol 'alpha' has multiple external "
                    "definitions.\n");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->cSymbols.size(), 3u);
  EXPECT_EQ(lib->cSymbols.at("alpha"), lib->cMembers[0].get());
  EXPECT_EQ(lib->cSymbols.at("zeta_long_name"), lib->cMembers[0].get());
  EXPECT_EQ(lib->cSymbols.at("beta"), lib->cMembers[2].get());
}

TEST(ArchiveDeathTest, MissingSymbolNameEndsTheProgramAfterEarlierRepeats) {
  std::unique_ptr<Coff> broken =
      makeFromBytes(objectDefining("a_long_symbol_name", 3), "broken");
  ASSERT_NE(broken, nullptr);
  // With the string table cleared, the member's long symbol name cannot be found.
  broken->cStringTbl.clear(); // the long name now points nowhere
  TempDir dir;
  dir.write("x.lib",
            CoffBuilder::libraryBytes({{"one", objectDefining("twice", 1)},
                                       {"two", objectDefining("twice", 2)},
                                       {"three", writtenBytes(*broken)}}));
  const std::string path = dir.file("x.lib");
  std::vector<Archive::ListedMember> rows;
  const std::function<void()> reads[] = {[&] { Archive::make(path); },
                                         [&] { Archive::list(path, rows); },
                                         [&] { Archive::makeForLink(path); }};
  // The full read, the listing and the link read all report the earlier repeat first and then end
  // the program with exit code 255.
  for (const auto &read : reads)
    EXPECT_EXIT(read(), testing::ExitedWithCode(255),
                "Error - Symbol 'twice' has multiple external definitions.\n"
                "Error - Unable to find symbol name in string table.\n");
}

namespace {

// What a reading of a library gives: its messages and, per member, the
// stored name, time stamp and length.
struct LibraryView {
  std::string errors;
  bool read = false;
  std::vector<std::string> members;
  // Each member is recorded as "name stamp length". The listing fills only members, so its index
  // stays empty.
  std::vector<std::string> index; // "name member" in name order
};

LibraryView viewThroughModels(const std::string &path) {
  LibraryView view;
  std::unique_ptr<Archive> lib;
  view.errors = capturedErrors([&] { lib = Archive::make(path); });
  view.read = lib != nullptr;
  // A failed read leaves the members and the index empty, matching the listing view.
  if (lib) {
    for (const auto &member : lib->cMembers)
      view.members.push_back(member->cFileName + " " +
                             std::to_string(member->cFileHdr.f_timdat) + " " +
                             std::to_string(member->size()));
    for (const auto &entry : lib->cSymbols)
      view.index.push_back(entry.first + " " + entry.second->cFileName);
  }
  return view;
}

LibraryView viewThroughListing(const std::string &path) {
  LibraryView view;
  std::vector<Archive::ListedMember> rows;
  view.errors = capturedErrors([&] { view.read = Archive::list(path, rows); });
  // After a failed listing, any rows it filled are ignored, so both views of a failed read are
  // empty.
  for (const Archive::ListedMember &row : view.read ? rows : decltype(rows)())
    view.members.push_back(row.cName + " " + std::to_string(row.cTimeStamp) +
                           " " + std::to_string(row.cSizeInBytes));
  return view;
}

// The link's index of a library, checked against the full read's: each
// name of full's index with the position of the member it maps to.
std::vector<std::string> linkIndexOf(const Archive &linked,
                                     const Archive &full) {
  std::vector<std::string> index;
  // "none" marks a name of the full index that the link read cannot find.
  EXPECT_EQ(linked.definerCount(), full.cSymbols.size());
  for (const auto &entry : full.cSymbols) {
    const Archive::Definer *definer = linked.findDefiner(entry.first);
    index.push_back(entry.first + " " +
                    (definer ? std::to_string(definer->cMember) : "none"));
  }
  return index;
}

std::vector<std::string> fullIndexOf(const Archive &full) {
  std::vector<std::string> index;
  for (const auto &entry : full.cSymbols)
    for (std::size_t at = 0; at < full.cMembers.size(); ++at)
      if (full.cMembers[at].get() == entry.second)
        index.push_back(entry.first + " " + std::to_string(at));
  return index;
}

std::string twoSectionObject(const std::string &symbol, std::uint32_t stamp) {
  // This member has a ".code" section with a relocation and a line entry, a data section whose
  // name is too long for its header and so goes to the string table, and a 4-byte zero-filled
  // section. It also has two globals, one of them with a long name, and a reference.
  return CoffBuilder()
      .processor(0x2550)
      .timeStamp(stamp)
      .section(".code", kScnTypeCode)
      .words({1, 2, 3})
      .reloc(0, "elsewhere", 1)
      .line(7, 0)
      .section(".a_long_section_name", kScnTypeIdata)
      .bytes({1, 2, 3, 4, 5})
      .line(8, 2)
      .section(".u", kScnTypeUdata)
      .zeros(4)
      .global(symbol + "_with_a_long_name", 0, ".code")
      .global(symbol, 2, ".a_long_section_name")
      .external("elsewhere")
      .fileBytes();
}

// A later section header (the second by default) takes the first one's
// name.
std::string withRepeatedSectionName(std::string object,
                                    std::size_t header = 1) {
  // Section headers follow a 20-byte file header and a 16-byte optional header, 40 bytes each,
  // with the name in their first 8 bytes.
  const std::size_t at = 20 + 16 + 40 * header;
  object.replace(at, 8, std::string(".code\0\0\0", 8));
  return object;
}

// A function whose aux entry reads like an external definition named at
// string offset 0, which names nothing.
std::string withDefinitionLikeAux() {
  CoffBuilder b;
  b.processor(0x2550)
      .section(".code", kScnTypeCode)
      .words({1, 2})
      .function("fn_with_a_long_name", 0, ".code")
      .aux(aux_fcn{0, 0, 0, 1}); // x_endndx: section number 1
  std::string object = b.fileBytes();
  // The symbol table's offset is read as a 32-bit little-endian value at byte 8 of the file
  // header.
  const std::uint32_t symptr =
      readLE32(reinterpret_cast<const std::uint8_t *>(object.data()) + 8);
  // The function's auxiliary entry is the entry right after its symbol.
  const std::size_t aux =
      symptr + syment::sizeInBytes * (b.symbolIndex("fn_with_a_long_name") + 1);
  // Byte 16 of the auxiliary entry, where a symbol entry keeps its storage class, is set to
  // external.
  object[aux + 16] = static_cast<char>(kClassExternal);
  return object;
}

} // namespace

namespace {

struct AgreementCase {
  const char *name;
  std::vector<LibraryMember> members;
  // Written over the first member's size field when given: one that is no
  // number leaves the member framed by its model.
  std::string firstSizeField = {};
};

std::string libraryOf(const AgreementCase &c) {
  std::string library = CoffBuilder::libraryBytes(c.members);
  if (!c.firstSizeField.empty()) {
    std::string field = c.firstSizeField;
    // A shorter field is padded with zero bytes to the full 10 bytes before it replaces the first
    // header's size field at 8 + 268.
    field.resize(10, '\0');
    library.replace(8 + 268, field.size(), field);
  }
  return library;
}

// Libraries whose members a reading without models could get wrong.
std::vector<AgreementCase> agreementCases() {
  const std::string plain = twoSectionObject("p", 11);
  std::string emptyFirst = twoSectionObject("e", 12);
  // The 32-bit value 16 bytes into the first section header, at 20 + 16, is set to zero.
  patch32(emptyFirst, 20 + 16 + 16, 0); // .code has no contents left
  // Its section names must then be short: the string table is looked for
  // after the last section block.
  std::string noSymbols = objectDefining("n", 13);
  // Byte 12 of the file header, the symbol count, is set to zero.
  patch32(noSymbols, 12, 0);
  std::string badSymbols = twoSectionObject("b", 14);
  // The symbol table's offset now points far past the end of the member.
  patch32(badSymbols, 8, 0x7FFFFFF0);
  // A reference whose long name is missing from the string table: the
  // object reads, but its names do not.
  std::string unnamedReference = twoSectionObject("u", 15);
  std::unique_ptr<Coff> model = makeFromBytes(unnamedReference, "u");
  StringTable others;
  // Every string except "elsewhere" is copied into a new table, so the written member's reference
  // names nothing.
  model->cStringTbl.forEach([&](std::uint32_t, std::string_view name) {
    if (name != "elsewhere")
      others.add(name);
  });
  model->cStringTbl = others;
  unnamedReference = writtenBytes(*model);
  // Many members: names repeat across them, in no order, long and short.
  std::vector<LibraryMember> manyRepeats;
  // Because of i * 37 % 90, first names repeat among the 200 members in no order, and second names
  // repeat 150 members apart.
  for (unsigned i = 0; i < 200; ++i)
    manyRepeats.push_back(
        {"m" + std::to_string(i),
         objectDefining("name_" + std::to_string((i * 37) % 90), i,
                        "n" + std::to_string(i % 150))});
  return {
      {"plain", {{"a", plain}, {"b", twoSectionObject("q", 1)}}},
      {"repeats across many members", manyRepeats},
      {"repeated section name", {{"r", withRepeatedSectionName(plain)}}},
      // The name's header that stays is zero-filled: no contents count.
      {"zero-filled section repeats a name, framed by its model",
       {{"r", withRepeatedSectionName(plain, 2)}, {"a", plain}},
       "1ld"},
      {"aux entry like a definition",
       {{"f", withDefinitionLikeAux()}, {"a", plain}}},
      {"section without contents", {{"e", emptyFirst}}},
      {"no symbol table", {{"n", noSymbols}}},
      {"repeated definitions", {{"a", plain}, {"b", plain}, {"c", plain}}},
      {"old layout", {{"a", plain}, {"old", oldLayoutObject()}}},
      {"old layout, then another",
       {{"old", oldLayoutObject(40)}, {"a", plain}}},
      {"padded strings, then another",
       {{"pad", withPaddedStringTable(plain, 2)}, {"a", plain}}},
      {"unreadable member", {{"a", plain}, {"b", badSymbols}}},
      {"unnamed reference", {{"a", plain}, {"u", unnamedReference}}},
      // Members after one framed by its model are found where it ends.
      {"size field no number, then another",
       {{"a", plain}, {"b", twoSectionObject("q", 1)}},
       "1ld"},
      {"size field no number, then a repeat",
       {{"a", plain}, {"b", plain}},
       "1ld"},
  };
}

} // namespace

// A listing keeps no sections and counts the length each member's model
// lays out to; whatever the members hold, it must see the same lengths,
// the same index and the same messages as the full read.
TEST(Archive, ListingAgreesWithTheFullRead) {
  const std::vector<AgreementCase> cases = agreementCases();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("x.lib", libraryOf(c));
    const LibraryView full = viewThroughModels(dir.file("x.lib"));
    const LibraryView listed = viewThroughListing(dir.file("x.lib"));
    // The listing must match the full read's messages, its success and each member's name, stamp
    // and length.
    EXPECT_EQ(listed.errors, full.errors);
    EXPECT_EQ(listed.read, full.read);
    EXPECT_EQ(listed.members, full.members);
    // Every member is found, whatever length its model lays out to.
    EXPECT_EQ(full.members.size(), full.read ? c.members.size() : 0u);
    // A copy has the same index.
    std::unique_ptr<Archive> lib;
    capturedErrors([&] { lib = Archive::make(dir.file("x.lib")); });
    if (lib) {
      std::vector<std::string> index = fullIndexOf(*lib);
      // A copy of the full read must index the same names to the same positions. The copy's
      // messages are captured only to keep them out of the output.
      capturedErrors([&] { EXPECT_EQ(fullIndexOf(Archive(*lib)), index); });
    }
  }
}

// A link keeps listings until it imports a member: the reading must report
// and index as the full read does, and each member taken must be the full
// read's, reporting nothing again.
TEST(Archive, LinkReadAgreesWithTheFullRead) {
  const std::vector<AgreementCase> cases = agreementCases();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("x.lib", libraryOf(c));
    std::unique_ptr<Archive> full;
    const std::string fullErrors =
        capturedErrors([&] { full = Archive::make(dir.file("x.lib")); });
    std::unique_ptr<Archive> linked;
    const std::string linkErrors = capturedErrors(
        [&] { linked = Archive::makeForLink(dir.file("x.lib")); });
    // The link read must print the same messages as the full read and succeed or fail with it.
    EXPECT_EQ(linkErrors, fullErrors);
    ASSERT_EQ(linked != nullptr, full != nullptr);
    if (!full)
      continue;
    // Every name must map to the same member position in both reads.
    EXPECT_EQ(linkIndexOf(*linked, *full), fullIndexOf(*full));
    ASSERT_EQ(linked->cMembers.size(), full->cMembers.size());
    for (std::size_t i = 0; i < full->cMembers.size(); ++i) {
      std::unique_ptr<Coff> taken;
      // Taking a member builds it without printing any message the reading already gave.
      EXPECT_EQ(capturedErrors([&] { taken = linked->takeMemberAt(i); }), "");
      ASSERT_NE(taken, nullptr);
      // The taken slot is left empty and marked taken.
      EXPECT_EQ(linked->cMembers[i], nullptr);
      EXPECT_TRUE(linked->isTaken(i));
      EXPECT_TRUE(taken->cNamedByLibrary);
      std::ostringstream takenText, fullText;
      taken->print(takenText);
      full->cMembers[i]->print(fullText);
      // The taken member must print exactly as the full read's member at the same position.
      EXPECT_EQ(takenText.str(), fullText.str());
      // A second take of the same position yields nothing.
      EXPECT_EQ(linked->takeMemberAt(i), nullptr);
    }
  }
}
