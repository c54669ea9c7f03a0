/*
 * Helpers that read numbers and tokens from command text and format hex text; readToken consumes
 * its stream and parseNumber overwrites errno, while the rest depend only on their arguments.
 */
#include "TextUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

std::uint32_t parseNumber(const std::string &text) {
  const char *digits = text.c_str();
  int base = 10;
  // Only the second character is tested for the x, so "0x1F" reads 0x1F, while "0x" alone stays
  // base 10 and reads 0.
  if (text.size() >= 3 && (text[1] == 'x' || text[1] == 'X')) {
    digits += 2;
    base = 16;
  }
  // Cleared so that an ERANGE seen below can only come from this strtoul.
  errno = 0;
  // With a 64-bit unsigned long, "-1" gives 0xFFFFFFFFFFFFFFFF, which the next test turns into
  // 0xFFFFFFFF, and "-2" gives 0xFFFFFFFE.
  unsigned long value = std::strtoul(digits, nullptr, base);
  // Behave as a 32-bit unsigned long would: a negated magnitude that fits
  // in 32 bits wraps modulo 2^32, anything else too large saturates.
  if (value >= 0xFFFFFFFF00000001ul && errno != ERANGE)
    return static_cast<std::uint32_t>(value);
  if (errno == ERANGE || value > 0xFFFFFFFFul)
    return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(value);
}

std::string quote(const std::string &text) { return "\"" + text + "\""; }

std::string removeQuotes(const std::string &text) {
  std::string result = text;
  result.erase(std::remove(result.begin(), result.end(), '"'), result.end());
  return result;
}

std::list<std::string> splitString(const std::string &text, char separator) {
  std::list<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (c == separator) {
      pieces.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // An empty text gives no pieces, and "a,,b," gives "a", "" and "b".
  if (!current.empty())
    pieces.push_back(current);
  return pieces;
}

namespace {
bool isSpace(int c) { return std::isspace(static_cast<unsigned char>(c)); }
} // namespace

int readToken(std::istream &in, std::string &token) {
  token.clear();
  while (in.good() && isSpace(in.peek()))
    in.get();
  bool inQuote = false;
  bool appended = false;
  // A token ends at the first unquoted white space, which is consumed too; quoted spaces stay
  // inside, so a"b c"d reads as ab cd.
  while (!in.fail() && !in.bad()) {
    int c = in.get();
    if (c == std::char_traits<char>::eof())
      break;
    if (c == '"') {
      inQuote = !inQuote;
    } else if (!inQuote && isSpace(c)) {
      break;
    } else {
      token += static_cast<char>(c);
      appended = true;
    }
  }
  // An empty pair of quotes appends nothing and so also gives 0.
  return (appended && !inQuote) ? 1 : 0;
}

std::uint32_t byteSwap32(std::uint32_t value) {
  return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
         ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // The four-iterator form also compares lengths, so a prefix never counts as equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return fold(x) == fold(y); });
}

std::string hexText(std::uint32_t value, int widthInBytes) {
  if (widthInBytes < 1 || widthInBytes > 4)
    return "<NaN>";
  // "0x" and two lower-case digits per byte, without a printf per call:
  // map files print several of these for every symbol.
  static const char digits[] = "0123456789abcdef";
  const int digitCount = 2 * widthInBytes;
  std::string text(static_cast<std::size_t>(2 + digitCount), '0');
  text[1] = 'x';
  // Fills from the last digit backwards and drops bits beyond the width: 0x12345 at width 2 gives
  // "0x2345".
  for (int i = digitCount + 1; i >= 2; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = digits[value & 0xF];
  return text;
}
