// The spectrum, envelope spectrum, band set and waveform data storages of a point in real
// containers with an archive on SQLite (and PostgreSQL when the test server runs): their new
// records against fixtures, their text against fixtures and its import, the purge of stored
// spectra, the waveform's mean removal through the mathematics library (present and missing),
// and the icons they put on their point and multi-channel point.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "qx/module.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/retention.h"
#include "qxcont/guids.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"
#include "refdata/refdata.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/wave.h"

namespace qxclass_test {
namespace {

namespace fs = std::filesystem;

// Kind words for kindsRecord. The first goes with the id of a machine event, the second makes a
// waveform storage keep the samples exactly as given instead of removing their mean; zero, used
// elsewhere, is an ordinary record.
constexpr DWORD kKindsInspection = 0x20000000;
constexpr DWORD kKindsReset = 0x30000000;

// The bytes of a hex fixture (pairs of digits, any white space between them).
std::vector<BYTE> kindsHexFixture(const std::string& name) {
  // A file that cannot be opened leaves the vector empty, so the caller's comparison fails on the
  // length. Text that is not a hex number makes std::stoul throw and ends the test with that
  // exception.
  std::ifstream in(qx::test::sourceDir() / "container/qxclass/tests/data/retention" / name);
  std::vector<BYTE> out;
  std::string pair;
  while (in >> pair) out.push_back(static_cast<BYTE>(std::stoul(pair, nullptr, 16)));
  return out;
}

// Opened in binary mode so that the carriage returns of the fixture reach the comparison
// unchanged. A missing file gives an empty string, which then differs from the text of the object.
std::string kindsTextFixture(const std::string& name) {
  std::ifstream in(qx::test::sourceDir() / "container/qxclass/tests/data/retention" / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A record of a spectrum or waveform storage with its values, kind word and attributes.
qx::ComPtr<IObjectSet> kindsRecord(bool wave, const std::vector<float>& values, DWORD kind, const char16_t* trend,
                                   LONG inspection = -1, DWORD timeLow = 1000) {
  return storedRecord(wave ? RecordData::Wave : RecordData::Spectrum, values, {kind, trend, inspection, timeLow});
}

std::vector<float> kindsSamples(IUnknown* record, const GUID& member) { return floatsOf(record, member); }

// The sum is kept in double so that adding floats does not bring in an error of the size the tests
// check for. An empty vector gives 0 rather than a division by zero.
double kindsMean(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// Each test starts with a machine, Pump 1, and a point under it, Casing, and adds its own storages
// below them. The bodies are run once for each backend named by the macro at the end.
class RetentionKindsTest : public ArchiveRowsTest {
 protected:
  // The addresses of the two ids are handed over, not their values, because both are still
  // INVALID_OBJID here and get their values in populate.
  RetentionKindsTest() { kept_ = {&machine_, &point_}; }
  void populate() override {
    machine_ = add(root(), u"Pump 1", CLSID_MachineNode);
    point_ = add(machine_, u"Casing", CLSID_PointNode);
    ASSERT_EQ(update(machine_), S_OK);
    ASSERT_EQ(update(point_), S_OK);
  }
  void TearDown() override {
    // The path is set inside the loaded class library and not in this fixture, so it is set again
    // after each test. Otherwise the folder chosen by the test of the absent library could still
    // be in force for the next test in the same process.
    useMathLibrary("");
    ArchiveRowsTest::TearDown();
  }
  // Points the class library's own calls of the mathematics library at a file.
  void useMathLibrary(const std::string& path) {
    using UseFn = void (*)(const char*);
    // The container's own copy of the class library (loading it again gives the same module).
    HMODULE module = LoadLibraryA(fs::canonical(qx::test::componentPath("qxclass")).string().c_str());
    // Stops here on a failed load, since the lookup and the release below need a valid module.
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(module, nullptr);
    FARPROC p = GetProcAddress(module, "QxClassUseMathLibraryForTesting");
    // EXPECT and not ASSERT: a failed ASSERT would return at once and skip FreeLibrary, leaving
    // one reference to the module too many.
    EXPECT_NE(p, nullptr);
    // The step through void (*)() is the usual way to convert between unrelated function pointer
    // types without a compiler warning. The pointer is called only with its real signature, UseFn.
    if (p) reinterpret_cast<UseFn>(reinterpret_cast<void (*)()>(p))(path.c_str());
    // Gives back only the reference taken by LoadLibraryA. The container still holds its own, so
    // the module and the path just set in it stay in place.
    FreeLibrary(module);
  }
  // Takes everything that follows FROM, so a caller can add a WHERE clause to the table name. The
  // count comes back as text, which is why the tests compare it with "1" and not with 1.
  std::string kindCount(const std::string& sql) {
    return column(qx::toUtf16("SELECT COUNT(*) AS n FROM " + sql), u"n");
  }
  // Reads one column of the stored row as text. Going to the database shows what was really
  // written, while a template obtained from the object shows its record in memory; several tests
  // rely on that difference.
  std::string spectrumRow(LONG id, const char16_t* col) {
    return column(qx::toUtf16("SELECT * FROM tspectrum_settings WHERE spectrum_setting_id = " + std::to_string(id)),
                  col);
  }
  std::string waveRow(LONG id, const char16_t* col) {
    return column(qx::toUtf16("SELECT * FROM twave_settings WHERE wave_setting_id = " + std::to_string(id)), col);
  }
  std::string kindText(const OBJID& id) {
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    qx::WStringHolder text;
    EXPECT_EQ(tp->GetTextProperty(text.get()), S_OK);
    return qx::toUtf8(text.text());
  }
  // A machine event to link inspection values to.
  LONG kindInspection() { return machineEvent(machine_); }

  OBJID machine_ = INVALID_OBJID;
  OBJID point_ = INVALID_OBJID;
};

// ---- new records ----

TEST_P(RetentionKindsTest, NewRecordsByteForByte) {
  struct Case {
    const char* fixture;
    const GUID* clsid;
    size_t size;
  };
  const Case cases[] = {
      {"spectrum.hex", &CLSID_RetentionSpectrum, sizeof(SPECTRUMREC_tag)},
      {"envspectrum.hex", &CLSID_RetentionEnvSpectrum, sizeof(SPECTRUMREC_tag)},
      {"bandsset.hex", &CLSID_RetentionBandsSet, sizeof(SPECTRUMREC_tag)},
      {"wave.hex", &CLSID_RetentionWave, sizeof(WAVEREC_tag)},
  };
  // The fixtures are images of these structures, so their sizes are pinned first. A changed
  // packing or an added field then fails here with a clear number and not as a long difference of
  // bytes.
  ASSERT_EQ(sizeof(SPECTRUMREC_tag), 112u);
  ASSERT_EQ(sizeof(WAVEREC_tag), 88u);
  const LONG pointRow = rowId(point_);
  // Numbers the storages so that the names run Storage A, Storage B and so on, which gives each
  // object under the same point its own name.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const OBJID id = add(point_, u"Storage " + std::u16string(1, static_cast<char16_t>(u'A' + n++)), *c.clsid);
    const bool wave = *c.clsid == CLSID_RetentionWave;
    std::vector<BYTE> bytes(c.size);
    LONG rowId = 0, parentId = 0;
    if (wave) {
      auto t = retTemplate<IWaveTemplate>(id, IID_IWaveTemplate);
      ASSERT_TRUE(t);
      // Works on a copy, because the bytes are partly overwritten below and the template belongs
      // to the object.
      std::memcpy(bytes.data(), t->GetPtr(), c.size);
      rowId = t->GetId();
      parentId = t->GetParentId();
    } else {
      auto t = retTemplate<ISpectrumTemplate>(id, IID_ISpectrumTemplate);
      ASSERT_TRUE(t);
      std::memcpy(bytes.data(), t->GetPtr(), c.size);
      rowId = t->GetId();
      parentId = t->GetParentId();
    }
    // The identities are the container's: the object's tag and the point's row.
    EXPECT_EQ(rowId, static_cast<LONG>(tagOf(id)));
    EXPECT_EQ(parentId, pointRow);
    // The two ids depend on the database, so they cannot be part of a fixture. They have been
    // checked just above; here bytes 4 to 11 are set to FF, and the fixture files must hold FF at
    // the same place.
    std::memset(bytes.data() + 4, 0xFF, 8);
    EXPECT_EQ(bytes, kindsHexFixture(c.fixture));
  }
  // Spectrum, envelope spectrum and band set share one settings table and the waveform has its
  // own, so four added objects give three rows and one.
  EXPECT_EQ(kindCount("tspectrum_settings"), "3");
  EXPECT_EQ(kindCount("twave_settings"), "1");
}

TEST_P(RetentionKindsTest, ABandSetWithoutAPointStillOpens) {
  const OBJID bands = add(machine_, u"Loose bands", CLSID_RetentionBandsSet);
  auto t = retTemplate<ISpectrumTemplate>(bands, IID_ISpectrumTemplate);
  ASSERT_TRUE(t);
  // The parent is the machine and not a point, so there is no point row to refer to and the id is
  // -1. The rest of the record still gets its initial values, as the line count shows.
  EXPECT_EQ(t->GetParentId(), -1);
  EXPECT_EQ(t->GetPtr()->lines, 3200);
}

TEST_P(RetentionKindsTest, SpectraAreStoredAndABandSetKeepsNone) {
  // Both spectrum kinds store the lines with their validity and comment code.
  for (const GUID* clsid : {&CLSID_RetentionSpectrum, &CLSID_RetentionEnvSpectrum}) {
    const OBJID id = add(point_, *clsid == CLSID_RetentionSpectrum ? u"Spectrum" : u"Envelope", *clsid);
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    qx::ComPtr<IRealTimeTrends> trends;
    // The real-time trends are a second interface of the same storage object: what PutData stores
    // under a trend name is read back here by that name.
    ASSERT_EQ(ds->QueryInterface(IID_IRealTimeTrends, trends.put_void()), S_OK);
    ASSERT_EQ(ds->PutData(kindsRecord(false, {0.5f, 1.5f, 2.5f}, 0, u"RT").get(), 0), S_OK);
    qx::ComPtr<IUnknown> latest;
    ASSERT_EQ(trends->GetRealTimeTrend(u"RT", IID_IUnknown, latest.put_void()), S_OK);
    // Spectrum lines come back exactly as given. Nothing like the mean removal of waveforms is
    // applied, so an exact comparison of floats is right.
    EXPECT_EQ(kindsSamples(latest.get(), IID_IDbSpectrumData), (std::vector<float>{0.5f, 1.5f, 2.5f}));
    qx::ComPtr<IObjectSet> set;
    ASSERT_EQ(latest->QueryInterface(IID_IObjectSet, set.put_void()), S_OK);
    qx::ComPtr<IIntScalar> validity;
    qx::ComPtr<IIntEnum> comment;
    // Only the presence of the two members is checked. The record put in was given neither
    // explicitly through kindsRecord.
    EXPECT_EQ(set->GetMember(&IID_IDbDataValidity, IID_IIntScalar, validity.put_void()), S_OK);
    EXPECT_EQ(set->GetMember(&IID_IDbComment, IID_IIntEnum, comment.put_void()), S_OK);
  }
  const OBJID bands = add(point_, u"Bands", CLSID_RetentionBandsSet);
  auto ds = openObject<IDataStorage>(bands, IID_IDataStorage);
  // A band set refuses the record outright, so the trend read below has nothing to return: it must
  // report something other than S_OK and leave the pointer null.
  EXPECT_EQ(ds->PutData(kindsRecord(false, {1, 2}, 0, nullptr).get(), 0), E_NOTIMPL);
  qx::ComPtr<IUnknown> latest;
  EXPECT_NE(ds->GetTrend(IID_IUnknown, latest.put_void()), S_OK);
  EXPECT_FALSE(latest);
}

// ---- text ----

TEST_P(RetentionKindsTest, TextOfEachKindAgainstFixtures) {
  struct Case {
    const char* fixture;
    const GUID* clsid;
  };
  const Case cases[] = {
      {"spectrum.txt", &CLSID_RetentionSpectrum},
      {"envspectrum.txt", &CLSID_RetentionEnvSpectrum},
      {"bandsset.txt", &CLSID_RetentionBandsSet},
      {"wave.txt", &CLSID_RetentionWave},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const OBJID id = add(point_, u"Storage " + std::u16string(1, static_cast<char16_t>(u'A' + n++)), *c.clsid);
    const std::string text = kindText(id);
    // The kind's entries come before the common ones.
    const size_t common = text.find("\"db_comment\"");
    // Must stop here when the marker is absent: substr with npos would return the whole text, and
    // the comparison would then fail for a misleading reason.
    ASSERT_NE(common, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, common), kindsTextFixture(c.fixture));
  }
}

TEST_P(RetentionKindsTest, TextImportWritesTheKeysFoundAndAddsFlags) {
  struct Case {
    const char* what;
    const GUID* clsid;
    const char16_t* text;
    const char16_t* column;  // a column of the settings row the text changes
    const char* value;
    ULONG flags;             // the flag word afterwards
  };
  // Flags from the text are added to the word the object already has, never put in its place. A
  // new spectrum has 22 (0x16), so 0x101 gives 0x117; a new waveform has 13 (0x0D), so 0x30 gives
  // 0x3D. The quoted "7" is not a dword and is passed over: had it been taken, the result would be
  // 0x17, or 23. Where a key does not belong to the kind, the expected value is the one the column
  // had before.
  const Case cases[] = {
      {"spectrum lines", &CLSID_RetentionSpectrum, u"\"lines_system\"=int: 1600\r\n", u"lines_system", "1600", 22},
      {"spectrum frequency", &CLSID_RetentionSpectrum,
       u"\"low_frequency\"=float: 3.00\r\n\"Flags\"=dword: 0x101\r\n", u"low_frequency", "3", 22 | 0x101},
      {"spectrum flags of another type", &CLSID_RetentionSpectrum,
       u"\"window_type_id\"=int: 2\r\n\"Flags\"=\"7\"\r\n", u"window_type_id", "2", 22},
      {"envelope filter, flags not read", &CLSID_RetentionEnvSpectrum,
       u"\"filter_center_frequency\"=float: 1500.00\r\n\"Flags\"=dword: 0x1\r\n", u"filter_center_frequency",
       "1500", 22},
      {"envelope ignores spectrum keys", &CLSID_RetentionEnvSpectrum, u"\"lines\"=int: 400\r\n", u"lines", "1600",
       22},
      {"band set ignores low frequency", &CLSID_RetentionBandsSet,
       u"\"low_frequency\"=float: 5.00\r\n\"Flags\"=dword: 0x8\r\n", u"low_frequency", "0", 8},
      {"wave samples", &CLSID_RetentionWave, u"\"samples_system\"=int: 4096\r\n\"Flags\"=dword: 0x30\r\n",
       u"samples_system", "4096", 13 | 0x30},
      {"wave synchronous", &CLSID_RetentionWave, u"\"is_synchro\"=int: 1\r\n", u"is_synchro", "1", 13},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new storage for each case, so that the flags and columns start from their initial values
    // and no case sees what an earlier one imported.
    const OBJID id = add(point_, u"Storage " + std::u16string(1, static_cast<char16_t>(u'A' + n++)), *c.clsid);
    const LONG row = static_cast<LONG>(tagOf(id));
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    ASSERT_EQ(tp->SetTextProperty(c.text), S_OK);
    const bool wave = *c.clsid == CLSID_RetentionWave;
    const std::string stored = wave ? waveRow(row, c.column) : spectrumRow(row, c.column);
    // Compared as numbers because the column arrives as text, and a real value may be written as 3
    // or 3.0 depending on the backend. An empty text would make std::stod throw.
    EXPECT_EQ(std::stod(stored), std::stod(c.value)) << stored;
    ULONG flags = 0;
    if (wave)
      flags = retTemplate<IWaveTemplate>(id, IID_IWaveTemplate)->GetPtr()->Flags;
    else
      flags = retTemplate<ISpectrumTemplate>(id, IID_ISpectrumTemplate)->GetPtr()->Flags;
    EXPECT_EQ(flags, c.flags);
  }
  // "data_source" is taken, without writing the row.
  const OBJID spectrum = add(point_, u"Source", CLSID_RetentionSpectrum);
  auto tp = openObject<ITextProperty>(spectrum, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(u"\"data_source\"=dword: 0x3\r\n"), S_OK);
  EXPECT_EQ(retTemplate<ISpectrumTemplate>(spectrum, IID_ISpectrumTemplate)->GetPtr()->data_source, 3);
}

// ---- stored spectra and settings ----

TEST_P(RetentionKindsTest, LinesKeepStoredSpectraAndSystemLinesPurgeThem) {
  const OBJID spectrum = add(point_, u"Spectrum", CLSID_RetentionSpectrum);
  const OBJID other = add(machine_, u"Bearing", CLSID_PointNode);
  ASSERT_EQ(update(other), S_OK);
  OBJID linked = INVALID_OBJID;
  // The spectrum now hangs under two points: its own and, through the link, the second one. The
  // data is put in through the link from here on.
  ASSERT_EQ(c_->CreateLink(&other, u"Spectrum", &spectrum, INVALID_GUID, &linked), S_OK);
  auto linkStorage = openObject<IDataStorage>(linked, IID_IDataStorage);
  const LONG insp = kindInspection();
  ASSERT_EQ(linkStorage->PutData(kindsRecord(false, {1, 2, 3}, kKindsInspection, u"RT", insp).get(), 0), S_OK);
  // The lines themselves: their value rows go with them where the backend cascades.
  const std::string values = "tspectrum_data";
  // The value row carries the setting id of the original spectrum although it was stored through
  // the link, so link and original share one settings row.
  ASSERT_EQ(kindCount("tspectrum_values WHERE spectrum_setting_id = " + std::to_string(tagOf(spectrum))), "1");
  ASSERT_EQ(kindCount(values), "1");

  // The link holds the stored lines: its settings decide whether they still fit.
  auto& ds = linkStorage;
  auto t = retTemplate<ISpectrumTemplate>(linked, IID_ISpectrumTemplate);
  t->GetPtr()->lines = 800;
  // A changed field is announced by its own flag before the template is handed back; the flag
  // names the field that SetDataTemplate has to deal with.
  t->SetChanged(CH_SPECTRUM_lines);
  ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  EXPECT_EQ(retTemplate<ISpectrumTemplate>(linked, IID_ISpectrumTemplate)->GetPtr()->lines, 800);
  // The user's line count does not affect data already stored, so the spectrum survives this
  // change.
  EXPECT_EQ(kindCount(values), "1");

  // The system's line count says how many lines are measured. Lowering it from the initial 3200 to
  // 800 means that the stored spectrum no longer fits, and it is removed as part of
  // SetDataTemplate.
  t->GetPtr()->lines_system = 800;
  t->SetChanged(CH_SPECTRUM_lines_system);
  ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  EXPECT_EQ(kindCount(values), "0");
}

// ---- waveforms ----

TEST_P(RetentionKindsTest, AStoredWaveformHasZeroMeanAndTheCallersRecordIsUntouched) {
  const OBJID wave = add(point_, u"Wave", CLSID_RetentionWave);
  auto ds = openObject<IDataStorage>(wave, IID_IDataStorage);
  qx::ComPtr<IRealTimeTrends> trends;
  ASSERT_EQ(ds->QueryInterface(IID_IRealTimeTrends, trends.put_void()), S_OK);
  // The sum is 18 over six samples, so the mean is exactly 3 and the first stored sample should be
  // 1 - 3 = -2.
  const std::vector<float> samples = {1, 2, 3, 6, -2, 8};

  struct Case {
    const char* what;
    DWORD kind;
    const char16_t* trend;
    bool centred;
  };
  // Each case uses its own trend name, so that the lookup after PutData cannot find the record of
  // the other case.
  const Case cases[] = {
      {"ordinary", 0, u"RT1", true},
      {"reset", kKindsReset, u"RT2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = kindsRecord(true, samples, c.kind, c.trend);
    ASSERT_EQ(ds->PutData(record.get(), 0), S_OK);
    // The storage has to remove the mean from a copy: the record belongs to the caller and must
    // still hold the original samples after PutData.
    EXPECT_EQ(kindsSamples(record.get(), IID_IDbWaveData), samples);
    qx::ComPtr<IUnknown> latest;
    ASSERT_EQ(trends->GetRealTimeTrend(c.trend, IID_IUnknown, latest.put_void()), S_OK);
    const std::vector<float> stored = kindsSamples(latest.get(), IID_IDbWaveData);
    // ASSERT, because the first element is read below and an empty result would be indexed out of
    // range.
    ASSERT_EQ(stored.size(), samples.size());
    if (c.centred) {
      EXPECT_NEAR(kindsMean(stored), 0.0, 1e-5);
      EXPECT_NEAR(stored[0], samples[0] - 3.0f, 1e-5);
    } else {
      EXPECT_EQ(stored, samples);
    }
  }
  // A record without samples is stored as it is.
  ASSERT_EQ(ds->PutData(kindsRecord(true, {}, 0, u"RT3").get(), 0), S_OK);
  qx::ComPtr<IUnknown> empty;
  ASSERT_EQ(trends->GetRealTimeTrend(u"RT3", IID_IUnknown, empty.put_void()), S_OK);
  EXPECT_TRUE(kindsSamples(empty.get(), IID_IDbWaveData).empty());
}

TEST_P(RetentionKindsTest, WithoutTheMathematicsLibraryNothingIsStoredUntilItIsThere) {
  const OBJID wave = add(point_, u"Wave", CLSID_RetentionWave);
  auto ds = openObject<IDataStorage>(wave, IID_IDataStorage);
  qx::ComPtr<IRealTimeTrends> trends;
  ASSERT_EQ(ds->QueryInterface(IID_IRealTimeTrends, trends.put_void()), S_OK);
  const fs::path folder = fs::path(dir_) / "mathlib";
  fs::create_directories(folder);
  const fs::path file = folder / "ZeltDict_Math.so";
  // The folder exists but the file does not yet, so the next call that needs the library fails to
  // load it.
  useMathLibrary(file.string());

  auto record = kindsRecord(true, {1, 2, 3}, 0, u"RT");
  // The load error is passed on to the caller, and the record is not stored with its mean left in.
  // The failed lookup below confirms that no trend was left behind.
  EXPECT_EQ(ds->PutData(record.get(), 0), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  qx::ComPtr<IUnknown> latest;
  EXPECT_NE(trends->GetRealTimeTrend(u"RT", IID_IUnknown, latest.put_void()), S_OK);
  // The library installed afterwards is found at the next call.
  fs::copy_file(fs::canonical(qx::test::componentPath("ZeltDict_Math")), file);
  // The same record is accepted the second time, so a failed load must not be remembered: the
  // library has to be looked for again at each call until it is found.
  EXPECT_EQ(ds->PutData(record.get(), 0), S_OK);
  ASSERT_EQ(trends->GetRealTimeTrend(u"RT", IID_IUnknown, latest.put_void()), S_OK);
  // The samples 1, 2, 3 become -1, 0, 1.
  EXPECT_NEAR(kindsMean(kindsSamples(latest.get(), IID_IDbWaveData)), 0.0, 1e-6);
}

// ---- icons ----

TEST_P(RetentionKindsTest, IconsOnThePointAndTheMultiChannelPoint) {
  add(point_, u"Spectrum", CLSID_RetentionSpectrum);
  EXPECT_EQ(note(point_), ",ICON_POINT_SPECTRUM");

  const OBJID group = add(machine_, u"Orbit", CLSID_MultiChanelPointNode);
  const OBJID channel = add(group, u"X", CLSID_PointNode);
  ASSERT_EQ(update(channel), S_OK);
  const OBJID wave = add(channel, u"Wave", CLSID_RetentionWave);
  EXPECT_EQ(note(channel), ",ICON_POINT_WAVE");
  // A waveform under one channel marks two objects: its own point with the waveform icon and the
  // multi-channel point above with the orbit icon. Deleting the waveform must therefore refresh
  // both notes.
  EXPECT_EQ(note(group), ",ICON_2CHANEL_POINT_ORBIT");
  // Gone with the object.
  ASSERT_EQ(c_->DeleteObject(&wave), S_OK);
  EXPECT_EQ(note(channel), "");
  EXPECT_EQ(note(group), "");
}

// ---- dictionary views ----

TEST_P(RetentionKindsTest, DictionaryViewsShowTheMeasuringSystemAndChangeTheRecordInMemoryOnly) {
  // Registers the library that supplies the dictionary views; the GetDataTemplate calls below ask
  // for its interfaces.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltDict_DomainObjects").string()}), 0);
  add(root(), u"Reference data", CLSID_RefData);
  const OBJID spectrum = add(point_, u"Spectrum", CLSID_RetentionSpectrum);
  auto ds = openObject<IDataStorage>(spectrum, IID_IDataStorage);
  qx::ComPtr<IZeltDict_SpectrumProp> view;
  // The interface asked for decides what comes back: with a dictionary interface it is a view of
  // the settings, with the storage's own interface the template that retTemplate reads.
  ASSERT_EQ(ds->GetDataTemplate(IID_IZeltDict_SpectrumProp, view.put_void()), S_OK);
  LONG lines = 0;
  FLOAT high = 0, low = 0;
  ASSERT_EQ(view->get_Lines(&lines), S_OK);
  ASSERT_EQ(view->get_HighFrequency(&high), S_OK);
  ASSERT_EQ(view->get_LowFrequency(&low), S_OK);
  EXPECT_EQ(lines, 3200);
  EXPECT_EQ(high, 10000.0f);
  EXPECT_EQ(low, 6.25f);  // the system's, not the user's 7
  qx::ComPtr<IZeltDict_Averaging> avg;
  ASSERT_EQ(view->get_Averaging(avg.put()), S_OK);
  ASSERT_TRUE(avg);
  LONG count = 0;
  ASSERT_EQ(avg->get_AverageCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  // An overlap beyond a long (from a text file or a stored row) shows as the nearest long.
  auto text = openObject<ITextProperty>(spectrum, IID_ITextProperty);
  // Values outside the range stop at its ends, and 75.9 becomes 75, so the fraction is cut off and
  // not rounded. The lowest long is written as a subtraction because 0x80000000 alone is an
  // unsigned literal.
  for (const auto& [given, shown] : {std::pair{u"1e30", LONG{0x7FFFFFFF}}, std::pair{u"-1e30", LONG{-0x7FFFFFFF - 1}},
                                     std::pair{u"75.9", LONG{75}}}) {
    SCOPED_TRACE(testing::Message() << "overlap " << qx::toUtf8(given));
    ASSERT_EQ(text->SetTextProperty((u"\"overlap_value\"=float: " + std::u16string(given) + u"\r\n").c_str()), S_OK);
    // A new view is taken after each import so that it shows the value just set.
    qx::ComPtr<IZeltDict_SpectrumProp> overlapView;
    ASSERT_EQ(ds->GetDataTemplate(IID_IZeltDict_SpectrumProp, overlapView.put_void()), S_OK);
    qx::ComPtr<IZeltDict_Averaging> overlapAvg;
    ASSERT_EQ(overlapView->get_Averaging(overlapAvg.put()), S_OK);
    LONG overlap = 0;
    ASSERT_EQ(overlapAvg->get_OverlapPercent(&overlap), S_OK);
    EXPECT_EQ(overlap, shown);
  }
  ASSERT_EQ(view->put_Lines(1600), S_OK);
  ASSERT_EQ(ds->SetDataTemplate(view.get()), S_OK);
  // The line count set through the view arrives in the system's field, the same one that the view
  // reads. The stored row keeps 3200, because handing back a dictionary view changes the object's
  // record only.
  EXPECT_EQ(retTemplate<ISpectrumTemplate>(spectrum, IID_ISpectrumTemplate)->GetPtr()->lines_system, 1600);
  EXPECT_EQ(spectrumRow(static_cast<LONG>(tagOf(spectrum)), u"lines_system"), "3200");

  // Without a calculated bands set below, the waveform's low frequency stays 0.
  const OBJID wave = add(point_, u"Wave", CLSID_RetentionWave);
  auto waveStorage = openObject<IDataStorage>(wave, IID_IDataStorage);
  qx::ComPtr<IZeltDict_WaveProp2> waveView;
  ASSERT_EQ(waveStorage->GetDataTemplate(IID_IZeltDict_WaveProp2, waveView.put_void()), S_OK);
  LONG samples = 0;
  ASSERT_EQ(waveView->get_Samples(&samples), S_OK);
  ASSERT_EQ(waveView->get_LowFrequency(&low), S_OK);
  EXPECT_EQ(samples, 8192);
  EXPECT_EQ(low, 0.0f);
  // The waveform follows the same rule: the new sample count reaches the record in memory, while
  // the row still holds 8192.
  ASSERT_EQ(waveView->put_Samples(4096), S_OK);
  ASSERT_EQ(waveStorage->SetDataTemplate(waveView.get()), S_OK);
  EXPECT_EQ(retTemplate<IWaveTemplate>(wave, IID_IWaveTemplate)->GetPtr()->samples_system, 4096);
  EXPECT_EQ(waveRow(static_cast<LONG>(tagOf(wave)), u"samples_system"), "8192");
}

// Parameterized tests do not run until the suite is instantiated, so a test added above needs
// nothing more than TEST_P to run on the backends.
QXCLASS_BACKENDS(RetentionKindsTest);

}  // namespace
}  // namespace qxclass_test
