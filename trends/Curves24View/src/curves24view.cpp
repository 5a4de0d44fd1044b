/*
 * Shows and edits where a segment keeps its trend folders, and displays a machine's archive curves
 * in an embedded COM control. The segment editor stores two folders as one text in the segment's
 * user properties; the machine page finds that segment from its own node, takes the second folder
 * and hands it to the control. Two further images survive the page: the control's storage, kept
 * with the segment, and its view settings, kept in the current user's registry. Both are compound
 * files built on memory, so each has to be closed before its bytes are copied out. Setup and
 * teardown of the control therefore follow a strict order, set by ConfigureArchiveControl and
 * FormDestroy.
 */
#include "curves24view.h"

#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ArvRegistry/ArvRegistry.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/connpt.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/viewerreport.h"
#include "qxfwui/waitcursor.h"

namespace curves24 {
namespace {

constexpr const char* kClassUnit = "Trend24Viewer_class";
constexpr const char* kFormUnit = "Trend24ViewerMachine_frm";

// The line is a number fixed at the call, so the report tells which step of the form failed.
HRESULT FormReport(HRESULT hr, int line) { return ReportHResultError(hr, kFormUnit, line); }

// The registry object on the product's key of the current user, with the access.
qx::ComPtr<IArvRegistry> WorkKey(DWORD access, int createLine) {
  // The three steps report as createLine, createLine + 1 and createLine + 2, so a caller that
  // passes 211 gets 211, 212 or 213. An empty pointer means the failure has already been reported
  // and the caller can simply return.
  qx::ComPtr<IArvRegistry> key;
  HRESULT hr = Present(
      CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, key.put_void()), key);
  if (FAILED(hr)) return FormReport(hr, createLine), qx::ComPtr<IArvRegistry>();
  if (FAILED(hr = key->OpenCurrentUser())) return FormReport(hr, createLine + 1), qx::ComPtr<IArvRegistry>();
  if (FAILED(hr = key->SetAccess(access))) return FormReport(hr, createLine + 2), qx::ComPtr<IArvRegistry>();
  return key;
}

LANGID ResourceLanguage() { return TResLoader().Language(); }

}  // namespace

// ---- Helpers ----

DataSourcePaths SplitDataSource(const QString& text) {
  // A text holding this character gives two empty paths, which the machine page treats as no data
  // source.
  if (text.contains(QChar(0x07))) return {};
  // The order is the one SaveData writes, blackbox first. A text with no separator gives an empty
  // second path, because value() answers an empty string past the end; parts after the second are
  // dropped.
  const QStringList parts = text.split(QChar(0x08));
  return {parts.value(0), parts.value(1)};
}

// Blank text is accepted and gives an empty folder. On a false result the folder is empty too, so
// old contents of the output cannot be mistaken for an answer. Existence on disk is not checked.
bool NormalizeFolder(const QString& text, QString& folder) {
  folder.clear();
  const QString t = text.trimmed();
  if (t.isEmpty()) return true;
  // Refusing control characters also keeps 0x07 and 0x08 out of a path. SplitDataSource gives both
  // a meaning, so one inside a folder name would spoil the stored pair.
  for (QChar c : t)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  const std::filesystem::path p(t.toStdU16String());
  if (!p.is_absolute()) return false;
  // Dots are resolved on the text alone, without following links. With POSIX paths "/data/a/../b/"
  // becomes "/data/b/", and the loop below then cuts it to "/data/b"; the size test keeps the root
  // "/" from becoming empty.
  std::u16string normal = p.lexically_normal().u16string();
  while (normal.size() > 1 && normal.back() == u'/') normal.pop_back();
  folder = QString::fromStdU16String(normal);
  return true;
}

// Reads the number at the start of the text and ignores what follows it: " 12 North" gives 12.
// Null, an empty text, or a sign such as in "-5" fails, and on failure id keeps the value the
// caller put there.
HRESULT ParseMachineId(const char16_t* text, int& id) {
  if (!text) return E_FAIL;
  const char16_t* c = text;
  while (*c == u' ' || (*c >= u'\t' && *c <= u'\r')) ++c;
  if (*c < u'0' || *c > u'9') return E_FAIL;
  // A number beyond 32 bits would wrap onto another machine's number: it is none.
  uint64_t v = 0;
  for (; *c >= u'0' && *c <= u'9'; ++c) {
    v = v * 10 + static_cast<uint32_t>(*c - u'0');
    // Testing after each digit keeps v at ten times the 32-bit limit plus nine at most, so the
    // 64-bit sum cannot overflow however long the digits run.
    if (v > 0xFFFFFFFFull) return E_FAIL;
  }
  // Numbers above 2147483647 keep their 32 bits and turn negative: 4294967295 gives -1.
  id = static_cast<int>(static_cast<uint32_t>(v));
  return S_OK;
}

HRESULT EnsureServiceRunning(const char16_t*) { return S_FALSE; }

// ---- Error sink ----

std::u16string T24VEventHandler::MessageText(BSTR bsError, int iErrorCode) {
  // Just the low 16 bits are looked up, so 0x80070005 is looked up as 5.
  const wstrclass::wstring head = FormatHResultText(static_cast<HRESULT>(static_cast<unsigned>(iErrorCode) & 0xFFFF));
  std::u16string text = head.data() ? std::u16string(head.data()) : std::u16string();
  text += u"\r\n\r\n";
  // The length comes from the BSTR itself, so the text is taken whole even if it contains a null
  // character. A null BSTR leaves the system text and the blank line.
  if (bsError) text.append(bsError, SysStringLen(bsError));
  return text;
}

// The control calls this through the connection made in AdviseErrors. The message box belongs to
// the form that was given to the handler there.
LONG T24VEventHandler::OnRegisterError(BSTR bsError, int iErrorCode) {
  const std::u16string text = MessageText(bsError, iErrorCode);
  const std::u16string title = QApplication::applicationDisplayName().toStdU16String();
  LangMessageBox(owner_, text.c_str(), title.c_str(), MB_ICONEXCLAMATION, 0, nullptr, nullptr, ResourceLanguage());
  return 0;
}

// ---- Machine form ----

bool& TTrend24ViewerMachineForm::ApplicationTerminating() {
  // One flag serves all machine forms and is handed out by reference so that it can be set from
  // outside. While it is true, FormDestroy leaves the stored view settings alone.
  static bool terminating = false;
  return terminating;
}

TTrend24ViewerMachineForm::TTrend24ViewerMachineForm(QWidget* owner) : TBaseViewerForm(owner, true) {
  setObjectName(QStringLiteral("Trend24ViewerMachineForm"));
  setWindowTitle(QStringLiteral("Trend24ViewerMachineForm"));
  resize(696, 480);
  auto* layout = new QVBoxLayout(scrollContent());
  layout->setContentsMargins(0, 0, 0, 0);
  Label1 = new QLabel(scrollContent());
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setContentsMargins(24, 24, 0, 0);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Stays hidden unless LoadPage finds no daily folder and uses it for the message in place of the
  // control.
  Label1->hide();
  layout->addWidget(Label1);
}

// Teardown also runs when nobody called FormDestroy before; if somebody did, this second call does
// nothing.
TTrend24ViewerMachineForm::~TTrend24ViewerMachineForm() { FormDestroy(); }

bool TTrend24ViewerMachineForm::CreateArchiveControl() {
  TWaitCursor wait;
  // The control reads its language from the process environment.
  qputenv(kEncodingVariable, QByteArray::number(ResourceLanguage()));
  // The scroll content is the Qt parent and deletes the container, so the form's pointer does not
  // own it.
  m_pArchiveControl = new qx::fwui::TOleContainer(scrollContent());
  m_pArchiveControl->setObjectName(QStringLiteral("ArchiveControl"));
  scrollContent()->layout()->addWidget(m_pArchiveControl);
  if (SUCCEEDED(m_pArchiveControl->CreateObject(CLSID_ArchCurve24View)))
    m_pArchiveControl->DoVerb(-5 /* in-place activate */);
  // The answer is true even if the object could not be created. That failure shows up in
  // ConfigureArchiveControl, where QueryControl cannot deliver the interface.
  return true;
}

// Needs CreateArchiveControl to have run; without a container it reports E_UNEXPECTED and returns
// false. The data source and machine are set last, when storage, view settings and error sink are
// in place, so errors the control raises while opening the source can reach the user.
bool TTrend24ViewerMachineForm::ConfigureArchiveControl(const std::u16string& serverName, int machineId,
                                                        const QString& dataSource, IUserPropStorage* segmentProps) {
  qx::ComPtr<IAC24ViewerControl> control;
  HRESULT hr = m_pArchiveControl ? m_pArchiveControl->QueryControl(IID_IAC24ViewerControl, control.put_void())
                                 : E_UNEXPECTED;
  if (FAILED(hr = Present(hr, control))) return FormReport(hr, 55), false;
  // Initialize takes the storage pointer, so the storage has to be open before that call.
  if (!OpenControlStorage(segmentProps)) return false;
  control->Initialize(ResourceLanguage(), m_pControlStorage.get());
  LoadViewConfig();
  AdviseErrors();
  // An empty name means SetServerName is not called at all; LoadPage relies on this.
  if (!serverName.empty()) {
    qx::Bstr name(serverName.c_str(), static_cast<UINT>(serverName.size()));
    control->SetServerName(name.get());
  }
  const std::u16string source = dataSource.toStdU16String();
  qx::Bstr s(source.c_str(), static_cast<UINT>(source.size()));
  control->SetDataSource(s.get());
  control->SetMachineId(machineId);
  return true;
}

// Copies the image saved with the segment into memory and opens it as the control's storage; if
// there is none, or it does not open, a new compound file takes its place. segmentProps may be
// null: the control then works on a fresh storage that SaveControlStorage will not keep.
bool TTrend24ViewerMachineForm::OpenControlStorage(IUserPropStorage* segmentProps) {
  // Opening twice would replace a storage the control may still be using, so a second call is
  // refused until SaveControlStorage has cleared both pointers.
  if (m_pControlStorage || m_pControlLockBytes) return false;
  // TRUE ties the memory block to the lock bytes object: it is freed with the last reference.
  HRESULT hr = Present(CreateILockBytesOnHGlobal(nullptr, TRUE, m_pControlLockBytes.put()), m_pControlLockBytes);
  if (FAILED(hr)) return FormReport(hr, 82), false;
  m_pSegmentProps = segmentProps;
  qx::ComPtr<IByteArray> bytes;
  if (segmentProps &&
      SUCCEEDED(segmentProps->GetUserProp(0, 0, CLSID_ByteArray, IID_IByteArray, bytes.put_void())) && bytes &&
      bytes->GetCount() > 0 && bytes->Ary()) {
    ULONG written = 0;
    hr = m_pControlLockBytes->WriteAt(ULARGE_INTEGER{}, bytes->Ary(), bytes->GetCount(), &written);
    if (FAILED(hr)) return FormReport(hr, 96), false;
    // A short write leaves a cut-off image, so the method gives up instead of opening it.
    if (written != bytes->GetCount()) return false;
    // Bytes that are no compound file give a new one below.
    StgOpenStorageOnILockBytes(m_pControlLockBytes.get(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                               m_pControlStorage.put());
  }
  // The pointer is the test, not a result code: it is still empty both when no image was stored
  // and when opening one failed. STGM_CREATE then overwrites whatever the lock bytes hold.
  if (!m_pControlStorage) {
    hr = Present(StgCreateDocfileOnILockBytes(m_pControlLockBytes.get(),
                                              STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                              m_pControlStorage.put()),
                 m_pControlStorage);
    if (FAILED(hr)) return FormReport(hr, 107), false;
  }
  return true;
}

// Runs after the control is destroyed. Each early return leaves the segment's earlier image as it
// was.
void TTrend24ViewerMachineForm::SaveControlStorage() {
  if (!m_pControlStorage || !m_pControlLockBytes || !m_pSegmentProps) return;
  // Releasing the storage completes the compound file. Read before this, the lock bytes could lack
  // data that the storage still holds.
  m_pControlStorage.reset();
  STATSTG stat{};
  HRESULT hr = m_pControlLockBytes->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return void(FormReport(hr, 126));
  // An image of this size or larger is dropped without a report.
  if (stat.cbSize.QuadPart >= kMaxStorageImage) return;
  qx::ComPtr<IByteArray> bytes;
  hr = Present(CoCreateInstance(CLSID_ByteArray, nullptr, CLSCTX_INPROC_SERVER, IID_IByteArray, bytes.put_void()),
               bytes);
  if (FAILED(hr)) return void(FormReport(hr, 133));
  const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
  // The count is checked as well as the result, because ReadAt below writes size bytes straight
  // into the array. An empty image needs no buffer.
  if (FAILED(hr = bytes->Alloc(size)) || bytes->GetCount() != size || (size && !bytes->Ary()))
    return void(FormReport(FAILED(hr) ? hr : E_OUTOFMEMORY, 134));
  ULONG read = 0;
  if (size && FAILED(hr = m_pControlLockBytes->ReadAt(ULARGE_INTEGER{}, bytes->Ary(), size, &read)))
    return void(FormReport(hr, 138));
  // A partial image must not replace a complete one.
  if (read != size) return;
  if (FAILED(hr = m_pSegmentProps->SetUserProp(0, 0, CLSID_ByteArray, bytes.get()))) return void(FormReport(hr, 143));
  // Reached after a successful save alone. With the storage already released, clearing these lets
  // OpenControlStorage be used again and makes another save a no-op.
  m_pControlLockBytes.reset();
  m_pSegmentProps.reset();
}

// Takes the registry value through memory into a compound file and lets the control read its
// settings from it. A missing or empty value is no error, and no failure here stops
// ConfigureArchiveControl from going on.
void TTrend24ViewerMachineForm::LoadViewConfig() {
  if (!m_pArchiveControl || !m_pArchiveControl->HasObject()) return;
  qx::ComPtr<IArvRegistry> key = WorkKey(0x20019, 211);
  if (!key) return;
  REGBINARY_tag value{};
  if (FAILED(key->GetBinary(kViewConfigValue, &value)) || !value.pData) return;
  // The registry call hands over a buffer that must be freed here. Copying it first means the many
  // returns below need no cleanup.
  const std::vector<BYTE> bytes(value.pData, value.pData + value.nSize);
  CoTaskMemFree(value.pData);
  if (bytes.empty()) return;
  qx::ComPtr<ILockBytes> lock;
  HRESULT hr = Present(CreateILockBytesOnHGlobal(nullptr, TRUE, lock.put()), lock);
  if (FAILED(hr)) return void(FormReport(hr, 220));
  ULARGE_INTEGER size{};
  size.QuadPart = bytes.size();
  if (FAILED(hr = lock->SetSize(size))) return void(FormReport(hr, 223));
  ULONG written = 0;
  if (FAILED(hr = lock->WriteAt(ULARGE_INTEGER{}, bytes.data(), static_cast<ULONG>(bytes.size()), &written)))
    return void(FormReport(hr, 226));
  if (written != bytes.size()) return;
  qx::ComPtr<IStorage> storage;
  // Unlike OpenControlStorage, bytes that are no compound file are reported here and not replaced;
  // the control then keeps the settings it has.
  hr = Present(StgOpenStorageOnILockBytes(lock.get(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                          storage.put()),
               storage);
  if (FAILED(hr)) return void(FormReport(hr, 232));
  qx::ComPtr<IAC24ViewProp> prop;
  hr = Present(m_pArchiveControl->QueryControl(IID_IAC24ViewProp, prop.put_void()), prop);
  if (FAILED(hr)) return void(FormReport(hr, 236));
  if (FAILED(hr = prop->LoadProp(storage.get()))) FormReport(hr, 237);
}

// The reverse of LoadViewConfig, and it needs the control still alive. There is one value per
// user, so among several machine pages the last one closed decides the settings.
void TTrend24ViewerMachineForm::SaveViewConfig() {
  if (!m_pArchiveControl || !m_pArchiveControl->HasObject()) return;
  qx::ComPtr<ILockBytes> lock;
  HRESULT hr = Present(CreateILockBytesOnHGlobal(nullptr, TRUE, lock.put()), lock);
  if (FAILED(hr)) return void(FormReport(hr, 162));
  {
    // The inner block releases the storage before Stat and ReadAt, so that the size and the bytes
    // describe a finished compound file.
    qx::ComPtr<IStorage> storage;
    hr = Present(StgCreateDocfileOnILockBytes(lock.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                              storage.put()),
                 storage);
    if (FAILED(hr)) return void(FormReport(hr, 167));
    qx::ComPtr<IAC24ViewProp> prop;
    if (SUCCEEDED(m_pArchiveControl->QueryControl(IID_IAC24ViewProp, prop.put_void())) && prop &&
        FAILED(hr = prop->SaveProp(storage.get())))
      return void(FormReport(hr, 174));
  }
  STATSTG stat{};
  if (FAILED(hr = lock->Stat(&stat, STATFLAG_NONAME))) return void(FormReport(hr, 180));
  // Too large an image is not written, and the registry keeps its earlier value.
  if (stat.cbSize.QuadPart >= kMaxStorageImage) return;
  std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  ULONG read = 0;
  if (!bytes.empty() &&
      FAILED(hr = lock->ReadAt(ULARGE_INTEGER{}, bytes.data(), static_cast<ULONG>(bytes.size()), &read)))
    return void(FormReport(hr, 189));
  if (read != bytes.size()) return;
  qx::ComPtr<IArvRegistry> key = WorkKey(0x20006, 195);
  if (!key) return;
  if (FAILED(hr = key->SetBinary(kViewConfigValue, bytes.data(), static_cast<DWORD>(bytes.size()), REG_BINARY)))
    FormReport(hr, 198);
}

bool TTrend24ViewerMachineForm::AdviseErrors() {
  // A cookie other than zero means a connection exists. Refusing here prevents a second one, whose
  // cookie would overwrite the first and make it impossible to disconnect.
  if (m_dwErrorsCookie || !m_pArchiveControl || !m_pArchiveControl->HasObject()) return false;
  qx::ComPtr<IConnectionPointContainer> cpc;
  qx::ComPtr<IConnectionPoint> point;
  if (FAILED(m_pArchiveControl->QueryControl(IID_IConnectionPointContainer, cpc.put_void())) || !cpc ||
      FAILED(cpc->FindConnectionPoint(IID__IAC24V_ErrorsReceiver, point.put())) || !point)
    return false;
  m_pErrorHandler = qx::makeObject<T24VEventHandler>(this);
  // On failure cookie and handler go back to empty, so that the form does not count as connected.
  // ConfigureArchiveControl carries on without error messages in that case.
  if (FAILED(point->Advise(static_cast<_IAC24V_ErrorsReceiver*>(m_pErrorHandler.get()), &m_dwErrorsCookie))) {
    m_dwErrorsCookie = 0;
    m_pErrorHandler.reset();
    return false;
  }
  return true;
}

// Has to run while the control object exists, since the connection point is reached through it.
void TTrend24ViewerMachineForm::UnadviseErrors() {
  if (m_pArchiveControl && m_pArchiveControl->HasObject() && m_dwErrorsCookie) {
    qx::ComPtr<IConnectionPointContainer> cpc;
    qx::ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(m_pArchiveControl->QueryControl(IID_IConnectionPointContainer, cpc.put_void())) && cpc &&
        SUCCEEDED(cpc->FindConnectionPoint(IID__IAC24V_ErrorsReceiver, point.put())) && point &&
        SUCCEEDED(point->Unadvise(m_dwErrorsCookie)))
      m_dwErrorsCookie = 0;
  }
  // This drops the form's own reference; a connection point holds one of its own for as long as
  // the connection lasts.
  m_pErrorHandler.reset();
}

// The order matters: the view settings and the disconnect need a live control, while the control's
// storage can be saved once DestroyObject has made the control let go of it.
void TTrend24ViewerMachineForm::FormDestroy() {
  if (destroyed_) return;
  // Set before the work starts, so a call that comes in during teardown returns at once.
  destroyed_ = true;
  // Skipped when the application is ending; the control's storage is still saved below.
  if (!ApplicationTerminating()) SaveViewConfig();
  UnadviseErrors();
  if (m_pArchiveControl) m_pArchiveControl->DestroyObject();
  SaveControlStorage();
}

// ---- Segment form ----

std::function<QString(const QString&, const QString&)>& TTrend24ViewerSegmentForm::FolderDialog() {
  // All segment forms share this function, and the reference lets a caller put another dialog in
  // its place. A replacement must return an empty string for cancel, as the Qt dialog does,
  // because chooseFolder tests for that.
  static std::function<QString(const QString&, const QString&)> dialog = [](const QString& caption,
                                                                            const QString& start) {
    return QFileDialog::getExistingDirectory(nullptr, caption, start);
  };
  return dialog;
}

TTrend24ViewerSegmentForm::TTrend24ViewerSegmentForm(QWidget* owner) : TBaseViewerForm(owner, true) {
  setObjectName(QStringLiteral("Trend24ViewerSegmentForm"));
  setWindowTitle(QStringLiteral("Trend24ViewerSegmentForm"));
  resize(704, 480);
  QWidget* c = scrollContent();
  // The rule beside a caption runs from after the caption's text (at 64 at the earliest) to 513.
  auto line = [c](QLabel* caption, int y) {
    auto* bevel = new QFrame(c);
    bevel->setFrameShape(QFrame::HLine);
    // A caption at 16 with a text 120 wide starts the rule at 140 and makes it 373 long. With a
    // text 30 wide the sum is 50, so 64 applies and the length is 449. A very long caption still
    // gets a rule of 16.
    const int x = std::max(64, caption->x() + caption->sizeHint().width() + 4);
    bevel->setGeometry(x, y, std::max(513 - x, 16), 2);
  };
  BlackboxPathCaption = new QLabel(ResString(IDS_BLACKBOX_PATH) + QStringLiteral(": "), c);
  BlackboxPathCaption->setObjectName(QStringLiteral("BlackboxPathCaption"));
  // The caption must be in place before line() is called, which reads its x position.
  BlackboxPathCaption->move(16, 16);
  line(BlackboxPathCaption, 23);
  BlackboxPathEdit = new QLineEdit(c);
  BlackboxPathEdit->setObjectName(QStringLiteral("BlackboxPathEdit"));
  BlackboxPathEdit->setGeometry(32, 40, 441, 21);
  OpenDirBtn1 = new QPushButton(QStringLiteral("..."), c);
  OpenDirBtn1->setObjectName(QStringLiteral("OpenDirBtn1"));
  OpenDirBtn1->setGeometry(480, 40, 25, 25);
  Trends24PathCaption = new QLabel(ResString(IDS_TRENDS24_PATH) + QStringLiteral(": "), c);
  Trends24PathCaption->setObjectName(QStringLiteral("Trends24PathCaption"));
  Trends24PathCaption->move(16, 80);
  line(Trends24PathCaption, 87);
  Trends24PathEdit = new QLineEdit(c);
  Trends24PathEdit->setObjectName(QStringLiteral("Trends24PathEdit"));
  Trends24PathEdit->setGeometry(32, 104, 441, 21);
  OpenDirBtn2 = new QPushButton(QStringLiteral("..."), c);
  OpenDirBtn2->setObjectName(QStringLiteral("OpenDirBtn2"));
  OpenDirBtn2->setGeometry(480, 104, 25, 25);
  // The children sit at fixed positions without a layout, so the extent has to be given by hand.
  // It covers the rules, which normally end at 513, and the lower button, which ends at 129.
  c->setMinimumSize(520, 140);
  QObject::connect(OpenDirBtn1, &QPushButton::clicked, this, [this] { OpenDirBtn1Click(); });
  QObject::connect(OpenDirBtn2, &QPushButton::clicked, this, [this] { OpenDirBtn2Click(); });
}

// The dialog opens with the field's present text as its starting folder. Cancelling leaves the
// field untouched and announces nothing.
void TTrend24ViewerSegmentForm::chooseFolder(QLabel* caption, QLineEdit* edit) {
  const QString chosen = FolderDialog()(caption->text(), edit->text());
  if (chosen.isEmpty()) return;
  edit->setText(chosen);
  // setText does not emit textEdited, so the page would miss a folder picked in the dialog without
  // this call. The callback is empty on a viewer page, hence the test.
  if (OnFolderChosen) OnFolderChosen(edit);
}
void TTrend24ViewerSegmentForm::OpenDirBtn1Click() { chooseFolder(BlackboxPathCaption, BlackboxPathEdit); }
void TTrend24ViewerSegmentForm::OpenDirBtn2Click() { chooseFolder(Trends24PathCaption, Trends24PathEdit); }

void TTrend24ViewerSegmentForm::MakeReadOnly() {
  // The fields take the background colour of the box around them, so they look like plain text and
  // not like input.
  const QColor back = scrollBox()->palette().color(QPalette::Window);
  for (QLineEdit* e : {BlackboxPathEdit, Trends24PathEdit}) {
    e->setReadOnly(true);
    QPalette p = e->palette();
    p.setColor(QPalette::Base, back);
    e->setPalette(p);
  }
  OpenDirBtn1->hide();
  OpenDirBtn2->hide();
}

// ---- Machine page ----

TTrend24Viewer_Machine::TTrend24Viewer_Machine(IUnknown* outer) : TBaseViewer(outer) {
  m_DataClass = CLSID_MachineNode;
  m_bOpenDataStorage = 1;
  m_bMarshalContainer = 1;
  m_bMarshalStorage = 1;
  m_bWorker = 0;
  m_bAdvise = 0;
}

TTrend24Viewer_Machine::~TTrend24Viewer_Machine() = default;

namespace {

// The base bind, then: the same object answers S_OK; another is kept and answers whether it is of
// the page's data class.
HRESULT BindPage(TBaseViewer& page, IObjectContainer* c, const OBJID* id, DWORD reserved, OBJID& bound,
                 bool& hasBound, const GUID& dataClass) {
  // Naming the base class bypasses the override; a plain call would come back through the page's
  // BindToObject into this function without end. The base bind also runs for null arguments,
  // before they are refused below.
  page.TBaseViewer::BindToObject(c, id, reserved);
  if (!c || !id) return E_INVALIDARG;
  if (hasBound && std::memcmp(&bound, id, sizeof(OBJID)) == 0) return S_OK;
  // The new id is kept even when its class turns out to be wrong. S_FALSE is still a success code,
  // so a caller must compare with S_OK to tell the two apart.
  bound = *id;
  hasBound = true;
  GUID cls{};
  if (FAILED(c->GetObjectClass(id, &cls))) return S_FALSE;
  return cls == dataClass ? S_OK : S_FALSE;
}

}  // namespace

HRESULT TTrend24Viewer_Machine::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  return BindPage(*this, pContainer, pObjid, dwReserved, bound_, hasBound_, CLSID_MachineNode);
}

// The page has nothing to write. The result merely tells whether the user properties of the bound
// machine can be opened.
HRESULT TTrend24Viewer_Machine::SaveData() {
  if (!m_pBoundContainer) return S_OK;
  qx::ComPtr<IUserPropStorage> props;
  HRESULT hr = m_pBoundContainer->OpenObject(&bound_, nullptr, IID_IUserPropStorage, props.put_void(), 0);
  return FAILED(hr) ? hr : S_OK;
}

// The number comes from the name of the object's data template. S_FALSE means the storage could
// not be opened, a failure code that there was no template or no usable number; id is unchanged in
// either case.
HRESULT TTrend24Viewer_Machine::ReadMachineId(int& id) {
  qx::ComPtr<IDataStorage> storage;
  if (!m_pBoundContainer ||
      FAILED(m_pBoundContainer->OpenObject(&bound_, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage)
    return S_FALSE;
  qx::ComPtr<IStructTemplate> t;
  if (FAILED(storage->GetDataTemplate(IID_IStructTemplate, t.put_void())) || !t) return E_FAIL;
  return ParseMachineId(t->GetName(), id);
}

HRESULT TTrend24Viewer_Machine::LoadData() {
  // An existing form means the page is loaded; building another would lose the running control.
  if (form_) return S_OK;
  TWaitCursor wait;
  try {
    LoadPage();
  } catch (...) {
    // An exception can leave a half-built form. Deleting it runs FormDestroy, and clearing both
    // pointers lets the next LoadData start afresh.
    delete form_.data();
    form_ = nullptr;
    m_pForm = nullptr;
  }
  return S_OK;
}

// The form is created and registered first, so each early return still leaves a page, though
// without curves.
void TTrend24Viewer_Machine::LoadPage() {
  form_ = new TTrend24ViewerMachineForm(nullptr);
  SetPageForm(form_);
  IObjectContainer* c = m_pBoundContainer;
  if (!c) return;
  OBJID segment{};
  qx::ComPtr<IUserPropStorage> props;
  qx::ComPtr<IIntEnum> text;
  HRESULT hr = c->FindSubParent(&bound_, &CLSID_SegmentNode, nullptr, &segment);
  // Any answer but S_OK means no segment was found. A success code such as S_FALSE is turned into
  // E_FAIL so that the report shows an error.
  if (hr != S_OK) return void(ReportHResultError(FAILED(hr) ? hr : E_FAIL, kClassUnit, 220));
  if (FAILED(hr = Present(c->OpenObject(&segment, nullptr, IID_IUserPropStorage, props.put_void(), 0), props)))
    return void(ReportHResultError(hr, kClassUnit, 223));
  if (FAILED(hr = Present(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IIntEnum,
                                           text.put_void()),
                          text)))
    return void(ReportHResultError(hr, kClassUnit, 225));
  qx::ComPtr<IIntEnum> stored;
  QString daily;
  if (SUCCEEDED(props->GetUserProp(0, 0, CLSID_IntEnum, IID_IIntEnum, stored.put_void())) && stored)
    if (const LPWSTR d = stored->GetDescription()) daily = SplitDataSource(QString::fromUtf16(d)).daily.trimmed();
  // Without a daily folder the control is not created at all, and the page shows the message
  // alone.
  if (daily.isEmpty()) {
    form_->Label1->setText(ResString(IDS_NO_DATA_SOURCE));
    form_->Label1->show();
    return;
  }
  // The control receives -1 as the machine if ReadMachineId finds no number, since its result is
  // not tested here.
  int machineId = -1;
  ReadMachineId(machineId);
  EnsureServiceRunning(kArchiveService);
  form_->CreateArchiveControl();
  // The properties passed are the segment's, not the machine's, so the control's storage is shared
  // by the machines of one segment.
  form_->ConfigureArchiveControl(u"", machineId, daily, props.get());
}

// ---- Data source pages ----

TTrend24DataSourceViewer::TTrend24DataSourceViewer(IUnknown* outer, bool editor)
    : TBaseViewer(outer), editor_(editor) {
  // The editor flag separates the two pages built on this class: it decides in LoadData whether
  // the fields accept changes and in SaveData whether anything is written.
  m_DataClass = CLSID_SegmentNode;
}

TTrend24DataSourceViewer::~TTrend24DataSourceViewer() = default;

HRESULT TTrend24DataSourceViewer::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  return BindPage(*this, pContainer, pObjid, dwReserved, bound_, hasBound_, CLSID_SegmentNode);
}

HRESULT TTrend24DataSourceViewer::LoadData() {
  if (form_) return S_OK;
  try {
    form_ = new TTrend24ViewerSegmentForm(nullptr);
    SetPageForm(form_);
    qx::ComPtr<IUserPropStorage> props;
    // A page that cannot reach the segment's properties stays up with empty fields.
    if (!m_pBoundContainer ||
        FAILED(m_pBoundContainer->OpenObject(&bound_, nullptr, IID_IUserPropStorage, props.put_void(), 0)) || !props)
      return S_OK;
    qx::ComPtr<IIntEnum> stored;
    if (SUCCEEDED(props->GetUserProp(0, 0, CLSID_IntEnum, IID_IIntEnum, stored.put_void())) && stored)
      if (const LPWSTR d = stored->GetDescription()) {
        const DataSourcePaths p = SplitDataSource(QString::fromUtf16(d));
        form_->BlackboxPathEdit->setText(p.blackbox);
        form_->Trends24PathEdit->setText(p.daily);
      }
    if (!editor_) form_->MakeReadOnly();
    if (editor_) {
      // textEdited fires for the user's typing and not for setText, so filling the fields here or
      // in SaveData does not mark the page as changed. With the form as context, the connection
      // ends when the form is deleted.
      QObject::connect(form_->BlackboxPathEdit, &QLineEdit::textEdited, form_, [this] { DataChanged(form_->BlackboxPathEdit); });
      QObject::connect(form_->Trends24PathEdit, &QLineEdit::textEdited, form_, [this] { DataChanged(form_->Trends24PathEdit); });
      form_->OnFolderChosen = [this](QLineEdit* edit) { DataChanged(edit); };
    }
  } catch (...) {
    delete form_.data();
    form_ = nullptr;
    m_pForm = nullptr;
  }
  return S_OK;
}

// Both folders are checked before anything is stored, so a bad second one cannot leave a
// half-updated pair. The first that fails is shown to the user with its caption, and S_FALSE is
// returned.
HRESULT TTrend24DataSourceViewer::SaveData() {
  if (!editor_) return S_OK;
  if (!m_pBoundContainer || !form_) return S_FALSE;
  // The folders go to the archive host: each must be an absolute folder (empty allowed).
  QString blackbox, daily;
  for (auto [edit, out] : {std::pair{form_->BlackboxPathEdit, &blackbox}, std::pair{form_->Trends24PathEdit, &daily}})
    if (!NormalizeFolder(edit->text(), *out)) {
      const std::u16string text = (ResString(edit == form_->BlackboxPathEdit ? IDS_BLACKBOX_PATH : IDS_TRENDS24_PATH) +
                                   QStringLiteral(": ") + edit->text())
                                      .toStdU16String();
      const std::u16string title = QApplication::applicationDisplayName().toStdU16String();
      LangMessageBox(form_, text.c_str(), title.c_str(), MB_ICONEXCLAMATION, 0, nullptr, nullptr, ResourceLanguage());
      return S_FALSE;
    }
  // A folder pair that cannot be stored is a failed save: the shell tells the user and the page
  // stays changed.
  qx::ComPtr<IUserPropStorage> props;
  HRESULT hr =
      Present(m_pBoundContainer->OpenObject(&bound_, nullptr, IID_IUserPropStorage, props.put_void(), 0), props);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IIntEnum> text;
  hr = Present(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IIntEnum, text.put_void()), text);
  if (FAILED(hr)) return hr;
  // The separator is written even when a side is empty: "/a" and "/b" give "/a", 0x08, "/b", and
  // two blank fields give 0x08 alone. The machine page reads the latter as no data source.
  std::u16string value = (blackbox + QChar(0x08) + daily).toStdU16String();
  if (FAILED(hr = text->SetDescription(value.data()))) return hr;
  // This is the same property that LoadData and the machine page's LoadPage read.
  if (FAILED(hr = props->SetUserProp(0, 0, CLSID_IntEnum, text.get()))) return hr;
  // The fields now show the cleaned form that was stored, for example without a trailing slash.
  form_->BlackboxPathEdit->setText(blackbox);
  form_->Trends24PathEdit->setText(daily);
  return S_OK;
}

// ---- Class table ----

namespace {

// The lists are read up to a null pointer, so that entry must stay last when one is added.
const CATID* const kViewerCategories[] = {&CATID_ARV_Viewer, &CATID_MultiObjectViewer, &CATID_EditObjectViewer,
                                          nullptr};
const CATID* const kEditorCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectEditor, nullptr};
const GUID* const kMachine[] = {&CLSID_MachineNode, nullptr};
const GUID* const kSegment[] = {&CLSID_SegmentNode, nullptr};

// The two segment rows share title, icon and data class; their class ids, creators and category
// lists set viewer and editor apart. The machine row is bound to machine nodes, matching the class
// its BindToObject tests for.
const tagFactoryData kClassTable[] = {
    {&CLSID_TTrend24Viewer_Machine, &CreateFrameworkObject<TTrend24Viewer_Machine>,
     u"Trend24Viewer_Machine of Quorvex-Standard", u",ICON_RETROSPECT", u"Both", {0, 0}, nullptr, nullptr,
     kViewerCategories, IDS_DAILY_TRENDS, nullptr, kMachine, 2, 800},
    {&CLSID_TTrend24DataSourceViewer, &CreateFrameworkObject<TTrend24DataSourceViewer>,
     u"Trend24DataSourceViewer of Quorvex-Standard", u",ICON_DATASOURCEBBT24", u"Both", {0, 0}, nullptr, nullptr,
     kViewerCategories, IDS_DATA_SOURCE, nullptr, kSegment, 2, 5100},
    {&CLSID_TTrend24DataSourceEditor, &CreateFrameworkObject<TTrend24DataSourceEditor>,
     u"Trend24DataSourceEditor of Quorvex-Standard", u",ICON_DATASOURCEBBT24", u"Both", {0, 0}, nullptr, nullptr,
     kEditorCategories, IDS_DATA_SOURCE, nullptr, kSegment, 2, 5100},
};

}  // namespace

// The span refers to a static table, so it stays valid for as long as the module is loaded.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace curves24
