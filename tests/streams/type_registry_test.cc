// SPDX-License-Identifier: MIT
// The type registry and the object records of PutObject and GetObject.
//
// This program builds its own registry of probe classes (TypeIds 7001 and
// up, which the system does not use) and never registers the system's types.
#include "streams/type_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <typeinfo>

#include "base/heap.h"
#include "formats/coding.h"
#include "support/byte_string.h"
#include "support/memory_stream.h"
#include "support/process_state.h"

namespace marvek {
namespace {

using testing::ByteString;
using testing::MemoryStream;

// A probe: two 16-bit fields and a reference; its body is the two fields.
class Probe : public StreamableObject {
 public:
  std::int16_t First = 0;
  std::int16_t Second = 0;
  // Never part of the record: StoreProbe does not write it and LoadProbe does not set it, so a
  // loaded probe keeps the null that MakeBlank left here.
  void* Reference = nullptr;
};
class ProbeA : public Probe {};
class ProbeB : public Probe {};
class ProbeDerived : public ProbeA {};  // never registered
class Twice : public Probe {};          // registered under two TypeIds
class Unregistered : public StreamableObject {
 public:
  std::int32_t Value = 0;
};

// Holds one object and writes it as a nested object record.
class Holder : public StreamableObject {
 public:
  // The holder owns Held, so deleting a holder also releases the nested object; a null Held is
  // harmless to delete.
  ~Holder() override { delete Held; }
  StreamableObject* Held = nullptr;
};

// Counts the calls of StoreProbe, and loaderCalls those of LoadProbe, since the last SetUp. The
// holder functions do not count, so a nested record adds only its inner probe.
int storerCalls = 0;
int loaderCalls = 0;

// One loader for every probe class: it builds the class it is handed.
StreamableObject* LoadProbe(const ClassInfo* cls, Stream& stream) {
  ++loaderCalls;
  // The cast holds because LoadProbe stands only in records whose class is Probe or derives from
  // it. MakeBlank takes the class from cls, so the same code builds a ProbeB for 7002 and a Twice
  // for 7010.
  auto* probe = static_cast<Probe*>(cls->MakeBlank());
  std::uint8_t body[4];
  // The result is not looked at here. With three of the four bytes left, the cut-off test expects
  // both fields to be 0, so a short read has to leave zero bytes in body and the error in the
  // stream's Status.
  stream.Read(body, 4);
  probe->First = GetInt16(body);
  probe->Second = GetInt16(body + 2);
  return probe;
}

void StoreProbe(StreamableObject& object, Stream& stream) {
  ++storerCalls;
  auto& probe = static_cast<Probe&>(object);
  std::uint8_t body[4];
  PutInt16(body, probe.First);
  PutInt16(body + 2, probe.Second);
  stream.Write(body, 4);
}

StreamableObject* LoadHolder(const ClassInfo* cls, Stream& stream) {
  auto* holder = static_cast<Holder*>(cls->MakeBlank());
  // Reads a complete record, TypeId included, by calling back into GetObject; a null record leaves
  // Held null. The inner loader finishes before this holder is returned.
  holder->Held = stream.GetObject();
  return holder;
}

void StoreHolder(StreamableObject& object, Stream& stream) {
  // The holder has no bytes of its own: after its TypeId comes the record of Held, or the two zero
  // bytes of a null.
  stream.PutObject(static_cast<Holder&>(object).Held);
}

// The records need static storage: the registry links the records themselves through NextRecord
// and refuses ones on the heap or the stack. NextRecord starts null and is filled in by
// RegisterStreamType.
StreamTypeRecord probeARecord{7001, ClassOf<ProbeA>("ProbeA"), LoadProbe, StoreProbe, nullptr};
StreamTypeRecord probeBRecord{7002, ClassOf<ProbeB>("ProbeB"), LoadProbe, StoreProbe, nullptr};
StreamTypeRecord twiceOldRecord{7010, ClassOf<Twice>("Twice"), LoadProbe, StoreProbe, nullptr};
// The base class, registered after ProbeA: a match through the base would
// find it first.
StreamTypeRecord probeBaseRecord{7003, ClassOf<Probe>("Probe"), LoadProbe, StoreProbe, nullptr};
StreamTypeRecord twiceNewRecord{7011, ClassOf<Twice>("Twice"), LoadProbe, StoreProbe, nullptr};
StreamTypeRecord holderRecord{7020, ClassOf<Holder>("Holder"), LoadHolder, StoreHolder, nullptr};

// Registers once per process, as registering a record again ends the run with error 212. The order
// of the calls matters too, since the chain test expects exactly its reverse.
void EnsureProbeTypesRegistered() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterStreamType(&probeARecord);
  RegisterStreamType(&probeBRecord);
  RegisterStreamType(&twiceOldRecord);
  RegisterStreamType(&probeBaseRecord);
  RegisterStreamType(&twiceNewRecord);
  RegisterStreamType(&holderRecord);
}

class ObjectRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureProbeTypesRegistered();
    storerCalls = 0;
    loaderCalls = 0;
    // Taken after registration, so that only what the test itself leaves on the heap shows as a
    // difference in TearDown.
    start_ = CurrentHeapCounts();
  }
  // Everything a test made on the heap it also released.
  void TearDown() override {
    EXPECT_EQ(CurrentHeapCounts().LiveBlocks, start_.LiveBlocks);
    EXPECT_EQ(CurrentHeapCounts().LiveBytes, start_.LiveBytes);
  }

  HeapCounts start_;
};

std::string TypeIdBytes(std::uint16_t typeId) {
  std::uint8_t field[2];
  PutUint16(field, typeId);
  return std::string(reinterpret_cast<char*>(field), 2);
}

// ---- The chain ---------------------------------------------------------------

TEST_F(ObjectRecordTest, ChainHoldsTheNewestRecordFirst) {
  std::vector<std::uint16_t> order;
  // Each registration puts its record at the head, so walking NextRecord gives the ids in reverse
  // order of registration: 7020 was last and comes first, 7001 was first and ends the chain.
  for (const StreamTypeRecord* r = FirstTypeRecord(); r != nullptr; r = r->NextRecord) {
    order.push_back(r->TypeId);
  }
  EXPECT_EQ(order, (std::vector<std::uint16_t>{7020, 7011, 7003, 7010, 7002, 7001}));
  EXPECT_EQ(FindTypeRecord(7002), &probeBRecord);
  EXPECT_EQ(FindTypeRecord(7004), nullptr);
}

// ---- Null ----------------------------------------------------------------------

TEST_F(ObjectRecordTest, NullIsWrittenAsTwoZeroBytesAndReadBackAsNull) {
  MemoryStream out;
  out.PutObject(nullptr);
  EXPECT_EQ(out.Bytes(), ByteString({0x00, 0x00}));

  // The two bytes after the null are the id of ProbeA, so reading on past the null would move
  // Offset beyond 2 or run a loader.
  MemoryStream in(ByteString({0x00, 0x00, 0x59, 0x1B}));
  EXPECT_EQ(in.GetObject(), nullptr);
  EXPECT_EQ(in.Status, Ok);
  EXPECT_EQ(in.Offset(), 2);
  EXPECT_EQ(loaderCalls, 0);
}

// ---- Writing and reading back -------------------------------------------------

TEST_F(ObjectRecordTest, ObjectIsWrittenAsItsTypeIdThenItsBody) {
  ProbeA probe;
  probe.First = 0x1234;
  probe.Second = -2;
  MemoryStream stream;
  stream.PutObject(&probe);
  // 7001 is 0x1B59 and gives 59 1B; 0x1234 gives 34 12; -2 is 0xFFFE in 16 bits and gives FE FF.
  // No length or end mark is written around the body.
  EXPECT_EQ(stream.Bytes(), ByteString({0x59, 0x1B, 0x34, 0x12, 0xFE, 0xFF}));  // 7001
  EXPECT_EQ(storerCalls, 1);
  EXPECT_EQ(stream.Status, Ok);

  stream.Seek(0);
  StreamableObject* back = stream.GetObject();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(typeid(*back), typeid(ProbeA));
  EXPECT_EQ(static_cast<Probe*>(back)->First, 0x1234);
  EXPECT_EQ(static_cast<Probe*>(back)->Second, -2);
  EXPECT_EQ(stream.Status, Ok);
  delete back;
}

struct LoaderCase {
  std::uint16_t TypeId;
  const std::type_info* Built;
};

TEST_F(ObjectRecordTest, TheSharedLoaderBuildsTheClassOfTheRecordItWasFoundThrough) {
  const LoaderCase cases[] = {{7001, &typeid(ProbeA)},
                              {7002, &typeid(ProbeB)},
                              {7003, &typeid(Probe)},
                              {7010, &typeid(Twice)},
                              {7011, &typeid(Twice)}};
  for (const LoaderCase& c : cases) {
    MemoryStream stream(TypeIdBytes(c.TypeId) + ByteString({0x05, 0x00, 0x06, 0x00}));
    StreamableObject* object = stream.GetObject();
    ASSERT_NE(object, nullptr) << c.TypeId;
    EXPECT_EQ(typeid(*object), *c.Built) << c.TypeId;
    EXPECT_EQ(static_cast<Probe*>(object)->First, 5) << c.TypeId;
    EXPECT_EQ(static_cast<Probe*>(object)->Second, 6) << c.TypeId;
    EXPECT_EQ(static_cast<Probe*>(object)->Reference, nullptr) << c.TypeId;
    EXPECT_EQ(stream.Status, Ok) << c.TypeId;
    delete object;
  }
}

TEST_F(ObjectRecordTest, AClassRegisteredUnderTwoTypeIdsIsWrittenWithTheNewer) {
  Twice twice;
  MemoryStream stream;
  // The search by class meets 7011 before 7010 because the newer record is nearer the head.
  // Swapping the two registrations would change the id written for Twice, while both ids would
  // still load.
  stream.PutObject(&twice);
  EXPECT_EQ(stream.Bytes().substr(0, 2), TypeIdBytes(7011));
}

TEST_F(ObjectRecordTest, MatchIsOnTheExactClass) {
  // ProbeA's base is registered after ProbeA, yet ProbeA keeps its own id.
  ProbeA probeA;
  MemoryStream a;
  // In the chain 7003, the record of Probe, stands ahead of 7001. A match that accepted a base
  // class would stop there and write 7003 for this object.
  a.PutObject(&probeA);
  EXPECT_EQ(a.Bytes().substr(0, 2), TypeIdBytes(7001));

  Probe base;
  MemoryStream b;
  b.PutObject(&base);
  EXPECT_EQ(b.Bytes().substr(0, 2), TypeIdBytes(7003));

  // A class derived from a registered class is not found through its base.
  ProbeDerived derived;
  MemoryStream d;
  d.PutObject(&derived);
  // The class is looked up before the first write, so a failure leaves no half record behind: no
  // TypeId goes out and no storer runs.
  EXPECT_EQ(d.Status, UnregisteredClass);
  EXPECT_EQ(d.ErrorDetail, ClassIdentityDetail(typeid(ProbeDerived)));
  EXPECT_TRUE(d.Bytes().empty());
  EXPECT_EQ(d.WriteCalls(), 0);
  EXPECT_EQ(storerCalls, 2);
}

TEST_F(ObjectRecordTest, NestedRecordsAreWrittenAndReadDepthFirst) {
  auto* holder = new Holder();
  auto* inner = new ProbeB();
  inner->First = 1;
  inner->Second = 2;
  holder->Held = inner;
  MemoryStream stream;
  stream.PutObject(holder);
  // The holder's id 7020 is 0x1B6C, written 6C 1B, and the inner record follows at once: 7002 as
  // 5A 1B, then 1 and 2.
  EXPECT_EQ(stream.Bytes(), ByteString({0x6C, 0x1B, 0x5A, 0x1B, 0x01, 0x00, 0x02, 0x00}));
  delete holder;

  stream.Seek(0);
  StreamableObject* back = stream.GetObject();
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(typeid(*back), typeid(Holder));
  StreamableObject* held = static_cast<Holder*>(back)->Held;
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(typeid(*held), typeid(ProbeB));
  EXPECT_EQ(static_cast<Probe*>(held)->Second, 2);
  delete back;
}

// ---- Unknown TypeIds ---------------------------------------------------------

class UnknownTypeIdTest : public ObjectRecordTest, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(UnknownTypeIdTest, GivesNullWithTheIdAsDetailAndReadsNothingMore) {
  std::uint16_t typeId = GetParam();
  // A complete ProbeA record follows the unknown id. A GetObject that skipped the id and read on
  // would return that probe instead of null.
  MemoryStream stream(TypeIdBytes(typeId) + ByteString({0x59, 0x1B, 0x01, 0x00, 0x02, 0x00}));
  EXPECT_EQ(stream.GetObject(), nullptr);
  EXPECT_EQ(stream.Status, UnknownTypeId);
  // The cast undoes the sign: 0xFFFF kept in a signed 16-bit detail reads as -1, and becomes 65535
  // again here.
  EXPECT_EQ(static_cast<std::uint16_t>(stream.ErrorDetail), typeId);
  EXPECT_EQ(stream.ReadCalls(), 1);
  EXPECT_EQ(stream.Offset(), 2);
  EXPECT_EQ(loaderCalls, 0);
}

// 7 as in 07 00; 7004 lies between registered ids; 20023 is a system type
// this program does not register; 0xFFFF does not fit a signed detail.
INSTANTIATE_TEST_SUITE_P(Ids, UnknownTypeIdTest, ::testing::Values(7, 7004, 20023, 0xFFFF),
                         [](const auto& info) { return "TypeId" + std::to_string(info.param); });

// ---- Unregistered classes ---------------------------------------------------

TEST_F(ObjectRecordTest, UnregisteredClassWritesNothingAndReportsItsIdentity) {
  Unregistered object;
  MemoryStream stream(ByteString({0xAA, 0xBB}));
  stream.PutObject(&object);
  EXPECT_EQ(stream.Status, UnregisteredClass);
  // Spells out the detail that other tests take from ClassIdentityDetail: the low 16 bits of the
  // type's hash, as a signed number. Low bits of 0xFFFE, for example, give -2.
  EXPECT_EQ(stream.ErrorDetail, static_cast<std::int16_t>(typeid(Unregistered).hash_code() & 0xFFFF));
  EXPECT_EQ(stream.Bytes(), ByteString({0xAA, 0xBB}));
  EXPECT_EQ(stream.WriteCalls(), 0);
  EXPECT_EQ(stream.Reports(), 1);
}

TEST_F(ObjectRecordTest, UnregisteredClassReplacesAnErrorAlreadySet) {
  Unregistered object;
  MemoryStream stream;
  // Unlike OsFailure in the next test, which survives the storer's write, the error set here gives
  // way to the one for the unregistered class.
  stream.ReportError(ShortWrite, 0);
  stream.PutObject(&object);
  EXPECT_EQ(stream.Status, UnregisteredClass);
  EXPECT_EQ(stream.ErrorDetail, ClassIdentityDetail(typeid(Unregistered)));
  EXPECT_TRUE(stream.Bytes().empty());
}

// ---- Streams in error and cut-off records -------------------------------------

TEST_F(ObjectRecordTest, OnAStreamInErrorTheStorerRunsButNothingIsWritten) {
  ProbeA probe;
  probe.First = 9;
  MemoryStream stream;
  stream.ReportError(OsFailure, 5);
  stream.PutObject(&probe);
  // An error already set does not keep PutObject from calling the storer, so a storer must be able
  // to run on a failed stream; it is the stream that drops the bytes.
  EXPECT_EQ(storerCalls, 1);
  EXPECT_TRUE(stream.Bytes().empty());
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, 5);
}

TEST_F(ObjectRecordTest, GetObjectOnAStreamInErrorGivesNullAndLeavesStatus) {
  MemoryStream stream(ByteString({0x59, 0x1B, 0x01, 0x00, 0x02, 0x00}));
  stream.ReportError(OsFailure, 5);
  EXPECT_EQ(stream.GetObject(), nullptr);
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, 5);
  EXPECT_EQ(loaderCalls, 0);
}

TEST_F(ObjectRecordTest, GetObjectAtTheEndGivesNullWithShortRead) {
  for (const std::string& left : {std::string(), ByteString({0x59})}) {
    MemoryStream stream(left);
    EXPECT_EQ(stream.GetObject(), nullptr) << left.size() << " bytes left";
    EXPECT_EQ(stream.Status, ShortRead) << left.size() << " bytes left";
    EXPECT_EQ(stream.ErrorDetail, 0);
    EXPECT_EQ(loaderCalls, 0);
  }
}

TEST_F(ObjectRecordTest, CutOffBodyStillGivesTheObjectBuiltFromZeroBytes) {
  MemoryStream stream(ByteString({0x5A, 0x1B, 0x34, 0x12, 0x56}));
  StreamableObject* object = stream.GetObject();
  // A record cut inside its body still yields an object, so a caller has to look at Status and not
  // only for null. The bytes present are not used in part: 34 12 would otherwise have made First
  // 0x1234.
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(typeid(*object), typeid(ProbeB));
  EXPECT_EQ(static_cast<Probe*>(object)->First, 0);
  EXPECT_EQ(static_cast<Probe*>(object)->Second, 0);
  EXPECT_EQ(stream.Status, ShortRead);
  delete object;
}

// ---- Objects and the heap ----------------------------------------------------

TEST_F(ObjectRecordTest, HeapObjectsTakeExactlyTheirClassSizeFromTheSystemHeap) {
  HeapCounts before = CurrentHeapCounts();
  StreamableObject* object = new Holder();
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks + 1);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes + sizeof(Holder));
  delete object;  // through the base: released with the size of Holder
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

TEST(StreamableObjectTest, FreshObjectsHaveEveryFieldZero) {
  alignas(Probe) unsigned char place[sizeof(Probe)];
  // Filling the place with 0xEE first means that a zero seen afterwards was put there by
  // construction and not left over in the memory.
  std::memset(place, 0xEE, sizeof place);
  auto* probe = new (place) Probe();
  EXPECT_EQ(probe->First, 0);
  EXPECT_EQ(probe->Second, 0);
  EXPECT_EQ(probe->Reference, nullptr);
  probe->~Probe();

  StreamableObject* blank = ClassOf<ProbeB>("ProbeB")->MakeBlank();
  EXPECT_EQ(typeid(*blank), typeid(ProbeB));
  EXPECT_EQ(static_cast<Probe*>(blank)->First, 0);
  EXPECT_EQ(static_cast<Probe*>(blank)->Reference, nullptr);
  delete blank;
}

TEST(StreamableObjectTest, ClassLinkIsTheMostDerivedClass) {
  ProbeDerived derived;
  ProbeA& asBase = derived;
  // Seen through a ProbeA reference, the link still names ProbeDerived. A lookup by this link
  // therefore does not take a derived object for its registered base.
  EXPECT_EQ(ClassLinkOf(asBase), typeid(ProbeDerived));
  ProbeA one;
  ProbeA two;
  EXPECT_EQ(ClassLinkOf(one), ClassLinkOf(two));
  EXPECT_EQ(ClassOf<ProbeA>("ProbeA"), ClassOf<ProbeA>("ProbeA"));
}

// ---- Registration failures ---------------------------------------------------
//
// Each runs in a child with an empty registry of its own; the failure
// message goes to standard output, which the child sends to the error
// channel so that it can be matched.

StreamTypeRecord zeroIdRecord{0, ClassOf<ProbeA>("ProbeA"), LoadProbe, StoreProbe, nullptr};
StreamTypeRecord firstOfIdRecord{7101, ClassOf<ProbeA>("ProbeA"), LoadProbe, StoreProbe, nullptr};
StreamTypeRecord sameIdRecord{7101, ClassOf<ProbeB>("ProbeB"), LoadProbe, StoreProbe, nullptr};
StreamTypeRecord otherIdRecord{7102, ClassOf<ProbeB>("ProbeB"), LoadProbe, StoreProbe, nullptr};
// This record and the two after it each lack one part and are otherwise complete, with an id of
// their own, so the missing part is what gets them refused.
StreamTypeRecord noClassRecord{7103, nullptr, LoadProbe, StoreProbe, nullptr};
StreamTypeRecord noLoaderRecord{7104, ClassOf<ProbeA>("ProbeA"), nullptr, StoreProbe, nullptr};
StreamTypeRecord noStorerRecord{7105, ClassOf<ProbeA>("ProbeA"), LoadProbe, nullptr, nullptr};

void StartEmptyRegistry() {
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  // A child forked from the test process inherits what earlier tests registered there; emptying
  // gives each case the same start.
  internal::EmptyTypeRegistry();
}

constexpr const char* kFailure212 = "Runtime error 212 at [0-9A-F]{4}:[0-9A-F]{4}\\.";

// StartEmptyRegistry does not serve here because the registry has to be seen filled before it is
// emptied. Taking probeARecord again shows that emptying forgets the id and that the record then
// stands alone, with NextRecord null.
TEST(TypeRegistrationDeathTest, AnEmptiedRegistryFindsNoneAndTakesTheSameTypeIdAgain) {
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        EnsureProbeTypesRegistered();
        bool filled = FindTypeRecord(probeARecord.TypeId) == &probeARecord;
        internal::EmptyTypeRegistry();
        bool emptied = FirstTypeRecord() == nullptr && FindTypeRecord(probeARecord.TypeId) == nullptr;
        RegisterStreamType(&probeARecord);
        bool again = FirstTypeRecord() == &probeARecord && probeARecord.NextRecord == nullptr;
        std::fprintf(stderr, "filled %d emptied %d again %d\n", filled, emptied, again);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "^filled 1 emptied 1 again 1");
}

TEST(TypeRegistrationDeathTest, GoodRecordsRegister) {
  EXPECT_EXIT(
      {
        StartEmptyRegistry();
        RegisterStreamType(&firstOfIdRecord);
        RegisterStreamType(&otherIdRecord);
        bool chained = FirstTypeRecord() == &otherIdRecord && otherIdRecord.NextRecord == &firstOfIdRecord &&
                       firstOfIdRecord.NextRecord == nullptr;
        std::fprintf(stderr, chained ? "chained\n" : "wrong chain\n");
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "^chained");
}

TEST(TypeRegistrationDeathTest, TypeIdZeroEndsTheRunWith212) {
  // The _exit(0) is reached only if registration returns; its code 0 then fails the expectation of
  // 212.
  EXPECT_EXIT(
      {
        StartEmptyRegistry();
        RegisterStreamType(&zeroIdRecord);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(212), kFailure212);
}

TEST(TypeRegistrationDeathTest, ATypeIdAlreadyRegisteredEndsTheRunWith212) {
  // sameIdRecord comes third, with 7102 at the head and the taken 7101 below it, so comparing with
  // the head alone would miss it.
  EXPECT_EXIT(
      {
        StartEmptyRegistry();
        RegisterStreamType(&firstOfIdRecord);
        RegisterStreamType(&otherIdRecord);
        RegisterStreamType(&sameIdRecord);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(212), kFailure212);
}

TEST(TypeRegistrationDeathTest, TheSameRecordTwiceEndsTheRunWith212) {
  EXPECT_EXIT(
      {
        StartEmptyRegistry();
        RegisterStreamType(&firstOfIdRecord);
        RegisterStreamType(&firstOfIdRecord);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(212), kFailure212);
}

TEST(TypeRegistrationDeathTest, TheSameRecordAgainBelowTheHeadEndsTheRunWith212) {
  // Were the record linked again, firstOfIdRecord would point to otherIdRecord, which already
  // points back to it, and a walk along NextRecord would never end.
  EXPECT_EXIT(
      {
        StartEmptyRegistry();
        RegisterStreamType(&firstOfIdRecord);
        RegisterStreamType(&otherIdRecord);
        RegisterStreamType(&firstOfIdRecord);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(212), kFailure212);
}

// A function of its own, since the commas in the braced initializer would split the macro argument
// of EXPECT_EXIT.
void RegisterARecordOnTheHeap() {
  StartEmptyRegistry();
  auto* record = static_cast<StreamTypeRecord*>(Allocate(sizeof(StreamTypeRecord)));
  *record = StreamTypeRecord{7106, ClassOf<ProbeA>("ProbeA"), LoadProbe, StoreProbe, nullptr};
  RegisterStreamType(record);
}

// The record dies when this function returns, so a registry that kept it would hold a pointer to
// dead storage.
void RegisterARecordOnTheStack() {
  StartEmptyRegistry();
  StreamTypeRecord record{7107, ClassOf<ProbeA>("ProbeA"), LoadProbe, StoreProbe, nullptr};
  RegisterStreamType(&record);
}

TEST(TypeRegistrationDeathTest, ARecordOnTheHeapEndsTheRunWith212) {
  EXPECT_EXIT(
      {
        RegisterARecordOnTheHeap();
        ::_exit(0);
      },
      ::testing::ExitedWithCode(212), kFailure212);
}

TEST(TypeRegistrationDeathTest, ARecordOnTheStackEndsTheRunWith212) {
  EXPECT_EXIT(
      {
        RegisterARecordOnTheStack();
        ::_exit(0);
      },
      ::testing::ExitedWithCode(212), kFailure212);
}

TEST(TypeRegistrationDeathTest, ARecordWithoutClassLoaderOrStorerEndsTheRunWith212) {
  // Each record gets its own child, because a refusal ends the process; the id in the message
  // tells which record the expectation failed for.
  for (StreamTypeRecord* record : {&noClassRecord, &noLoaderRecord, &noStorerRecord}) {
    EXPECT_EXIT(
        {
          StartEmptyRegistry();
          RegisterStreamType(record);
          ::_exit(0);
        },
        ::testing::ExitedWithCode(212), kFailure212)
        << "TypeId " << record->TypeId;
  }
}

}  // namespace
}  // namespace marvek
