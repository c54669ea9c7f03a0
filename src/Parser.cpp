/*
 * Turns the linker's command line and its command files into settings on a Linker.
 * parseCommandLine classifies each argument as a switch, object, library or command file. A
 * command file is read at once by parseCommandFile, which keeps a stack of open files so INCLUDE
 * lines are followed depth first, and hands each line to parseLine. parseLine dispatches on the
 * directive word to helpers that collect KEY=VALUE attributes and build the memory, section, stack
 * and heap settings. Directories from -k and LKRPATH gather in cLkrPath, which later command file
 * lookups search. Any malformed input, and any setting the Linker refuses, ends the program
 * through usage.
 */
#include "Parser.h"

#include "CommandArgs.h"
#include "FileInfo.h"
#include "Messages.h"
#include "ObjectFileNames.h"
#include "SectionDesc.h"
#include "StackDesc.h"
#include "TextUtil.h"
#include "linker/Linker.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

// clang-format off
const char *const kHelpLines[] = {
    "Syntax:   orvane { cmdfile | [objfile] | [libfile] | [option] } ...  ",
    "  'cmdfile' is the name of a linker command file.              ",
    "       All linker command files must have the extension '.lkr' ",
    "  'objfile' is the name of an assembler or compiler generated object file. ",
    "       All object files must have the extension '.o'.          ",
    "  'libfile' is the name of a librarian created library file.   ",
    "       All library files must have the extension '.lib'.       ",
    "  'option'  is a linker command line option described below.   ",
    "",
    "Linker command line options:                                   ",
    "   /o <filename>   : specify output file 'filename', default is 'a.out'  ",
    "   /m <filename>   : create map file 'filename'                          ",
    "   /l <pathlist>   : list of directories to search for library/object files",
    "   /k <pathlist>   : list of directories to search for linker command files",
    "   /n <length>     : number of lines per listing page (0 = no pagination)",
    "   /h, /?          : show this help screen                   ",
    "   /a <hexformat>  : specify format of hex programming file  ",
    "                     valid formats are INHX8M, INHX8S, INHX32",
    "   /d              : don't create listing file               ",
    "   /q              : quiet mode operation (display no warnings or errors)",
    "   /v              : verbose mode operation (display all warnings and errors)",
};
// clang-format on

// Reads one line as a 1024-character buffer holds it: at most 1023
// characters; the rest of a longer line comes as the next piece. The line
// end is consumed, also right after a full piece.
bool readLinePiece(std::istream &in, std::string &piece) {
  // Example: a 2000-character line gives a 1023-character piece and then a 977-character one,
  // while a line of exactly 1023 characters and its line end gives one piece and no empty piece
  // after it.
  static const std::string::size_type kMaxPiece = 1023;
  piece.clear();
  bool readAny = false;
  for (;;) {
    const int c = in.get();
    // At end of input the call succeeds only if it got characters, so a last line without a line
    // end still counts, and nothing left returns false.
    if (c == std::char_traits<char>::eof())
      return readAny;
    readAny = true;
    if (c == '\n')
      return true;
    piece += static_cast<char>(c);
    if (piece.size() == kMaxPiece) {
      if (in.peek() == '\n')
        in.get();
      return true;
    }
  }
}

// Far beyond any real project; each level holds an open file.
constexpr std::size_t kMaxIncludeDepth = 256;

std::string where(const std::string &file, int line) {
  return "'" + file + ":" + std::to_string(line) + "'";
}

// Reads one token that must be there: false when the line is at its end,
// the token is empty ("") or a quote is left open.
bool readRequiredToken(std::istream &in, std::string &token) {
  in >> std::ws;
  if (in.peek() == std::char_traits<char>::eof())
    return false;
  return readToken(in, token) != 0;
}

// True when only blanks are left on the line.
bool atLineEnd(std::istream &in) {
  in >> std::ws;
  return in.peek() == std::char_traits<char>::eof();
}

// Splits key=value; false for a word without '=' or without a value.
bool splitAttribute(const std::string &word, std::string &key,
                    std::string &value) {
  // The first '=' splits, so NAME=a=b gives key NAME and value a=b. A word starting with '=' gives
  // an empty key, which none of the key lists passed to parseAttributes holds.
  const std::string::size_type eq = word.find('=');
  if (eq == std::string::npos || eq + 1 == word.size())
    return false;
  key = word.substr(0, eq);
  value = word.substr(eq + 1);
  return true;
}

// A hexadecimal FILL is widened with leading zeros to whole 16-bit words.
std::string normaliseFill(const std::string &fill) {
  // Only a value whose second character is x or X and that has digits after it changes; anything
  // else, decimal included, is returned as written. Example: 0x5 grows to 0x05, 0x005 and then
  // 0x0005, four hex digits making one 16-bit word.
  if (fill.size() <= 2 || (fill[1] != 'x' && fill[1] != 'X'))
    return fill;
  std::string result = fill;
  while ((result.size() - 2) % 4 != 0)
    result = "0x0" + result.substr(2);
  return result;
}

} // namespace

// The first character of the name that FileInfo gives must be an ASCII letter or digit; an empty
// name fails.
bool isValidFileName(const std::string &path) {
  const std::string name = FileInfo(path).name();
  return !name.empty() && isAsciiAlnum(name[0]);
}

bool isValidDirName(const std::string &dir) {
  return !DirInfo(dir).name().empty();
}

// An empty string is not digits, so a missing -n value is refused.
bool isDigits(const std::string &text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

void stripComment(std::string &line) {
  // Everything from the first // on is dropped, wherever on the line it stands.
  const std::string::size_type at = line.find("//");
  if (at != std::string::npos)
    line.erase(at);
}

void Parser::usage(const std::string &message) {
  // printSummaryAndExit does not return, so each caller can treat usage as the end of its path.
  report(MessageKind::Error, "Parser::usage()", message, 0);
  printSummaryAndExit(1);
}

void Parser::help() {
  // Standard output is flushed first so anything already printed comes before the help text on
  // standard error; the program then ends with 255.
  std::cout.flush();
  for (const char *line : kHelpLines)
    std::cerr << line << '\n';
  std::cerr.flush();
  endProgram(255);
}

// accepted is what a Linker setter returned; zero ends the program with the setter's error text as
// the message.
void Parser::checkSetting(int accepted, const std::string &error) {
  if (!accepted)
    usage(error);
}

void Parser::addPathList(const std::string &list, const std::string &message,
                         bool toLinker, Linker &linker) {
  // Every directory is checked before any is added, so a bad entry anywhere ends the program
  // before the Linker or cLkrPath changes. With toLinker the directories become library search
  // paths; otherwise they are kept for command file lookup.
  const std::list<std::string> dirs = splitString(list, ';');
  if (dirs.empty())
    usage(message);
  for (const std::string &dir : dirs)
    if (!isValidDirName(dir))
      usage(message);
  for (const std::string &dir : dirs) {
    if (toLinker) {
      std::string error;
      checkSetting(linker.addLibPath(dir, error), error);
    } else {
      cLkrPath.push_back(dir);
    }
  }
}

void Parser::parseCommandLine(int argc, char **argv, Linker &linker) {
  bool sawCommandFile = false;
  // Arguments are taken in order, so an object or library named before a command file reaches the
  // Linker before that file's FILES entries.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string error;
    // The switch test comes before the extension tests, so an argument that isSwitch accepts is
    // never taken as a file.
    if (isSwitch(arg)) {
      parseSwitch(arg, argc, argv, i, linker);
    } else if (isObjectFile(arg)) {
      checkSetting(linker.addObjectFile(arg, error), error);
    } else if (isLibraryFile(arg)) {
      checkSetting(linker.addLibraryFile(arg, error), error);
    } else if (isCommandFile(arg)) {
      // Read at once: its settings come before those of later arguments.
      parseCommandFile(arg, linker);
      sawCommandFile = true;
    } else {
      usage("unrecognized input: " + arg);
    }
  }
  // With no arguments the loop does nothing and the help screen ends the program; otherwise at
  // least one command file is required.
  if (argc <= 1)
    help();
  if (!sawCommandFile)
    usage("linker command file required.");
}

void Parser::parseSwitch(const std::string &arg, int argc, char **argv,
                         int &index, Linker &linker) {
  // Six letters take a value: text written right after the letter, as -omap gives map, or else the
  // next argument, which index then skips. A missing value stays empty and fails the check of its
  // case.
  const char letter = switchLetter(arg);
  const bool takesValue = letter == 'o' || letter == 'm' || letter == 'l' ||
                          letter == 'k' || letter == 'n' || letter == 'a';
  std::string value;
  if (takesValue) {
    if (arg.size() > 2)
      value = arg.substr(2);
    else if (index + 1 < argc)
      value = argv[++index];
  }
  std::string error;
  switch (letter) {
  case 'o':
  case 'm':
    if (!isValidFileName(value))
      usage(std::string("-") + letter + " switch requires <filename>");
    // The same name check serves -o and -m; the letter picks which Linker setter receives the
    // name.
    checkSetting(letter == 'o' ? linker.setOutputFile(value, error)
                               : linker.setMapFile(value, error),
                 error);
    return;
  case 'l':
    addPathList(value, "-l switch requires <pathlist>", true, linker);
    return;
  case 'k':
    addPathList(value, "-k switch requires <pathlist>", false, linker);
    return;
  case 'n':
    // Only for the listing; checked so that the driver's value is sound.
    if (!isDigits(value))
      usage("-n switch requires <length>");
    return;
  case 'a':
    // Only for the HEX converter; checked the same way.
    if (value != "INHX8M" && value != "INHX8S" && value != "INHX32")
      usage("-a switch requires <hexformat>");
    return;
  // -d is accepted and has no effect here.
  case 'd':
    return;
  case 'q':
    setQuiet(1);
    return;
  case 'v':
    setVerbose(1);
    return;
  // s is not on the help screen but still sets stripping on the Linker.
  case 's':
    checkSetting(linker.setStrip(1, error), error);
    return;
  case 'h':
  case '?':
    // help does not return, so control never falls into the default case.
    help();
  default: {
    // The message shows the letter that switchLetter gave in place of the written second
    // character.
    std::string shown = arg;
    if (shown.size() > 1)
      shown[1] = letter;
    usage("unknown switch: " + shown);
  }
  }
}

std::string Parser::findCommandFile(const std::string &name) const {
  // A name with a directory part is taken as written and never searched for. A bare name is tried
  // in the current directory first, then in each cLkrPath entry in order, adding '/' only where
  // the entry lacks one: lkr and a.lkr give lkr/a.lkr. An empty result means not found.
  if (FileInfo(name).hasPath())
    return FileInfo(name).fileExists() ? name : std::string();
  std::list<std::string> dirs = cLkrPath;
  dirs.push_front(".");
  for (const std::string &dir : dirs) {
    const bool hasSlash = !dir.empty() && dir.back() == '/';
    const std::string candidate = dir + (hasSlash ? "" : "/") + name;
    if (FileInfo(candidate).fileExists())
      return candidate;
  }
  return std::string();
}

// A command file being read. An INCLUDE line keeps the rest of its line
// here while each file it names is read, one after another.
struct Parser::OpenCommandFile {
  std::string cName; // as found
  std::ifstream cIn;
  int cLine = 0; // the number of the last line read
  // The unread rest of an INCLUDE line; empty when no include is pending. nextInclude takes names
  // from its front.
  std::string cIncludes;
};

std::unique_ptr<Parser::OpenCommandFile>
Parser::openCommandFile(const std::string &name) {
  const std::string found = findCommandFile(name);
  if (found.empty())
    usage("Could not find linker command file '" + name + "'.");
  auto file = std::make_unique<OpenCommandFile>();
  file->cName = found;
  // A directory opens as a stream on some systems but never reads.
  struct stat info;
  // Only a path that stat reports and that is not a directory is opened; any other leaves the
  // stream closed and gives the open error.
  if (stat(found.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
    file->cIn.open(found);
  if (!file->cIn.is_open())
    usage("Could not open '" + found + "'");
  // The found path is remembered, so reaching the same path twice, including an INCLUDE of a file
  // still being read, ends the program. cLkrFile keeps the files in the order they were opened.
  if (!cLkrFileSeen.insert(found).second)
    usage("Multliple inclusion of linker command file '" + found + "' ");
  cLkrFile.push_back(found);
  return file;
}

// Takes the next file name of the INCLUDE line being read, if any.
bool Parser::nextInclude(OpenCommandFile &file, std::string &name) {
  // The pending text is parsed afresh on each call and what follows the first name is stored back.
  // Example: with b.lkr c.lkr pending, the first call yields b.lkr, the second c.lkr, and the
  // third finds nothing and returns false.
  std::istringstream in(file.cIncludes);
  if (atLineEnd(in)) {
    file.cIncludes.clear();
    return false;
  }
  // Each included name must itself be a command file name; anything else ends the program.
  if (!readRequiredToken(in, name) || !isCommandFile(name))
    usage("Illegal <filename> for INCLUDE in " + where(file.cName, file.cLine));
  file.cIncludes.assign(std::istreambuf_iterator<char>(in),
                        std::istreambuf_iterator<char>());
  return true;
}

// Depth first, as if each INCLUDE read its file at once; the files being
// read are kept on the heap, so no depth of nesting costs stack.
void Parser::parseCommandFile(const std::string &name, Linker &linker) {
  std::vector<std::unique_ptr<OpenCommandFile>> open;
  open.push_back(openCommandFile(name));
  while (!open.empty()) {
    OpenCommandFile &file = *open.back();
    std::string included;
    // Pending includes are taken before the next line, so all files of an INCLUDE line, with their
    // own includes, are read before the line after it.
    if (nextInclude(file, included)) {
      // The limit counts open files: the first file plus 256 nested levels are allowed, and a
      // 257th level is refused.
      if (open.size() > kMaxIncludeDepth)
        usage("INCLUDE nested deeper than " + std::to_string(kMaxIncludeDepth) +
              " levels in " + where(file.cName, file.cLine));
      open.push_back(openCommandFile(included));
      continue;
    }
    std::string text;
    if (readLinePiece(file.cIn, text)) {
      // A line longer than 1023 characters arrives in pieces and each piece counts as a line, so
      // later messages in that file show a number past the text's own line.
      ++file.cLine;
      parseLine(text, file.cName, file.cLine, linker, file.cIncludes);
      continue;
    }
    // End of file and a read failure both stop readLinePiece; only a failed stream is an error.
    if (file.cIn.bad())
      usage("Could not open '" + file.cName + "'");
    // Popping destroys the entry, closing its stream, and resumes the file that included it.
    open.pop_back();
  }
}

void Parser::parseLine(const std::string &text, const std::string &file,
                       int line, Linker &linker, std::string &includes) {
  std::string stripped = text;
  stripComment(stripped);
  // The added blank lets the last word be read without reaching the end of the stream, so the
  // end-of-line checks that follow start from a stream without its end flag set.
  std::istringstream in(stripped + " ");
  std::string word;
  std::string error;
  // Directives are matched with case. Attribute directives read all remaining words, FILES reads
  // to the end and INCLUDE returns, so only after LIBPATH or LKRPATH can another directive share
  // the line.
  while (in >> word) {
    if (word == "LIBPATH" || word == "LKRPATH") {
      const bool isLib = word == "LIBPATH";
      const std::string message =
          isLib ? "Illegal <libpath> for LIBPATH in " + where(file, line)
                : "Illegal <lkrpath> for LKRPATH in " + where(file, line);
      std::string token;
      // One token holds the whole ';'-separated list; LIBPATH sends it to the Linker and LKRPATH
      // to cLkrPath.
      if (!readRequiredToken(in, token))
        usage(message);
      addPathList(token, message, isLib, linker);
    } else if (word == "FILES") {
      const std::string message =
          "Illegal <filename> for FILES in " + where(file, line);
      if (atLineEnd(in))
        usage(message);
      std::string token;
      // At least one name is needed, and each must be an object or library name.
      while (!atLineEnd(in)) {
        if (!readRequiredToken(in, token))
          usage(message);
        if (isObjectFile(token))
          checkSetting(linker.addObjectFile(token, error), error);
        else if (isLibraryFile(token))
          checkSetting(linker.addLibraryFile(token, error), error);
        else
          usage(message);
      }
    } else if (word == "INCLUDE") {
      // includes is the open file's cIncludes, which parseCommandFile reads name by name before
      // this file's next line.
      if (atLineEnd(in))
        usage("Illegal <filename> for INCLUDE in " + where(file, line));
      // The names take the rest of the line; the caller reads each file.
      includes.assign(std::istreambuf_iterator<char>(in),
                      std::istreambuf_iterator<char>());
      return;
    } else if (word == "CODEPAGE") {
      const Memory memory = parseMemory(in, word, kProgramMemory, file, line);
      checkSetting(linker.addCodePage(memory, error), error);
    } else if (word == "DATABANK" || word == "SHAREBANK" ||
               word == "ACCESSBANK") {
      const Memory memory = parseMemory(in, word, kDataMemory, file, line);
      checkSetting(word == "DATABANK"    ? linker.addDataBank(memory, error)
                   : word == "SHAREBANK" ? linker.addShareBank(memory, error)
                                         : linker.addAccessBank(memory, error),
                   error);
    } else if (word == "SECTION") {
      SectionDesc section = parseSection(in, file, line);
      checkSetting(linker.addSection(section, error), error);
    } else if (word == "STACK") {
      StackDesc stack = parseStack(in, file, line);
      checkSetting(linker.setStack(stack, error), error);
    } else if (word == "HEAP") {
      const std::uint32_t size = parseHeap(in, file, line);
      checkSetting(linker.setMinHeapSize(size, error), error);
    } else {
      usage("Unrecognized input in " + where(file, line) + ": " + word);
    }
  }
}

std::map<std::string, std::string>
Parser::parseAttributes(std::istream &in,
                        std::initializer_list<const char *> keys,
                        const std::string &message, const char *flag) {
  // Every remaining word is consumed. The flag word stands alone with an empty value; every other
  // word must be KEY=VALUE with a listed key, so spaces around '=' or an unknown key end the
  // program. A key given twice, the flag included, is refused.
  std::map<std::string, std::string> attributes;
  std::string word, key, value;
  while (in >> word) {
    if (flag != nullptr && word == flag) {
      key = word;
      value.clear();
    } else if (!splitAttribute(word, key, value) ||
               std::find(keys.begin(), keys.end(), key) == keys.end()) {
      usage(message);
    }
    if (!attributes.emplace(key, value).second)
      usage(message);
  }
  return attributes;
}

Memory Parser::parseMemory(std::istream &in, const std::string &keyword,
                           std::uint8_t type, const std::string &file,
                           int line) {
  const std::string message =
      "Invalid attributes for " + keyword + " in " + where(file, line);
  // Only program memory accepts FILL; on a data bank it is an unknown key.
  const auto attributes =
      type == kProgramMemory
          ? parseAttributes(in, {"NAME", "START", "END", "FILL"}, message,
                            "PROTECTED")
          : parseAttributes(in, {"NAME", "START", "END"}, message, "PROTECTED");
  if (!attributes.count("NAME") || !attributes.count("START") ||
      !attributes.count("END"))
    usage(message);
  const std::uint32_t startLoc = parseNumber(attributes.at("START"));
  const std::uint32_t endLoc = parseNumber(attributes.at("END"));
  // A memory needs at least one location, and its size in locations must
  // fit in 32 bits.
  if (endLoc < startLoc || (startLoc == 0 && endLoc == 0xFFFFFFFFu))
    usage(message);
  // The FILL text is stored widened, so FILL=0x5 becomes 0x0005; without FILL the flag is 0 and
  // the text empty.
  const auto fill = attributes.find("FILL");
  const bool hasFill = fill != attributes.end();
  return Memory(attributes.at("NAME"), startLoc, endLoc, type,
                attributes.count("PROTECTED") ? 1 : 0, hasFill ? 1 : 0,
                hasFill ? normaliseFill(fill->second) : "");
}

StackDesc Parser::parseStack(std::istream &in, const std::string &file,
                             int line) {
  const std::string message =
      "Invalid attributes for STACK in " + where(file, line);
  // SIZE is required; a missing RAM becomes an empty name.
  const auto attributes = parseAttributes(in, {"SIZE", "RAM"}, message);
  if (!attributes.count("SIZE"))
    usage(message);
  const auto ram = attributes.find("RAM");
  return StackDesc(parseNumber(attributes.at("SIZE")),
                   ram == attributes.end() ? "" : ram->second);
}

std::uint32_t Parser::parseHeap(std::istream &in, const std::string &file,
                                int line) {
  const std::string message =
      "Invalid attributes for HEAP in " + where(file, line);
  // MINSIZE is the only key and must be present.
  const auto attributes = parseAttributes(in, {"MINSIZE"}, message);
  if (!attributes.count("MINSIZE"))
    usage(message);
  return parseNumber(attributes.at("MINSIZE"));
}

SectionDesc Parser::parseSection(std::istream &in, const std::string &file,
                                 int line) {
  const std::string message =
      "Invalid attributes for SECTION in " + where(file, line);
  auto attributes = parseAttributes(in, {"NAME", "ROM", "RAM"}, message);
  // NAME and at least one of ROM or RAM are required; both may be given.
  if (!attributes.count("NAME") ||
      (!attributes.count("ROM") && !attributes.count("RAM")))
    usage(message);
  // operator[] yields an empty string for whichever of ROM and RAM is absent.
  return SectionDesc(attributes["NAME"], attributes["ROM"], attributes["RAM"]);
}
