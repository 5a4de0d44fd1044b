// The wizard offscreen: its paths, the checks of Next, the local-server rule, the remembered
// servers, the default target file and a whole archive, restore and deletion on this computer's
// container manager (on SQLite and on PostgreSQL).
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QButtonGroup>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "fixture.h"
#include "qx/qt_app.h"
#include "qx/ui/filedialog.h"
#include "qxcontlogon/contlogon.h"

namespace {

using namespace safekeep::test;

// Runs the wizard form inside the test process: the tests fill its widgets, press its buttons or
// call its handlers, then read the page number, the recorded message boxes and the settings key.
// Pages 1 and 2 are the archive's choices and summary, 3 and 4 the restore's, 6 the deletion's,
// and 5 shows a running operation; all paths start from page 0. Local containers come from the
// embedded server, while made-up server names go to a fake activator. The form reads its settings
// when it is made or used, so a test stores them first and then calls Form(). Archive and restore
// go on after Next returns, and the tests pump events until the worker's state is 0.
const std::u16string kSettingsKey = u"SOFTWARE\\Kelvora\\QX-Standard\\SafeKeep";

class SafeKeepWizard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InstallHome(true)); }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::fw::InitResourceDllSettings();
    activator_->answerEveryName = true;
    qx::setRemoteActivator(activator_);
    qx::shell::logon::RegisterEmbeddedContainerServer();
    safekeep::SetInterfaceLevel(0);
    safekeep::SetExitCodeValue(0);
    settings_.Open(HKEY_LOCAL_MACHINE, kSettingsKey.c_str(), KEY_ALL_ACCESS, false);
    ASSERT_TRUE(settings_.IsOpen());
  }
  void TearDown() override {
    // The form goes first, while COM, the settings key and the activator are still in place. Left
    // to the fixture's destructor, it would outlive CoUninitialize.
    form_.reset();
    settings_.Close();
    qx::setRemoteActivator(nullptr);
    CoUninitialize();
  }
  // Makes the wizard at the first call and returns the same one afterwards. A test that calls
  // form_.reset() gets a new wizard here, and references to the old one are then dangling. An
  // attempt to end the process becomes a test failure, and the worker's pauses are set to zero.
  safekeep::TMainForm& Form() {
    if (!form_) {
      form_ = std::make_unique<safekeep::TMainForm>();
      form_->exitProcess = [](HRESULT) { ADD_FAILURE() << "the process would end"; };
      form_->worker()->SetPauses(0, 0);
    }
    return *form_;
  }
  std::u16string Stored(const char16_t* name) {
    wstrclass::wstring v;
    return settings_.GetString(name, v) ? std::u16string(v.view()) : u"<none>";
  }
  void Store(const char16_t* name, const std::u16string& value) {
    // A failed ASSERT leaves just this helper; the calling test goes on with the value not stored.
    ASSERT_TRUE(settings_.SetString(name, value.c_str()));
  }
  // Chooses the operation on page 0 and goes on.
  void Choose(int mode) {
    // The button ids are the modes: 0 archives, 1 restores, 2 deletes. The wizard must be on page
    // 0, because Next acts on the current page.
    Form().modeGroup->button(mode)->click();
    Form().btnNextClick();
  }
  std::u16string LastText() const { return boxes_.shown.empty() ? u"<none>" : boxes_.shown.back().text; }
  // Every box shown, for a failure's message.
  std::string Shown() const {
    std::string all;
    for (const auto& b : boxes_.shown) all += qx::toUtf8(b.text + u" | " + b.details) + "\n";
    return all;
  }
  BoxRecorder boxes_;
  std::shared_ptr<FakeActivator> activator_ = std::make_shared<FakeActivator>();
  tovik_win32::TRegKey settings_;
  std::unique_ptr<safekeep::TMainForm> form_;
};

TEST_F(SafeKeepWizard, PathsAndBack) {
  auto& f = Form();
  EXPECT_EQ(f.CurrentPage(), 0);
  EXPECT_FALSE(f.btnBack->isEnabled());
  const std::pair<int, int> paths[] = {{0, 1}, {1, 3}, {2, 6}};
  for (const auto& [mode, page] : paths) {
    Choose(mode);
    EXPECT_EQ(f.CurrentPage(), page);
    EXPECT_TRUE(f.btnBack->isEnabled());
    // An entry is left behind on all three paths, not just the deletion's, so the clearing is
    // shown to belong to entering page 0.
    f.lsbContainerListD->addItem(u"Left"_qs);
    f.btnBackClick();
    EXPECT_EQ(f.CurrentPage(), 0);
    EXPECT_EQ(f.lsbContainerListD->count(), 0);  // cleared when page 0 is entered
  }
  // The archive summary and Back from it.
  Choose(0);
  // The name is put in by hand: the summary is built from the widgets, and no such container has
  // to exist.
  f.cbbSelectContainer->addItem(u"Plant"_qs);
  f.edtSelectTargetZip->setText(QString::fromStdString((qx::test::home() / "Plant.zip").string()));
  f.chbDeleteContainer->click();
  f.btnNextClick();
  ASSERT_EQ(f.CurrentPage(), 2);
  EXPECT_EQ(f.memArchivingInfo->toPlainText().toStdU16String(),
            u" Choose database server: \n localhost\n\n Select database: \n Plant\n\n Delete after archiving: \n "
            u"Delete DB after archive\n\n Destination zip-file choice: \n " +
                qx::toUtf16((qx::test::home() / "Plant.zip").string()));
  f.btnBackClick();
  EXPECT_EQ(f.CurrentPage(), 1);
  // The restore summary.
  f.btnBackClick();
  f.chbLocalServerR->setChecked(false);
  Choose(1);
  // In Qt, setChecked emits no clicked signal, so the handler is called directly. Its argument is
  // the page whose check box is meant: 1 for archive, 3 for restore, 6 for deletion.
  f.LocalServerClick(3);
  f.cbbSelectServerR->setEditText(u"fake"_qs);
  const std::string zip = (qx::test::home() / "Demo2.Zip").string();
  // Next checks that the source exists, so a file must be there; its content is not read on the
  // way to the summary.
  std::ofstream(zip) << "x";
  f.edtSelectSourceZip->setText(QString::fromStdString(zip));
  // Setting the source proposes the container name: Demo2.Zip gives Demo2, whatever the case of
  // the suffix.
  EXPECT_EQ(f.edtSelectContainerNew->text(), u"Demo2"_qs);
  f.btnNextClick();
  ASSERT_EQ(f.CurrentPage(), 4) << qx::toUtf8(LastText());
  EXPECT_EQ(f.memRestoringInfo->toPlainText().toStdU16String(),
            u" Source zip-archive: \n " + qx::toUtf16(zip) +
                u"\n\n Restore on server: \n fake\n\n Restore database as: \n Demo2");
  EXPECT_TRUE(f.btnCancelOperation->isHidden() || !f.btnCancelOperation->isEnabled());
}

TEST_F(SafeKeepWizard, TheChecksOfNext) {
  auto& f = Form();
  const std::string home = qx::test::home().string();
  std::ofstream(home + "/exists.zip") << "x";
  Choose(0);
  struct Case {
    bool local;
    const char* container;
    std::string target;
    std::u16string message;
    int page;
  };
  // Each failing row passes the checks before its own, which fixes their order: server, container,
  // target name, target folder. The overwrite question comes last; its row reaches page 2 because
  // the recorder's answer is still yes.
  const Case page1[] = {
      {false, "Plant", home + "/a.zip", u"Database server was not chosen!", 1},
      {true, "", home + "/a.zip", u"Database name was not chosen!", 1},
      {true, "Plant", "", u"Destination zip-file name was not chosen!", 1},
      {true, "Plant", home + "/none/a.zip",
       u"Specified folder not found or unavailable!\n\n" + qx::toUtf16(home) + u"/none/", 1},
      {true, "Plant", home + "/exists.zip",
       u"A zip-file with this name already exists. It will be overwritten\nif operation succeeds. Proceed?", 2},
      {true, "Plant", home + "/new.zip", u"<none>", 2},
  };
  for (const Case& c : page1) {
    boxes_.shown.clear();
    f.chbLocalServer->setChecked(c.local);
    // This must come before the container and target are filled in, as it empties both. The second
    // row depends on it: the Plant added by the first row has to be gone for the missing name to
    // be noticed.
    f.LocalServerClick(1);
    if (*c.container) f.cbbSelectContainer->addItem(c.container);
    f.edtSelectTargetZip->setText(QString::fromStdString(c.target));
    f.btnNextClick();
    EXPECT_EQ(LastText(), c.message) << c.target;
    EXPECT_EQ(f.CurrentPage(), c.page) << c.target;
    if (f.CurrentPage() != 1) f.btnBackClick();
  }
  // No at the overwrite question stays.
  boxes_.answer = IDNO;
  f.cbbSelectContainer->addItem(u"Plant"_qs);
  f.edtSelectTargetZip->setText(QString::fromStdString(home + "/exists.zip"));
  f.btnNextClick();
  EXPECT_EQ(f.CurrentPage(), 1);
  f.btnBackClick();

  // The restore page: the name is searched exactly in the server's list, then checked.
  boxes_.answer = IDYES;
  // The fake server has "Plant" but not "PLANT", so of the two rows below using those names the
  // first is refused and the second goes on to page 4.
  activator_->manager->containers = {u"Plant", u"Other"};
  f.chbLocalServerR->setChecked(false);
  Choose(1);
  f.LocalServerClick(3);
  f.cbbSelectServerR->setEditText(u"fake"_qs);
  // The corrected field is what the name box holds after Next: "1Bad.Name" loses its leading
  // digit, and its dot becomes a space, giving "Bad Name". The mark "<check>" stands for the text
  // that CheckContainerName itself returns for the name.
  const struct {
    std::string source;
    std::u16string name, message, corrected;
    int page;
  } page3[] = {
      {"", u"", u"Source zip-file name was not chosen!", u"", 3},
      {home + "/missing.zip", u"missing", u"Specified file not found or unavailable!\n\n" + qx::toUtf16(home) +
                                               u"/missing.zip", u"missing", 3},
      {home + "/exists.zip", u"Plant", u"A database with this name already exists!", u"Plant", 3},
      {home + "/exists.zip", u"1Bad.Name", qx::toUtf16("") + u"<check>", u"Bad Name", 3},
      {home + "/exists.zip", u"PLANT", u"<none>", u"PLANT", 4},
  };
  for (const auto& c : page3) {
    boxes_.shown.clear();
    f.edtSelectSourceZip->setText(QString::fromStdString(c.source));
    // The name is set after the source, since a new source replaces it with one taken from the
    // file name.
    f.edtSelectContainerNew->setText(QString::fromStdU16String(c.name));
    f.btnNextClick();
    if (c.message == u"<check>") {
      std::u16string n = c.name;
      EXPECT_EQ(LastText(), qx::shell::logon::CheckContainerName(n));
    } else {
      EXPECT_EQ(LastText(), c.message) << c.source;
    }
    EXPECT_EQ(f.edtSelectContainerNew->text().toStdU16String(), c.corrected);
    EXPECT_EQ(f.CurrentPage(), c.page);
  }
  // The last row ended on the summary, so two steps back are needed: from page 4 to 3, then to 0.
  f.btnBackClick();
  f.btnBackClick();

  // The deletion page: something chosen, and the question.
  Choose(2);
  f.lsbContainerListD->addItem(u"Plant"_qs);
  boxes_.shown.clear();
  f.btnNextClick();
  EXPECT_EQ(LastText(), u"Databases to be deleted were not selected!");
  f.lsbContainerListD->item(0)->setSelected(true);
  // With No as the answer the wizard stays on page 6 and no operation starts.
  boxes_.answer = IDNO;
  f.btnNextClick();
  EXPECT_EQ(f.CurrentPage(), 6);
  EXPECT_EQ(boxes_.shown.back().caption, u"Delete database(s)");
}

TEST_F(SafeKeepWizard, TheLocalServerRule) {
  auto& f = Form();
  f.show();
  Choose(0);
  EXPECT_FALSE(f.cbbSelectServer->isEnabled());
  EXPECT_EQ(f.cbbSelectServer->currentText(), u"localhost"_qs);
  f.cbbSelectContainer->addItem(u"Plant"_qs);
  f.edtSelectTargetZip->setText(u"/x/Plant.zip"_qs);
  // A real click this time, so the handler runs through its signal. The server name, container
  // list and target file chosen for the old server are all emptied.
  f.chbLocalServer->click();
  EXPECT_TRUE(f.cbbSelectServer->isEnabled());
  EXPECT_TRUE(f.cbbSelectServer->currentText().isEmpty());
  EXPECT_EQ(f.cbbSelectContainer->count(), 0);
  EXPECT_TRUE(f.edtSelectTargetZip->text().isEmpty());
  f.chbLocalServer->click();
  EXPECT_EQ(f.cbbSelectServer->currentText(), u"localhost"_qs);
}

TEST_F(SafeKeepWizard, RememberedServers) {
  // The order string lists slot numbers, and its first digit is the slot to be reused once all
  // nine are taken. In orderAfter the slot just written stands last.
  struct Case {
    std::vector<std::pair<int, std::u16string>> servers;
    std::u16string order, typed;
    int slot;  // 0: nothing stored
    std::u16string name, orderAfter;
  };
  // Blanks and leading backslashes are stripped, so "  \\srv1 " is stored as srv1. With nine
  // servers, "tenth" overwrites slot 1 and 123456789 becomes 234567891. With slots 1 and 3 in use,
  // the free slot 2 is taken and 13 becomes 132. The local computer is not remembered, in any case
  // of letters. In the last row slots 3 and 4 are stored but missing from the order, and 12 is
  // completed to 1234.
  const Case cases[] = {
      {{}, u"", u"  \\\\srv1 ", 1, u"srv1", u"1"},
      {{{1, u"s1"}, {2, u"s2"}, {3, u"s3"}, {4, u"s4"}, {5, u"s5"}, {6, u"s6"}, {7, u"s7"}, {8, u"s8"}, {9, u"s9"}},
       u"123456789", u"tenth", 1, u"tenth", u"234567891"},
      {{{1, u"s1"}, {3, u"s3"}}, u"13", u"new", 2, u"new", u"132"},
      {{{1, u"s1"}}, u"1", u"LOCALHOST", 0, u"", u"1"},
      {{{1, u"s1"}, {2, u"s2"}}, u"21", u"s1", 0, u"", u"21"},  // a known name changes nothing
      {{{1, u"s1"}, {2, u"s2"}, {3, u"s3"}, {4, u"s4"}}, u"12", u"s4", 0, u"", u"1234"},
  };
  for (const Case& c : cases) {
    // All nine slots are emptied, or servers from the row before would still be counted.
    for (int slot = 1; slot <= 9; ++slot)
      settings_.DeleteValue((u"Server" + qx::toUtf16(std::to_string(slot))).c_str());
    for (const auto& [slot, name] : c.servers) Store((u"Server" + qx::toUtf16(std::to_string(slot))).c_str(), name);
    Store(u"ServerMRU", c.order);
    // The earlier wizard has already loaded its server list, so a new one is made after the
    // settings are in place.
    form_.reset();
    auto& f = Form();
    f.chbLocalServerD->setChecked(false);
    Choose(2);
    f.LocalServerClick(6);
    // The count follows the stored names, not the order string: the last row lists four servers
    // although its order names two.
    EXPECT_EQ(f.cbbSelectServerD->count(), static_cast<int>(c.servers.size())) << qx::toUtf8(c.typed);
    f.cbbSelectServerD->setEditText(QString::fromStdU16String(c.typed));
    f.GetContainersClick(6);
    if (c.slot) {
      EXPECT_EQ(f.cbbSelectServerD->currentText().toStdU16String(), c.name);
      EXPECT_EQ(Stored((u"Server" + qx::toUtf16(std::to_string(c.slot))).c_str()), c.name);
    }
    EXPECT_EQ(Stored(u"ServerMRU"), c.orderAfter) << qx::toUtf8(c.typed);
  }
  // The sorted list is in the user's alphabetical order: case does not part names, and "ё" goes
  // with "е".
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  // By code point these would sort as Ёлка, Дуб, Жук, ель. With "ё" taken as "е" and case ignored,
  // Ёлка and ель differ first at their third letter, where "к" comes before "ь", and both stand
  // between Дуб and Жук.
  const std::u16string names[] = {u"Ёлка", u"Жук", u"ель", u"Дуб"};
  for (int slot = 1; slot <= 9; ++slot) settings_.DeleteValue((u"Server" + qx::toUtf16(std::to_string(slot))).c_str());
  for (int slot = 1; slot <= 4; ++slot)
    Store((u"Server" + qx::toUtf16(std::to_string(slot))).c_str(), names[slot - 1]);
  Store(u"ServerMRU", u"1234");
  form_.reset();
  auto& f = Form();
  f.chbLocalServerD->setChecked(false);
  Choose(2);
  f.LocalServerClick(6);
  QStringList listed;
  for (int i = 0; i < f.cbbSelectServerD->count(); ++i) listed << f.cbbSelectServerD->itemText(i);
  EXPECT_EQ(listed.join(u'|').toStdString(), "Дуб|Ёлка|ель|Жук");
  // The default locale belongs to the whole process, so later tests would otherwise sort and
  // format as Russian.
  QLocale::setDefault(saved);
}

TEST_F(SafeKeepWizard, DefaultTargetFileAndDataFolder) {
  const fs::path backups = qx::test::home() / "Backups";
  fs::create_directories(backups);
  Store(u"DataFolder", qx::toUtf16(backups.string()));
  auto& f = Form();
  EXPECT_EQ(f.DataFolder(), qx::toUtf16(backups.string()));
  Choose(0);
  f.cbbSelectContainer->addItem(u"Plant1"_qs);
  // With no target yet, the proposal is the data folder, the container's name and ".zip".
  f.cbbSelectContainerChange();
  EXPECT_EQ(f.edtSelectTargetZip->text().toStdString(), (backups / "Plant1.zip").string());
  f.edtSelectTargetZip->setText(u"/old/x.zip"_qs);
  // A target already entered keeps its folder and changes its file name: /old/x.zip becomes
  // /old/Plant1.zip. The folder need not exist for this.
  f.cbbSelectContainerChange();
  EXPECT_EQ(f.edtSelectTargetZip->text(), u"/old/Plant1.zip"_qs);

  // A file choice stores its folder.
  const fs::path chosen = qx::test::home() / "Other" / "Plant1.zip";
  // The answer stands in for the user's choice in the dialog, and the options the wizard passes
  // are checked on the way.
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) -> std::optional<std::u16string> {
    EXPECT_EQ(o.title, u"Destination zip-file choice...");
    EXPECT_EQ(o.defaultSuffix, u"zip");
    return qx::toUtf16(chosen.string());
  });
  f.SelectTargetZipClick();
  // The answer refers to a local variable of this test, so it must be taken back before the test
  // ends.
  qx::ui::setFileDialogAutoAnswer({});
  EXPECT_EQ(f.edtSelectTargetZip->text().toStdString(), chosen.string());
  EXPECT_EQ(Stored(u"DataFolder"), qx::toUtf16((qx::test::home() / "Other").string()));

  // A stored folder that no longer exists: the desktop folder, else the home folder, stored.
  Store(u"DataFolder", u"/no/such/folder");
  form_.reset();
  const std::u16string folder = Form().DataFolder();
  // Which of the two folders is taken depends on the machine, so the test asks that it exists and
  // that the same one was stored.
  EXPECT_TRUE(fs::is_directory(qx::toUtf8(folder))) << qx::toUtf8(folder);
  EXPECT_EQ(Stored(u"DataFolder"), folder);
}

using SafeKeepWizardDb = OnEachBackend<SafeKeepWizard>;

TEST_P(SafeKeepWizardDb, ArchiveRestoreAndDeleteOnThisComputer) {
  const std::u16string plant = OwnName(u"Plant"), copy = OwnName(u"Copy");
  MakeContainer(plant.c_str());
  auto& f = Form();
  // Archive.
  Choose(0);
  f.GetContainersClick(1);
  // Exact equality works because the container just made is the one the list selects after
  // loading.
  ASSERT_EQ(f.cbbSelectContainer->currentText().toStdU16String(), plant) << qx::toUtf8(LastText());
  const std::string zip = (qx::test::home() / "Plant.zip").string();
  f.edtSelectTargetZip->setText(QString::fromStdString(zip));
  f.btnNextClick();
  // The first Next leads to the summary, the second starts the archive and shows page 5.
  f.btnNextClick();
  ASSERT_EQ(f.CurrentPage(), 5);
  // The operation needs the event loop to finish, and the box is read after the worker is idle
  // again.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return f.worker()->State() == 0; }));
  ASSERT_EQ(LastText(), u"Operation succeeded.") << Shown();
  EXPECT_EQ(f.CurrentPage(), 0);
  EXPECT_GT(fs::file_size(zip), 0u);
  // Restore under a new name.
  Choose(1);
  f.edtSelectSourceZip->setText(QString::fromStdString(zip));
  f.edtSelectContainerNew->setText(QString::fromStdU16String(copy));
  f.btnNextClick();
  f.btnNextClick();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return f.worker()->State() == 0; }));
  ASSERT_EQ(LastText(), u"Operation succeeded.") << Shown();
  EXPECT_NE(ListHere().find(copy), std::u16string::npos);
  // Delete both.
  Choose(2);
  f.GetContainersClick(6);
  ASSERT_EQ(f.lsbContainerListD->count(), 2);
  f.lsbContainerListD->selectAll();
  // A single Next is enough: there is no summary page for deletion, the recorder says yes to the
  // question, and the work is done when the call returns, so nothing is pumped.
  f.btnNextClick();
  EXPECT_EQ(LastText(), u"Operation succeeded.") << Shown();
  EXPECT_EQ(f.CurrentPage(), 0);
  EXPECT_EQ(ListHere(), u"");
  // Otherwise the run on the next backend would find the file and be asked about overwriting it.
  fs::remove(zip);
}

INSTANTIATE_TEST_SUITE_P(Backends, SafeKeepWizardDb, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendName);

TEST_F(SafeKeepWizard, ArgumentsThatMakeNoUnattendedRunLeaveTheWizardAsBefore) {
  auto& f = Form();
  // X is no known operation, so the arguments are dropped as a whole: even /GUI:1 leaves the
  // interface level at 0.
  f.FormActivate({u"/OPERATION:X", u"/CONTAINER:x", u"/GUI:1"});
  EXPECT_EQ(f.CurrentPage(), 0);
  EXPECT_EQ(f.PreviousPage(), 0);
  EXPECT_EQ(safekeep::InterfaceLevel(), 0);
  // A later operation returns to page 0 and shows its message, as at level 0.
  activator_->manager->refuse = {u"Missing"};
  f.chbLocalServerD->setChecked(false);
  Choose(2);
  f.LocalServerClick(6);
  f.cbbSelectServerD->setEditText(u"fake"_qs);
  boxes_.shown.clear();
  // The entry is added by hand, so the deletion is tried on a name the fake server refuses.
  f.lsbContainerListD->addItem(u"Missing"_qs);
  f.lsbContainerListD->item(0)->setSelected(true);
  f.btnNextClick();
  EXPECT_EQ(f.CurrentPage(), 0);
  EXPECT_EQ(LastText(), u"Operation failed.");
  // At level 0 the failure is told in a box; the error file belongs to unattended runs such as
  // those at level 1.
  EXPECT_FALSE(fs::exists(safekeep::ErrorFilePath()));
}

}  // namespace
