#include "pagefixture.h"

#include "qx/com.h"
#include "qx/ui/text.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"

namespace pvtest {
namespace {
CLSID templateClassOf(REFIID iid) {
  if (iid == IID_IPlantTemplate) return CLSID_PlantTemplate;
  if (iid == IID_ISegmentTemplate) return CLSID_SegmentTemplate;
  if (iid == IID_IMachineTemplate) return CLSID_MachineTemplate;
  return CLSID_ModelTemplate;
}
}  // namespace

HRESULT TestStorage::GetDataTemplate(REFIID riid, void** ppv) {
  ++gets;
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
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
      BYTE_BUFFER_tag buf{static_cast<ULONG>(stored.picture.size()),
                          reinterpret_cast<BYTE*>(const_cast<char*>(stored.picture.constData()))};
      model->SetPicture(stored.pictureType.c_str(), &buf);
    }
  }
  t->SetChanged(0);
  return t->QueryInterface(riid, ppv);
}

HRESULT TestStorage::SetDataTemplate(IUnknown* pTemplate) {
  ++sets;
  if (FAILED(failSet)) return failSet;
  qx::ComPtr<IStructTemplate> t;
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
      stored.picture = QByteArray(reinterpret_cast<const char*>(buf.pData), static_cast<qsizetype>(buf.nSize));
      CoTaskMemFree(buf.pData);
    }
  }
  return S_OK;
}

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

void PageTest::TearDown() { qx::ui::setMessageBoxAutoAnswer({}); }

OBJID PageTest::addObject(const OBJID& parent, const char16_t* name, const CLSID& clsid, REFIID iid,
                          TestStorage** storage) {
  const OBJID id = container->add(parent, name, clsid);
  auto s = TestStorage::create(iid);
  s->stored.name = name;
  container->setInstance(id, static_cast<IDataStorage*>(s.get()));
  if (storage) *storage = s.detach();
  return id;
}

}  // namespace pvtest
