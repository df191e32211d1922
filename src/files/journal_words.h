// SPDX-License-Identifier: MIT
// The words that tell what became of a rollback journal found beside a
// resource file, for each program that finds one: marvek before a store
// (a warning), marvek-res before it rewrites the file (a problem of the
// file) and marvek-dump before it shows the file. All of them are here, in
// one table, put together by one function; each program frames them as it
// frames its other messages.
#pragma once

#include <string_view>

#include "files/rollback_journal.h"

namespace marvek {

// Who tells it.
enum class JournalTeller {
  Store,    // marvek: the journal a store settled before it began
  Rewrite,  // marvek-res: the same, before the file is rewritten
  Show,     // marvek-dump: a journal found, which it never settles
};

// What the words name: the journal's path, the path it is set aside as,
// what marvek-res could not do ("rewritten"), and the errno to tell.
struct JournalTold {
  JournalReport Report;
  JournalOutcome Outcome = JournalOutcome::Nothing;
  bool Done = true;
  int Error = 0;
  std::string_view Shown;
  std::string_view AsideShown;
  const char* Changed = "";
};

// Where the words go: called with context for each piece of them.
using JournalWordsOut = void (*)(void* context, std::string_view words);

// The settlement of a store as told.
JournalTold TellingOf(const JournalSettlement& settled, std::string_view shown, std::string_view asideShown);

// Puts the words that teller says of told into out; false, putting none,
// where it says nothing of it.
bool PutJournalWords(JournalTeller teller, const JournalTold& told, JournalWordsOut out, void* context);

}  // namespace marvek
