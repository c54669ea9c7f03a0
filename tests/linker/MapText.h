// The fixed lines of the map files, shared by the tests that compare whole
// maps: the rows between them are each test's own.
#pragma once

#include <string>

// The created text is spliced into the title line; the result stops after the dashed rule of the
// section table, so each test appends its own rows.
inline std::string mapHead(const std::string &created) {
  return "ORVANE 2.40.00, Linker\n"
         "Linker Map File - Created " +
         created +
         "\n\n"
         "                                 Section Info\n"
         "                  Section       Type    Address   Location "
         "Size(Bytes)\n"
         "                ---------  ---------  ---------  ---------  "
         "---------\n";
}

// Three blank lines set this table off from the rows above it, and the trailing space after the
// title must match exactly in a whole-map comparison.
inline const std::string kUsageHead =
    "\n\n\n"
    "                              Program Memory Usage \n"
    "                               Start         End      \n"
    "                           ---------   ---------      \n";

// The order text completes the title line; both header rows end in padding blanks that a whole-map
// comparison must reproduce.
inline std::string symbolsHead(const std::string &order) {
  return "\n\n\n"
         "                              Symbols - Sorted by " +
         order +
         "\n"
         "                     Name    Address   Location    Storage File      "
         "               \n"
         "                ---------  ---------  ---------  --------- --------- "
         "               \n";
}

// Unlike mapHead, no section table header follows: the text ends with a blank line after the
// two-line warning.
inline std::string errorMapHead(const std::string &created) {
  return "ORVANE 2.40.00, Linker\n"
         "Linker Error Map File - Created " +
         created +
         "\n\n"
         "*Warning* - This is only a partial map file due to a link time "
         "error.\n"
         "   Only sections which were allocated prior to the error are shown "
         "below.\n"
         "\n";
}

// MemoryTest expects printAllocation to emit this before its rows when its second argument is 1,
// and to leave it out when it is 0.
inline const std::string kMemoryHead =
    "    Memory      Start        End              Section    Address "
    "Size(Bytes)\n"
    " ---------  ---------  ---------            ---------  ---------  "
    "---------\n";
