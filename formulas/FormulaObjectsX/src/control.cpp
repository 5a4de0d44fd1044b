/*
 * Hosts the formula editor as an ActiveX control on a Qt window: it builds the grid, hint panel
 * and tool bar around one editing model, and registers the class with the server. Initialize needs
 * an existing window and state_ 0; it fills the model first, then creates the child widgets, and
 * sets state_ to 1 (read-only) or 2 (editing) at the end. Any failure on the way, Finalize, or the
 * loss of the window goes through reset, which returns to state 0. The grid calls back for
 * dialogs, messages and error texts. Persistence stores just a version and the control's extent.
 */
#include "control.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

#include <new>

#include "parts.h"
#include "qx/bytes.h"
#include "qx/resource.h"
#include "qx/ui/messagebox.h"
#include "texts.h"

namespace formulas {

namespace {

// Raised by the constructor and lowered at the end of the destructor; the server table reads it
// through liveObjects.
std::atomic<LONG> gLive{0};
// Shared by all controls in the process: each Initialize overwrites it, so the dialogs of every
// control use the language given last.
std::atomic<LANGID> gLanguage{1049};

// The natural extent (400 x 300 pixels at 96 dpi) in HIMETRIC units.
constexpr SIZEL kFormulaExtent{10583, 7938};
// Three four-byte values: version at offset 0, width at 4, height at 8. Load and Save must keep
// the same offsets.
constexpr ULONG kContentsBytes = 12;
const char16_t kContents[] = u"Contents";

}  // namespace

// The control window: it paints nothing itself but the button face, lays the children out on
// every size change and hands the focus to the grid.
class CFormulaObjectsXWnd final : public QWidget {
 public:
  CFormulaObjectsXWnd(QWidget* parent, CCalcObjectsXMgr* control) : QWidget(parent), control_(control) {
    setObjectName(QStringLiteral("FormulaObjectsXWnd"));
    setAutoFillBackground(true);
    QPalette p = palette();
    // Automatic background filling paints with the Window role, so the button colour is copied
    // into that role.
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    setPalette(p);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // A minimized window has no useful client area; the children keep their places until the next
    // real size change.
    if (!isMinimized()) control_->Layout();
  }

 private:
  // Not owned; the control's destructor destroys the window before the control's own members go.
  CCalcObjectsXMgr* control_;
};

LANGID editorLanguage() noexcept { return gLanguage.load(); }
LONG liveObjects() noexcept { return gLive.load(); }

CCalcObjectsXMgr::CCalcObjectsXMgr()
    : TControlFrame(CLSID_FormulaObjectsX, GUID_NULL, kFormulaExtent, kFormulaMiscStatus), model_(controlResources()) {
  gLive.fetch_add(1);
}

// The children and the model go first, under the lock. The inner block ends the guard there, so
// the lock is not held while the window is destroyed.
CCalcObjectsXMgr::~CCalcObjectsXMgr() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    reset();
  }
  DestroyControlWidget();
  gLive.fetch_sub(1);
}

HRESULT CCalcObjectsXMgr::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CCalcObjectsXMgr;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  // Drops the creating reference. After a successful query the caller's reference keeps the object
  // alive; after a failed one this call deletes it.
  object->Release();
  return hr;
}

// IUnknown always yields the same pointer, as COM identity demands. The tool bar property
// interface shares that pointer too, so its methods must come first in IFormulaObjectsX_Mgr.
// Interfaces not listed here are left to the frame, and *ppv is null when nobody knows them.
HRESULT CCalcObjectsXMgr::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IFormulaObjectsX_Mgr ||
      riid == IID_IZeltCommon_UI_ToolBarButtonsProp)
    p = static_cast<IFormulaObjectsX_Mgr*>(this);
  else if (riid == IID_ISupportErrorInfo)
    p = static_cast<ISupportErrorInfo*>(this);
  else
    p = QueryFrame(riid);
  *ppv = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CCalcObjectsXMgr::Release() {
  // The count is kept in a local because the object may be gone by the return. Acquire-release
  // ordering makes the other threads' last writes visible to the thread that deletes.
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

HRESULT CCalcObjectsXMgr::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IFormulaObjectsX_Mgr ? S_OK : S_FALSE;
}

// ---- The window ----

HRESULT CCalcObjectsXMgr::CreateWidget(QWidget* parent, QWidget** widget) {
  auto* w = new (std::nothrow) CFormulaObjectsXWnd(parent, this);
  if (!w) return E_OUTOFMEMORY;
  *widget = w;
  return S_OK;
}

void CCalcObjectsXMgr::WidgetDestroying() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Leaves state_ at 0, so Initialize can run again once there is a new window.
  reset();
}

QWidget* CCalcObjectsXMgr::HintPanel() const { return hint_.data(); }
QWidget* CCalcObjectsXMgr::ToolBar() const { return toolBar_ ? toolBar_->ReBar() : nullptr; }

ICommandStateSink* CCalcObjectsXMgr::GetCommandSink() { return toolBar_.get(); }
IHintSink* CCalcObjectsXMgr::GetHintSink() { return hint_.data(); }

// Places the children for the current client area; does nothing before Initialize has set state_.
// While an error is displayed only the icon and the text are placed.
void CCalcObjectsXMgr::Layout() {
  QWidget* w = ControlWidget();
  if (!w || state_ == 0) return;
  const QRect client = w->rect();
  if (errorShown_) {
    if (errorIcon_) errorIcon_->setGeometry(client.left(), client.top(), kErrorIconSize, kErrorIconSize);
    if (errorText_)
      errorText_->setGeometry(QRect(QPoint(client.left() + 68, client.top() + 20), client.bottomRight()));
    return;
  }
  const int bar = toolBar_ ? toolBar_->Resize(client.width()) : 0;
  // The gap of 20 exists only below a real bar: a bar height of 30 starts the grid at 50, a height
  // of 0 or no tool bar starts it at 0.
  const int top = bar != 0 ? bar + 20 : 0;
  int bottom = client.height();
  if (hint_) {
    hint_->setGeometry(0, client.height() - kHintPanelHeight, client.width(), kHintPanelHeight);
    bottom -= kHintPanelHeight;
  }
  // In a window too low for bar and hint panel the difference turns negative; the grid then gets
  // height 0.
  if (grid_) grid_->setGeometry(0, top, client.width(), std::max(0, bottom - top));
}

// Returns the control to its uninitialized state. It may run repeatedly and on a half-built
// control, so it relies on the widget members turning null when their widgets are deleted. The
// grid is reset while the model still holds its data, and the model is cleared last. messageOff_
// is left alone.
void CCalcObjectsXMgr::reset() {
  if (grid_) grid_->Reset();
  treeRoot_.reset();
  module_ = nullptr;
  delete grid_.data();
  delete errorIcon_.data();
  delete errorText_.data();
  if (toolBar_) toolBar_->Destroy();
  toolBar_.reset();
  delete hint_.data();
  model_.Clear();
  errorShown_ = false;
  editable_ = false;
  state_ = 0;
}

// ---- IFormulaObjectsX_Mgr ----

HRESULT CCalcObjectsXMgr::put_BtnTextStyle(ULONG) {
  // The four button property methods store nothing: they answer E_NOTIMPL while editing and E_FAIL
  // in the other states, and leave the output pointers untouched.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return state_ == 2 ? E_NOTIMPL : E_FAIL;
}
HRESULT CCalcObjectsXMgr::get_BtnTextStyle(ULONG*) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return state_ == 2 ? E_NOTIMPL : E_FAIL;
}
HRESULT CCalcObjectsXMgr::put_BtnImageSize(VARIANT_BOOL) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return state_ == 2 ? E_NOTIMPL : E_FAIL;
}
HRESULT CCalcObjectsXMgr::get_BtnImageSize(VARIANT_BOOL*) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return state_ == 2 ? E_NOTIMPL : E_FAIL;
}

HRESULT CCalcObjectsXMgr::Initialize(LONG enMode, IUnknown* pParamsArrayUnk, IUnknown* pUnitTypeGroupsUnk,
                                     IUnknown* pObjectTreeNodeUnk, IUnknown*, LONG_PTR lhDllRes, LONG lLangID) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  QWidget* window = ControlWidget();
  // A second call is refused until Finalize has brought state_ back to 0.
  if (!window || state_ != 0) return E_FAIL;
  reset();
  const auto language = static_cast<LANGID>(lLangID);
  gLanguage.store(language);
  HRESULT hr = model_.Init(enMode, pParamsArrayUnk, pUnitTypeGroupsUnk, pObjectTreeNodeUnk, language);
  // The model returns S_FALSE for a refused parameter, which a caller testing with FAILED would
  // take for success; it becomes E_INVALIDARG here.
  if (hr != S_OK) {
    reset();
    return FAILED(hr) ? hr : E_INVALIDARG;
  }
  editable_ = enMode != 0;
  module_ = reinterpret_cast<HMODULE>(lhDllRes);
  auto* grid = new CFormulaGrid(window);
  grid->setLanguage(language);
  grid->Attach(this);
  grid->show();
  grid_ = grid;
  window->setFocusProxy(grid);
  auto* hint = new CFormulaHintPanel(window);
  hint->show();
  hint_ = hint;
  if (editable_) {
    toolBar_ = std::make_unique<CFormulaToolBar>();
    // The command callback holds a guarded pointer, so a command that arrives after the grid was
    // deleted is dropped.
    QPointer<CFormulaGrid> target = grid;
    // A tool bar that cannot be created is not fatal: it is dropped, Layout counts its height as
    // 0, and editing goes on without it.
    if (!toolBar_->Create(window, [target](int id) {
          if (target) target->OnCommand(id);
        }, controlResources(), language))
      toolBar_.reset();
    // Kept only for editing; without it ChooseDataSource opens no dialog.
    if (pObjectTreeNodeUnk) treeRoot_ = qx::ComPtr<IUnknown>(pObjectTreeNodeUnk);
  }
  hr = grid->Initialize(pUnitTypeGroupsUnk, editable_, module_);
  // S_FALSE counts as a failure here as well and is reported as E_FAIL, after everything built so
  // far is torn down.
  if (FAILED(hr) || hr == S_FALSE) {
    reset();
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The error icon and text are made in advance and stay hidden until showErrorDisplay swaps them
  // in for the editor.
  auto* icon = new QLabel(window);
  icon->setObjectName(QStringLiteral("ErrorIcon"));
  icon->setAlignment(Qt::AlignCenter);
  icon->hide();
  errorIcon_ = icon;
  auto* text = new QLabel(window);
  text->setObjectName(QStringLiteral("ErrorText"));
  text->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setWordWrap(true);
  text->hide();
  errorText_ = text;
  // Must precede Layout, which returns at once while state_ is 0.
  state_ = editable_ ? 2 : 1;
  Layout();
  return S_OK;
}

// The entry for automation callers, bound to the name Initialize in the dispatch table. The module
// handle arrives as a 64-bit integer and is cast to pointer size.
HRESULT CCalcObjectsXMgr::dInitialize(LONG mode, IUnknown* params, IUnknown* groups, IUnknown* tree,
                                      IUnknown* selector, LONGLONG module, LONG language) {
  return Initialize(mode, params, groups, tree, selector, static_cast<LONG_PTR>(module), language);
}

HRESULT CCalcObjectsXMgr::IsDirtyMgr() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (state_ == 0) return S_FALSE;
  // Only S_OK means changed; an unchanged model and a failing one both come out as S_FALSE.
  return model_.IsDirty() == S_OK ? S_OK : S_FALSE;
}

// Takes no lasting lock: it asks the grid to finish the edit in progress, and answers E_ABORT when
// the grid cannot. With the error display up, or with no grid, there is nothing to finish and the
// answer is S_OK.
HRESULT CCalcObjectsXMgr::Lock() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (state_ != 2) return E_FAIL;
  if (errorShown_) return S_OK;
  if (!grid_) return S_OK;
  return grid_->FinishEditing() ? S_OK : E_ABORT;
}

HRESULT CCalcObjectsXMgr::Unlock() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Lock leaves nothing to release, so this only reports whether the control is in editing state.
  return state_ == 2 ? S_OK : E_FAIL;
}

// Succeeds on an uninitialized control too, so it can be called more than once.
HRESULT CCalcObjectsXMgr::Finalize() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (state_ != 0) reset();
  return S_OK;
}

// ---- The editor site ----

bool CCalcObjectsXMgr::EditFormulaText(const QString& text) {
  // In read-only mode the same dialog opens with editing off. The result is true however the
  // dialog ends.
  CFormulaTextDialog dialog(ControlWidget(), grid_.data(), editable_, text, editorLanguage());
  runFormulaDialog(dialog);
  return true;
}

bool CCalcObjectsXMgr::ChooseDataSource() {
  if (!treeRoot_) return true;
  CDataSourceDlg dialog(ControlWidget(), this, treeRoot_.get(), module_, editorLanguage());
  // The dialog runs only if Open succeeded in preparing it.
  if (dialog.Open()) dialog.exec();
  return true;
}

// Kind 1 is a warning in a message box, after which editing continues. Any other kind replaces the
// whole editor with the error display.
bool CCalcObjectsXMgr::ShowMessage(int kind, const QString& text) {
  if (kind == 1) {
    // A warning raised while another is still on screen is dropped, not queued; the same happens
    // to all later ones once the user has ticked the check box.
    if (messageOff_ || messageOpen_) return true;
    messageOpen_ = true;
    qx::ui::MessageBoxOptions o;
    o.caption = editorText(170, editorLanguage()).toStdU16String();
    o.text = text.toStdU16String();
    o.icon = qx::ui::MessageBoxIcon::Warning;
    o.checkBoxText = editorText(171, editorLanguage()).toStdU16String();
    bool checked = false;
    QWidget* owner = QApplication::activeWindow();
    qx::ui::showMessageBox(o, owner ? owner : ControlWidget(), &checked);
    messageOpen_ = false;
    // Only ever set, never cleared by reset, so the choice outlasts Finalize and a new Initialize
    // of the same control.
    if (checked) messageOff_ = true;
    return true;
  }
  showErrorDisplay(text);
  return true;
}

// Hides the editor's parts and shows the text in their place. Only reset clears errorShown_, so
// the display stays until the control is finalized or its window goes.
void CCalcObjectsXMgr::showErrorDisplay(const QString& text) {
  errorShown_ = true;
  if (!hint_ || !grid_ || !errorIcon_ || !errorText_) return;
  if (toolBar_) toolBar_->Show(false);
  grid_->hide();
  hint_->hide();
  const QIcon warning = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
  errorIcon_->setPixmap(warning.pixmap(32, 32));
  errorText_->setText(text);
  errorIcon_->show();
  errorText_->show();
  // With errorShown_ already set, this takes the error branch and places the icon and text.
  Layout();
}

bool CCalcObjectsXMgr::GetErrorText(HRESULT hr, QString& text) {
  DWORD code = static_cast<DWORD>(hr);
  // Codes of this facility are looked up by their low 16 bits, for example 0x80080005 as 5; other
  // codes are passed whole.
  if (HRESULT_FACILITY(hr) == FACILITY_WINDOWS) code = HRESULT_CODE(hr);
  LPWSTR buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of a pointer to the pointer. IGNORE_INSERTS keeps placeholders such
  // as %1 as they are, since no arguments are supplied.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (n == 0 || !buffer) return false;
  // Copies the text before the buffer is freed; trimming removes the line break that system
  // messages end with.
  text = QString::fromUtf16(buffer, static_cast<qsizetype>(n)).trimmed();
  LocalFree(buffer);
  return true;
}

// ---- Persistence ----

HRESULT CCalcObjectsXMgr::Load(IStream* pStm) {
  if (!pStm) return E_POINTER;
  BYTE b[kContentsBytes] = {};
  ULONG read = 0;
  HRESULT hr = pStm->Read(b, kContentsBytes, &read);
  if (FAILED(hr)) return hr;
  // A stream may deliver fewer bytes without failing, so the count is checked separately.
  if (read != kContentsBytes) return E_FAIL;
  // Data with a higher version number is refused; lower ones are read with the same layout.
  if (qx::getU32(b) > kContentsVersion) return E_FAIL;
  SIZEL extent{static_cast<LONG>(qx::getU32(b + 4)), static_cast<LONG>(qx::getU32(b + 8))};
  return SetExtent(DVASPECT_CONTENT, &extent);
}

HRESULT CCalcObjectsXMgr::Save(IStream* pStm, BOOL) {
  if (!pStm) return E_POINTER;
  SIZEL extent{};
  GetExtent(DVASPECT_CONTENT, &extent);
  BYTE b[kContentsBytes] = {};
  qx::putU32(b, kContentsVersion);
  qx::putU32(b + 4, static_cast<ULONG>(extent.cx));
  qx::putU32(b + 8, static_cast<ULONG>(extent.cy));
  ULONG written = 0;
  const HRESULT hr = pStm->Write(b, kContentsBytes, &written);
  if (FAILED(hr)) return hr;
  // A short write without an error code is reported as a full medium.
  return written == kContentsBytes ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT CCalcObjectsXMgr::GetSizeMax(ULARGE_INTEGER* pCbSize) {
  if (!pCbSize) return E_POINTER;
  pCbSize->QuadPart = kContentsBytes;
  return S_OK;
}

HRESULT CCalcObjectsXMgr::InitNew() {
  // A copy, because SetExtent takes a pointer to a non-constant size.
  SIZEL extent = kFormulaExtent;
  return SetExtent(DVASPECT_CONTENT, &extent);
}

HRESULT CCalcObjectsXMgr::InitNew(IStorage* pStg) { return pStg ? InitNew() : E_POINTER; }

HRESULT CCalcObjectsXMgr::Load(IStorage* pStg) {
  if (!pStg) return E_POINTER;
  qx::ComPtr<IStream> stream;
  // Compound files require exclusive sharing for the streams inside a storage.
  const HRESULT hr = pStg->OpenStream(kContents, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put());
  if (FAILED(hr)) return hr;
  return Load(stream.get());
}

HRESULT CCalcObjectsXMgr::Save(IStorage* pStg, BOOL) {
  if (!pStg) return E_POINTER;
  qx::ComPtr<IStream> stream;
  // STGM_CREATE replaces a stream of that name left by an earlier save.
  const HRESULT hr =
      pStg->CreateStream(kContents, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  return Save(stream.get(), TRUE);
}

// ---- Class table ----

namespace {

using D = qx::DispBuilder<CCalcObjectsXMgr>;
// The setter and getter of a property share one dispatch id, and the call type tells them apart.
// Initialize leads to dInitialize and IsDirty to IsDirtyMgr, so the public names differ from the
// method names.
constexpr auto kFormulaDispTable = qx::makeDispTable<CCalcObjectsXMgr>(
    D::put<&CCalcObjectsXMgr::put_BtnTextStyle>(u"BtnTextStyle", 0x60020000),
    D::get<&CCalcObjectsXMgr::get_BtnTextStyle>(u"BtnTextStyle", 0x60020000),
    D::put<&CCalcObjectsXMgr::put_BtnImageSize>(u"BtnImageSize", 0x60020002).args(qx::arg(VT_BOOL)),
    D::get<&CCalcObjectsXMgr::get_BtnImageSize>(u"BtnImageSize", 0x60020002).returns(VT_BOOL),
    D::method<&CCalcObjectsXMgr::dInitialize>(u"Initialize", 0x60030000)
        .args(qx::arg(), qx::arg(), qx::arg(), qx::arg(), qx::arg(), qx::arg(), qx::arg()),
    D::method<&CCalcObjectsXMgr::IsDirtyMgr>(u"IsDirty", 0x60030001),
    D::method<&CCalcObjectsXMgr::Lock>(u"Lock", 0x60030002),
    D::method<&CCalcObjectsXMgr::Unlock>(u"Unlock", 0x60030003),
    D::method<&CCalcObjectsXMgr::Finalize>(u"Finalize", 0x60030004));

const qx::ServerControl kFormulaControl{.toolboxBitmap = 103, .miscStatus = kFormulaMiscStatus, .version = u"1.0"};

// {3F6E4576-933C-41FA-BCFA-AD03AFCF252C}: the library's AppID.
DEFINE_GUID(APPID_FormulaObjectsX, 0x3F6E4576, 0x933C, 0x41FA, 0xBC, 0xFA, 0xAD, 0x03, 0xAF, 0xCF, 0x25, 0x2C);
// {7E533FFF-580D-40ED-9B5C-2561747F68A2}: FormulaObjectsXLib.
DEFINE_GUID(LIBID_FormulaObjectsXLib, 0x7E533FFF, 0x580D, 0x40ED, 0x9B, 0x5C, 0x25, 0x61, 0x74, 0x7F, 0x68, 0xA2);

// Ties the class id and both program ids to create, through which the server makes instances.
const qx::ServerClass kClasses[] = {
    {&CLSID_FormulaObjectsX, u"FormulaObjectsX.CalcObjectsXMgr.1", u"FormulaObjectsX.CalcObjectsXMgr",
     u"FormulaObjectsX Class", u"Apartment", &CCalcObjectsXMgr::create, nullptr, &kFormulaControl},
};

const qx::ServerInfo kInfo{
    .appId = &APPID_FormulaObjectsX,
    .appIdName = u"FormulaObjectsX",
    .moduleName = u"FormulaObjectsX.DLL",
    .typeLibId = &LIBID_FormulaObjectsXLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"FormulaObjectsXLib 1.0 Type Library",
    .programmable = true,
    .liveObjects = &liveObjects,
};

}  // namespace

qx::DispTable<CCalcObjectsXMgr> CCalcObjectsXMgr::dispTable() { return kFormulaDispTable; }

std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

}  // namespace formulas
