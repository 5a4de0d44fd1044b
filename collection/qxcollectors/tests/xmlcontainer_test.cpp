// The exchange collector in a real container with an archive (SQLite, and the PostgreSQL test
// server when one runs): a set of one parameter value written into the parameter storage of the
// point that the set names by plant, machine shop, machine, point number and direction, read back
// back from the database, and the same set a second time refused as a duplicate.
#include <gtest/gtest.h>

#include <string>

#include "SurveySerial/SurveySerial.h"
#include "archive_support.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxcollectors/inspexchange.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "qx/comobject.h"
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"

namespace {

using qxclass_test::ArchiveRowsTest;

constexpr LONGLONG kSetTime = 0x01DC7A6B00000000LL;  // 2026-01-01

class XmlContainer : public ArchiveRowsTest {
 protected:
  XmlContainer() {
    extraLibraries_ = {"qxcollectors", "ZeltDict_DomainObjects", "SurveySerial"};
    kept_ = {&plant_, &shop_, &machine_, &point_, &param_, &xml_};
  }
  void populate() override {
    add(root(), u"Reference data", CLSID_RefData);
    const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
    plant_ = numbered(plants, u"Plant", CLSID_PlantNode, u"12");
    shop_ = numbered(plant_, u"Shop", CLSID_SegmentNode, u"7");
    machine_ = numbered(shop_, u"Pump", CLSID_MachineNode, u"300");
    point_ = add(machine_, u"1V", CLSID_PointNode);
    {
      auto ds = openObject<IDataStorage>(point_, IID_IDataStorage);
      qx::ComPtr<IPtLinkTemplate> link;
      ASSERT_EQ(ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void()), S_OK);
      link->GetPtr()->point_number = 1;
      link->SetChanged(CH_PTLINK_point_number);
      ASSERT_EQ(ds->SetDataTemplate(link.get()), S_OK);
      qx::ComPtr<IPointTemplate> pt;
      ASSERT_EQ(ds->GetDataTemplate(IID_IPointTemplate, pt.put_void()), S_OK);
      pt->GetPtr()->direction_type_id = 10;
      pt->SetChanged(CH_POINT_direction_type_id);
      ASSERT_EQ(ds->SetDataTemplate(pt.get()), S_OK);
      ASSERT_EQ(update(point_), S_OK);
    }
    param_ = add(point_, u"Velocity", CLSID_RetentionParam);
    {
      auto ds = openObject<IDataStorage>(param_, IID_IDataStorage);
      qx::ComPtr<IParamTemplate> t;
      ASSERT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
      t->GetPtr()->unit_type_id = 102;
      t->SetChanged(CH_PARAM_unit_type_id);
      ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
      ASSERT_EQ(update(param_), S_OK);
    }
    xml_ = add(root(), u"XML", CLSID_XMLConverter);
  }
  void prepare() override { analysisMode(); }

  OBJID numbered(const OBJID& parent, const char16_t* name, const CLSID& cls, const char16_t* code) {
    const OBJID id = add(parent, name, cls);
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    qx::ComPtr<IStructTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_IStructTemplate, t.put_void()), S_OK);
    if (t) {
      t->SetTextCode(code);
      EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    }
    EXPECT_EQ(update(id), S_OK);
    return id;
  }
  qx::ComPtr<IInspection2Data> set(float value, LONGLONG when = kSetTime) {
    qx::ComPtr<IInspection2Data> s;
    EXPECT_EQ(CoCreateInstance(CLSID_CInspection2, nullptr, CLSCTX_INPROC_SERVER, IID_IInspection2Data, s.put_void()),
              S_OK);
    TInspection2_struct* r = nullptr;
    s->GetData(&r);
    r->CompanyID = r->PlantID = 12;
    r->ShopID = 7;
    qx::ComPtr<IInspMachineArray> machines;
    CoCreateInstance(CLSID_CInspMachineArray, nullptr, CLSCTX_INPROC_SERVER, IID_IInspMachineArray,
                     machines.put_void());
    TInspMachine_struct m{};
    m.MachineID = 300;
    m.StartTimeLocal = {static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    qx::ComPtr<IInspPointArray> points;
    CoCreateInstance(CLSID_CInspPointArray, nullptr, CLSCTX_INPROC_SERVER, IID_IInspPointArray, points.put_void());
    TInspPoint_struct p{};
    p.PointNum = 1;
    p.DirCode = 10;
    p.Time = m.StartTimeLocal;
    qx::ComPtr<IInspParam> param;
    CoCreateInstance(CLSID_CInspParam, nullptr, CLSCTX_INPROC_SERVER, IID_IInspParam, param.put_void());
    param->GetData()->UnitTypeCode = 102;
    param->GetData()->Value = value;
    p.Item = param.detach();
    points->Add(&p);
    m.Points = points.detach();
    machines->Add(&m);
    r->Machines = machines.detach();
    return s;
  }

  OBJID plant_ = INVALID_OBJID, shop_ = INVALID_OBJID, machine_ = INVALID_OBJID, point_ = INVALID_OBJID;
  OBJID param_ = INVALID_OBJID, xml_ = INVALID_OBJID;
};

TEST_P(XmlContainer, ASetIntoTheParameterStorage) {
  auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
  ASSERT_TRUE(xml);
  auto s = set(4.25f);
  ASSERT_EQ(xml->Process(s.get()), S_OK);
  const std::u16string setting = qx::toUtf16(std::to_string(tagOf(param_)));
  EXPECT_EQ(
      column(u"SELECT CAST(param_value * 100 AS INTEGER) AS v FROM tparam_values WHERE param_setting_id = " + setting,
             u"v"),
      "425");
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tparam_values WHERE param_setting_id = " +
                       qx::toUtf16(std::to_string(tagOf(param_))),
                   u"n"),
            "1");
  // The same time again: the storage's archive holds it (read through its trend), nothing added.
  EXPECT_EQ(xml->Process(set(5.0f).get()), S_FALSE);
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tparam_values WHERE param_setting_id = " +
                       qx::toUtf16(std::to_string(tagOf(param_))),
                   u"n"),
            "1");
}

QXCLASS_BACKENDS(XmlContainer);

// The callback of the export: one destination per file keeping its bytes, a base name per call
// (the names given in turn, then "insp<i>"), a failure on demand.
class Delivered final : public qx::ComObject<Delivered, IFileTransferSync> {
 public:
  HRESULT Configure(LONG, const OLECHAR*) override { return S_OK; }
  HRESULT Latch() override { return S_OK; }
  HRESULT WriteChunk(ULONG cb, const BYTE* data, LONG progress) override {
    if (data) bytes.insert(bytes.end(), data, data + cb);
    complete = progress == -1;
    return S_OK;
  }
  HRESULT ReadChunk(ULONG*, BYTE**, LONG*) override { return E_NOTIMPL; }
  HRESULT Abort() override { return S_OK; }
  std::vector<BYTE> bytes;
  bool complete = false;
};

class NewFiles final : public qx::ComObject<NewFiles, IInspectionExportNewFile_cb> {
 public:
  HRESULT NewFile(const FILETIME* when, LPCWSTR ext, LPWSTR* name, IFileTransferSync** file, DWORD* reserved) override {
    times.push_back(static_cast<LONGLONG>((static_cast<ULONGLONG>(when->dwHighDateTime) << 32) | when->dwLowDateTime));
    extensions.push_back(ext);
    *reserved = 0;
    if (static_cast<int>(times.size()) == failAt) return E_ACCESSDENIED;
    const std::u16string n = names.size() >= times.size() ? names[times.size() - 1]
                                                           : u"insp" + qx::toUtf16(std::to_string(times.size()));
    *name = static_cast<LPWSTR>(CoTaskMemAlloc((n.size() + 1) * sizeof(char16_t)));
    std::memcpy(*name, n.c_str(), (n.size() + 1) * sizeof(char16_t));
    files.push_back(qx::makeObject<Delivered>());
    *file = files.back().get();
    (*file)->AddRef();
    return S_OK;
  }
  std::vector<LONGLONG> times;
  std::vector<std::u16string> extensions, names;
  std::vector<qx::ComPtr<Delivered>> files;
  int failAt = 0;
};

class ExportProgress final : public qx::ComObject<ExportProgress, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown*) override {
    seen.push_back(static_cast<LONG>(type));
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<LONG> seen;
};

class XmlExport : public XmlContainer {
 protected:
  TMachineParams params() {
    TMachineParams m{};
    m.machine = machine_;
    m.name = u"\\Plant\\Shop\\Pump";
    m.codeText = u"300";
    m.machineCode = 300;
    m.plantCode = 12;
    m.stationCode = -1;
    m.segmentCode = 7;
    return m;
  }
  // The delivered file loaded back with the formatter.
  // A zipped file holds "<base>.dat", so it keeps the base name the callback gave.
  qx::ComPtr<IInspection2Data> load(const Delivered& file, const std::string& name) {
    const std::filesystem::path p = std::filesystem::temp_directory_path() / name;
    {
      std::ofstream out(p, std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    }
    qx::ComPtr<IHubx2_InspectionFormatter2> f;
    EXPECT_EQ(CoCreateInstance(CLSID_CInspectionFormatter2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IHubx2_InspectionFormatter2, f.put_void()),
              S_OK);
    qx::ComPtr<IInspection2Data> data;
    if (f) {
      EXPECT_EQ(f->Load(qx::toUtf16(p.string()).c_str(), data.put()), S_OK);
    }
    std::filesystem::remove(p);
    return data;
  }
};

// No inspection: nothing asked of the callback. Three inspections: three files in the machine
// events' order with the progress of each step, each a set of the machine with the value of its
// time; latest only: the newest; zipped with "ZIP".
TEST_P(XmlExport, TheInspectionsOfAMachineBecomeFiles) {
  auto exporter = openObject<IInspectionExport>(xml_, IID_IInspectionExport);
  ASSERT_TRUE(exporter);
  auto files = qx::makeObject<NewFiles>();
  const TMachineParams m = params();
  EXPECT_EQ(exporter->Export(nullptr, nullptr, &m, 0, files.get(), nullptr), S_OK);
  EXPECT_TRUE(files->times.empty());

  auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
  constexpr LONGLONG kHour = 36000000000LL;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(xml->Process(set(1.5f + i, kSetTime + i * kHour).get()), S_OK);
  auto progress = qx::makeObject<ExportProgress>();
  ASSERT_EQ(exporter->Export(nullptr, nullptr, &m, 0, files.get(), progress.get()), S_OK);
  ASSERT_EQ(files->times.size(), 3u);
  EXPECT_EQ(progress->seen, (std::vector<LONG>{0, 16, 25, 33, 50, 58, 66, 83, 91, 100}));
  EXPECT_EQ(files->extensions[0], u"DAT");
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(files->files[i]->complete);
    auto data = load(*files->files[i], "insp" + std::to_string(i + 1) + ".dat");
    ASSERT_TRUE(data);
    TInspection2_struct* r = nullptr;
    ASSERT_EQ(data->GetData(&r), S_OK);
    EXPECT_EQ(r->CompanyID, 12u);
    EXPECT_EQ(r->PlantID, 12u);
    EXPECT_EQ(r->ShopID, 7u);
    EXPECT_EQ(r->CodePage, 65001u);
    ASSERT_TRUE(r->Machines);
    ASSERT_EQ(r->Machines->GetCount(), 1u);
    const TInspMachine_struct& mr = r->Machines->GetBuffer()[0];
    EXPECT_EQ(mr.MachineID, 300);
    EXPECT_EQ(mr.WaveCodeMax, 0xFFFFu);
    ASSERT_TRUE(mr.Points);
    ASSERT_EQ(mr.Points->GetCount(), 1u);
    const TInspPoint_struct& p = mr.Points->GetBuffer()[0];
    EXPECT_EQ(p.PointNum, 1);
    EXPECT_EQ(p.DirCode, 10u);
    qx::ComPtr<IInspParam> param;
    ASSERT_TRUE(p.Item);
    ASSERT_EQ(p.Item->QueryInterface(IID_IInspParam, param.put_void()), S_OK);
    const LONGLONG t =
        static_cast<LONGLONG>((static_cast<ULONGLONG>(p.Time.dwHighDateTime) << 32) | p.Time.dwLowDateTime);
    const size_t k = static_cast<size_t>((t - kSetTime) / kHour);
    ASSERT_LT(k, 3u);
    EXPECT_EQ(files->times[i], t);
    EXPECT_FLOAT_EQ(param->GetData()->Value, 1.5f + static_cast<float>(k));
    EXPECT_EQ(param->GetData()->UnitTypeCode, 102u);
  }

  // Zip and spreadsheet together: the raw file.
  auto raw = qx::makeObject<NewFiles>();
  ASSERT_EQ(exporter->Export(nullptr, nullptr, &m, kInspExportLastOnly | kInspExportZip | kInspExportSpreadsheet,
                             raw.get(), nullptr),
            S_OK);
  ASSERT_EQ(raw->extensions.size(), 1u);
  EXPECT_EQ(raw->extensions[0], u"DAT");
  EXPECT_TRUE(load(*raw->files[0], "insp1.dat"));

  auto latest = qx::makeObject<NewFiles>();
  ASSERT_EQ(exporter->Export(nullptr, nullptr, &m, kInspExportLastOnly | kInspExportZip, latest.get(), nullptr), S_OK);
  ASSERT_EQ(latest->times.size(), 1u);
  EXPECT_EQ(latest->times[0], kSetTime + 2 * kHour);
  EXPECT_EQ(latest->extensions[0], u"ZIP");
  auto zipped = load(*latest->files[0], "insp1.zip");
  EXPECT_TRUE(zipped);
}

// A callback failing at the second of three, or a base name that is no single path component,
// ends the export with 1; the files delivered before stay; no folder is left behind.
// The export folders left in the temporary directory.
int exportFolders() {
  const char* env = std::getenv("TMPDIR");
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(env && *env ? env : "/tmp", ec))
    if (e.path().filename().string().rfind("qxexp-", 0) == 0) ++n;
  return n;
}

TEST_P(XmlExport, ACallbackFailureOrABadNameEndsTheExport) {
  const int folders = exportFolders();
  auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
  constexpr LONGLONG kHour = 36000000000LL;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(xml->Process(set(1.5f + i, kSetTime + i * kHour).get()), S_OK);
  auto exporter = openObject<IInspectionExport>(xml_, IID_IInspectionExport);
  const TMachineParams m = params();
  auto failing = qx::makeObject<NewFiles>();
  failing->failAt = 2;
  EXPECT_EQ(exporter->Export(nullptr, nullptr, &m, 0, failing.get(), nullptr), S_FALSE);
  EXPECT_EQ(failing->times.size(), 2u);
  ASSERT_EQ(failing->files.size(), 1u);
  EXPECT_TRUE(failing->files[0]->complete);
  for (const std::u16string& bad : {std::u16string(u"../x"), std::u16string(u"a/b"), std::u16string(),
                                    std::u16string(64, u'a')}) {
    auto named = qx::makeObject<NewFiles>();
    named->names = {bad};
    EXPECT_EQ(exporter->Export(nullptr, nullptr, &m, 0, named.get(), nullptr), S_FALSE) << qx::toUtf8(bad);
    EXPECT_EQ(named->times.size(), 1u);
    ASSERT_EQ(named->files.size(), 1u);
    EXPECT_TRUE(named->files[0]->bytes.empty());
  }
  EXPECT_EQ(exporter->Export(nullptr, nullptr, nullptr, 0, failing.get(), nullptr), E_POINTER);
  EXPECT_EQ(exporter->Export(nullptr, nullptr, &m, 0, nullptr, nullptr), E_POINTER);
  // The bounds select: a range past the inspections exports nothing.
  FILETIME after = {static_cast<DWORD>(kSetTime + 10 * kHour), static_cast<DWORD>((kSetTime + 10 * kHour) >> 32)};
  auto none = qx::makeObject<NewFiles>();
  EXPECT_EQ(exporter->Export(&after, nullptr, &m, 0, none.get(), nullptr), S_OK);
  EXPECT_TRUE(none->times.empty());
  EXPECT_EQ(exportFolders(), folders);

  // The bounds are UTC and the stored times local: nine hours east of UTC, a lower bound eight
  // hours before the second inspection's local time (the day before in UTC) selects the second
  // and the third.
  {
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    setenv("TZ", "UTC-9", 1);
    tzset();
    const LONGLONG fromUtc = kSetTime + kHour - 9 * kHour;
    FILETIME from = {static_cast<DWORD>(fromUtc), static_cast<DWORD>(fromUtc >> 32)};
    auto east = qx::makeObject<NewFiles>();
    EXPECT_EQ(exporter->Export(&from, nullptr, &m, 0, east.get(), nullptr), S_OK);
    if (before)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    EXPECT_EQ(east->times, (std::vector<LONGLONG>{kSetTime + kHour, kSetTime + 2 * kHour}));
  }
}

QXCLASS_BACKENDS(XmlExport);

}  // namespace
