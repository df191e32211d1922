// SPDX-License-Identifier: MIT
// Why ResourceFile::Open refuses a stream, and where: every reason, on
// bytes of a real file changed as damage or a cut changes them.
#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "resources/damaged_parts.h"
#include "resources/resource_file.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"
#include "support/stored_files.h"

namespace marvek {
namespace {

using testing::DamagedPart;
using testing::DamagedParts;
using testing::MakeLines;
using testing::MemoryStream;
using testing::RecordingStream;

// The real file of damaged_parts.h, as the writer leaves it.
std::string RealPart() {
  // Must come before StoreItem, which needs the types registered to write their records.
  testing::EnsureTypesRegistered();
  std::string bytes;
  {
    ResourceFile file;
    file.Open(new RecordingStream("", &bytes, nullptr));
    // The keys, lines and their order fix every offset in the file. The damage cases change bytes
    // at fixed places, so altering anything here moves those places.
    for (const auto& [key, line] : {std::pair{"Doc", "Hello"}, std::pair{"Txt", "Hi"}}) {
      StringList* lines = MakeLines({line});
      file.StoreItem(lines, LongString(key));
      delete lines;
    }
  }
  return bytes;
}

// Guards the other tests: if the writer's layout changes, this one fails and says so, instead of
// the damage cases silently hitting other bytes.
TEST(ResourceOpenRefusalTest, TheRealFileHasTheLayoutTheCasesChange) {
  std::string real = RealPart();
  ASSERT_EQ(real.size(), testing::kRealPartBytes);
  ResourceFile file;
  file.Open(new MemoryStream(real));
  EXPECT_EQ(file.Stream->Status, Ok);
  EXPECT_TRUE(file.PartFound);
  EXPECT_EQ(file.Refusal.Reason, OpenFault::None);
  EXPECT_EQ(file.IndexPosition, testing::kRealIndexAt);
  EXPECT_EQ(file.Index.ItemCount, 2);
}

TEST(ResourceOpenRefusalTest, EveryDamageGivesItsReasonAndOffsetAndChangesNothing) {
  for (const DamagedPart& c : DamagedParts(RealPart())) {
    SCOPED_TRACE(c.Name);
    std::string after;
    // Starts at -1, so the 0 expected below has to be reported by the stream.
    int writes = -1;
    {
      ResourceFile file;
      file.Open(new RecordingStream(c.Bytes, &after, &writes));
      EXPECT_EQ(file.Refusal.Reason, c.Reason);
      EXPECT_EQ(file.Refusal.Offset, c.Offset);
      // PartFound separates two kinds of refusal: reasons that lie within a part that was found,
      // and reasons that kept Open from finding one.
      EXPECT_EQ(file.PartFound, IsPartFault(c.Reason));
      // A refusal shows on the stream in one of two ways: ShortRead with detail 0 where the bytes
      // ran out, or OsFailure with EINVAL where they were there but wrong.
      bool cutShort = file.Stream->Status == ShortRead && file.Stream->ErrorDetail == 0;
      bool refused = file.Stream->Status == OsFailure && file.Stream->ErrorDetail == EINVAL;
      EXPECT_TRUE(cutShort || refused) << file.Stream->Status;
      // A store into a refused file runs through without touching it.
      StringList* lines = MakeLines({"new"});
      file.StoreItem(lines, LongString("New"));
      delete lines;
    }
    // Checked after the block, so that writes made while the file is being destroyed would be
    // counted too.
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(after, c.Bytes);
  }
}

// A writer that keeps what Open reads (for its journal) reads the index from
// those bytes: Open finds the same, refuses the same, and what it keeps is
// the file's bytes where they stand, also where the header's PartSize is
// wrong and the index runs on past the bytes it names.
TEST(ResourceOpenRefusalTest, KeepingTheBytesReadChangesNothingOpenFindsAndKeepsTheFilesBytes) {
  std::string real = RealPart();
  std::vector<DamagedPart> cases = DamagedParts(real);
  // The undamaged file joins the cases, since keeping the bytes must not disturb a good open
  // either.
  cases.push_back({"sound", real, OpenFault::None, 0, ""});
  // PartSize stands at offset 4. This case and the next two give it a wrong value, yet Open is
  // expected to accept the file all the same.
  cases.push_back(
      {"PartSize short of the index", testing::Changed(real, 4, testing::Le32(30)), OpenFault::None, 0, ""});
  cases.push_back(
      {"PartSize past the end", testing::Changed(real, 4, testing::Le32(5000)), OpenFault::None, 0, ""});
  cases.push_back(
      {"PartSize negative", testing::Changed(real, 4, testing::Le32(-20)), OpenFault::None, 0, ""});
  for (const DamagedPart& c : cases) {
    SCOPED_TRACE(c.Name);
    // Opened without keeping, this file is the reference; the other one must agree with it in
    // every result.
    ResourceFile plain;
    plain.Open(new MemoryStream(c.Bytes));
    ResourceFile keeping;
    // Set before Open, because the bytes are kept while Open reads them.
    keeping.KeepOldBytes = true;
    keeping.Open(new MemoryStream(c.Bytes));
    EXPECT_EQ(keeping.Refusal.Reason, plain.Refusal.Reason);
    EXPECT_EQ(keeping.Refusal.Offset, plain.Refusal.Offset);
    EXPECT_EQ(keeping.Refusal.Value, plain.Refusal.Value);
    EXPECT_EQ(keeping.Refusal.Limit, plain.Refusal.Limit);
    EXPECT_EQ(keeping.Stream->Status, plain.Stream->Status);
    EXPECT_EQ(keeping.Stream->ErrorDetail, plain.Stream->ErrorDetail);
    EXPECT_EQ(keeping.PartFound, plain.PartFound);
    EXPECT_EQ(keeping.IndexPosition, plain.IndexPosition);
    // Asserted, because the loop below uses the count of one index to reach into both.
    ASSERT_EQ(keeping.Index.ItemCount, plain.Index.ItemCount);
    for (std::int16_t i = 0; i < plain.Index.ItemCount; ++i) {
      // Comparing the raw memory of the entries covers position, size and key at once.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(keeping.Index.EntryAt(i)),
                            EntryBytes(keeping.Index.EntryAt(i))),
                std::string(reinterpret_cast<const char*>(plain.Index.EntryAt(i)),
                            EntryBytes(plain.Index.EntryAt(i))));
    }
    // Tells whether the kept bytes equal those of the file from at onwards. Nothing kept counts as
    // a match, since an open refused early may have read neither header nor tail.
    auto bytesAt = [&](std::int64_t at, std::span<const std::uint8_t> kept) {
      if (kept.empty()) return true;
      // Kept bytes may not reach past the end of the file, also where PartSize claims more than is
      // there.
      EXPECT_LE(at + static_cast<std::int64_t>(kept.size()), static_cast<std::int64_t>(c.Bytes.size()));
      return std::string(reinterpret_cast<const char*>(kept.data()), kept.size()) ==
             c.Bytes.substr(static_cast<std::size_t>(at), kept.size());
    };
    EXPECT_TRUE(bytesAt(keeping.BasePosition, keeping.HeaderRead()));
    EXPECT_TRUE(bytesAt(keeping.TailReadAt(), keeping.TailRead()));
    // Only the sound file has sizes known in advance: a header of 12 bytes, and a tail from the
    // start of the index to the end of the file. Without this check, keeping nothing at all would
    // pass.
    if (c.Reason == OpenFault::None && c.Name == std::string("sound")) {
      EXPECT_EQ(keeping.HeaderRead().size(), 12u);
      EXPECT_EQ(keeping.TailRead().size(), real.size() - testing::kRealIndexAt);
    }
  }
}

TEST(ResourceOpenRefusalTest, EachReasonOfTheBytesIsCovered) {
  std::vector<DamagedPart> cases = DamagedParts(RealPart());
  // Walks the enum by number from WalkInCircle to EntryOutsideRecords. A reason added between
  // these two fails here until a damaged file produces it; one added outside them is not noticed.
  for (auto reason = static_cast<int>(OpenFault::WalkInCircle);
       reason <= static_cast<int>(OpenFault::EntryOutsideRecords); ++reason) {
    bool met = false;
    for (const DamagedPart& c : cases) met = met || static_cast<int>(c.Reason) == reason;
    EXPECT_TRUE(met) << "no damaged file gives reason " << reason;
  }
}

TEST(ResourceOpenRefusalTest, AStreamInErrorIsAReadFailureThatKeepsItsOwnStatus) {
  auto* stream = new MemoryStream(RealPart());
  // The error is there before Open starts, so the sound bytes behind it play no part in the
  // result.
  stream->ReportError(OsFailure, EIO);
  ResourceFile file;
  file.Open(stream);
  EXPECT_EQ(file.Refusal.Reason, OpenFault::ReadFailed);
  EXPECT_FALSE(file.PartFound);
  EXPECT_EQ(file.Stream->Status, OsFailure);
  // EIO has to survive. Were it replaced by EINVAL, a failing device would look like a damaged
  // file.
  EXPECT_EQ(file.Stream->ErrorDetail, EIO);
}

}  // namespace
}  // namespace marvek
