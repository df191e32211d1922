// SPDX-License-Identifier: MIT
// What marvek-res says of a journal it found beside a file, for every way
// the journal is settled or left: one line, naming the journal, what was
// done with it and, where that failed or the file may not be changed, why.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "res_tool/rewrite.h"
#include "support/string_writer.h"

namespace marvek::testing {
namespace {

using formats::JournalTrust;

// Each row of the table fills one JournalSettlement and gives it to TellJournalSettlement, whose
// return value and whole text are compared with the row. A row goes on only where the journal was
// rolled back, removed or set aside and Done is true. A last call after the loop covers a
// settlement with nothing set.
TEST(JournalSettlementTest, EachOutcomeIsToldInOneLineAndOnlyASettledOneLetsTheChangeGoOn) {
  struct Case {
    const char* What;
    JournalOutcome Outcome;
    JournalFinding Found;
    JournalTrust Trust;
    // Done alone does not decide GoesOn: the rows with outcome Left have it true and still expect
    // false.
    bool Done;
    // An errno value whose system text ends the line when a step failed. The Left rows with 0
    // still expect a reason, "Operation not permitted", which is the text of EPERM.
    int Error;
    std::string Told;  // behind "marvek-res: f.res: "
    bool GoesOn;
  };
  // The J in these two texts is the journal name passed to the call below, so both must change
  // together.
  const std::string damaged = "its rollback journal J was cut short";
  const std::string other =
      "its rollback journal J was made for other bytes than the resource file holds (it was replaced or "
      "changed since)";
  // For example, RolledBack with Done false and EIO expects "only in part: Input/output error" and
  // a return of false, while the same outcome with Done true and 0 expects no reason and true.
  const Case cases[] = {
      {"taken back", JournalOutcome::RolledBack, JournalFinding::Pending, JournalTrust::Trusted, true, 0,
       "an unfinished store was taken back from its rollback journal J\n", true},
      {"taken back in part", JournalOutcome::RolledBack, JournalFinding::Pending, JournalTrust::Trusted,
       false, EIO,
       "an unfinished store was taken back from its rollback journal J only in part: Input/output error\n",
       false},
      {"removed", JournalOutcome::Removed, JournalFinding::CutShort, JournalTrust::Trusted, true, 0,
       damaged + " and has been removed without being applied\n", true},
      {"not removed", JournalOutcome::Removed, JournalFinding::CutShort, JournalTrust::Trusted, false, EACCES,
       damaged + " and could not be removed: Permission denied\n", false},
      {"set aside", JournalOutcome::SetAside, JournalFinding::OtherFile, JournalTrust::Trusted, true, 0,
       other + "; it has not been applied and is kept as A\n", true},
      {"not set aside", JournalOutcome::SetAside, JournalFinding::OtherFile, JournalTrust::Trusted, false,
       EIO, other + "; it could not be set aside as A: Input/output error\n", false},
      {"unreadable", JournalOutcome::Left, JournalFinding::Unreadable, JournalTrust::Trusted, true, EACCES,
       "cannot be rewritten: its rollback journal J cannot be read; it is left as it is: Permission denied\n",
       false},
      {"untrusted", JournalOutcome::Left, JournalFinding::Untrusted, JournalTrust::MoreLinks, true, 0,
       "cannot be rewritten: its rollback journal J is a file of more than one name (a hard link): it is not "
       "trusted and is left as it is: Operation not permitted\n",
       false},
      {"no journal at all", JournalOutcome::Left, JournalFinding::Foreign, JournalTrust::Trusted, true, 0,
       "cannot be rewritten: its rollback journal J is a file that is no rollback journal: it is not trusted "
       "and is left as it is: Operation not permitted\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    JournalSettlement settled;
    settled.Outcome = c.Outcome;
    settled.Report.Finding = c.Found;
    settled.Report.Trust = c.Trust;
    settled.Done = c.Done;
    settled.Error = c.Error;
    // A new writer for each case keeps the text of earlier cases out of the exact comparison,
    // which also catches a second line.
    StringWriter err;
    EXPECT_EQ(TellJournalSettlement(err, "f.res", "rewritten", settled, "J", "A"), c.GoesOn);
    EXPECT_EQ(err.Text(), "marvek-res: f.res: " + c.Told);
  }
  // The default values of JournalSettlement must keep meaning that no journal was found, so that
  // the change goes on silently.
  StringWriter err;
  EXPECT_TRUE(TellJournalSettlement(err, "f.res", "rewritten", JournalSettlement{}, "J", "A"));
  EXPECT_EQ(err.Text(), "") << "no journal, nothing to tell";
}

}  // namespace
}  // namespace marvek::testing
