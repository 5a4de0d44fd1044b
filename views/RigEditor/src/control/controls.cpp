// The grid control CRigEditorGrid and the editor controls CRigEditor (RigEditor, RigEditor45).
#include "controls.h"

#include <QVBoxLayout>

#include <cstring>
#include <new>

#include "gridrules.h"
#include "langstrings.h"
#include "meobject.h"
#include "qxfwui/waitcursor.h"
#include "snapshot.h"

namespace rigeditor {

// Constructor and destructor change the count by one each, so it follows the lifetime of every
// object with this base.
CountedObject::CountedObject() { detail::countObject(1); }
CountedObject::~CountedObject() { detail::countObject(-1); }

// ---- The stored extent ----

HRESULT SaveExtent(IStream* stream, SIZEL extent) {
  // Writes three 32-bit words, version, width and height, low byte first whatever the machine's
  // byte order: a width of 0x1234 is stored as 34 12 00 00.
  if (!stream) return E_POINTER;
  uint8_t bytes[12];
  const uint32_t words[3] = {kExtentStreamVersion, static_cast<uint32_t>(extent.cx), static_cast<uint32_t>(extent.cy)};
  for (size_t i = 0; i < 3; ++i)
    for (size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes, sizeof bytes, &written);
  if (FAILED(hr)) return hr;
  // A stream can report success and still take fewer bytes, so the count is checked as well.
  return written == sizeof bytes ? S_OK : STG_E_MEDIUMFULL;
}

// The caller's extent is assigned only after the length and version checks, so a failed load
// leaves it unchanged.
HRESULT LoadExtent(IStream* stream, SIZEL& extent) {
  if (!stream) return E_POINTER;
  uint8_t bytes[12];
  ULONG read = 0;
  const HRESULT hr = stream->Read(bytes, sizeof bytes, &read);
  if (FAILED(hr)) return hr;
  if (read != sizeof bytes) return E_FAIL;  // a short stream
  uint32_t words[3];
  for (size_t i = 0; i < 3; ++i) {
    words[i] = 0;
    for (size_t b = 0; b < 4; ++b) words[i] |= static_cast<uint32_t>(bytes[i * 4 + b]) << (8 * b);
  }
  // Versions up to the current one are read with the same layout; a newer one is refused.
  if (words[0] > kExtentStreamVersion) return E_FAIL;
  extent.cx = static_cast<LONG>(words[1]);
  extent.cy = static_cast<LONG>(words[2]);
  return S_OK;
}

namespace {

HRESULT saveFrameExtent(qx::fwui::TControlFrame& frame, IStream* stream) {
  SIZEL extent{};
  frame.GetExtent(DVASPECT_CONTENT, &extent);
  return SaveExtent(stream, extent);
}

// The frame is resized only after a complete read; on failure it keeps the size it had.
HRESULT loadFrameExtent(qx::fwui::TControlFrame& frame, IStream* stream) {
  SIZEL extent{};
  const HRESULT hr = LoadExtent(stream, extent);
  if (FAILED(hr)) return hr;
  frame.SetExtent(DVASPECT_CONTENT, &extent);
  return S_OK;
}

// The 12 bytes are the three words SaveExtent writes; the two must change together.
HRESULT sizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  size->QuadPart = 12;
  return S_OK;
}

// Interfaces of the frame the controls do not offer: no events; the grid also no pages, class
// information or storage persistence.
bool refusedByAll(REFIID riid) {
  return riid == IID_IConnectionPointContainer;
}
// Only the grid's innerQuery asks this list. The editor asks refusedByAll alone, so its requests
// for these interfaces still reach QueryFrame.
bool refusedByGrid(REFIID riid) {
  return riid == IID_IPersistStorage || riid == IID_ISpecifyPropertyPages || riid == IID_IProvideClassInfo ||
         riid == IID_IProvideClassInfo2;
}

}  // namespace

// ---- CRigEditorGrid ----

CRigEditorGrid::CRigEditorGrid()
    : TControlFrame(CLSID_RigEditorGrid, IID_NULL, kGridExtent, kRigEditorMiscStatus),
      grid_(std::make_unique<CMachineGridWnd>()) {
  grid_->setObjectName(QStringLiteral("MachineGrid"));
}

CRigEditorGrid::~CRigEditorGrid() {
  // The window goes first, because WidgetDestroying still needs grid_. Called from this
  // destructor, the virtual call still reaches this class's override; from the base destructor it
  // would not.
  DestroyControlWidget();
  // The final notice is sent while the data and the grid still exist, and before the callback is
  // released.
  if (callback_) notify(E_MV_STATE_FINISH, nullptr);
  initial_.clear();
  initial_.shrink_to_fit();
  callback_.reset();
  toolBar_.Destroy();
  lists_ = CGridTypeLists();
  elements_.reset();
  models_.reset();
  grid_.reset();
}

HRESULT CRigEditorGrid::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // COM lets an outer object ask for IUnknown only, since it needs the one interface that keeps
  // the inner object's own identity.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CRigEditorGrid;
  if (!object) return E_OUTOFMEMORY;
  if (outer) {
    object->outer_ = outer;
    *ppv = &object->inner_;  // with the creation reference
    return S_OK;
  }
  // The object starts with one reference and the query adds the caller's. Release drops the first,
  // which also destroys the object when the query failed.
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

// Gets from an interface pointer to the implementing object, or null when p is null or belongs to
// another class.
CRigEditorGrid* CRigEditorGrid::from(IUnknown* p) {
  if (!p) return nullptr;
  void* raw = nullptr;
  if (FAILED(p->QueryInterface(IID_CRigEditorGrid, &raw)) || !raw) return nullptr;
  // innerQuery answers this id with the IRigEditorGrid pointer, so the cast must go back through
  // that interface. Casting the void pointer straight to the class could give a wrong address, as
  // the class has several bases.
  auto* grid = static_cast<CRigEditorGrid*>(static_cast<IRigEditorGrid*>(raw));
  grid->Release();  // the caller's reference keeps the object
  return grid;
}

HRESULT CRigEditorGrid::innerQuery(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  // When aggregated, IUnknown is answered by inner_ with its own AddRef; the other interfaces are
  // counted through the AddRef at the end.
  if (riid == IID_IUnknown && outer_) {
    inner_.AddRef();
    *ppv = &inner_;
    return S_OK;
  }
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IRigEditorGrid || riid == IID_CRigEditorGrid)
    p = static_cast<IRigEditorGrid*>(this);
  else if (!refusedByAll(riid) && !refusedByGrid(riid))
    p = QueryFrame(riid);
  *ppv = p;
  // The out pointer has already been set to null here, as COM requires for a refused interface.
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// Builds only the container window. The grid widget was made in the constructor and is moved in
// here, so its state outlasts a window that is destroyed and created again.
HRESULT CRigEditorGrid::CreateWidget(QWidget* parent, QWidget** widget) {
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("RigEditorGridWindow"));
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  // Qt hides a widget when its parent changes, hence the show() below.
  grid_->setParent(w);
  layout->addWidget(grid_.get());
  grid_->show();
  // The keys of the control (Tab, Page Up and Down, Enter, the arrows) go to the grid.
  w->setFocusProxy(grid_.get());
  *widget = w;
  return S_OK;
}

void CRigEditorGrid::WidgetDestroying() {
  // The grid lives as long as the control; only its window goes.
  grid_->hide();
  if (QWidget* w = ControlWidget()) w->setFocusProxy(nullptr);
  // Qt deletes children with their parent. Without this the grid would be deleted with the window
  // while grid_ still owns it.
  grid_->setParent(nullptr);
}

// The array is made on first request and the same one is handed out afterwards. A caller fills it
// and then calls Present, which fails if it was never requested.
HRESULT CRigEditorGrid::GetElementsArray(IElementArray** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!elements_) elements_ = CElementArray::create();
  return handOut(elements_, pp);
}

HRESULT CRigEditorGrid::GetTransducers(ITransModelArray** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  // Also made on first request; until then ActivateModels returns E_FAIL.
  if (!models_) models_ = CTransModelArray::createWithNone();
  return handOut(models_, pp);
}

HRESULT CRigEditorGrid::ActivateModels(LONG refill) {
  if (!models_) return E_FAIL;
  grid_->ActivateModels(models_.get(), refill != 0);
  return S_OK;
}

// Shows the current contents of the element array and makes them the new starting state. The steps
// are ordered: lists and models are ready before the grid attaches to the data.
HRESULT CRigEditorGrid::Present() {
  if (!elements_) return E_FAIL;
  if (FAILED(lists_.prepare())) return E_FAIL;
  // The result is ignored on purpose: it is E_FAIL when the transducer models were never
  // requested, and the grid is presented all the same.
  ActivateModels(0);
  // Undo records name positions in the data shown before, so they are dropped before the grid
  // attaches.
  grid_->undoStack().Clear();
  grid_->Attach(elements_.get(), this);
  // These bytes are the state UndoToInitial returns to; a later Present replaces them.
  MemStream s;
  if (writeElementArray(*elements_, s)) initial_ = s.detach();
  updateCommands();
  return S_OK;
}

HRESULT CRigEditorGrid::HideGroups(ULONG cols) { return grid_->HideGroups(cols); }
HRESULT CRigEditorGrid::CollapseGroups(ULONG cols) { return grid_->CollapseGroups(cols); }

HRESULT CRigEditorGrid::GetDevTemplate(IMachineTemplateME** pp) { return lists_.getTemplate(pp); }

HRESULT CRigEditorGrid::Undo() {
  grid_->Undo();
  return S_OK;
}

HRESULT CRigEditorGrid::Redo() {
  grid_->Redo();
  return S_OK;
}

// Returns to the data as of the last Present and fails if there was none. The step itself cannot
// be undone, since the undo stack is emptied.
HRESULT CRigEditorGrid::UndoToInitial() {
  if (initial_.empty() || !elements_) return E_FAIL;
  // The undo records name positions of the data being replaced.
  grid_->undoStack().Clear();
  MemStream s = MemStream::reader(initial_);
  // Reads into the existing array object, so pointers to it that callers hold still refer to the
  // array in use.
  if (!readElementArray(*elements_, s)) return E_FAIL;
  // The array's contents were replaced, so the grid has to attach to it again.
  grid_->Attach(elements_.get(), this);
  updateCommands();
  return S_OK;
}

// The namespace qualifier is needed: inside the class the plain name would find this member and
// not the free function.
HRESULT CRigEditorGrid::SaveConfig(IStorage* pStorage) { return rigeditor::SaveConfig(*grid_, pStorage); }
HRESULT CRigEditorGrid::LoadConfig(IStorage* pStorage) { return rigeditor::LoadConfig(*grid_, pStorage); }

HRESULT CRigEditorGrid::SetColumnWidth(ULONG column, int width) {
  // Column 0 is refused and the last valid column is COL_COLUMNS_COUNT - 1. For the width both
  // ends, 0 and kMaxColumnWidth, are allowed.
  if (column < 1 || column >= COL_COLUMNS_COUNT || width < 0 || width > kMaxColumnWidth) return E_FAIL;
  grid_->SetColumnWidth(column, width);
  return S_OK;
}

// Null turns the notifications off. The call may come from inside StateChanged, because notify
// holds its own reference to the receiver.
HRESULT CRigEditorGrid::SetCallback(IMachineCallback* pCallback) {
  callback_ = qx::ComPtr<IMachineCallback>(pCallback);
  return S_OK;
}

// These getters differ only in the list they name; all draw on lists_, which Present prepares.
HRESULT CRigEditorGrid::GetUnitTypes(INameIDArray** pp) { return lists_.getList(kUnitTypes, pp); }
HRESULT CRigEditorGrid::GetAverageTypes(INameIDArray** pp) { return lists_.getList(kAverageTypes, pp); }
HRESULT CRigEditorGrid::GetSyncTypes(INameIDArray** pp) { return lists_.getList(kSyncTypes, pp); }
HRESULT CRigEditorGrid::GetSpectrumWnds(INameIDArray** pp) { return lists_.getList(kSpectrumWindows, pp); }
HRESULT CRigEditorGrid::GetFilterTypes(INameIDArray** pp) { return lists_.getList(kFilterTypes, pp); }
HRESULT CRigEditorGrid::GetDirectionTypes(INameIDArray** pp) { return lists_.getList(kDirectionTypes, pp); }
HRESULT CRigEditorGrid::GetCentFreqArr(IDWordArray** pp) { return lists_.getCentralFrequencies(pp); }

HRESULT CRigEditorGrid::SetRegime(ULONG regime, LONG redrawNow) {
  grid_->SetRegime(regime, redrawNow != 0);
  // The regime can change which commands the grid allows, so the buttons are set again from the
  // grid's answers.
  updateCommands();
  return S_OK;
}

HRESULT CRigEditorGrid::OpenStorage(IStorage** pp) { return rigeditor::OpenStorage(pp); }

HRESULT CRigEditorGrid::SetCellsColor(ULONG kind, ULONG rgb) {
  grid_->SetCellsColor(kind, rgb);
  return S_OK;
}

HRESULT CRigEditorGrid::Refill() {
  // Before the first Present no data is attached; the call then does nothing and still returns
  // S_OK.
  if (grid_->attached()) grid_->Refill();
  return S_OK;
}

// S_FALSE is a success code, so SUCCEEDED() cannot tell a commit that did not happen; callers have
// to compare with S_OK.
HRESULT CRigEditorGrid::Commit() { return grid_->Commit() ? S_OK : S_FALSE; }

HRESULT CRigEditorGrid::DisableActions(ULONG actions) {
  grid_->DisableActions(actions);
  updateCommands();
  return S_OK;
}

HRESULT CRigEditorGrid::Load(IStream* pStm) { return loadFrameExtent(*this, pStm); }
HRESULT CRigEditorGrid::Save(IStream* pStm, BOOL) { return saveFrameExtent(*this, pStm); }
HRESULT CRigEditorGrid::GetSizeMax(ULARGE_INTEGER* pCbSize) { return sizeMax(pCbSize); }

LANGID CRigEditorGrid::language() const { return CLangStrings::instance().language(); }

// Reports a state to the receiver and, if it answers S_OK, clears the changed mark of the point or
// parameter concerned. Without a receiver nothing happens and the mark stays.
void CRigEditorGrid::notify(ULONG state, IDispatch* object) {
  if (!callback_) return;
  TWaitCursor wait;
  // Keeps the object alive during the call, even if the receiver makes its other owners let go of
  // it.
  qx::ComPtr<IDispatch> held(object);
  // The receiver may drop itself (SetCallback(null)) while it is called.
  qx::ComPtr<IMachineCallback> receiver = callback_;
  const HRESULT hr = receiver->StateChanged(state, object);
  // Only S_OK counts as accepted. S_FALSE is treated like a failure here: the changed mark stays
  // set.
  if (hr != S_OK || !object) return;
  if (state == E_MV_STATE_POINTCHANGED) {
    // The object arrives as a plain IDispatch, so the interface with SetChanged has to be queried;
    // an object that lacks it is left alone.
    qx::ComPtr<IPoint> point;
    if (SUCCEEDED(object->QueryInterface(IID_IPoint, point.put_void())) && point) point->SetChanged(0);
  } else if (state == E_MV_STATE_CTRLCHANGED) {
    qx::ComPtr<IParameter> parameter;
    if (SUCCEEDED(object->QueryInterface(IID_IParameter, parameter.put_void())) && parameter)
      parameter->SetChanged(0);
  }
}

void CRigEditorGrid::updateCommands() {
  // Callers such as Present may run before a toolbar exists.
  if (!toolBar_.toolBar()) return;
  // Walks the ids as numbers, so the commands from ID_ME_UNDO to ID_ME_DELETE must stay
  // consecutive, and a new one between them is included.
  for (int id = ID_ME_UNDO; id <= ID_ME_DELETE; ++id) toolBar_.EnableButton(id, grid_->CommandEnabled(id));
}

void CRigEditorGrid::setHint(const std::string& text) {
  // Without a frame the hint is dropped.
  if (frame_) frame_->SetHint(text);
}

// ---- Automation forms ----

HRESULT CRigEditorGrid::dGetElementsArray(IDispatch** pp) {
  // The d forms give the dispatch table signatures with general interface types. The typed method
  // does the work, so both routes lead to the same object.
  return outAsDispatch<IElementArray>(pp, [this](IElementArray** q) { return GetElementsArray(q); });
}
HRESULT CRigEditorGrid::dGetTransducers(IDispatch** pp) {
  return outAsDispatch<ITransModelArray>(pp, [this](ITransModelArray** q) { return GetTransducers(q); });
}
HRESULT CRigEditorGrid::dGetDevTemplate(IDispatch** pp) {
  return outAsDispatch<IMachineTemplateME>(pp, [this](IMachineTemplateME** q) { return GetDevTemplate(q); });
}
HRESULT CRigEditorGrid::dGetUnitTypes(IDispatch** pp) {
  return outAsDispatch<INameIDArray>(pp, [this](INameIDArray** q) { return GetUnitTypes(q); });
}
HRESULT CRigEditorGrid::dGetAverageTypes(IDispatch** pp) {
  return outAsDispatch<INameIDArray>(pp, [this](INameIDArray** q) { return GetAverageTypes(q); });
}
HRESULT CRigEditorGrid::dGetSyncTypes(IDispatch** pp) {
  return outAsDispatch<INameIDArray>(pp, [this](INameIDArray** q) { return GetSyncTypes(q); });
}
HRESULT CRigEditorGrid::dGetSpectrumWnds(IDispatch** pp) {
  return outAsDispatch<INameIDArray>(pp, [this](INameIDArray** q) { return GetSpectrumWnds(q); });
}
HRESULT CRigEditorGrid::dGetFilterTypes(IDispatch** pp) {
  return outAsDispatch<INameIDArray>(pp, [this](INameIDArray** q) { return GetFilterTypes(q); });
}
HRESULT CRigEditorGrid::dGetDirectionTypes(IDispatch** pp) {
  return outAsDispatch<INameIDArray>(pp, [this](INameIDArray** q) { return GetDirectionTypes(q); });
}
HRESULT CRigEditorGrid::dGetCentFreqArr(IDispatch** pp) {
  return outAsDispatch<IDWordArray>(pp, [this](IDWordArray** q) { return GetCentFreqArr(q); });
}
HRESULT CRigEditorGrid::dSaveConfig(IUnknown* storage) {
  qx::ComPtr<IStorage> s;
  // Null and an object that is not a storage both give E_FAIL. The queried reference is released
  // by s on return.
  if (!storage || FAILED(storage->QueryInterface(IID_IStorage, s.put_void()))) return E_FAIL;
  return SaveConfig(s.get());
}
HRESULT CRigEditorGrid::dLoadConfig(IUnknown* storage) {
  qx::ComPtr<IStorage> s;
  if (!storage || FAILED(storage->QueryInterface(IID_IStorage, s.put_void()))) return E_FAIL;
  return LoadConfig(s.get());
}
HRESULT CRigEditorGrid::dSetCallback(IDispatch* callback) {
  qx::ComPtr<IMachineCallback> c;
  // Null is allowed and reaches SetCallback, where it removes the receiver. A non-null object
  // without the interface is refused and the present receiver stays.
  if (callback && FAILED(callback->QueryInterface(IID_IMachineCallback, c.put_void()))) return E_INVALIDARG;
  return SetCallback(c.get());
}
HRESULT CRigEditorGrid::dOpenStorage(IUnknown** pp) {
  if (!pp) return E_POINTER;
  // An IStorage** does not convert to an IUnknown**, so a local takes the result. It starts as
  // null, and its reference passes to the caller.
  IStorage* s = nullptr;
  const HRESULT hr = OpenStorage(&s);
  *pp = s;
  return hr;
}

namespace {
using G = qx::DispBuilder<CRigEditorGrid>;
// Clients may store these numbers when they are built, so an existing id must keep its method. The
// numbers need not be continuous: 26 is followed by 31. The d forms are published under the names
// of the typed methods.
constexpr auto kGridDispTable = qx::makeDispTable<CRigEditorGrid>(
    G::method<&CRigEditorGrid::dGetElementsArray>(u"GetElementsArray", 3),
    G::method<&CRigEditorGrid::dGetTransducers>(u"GetTransducers", 4),
    G::method<&CRigEditorGrid::ActivateModels>(u"ActivateModels", 5),
    G::method<&CRigEditorGrid::Present>(u"Present", 6), G::method<&CRigEditorGrid::HideGroups>(u"HideGroups", 7),
    G::method<&CRigEditorGrid::CollapseGroups>(u"CollapseGroups", 8),
    G::method<&CRigEditorGrid::dGetDevTemplate>(u"GetDevTemplate", 9), G::method<&CRigEditorGrid::Undo>(u"Undo", 10),
    G::method<&CRigEditorGrid::UndoToInitial>(u"UndoToInitial", 11), G::method<&CRigEditorGrid::Redo>(u"Redo", 12),
    G::method<&CRigEditorGrid::dSaveConfig>(u"SaveConfig", 13),
    G::method<&CRigEditorGrid::dLoadConfig>(u"LoadConfig", 14),
    G::method<&CRigEditorGrid::SetColumnWidth>(u"SetColumnWidth", 15),
    G::method<&CRigEditorGrid::dSetCallback>(u"SetCallback", 16),
    G::method<&CRigEditorGrid::dGetUnitTypes>(u"GetUnitTypes", 17),
    G::method<&CRigEditorGrid::dGetAverageTypes>(u"GetAverageTypes", 18),
    G::method<&CRigEditorGrid::dGetSyncTypes>(u"GetSyncTypes", 19),
    G::method<&CRigEditorGrid::dGetSpectrumWnds>(u"GetSpectrumWnds", 20),
    G::method<&CRigEditorGrid::dGetFilterTypes>(u"GetFilterTypes", 21),
    G::method<&CRigEditorGrid::dGetDirectionTypes>(u"GetDirectionTypes", 22),
    G::method<&CRigEditorGrid::dGetCentFreqArr>(u"GetCentFreqArr", 23),
    G::method<&CRigEditorGrid::SetRegime>(u"SetRegime", 24),
    G::method<&CRigEditorGrid::dOpenStorage>(u"OpenStorage", 25),
    G::method<&CRigEditorGrid::SetCellsColor>(u"SetCellsColor", 26), G::method<&CRigEditorGrid::Refill>(u"Refill", 31),
    G::method<&CRigEditorGrid::Commit>(u"Commit", 32),
    G::method<&CRigEditorGrid::DisableActions>(u"DisableActions", 33));
}  // namespace

qx::DispTable<CRigEditorGrid> CRigEditorGrid::dispTable() { return kGridDispTable; }

// ---- CRigEditor ----

CRigEditor::CRigEditor(bool pcx45)
    : TControlFrame(pcx45 ? CLSID_RigEditor45 : CLSID_RigEditor, IID_NULL, kEditorExtent, kRigEditorMiscStatus),
      frame_(pcx45) {}

// The window must go while frame_ still exists, since WidgetDestroying passes the event to it;
// members are destroyed right after this body.
CRigEditor::~CRigEditor() { DestroyControlWidget(); }

// Takes the same steps as the grid's create. One class serves two class ids: pcx45 selects the id
// in the constructor and is handed on to frame_.
HRESULT CRigEditor::create(bool pcx45, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CRigEditor(pcx45);
  if (!object) return E_OUTOFMEMORY;
  if (outer) {
    object->outer_ = outer;
    *ppv = &object->inner_;  // with the creation reference
    return S_OK;
  }
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

// The class table needs creation functions without the flag, so these two fix it.
HRESULT CRigEditor::createGeneral(IUnknown* outer, REFIID riid, void** ppv) { return create(false, outer, riid, ppv); }
HRESULT CRigEditor::createPcx45(IUnknown* outer, REFIID riid, void** ppv) { return create(true, outer, riid, ppv); }

// Unlike the grid, this control answers ISupportErrorInfo itself and refuses only the connection
// points, so storage persistence, property pages and class information can come from the frame.
HRESULT CRigEditor::innerQuery(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  if (riid == IID_IUnknown && outer_) {
    inner_.AddRef();
    *ppv = &inner_;
    return S_OK;
  }
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IRigEditor)
    p = static_cast<IRigEditor*>(this);
  else if (riid == IID_ISupportErrorInfo)
    p = static_cast<ISupportErrorInfo*>(this);
  else if (!refusedByAll(riid))
    p = QueryFrame(riid);
  *ppv = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

HRESULT CRigEditor::CreateWidget(QWidget* parent, QWidget** widget) { return frame_.CreateWindow(parent, widget); }
void CRigEditor::WidgetDestroying() { frame_.WindowDestroying(); }

HRESULT CRigEditor::SetLanguage(USHORT langId) {
  // The strings are one shared instance, which the grid's language() reads too, so the choice is
  // not limited to this control.
  CLangStrings::instance().SetLanguage(langId);
  return S_OK;
}

HRESULT CRigEditor::CreateToolbar(LONG smallIcons, LONG showTexts) { return frame_.CreateToolbar(smallIcons, showTexts); }
HRESULT CRigEditor::GetGrid(IRigEditorGrid** pp) { return frame_.GetGrid(pp); }

HRESULT CRigEditor::SetName(BSTR name) {
  // SysStringLen reads the length stored with the BSTR, so embedded zeros are kept. A null BSTR
  // stands for the empty string and must not reach the u16string constructor.
  return frame_.SetName(name ? std::u16string(name, SysStringLen(name)) : std::u16string());
}

HRESULT CRigEditor::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_IRigEditor ? S_OK : S_FALSE; }

// Callers ask here for the default event interface. The controls offer no events, so the answer is
// the null id and a failure.
HRESULT CRigEditor::GetGUID(DWORD, GUID* pGUID) {
  if (!pGUID) return E_POINTER;
  *pGUID = IID_NULL;
  return E_FAIL;
}

HRESULT CRigEditor::Load(IStream* pStm) { return loadFrameExtent(*this, pStm); }
HRESULT CRigEditor::Save(IStream* pStm, BOOL) { return saveFrameExtent(*this, pStm); }
HRESULT CRigEditor::GetSizeMax(ULARGE_INTEGER* pCbSize) { return sizeMax(pCbSize); }

// The stream inside the storage holds the same 12 bytes as the plain stream form, under the name
// that Save(IStorage*) uses. OpenStream requires exclusive sharing.
HRESULT CRigEditor::Load(IStorage* pStg) {
  if (!pStg) return E_POINTER;
  qx::ComPtr<IStream> s;
  const HRESULT hr = pStg->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put());
  if (FAILED(hr)) return hr;
  return loadFrameExtent(*this, s.get());
}

HRESULT CRigEditor::Save(IStorage* pStg, BOOL) {
  if (!pStg) return E_POINTER;
  qx::ComPtr<IStream> s;
  // STGM_CREATE replaces a stream left by an earlier save; without it a second save into the same
  // storage would fail because the name exists.
  const HRESULT hr =
      pStg->CreateStream(u"Contents", STGM_WRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, s.put());
  if (FAILED(hr)) return hr;
  // Only the stream is written here; committing the storage is left to the caller.
  return saveFrameExtent(*this, s.get());
}

HRESULT CRigEditor::dGetGrid(IDispatch** pp) {
  return outAsDispatch<IRigEditorGrid>(pp, [this](IRigEditorGrid** q) { return GetGrid(q); });
}

namespace {
using E = qx::DispBuilder<CRigEditor>;
// As in the grid's table, the ids are fixed for clients. GetGrid goes through its d form because
// the typed one returns an IRigEditorGrid pointer.
constexpr auto kEditorDispTable = qx::makeDispTable<CRigEditor>(
    E::method<&CRigEditor::SetLanguage>(u"SetLanguage", 1), E::method<&CRigEditor::CreateToolbar>(u"CreateToolbar", 2),
    E::method<&CRigEditor::dGetGrid>(u"GetGrid", 3), E::method<&CRigEditor::SetName>(u"SetName", 4));
}  // namespace

qx::DispTable<CRigEditor> CRigEditor::dispTable() { return kEditorDispTable; }

}  // namespace rigeditor
