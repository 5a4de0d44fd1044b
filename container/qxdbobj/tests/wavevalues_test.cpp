// Waveform and spectrum values: byte columns, synchronisation records, identities, comments and
// the reads of each kind, on both backends.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "bulk_testing.h"
#include "values/bulkvalues.h"

using arvtest::u8;
using namespace bulktest;

namespace {

// The two times differ so that point events 1 and 2 have a fixed order: the tests expect the row
// of pe1_ first when they read with order 1, and the row of pe2_ first with order 2.
constexpr LONGLONG kWaveT1 = 131000000000000000LL, kWaveT2 = kWaveT1 + 100;

// One value to be written. The two flags decide whether the array is put into the set at all,
// which is a different case from a vector left empty: with the flag on and no elements, the set
// holds an array with a count of zero.
struct WaveInput {
  std::vector<float> samples;
  LONG validity = 1;
  bool withMarks = true, withRecords = true;
  std::vector<ULONG> marks;
  std::vector<TSYNCRO_tag> records;
};

// Builds the set that Insert takes. The samples go in under the wave or the spectrum identity,
// never both, and a spectrum gets neither marks nor records whatever the flags say, so the same
// WaveInput can feed both classes.
qx::ComPtr<IUnknown> waveData(const WaveInput& in, bool spectrum = false) {
  auto s = newSet();
  auto f = member<IFloatArray>(s.get(), CLSID_FloatArray, spectrum ? IID_IDbSpectrumData : IID_IDbWaveData);
  EXPECT_EQ(f->Alloc(ULONG(in.samples.size())), S_OK);
  // The guard keeps memcpy away from the pointers of an empty array and an empty vector, which may
  // be null. The 4 is the size of one float.
  if (!in.samples.empty()) std::memcpy(f->Ary(), in.samples.data(), in.samples.size() * 4);
  member<IIntScalar>(s.get(), CLSID_IntScalar, IID_IDbDataValidity)->SetValue(ULONG(in.validity));
  if (!spectrum && in.withMarks) {
    auto m = member<IIntArray>(s.get(), CLSID_IntArray, IID_IIntArray);
    for (ULONG v : in.marks) m->Add(v);
  }
  if (!spectrum && in.withRecords) {
    auto r = member<ISyncArray>(s.get(), CLSID_SyncArray, IID_ISyncArray);
    for (const auto& rec : in.records) r->Add(&rec);
  }
  return s.query<IUnknown>();
}

// Multiples of 0.25 are held exactly by a float at the sizes used here: ramp(8192) runs from -3 to
// 2044.75. The tests can therefore compare samples with plain equality after a round trip.
std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.25f * float(i) - 3.0f;
  return v;
}

// Validity stays at 1, and the marks and records are present but empty.
WaveInput samplesOnly(size_t n) {
  WaveInput w;
  w.samples = ramp(n);
  return w;
}

// Takes the bytes as they lie in memory, so a comparison with a stored column expects the byte
// order of the machine that runs the test.
std::vector<BYTE> bytesOf(const void* p, size_t n) {
  const BYTE* b = static_cast<const BYTE*>(p);
  return std::vector<BYTE>(b, b + n);
}

}  // namespace

// Both point events exist before each test, but only pe1_ is linked to a machine event. That makes
// pe1_ the one whose values an inspection join finds, while pe2_ shows up only in reads that do
// not ask for an inspection.
class DbObjWaveValues : public dbobjtest::ContainerDbTest {
 protected:
  void SetUp() override {
    ContainerDbTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // asked for here before the connection is used.
    if (IsSkipped() || HasFatalFailure()) return;
    serveBulkClasses();
    auto pe = connected<IDBPointEvent>(CLSID_DBPointEvent);
    pe->SetEventPoint(10, 1, -1);
    ASSERT_EQ(pe->InsertEvent(kWaveT1, -1, 0, nullptr, &pe1_), S_OK) << lastError();
    ASSERT_EQ(pe->InsertEvent(kWaveT2, -1, 0, nullptr, &pe2_), S_OK);
    auto me = connected<IDBMachineEvent>(CLSID_DBMachineEvent);
    me->SetEventMachine(1);
    ASSERT_EQ(me->InsertEvent(kWaveT1, nullptr, 8, 3, 1, &me1_), S_OK);
    // This link is what gives pe1_ its inspection. pe2_ is left without one on purpose of the join
    // test, which expects a single row.
    ASSERT_EQ(connected<IDBEventLink>(CLSID_DBEventLink)->LinkMachinePointEvents(pe1_, me1_, 4, nullptr, nullptr),
              S_OK);
    wave_ = value(CLSID_DBWaveValue, 50);
    spectrum_ = value(CLSID_DBSpectrumValue, 60);
  }

  // The source is set before the object is handed out, since the callers go straight on to
  // database calls. EXPECT is used because a fatal assertion cannot stand in a function that
  // returns a value.
  template <class I>
  qx::ComPtr<I> connected(const CLSID& clsid) {
    auto o = dbobjtest::create(clsid);
    EXPECT_EQ(o.query<IDBConnectableObject>()->SetSource(source_.get()), S_OK);
    return o.query<I>();
  }
  qx::ComPtr<IDBDataValue> value(const CLSID& clsid, LONG setting) {
    auto v = connected<IDBDataValue>(clsid);
    v->SetSettingId(setting);
    return v;
  }

  // Builds the read filter. As the tests use it, join 2 returns values with or without an
  // inspection and join 1 only those with one; order 1 or 2 picks the direction; ids matter to the
  // reads by identity (kind 2). Join and order are the same scalar class, told apart only by the
  // identity they are stored under.
  qx::ComPtr<IUnknown> filter(LONG join, LONG order = 1, std::vector<LONG> ids = {}) {
    auto s = newSet();
    member<IIntScalar>(s.get(), CLSID_IntScalar, IID_IIntScalar)->SetValue(ULONG(join));
    member<IIntScalar>(s.get(), CLSID_IntScalar, IID_IOrderTrendFilter)->SetValue(ULONG(order));
    auto a = member<IIntArray>(s.get(), CLSID_IntArray, IID_IIdentTrendFilter);
    for (LONG id : ids) a->Add(ULONG(id));
    return s.query<IUnknown>();
  }

  LONG count(const std::u16string& table) {
    auto r = row(u"SELECT COUNT(*) AS n FROM " + table);
    // Starting at -1 keeps a failed read from looking like an empty table.
    LONG n = -1;
    EXPECT_EQ(r->GetAsLONG(u"n", &n), S_OK);
    return n;
  }
  // The column's bytes arrive in a task-memory buffer that the caller owns, so they are copied out
  // before it is freed. With size 0 and a null pointer the vector is simply empty and the free
  // does nothing.
  std::vector<BYTE> blob(IARVDataSet* ds, const char16_t* column) {
    BYTE_BUFFER_tag b{0, nullptr};
    EXPECT_EQ(ds->GetAsBinary(column, &b), S_OK);
    std::vector<BYTE> out(b.pData, b.pData + b.nSize);
    CoTaskMemFree(b.pData);
    return out;
  }
  // A missing cell and an array without elements both come back as an empty vector.
  std::vector<float> samplesOf(const RowRef& row, const GUID& key) {
    auto f = cell<IFloatArray>(row.a.get(), row.r, key);
    if (!f || !f->GetCount()) return {};
    return std::vector<float>(f->Ary(), f->Ary() + f->GetCount());
  }
  std::vector<ULONG> marksOf(const RowRef& row) {
    auto m = cell<IIntArray>(row.a.get(), row.r, IID_IIntArray);
    if (!m || !m->GetCount()) return {};
    return std::vector<ULONG>(m->Ary(), m->Ary() + m->GetCount());
  }
  // Flattens the records to four numbers each, so record k starts at index 4 * k and a whole
  // sequence can be compared in one step.
  std::vector<LONG> recordsOf(const RowRef& row) {  // count, precision, rev, point of each record
    auto s = cell<ISyncArray>(row.a.get(), row.r, IID_ISyncArray);
    std::vector<LONG> out;
    for (ULONG i = 0; s && i < s->GetCount(); ++i) {
      const TSYNCRO_tag& t = s->Ary()[i];
      out.insert(out.end(), {t.count, t.time_precision, t.rev_number, t.point_number});
    }
    return out;
  }
  // The waveform read back by its identity (kind 2).
  RowRef byId(IDBDataValue* v, LONG id) {
    // The single expected row is checked here; without one, an empty RowRef is returned, so a
    // caller can test its array before reading cells.
    auto rows = readRows(v, filter(2, 0, {id}).get(), 2);
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? RowRef{} : rows[0];
  }

  LONG pe1_ = 0, pe2_ = 0, me1_ = 0;
  qx::ComPtr<IDBDataValue> wave_, spectrum_;
};

TEST_P(DbObjWaveValues, SamplesAreStoredAsLittleEndianFloatBlocksAndReadBackWhole) {
  // 1024 samples make a column of 4096 bytes; 0 samples must still give a row that can be read
  // back. Both are written to pe1_, which is why the read goes by identity and not by event.
  for (size_t n : {size_t{1024}, size_t{0}}) {
    SCOPED_TRACE(n);
    WaveInput in;
    in.samples = ramp(n);
    in.validity = 5;  // an integer code, not a boolean
    LONG id = 0;
    ASSERT_EQ(wave_->Insert(pe1_, waveData(in).get(), u"w", &id), S_OK) << lastError();
    auto r = row(u"SELECT wave_data, wave_validity, synchro_data FROM twave_data WHERE wave_data_id = " +
                 arvtest::u16(std::to_string(id)));
    auto stored = blob(r.get(), u"wave_data");
    ASSERT_EQ(stored.size(), n * 4);
    // With no samples there are no bytes 4 to 8 to look at, and the iterators would run past the
    // end.
    if (n) {
      EXPECT_EQ(stored, bytesOf(in.samples.data(), n * 4));
      // Sample 1 is -2.75f: 0xC0300000, least significant byte first.
      EXPECT_EQ(std::vector<BYTE>(stored.begin() + 4, stored.begin() + 8), (std::vector<BYTE>{0, 0, 0x30, 0xC0}));
    }
    EXPECT_EQ(col(r.get(), u"wave_validity"), "5");
    EXPECT_TRUE(blob(r.get(), u"synchro_data").empty());

    auto back = byId(wave_.get(), id);
    ASSERT_TRUE(back.a);
    EXPECT_EQ(samplesOf(back, IID_IDbWaveData), in.samples);
    EXPECT_EQ(intCell(back.a.get(), back.r, IID_IDbDataValidity), 5);
    EXPECT_EQ(intCell(back.a.get(), back.r, IID_IDbEventId), pe1_);
    EXPECT_TRUE(marksOf(back).empty());
    EXPECT_TRUE(recordsOf(back).empty());
  }
  // The out pointer may be null.
  EXPECT_EQ(wave_->Insert(pe2_, waveData(samplesOnly(8)).get(), nullptr, nullptr), S_OK);
  // Two rows from the loop and one from the insert without an out pointer.
  EXPECT_EQ(count(u"twave_values"), 3);
}

TEST_P(DbObjWaveValues, SynchronisationRecordsComeBackWholeAndInOrder) {
  // Records 3 + 5 with 8 marks.
  WaveInput in = samplesOnly(16);
  in.marks = {10, 20, 30, 100, 200, 300, 400, 500};
  // The fields are count, precision, revision and point. The counts split the marks between the
  // records: 3 + 5 uses up all 8.
  in.records = {{3, 7, 1, 2}, {5, 8, 3, 4}};
  LONG id = 0;
  ASSERT_EQ(wave_->Insert(pe1_, waveData(in).get(), nullptr, &id), S_OK) << lastError();
  auto r = row(u"SELECT synchro_data FROM twave_data WHERE wave_data_id = " + arvtest::u16(std::to_string(id)));
  // The data row holds all marks in one block, 8 * 4 = 32 bytes, while each synchronisation row
  // below holds just its own share.
  EXPECT_EQ(blob(r.get(), u"synchro_data"), bytesOf(in.marks.data(), 32));
  r = row(u"SELECT sync_data, count, time_precision FROM tsync_data ORDER BY sync_data_id");
  // The first record takes marks 0 to 2, 12 bytes.
  EXPECT_EQ(blob(r.get(), u"sync_data"), bytesOf(in.marks.data(), 12));
  EXPECT_EQ(col(r.get(), u"count"), "3");
  ASSERT_EQ(r->Next(), S_OK);
  // The second record starts where the first ended, at mark 3, and takes 5 marks or 20 bytes.
  EXPECT_EQ(blob(r.get(), u"sync_data"), bytesOf(in.marks.data() + 3, 20));
  EXPECT_EQ(col(r.get(), u"count"), "5");
  auto back = byId(wave_.get(), id);
  EXPECT_EQ(marksOf(back), in.marks);
  EXPECT_EQ(recordsOf(back), (std::vector<LONG>{3, 7, 1, 2, 5, 8, 3, 4}));

  // The same records with 7 marks: refused before anything is written.
  const LONG rows = count(u"twave_data");
  // The counts still add up to 8, one more than the marks now present.
  in.marks.pop_back();
  LONG refused = 77;
  EXPECT_EQ(wave_->Insert(pe1_, waveData(in).get(), nullptr, &refused), E_INVALIDARG);
  EXPECT_EQ(count(u"twave_data"), rows);
  EXPECT_EQ(count(u"tsync_data"), 2);

  // Twelve records, all back in the order written.
  WaveInput twelve = samplesOnly(4);
  std::vector<LONG> expected;
  for (LONG k = 1; k <= 12; ++k) {
    // The counts run 1, 2, 0, 1, 2, 0 and so on, 12 marks in total. Every third record has no
    // marks and must still come back in its place. For k = 5 the count is 2 and the marks are 50
    // and 51.
    twelve.records.push_back({k % 3, k, 100 + k, 200 + k});
    expected.insert(expected.end(), {k % 3, k, 100 + k, 200 + k});
    for (LONG m = 0; m < k % 3; ++m) twelve.marks.push_back(ULONG(k * 10 + m));
  }
  ASSERT_EQ(wave_->Insert(pe2_, waveData(twelve).get(), nullptr, &id), S_OK) << lastError();
  back = byId(wave_.get(), id);
  EXPECT_EQ(recordsOf(back), expected);
  EXPECT_EQ(marksOf(back), twelve.marks);
  // A mode-6 read carries them too.
  auto all = readRows(wave_.get(), filter(2).get(), 6);
  // One row for each insert that succeeded; the refused one left none.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(recordsOf(all[1]), expected);
}

TEST_P(DbObjWaveValues, MissingMembersAndBadRecordsWriteNothing) {
  // This set has a validity but no samples; the next one has samples but no validity.
  auto noData = newSet();
  member<IIntScalar>(noData.get(), CLSID_IntScalar, IID_IDbDataValidity);
  auto noValidity = newSet();
  member<IFloatArray>(noValidity.get(), CLSID_FloatArray, IID_IDbWaveData);
  LONG id = 0;
  void* probe = nullptr;
  // The expected code is taken from the set itself, so the test asks that Insert pass on the
  // failure of the lookup without fixing which code that is.
  HRESULT missing = noData->QueryInterface(IID_IDbWaveData, &probe);
  ASSERT_TRUE(FAILED(missing));
  EXPECT_EQ(wave_->Insert(pe1_, noData.get(), nullptr, &id), missing);
  EXPECT_EQ(wave_->Insert(pe1_, noValidity.get(), nullptr, &id), missing);
  // For a spectrum this set lacks both members, as its samples lie under the wave identity.
  EXPECT_EQ(spectrum_->Insert(pe1_, noValidity.get(), nullptr, &id), missing);
  WaveInput negative = samplesOnly(2);
  negative.marks = {1, 2};
  // The counts add up to 3 - 1 = 2, exactly the number of marks, so a check of the sum alone would
  // let this through. The negative count has to be refused for itself.
  negative.records = {{3, 0, 0, 0}, {-1, 0, 0, 0}};
  EXPECT_EQ(wave_->Insert(pe1_, waveData(negative).get(), nullptr, &id), E_INVALIDARG);
  EXPECT_EQ(count(u"twave_data"), 0);
  EXPECT_EQ(count(u"tspectrum_data"), 0);

  // Without an integer array: an empty synchro_data and no synchronisation rows.
  WaveInput noMarks = samplesOnly(4);
  noMarks.withMarks = false;
  // The record claims two marks, yet without the array this is no mismatch: the records are passed
  // over and the insert succeeds.
  noMarks.records = {{2, 0, 0, 0}};
  ASSERT_EQ(wave_->Insert(-1, waveData(noMarks).get(), nullptr, &id), S_OK) << lastError();
  EXPECT_EQ(count(u"tsync_data"), 0);
  auto r = row(u"SELECT wd.synchro_data, wv.point_event_id FROM twave_data wd JOIN twave_values wv ON "
               u"wv.wave_data_id = wd.wave_data_id");
  EXPECT_TRUE(blob(r.get(), u"synchro_data").empty());
  EXPECT_EQ(col(r.get(), u"point_event_id"), "NULL");  // a negative point event
}

// An insert touches several tables, and the reference to the point event is broken only by the
// value row. The test holds the whole insert to all or nothing, for both classes.
TEST_P(DbObjWaveValues, AFailingValueRowTakesTheDataRowWithIt) {
  WaveInput in = samplesOnly(4);
  in.marks = {1, 2};
  in.records = {{2, 0, 0, 0}};
  LONG id = 0;
  // No such point event: the value row breaks its reference.
  EXPECT_TRUE(FAILED(wave_->Insert(pe2_ + 1000, waveData(in).get(), nullptr, &id)));
  EXPECT_TRUE(FAILED(spectrum_->Insert(pe2_ + 1000, waveData(in, true).get(), nullptr, &id)));
  // The list covers data, synchronisation and value tables, so a leftover from any step of either
  // insert would show.
  for (const char16_t* t : {u"twave_data", u"tsync_data", u"twave_values", u"tspectrum_data", u"tspectrum_values"})
    EXPECT_EQ(count(t), 0) << u8(t);
}

TEST_P(DbObjWaveValues, CommentsFindTheValueRowByTheDataIdentity) {
  // A data row written before puts the data identities ahead of the value identities.
  exec(conn_.get(), u"INSERT INTO twave_data (wave_data, wave_validity, synchro_data) VALUES (NULL, 0, NULL)");
  exec(conn_.get(), u"INSERT INTO tspectrum_data (spectrum_data, spectrum_validity) VALUES (NULL, 0)");
  for (auto* v : {wave_.get(), spectrum_.get()}) {
    bool spectrum = v == spectrum_.get();
    LONG id = 0;
    ASSERT_EQ(v->Insert(pe1_, waveData(samplesOnly(3), spectrum).get(), u"old", &id), S_OK) << lastError();
    EXPECT_EQ(v->Update(nullptr, 0, id, u"new"), S_OK) << lastError();
    // The read that follows still finds "new", so a null comment leaves the stored one alone and
    // does not clear it.
    EXPECT_EQ(v->Update(nullptr, 0, id, nullptr), S_OK);  // no comment: nothing to do
    auto rows = readRows(v, filter(2).get(), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(intCell(rows[0].a.get(), rows[0].r, IID_IDbDataId), id);
    EXPECT_EQ(commentCell(rows[0].a.get(), rows[0].r), "new");
    // InsertValue ties a second value row to the same data row.
    ASSERT_EQ(v->InsertValue(pe2_, nullptr, id, nullptr), S_OK) << lastError();
    // Two value rows now share one data row, and each yields its own result row. Order 1 puts the
    // one of pe1_ first.
    rows = readRows(v, filter(2).get(), 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(intCell(rows[1].a.get(), rows[1].r, IID_IDbEventId), pe2_);
    EXPECT_EQ(intCell(rows[1].a.get(), rows[1].r, IID_IDbDataId), id);
  }
}

TEST_P(DbObjWaveValues, SpectraReadInEveryKindAndJoinMode) {
  // 8192 samples make a block of 32768 bytes, which must come back whole next to a spectrum of
  // only two samples.
  WaveInput in = samplesOnly(8192);
  in.validity = 0;
  LONG s1 = 0, s2 = 0;
  ASSERT_EQ(spectrum_->Insert(pe1_, waveData(in, true).get(), u"a", &s1), S_OK) << lastError();
  ASSERT_EQ(spectrum_->Insert(pe2_, waveData(samplesOnly(2), true).get(), nullptr, &s2), S_OK);
  // Another setting's spectrum is not read.
  auto other = value(CLSID_DBSpectrumValue, 61);
  // It is on pe2_ as well, so only the setting can keep it out of the reads below.
  ASSERT_EQ(other->Insert(pe2_, waveData(samplesOnly(2), true).get(), nullptr, nullptr), S_OK);

  // Order 2 turns the sequence round, so s2, written on the later event, comes first.
  auto rows = readRows(spectrum_.get(), filter(2, 2).get(), 6);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(intCell(rows[0].a.get(), rows[0].r, IID_IDbDataId), s2);
  EXPECT_EQ(samplesOf(rows[1], IID_IDbSpectrumData), in.samples);
  EXPECT_EQ(commentCell(rows[1].a.get(), rows[1].r), "a");
  EXPECT_EQ(intCell(rows[1].a.get(), rows[1].r, IID_IDbDataValidity), 0);
  // Values with an inspection only; the inspection columns follow.
  rows = readRows(spectrum_.get(), filter(1).get(), 6);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(samplesOf(rows[0], IID_IDbSpectrumData), in.samples);
  EXPECT_EQ(intCell(rows[0].a.get(), rows[0].r, IID_IDbInspectionId), me1_);
  // The same join in the kind 1 read, checked by data identity and not by samples.
  rows = readRows(spectrum_.get(), filter(1).get(), 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(intCell(rows[0].a.get(), rows[0].r, IID_IDbDataId), s1);
  // By identity.
  rows = readRows(spectrum_.get(), filter(2, 1, {s2}).get(), 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(samplesOf(rows[0], IID_IDbSpectrumData), ramp(2));
}

ARV_INSTANTIATE(DbObjWaveValues);

// Needs no database. The setting is matched on the value table, but the identity on the data
// table, in keeping with Insert handing back a data identity.
TEST(DbObjWaveStatements, SettingAndDataColumnsOfTheTwoClasses) {
  EXPECT_EQ(u8(qxdbobj::WaveValueTexts().settingColumn), "wv.wave_setting_id");
  EXPECT_EQ(u8(qxdbobj::WaveValueTexts().dataIdColumn), "wd.wave_data_id");
  EXPECT_EQ(u8(qxdbobj::SpectrumValueTexts().settingColumn), "sv.spectrum_setting_id");
  EXPECT_EQ(u8(qxdbobj::SpectrumValueTexts().dataIdColumn), "sd.spectrum_data_id");
  // Each joined format holds the three marks the base fills.
  for (const auto* t : {&qxdbobj::WaveValueTexts(), &qxdbobj::SpectrumValueTexts()}) {
    for (const char16_t* f : {t->joinedRecordsFormat, t->joinedRecordsWithDataFormat}) {
      std::string s = u8(f);
      size_t n = 0;
      // The search goes on two characters after each hit, past the mark just counted.
      for (size_t p = s.find("%s"); p != std::string::npos; p = s.find("%s", p + 2)) ++n;
      EXPECT_EQ(n, 3u);
    }
  }
}

// A database made before synchronisation records had an identity keeps its records, in the order
// they were written, when the schema script brings it up to date.
class DbObjSyncMigration : public arvtest::DbTest {
 protected:
  // A fatal assertion here returns only from this function; the calling test goes on, although it
  // is marked as failed.
  void runScript(const std::filesystem::path& file) {
    qx::ComPtr<IARVSQLScriptor> s;
    ASSERT_EQ(conn_->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, s.put_void()), S_OK);
    ASSERT_EQ(s->ExecuteScriptFile(arvtest::u16(file.string()).c_str()), S_OK) << lastError();
  }
};

TEST_P(DbObjSyncMigration, RecordsKeepTheirOrderThroughTheMigration) {
  const auto script = qx::test::buildDir() / "share" / "qx" / "qx_tsql.meta";
  // Binary mode on reading and writing keeps the line ends as they are, so the first part is an
  // exact copy of the script up to the cut.
  std::ifstream in(script, std::ios::binary);
  std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // All text before this marker is the older schema. If the marker were gone, the test would have
  // nothing to migrate from, hence the fatal check.
  const size_t second = whole.find("-- migration 2");
  ASSERT_NE(second, std::string::npos);
  const auto dir = qx::test::makeTempDir("syncmig");
  const auto first = dir / "first.meta";
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // before runScript opens it.
  std::ofstream(first, std::ios::binary) << whole.substr(0, second);
  runScript(first);
  exec(conn_.get(), u"INSERT INTO twave_data (wave_data, wave_validity, synchro_data) VALUES (NULL, 1, NULL)");
  // 30, 10, 20 is neither rising nor falling, so rows that came back sorted by revision in either
  // direction would be noticed. The max() picks the data row just inserted and ties the records to
  // it.
  for (int rev : {30, 10, 20})
    exec(conn_.get(), u"INSERT INTO tsync_data (sync_data, time_precision, rev_number, point_number, wave_data_id, "
                      u"count) SELECT NULL, 0, " + arvtest::u16(std::to_string(rev)) +
                          u", 0, max(wave_data_id), 0 FROM twave_data");
  // This runs the whole script, first part included, over a database that already has the first
  // part and rows in it.
  runScript(script);
  auto ds = query(conn_.get(), u"SELECT rev_number FROM tsync_data ORDER BY sync_data_id",
                  false);
  ASSERT_EQ(ds->Open(), S_OK) << lastError();
  std::vector<LONG> revs;
  // S_FALSE means that a row is there to read. Leaving on anything but S_OK from Next also ends
  // the loop when the step fails.
  while (ds->EndOfFile() == S_FALSE) {
    LONG r = 0;
    EXPECT_EQ(ds->GetAsLONG(u"rev_number", &r), S_OK);
    revs.push_back(r);
    if (ds->Next() != S_OK) break;
  }
  EXPECT_EQ(revs, (std::vector<LONG>{30, 10, 20}));
  // Lets go of the finished result set before the same connection deletes the rows.
  ds = nullptr;
  // Deleting the data row still takes its records with it.
  exec(conn_.get(), u"DELETE FROM twave_data");
  ds = query(conn_.get(), u"SELECT COUNT(*) AS n FROM tsync_data", false);
  ASSERT_EQ(ds->Open(), S_OK);
  LONG n = -1;
  EXPECT_EQ(ds->GetAsLONG(u"n", &n), S_OK);
  EXPECT_EQ(n, 0);
  std::filesystem::remove_all(dir);
}

ARV_INSTANTIATE(DbObjSyncMigration);
