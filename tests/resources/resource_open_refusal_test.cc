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

// Open reads the index with the trailer in one piece, as far as the
// header's PartSize says; where PartSize is wrong and the index runs on past
// those bytes, or PartSize names no bytes behind the index at all, it reads
// the index from the stream instead and finds the same index.
TEST(ResourceOpenRefusalTest, APartSizeThatDoesNotFitTheIndexStillFindsTheIndex) {
  std::string real = RealPart();
  ResourceFile sound;
  sound.Open(new MemoryStream(real));
  ASSERT_EQ(sound.Refusal.Reason, OpenFault::None);
  ASSERT_GT(sound.Index.ItemCount, 1);
  struct Case {
    const char* Name;
    std::int32_t PartSize;
  };
  const Case cases[] = {
      {"PartSize short of the index", 30},
      {"PartSize past the end", 5000},
      {"PartSize negative", -20},
      {"PartSize ends inside the index", static_cast<std::int32_t>(testing::kRealIndexAt) + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResourceFile file;
    file.Open(new MemoryStream(testing::Changed(real, 4, testing::Le32(c.PartSize))));
    EXPECT_EQ(file.Refusal.Reason, OpenFault::None);
    EXPECT_EQ(file.Stream->Status, Ok);
    EXPECT_TRUE(file.PartFound);
    EXPECT_EQ(file.IndexPosition, sound.IndexPosition);
    ASSERT_EQ(file.Index.ItemCount, sound.Index.ItemCount);
    for (std::int16_t i = 0; i < sound.Index.ItemCount; ++i) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Index.EntryAt(i)),
                            EntryBytes(file.Index.EntryAt(i))),
                std::string(reinterpret_cast<const char*>(sound.Index.EntryAt(i)),
                            EntryBytes(sound.Index.EntryAt(i))));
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
