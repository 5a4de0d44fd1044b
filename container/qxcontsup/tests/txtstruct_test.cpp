// The structure text export and import in real containers: the files of every selectable class
// against small fixtures, the header and the piece protocol, the failures and what they log, an
// export imported into a minimised container, the import's cases, its progress and its temporary
// copy.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/textread.h"
#include "qxclass/nodes.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"
#include "structfixture.h"
#include "structlog.h"

namespace qxcontsup_struct_test {
namespace {

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The section lines of a text, one a line.
std::string outline(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') out += line + "\n";
  }
  return out;
}

// A recording handler of the import's progress.
class ProgressHandler final : public qx::ComObject<ProgressHandler, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown*) override {
    values.push_back(dwType);
    if (pSender) withSender = true;
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<DWORD> values;
  bool withSender = false;
};

// A source container: transducer, element and machine models (one entry linked to the element
// model), and a plant with a division and a machine, under the minimal roots.
// The source container's objects, as the suite made them.
struct ExportMade {
  OBJID t1{}, e1{}, m1{}, works{}, north{}, fan{};
};

class ExportTest : public StructTest {
 protected:
  // The containers are made once, in the suite's home, of which every test's home is a copy; a
  // test opens its copies.
  static void SetUpTestSuite() { makeSuiteContainers(false); }
  // The source container and, withTarget, the minimised target container "Dst".
  static void makeSuiteContainers(bool withTarget);
  void SetUp() override {
    useFolder(qx::test::home() / "struct");
    src_ = reopenContainer(u"Src");
    ASSERT_TRUE(src_);
    plants_ = nameOf(src_.get(), mainRoot(src_.get(), CLSID_PlantRootNode));
    machines_ = nameOf(src_.get(), mainRoot(src_.get(), CLSID_MachineRootNode));
    elements_ = nameOf(src_.get(), mainRoot(src_.get(), CLSID_ElementRootNode));
    transducers_ = nameOf(src_.get(), mainRoot(src_.get(), CLSID_TransducerModelsRootNode));
    t1_ = made_.t1;
    e1_ = made_.e1;
    m1_ = made_.m1;
    works_ = made_.works;
    north_ = made_.north;
    fan_ = made_.fan;
  }
  // The fixture with the root names of this container.
  std::string fixture(const std::string& name) {
    std::string t = readFile(qx::test::sourceDir() / "container/qxcontsup/tests/data/export" / (name + ".txt"));
    for (auto [key, value] : {std::pair{"<plants>", plants_}, {"<machines>", machines_}, {"<elements>", elements_},
                              {"<transducers>", transducers_}})
      for (size_t p; (p = t.find(key)) != std::string::npos;) t.replace(p, std::strlen(key), qx::toUtf8(value));
    return t;
  }
  HRESULT exportTo(IObjectContainer* c, const OBJID& id, IStructExportNewFile* target) {
    HRESULT hr = S_OK;
    auto e = helper<IExportStruct>(c, id, CLSID_ExpTxtStruct, IID_IExportStruct, &hr);
    if (!e) return hr;
    return e->Export(target);
  }
  std::string exported(const OBJID& id) {
    auto rec = qx::makeObject<RecordingFile>();
    auto target = qx::makeObject<ExportTarget>(rec.get());
    EXPECT_EQ(exportTo(src_.get(), id, target.get()), S_OK);
    return rec->bytes;
  }

  qx::ComPtr<IObjectContainer> src_;
  std::u16string plants_, machines_, elements_, transducers_;
  OBJID t1_{}, e1_{}, m1_{}, works_{}, north_{}, fan_{};

 private:
  static inline ExportMade made_{};
};

void ExportTest::makeSuiteContainers(bool withTarget) {
  struct Maker final : ExportTest {
    void TestBody() override {}
  } m;
  registerStructLibraries();
  m.useFolder(qx::test::home() / "struct");
  auto src = openContainerIn(m.dir_, u"Src", 1);
  ASSERT_TRUE(src);
  m.minimize(src.get());
  ExportMade ids;
  ids.t1 = m.add(src.get(), m.mainRoot(src.get(), CLSID_TransducerModelsRootNode), u"T1", CLSID_TransducerNode);
  ids.e1 = m.add(src.get(), m.mainRoot(src.get(), CLSID_ElementRootNode), u"E1", CLSID_ElemModelNode);
  ids.m1 = m.add(src.get(), m.mainRoot(src.get(), CLSID_MachineRootNode), u"M1", CLSID_MachineModelNode);
  OBJID entry = INVALID_OBJID;
  EXPECT_EQ(src->CreateLink(&ids.m1, u"E1", &ids.e1, INVALID_GUID, &entry), S_OK);
  ids.works = m.add(src.get(), m.mainRoot(src.get(), CLSID_PlantRootNode), u"Works", CLSID_PlantNode);
  ids.north = m.add(src.get(), ids.works, u"North", CLSID_DivisionNode);
  ids.fan = m.add(src.get(), ids.north, u"Fan", CLSID_MachineNode);
  made_ = ids;
  closeContainerNow(src);
  if (withTarget) {
    auto dst = openContainerIn(m.dir_, u"Dst", 1);
    ASSERT_TRUE(dst);
    m.minimize(dst.get());
    closeContainerNow(dst);
  }
  unsetenv("TMPDIR");
}

std::u16string treeOf(IObjectContainer* c, const OBJID& id, bool own = false) {
  qx::ComPtr<IObjectContainerText> t;
  EXPECT_EQ(c->QueryInterface(IID_IObjectContainerText, t.put_void()), S_OK);
  qx::WStringHolder w;
  EXPECT_EQ(own ? t->GetObjectText(&id, w.get()) : t->GetTreeText(&id, w.get()), S_OK);
  return w.text();
}

std::string headerBytes(bool fps) {
  char lang[16];
  std::snprintf(lang, sizeof lang, "0x%X", static_cast<unsigned>(TResLoader().Language()));
  return std::string("{[HEADER]\r\n\"SIGNATURE\"=\"") + (fps ? "QX-STANDARD(Fps)" : "QX-STANDARD") +
         "\"\r\n\"VER_MAJOR\"=dword: 0x16\r\n\"VER_MINOR\"=dword: 0x0\r\n\"VER_RELEASE\"=dword: 0x0\r\n"
         "\"LOCALE_ID\"=dword: " + lang + "\r\n\r\n";
}

TEST_F(ExportTest, FilesOfEverySelectableClass) {
  const OBJID shop = add(src_.get(), north_, u"Shop", CLSID_SegmentNode);
  const OBJID pumps = add(src_.get(), shop, u"Pumps", CLSID_StationNode);
  const struct {
    const char* fixture;
    OBJID id;
  } cases[] = {
      {"ElementRootNode", mainRoot(src_.get(), CLSID_ElementRootNode)},
      {"ElemModel", e1_},
      {"MachineRootNode", mainRoot(src_.get(), CLSID_MachineRootNode)},
      {"Model", m1_},
      {"PlantRootNode", mainRoot(src_.get(), CLSID_PlantRootNode)},
      {"Plant", works_},
      {"Division", north_},
      {"Segment", shop},
      {"Station", pumps},
      {"Machine", fan_},
  };
  for (const auto& c : cases) {
    const std::string bytes = exported(c.id);
    EXPECT_EQ(bytes.substr(0, headerBytes(false).size()), headerBytes(false)) << c.fixture;
    EXPECT_EQ(outline(bytes), fixture(c.fixture)) << c.fixture;
  }
  // The body is the container's own texts, in order, as UTF-8.
  const std::u16string body =
      treeOf(src_.get(), mainRoot(src_.get(), CLSID_TransducerModelsRootNode)) +
      treeOf(src_.get(), mainRoot(src_.get(), CLSID_RefData)) +
      treeOf(src_.get(), mainRoot(src_.get(), CLSID_ElementRootNode)) +
      treeOf(src_.get(), mainRoot(src_.get(), CLSID_MachineRootNode)) +
      treeOf(src_.get(), mainRoot(src_.get(), CLSID_PlantRootNode), true) + treeOf(src_.get(), works_, true) +
      treeOf(src_.get(), north_, true) + treeOf(src_.get(), fan_);
  EXPECT_EQ(exported(fan_), headerBytes(false) + qx::toUtf8(body));
}

TEST_F(ExportTest, FootPoundSecondContainerSignsItsFile) {
  qx::ComPtr<IObjectContainerGlobals> globals;
  ASSERT_EQ(src_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
  qx::ComPtr<IQX_SystemOfUnits> units;
  ASSERT_EQ(globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, units.put_void()), S_OK);
  if (FAILED(units->SetCurrentSystem(2))) GTEST_SKIP() << "the reference data keep no system without a database";
  LONG system = 0;
  units->GetCurrentSystem(&system);
  if (system != 2) GTEST_SKIP() << "the reference data keep no system without a database";
  EXPECT_EQ(exported(e1_).substr(0, headerBytes(true).size()), headerBytes(true));
}

TEST_F(ExportTest, SelectableClassesOnly) {
  const OBJID group = add(src_.get(), works_, u"Notes", CLSID_Group);
  const OBJID point = add(src_.get(), fan_, u"P1", CLSID_PointNode);
  for (const OBJID& id : {group, point, t1_}) {
    HRESULT hr = S_OK;
    EXPECT_FALSE(helper<IExportStruct>(src_.get(), id, CLSID_ExpTxtStruct, IID_IExportStruct, &hr));
    EXPECT_EQ(hr, E_FAIL);
  }
  // The import takes the three main roots only.
  for (const OBJID& id : {works_, mainRoot(src_.get(), CLSID_TransducerModelsRootNode)}) {
    HRESULT hr = S_OK;
    EXPECT_FALSE(helper<IImportStruct>(src_.get(), id, CLSID_ImpTxtStruct, IID_IImportStruct, &hr));
    EXPECT_EQ(hr, E_FAIL);
  }
  for (const GUID& c : {CLSID_PlantRootNode, CLSID_MachineRootNode, CLSID_ElementRootNode})
    EXPECT_TRUE(helper<IImportStruct>(src_.get(), mainRoot(src_.get(), c), CLSID_ImpTxtStruct, IID_IImportStruct));
  qx::ComPtr<IAgregateableObjectConfig> cfg;
  for (const GUID& cls : {CLSID_ExpTxtStruct, CLSID_ImpTxtStruct}) {
    ASSERT_EQ(CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IAgregateableObjectConfig, cfg.put_void()), S_OK);
    EXPECT_EQ(cfg->SetReserved(nullptr), E_NOTIMPL);
    qx::ComPtr<IUnknownContainerObject> obj;
    ASSERT_EQ(src_->OpenObject(&e1_, nullptr, IID_IUnknownContainerObject, obj.put_void(), 0), S_OK);
    EXPECT_EQ(cfg->SetObject(obj.get()), E_INVALIDARG);  // no container yet
  }
}

// Pads the file of the selected machine to the given length with a group below it whose name
// fills the difference (a group's section holds its name once, in its path).
void padTo(IObjectContainer* c, const OBJID& under, size_t want, const std::function<size_t()>& length) {
  OBJID g = INVALID_OBJID;
  ASSERT_EQ(c->CreateObject(&under, u"g", &CLSID_Group, INVALID_GUID, &g), S_OK);
  const size_t now = length();
  ASSERT_LE(now, want);
  const std::u16string name = u"g" + std::u16string(want - now, u'x');
  ASSERT_EQ(c->RenameObject(&g, name.c_str(), INVALID_GUID), S_OK);
}

TEST_F(ExportTest, PiecesOfATextOfExactly8192Bytes) {
  auto length = [&] { return exported(fan_).size() - 1; };
  padTo(src_.get(), fan_, 8192, length);
  ASSERT_EQ(length(), 8192u);
  auto rec = qx::makeObject<RecordingFile>();
  auto target = qx::makeObject<ExportTarget>(rec.get());
  ASSERT_EQ(exportTo(src_.get(), fan_, target.get()), S_OK);
  ASSERT_EQ(rec->pieces.size(), 3u);
  EXPECT_EQ(rec->pieces[0].size, 1u);
  EXPECT_EQ(rec->pieces[0].progress, 0);
  EXPECT_EQ(rec->pieces[1].size, 8192u);
  EXPECT_EQ(rec->pieces[1].progress, 0);
  EXPECT_EQ(rec->pieces[2].size, 0u);
  EXPECT_EQ(rec->pieces[2].progress, -1);
  EXPECT_EQ(rec->bytes[0], '{');

  // One byte more: a second piece of one byte at 8192 * 100 / 8193.
  OBJID extra = INVALID_OBJID;
  ASSERT_EQ(src_->CreateObject(&fan_, u"z", &CLSID_Group, INVALID_GUID, &extra), S_OK);
  auto rec2 = qx::makeObject<RecordingFile>();
  auto target2 = qx::makeObject<ExportTarget>(rec2.get());
  ASSERT_EQ(exportTo(src_.get(), fan_, target2.get()), S_OK);
  const size_t len = rec2->bytes.size() - 1;
  ASSERT_GT(len, 8192u);
  ASSERT_EQ(rec2->pieces.size(), 4u);
  EXPECT_EQ(rec2->pieces[2].size, len - 8192);
  EXPECT_EQ(rec2->pieces[2].progress, static_cast<LONG>(8192 * 100 / len));
}

TEST_F(ExportTest, MissingRootsAndFailingTargets) {
  // Without transducer models the other blocks are still written.
  ASSERT_EQ(src_->DeleteTree(&t1_, INVALID_GUID), S_OK);
  const OBJID tm = mainRoot(src_.get(), CLSID_TransducerModelsRootNode);
  ASSERT_EQ(src_->DeleteTree(&tm, INVALID_GUID), S_OK);
  std::string expected = fixture("PlantRootNode");
  expected.erase(0, expected.find("[\\\\Reference tables]"));
  expected.erase(expected.find("[\\\\Src\\Works\\North\\Shop]"));  // made by another test
  EXPECT_EQ(outline(exported(mainRoot(src_.get(), CLSID_PlantRootNode))), expected);

  // A target without a writer, and a writer that fails.
  auto refused = qx::makeObject<ExportTarget>(E_ACCESSDENIED);
  EXPECT_EQ(exportTo(src_.get(), e1_, refused.get()), E_ACCESSDENIED);
  auto rec = qx::makeObject<RecordingFile>();
  rec->failAt = STG_E_MEDIUMFULL;
  auto failing = qx::makeObject<ExportTarget>(rec.get());
  EXPECT_EQ(exportTo(src_.get(), e1_, failing.get()), STG_E_MEDIUMFULL);
  EXPECT_EQ(rec->pieces.size(), 1u);

  // Without the reference tables the element models cannot be exported: logged, nothing written.
  const OBJID tables = mainRoot(src_.get(), CLSID_RefData);
  ASSERT_EQ(src_->DeleteTree(&tables, INVALID_GUID), S_OK);
  auto rec2 = qx::makeObject<RecordingFile>();
  auto target = qx::makeObject<ExportTarget>(rec2.get());
  const OBJID er = mainRoot(src_.get(), CLSID_ElementRootNode);
  EXPECT_EQ(exportTo(src_.get(), er, target.get()), E_FAIL);
  EXPECT_EQ(target->calls, 0);
  const auto records = log(src_.get());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].type, static_cast<LONG>(qx::kStructEventType));
  EXPECT_EQ(records[0].message, 3661);
  EXPECT_EQ(records[0].step, 3653);
  EXPECT_EQ(records[0].hr, E_FAIL);
  EXPECT_EQ(records[0].source, u"\\\\" + elements_);
  EXPECT_EQ(records[0].text, u"");
  // A machine export goes on without the element models part.
  std::string machines = fixture("MachineRootNode");
  machines.erase(0, machines.find("[\\\\" + qx::toUtf8(machines_) + "]"));
  EXPECT_EQ(outline(exported(mainRoot(src_.get(), CLSID_MachineRootNode))), machines);
}

TEST_F(ExportTest, OneSubscriberThatHearsNothing) {
  auto e = helper<IEventSource>(src_.get(), e1_, CLSID_ExpTxtStruct, IID_IEventSource);
  ASSERT_TRUE(e);
  auto h = qx::makeObject<ProgressHandler>();
  auto h2 = qx::makeObject<ProgressHandler>();
  DWORD cookie = 0, cookie2 = 7;
  EXPECT_EQ(e->Advise(h.get(), &cookie, 0, nullptr), S_OK);
  EXPECT_EQ(cookie, 1u);
  EXPECT_EQ(e->Advise(h2.get(), &cookie2, 0, nullptr), S_OK);
  EXPECT_EQ(cookie2, 7u);  // unchanged: one subscriber only
  EXPECT_EQ(e->SetHandlerParam(1, GUID_EventHandlerFlags, 0, 0), E_NOTIMPL);
  qx::ComPtr<IExportStruct> x;
  ASSERT_EQ(e->QueryInterface(IID_IExportStruct, x.put_void()), S_OK);
  auto rec = qx::makeObject<RecordingFile>();
  auto target = qx::makeObject<ExportTarget>(rec.get());
  EXPECT_EQ(x->Export(target.get()), S_OK);
  EXPECT_TRUE(h->values.empty());
  EXPECT_EQ(e->Unadvise(cookie), S_OK);
}

// ---- import ----

std::string guidText(const GUID& g) { return qx::guidToStringUtf8(g).substr(1, 36); }

GUID newGuid() {
  GUID g{};
  CoCreateGuid(&g);
  return g;
}

// One section of a crafted file.
std::string section(const std::string& path, const std::string& cls, const GUID& id, const std::string& link = "",
                    const std::string& own = "") {
  std::string s = "[" + path + "]\r\n\"CLSNAME\"=\"" + cls + "\"\r\n\"OBJID\"=guid:" + guidText(id) +
                  "\r\n\"TAG\"=dword: 0x0\r\n\"TYPE_TAG\"=dword: 0x0\r\n\"STATE\"=dword: 0x0\r\n";
  if (!link.empty()) s += "\"LINK_TO\"=\"" + link + "\"\r\n\"LINK_FLAGS\"=dword: 0x80000\r\n";
  else s += "\"LINK_FLAGS\"=dword: 0x0\r\n";
  return s + "#OBJDATA\r\n" + own + "\r\n";
}

// The roots of a crafted file, under names of its own.
std::string craftedRoots() {
  return "{" + section("\\\\TM", "TransducerModelsRootNode", newGuid()) +
         section("\\\\Reference tables", "TRefData", newGuid()) + section("\\\\EM", "ElementRootNode", newGuid()) +
         section("\\\\MM", "MachineRootNode", newGuid()) + section("\\\\PR", "PlantRootNode", newGuid());
}

class ImportTest : public ExportTest {
 protected:
  static void SetUpTestSuite() { makeSuiteContainers(true); }
  void SetUp() override {
    ExportTest::SetUp();
    if (HasFatalFailure()) return;
    dst_ = reopenContainer(u"Dst");
    ASSERT_TRUE(dst_);
  }
  // Element model E3 in the source whose variable N1 reads Tacho\Speed, listed after it.
  void addElementWithABoundVariable(OBJID& e3, OBJID& n1, OBJID& speed) {
    e3 = add(src_.get(), mainRoot(src_.get(), CLSID_ElementRootNode), u"E3", CLSID_ElemModelNode);
    n1 = add(src_.get(), e3, u"N1", CLSID_ModelVariableNode);
    const OBJID tacho = add(src_.get(), e3, u"Tacho", CLSID_PointNode);
    speed = add(src_.get(), tacho, u"Speed", CLSID_RetentionParam);
    qx::ComPtr<IVariableChanging> changing;
    ASSERT_EQ(src_->OpenObject(&n1, nullptr, IID_IVariableChanging, changing.put_void(), 0), S_OK);
    ASSERT_EQ(changing->VariableChanged(&speed, &n1), S_OK);
  }
  std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  HRESULT importInto(IObjectContainer* c, const GUID& rootClass, const std::filesystem::path& file,
                     ProgressHandler* progress = nullptr) {
    HRESULT hr = S_OK;
    auto imp = helper<IImportStruct>(c, mainRoot(c, rootClass), CLSID_ImpTxtStruct, IID_IImportStruct, &hr);
    if (!imp) return hr;
    if (progress) {
      qx::ComPtr<IEventSource> es;
      EXPECT_EQ(imp->QueryInterface(IID_IEventSource, es.put_void()), S_OK);
      DWORD cookie = 0;
      EXPECT_EQ(es->Advise(progress, &cookie, 0, nullptr), S_OK);
    }
    auto reader = readerOf(file);
    return imp->Import(reader.get());
  }
  std::filesystem::path exportFile(const OBJID& id, const std::string& name) {
    const auto p = dir_ / name;
    auto target = qx::makeObject<ExportTarget>(p);
    EXPECT_EQ(exportTo(src_.get(), id, target.get()), S_OK);
    return p;
  }
  std::vector<std::u16string> everything(IObjectContainer* c) { return subtree(c, rootOf(c)); }
  std::u16string dstName(const GUID& rootClass) { return nameOf(dst_.get(), mainRoot(dst_.get(), rootClass)); }

  qx::ComPtr<IObjectContainer> dst_;
};

TEST_F(ImportTest, ExportedPlantTreeIntoAMinimisedContainer) {
  // The machine is built on the machine model.
  OBJID model = INVALID_OBJID;
  ASSERT_EQ(src_->CreateLink(&fan_, u"M1", &m1_, INVALID_GUID, &model), S_OK);
  const auto file = exportFile(mainRoot(src_.get(), CLSID_PlantRootNode), "plants.txt");
  auto progress = qx::makeObject<ProgressHandler>();
  const HRESULT hr = importInto(dst_.get(), CLSID_PlantRootNode, file, progress.get());
  EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;

  const std::u16string tm = dstName(CLSID_TransducerModelsRootNode), em = dstName(CLSID_ElementRootNode),
                       mm = dstName(CLSID_MachineRootNode);
  for (const std::u16string& p : {u"\\\\" + tm + u"\\T1", u"\\\\" + em + u"\\E1", u"\\\\" + mm + u"\\M1",
                                  u"\\\\" + mm + u"\\M1\\E1", std::u16string(u"\\\\Dst\\Works"),
                                  std::u16string(u"\\\\Dst\\Works\\North\\Fan")})
    EXPECT_TRUE(qx::isValidObjid(at(dst_.get(), p))) << qx::toUtf8(p);
  // The model's entry is a link to the element model of this container.
  const OBJID entry = at(dst_.get(), u"\\\\" + mm + u"\\M1\\E1");
  OBJID source = INVALID_OBJID;
  ASSERT_EQ(dst_->GetLinkSource(&entry, &source, TRUE), S_OK);
  EXPECT_EQ(source, at(dst_.get(), u"\\\\" + em + u"\\E1"));
  const OBJID fanModel = at(dst_.get(), u"\\\\Dst\\Works\\North\\Fan\\M1");
  ASSERT_EQ(dst_->GetLinkSource(&fanModel, &source, TRUE), S_OK);
  EXPECT_EQ(source, at(dst_.get(), u"\\\\" + mm + u"\\M1"));
  // One archive, one reference tables object.
  size_t archives = 0, tables = 0;
  qx::ObjInfoHolder info;
  const OBJID r = rootOf(dst_.get());
  dst_->EnumChildren(&r, F_OBJINFO_CLSID, info.get());
  for (DWORD i = 0; i < info->nCount; ++i) {
    archives += info->aClassId[i] == CLSID_Archive;
    tables += info->aClassId[i] == CLSID_RefData;
  }
  EXPECT_EQ(archives, 1u);
  EXPECT_EQ(tables, 1u);

  // Progress: the import's own steps, then 50 and the container's share mapped above it.
  const std::vector<DWORD> steps = {3, 10, 15, 20, 25, 30, 35, 40, 45, 50};
  ASSERT_GE(progress->values.size(), steps.size());
  EXPECT_EQ(std::vector<DWORD>(progress->values.begin(), progress->values.begin() + steps.size()), steps);
  for (size_t i = steps.size(); i < progress->values.size(); ++i) {
    EXPECT_GE(progress->values[i], 50u);
    EXPECT_LE(progress->values[i], 100u);
  }
  EXPECT_FALSE(progress->withSender);
  EXPECT_TRUE(tempFiles().empty());
}

// A machine model keeps its trend sets in a folder of its own (the trend set editor makes one
// per model); the folder travels with the model and the machine built on it, so that the trend
// sets below it find their place: nothing of the file is left out.
TEST_F(ImportTest, AMachineModelsTrendSetsFolderComesWithTheModel) {
  OBJID folder = INVALID_OBJID, model = INVALID_OBJID;
  ASSERT_EQ(src_->CreateObject(&m1_, u"FamilyNode", &CLSID_TrendsFamilyNode, INVALID_GUID, &folder), S_OK);
  ASSERT_EQ(src_->CreateLink(&fan_, u"M1", &m1_, INVALID_GUID, &model), S_OK);
  const auto file = exportFile(mainRoot(src_.get(), CLSID_PlantRootNode), "plants.txt");
  EXPECT_EQ(importInto(dst_.get(), CLSID_PlantRootNode, file), S_OK);
  const std::u16string mm = dstName(CLSID_MachineRootNode);
  for (const std::u16string& p :
       {u"\\\\" + mm + u"\\M1\\FamilyNode", std::u16string(u"\\\\Dst\\Works\\North\\Fan\\M1\\FamilyNode")})
    EXPECT_TRUE(qx::isValidObjid(at(dst_.get(), p))) << qx::toUtf8(p);
}

// What an object's text refers to comes along with the objects: a model's variable bound to a
// parameter listed after it, and the same variable in the machine model made on the element model
// and in the machine built on that (objects a link makes, whose identities the import cannot keep),
// each refer to their own copy of the parameter, and the import leaves nothing out.
TEST_F(ImportTest, ReferencesBetweenObjectsOfTheFileFindTheImportedObjects) {
  OBJID e3 = INVALID_OBJID, n1 = INVALID_OBJID, speed = INVALID_OBJID;
  ASSERT_NO_FATAL_FAILURE(addElementWithABoundVariable(e3, n1, speed));
  const OBJID m3 = add(src_.get(), mainRoot(src_.get(), CLSID_MachineRootNode), u"M3", CLSID_MachineModelNode);
  OBJID made = INVALID_OBJID;
  ASSERT_EQ(src_->CreateLink(&m3, u"E3", &e3, INVALID_GUID, &made), S_OK);
  const OBJID drive = add(src_.get(), north_, u"Drive", CLSID_MachineNode);
  ASSERT_EQ(src_->CreateLink(&drive, u"M3", &m3, INVALID_GUID, &made), S_OK);
  ASSERT_NE(treeOf(src_.get(), n1, true).find(qx::guidToString(speed.guid)), std::u16string::npos);
  const auto file = exportFile(drive, "drive.txt");
  EXPECT_EQ(importInto(dst_.get(), CLSID_PlantRootNode, file), S_OK);

  IObjectContainer* d = dst_.get();
  for (const std::u16string& element :
       {u"\\\\" + dstName(CLSID_ElementRootNode) + u"\\E3", u"\\\\" + dstName(CLSID_MachineRootNode) + u"\\M3\\E3",
        std::u16string(u"\\\\Dst\\Works\\North\\Drive\\M3\\E3")}) {
    SCOPED_TRACE(qx::toUtf8(element));
    const OBJID variable = at(d, element + u"\\N1"), parameter = at(d, element + u"\\Tacho\\Speed");
    ASSERT_TRUE(qx::isValidObjid(variable));
    ASSERT_TRUE(qx::isValidObjid(parameter));
    EXPECT_NE(treeOf(d, variable, true).find(qx::guidToString(parameter.guid)), std::u16string::npos)
        << qx::toUtf8(treeOf(d, variable, true));
  }
}

// A file imported a second time, its first copy renamed: the identities the file names are taken
// by the first copy, and a variable bound to a parameter listed after it still waits for the
// file's parameter instead of reading the first copy's.
TEST_F(ImportTest, ASecondImportBesideARenamedFirstCopyKeepsItsReferences) {
  OBJID e3 = INVALID_OBJID, n1 = INVALID_OBJID, speed = INVALID_OBJID;
  ASSERT_NO_FATAL_FAILURE(addElementWithABoundVariable(e3, n1, speed));
  const auto file = exportFile(e3, "e3.txt");
  IObjectContainer* d = dst_.get();
  const std::u16string elements = u"\\\\" + dstName(CLSID_ElementRootNode);
  ASSERT_EQ(importInto(d, CLSID_ElementRootNode, file), S_OK);
  const OBJID first = at(d, elements + u"\\E3");
  ASSERT_TRUE(qx::isValidObjid(first));
  ASSERT_EQ(d->RenameObject(&first, u"E3 old", INVALID_GUID), S_OK);
  EXPECT_EQ(importInto(d, CLSID_ElementRootNode, file), S_OK);

  const OBJID variable = at(d, elements + u"\\E3\\N1"), parameter = at(d, elements + u"\\E3\\Tacho\\Speed");
  ASSERT_TRUE(qx::isValidObjid(variable));
  ASSERT_TRUE(qx::isValidObjid(parameter));
  EXPECT_NE(parameter.guid, speed.guid);
  EXPECT_NE(treeOf(d, variable, true).find(qx::guidToString(parameter.guid)), std::u16string::npos)
      << qx::toUtf8(treeOf(d, variable, true));
}

TEST_F(ImportTest, ModelsAndTheirFailures) {
  const auto elements = exportFile(mainRoot(src_.get(), CLSID_ElementRootNode), "elements.txt");
  auto progress = qx::makeObject<ProgressHandler>();
  EXPECT_EQ(importInto(dst_.get(), CLSID_ElementRootNode, elements, progress.get()), S_OK);
  EXPECT_EQ(progress->values.front(), 3u);
  EXPECT_EQ(std::vector<DWORD>(progress->values.begin() + 1, progress->values.begin() + 6),
            (std::vector<DWORD>{10, 20, 30, 40, 50}));
  const auto after = everything(dst_.get());
  // Again: nothing missing, nothing added.
  EXPECT_EQ(importInto(dst_.get(), CLSID_ElementRootNode, elements), E_FAIL);
  EXPECT_EQ(everything(dst_.get()), after);
  auto records = log(dst_.get());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].message, 3622);
  EXPECT_EQ(records[0].step, 3602);
  EXPECT_EQ(records[0].text, elements_);  // the file's name of the root
  EXPECT_EQ(records[0].source, u"\\\\" + dstName(CLSID_ElementRootNode));
  // The machine models then find their linked element model present: refused as a second copy.
  const auto machines = exportFile(mainRoot(src_.get(), CLSID_MachineRootNode), "machines.txt");
  EXPECT_EQ(importInto(dst_.get(), CLSID_MachineRootNode, machines), E_FAIL);
  records = log(dst_.get());
  EXPECT_EQ(records[0].message, 3620);
  EXPECT_EQ(everything(dst_.get()), after);
  EXPECT_TRUE(tempFiles().empty());
}

// The import's cases over crafted files: each adds what it should and nothing else.
TEST_F(ImportTest, CraftedFiles) {
  const GUID t1 = newGuid(), e2 = newGuid(), e3 = newGuid();
  const std::string transducerRef = "\"Vibro_Ch\"={\r\n   \"0\"=\"" + qx::guidToStringUtf8(t1) + "\"\r\n}";
  // The container has its own T1 already.
  const OBJID ownT1 = add(dst_.get(), mainRoot(dst_.get(), CLSID_TransducerModelsRootNode), u"T1",
                          CLSID_TransducerNode);
  const std::u16string tm = dstName(CLSID_TransducerModelsRootNode), em = dstName(CLSID_ElementRootNode),
                       mm = dstName(CLSID_MachineRootNode);
  struct Case {
    const char* name;
    GUID root;
    std::string text;
    HRESULT hr;
    LONG message;                      // 0: success
    std::vector<std::u16string> added;  // paths that must exist afterwards
    std::vector<std::u16string> absent;
  };
  const std::vector<Case> cases = {
      {"transducer model already present: its references point to the container's",
       CLSID_ElementRootNode,
       craftedRoots() + section("\\\\TM\\T1", "TransducerNode", t1) +
           section("\\\\EM\\E2", "ElemModel", e2, "", transducerRef),
       S_OK, 0, {u"\\\\" + em + u"\\E2"}, {}},
      {"a link to a later root goes with the lines after it", CLSID_ElementRootNode,
       craftedRoots() + section("\\\\EM\\E3", "ElemModel", e3, "\\\\MM\\M1"), S_OK, 0, {u"\\\\" + em + u"\\E3"}, {}},
      {"link to an object absent from the file", CLSID_MachineRootNode,
       craftedRoots() + section("\\\\MM\\M7", "Model", newGuid()) +
           section("\\\\MM\\M7\\E9", "ElemModel", newGuid(), "\\\\EM\\E9"),
       E_FAIL, 3621, {}, {u"\\\\" + mm + u"\\M7"}},
      {"routes and service sections stay out", CLSID_PlantRootNode,
       craftedRoots() + section("\\\\PR\\Mill", "Plant", newGuid()) +
           section("\\\\PR\\Mill\\Route", "OutRoute", newGuid()) +
           section("\\\\PR\\Mill\\Archive", "Archive", newGuid()) +
           section("\\\\PR\\Mill\\Tables", "TRefData", newGuid()) +
           section("\\\\PR\\Mill\\Gfx", "TZELTGraphics", newGuid()) +
           section("\\\\PR\\Mill\\Plants", "PlantRootNode", newGuid()) +
           section("\\\\PR\\Mill\\Hall", "Division", newGuid()),
       S_OK, 0, {u"\\\\Dst\\Mill", u"\\\\Dst\\Mill\\Hall"},
       {u"\\\\Dst\\Mill\\Route", u"\\\\Dst\\Mill\\Archive", u"\\\\Dst\\Mill\\Tables", u"\\\\Dst\\Mill\\Gfx",
        u"\\\\Dst\\Mill\\Plants"}},
      {"names with braces as the export quotes them", CLSID_PlantRootNode,
       craftedRoots() + section("\\\\PR\\Mill \"{\"3\"}\"", "Plant", newGuid()) +
           section("\\\\PR\\Mill \"{\"3\"}\"\\\"}\"", "Division", newGuid()),
       S_OK, 0, {u"\\\\Dst\\Mill {3}", u"\\\\Dst\\Mill {3}\\}"}, {}},
      {"a section that does not parse", CLSID_PlantRootNode,
       craftedRoots() + section("\\\\PR\\Mill2", "Plant", newGuid()) + section("\\\\PR\\Mill2\\X", "NoSuchClass", newGuid()),
       E_FAIL, 3626, {}, {u"\\\\Dst\\Mill2"}},
      {"not UTF-8", CLSID_PlantRootNode, craftedRoots() + section("\\\\PR\\M\xE9lange", "Plant", newGuid()), E_FAIL,
       3613, {}, {u"\\\\Dst\\M\u00E9lange"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = everything(dst_.get());
    const HRESULT hr = importInto(dst_.get(), c.root, writeFile("crafted.txt", c.text));
    if (c.message == 3613) {
      EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
    } else {
      EXPECT_EQ(hr, c.hr);
    }
    if (c.message) {
      EXPECT_EQ(everything(dst_.get()), before);
      const auto records = log(dst_.get());
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records[0].message, c.message);
    }
    for (const auto& p : c.added) EXPECT_TRUE(qx::isValidObjid(at(dst_.get(), p))) << qx::toUtf8(p);
    for (const auto& p : c.absent) EXPECT_FALSE(qx::isValidObjid(at(dst_.get(), p))) << qx::toUtf8(p);
    EXPECT_TRUE(tempFiles().empty());
  }
  // One T1 only; E2 refers to it; E3 is no link.
  qx::ObjInfoHolder models;
  const OBJID tmRoot = mainRoot(dst_.get(), CLSID_TransducerModelsRootNode);
  dst_->EnumChildren(&tmRoot, F_OBJINFO_OBJID, models.get());
  ASSERT_EQ(models->nCount, 1u);
  EXPECT_EQ(models->aObjectId[0], ownT1);
  DWORD flags = 0;
  const OBJID e3obj = at(dst_.get(), u"\\\\" + em + u"\\E3");
  dst_->GetObjectFlags(&e3obj, &flags);
  EXPECT_EQ(flags & F_OBJ_LINKED, 0u);
  // The line of the section that did not parse is in the record's text.
  const auto records = log(dst_.get());
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[1].message, 3626);
  EXPECT_EQ(records[1].step, 3601);
  const std::u16string& text = records[1].text;
  EXPECT_EQ(text.substr(text.size() - 3), u" 55") << qx::toUtf8(text);  // 5 roots of 9 lines, a plant
}

// A source that counts the bytes the import takes from it.
class CountingSource final : public qx::ComObject<CountingSource, IFileTransferSync> {
 public:
  explicit CountingSource(qx::ComPtr<IFileTransferSync> inner) : inner_(std::move(inner)) {}
  HRESULT Configure(LONG mode, const OLECHAR* path) override { return inner_->Configure(mode, path); }
  HRESULT Latch() override { return inner_->Latch(); }
  HRESULT WriteChunk(ULONG cb, const BYTE* data, LONG progress) override { return inner_->WriteChunk(cb, data, progress); }
  HRESULT ReadChunk(ULONG* pcb, BYTE** data, LONG* progress) override {
    const HRESULT hr = inner_->ReadChunk(pcb, data, progress);
    if (SUCCEEDED(hr)) taken += *pcb;
    return hr;
  }
  HRESULT Abort() override { return inner_->Abort(); }
  uint64_t taken = 0;

 private:
  qx::ComPtr<IFileTransferSync> inner_;
};

// A file far larger than any structure text, and a binary one, are refused with the reason in the
// event log; of the larger no more than the bound is taken from the source (and none of it is
// held in memory: the decoder sees it piece by piece).
TEST_F(ImportTest, FilesThatAreNoStructureTextAreRefusedWithTheSourceReadUpToTheBound) {
  const auto huge = dir_ / "huge.txt";
  {
    std::ofstream(huge, std::ios::binary) << craftedRoots();
  }
  ASSERT_EQ(truncate(huge.c_str(), 200ll << 20), 0);  // sparse: takes no room on the disk
  std::string binary = craftedRoots();
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i % 7 == 0 ? 0 : 'A' + i % 26);
  struct Case {
    const char* name;
    std::filesystem::path file;
    HRESULT hr;
    uint64_t taken;  // at most
  };
  const Case cases[] = {{"200 MB", huge, qx::kTextTooLarge, qx::kStructTextMaxBytes + 8192},
                        {"binary", writeFile("binary.txt", binary), qx::kTextNotUtf8, binary.size()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = everything(dst_.get());
    HRESULT hr = S_OK;
    auto imp = helper<IImportStruct>(dst_.get(), mainRoot(dst_.get(), CLSID_PlantRootNode), CLSID_ImpTxtStruct,
                                     IID_IImportStruct, &hr);
    ASSERT_TRUE(imp) << std::hex << hr;
    auto source = qx::makeObject<CountingSource>(readerOf(c.file));
    EXPECT_EQ(imp->Import(source.get()), c.hr);
    EXPECT_LE(source->taken, c.taken);
    EXPECT_EQ(everything(dst_.get()), before);
    const auto records = log(dst_.get());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].message, 3613);
    EXPECT_EQ(records[0].hr, c.hr);
    EXPECT_TRUE(tempFiles().empty());
  }
  std::filesystem::remove(huge);
}

TEST_F(ImportTest, TargetWithoutItsRoots) {
  auto bare = openContainer(u"Bare");
  add(bare.get(), rootOf(bare.get()), u"Elements", CLSID_ElementRootNode);
  const auto file = exportFile(mainRoot(src_.get(), CLSID_ElementRootNode), "e.txt");
  EXPECT_EQ(importInto(bare.get(), CLSID_ElementRootNode, file), E_FAIL);
  const auto records = log(bare.get());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].message, 3615);
  EXPECT_EQ(records[0].step, 3601);
  EXPECT_EQ(subtree(bare.get(), rootOf(bare.get())), std::vector<std::u16string>{u"\\\\Elements"});
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ImportTest, NoTemporaryFolder) {
  const auto file = exportFile(mainRoot(src_.get(), CLSID_ElementRootNode), "e.txt");
  const auto before = everything(dst_.get());
  setenv("TMPDIR", (dir_ / "no such folder").c_str(), 1);
  const HRESULT hr = importInto(dst_.get(), CLSID_ElementRootNode, file);
  setenv("TMPDIR", temp_.c_str(), 1);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(everything(dst_.get()), before);
  const auto records = log(dst_.get());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].message, 3610);
  EXPECT_EQ(records[0].step, 3600);
  EXPECT_EQ(records[0].hr, hr);
}

TEST(StructLogEntry, TextFormatsAndWriting) {
  using qxcontsup::Event_Log_Entry;
  const std::u16string longText(3000, u'x');
  const Event_Log_Entry cut(qx::kStructEventType, 3621, E_FAIL, 3603, 3628, longText.c_str());
  EXPECT_EQ(cut.text, longText.substr(0, qx::kStructEventTextMax));
  EXPECT_EQ(cut.type, qx::kStructEventType);
  EXPECT_EQ(cut.message, 3621u);
  EXPECT_EQ(cut.step, 3603u);
  EXPECT_EQ(cut.hr, E_FAIL);
  EXPECT_TRUE(Event_Log_Entry(qx::kStructEventType, 3622, E_FAIL, 3602, 0).text.empty());
  const Event_Log_Entry line(qx::kStructEventType, 3626, E_FAIL, 3601, 3629, 17u);
  std::u16string format(TResLoader().w(3629).view());  // "Line: %u" in the interface language
  ASSERT_NE(format.find(u"%u"), std::u16string::npos);
  EXPECT_EQ(line.text, format.replace(format.find(u"%u"), 2, u"17"));
  EXPECT_EQ(cut.WriteToLog(nullptr, u"\\\\x"), E_FAIL);
  EXPECT_EQ(qxcontsup::Event_Log_Entry_Base().WriteToLog(nullptr, nullptr), S_OK);
}

TEST_F(ImportTest, LeadingBraceIsOptional) {
  const std::string text = craftedRoots().substr(1) + section("\\\\EM\\E5", "ElemModel", newGuid());
  EXPECT_EQ(importInto(dst_.get(), CLSID_ElementRootNode, writeFile("nobrace.txt", text)), S_OK);
  EXPECT_TRUE(qx::isValidObjid(at(dst_.get(), u"\\\\" + dstName(CLSID_ElementRootNode) + u"\\E5")));
}


// The row identity of an object's template through the given template interface; -1 when it
// has none.
template <class T>
LONG rowOf(IObjectContainer* c, const OBJID& id, REFIID riid, qx::ComPtr<T>* out = nullptr) {
  qx::ComPtr<IDataStorage> ds;
  qx::ComPtr<T> t;
  if (c->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0) != S_OK || !ds ||
      FAILED(ds->GetDataTemplate(riid, t.put_void())) || !t)
    return -1;
  const LONG row = t->GetId();
  if (out) *out = t;
  return row;
}

TEST_F(ImportTest, MachineOnAModelWithPointsKeepsTheModelsLinksAndSettings) {
  // An element model with two points, the first with settings of its own, in a machine model
  // on which a machine is built.
  const OBJID e2 = add(src_.get(), mainRoot(src_.get(), CLSID_ElementRootNode), u"E2", CLSID_ElemModelNode);
  const OBJID p1 = add(src_.get(), e2, u"P1", CLSID_PointNode);
  add(src_.get(), e2, u"P2", CLSID_PointNode);
  {
    qx::ComPtr<IDataStorage> ds;
    ASSERT_EQ(src_->OpenObject(&p1, nullptr, IID_IDataStorage, ds.put_void(), 0), S_OK);
    qx::ComPtr<IPointTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IPointTemplate, t.put_void()), S_OK);
    t->GetPtr()->direction_type_id = 3;
    t->SetChanged(CH_POINT_direction_type_id);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  }
  const OBJID m2 = add(src_.get(), mainRoot(src_.get(), CLSID_MachineRootNode), u"M2", CLSID_MachineModelNode);
  OBJID made = INVALID_OBJID;
  ASSERT_EQ(src_->CreateLink(&m2, u"E2", &e2, INVALID_GUID, &made), S_OK);
  const OBJID pump = add(src_.get(), north_, u"Pump", CLSID_MachineNode);
  ASSERT_EQ(src_->CreateLink(&pump, u"M2", &m2, INVALID_GUID, &made), S_OK);
  const auto file = exportFile(pump, "pump.txt");
  // The target holds models and a point of its own: the links the import makes take tags (and
  // rows) beyond those of the file's objects.
  const OBJID spare = add(dst_.get(), mainRoot(dst_.get(), CLSID_ElementRootNode), u"Spare", CLSID_ElemModelNode);
  add(dst_.get(), spare, u"S1", CLSID_PointNode);
  add(dst_.get(), mainRoot(dst_.get(), CLSID_MachineRootNode), u"SpareM", CLSID_MachineModelNode);
  ASSERT_EQ(importInto(dst_.get(), CLSID_PlantRootNode, file), S_OK);

  const std::u16string em = u"\\\\" + dstName(CLSID_ElementRootNode), mm = u"\\\\" + dstName(CLSID_MachineRootNode);
  IObjectContainer* d = dst_.get();
  const LONG elementRow = rowOf<IModelTemplate>(d, at(d, em + u"\\E2"), IID_IModelTemplate);
  const LONG modelRow = rowOf<IModelTemplate>(d, at(d, mm + u"\\M2"), IID_IModelTemplate);
  const LONG machineRow = rowOf<IMachineTemplate>(d, at(d, u"\\\\Dst\\Works\\North\\Pump"), IID_IMachineTemplate);
  ASSERT_GE(elementRow, 0);
  ASSERT_GE(modelRow, 0);
  ASSERT_GE(machineRow, 0);
  // The model's entry is the element model in that model.
  qx::ComPtr<ISubModelTemplate> sub;
  const LONG subRow = rowOf(d, at(d, mm + u"\\M2\\E2"), IID_ISubModelTemplate, std::addressof(sub));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->GetPtr()->child_model_id, elementRow);
  EXPECT_EQ(sub->GetPtr()->parent_model_id, modelRow);
  // Each point of the model and of the machine is a place of the element model's point, with
  // its settings.
  for (const char16_t* name : {u"P1", u"P2"}) {
    const LONG settings = rowOf<IPointTemplate>(d, at(d, em + u"\\E2\\" + name), IID_IPointTemplate);
    ASSERT_GE(settings, 0) << qx::toUtf8(name);
    for (const std::u16string& path : {mm + u"\\M2\\E2\\" + name, u"\\\\Dst\\Works\\North\\Pump\\M2\\E2\\" + std::u16string(name)}) {
      SCOPED_TRACE(qx::toUtf8(path));
      const OBJID point = at(d, path);
      qx::ComPtr<IPtLinkTemplate> place;
      rowOf(d, point, IID_IPtLinkTemplate, std::addressof(place));
      ASSERT_TRUE(place);
      EXPECT_EQ(place->GetPtr()->point_setting_id, settings);
      EXPECT_EQ(place->GetPtr()->model_id, modelRow);
      EXPECT_EQ(place->GetPtr()->sub_model_id, subRow);
      EXPECT_EQ(place->GetPtr()->machine_id, path.find(u"Pump") == std::u16string::npos ? -1 : machineRow);
      const std::string text = qx::toUtf8(treeOf(d, point, true));
      EXPECT_NE(text.find(name == std::u16string(u"P1") ? "\"direction_type_id\"=int: 3\r\n"
                                                         : "\"direction_type_id\"=int: 9\r\n"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qxcontsup_struct_test
