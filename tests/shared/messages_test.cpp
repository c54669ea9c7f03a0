#include "ProcessRunner.h"
#include "Trace.h"

#include <gtest/gtest.h>

namespace {

ProcessResult probe(const std::vector<std::string> &args, bool merge = false) {
  ProcessOptions options;
  options.mergeStreams = merge;
  return runProcess(testHelperPath("message_probe"), args, options);
}

TEST(Messages, CleanRunPrintsZeroErrorsAndBlankLine) {
  ProcessResult r = probe({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Errors    : 0\n\n");
  EXPECT_EQ(r.err, "");

  r = probe({"verbose"});
  EXPECT_EQ(r.out, "Errors    : 0\nWarnings  : 0\n\n");
}

TEST(Messages, ErrorIsPrintedAndCounted) {
  ProcessResult r = probe({"error:file 'x.o' is bad.", "exit:1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error - file 'x.o' is bad.\n");
  EXPECT_EQ(r.out, "Errors    : 1\n\n");
}

TEST(Messages, WarningCountsButPrintsOnlyWhenVerbose) {
  ProcessResult quietWarning = probe({"warning:w1."});
  EXPECT_EQ(quietWarning.err, "");
  EXPECT_EQ(quietWarning.out, "Errors    : 0\n\n");

  // Counted before verbose was switched on, printed after.
  ProcessResult r = probe({"warning:w1.", "verbose", "warning:w2."});
  EXPECT_EQ(r.err, "Warning - w2.\n");
  EXPECT_EQ(r.out, "Errors    : 0\nWarnings  : 2\n\n");
}

TEST(Messages, QuietHidesEverythingButTheExitCode) {
  ProcessResult r =
      probe({"-q", "verbose", "warning:w.", "error:e.", "exit:1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  r = probe({"/Q", "fatal:f."});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out + r.err, "");
}

// The sanitizers' own operator new ends the program itself.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_OWN_NEW_HANDLER 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_OWN_NEW_HANDLER 0
#endif
#endif
#ifndef ORVANE_OWN_NEW_HANDLER
#define ORVANE_OWN_NEW_HANDLER 1
#endif

TEST(Messages, RunningOutOfMemoryGivesOneLineAndExit1) {
  if (!ORVANE_OWN_NEW_HANDLER)
    GTEST_SKIP() << "the sanitizer handles exhausted memory";
  ProcessResult r = probe({"exhaust"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "out of memory\n");
  EXPECT_EQ(r.out, "");
}

TEST(Messages, FatalErrorPrintsSummaryAndExits255) {
  ProcessResult r = probe({"fatal:cannot go on.", "error:never reached."});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.err, "Error - cannot go on.\n");
  EXPECT_EQ(r.out, "Errors    : 1\n\n");
}

TEST(Messages, StandardOutputIsFlushedBeforeAnErrorLine) {
  // Both streams into one pipe: lines appear in the order they were made.
  ProcessResult r = probe({"out:banner", "error:e1.", "out:middle",
                           "warning:w.", "verbose", "warning:w2.", "exit:1"},
                          true);
  EXPECT_EQ(r.out, "banner\nError - e1.\nmiddle\nWarning - w2.\n"
                   "Errors    : 1\nWarnings  : 2\n\n");
}

TEST(Messages, ReportStreamTakesTheStreamText) {
  ProcessResult r = probe({"stream", "exit:1"});
  EXPECT_EQ(r.err, "Error - streamed 42.\n");
}

// Standard output is checked at the exit, where its buffer goes out: a
// failed write fails the run (a failed one keeps its own code), but a
// closed stream that nothing was written to is no failure. Quiet hides the
// line as it hides every error.
TEST(Messages, AFailedWriteToStandardOutputFailsTheRun) {
  const std::string failed = "Error - Could not write to standard output.\n";
  struct Case {
    std::string redirect;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {">/dev/full", {}, 1, failed},
      {">&-", {"out:listing"}, 1, failed},
      {">/dev/full", {"fatal:f."}, 255, "Error - f.\n" + failed},
      {">/dev/full", {"-q", "out:listing"}, 1, ""},
      {">&-", {"-q"}, 0, ""},
      {">/dev/full", {"-q"}, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.redirect + " " + ::testing::PrintToString(c.args));
    std::vector<std::string> words{"-c", "exec \"$0\" \"$@\" " + c.redirect,
                                   testHelperPath("message_probe")};
    words.insert(words.end(), c.args.begin(), c.args.end());
    ProcessResult r = runProcess("/bin/sh", words);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
  }
}

// A file opened while standard output or error is closed must not take
// its number: the messages would be written into it.
TEST(Messages, AClosedStandardStreamIsNotTakenByAFile) {
  ProcessResult r =
      runProcess("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&- >&-",
                             testHelperPath("message_probe"), "open"});
  EXPECT_EQ(r.exitCode, 0);
}

TEST(Trace, UnknownSwitchReadsZeroAndSetLevelsStick) {
  EXPECT_EQ(traceLevel("Test::neverSeen"), 0);
  EXPECT_EQ(traceRegister("Test::registered"), "Test::registered");
  EXPECT_EQ(traceLevel("Test::registered"), 0);
  traceSet("Test::registered", 3);
  traceRegister("Test::registered"); // re-registering keeps the level
  EXPECT_EQ(traceLevel("Test::registered"), 3);
}

} // namespace
