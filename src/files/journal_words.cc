// SPDX-License-Identifier: MIT
#include "files/journal_words.h"

#include <cstring>

namespace marvek {
namespace {

// What is told of a journal, each in the words of one teller.
enum class Telling {
  // The values index kWords, so both lists keep one order: a telling added here needs its words at
  // the same place there. Silent is 0 and has the empty words.
  Silent,
  StoreForeign,
  StoreUntrusted,
  StoreUnreadable,
  StoreNotApplied,
  StoreRemoved,
  StoreNotRemoved,
  StoreSetAside,
  StoreNotSetAside,
  RewriteUnreadable,
  RewriteUntrusted,
  RewriteNotTrusted,
  RewriteRolledBack,
  RewriteRolledBackInPart,
  RewriteRemoved,
  RewriteNotRemoved,
  RewriteSetAside,
  RewriteNotSetAside,
  ShowPending,
  ShowUntrusted,
  ShowUnreadable,
  ShowKeptAside,
  ShowRemoved,
};

// The words, by Telling. In them %J stands for the journal's path, %A for
// the path it is set aside as, %F for the words of its finding, %T for why
// it is not trusted, %R for the error of reading it, %E for the error of
// settling it, and %C for what could not be done to the file.
constexpr const char* kWords[] = {
    "",
    "The file %J stands where the rollback journal of the resource file goes; it is left as it is. ",
    "The file %J stands where the rollback journal of the resource file goes, but it is %T: it is not "
    "trusted "
    "and is left as it is, and the resource file is not changed. ",
    "The rollback journal %J cannot be read (%R); it is left as it is, and the resource file is not "
    "changed. ",
    "The rollback journal %J of an unfinished store could not be applied (%E); it is left for the next run, "
    "and "
    "the resource file is not changed now. ",
    "The rollback journal %J was %F and has been removed without being applied. ",
    "The rollback journal %J was %F and could not be removed; it is left as it is. ",
    "The rollback journal %J was %F: it has not been applied, the resource file is left as it is, and the "
    "journal is kept as %A. ",
    "The rollback journal %J was %F: it could not be set aside as %A and is left as it is. ",
    "cannot be %C: its rollback journal %J cannot be read; it is left as it is",
    "cannot be %C: its rollback journal %J is %T: it is not trusted and is left as it is",
    "cannot be %C: its rollback journal %J is %F: it is not trusted and is left as it is",
    "an unfinished store was taken back from its rollback journal %J",
    "an unfinished store was taken back from its rollback journal %J only in part",
    "its rollback journal %J was %F and has been removed without being applied",
    "its rollback journal %J was %F and could not be removed",
    "its rollback journal %J was %F; it has not been applied and is kept as %A",
    "its rollback journal %J was %F; it could not be set aside as %A",
    "an unfinished store is pending: shown as its rollback journal %J will leave the file at the next store "
    "into it",
    "its rollback journal %J is %T, not to be trusted; the file is shown as it is, and no store is made into "
    "it "
    "while the journal is there",
    "its rollback journal %J is unreadable (%R); the file is shown as it is, and no store is made into it "
    "while "
    "the journal cannot be read",
    "its rollback journal %J is %F; the file is shown as it is, and the next store into it keeps the journal "
    "as "
    "%A",
    "its rollback journal %J is %F, so its store never touched the file; the file is shown as it is, and the "
    "next store into it removes the journal",
};
// ShowRemoved must stay last: its value 22 plus 1 gives the 23 entries. Only the count is checked,
// so two entries swapped would still compile and tell the wrong words.
static_assert(sizeof kWords / sizeof kWords[0] == static_cast<int>(Telling::ShowRemoved) + 1);

// The outcome of a settlement, Done or not, as the first or second of a pair.
Telling ByDone(bool done, Telling ifDone, Telling ifNot) { return done ? ifDone : ifNot; }

// A store's words go by the finding first and by the outcome only after that, as a journal that is
// foreign, untrusted or unreadable has words of its own whatever the outcome.
Telling StoreTelling(const JournalTold& told) {
  JournalFinding found = told.Report.Finding;
  // A journal rolled back in full leaves the store nothing to warn of.
  if (told.Outcome == JournalOutcome::Nothing || (told.Outcome == JournalOutcome::RolledBack && told.Done))
    return Telling::Silent;
  if (found == JournalFinding::Foreign) return Telling::StoreForeign;
  if (found == JournalFinding::Untrusted) return Telling::StoreUntrusted;
  if (found == JournalFinding::Unreadable) return Telling::StoreUnreadable;
  // Done is false here, since a finished roll-back has returned Silent above; so the words can
  // give the error.
  if (told.Outcome == JournalOutcome::RolledBack) return Telling::StoreNotApplied;
  if (told.Outcome == JournalOutcome::Removed)
    return ByDone(told.Done, Telling::StoreRemoved, Telling::StoreNotRemoved);
  return ByDone(told.Done, Telling::StoreSetAside, Telling::StoreNotSetAside);
}

// Here the outcome decides, and the finding only tells apart the journals that were left. With no
// default in the switch, a compiler that warns of unhandled enumerators points here when an
// outcome is added.
Telling RewriteTelling(const JournalTold& told) {
  JournalFinding found = told.Report.Finding;
  switch (told.Outcome) {
    case JournalOutcome::Nothing:
      return Telling::Silent;
    case JournalOutcome::Left:
      if (found == JournalFinding::Unreadable) return Telling::RewriteUnreadable;
      // Both texts say the journal is not trusted: for Untrusted the reason comes from its trust
      // (%T), for the rest from the finding (%F).
      return found == JournalFinding::Untrusted ? Telling::RewriteUntrusted : Telling::RewriteNotTrusted;
    case JournalOutcome::RolledBack:
      return ByDone(told.Done, Telling::RewriteRolledBack, Telling::RewriteRolledBackInPart);
    case JournalOutcome::Removed:
      return ByDone(told.Done, Telling::RewriteRemoved, Telling::RewriteNotRemoved);
    case JournalOutcome::SetAside:
      break;
  }
  return ByDone(told.Done, Telling::RewriteSetAside, Telling::RewriteNotSetAside);
}

// Only the finding is read, for showing a file settles nothing: Outcome and Done have no part in
// the words. A foreign journal, which a store warns of, is passed over here.
Telling ShowTelling(const JournalTold& told) {
  switch (told.Report.Finding) {
    case JournalFinding::None:
    case JournalFinding::Foreign:
      return Telling::Silent;
    case JournalFinding::Pending:
      return Telling::ShowPending;
    case JournalFinding::Untrusted:
      return Telling::ShowUntrusted;
    case JournalFinding::Unreadable:
      return Telling::ShowUnreadable;
    case JournalFinding::OtherFile:
    case JournalFinding::OtherVersion:
      return Telling::ShowKeptAside;
    // Every finding not named above is told as a journal that the next store removes, so a new
    // finding that is kept or left needs a case of its own.
    default:
      return Telling::ShowRemoved;
  }
}

// What %letter stands for.
std::string_view Slot(char letter, const JournalTold& told) {
  // The view returned for an error may point into strerror's own buffer, which a later strerror
  // call can overwrite. It has to be used before the next slot is asked for, as PutJournalWords
  // does.
  switch (letter) {
    case 'J':
      return told.Shown;
    case 'A':
      return told.AsideShown;
    case 'F':
      return DescribeFinding(told.Report.Finding);
    case 'T':
      return DescribeTrust(told.Report.Trust);
    case 'R':
      return std::strerror(told.Report.Error);
    case 'E':
      return std::strerror(told.Error);
    // This is %C, and any letter without a case would end here too. Changed must not be null, as a
    // string_view is made from it.
    default:
      return told.Changed;
  }
}

}  // namespace

// Shown and AsideShown are views, not copies, so the strings behind them must outlive the result.
// Changed stays empty: a caller that tells a rewrite sets it, or "cannot be %C" has a gap.
JournalTold TellingOf(const JournalSettlement& settled, std::string_view shown, std::string_view asideShown) {
  JournalTold told;
  told.Report = settled.Report;
  told.Outcome = settled.Outcome;
  told.Done = settled.Done;
  told.Error = settled.Error;
  told.Shown = shown;
  told.AsideShown = asideShown;
  return told;
}

// The words go out in pieces, with no buffer to fill. "its rollback journal %J was %F and could
// not be removed" makes five calls: the text up to %J, the path, " was ", the finding and the
// rest.
bool PutJournalWords(JournalTeller teller, const JournalTold& told, JournalWordsOut out, void* context) {
  Telling telling = teller == JournalTeller::Store     ? StoreTelling(told)
                    : teller == JournalTeller::Rewrite ? RewriteTelling(told)
                                                       : ShowTelling(told);
  if (telling == Telling::Silent) return false;
  std::string_view words = kWords[static_cast<int>(telling)];
  while (!words.empty()) {
    std::size_t slot = words.find('%');
    // Without a further slot the position is npos, and substr then gives all that is left.
    out(context, words.substr(0, slot));
    if (slot == std::string_view::npos || slot + 1 >= words.size()) break;
    out(context, Slot(words[slot + 1], told));
    // Steps over the text, the % and its letter. Only the table's words are searched, so a % in a
    // file's path is put out as it is. Words that end in a slot, as "kept as %A", are empty now
    // and end the loop.
    words.remove_prefix(slot + 2);
  }
  return true;
}

}  // namespace marvek
