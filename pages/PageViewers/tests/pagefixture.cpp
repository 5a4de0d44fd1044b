/*
 * Feeds the page tests with templates, pages and containers. GetDataTemplate builds a new template
 * from `stored` and SetDataTemplate reads one back into the same fields, so a test can prepare
 * values first and check the saved ones later. PageRef owns a page from its creation and Init to
 * its unbinding and release. RealContainerTest wraps the set-up and tear-down of PageTest around a
 * container on disk: the base is set up before it opens and torn down after it closes.
 */
#include "pagefixture.h"

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "container.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qx/ui/text.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "refusingtemplate.h"

namespace pvtest {
namespace {
// An IID other than the three tested gets the model template; the QueryInterface that ends
// GetDataTemplate then decides whether it fits.
CLSID templateClassOf(REFIID iid) {
  if (iid == IID_IPlantTemplate) return CLSID_PlantTemplate;
  if (iid == IID_ISegmentTemplate) return CLSID_SegmentTemplate;
  if (iid == IID_IMachineTemplate) return CLSID_MachineTemplate;
  return CLSID_ModelTemplate;
}
}  // namespace

HRESULT TestStorage::GetDataTemplate(REFIID riid, void** ppv) {
  // Counted before the checks, so refused and failed calls count too.
  ++gets;
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Only failure codes take effect; a success code such as S_FALSE is passed over and the template
  // is built.
  if (FAILED(failGet)) return failGet;
  if (riid != iid_) return E_NOINTERFACE;
  qx::ComPtr<IStructTemplate> t;
  HRESULT hr = CoCreateInstance(templateClassOf(iid_), nullptr, CLSCTX_INPROC_SERVER, IID_IStructTemplate, t.put_void());
  if (FAILED(hr)) return hr;
  t->SetName(stored.name.c_str());
  t->SetTextCode(stored.code.c_str());
  t->SetComment(stored.comment.c_str());
  qx::ComPtr<IMachineTemplate> machine;
  if (t->QueryInterface(IID_IMachineTemplate, machine.put_void()) == S_OK) machine->SetSerialNumber(stored.serial.c_str());
  qx::ComPtr<IModelTemplate> model;
  if (t->QueryInterface(IID_IModelTemplate, model.put_void()) == S_OK) {
    model->SetManufacturer(stored.manufacturer.c_str());
    if (!stored.picture.isEmpty()) {
      // The buffer points at the bytes of stored.picture itself, without a copy.
      BYTE_BUFFER_tag buf{static_cast<ULONG>(stored.picture.size()),
                          reinterpret_cast<BYTE*>(const_cast<char*>(stored.picture.constData()))};
      model->SetPicture(stored.pictureType.c_str(), &buf);
    }
  }
  // Cleared after the filling, so that the bits seen at a later save don't come from the setters
  // above.
  t->SetChanged(0);
  if (commentRefused) {
    qx::ComPtr<IPlantTemplate> plant;
    qx::ComPtr<ISegmentTemplate> segment;
    // The wrapper goes out without a QueryInterface for riid, so the branch has to match the kind
    // served. A model template matches none and ends in E_NOINTERFACE with *ppv still null.
    if (machine)
      *ppv = refuseComment(machine).detach();
    else if (t->QueryInterface(IID_IPlantTemplate, plant.put_void()) == S_OK)
      *ppv = refuseComment(plant).detach();
    else if (t->QueryInterface(IID_ISegmentTemplate, segment.put_void()) == S_OK)
      *ppv = refuseComment(segment).detach();
    else
      return E_NOINTERFACE;
    return S_OK;
  }
  return t->QueryInterface(riid, ppv);
}

HRESULT TestStorage::SetDataTemplate(IUnknown* pTemplate) {
  ++sets;
  if (FAILED(failSet)) return failSet;
  qx::ComPtr<IStructTemplate> t;
  // Checked before `stored` is touched, so a rejected call leaves the old values in place.
  if (!pTemplate || pTemplate->QueryInterface(IID_IStructTemplate, t.put_void()) != S_OK) return E_INVALIDARG;
  lastChanged = t->GetChanged();
  stored.name = t->GetName();
  stored.code = t->GetTextCode();
  stored.comment = t->GetComment();
  qx::ComPtr<IMachineTemplate> machine;
  if (t->QueryInterface(IID_IMachineTemplate, machine.put_void()) == S_OK) stored.serial = machine->GetSerialNumber();
  qx::ComPtr<IModelTemplate> model;
  if (t->QueryInterface(IID_IModelTemplate, model.put_void()) == S_OK) {
    stored.manufacturer = model->GetManufacturer();
    stored.pictureType = model->GetPictureType();
    BYTE_BUFFER_tag buf{0, nullptr};
    if (model->GetPicture(&buf) == S_OK && buf.pData) {
      // QByteArray copies the bytes, so the buffer GetPicture allocated can be freed right after.
      stored.picture = QByteArray(reinterpret_cast<const char*>(buf.pData), static_cast<qsizetype>(buf.nSize));
      CoTaskMemFree(buf.pData);
    }
  }
  return S_OK;
}

// Without a matching row the test is marked failed and both pointers stay null.
PageRef::PageRef(const CLSID& clsid, IUnknown* outer) {
  for (size_t i = 0; i < pageviewers::kPageClassTableSize; ++i) {
    const tagFactoryData& row = pageviewers::kPageClassTable[i];
    if (*row.pClsid != clsid) continue;
    EXPECT_EQ(row.pfnCreate(outer, &obj), S_OK);
    EXPECT_EQ(obj->Init(), S_OK);
    page = dynamic_cast<pageviewers::TPageBase*>(obj);
    return;
  }
  ADD_FAILURE() << "no row for the class";
}

// Unbinds first, because the release may destroy the page. A moved-from holder has a null obj and
// does nothing.
PageRef::~PageRef() {
  if (!obj) return;
  eo()->UnbindFromObject();
  obj->NondelegatingRelease();
}

IEditObject* PageRef::eo() const { return static_cast<IEditObject*>(page); }

void PageTest::SetUp() {
  setLanguage(1033);
  qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return IDOK;
  });
}

// The handler captures this fixture and must not outlive it.
void PageTest::TearDown() { qx::ui::setMessageBoxAutoAnswer({}); }

OBJID PageTest::addObject(const OBJID& parent, const char16_t* name, const CLSID& clsid, REFIID iid,
                          TestStorage** storage) {
  const OBJID id = container->add(parent, name, clsid);
  auto s = TestStorage::create(iid);
  s->stored.name = name;
  container->setInstance(id, static_cast<IDataStorage*>(s.get()));
  // Detaching hands the caller a reference of its own, which it has to release.
  if (storage) *storage = s.detach();
  return id;
}

// Hides the base's suite set-up, so qxdatcls is registered here as well.
void RealContainerTest::SetUpTestSuite() {
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("qxutilcls").string(),
                                 (qx::test::buildDir() / "lib" / "libqxbasecf.so").string(),
                                 qx::test::componentPath("qxcontsup").string(),
                                 qx::test::componentPath("qxdatcls").string(),
                                 qx::test::componentPath("qxclass").string(),
                                 qx::test::componentPath("ArvDatabase").string(),
                                 qx::test::componentPath("qxdbobj").string(),
                                 qx::test::componentPath("ZeltValueObjects").string()}),
            0);
}

void RealContainerTest::SetUp() {
  PageTest::SetUp();
  qx::ComPtr<IUnknown> loaded;  // event-log routes need this class loaded in the process
  ASSERT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, loaded.put_void()), S_OK);
  real = openRealContainer("Box");
  ASSERT_TRUE(real);
}

void RealContainerTest::TearDown() {
  // Closed while the automatic answer is still set, so a message box raised by closing can't block
  // the run.
  closeContainer(real);
  PageTest::TearDown();
}

qx::ComPtr<IObjectContainer> RealContainerTest::openRealContainer(const char* name) {
  const auto dir = qx::test::makeTempDir("pages");
  TUnknown* obj = nullptr;
  if (Monitor::TObjectContainer::Create(nullptr, &obj) != S_OK) return {};
  qx::ComPtr<IPrivateContainer> p;
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, p.put_void());
  // Gives up the reference from Create; p now holds the object, and an early return frees it.
  obj->NondelegatingRelease();
  const std::u16string n = qx::toUtf16(name);
  if (p->InitContainer(nullptr, (dir / name).u16string().c_str(), 1, n.c_str()) != S_OK) return {};
  qx::ComPtr<IObjectContainer> c;
  p->QueryInterface(IID_IObjectContainer, c.put_void());
  return c;
}

void RealContainerTest::closeContainer(qx::ComPtr<IObjectContainer>& c) {
  // TearDown also runs when SetUp failed before a container was opened.
  if (!c) return;
  qx::ComPtr<IObjectContainer2> c2;
  if (SUCCEEDED(c->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
  c.reset();
}

}  // namespace pvtest
