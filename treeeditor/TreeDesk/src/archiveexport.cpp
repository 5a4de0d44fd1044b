// The export of inspections into files of a folder.
#include "archiveexport.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "cmdsupport.h"
#include "SurveySerial/SurveySerial.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "qx/ui/datetime.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/textcode.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "structfile.h"

namespace treedesk {

namespace {

// Exports the inspections of selected machines into files of one folder and reports on each
// machine. CollectExportMachines turns a selected node into a list of machines with the numbers
// read from their templates, and the dialog gathers period, format and folder. RunInspectionExport
// then calls the exporter once per machine and hands it a cbFileCreator, whose number fields it
// sets before the call and whose NewFile names and opens files. For the spreadsheet format the
// native files are converted afterwards. Failed steps while collecting or starting throw; a
// failure of one machine goes into the report and the run goes on.
std::mutex g_sheetMutex;
// Read and written under g_sheetMutex. While it is empty, aeConvertSheet uses the system's writer.
SheetConverter g_sheetConverter;

// A whole-text decimal number, else the default (as StrToIntDef).
// The number of a code text (qxdatcls/textcode.h) when it is one up to 2147483647, else def.
LONG aeStrToIntDef(std::u16string_view text, LONG def) {
  ULONG n = 0;
  // Without the bound, 2147483648 would turn negative in the cast below.
  if (FAILED(qx::textCodeNumber(text, &n)) || n > 0x7FFFFFFFu) return def;
  return static_cast<LONG>(n);
}

// Lets an OBJID be a map key. The order of the raw bytes has no meaning beyond being consistent.
struct AeObjidLess {
  bool operator()(const OBJID& a, const OBJID& b) const { return std::memcmp(&a, &b, sizeof(OBJID)) < 0; }
};

[[noreturn]] void aeThrow(const char* text) { throw std::runtime_error(text); }

// The text of an object's data template; throws naming the failed step.
std::u16string aeTemplateText(IObjectContainer* c, const OBJID& id, const char* openText) {
  qx::ComPtr<IDataStorage> stg;
  // Success with a null pointer counts as a failure too, since the next line would call through
  // it.
  if (FAILED(c->OpenObject(&id, nullptr, IID_IDataStorage, stg.put_void(), 0)) || !stg) aeThrow(openText);
  qx::ComPtr<IStructTemplate> tmpl;
  if (FAILED(stg->GetDataTemplate(IID_IStructTemplate, tmpl.put_void())) || !tmpl)
    aeThrow("stg->GetDataTemplate(&IID_IStructTemplate, stmpl())");
  // The text is copied before the template is released on return. A null text becomes an empty
  // one.
  const LPCWSTR t = tmpl->GetTextCode();
  return t ? std::u16string(t) : std::u16string();
}

}  // namespace

// ---- file names ----

HRESULT FormatInspectionName(LONG plant, LONG station, LONG segment, LONG machine, const FILETIME& time,
                             std::u16string& name) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&time, &st)) return kInspBadTime;
  char buf[160];
  // A station of -1 leaves out the S part. For plant 1, segment 3 and machine 7 at 09:05 the name
  // is insp-P1W3_, the day as eight digits, then _0905_7; with station 2 it begins insp-P1S2W3_.
  const int n =
      station == -1
          ? std::snprintf(buf, sizeof buf, "insp-P%uW%u_%.4hu%.2hu%.2hu_%.2hu%.2hu_%u", static_cast<unsigned>(plant),
                          static_cast<unsigned>(segment), st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                          static_cast<unsigned>(machine))
          : std::snprintf(buf, sizeof buf, "insp-P%uS%uW%u_%.4hu%.2hu%.2hu_%.2hu%.2hu_%u", static_cast<unsigned>(plant),
                          static_cast<unsigned>(station), static_cast<unsigned>(segment), st.wYear, st.wMonth,
                          st.wDay, st.wHour, st.wMinute, static_cast<unsigned>(machine));
  // snprintf returns the length the whole text needs, even when it had to cut it. kInspNameMax
  // must stay below the 160 of buf, or a cut name would pass and the copy below would read past
  // the buffer.
  if (n < 0 || static_cast<size_t>(n) > kInspNameMax) return kInspNameTooLong;
  // The text is plain ASCII, so each char widens to the same UTF-16 unit.
  name.assign(buf, buf + n);
  return S_OK;
}

// Names and opens the file for one inspection. The name handed out has neither folder nor
// extension and lies in a CoTaskMemAlloc block, which by COM's rule the caller frees.
HRESULT cbFileCreator::NewFile(const FILETIME* pTime, LPCWSTR pszExtension, LPWSTR* ppszName,
                               IFileTransferSync** ppFile, DWORD* pReserved) {
  if (!pTime || !ppszName || !ppFile) return E_POINTER;
  *ppszName = nullptr;
  *ppFile = nullptr;
  if (pReserved) *pReserved = 0;
  std::u16string base;
  HRESULT hr = FormatInspectionName(plantCode, stationCode, segmentCode, machineCode, *pTime, base);
  if (FAILED(hr)) return hr;
  // A second inspection of the machine in the same minute must not replace the first one's file.
  std::u16string name = base;
  // With the base name taken the next ones are base_2 and base_3. m_used isn't emptied between
  // machines, unlike fileNames.
  for (unsigned k = 2; m_used.count(name); ++k) name = base + qx::toUtf16("_" + std::to_string(k));
  // Tested again because the suffix may have made a name that just fitted too long.
  if (name.size() > kInspNameMax) return kInspNameTooLong;
  // A null extension counts as empty; the dot before it is still added.
  const std::u16string ext = pszExtension ? pszExtension : u"";
  const std::u16string path = folder + u"/" + name + u"." + ext;
  if (path.size() > kInspPathMax) return kInspNameTooLong;
  // 128 bytes hold 63 UTF-16 units and the terminator, which the memset supplies, so kInspNameMax
  // must not go above 63. The block comes before the file, so that running out of memory leaves no
  // file opened.
  auto* block = static_cast<LPWSTR>(CoTaskMemAlloc(128));
  if (!block) return E_OUTOFMEMORY;
  std::memset(block, 0, 128);
  std::memcpy(block, name.data(), name.size() * sizeof(char16_t));
  hr = OpenTransferFile(path, 1, ppFile);
  if (FAILED(hr)) {
    CoTaskMemFree(block);
    return hr;
  }
  // Noted only once the file is open: a failed call uses up no name and leaves nothing for the
  // converter to look for.
  m_used.insert(name);
  fileNames.push_back(name);
  *ppszName = block;
  return S_OK;
}

// ---- the options dialog ----

TParamArchiveDataForm::TParamArchiveDataForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle(CmdQText(12286));
  setObjectName(QStringLiteral("ParamArchiveDataForm"));
  resize(310, 329);
  auto* top = new QVBoxLayout(this);
  top->addWidget(new QLabel(CmdQText(17701), this));
  rbDataLast = new QRadioButton(CmdQText(12320), this);
  rbDataAll = new QRadioButton(CmdQText(12277), this);
  rbDataTime = new QRadioButton(CmdQText(12278), this);
  for (QRadioButton* b : {rbDataLast, rbDataAll, rbDataTime}) top->addWidget(b);
  rbDataLast->setChecked(true);
  auto* range = new QGridLayout();
  lblNameHome = new QLabel(CmdQText(12215), this);
  lblNameEnd = new QLabel(CmdQText(12216), this);
  const QDate today = QDate::currentDate();
  dtpDateHome = new QDateEdit(today, this);
  // The interval starts out as today, from 00:00:01 to 23:59:59.
  dtpTimeHome = new QTimeEdit(QTime(0, 0, 1), this);
  dtpDateEnd = new QDateEdit(today, this);
  dtpTimeEnd = new QTimeEdit(QTime(23, 59, 59), this);
  for (QDateEdit* d : {dtpDateHome, dtpDateEnd}) d->setCalendarPopup(true);
  for (QTimeEdit* t : {dtpTimeHome, dtpTimeEnd}) t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  range->addWidget(lblNameHome, 0, 0);
  range->addWidget(dtpDateHome, 0, 1);
  range->addWidget(dtpTimeHome, 0, 2);
  range->addWidget(lblNameEnd, 1, 0);
  range->addWidget(dtpDateEnd, 1, 1);
  range->addWidget(dtpTimeEnd, 1, 2);
  top->addLayout(range);
  top->addWidget(new QLabel(CmdQText(17702), this));
  rbQXFormat = new QRadioButton(CmdQText(17704), this);
  chkZip = new QCheckBox(CmdQText(15053), this);
  rbExcelFormat = new QRadioButton(CmdQText(17705), this);
  // The two format buttons form their own group.
  auto* formats = new QWidget(this);
  auto* fl = new QVBoxLayout(formats);
  fl->setContentsMargins(0, 0, 0, 0);
  // Qt makes radio buttons of one parent exclude each other. Left as children of the dialog, a
  // chosen format would clear the choice of data above.
  rbQXFormat->setParent(formats);
  chkZip->setParent(formats);
  rbExcelFormat->setParent(formats);
  fl->addWidget(rbQXFormat);
  fl->addWidget(chkZip);
  fl->addWidget(rbExcelFormat);
  top->addWidget(formats);
  // Checked only after the move to the new parent; before it, this would have unchecked
  // rbDataLast.
  rbQXFormat->setChecked(true);
  chkZip->setChecked(true);
  top->addWidget(new QLabel(CmdQText(17703), this));
  auto* dirRow = new QHBoxLayout();
  edtDirPath = new QLineEdit(this);
  edtDirPath->setReadOnly(true);
  btnDirSel = new QPushButton(QStringLiteral("..."), this);
  dirRow->addWidget(edtDirPath);
  dirRow->addWidget(btnDirSel);
  top->addLayout(dirRow);
  auto* buttons = new QHBoxLayout();
  btnOK = new QPushButton(CmdQText(10001), this);
  btnCancel = new QPushButton(CmdQText(10002), this);
  btnOK->setDefault(true);
  // Stays off until btnDirSelClick has an existing folder. The path box is read-only, so the user
  // can't type one in.
  btnOK->setEnabled(false);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  // Brings the pickers in line with rbDataLast by hand, since setChecked doesn't emit clicked and
  // the handlers run only on a click.
  enableInterval(false);
  connect(rbDataLast, &QRadioButton::clicked, this, [this] { rbDataLastClick(); });
  connect(rbDataAll, &QRadioButton::clicked, this, [this] { rbDataAllClick(); });
  connect(rbDataTime, &QRadioButton::clicked, this, [this] { rbDataTimeClick(); });
  connect(rbQXFormat, &QRadioButton::clicked, this, [this] { rbQXFormatClick(); });
  connect(rbExcelFormat, &QRadioButton::clicked, this, [this] { rbExcelFormatClick(); });
  connect(btnDirSel, &QPushButton::clicked, this, [this] { btnDirSelClick(); });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Greys the interval's labels and pickers without changing their values, so a picked interval
// survives a switch to another choice and back.
void TParamArchiveDataForm::enableInterval(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{lblNameHome, lblNameEnd, dtpDateHome, dtpTimeHome, dtpDateEnd,
                                                    dtpTimeEnd})
    w->setEnabled(on);
}

void TParamArchiveDataForm::rbDataLastClick() { enableInterval(false); }
void TParamArchiveDataForm::rbDataAllClick() { enableInterval(false); }
void TParamArchiveDataForm::rbDataTimeClick() { enableInterval(true); }
// The ZIP box keeps its state while greyed; it only counts with the native format.
void TParamArchiveDataForm::rbQXFormatClick() { chkZip->setEnabled(true); }
void TParamArchiveDataForm::rbExcelFormatClick() { chkZip->setEnabled(false); }

void TParamArchiveDataForm::btnDirSelClick() {
  // Off while the folder is in question; only the test at the end can turn it on again.
  btnOK->setEnabled(false);
  qx::ui::FileDialogOptions o;
  o.title = CmdText(15052);
  o.fileName = edtDirPath->text().toStdU16String();
  const auto chosen = qx::ui::showFolderDialog(o, this);
  // No value keeps the old path, which is then tested again, as the folder may have gone
  // meanwhile. An empty value clears the path and leaves OK off.
  if (chosen) {
    if (chosen->empty()) {
      edtDirPath->clear();
      return;
    }
    edtDirPath->setText(QString::fromStdU16String(*chosen));
  }
  const QString dir = edtDirPath->text();
  // The test for empty is needed because QDir takes an empty path as the current folder, which
  // would count as existing.
  btnOK->setEnabled(!dir.isEmpty() && QDir(dir).exists());
}

// 0 is the last inspection, 1 all of them, 2 the interval.
int TParamArchiveDataForm::DataChoice() const {
  if (rbDataLast->isChecked()) return 0;
  if (rbDataTime->isChecked()) return 2;
  return 1;
}

// Either pointer may be null when that bound isn't wanted. The pickers are converted whether or
// not the interval is chosen, so the caller asks DataChoice first. If the first bound fails, pTo
// is left as it was.
HRESULT TParamArchiveDataForm::get_Ranges(FILETIME* pFrom, FILETIME* pTo) const {
  const auto convert = [](const QDate& d, const QTime& t, FILETIME* out) -> HRESULT {
    if (!out) return S_OK;
    // The pickers' fields as they stand: inspection times are stored as the measuring clock's
    // local reading, and a shift through the time zone would move a picked time in the hour the
    // clocks skip by that hour.
    if (!qx::ui::fileTimeOf(d, t, out)) return kInspBadTime;
    return S_OK;
  };
  HRESULT hr = convert(dtpDateHome->date(), dtpTimeHome->time(), pFrom);
  if (FAILED(hr)) return hr;
  return convert(dtpDateEnd->date(), dtpTimeEnd->time(), pTo);
}

std::u16string TParamArchiveDataForm::Folder() const { return edtDirPath->text().toStdU16String(); }
// Tells the state of the box even while it is greyed, so the caller has to look at Spreadsheet()
// as well.
bool TParamArchiveDataForm::ZipPacking() const { return chkZip->isChecked(); }
bool TParamArchiveDataForm::Spreadsheet() const { return rbExcelFormat->isChecked(); }

// ---- the machines ----

std::vector<ExportMachine> CollectExportMachines(IObjectContainer* c, const OBJID& selection) {
  std::vector<ExportMachine> out;
  GUID cls{};
  if (FAILED(c->GetObjectClass(&selection, &cls))) aeThrow("pContainer->GetObjectClass(&selOBJID, &selCLSID)");
  std::vector<OBJID> ids, parents;
  std::vector<std::u16string> paths;
  // A selected machine is exported alone; under any other node all machines below it are searched
  // for.
  if (cls == CLSID_MachineNode) {
    ids.push_back(selection);
    // If this stays invalid the machine is still exported; its ancestors are just looked up
    // without the store per parent.
    OBJID parent = INVALID_OBJID;
    c->GetParent(&selection, &parent);
    parents.push_back(parent);
  } else {
    qx::ObjInfoHolder info;
    // The paths of names come with the listing (as GetPathToSubParent gives them one by one).
    if (FAILED(c->FindSubChildren(&selection, &CLSID_MachineNode, nullptr, 0,
                                  F_OBJINFO_OBJID | F_OBJINFO_PARENT | F_OBJINFO_PATH, info.get())))
      aeThrow("pContainer->FindSubChildren(&selOBJID, &CLSID_MachineNode, NULL, 0, F_OBJINFO_OBJID, &oinfos)");
    // The arrays are copied out because the holder ends with this block. Each is tested for null
    // before its pointer is used.
    if (info->aObjectId) ids.assign(info->aObjectId, info->aObjectId + info->nCount);
    if (info->aParentId) parents.assign(info->aParentId, info->aParentId + info->nCount);
    if (info->pszNames) paths = info.names();
  }
  // Gives each machine a parent entry, so parents[i] below stays in range even if the listing
  // brought none.
  parents.resize(ids.size(), INVALID_OBJID);
  // The numbers of plants, stations and segments, looked up once per node in this export only.
  std::map<OBJID, LONG, AeObjidLess> codes;
  // Reads the number of a node from its template and keeps it, -1 for a text that is no number
  // included, so no node is opened twice. A node that can't be opened throws.
  const auto number = [&](const OBJID& node) {
    auto it = codes.find(node);
    if (it != codes.end()) return it->second;
    const LONG n =
        aeStrToIntDef(aeTemplateText(c, node, "pContainer->OpenObject(&node, NULL, &IID_IDataStorage, stg(), 0)"), -1);
    codes.emplace(node, n);
    return n;
  };
  // Only the station is optional: without one the code becomes -1, which FormatInspectionName
  // takes as the sign to leave out the S part.
  const auto ancestor = [&](const OBJID& id, const GUID& klass, bool optional, LONG& code) {
    OBJID found = INVALID_OBJID;
    if (c->FindSubParent(&id, &klass, nullptr, &found) != S_OK) {
      if (optional) {
        code = -1;
        return;
      }
      // A missing segment or plant: the lookup fails on the invalid identity.
      aeThrow("pContainer->OpenObject(&node, NULL, &IID_IDataStorage, stg(), 0)");
    }
    code = number(found);
  };
  // Machines of one parent share their ancestors: they are looked up once per parent.
  struct Ancestors {
    LONG segment, plant, station;
  };
  std::map<OBJID, Ancestors, AeObjidLess> byParent;
  out.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const OBJID& id = ids[i];
    ExportMachine m;
    m.params.machine = id;
    const bool known = parents[i] != INVALID_OBJID;
    // Forty machines below one parent cost three searches for ancestors instead of 120. An invalid
    // parent is never used as a key, since machines with unknown parents may have different
    // ancestors.
    auto it = known ? byParent.find(parents[i]) : byParent.end();
    if (it != byParent.end()) {
      m.params.segmentCode = it->second.segment;
      m.params.plantCode = it->second.plant;
      m.params.stationCode = it->second.station;
    } else {
      ancestor(id, CLSID_SegmentNode, false, m.params.segmentCode);
      ancestor(id, CLSID_PlantNode, false, m.params.plantCode);
      ancestor(id, CLSID_StationNode, true, m.params.stationCode);
      if (known)
        byParent.emplace(parents[i], Ancestors{m.params.segmentCode, m.params.plantCode, m.params.stationCode});
    }
    if (i < paths.size()) {
      m.name = std::move(paths[i]);
    } else {
      qx::WStringHolder path;
      // A path that can't be had leaves the name empty and doesn't stop the export.
      if (SUCCEEDED(c->GetPathToSubParent(&id, nullptr, nullptr, path.get()))) m.name = path.text();
    }
    m.codeText = aeTemplateText(c, id, "pContainer->OpenObject(&objid, NULL, &IID_IDataStorage, stg(), 0)");
    // A code that is no number gives -1 and doesn't throw here; RunInspectionExport deals with
    // codes below 1.
    m.params.machineCode = aeStrToIntDef(m.codeText, -1);
    out.push_back(std::move(m));
  }
  // The pointers lead into the strings of the same element, and moving an element can move its
  // characters, as short strings may lie inside the object. So they are set after the last
  // push_back. Returning the vector leaves its elements in place, but whoever copies the elements
  // or lets the list grow must set them again.
  for (ExportMachine& m : out) {
    m.params.name = m.name.c_str();
    m.params.codeText = m.codeText.c_str();
  }
  return out;
}

// ---- the run ----

void SetSheetConverter(SheetConverter converter) {
  std::lock_guard lock(g_sheetMutex);
  // An empty function brings back the system's writer.
  g_sheetConverter = std::move(converter);
}

namespace {

// The system's spreadsheet writer: the inspection formatter loads the native file and writes the
// machine's workbook at the target path (its extension added). 0, or the text of the failed step.
UINT aeFormatterSheet(const std::u16string& dat, const std::u16string& target) {
  qx::ComPtr<IHubx2_InspectionFormatter2> formatter;
  qx::ComPtr<IHubx2_InspectionFormatter3> sheet;
  if (FAILED(CoCreateInstance(CLSID_CInspectionFormatter2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IHubx2_InspectionFormatter2, formatter.put_void())) ||
      !formatter || FAILED(formatter->QueryInterface(IID_IHubx2_InspectionFormatter3, sheet.put_void())) || !sheet)
    return 17805;
  qx::ComPtr<IInspection2Data> data;
  TInspection2_struct* set = nullptr;
  // The set comes from the data object, which is therefore held until the export is over.
  if (FAILED(formatter->Load(dat.c_str(), data.put())) || !data || FAILED(data->GetData(&set)) || !set) return 17804;
  if (FAILED(sheet->BeginSheetExport())) return 17805;
  const HRESULT hr = sheet->ExportInspectionToSheet(set, nullptr, target.c_str(), 5);
  // Called after a failed export too, so that each begun sheet export is ended; hr keeps the
  // result of the export itself.
  sheet->EndSheetExport();
  return FAILED(hr) ? 17806 : 0;
}

UINT aeConvertSheet(const std::u16string& dat, const std::u16string& target) {
  SheetConverter converter;
  {
    // Copied under the lock but called outside it: a long conversion then doesn't hold up
    // SetSheetConverter, and a converter that calls it can't deadlock.
    std::lock_guard lock(g_sheetMutex);
    converter = g_sheetConverter;
  }
  // Without a writer of its own the system's converts.
  return converter ? converter(dat, target) : aeFormatterSheet(dat, target);
}

}  // namespace

// Asks its questions before anything is opened, then serves the machines in turn with one exporter
// and one creator. An empty result means that the run didn't start; otherwise the report is
// returned, also when all went well.
std::u16string RunInspectionExport(IObjectContainer* c, IEditObjectFrame* frame, std::vector<ExportMachine>& machines,
                                   const ArchiveExportChoice& choice, const std::function<bool()>& confirmLong) {
  if (machines.empty()) {
    CmdBox(14115, 14124, MB_OK | MB_ICONINFORMATION);
    return {};
  }
  // With a single machine there would be nothing left to export, so this is a warning and no
  // question.
  if (machines.size() == 1 && machines[0].params.machineCode < 1) {
    CmdBox(15045, 14129, MB_OK | MB_ICONWARNING);
    return {};
  }
  std::u16string bad;
  for (const ExportMachine& m : machines)
    if (m.params.machineCode < 1) bad += m.name + u" (" + CmdText(12031) + u": " + m.codeText + u".)\r\n";
  // After a yes the run goes on with the whole list; the machines named here get an error line in
  // place of an export.
  if (!bad.empty() && CmdBox(15046, 14129, MB_YESNO | MB_ICONWARNING, bad) != IDYES) return {};
  // The question is optional; a false answer ends the run before any file is made.
  if (confirmLong && !confirmLong()) return {};

  qx::ComPtr<IObjectContainerGlobals> globals;
  if (FAILED(c->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) || !globals)
    aeThrow("pContainer->QueryInterface(IID_IObjectContainerGlobals, pglobals())");
  qx::ComPtr<IInspectionExport> exporter;
  if (FAILED(globals->OpenGlobalObject(CLSID_XMLConverter, IID_IInspectionExport, exporter.put_void())) || !exporter)
    aeThrow("pglobals->OpenGlobalObject(&CLSID_CollectorXML, &IID_IInspectionExport, pIInspectionExport())");

  // One creator for the whole run, so m_used keeps names apart even between machines whose numbers
  // are all equal.
  auto creator = qx::makeObject<cbFileCreator>();
  creator->folder = choice.folder;
  creator->spreadsheet = (choice.flags & kInspExportSpreadsheet) != 0;
  std::u16string report;
  bool errors = false;
  const size_t n = machines.size();
  {
    // The status text and the wait cursor last for this block only, so both are gone before the
    // closing message box appears.
    StatusScope<> scope(frame, nullptr);
    TStatusObject* status = scope.get();
    scope.SetText(CmdText(14126));
    TWaitCursor wait;
    for (size_t i = 0; i < n; ++i) {
      ExportMachine& m = machines[i];
      // Names left from the machine before would be converted again, though their native files may
      // already be removed.
      creator->fileNames.clear();
      char head[64];
      std::snprintf(head, sizeof head, "---- %d/%d ----\r\n", static_cast<int>(i + 1), static_cast<int>(n));
      report += qx::toUtf16(head) + m.name + u"\r\n";
      if (status) {
        std::snprintf(head, sizeof head, "%u/%u...", static_cast<unsigned>(i + 1), static_cast<unsigned>(n));
        status->SetObjectText(qx::toUtf16(head));
      }
      if (m.params.machineCode < 1) {
        report += CmdText(15047);
        errors = true;
      } else {
        // The four numbers must be set before Export, because NewFile builds the file names from
        // them.
        creator->machineCode = m.params.machineCode;
        creator->plantCode = m.params.plantCode;
        creator->segmentCode = m.params.segmentCode;
        creator->stationCode = m.params.stationCode;
        // Without a range both bounds are null. The status object takes the events if there is
        // one.
        const HRESULT hr = exporter->Export(choice.hasRange ? &choice.from : nullptr,
                                            choice.hasRange ? &choice.to : nullptr, &m.params, choice.flags,
                                            creator.get(), status ? static_cast<IEventHandler*>(status) : nullptr);
        if (FAILED(hr)) {
          // The error's own description goes first; the text for the code is used only when there
          // is none.
          const std::u16string d = CmdErrorDescription();
          report += CmdText(15048) + u"\r\n" + (d.empty() ? CmdHResultText(hr) : d);
          errors = true;
        } else if (hr == 1) {
          // S_FALSE is a success code that FAILED lets through. It is counted as an error here, so
          // the closing message becomes the warning with the report.
          report += CmdText(15049);
          errors = true;
        } else {
          report += CmdText(15050);
          if (creator->spreadsheet) {
            for (const std::u16string& base : creator->fileNames) {
              // Built as NewFile builds its path, from the same folder and name, so the extension
              // has to match the one NewFile was given, also in case where the file system tells
              // case apart.
              const std::u16string dat = choice.folder + u"/" + base + u".DAT";
              const UINT failure = aeConvertSheet(dat, choice.folder + u"/" + base);
              if (failure == 0) {
                // Only a converted inspection's native file is removed.
                QFile::remove(QString::fromStdU16String(dat));
              } else {
                // The native file stays in the folder, so the inspection is still there after a
                // failed conversion.
                report += u"\r\n" + base + u": " + CmdText(17803) + u" " + CmdText(failure);
                errors = true;
              }
            }
          }
        }
      }
      // Parts the blocks of the report; the last one gets no line break.
      if (i + 1 < n) report += u"\r\n";
    }
  }
  // One error of one machine is enough for the warning, which shows the whole report, successes
  // included.
  if (!errors)
    CmdBox(15051, 14124, MB_OK | MB_ICONINFORMATION);
  else
    CmdBox(14130, 14124, MB_OK | MB_ICONWARNING, report);
  return report;
}

}  // namespace treedesk
