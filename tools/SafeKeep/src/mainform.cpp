// TMainForm: the seven pages of the backup and restore wizard.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "qx/text.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/sortedlist.h"
#include "qxcont/manager.h"
#include "qxcontlogon/contlogon.h"
#include "qxfwui/waitcursor.h"
#include "safekeep.h"

namespace safekeep {

namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }
std::u16string U(const QString& text) { return text.toStdU16String(); }

// An empty path is turned down before the lookup, and the error_code overload makes an unreadable
// or malformed path count as "no" instead of throwing into a Qt slot.
bool IsDirectory(const std::u16string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(std::filesystem::path(qx::toUtf8(path)), ec);
}

// True for whatever exists at the path, folders included. CheckPage1 uses it to ask before
// overwriting, CheckPage3 to require the source.
bool IsFile(const std::u16string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(std::filesystem::path(qx::toUtf8(path)), ec);
}

// The folder part of a path with its final "/" ("" when the path has no folder).
std::u16string FolderPart(const std::u16string& path) {
  // Only "/" counts as a separator here: "/bk/Main.zip" gives "/bk/", while a bare "Main.zip"
  // gives "", which IsDirectory refuses, so CheckPage1 insists on a target with a folder.
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// The file name of a path without folder and extension.
std::u16string BaseName(const std::u16string& path) {
  // Only the last extension goes: "/bk/Main.old.zip" gives "Main.old". Here both kinds of slash
  // separate.
  const size_t slash = path.find_last_of(u"/\\");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  return name;
}

QGroupBox* Group(UINT id, QWidget* parent) { return new QGroupBox(Q(Caption(id)), parent); }

}  // namespace

// The order matters: the worker and the settings exist before Build, and Build makes the widgets
// that ShowPage, through PageEntered, reads and clears. ShowPage(0) and the LocalServerClick calls
// after it therefore can't move above Build.
TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
  // attach takes over the reference the new object starts with, without adding another. The worker
  // also gets a pointer to this form, which is why the destructor calls Detach.
  worker_ = qx::ComPtr<TSafeKeepWorker>::attach(new TSafeKeepWorker(this));
  // The settings: the subkey SafeKeep of the product's key, opened but never created.
  const std::u16string key = qx::fw::WorkKeyName() + u"\\SafeKeep";
  // When the key can't be opened the form still works. The code that reads or writes a setting
  // tests IsOpen first, and nothing is remembered between runs.
  settings_.Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS, false);
  Build();
  QApplication::setApplicationDisplayName(Q(Text(14030)));
  setWindowTitle(Q(Text(14030)));
  // A value other than 0 makes PageEntered(0) select the first operation.
  previous_ = -1;
  ShowPage(0);
  edtSelectContainerNew->clear();
  reentry_ = false;
  chbDeleteData->setEnabled(false);
  btnCancelOperation->setEnabled(false);
  // The rule holds on the restore page as well: its box starts checked too.
  LocalServerClick(1);
  LocalServerClick(3);
  LocalServerClick(6);
  setMinimumSize(size());

  // The folder both file dialogs start in.
  wstrclass::wstring stored;
  // A stored folder counts only while it still exists. Otherwise the desktop is taken, or the home
  // folder if there is no desktop, and that choice replaces the stored value.
  if (settings_.IsOpen() && settings_.GetString(u"DataFolder", stored) && IsDirectory(std::u16string(stored.view()))) {
    dataFolder_ = std::u16string(stored.view());
  } else {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    dataFolder_ = !desktop.isEmpty() && QDir(desktop).exists() ? U(desktop) : U(QDir::homePath());
    if (settings_.IsOpen()) settings_.SetString(u"DataFolder", dataFolder_.c_str());
  }
}

// Detach runs while the form's members still exist, before the ComPtr gives up its own reference.
TMainForm::~TMainForm() { worker_->Detach(); }

void TMainForm::Build() {
  resize(396, 287);
  auto* layout = new QVBoxLayout(this);
  ntbPages = new QStackedWidget(this);
  layout->addWidget(ntbPages, 1);
  auto* nav = new QHBoxLayout;
  btnBack = new QPushButton(Q(Text(14031)), this);
  btnNext = new QPushButton(Q(Text(14032)), this);
  btnExit = new QPushButton(Q(Text(14033)), this);
  btnNext->setDefault(true);
  nav->addStretch(1);
  nav->addWidget(btnBack);
  nav->addWidget(btnNext);
  nav->addWidget(btnExit);
  layout->addLayout(nav);

  // Builds the server group that pages 1, 3 and 6 share and hands the three widgets back through
  // the reference parameters. The box starts checked, but the combo gets its matching state only
  // when the constructor calls LocalServerClick.
  auto serverGroup = [](QWidget* page, UINT captionId, UINT localId, QGroupBox*& group, QComboBox*& combo,
                            QCheckBox*& local) {
    group = Group(captionId, page);
    auto* l = new QHBoxLayout(group);
    combo = new QComboBox(group);
    // setEditable comes first because it creates the line edit used below. NoInsert keeps Enter
    // from adding typed text to the list: names get there through FillServerList, or through
    // RememberServer after a successful listing.
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->lineEdit()->setMaxLength(kMaxServerName);
    combo->setMaxVisibleItems(9);
    local = new QCheckBox(Q(Text(localId)), group);
    local->setChecked(true);
    l->addWidget(combo, 1);
    l->addWidget(local);
  };

  // 0: the operation.
  auto* p0 = new QWidget;
  auto* l0 = new QVBoxLayout(p0);
  rgSelectMode = Group(14035, p0);
  modeGroup = new QButtonGroup(this);
  auto* lm = new QVBoxLayout(rgSelectMode);
  const UINT modes[] = {14036, 14037, 14056};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(Q(Text(modes[i])), rgSelectMode);
    // The id is what rgSelectModeClick switches on: 0 archives (page 1), 1 restores (page 3), 2
    // deletes (page 6).
    modeGroup->addButton(b, i);
    lm->addWidget(b);
  }
  modeGroup->button(0)->setChecked(true);
  l0->addWidget(rgSelectMode);

  // 1: archive, stage one.
  auto* p1 = new QWidget;
  auto* l1 = new QVBoxLayout(p1);
  serverGroup(p1, 14038, 14039, gbSelectServer, cbbSelectServer, chbLocalServer);
  gbSelectContainer = Group(14040, p1);
  l1->addWidget(gbSelectServer);
  l1->addWidget(gbSelectContainer);
  {
    auto* g = new QVBoxLayout(gbSelectContainer);
    auto* row = new QHBoxLayout;
    cbbSelectContainer = new QComboBox(gbSelectContainer);
    cbbSelectContainer->setMaxVisibleItems(16);
    btnGetContainers = new QPushButton(Q(Text(14041)), gbSelectContainer);
    row->addWidget(cbbSelectContainer, 1);
    row->addWidget(btnGetContainers);
    g->addLayout(row);
    chbDeleteContainer = new QCheckBox(Q(Text(14042)), gbSelectContainer);
    chbDeleteData = new QCheckBox(Q(Text(14043)), gbSelectContainer);
    g->addWidget(chbDeleteContainer);
    g->addWidget(chbDeleteData);
  }
  gbSelectTargetZip = Group(14044, p1);
  {
    auto* g = new QHBoxLayout(gbSelectTargetZip);
    edtSelectTargetZip = new QLineEdit(gbSelectTargetZip);
    btnSelectTargetZip = new QPushButton(u"..."_qs, gbSelectTargetZip);
    g->addWidget(edtSelectTargetZip, 1);
    g->addWidget(btnSelectTargetZip);
  }
  l1->addWidget(gbSelectTargetZip);

  // 2: archive summary.
  auto* p2 = new QWidget;
  auto* l2 = new QVBoxLayout(p2);
  gbArchivingInfo = Group(14046, p2);
  memArchivingInfo = new QPlainTextEdit(gbArchivingInfo);
  memArchivingInfo->setReadOnly(true);
  memArchivingInfo->setEnabled(false);
  (new QVBoxLayout(gbArchivingInfo))->addWidget(memArchivingInfo);
  l2->addWidget(gbArchivingInfo);

  // 3: restore, stage one.
  auto* p3 = new QWidget;
  auto* l3 = new QVBoxLayout(p3);
  gbSelectSourceZip = Group(14049, p3);
  {
    auto* g = new QHBoxLayout(gbSelectSourceZip);
    edtSelectSourceZip = new QLineEdit(gbSelectSourceZip);
    btnSelectSourceZip = new QPushButton(u"..."_qs, gbSelectSourceZip);
    g->addWidget(edtSelectSourceZip, 1);
    g->addWidget(btnSelectSourceZip);
  }
  l3->addWidget(gbSelectSourceZip);
  serverGroup(p3, 14051, 14052, gbSelectServerR, cbbSelectServerR, chbLocalServerR);
  l3->addWidget(gbSelectServerR);
  gbSelectContainerR = Group(14053, p3);
  {
    auto* g = new QVBoxLayout(gbSelectContainerR);
    auto* row = new QHBoxLayout;
    edtSelectContainerNew = new QLineEdit(gbSelectContainerR);
    // Qt applies this limit to setText too, so a name derived from a long zip file name is cut to
    // 64 characters.
    edtSelectContainerNew->setMaxLength(64);
    btnGetContainersR = new QPushButton(Q(Text(14054)), gbSelectContainerR);
    row->addWidget(edtSelectContainerNew, 1);
    row->addWidget(btnGetContainersR);
    g->addLayout(row);
    lsbContainerListR = new QListWidget(gbSelectContainerR);
    lsbContainerListR->setSortingEnabled(true);
    g->addWidget(lsbContainerListR);
  }
  l3->addWidget(gbSelectContainerR);

  // 4: restore summary.
  auto* p4 = new QWidget;
  auto* l4 = new QVBoxLayout(p4);
  gbRestoringInfo = Group(14055, p4);
  memRestoringInfo = new QPlainTextEdit(gbRestoringInfo);
  memRestoringInfo->setReadOnly(true);
  memRestoringInfo->setEnabled(false);
  (new QVBoxLayout(gbRestoringInfo))->addWidget(memRestoringInfo);
  l4->addWidget(gbRestoringInfo);

  // 5: operation state.
  auto* p5 = new QWidget;
  auto* l5 = new QVBoxLayout(p5);
  lblOperationState = new QLabel(p5);
  pbOperationProgress = new QProgressBar(p5);
  pbOperationProgress->setRange(0, 100);
  btnCancelOperation = new QPushButton(Q(Text(14034)), p5);
  l5->addStretch(1);
  l5->addWidget(lblOperationState);
  l5->addWidget(pbOperationProgress);
  l5->addWidget(btnCancelOperation, 0, Qt::AlignRight);
  l5->addStretch(1);

  // 6: deletion.
  auto* p6 = new QWidget;
  auto* l6 = new QVBoxLayout(p6);
  serverGroup(p6, 14038, 14039, gbSelectServerD, cbbSelectServerD, chbLocalServerD);
  l6->addWidget(gbSelectServerD);
  gbSelectContainersD = Group(14057, p6);
  {
    auto* g = new QVBoxLayout(gbSelectContainersD);
    btnGetContainersD = new QPushButton(Q(Text(14054)), gbSelectContainersD);
    lsbContainerListD = new QListWidget(gbSelectContainersD);
    lsbContainerListD->setSortingEnabled(true);
    lsbContainerListD->setSelectionMode(QAbstractItemView::MultiSelection);
    g->addWidget(btnGetContainersD, 0, Qt::AlignLeft);
    g->addWidget(lsbContainerListD);
  }
  l6->addWidget(gbSelectContainersD);

  // The order of adding gives the pages their indexes. ShowPage, PageEntered, btnNextClick and the
  // page arguments of the handlers all rely on these numbers, so a new page can't be put in
  // between without renumbering them.
  for (QWidget* p : {p0, p1, p2, p3, p4, p5, p6}) ntbPages->addWidget(p);

  connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnExit, &QPushButton::clicked, this, [this] { close(); });
  connect(modeGroup, &QButtonGroup::idClicked, this, [this](int) { rgSelectModeClick(); });
  connect(chbLocalServer, &QCheckBox::clicked, this, [this] { LocalServerClick(1); });
  connect(chbLocalServerR, &QCheckBox::clicked, this, [this] { LocalServerClick(3); });
  connect(chbLocalServerD, &QCheckBox::clicked, this, [this] { LocalServerClick(6); });
  // Typing another server makes the listed containers and the target stale. setEditText resets the
  // modified flag, so text set by code leaves them alone. ListContainers needs this, as it fills
  // the list first and then lets RememberServer rewrite the server name.
  connect(cbbSelectServer, &QComboBox::editTextChanged, this, [this] {
    if (!cbbSelectServer->lineEdit()->isModified()) return;
    cbbSelectContainer->clear();
    edtSelectTargetZip->clear();
  });
  // textEdited is sent for the user's edits only, so the program's own changes to the server name
  // don't empty the list.
  connect(cbbSelectServerR->lineEdit(), &QLineEdit::textEdited, this, [this] { lsbContainerListR->clear(); });
  connect(cbbSelectServerD->lineEdit(), &QLineEdit::textEdited, this, [this] { lsbContainerListD->clear(); });
  connect(btnGetContainers, &QPushButton::clicked, this, [this] { GetContainersClick(1); });
  connect(btnGetContainersR, &QPushButton::clicked, this, [this] { GetContainersClick(3); });
  connect(btnGetContainersD, &QPushButton::clicked, this, [this] { GetContainersClick(6); });
  // activated reports only a choice by the user. ListContainers, which sets the index itself, has
  // to call DefaultTarget on its own.
  connect(cbbSelectContainer, &QComboBox::activated, this, [this](int) { cbbSelectContainerChange(); });
  connect(chbDeleteContainer, &QCheckBox::clicked, this, [this] { chbDeleteContainerClick(); });
  connect(chbDeleteData, &QCheckBox::clicked, this, [this] { chbDeleteDataClick(); });
  connect(btnSelectTargetZip, &QPushButton::clicked, this, [this] { SelectTargetZipClick(); });
  connect(btnSelectSourceZip, &QPushButton::clicked, this, [this] { SelectSourceZipClick(); });
  connect(edtSelectSourceZip, &QLineEdit::textChanged, this, [this] { edtSelectSourceZipChange(); });
  connect(btnCancelOperation, &QPushButton::clicked, this, [this] {
    repaint();
    worker_->Cancel();
  });
}

int TMainForm::CurrentPage() const { return ntbPages->currentIndex(); }

void TMainForm::ShowPage(int page) {
  ntbPages->setCurrentIndex(page);
  PageEntered(page);
}

// Sets up the page just shown: the buttons, its fields, and previous_ and next_, the targets of
// Back and Next. Entering page 5 also starts the operation, chosen by the value previous_ still
// has from the page before, so previous_ must not be changed on the way there.
void TMainForm::PageEntered(int page) {
  const bool navigation = page != 5;
  btnBack->setVisible(navigation);
  btnNext->setVisible(navigation);
  btnExit->setVisible(navigation);
  btnBack->setEnabled(page != 0);
  btnNext->setEnabled(true);
  switch (page) {
    case 0:
      // Pages 1, 3 and 6 leave previous_ at 0, so going Back keeps the chosen operation. After an
      // archive (1), a restore (3) or a deletion (-1) the choice returns to the first button.
      if (previous_ != 0) modeGroup->button(0)->setChecked(true);
      previous_ = 0;
      // setChecked doesn't send idClicked, so next_ is worked out here by hand.
      rgSelectModeClick();
      cbbSelectContainer->clear();
      edtSelectTargetZip->clear();
      chbDeleteData->setChecked(false);
      chbDeleteContainer->setChecked(false);
      lsbContainerListR->clear();
      edtSelectSourceZip->clear();
      // Clearing the source path empties this field through edtSelectSourceZipChange only if the
      // path changes. With the path already empty, a typed name would stay without this line.
      edtSelectContainerNew->clear();
      lsbContainerListD->clear();
      break;
    case 1:
      previous_ = 0;
      next_ = 2;
      FillServerList(cbbSelectServer);
      break;
    case 2: {
      previous_ = 1;
      next_ = 5;
      // The order of the tests must match that of the mode on page 5, so that the summary shows
      // what will be done: deleting the container comes before deleting its data, and with neither
      // box checked the text is 14048.
      const std::u16string choice = chbDeleteContainer->isChecked() ? U(chbDeleteContainer->text())
                                    : chbDeleteData->isChecked()    ? U(chbDeleteData->text())
                                                                    : Text(14048);
      memArchivingInfo->setPlainText(Q(U(gbSelectServer->title()) + u"\n " + U(cbbSelectServer->currentText()) +
                                       u"\n\n" + U(gbSelectContainer->title()) + u"\n " +
                                       U(cbbSelectContainer->currentText()) + u"\n\n" + Text(14047) + u"\n " +
                                       choice + u"\n\n" + U(gbSelectTargetZip->title()) + u"\n " +
                                       U(edtSelectTargetZip->text())));
      break;
    }
    case 3:
      previous_ = 0;
      next_ = 4;
      FillServerList(cbbSelectServerR);
      break;
    case 4:
      previous_ = 3;
      next_ = 5;
      memRestoringInfo->setPlainText(Q(U(gbSelectSourceZip->title()) + u"\n " + U(edtSelectSourceZip->text()) +
                                       u"\n\n" + U(gbSelectServerR->title()) + u"\n " +
                                       U(cbbSelectServerR->currentText()) + u"\n\n" +
                                       U(gbSelectContainerR->title()) + u"\n " + U(edtSelectContainerNew->text())));
      break;
    case 5:
      next_ = 5;
      // previous_ tells which branch led here: 1 is the archive summary, 3 the restore summary, 0
      // the deletion page. FormActivate enters with -1, which matches none, and starts the
      // operation itself.
      if (previous_ == 1) {
        const int mode = chbDeleteContainer->isChecked() ? 2 : chbDeleteData->isChecked() ? 1 : 0;
        worker_->Archive(U(cbbSelectServer->currentText()), U(cbbSelectContainer->currentText()),
                         U(edtSelectTargetZip->text()), mode);
        // A state of 0 right after the call means no operation is under way. Page 5 has no
        // navigation buttons, so the wizard goes back to the start instead of staying there.
        if (worker_->State() == 0) ShowPage(0);
      } else if (previous_ == 3) {
        worker_->Restore(U(edtSelectSourceZip->text()), U(cbbSelectServerR->currentText()),
                         U(edtSelectContainerNew->text()));
        if (worker_->State() == 0) ShowPage(0);
      } else if (previous_ == 0) {
        // The deletion page left previous_ at 0, which page 0 would take for a return by Back.
        // With -1 it starts afresh. The branch has already been chosen, so the change doesn't
        // affect it.
        previous_ = -1;
        worker_->Delete(U(cbbSelectServerD->currentText()), lsbContainerListD);
      }
      break;
    case 6:
      previous_ = 0;
      next_ = 5;
      FillServerList(cbbSelectServerD);
      break;
    default: break;
  }
}

void TMainForm::rgSelectModeClick() {
  switch (modeGroup->checkedId()) {
    case 0: next_ = 1; break;
    case 1: next_ = 3; break;
    case 2: next_ = 6; break;
    default: next_ = 0; break;
  }
}

void TMainForm::btnBackClick() {
  if (previous_ >= 0) ShowPage(previous_);
}

// Pages 1, 3 and 6 must pass their check before next_ is followed. The summary pages have nothing
// to check: Next on them starts the operation by showing page 5.
void TMainForm::btnNextClick() {
  bool pass = true;
  switch (CurrentPage()) {
    case 1: pass = CheckPage1(); break;
    case 3: pass = CheckPage3(); break;
    case 6: pass = CheckPage6(); break;
    default: break;
  }
  if (pass) ShowPage(next_);
}

// The focus moves only to an enabled widget, since the server combo is disabled while "localhost"
// is in force. It returns nothing, hence the callers' "return Warn(...), false".
void TMainForm::Warn(UINT captionId, const std::u16string& text, QWidget* focus) {
  MessageBoxW(nullptr, text.c_str(), Text(captionId).c_str(), MB_OK | MB_ICONWARNING);
  if (focus && focus->isEnabled() && !focus->hasFocus()) focus->setFocus();
}

// The fields are checked from top to bottom, so the first gap is the one reported. An existing
// target passes only on an explicit Yes.
bool TMainForm::CheckPage1() {
  const std::u16string target = U(edtSelectTargetZip->text());
  if (cbbSelectServer->currentText().isEmpty()) return Warn(14036, Text(14060), cbbSelectServer), false;
  if (cbbSelectContainer->currentText().isEmpty()) return Warn(14036, Text(14061), cbbSelectContainer), false;
  if (target.empty()) return Warn(14036, Text(14062), edtSelectTargetZip), false;
  const std::u16string folder = FolderPart(target);
  if (!IsDirectory(folder)) return Warn(14036, Text(14069) + u"\n\n" + folder, edtSelectTargetZip), false;
  if (IsFile(target))
    return MessageBoxW(nullptr, Text(14065).c_str(), Text(14036).c_str(), MB_YESNO | MB_ICONWARNING) == IDYES;
  return true;
}

bool TMainForm::CheckPage3() {
  const std::u16string source = U(edtSelectSourceZip->text());
  if (source.empty()) return Warn(14037, Text(14063), edtSelectSourceZip), false;
  if (cbbSelectServerR->currentText().isEmpty()) return Warn(14037, Text(14060), cbbSelectServerR), false;
  if (!IsFile(source)) return Warn(14037, Text(14070) + u"\n\n" + source, edtSelectSourceZip), false;
  // Lists the server's containers again, so the new name is compared with the current ones and not
  // with a list fetched earlier or never. It also proves that the server answers. A failure has
  // already been reported by then.
  if (!ListContainers(3)) return false;
  const QString name = edtSelectContainerNew->text();
  for (int i = 0; i < lsbContainerListR->count(); ++i)
    if (lsbContainerListR->item(i)->text() == name) return Warn(14037, Text(14064), edtSelectContainerNew), false;
  // The name is passed in a variable that the check may alter. On an error its content goes back
  // into the field and the page stays, so the user sees the result and has to press Next again.
  std::u16string corrected = U(name);
  const std::u16string error = qx::shell::logon::CheckContainerName(corrected);
  if (error.empty()) return true;
  MessageBoxW(nullptr, error.c_str(), Text(14037).c_str(), MB_OK | MB_ICONWARNING);
  edtSelectContainerNew->setText(Q(corrected));
  edtSelectContainerNew->setFocus();
  return false;
}

bool TMainForm::CheckPage6() {
  if (lsbContainerListD->selectedItems().isEmpty()) return Warn(14056, Text(14067), lsbContainerListD), false;
  return MessageBoxW(nullptr, Text(14068).c_str(), Text(14056).c_str(), MB_YESNO | MB_ICONWARNING) != IDNO;
}

// With the box checked the server is fixed to "localhost" and can't be edited; unchecked, the
// field is emptied for typing. Either way the containers listed so far belong to another choice
// and are dropped, on page 1 together with the target path. Page numbers other than 1 and 3 mean
// the deletion page.
void TMainForm::LocalServerClick(int page) {
  QComboBox* combo = page == 1 ? cbbSelectServer : page == 3 ? cbbSelectServerR : cbbSelectServerD;
  QCheckBox* local = page == 1 ? chbLocalServer : page == 3 ? chbLocalServerR : chbLocalServerD;
  if (local->isChecked()) {
    combo->setEnabled(false);
    combo->setEditText(u"localhost"_qs);
  } else {
    combo->setEnabled(true);
    combo->setEditText(QString());
    if (!combo->hasFocus()) combo->setFocus();
  }
  if (page == 1) {
    cbbSelectContainer->clear();
    edtSelectTargetZip->clear();
  } else if (page == 3) {
    lsbContainerListR->clear();
  } else {
    lsbContainerListD->clear();
  }
}

// Fills the list from the values Server1 to Server9. ServerMRU holds one digit for each slot, the
// next one to be reused first and the newest last; RememberServer depends on that.
void TMainForm::FillServerList(QComboBox* combo) {
  if (!settings_.IsOpen()) return;
  // Clearing an editable combo empties its text as well, so the text is saved here and put back,
  // once more after the items are added.
  const QString text = combo->currentText();
  combo->clear();
  combo->setEditText(text);
  int read = 0;
  for (int slot = 1; slot <= 9; ++slot) {
    wstrclass::wstring value;
    const std::u16string name = u"Server" + qx::toUtf16(std::to_string(slot));
    if (!settings_.GetString(name.c_str(), value)) continue;
    // Counted before the filters below: ServerMRU covers slots, including those whose value is
    // empty or "localhost" and so isn't shown.
    ++read;
    std::u16string server(value.view());
    if (server.empty() || qx::equalNoCase(server, u"localhost")) continue;
    if (server.size() > static_cast<size_t>(kMaxServerName)) server.resize(kMaxServerName);
    if (combo->findText(Q(server), Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0)
      qx::ui::addSorted(combo, Q(server));
  }
  combo->setEditText(text);
  wstrclass::wstring mru;
  if (!settings_.GetString(u"ServerMRU", mru)) mru = wstrclass::wstring();
  // An order whose length doesn't fit the number of slots read is replaced by the plain sequence:
  // three values with an empty ServerMRU give "123".
  if (read > 0 && std::u16string(mru.view()).size() != static_cast<size_t>(read)) {
    std::u16string order;
    for (int i = 1; i <= read; ++i) order += static_cast<char16_t>(u'0' + i);
    settings_.SetString(u"ServerMRU", order.c_str());
  }
}

// Called once a listing has succeeded, so a mistyped server isn't kept. The name is stored without
// surrounding blanks and a leading "\\", and the field shows it that way. A name already in the
// list, or "localhost", takes no new slot.
void TMainForm::RememberServer(QComboBox* combo) {
  std::u16string name = U(combo->currentText().trimmed());
  if (name.compare(0, 2, u"\\\\") == 0) name.erase(0, 2);
  combo->setEditText(Q(name));
  if (combo->findText(Q(name), Qt::MatchFixedString | Qt::MatchCaseSensitive) >= 0 ||
      qx::equalNoCase(name, u"localhost"))
    return;
  qx::ui::addSorted(combo, Q(name));
  combo->setEditText(Q(name));
  if (!settings_.IsOpen()) return;
  wstrclass::wstring stored;
  std::u16string order;
  if (settings_.GetString(u"ServerMRU", stored)) order = std::u16string(stored.view());
  if (order.size() > 9) order.resize(9);
  char16_t slot = u'1';
  // With all nine slots in use the first in the order is overwritten: "123456789" gives slot 1 and
  // the order "234567891". With fewer, the lowest free digit is taken: "12" gives slot 3 and
  // "123". An empty order starts at slot 1.
  if (order.size() == 9) {
    slot = order[0];
    order.erase(0, 1);
  } else if (!order.empty()) {
    for (char16_t d = u'1'; d <= u'9'; ++d)
      if (order.find(d) == std::u16string::npos) {
        slot = d;
        break;
      }
  }
  order += slot;
  const std::u16string value = std::u16string(u"Server") + slot;
  settings_.SetString(value.c_str(), name.c_str());
  settings_.SetString(u"ServerMRU", order.c_str());
}

// Fetches the server's container names into the given page's list. True means the server answered,
// even with no containers. On failure the list is left empty and the user has been warned.
bool TMainForm::ListContainers(int page) {
  const UINT caption = page == 1 ? 14036 : page == 3 ? 14037 : 14056;
  QComboBox* combo = page == 1 ? cbbSelectServer : page == 3 ? cbbSelectServerR : cbbSelectServerD;
  // Set before anything can fail, so each early return leaves it true. Only a finished listing on
  // page 3 clears it.
  if (page == 3) restoreListFailed_ = true;
  if (combo->currentText().isEmpty()) return Warn(caption, Text(14060), combo), false;
  std::u16string error;
  std::u16string names;
  {
    // The inner block ends the wait cursor before the warning further down opens its message box.
    // Exceptions from the connection become the same text as a failed enumeration.
    TWaitCursor wait;
    try {
      qx::ComPtr<IContainerManager> manager;
      error = worker_->Connect(U(combo->currentText()), manager);
      if (error.empty()) {
        DWORD count = 0;
        WSTRING_tag list{};
        if (FAILED(manager->EnumContainers(&count, &list)))
          error = Text(14020);
        else if (list.pszText)
          names = list.pszText;
        // The returned string belongs to the caller. It is freed only after the copy above, and
        // freeing a null pointer does nothing.
        CoTaskMemFree(list.pszText);
      }
    } catch (...) {
      error = Text(14020);
    }
  }
  std::vector<QString> items;
  // The names arrive as one text with a line for each. Trimming also removes a carriage return,
  // and blank lines are skipped: "Main\r\nTest\r\n" gives "Main" and "Test".
  for (const QString& line : Q(names).split(u'\n'))
    if (!line.trimmed().isEmpty()) items.push_back(line.trimmed());
  if (page == 1) {
    cbbSelectContainer->clear();
    if (error.empty())
      for (const QString& item : items) qx::ui::addSorted(cbbSelectContainer, item);
  } else {
    QListWidget* list = page == 3 ? lsbContainerListR : lsbContainerListD;
    list->clear();
    if (error.empty())
      for (const QString& item : items) list->addItem(item);
  }
  if (!error.empty()) return Warn(caption, error, combo), false;
  RememberServer(combo);
  if (page == 1 && cbbSelectContainer->count() > 0) {
    cbbSelectContainer->setCurrentIndex(0);
    DefaultTarget();
    cbbSelectContainer->setFocus();
  } else if (page == 3) {
    restoreListFailed_ = false;
    if (lsbContainerListR->count() > 0) {
      lsbContainerListR->setCurrentRow(0);
      lsbContainerListR->setFocus();
    }
  }
  return true;
}

void TMainForm::GetContainersClick(int page) { ListContainers(page); }

// Keeps the folder of the present target and replaces the file name. With "/bk/Old.zip" and the
// container "Main" the result is "/bk/Main.zip"; with an empty target and the data folder
// "/home/u" it is "/home/u/Main.zip".
void TMainForm::DefaultTarget() {
  std::u16string folder = FolderPart(U(edtSelectTargetZip->text()));
  if (folder.empty()) {
    folder = dataFolder_;
    if (folder.empty() || folder.back() != u'/') folder += u'/';
  }
  edtSelectTargetZip->setText(Q(folder + U(cbbSelectContainer->currentText()) + u".zip"));
}

void TMainForm::cbbSelectContainerChange() { DefaultTarget(); }

// Checking one deletion box unchecks the other, here and in chbDeleteDataClick. Both may be clear,
// which is mode 0 of the archive call.
void TMainForm::chbDeleteContainerClick() {
  if (reentry_ || !chbDeleteData->isChecked()) return;
  reentry_ = true;
  chbDeleteData->setChecked(false);
  reentry_ = false;
}

void TMainForm::chbDeleteDataClick() {
  if (reentry_ || !chbDeleteContainer->isChecked()) return;
  reentry_ = true;
  chbDeleteContainer->setChecked(false);
  reentry_ = false;
}

// Runs on each change of the path, by typing or from the file dialog, so a name entered by hand
// lasts only until the path changes again.
void TMainForm::edtSelectSourceZipChange() {
  edtSelectContainerNew->setText(Q(BaseName(U(edtSelectSourceZip->text()))));
}

void TMainForm::SetDataFolder(const std::u16string& folder) {
  dataFolder_ = folder;
  if (settings_.IsOpen()) settings_.SetString(u"DataFolder", dataFolder_.c_str());
}

void TMainForm::ChooseFile(bool save) {
  repaint();
  QLineEdit* edit = save ? edtSelectTargetZip : edtSelectSourceZip;
  qx::ui::FileDialogOptions options;
  options.title = Text(save ? 14045 : 14050);
  options.filter = Text(14058);
  options.defaultSuffix = u"zip";
  // The final "/" lets the dialog start in the data folder with no file name filled in.
  options.fileName = edit->text().isEmpty() ? dataFolder_ + u"/" : U(edit->text());
  options.mustExist = !save;
  const auto chosen = save ? qx::ui::showSaveFileDialog(options, this) : qx::ui::showOpenFileDialog(options, this);
  if (!chosen) return;
  edit->setText(Q(*chosen));
  std::u16string folder = FolderPart(*chosen);
  // The folder is stored without its final slash, except the root "/", which would otherwise
  // become empty. DefaultTarget adds the slash back where it is absent.
  if (folder.size() > 1) folder.pop_back();
  if (settings_.IsOpen() && !folder.empty()) SetDataFolder(folder);
}

void TMainForm::SelectTargetZipClick() { ChooseFile(true); }
void TMainForm::SelectSourceZipClick() { ChooseFile(false); }

void TMainForm::SetProgressValue(int value) { pbOperationProgress->setValue(value); }

void TMainForm::SetStateText(const std::u16string& text) { lblOperationState->setText(Q(text)); }

void TMainForm::closeEvent(QCloseEvent* event) {
  // The window can't be closed while the worker is busy. Otherwise the form would go away in the
  // middle of an operation that reports to it.
  if (worker_->State() != 0) {
    event->ignore();
    return;
  }
  event->accept();
  if (InterfaceLevel() != 0) exitProcess(E_ABORT);
}

// Runs the operation given on the command line, or opens the wizard. An unattended run shows page
// 5 for its progress but takes its values from the arguments, not from the fields.
void TMainForm::FormActivate(const std::vector<std::u16string>& args) {
  const TCommandLine line = ParseCommandLine(args);
  if (line.unattended) {
    // With -1 PageEntered(5) starts nothing itself. A leftover 0, 1 or 3 would launch a second
    // operation from the form's fields.
    previous_ = -1;
    ShowPage(5);
    SetInterfaceLevel(line.level);
    bool ran = true;
    if (line.operation == u"A") {
      // Mode 0 is the wizard's choice with neither deletion box checked, so an unattended archive
      // doesn't ask for a deletion.
      worker_->Archive(line.server, line.container, line.zipFile, 0);
    } else if (line.operation == u"R") {
      worker_->Restore(line.zipFile, line.server, line.container);
    } else if (line.operation == u"D") {
      // Delete takes its names from a list widget, so the one container is placed in the deletion
      // page's list and selected, as a user would do it.
      lsbContainerListD->clear();
      lsbContainerListD->addItem(Q(line.container));
      lsbContainerListD->item(0)->setSelected(true);
      worker_->Delete(line.server, lsbContainerListD);
    } else {
      ran = false;
    }
    if (ran) {
      // The worker's progress and completion arrive as queued calls.
      while (worker_->State() != 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      // Also reached at once when the call above left the worker idle, since the loop tests the
      // state before it waits.
      exitProcess(ExitCodeValue());
      return;
    }
    // Not an unattended run after all: the wizard as without arguments.
    SetInterfaceLevel(0);
  }
  // Page 5 may have been shown already, with its navigation hidden. Entering page 0 brings the
  // buttons back and resets the fields.
  previous_ = -1;
  ShowPage(0);
}

}  // namespace safekeep
