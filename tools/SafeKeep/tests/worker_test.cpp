// The worker against a container server of the test (a computer named "fake"): completions,
// failures, the deletion after an archive and the deletion loop.
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>

#include <ctime>
#include <fstream>
#include <thread>

#include "fixture.h"
#include "qx/qt_app.h"
#include "qx/zip.h"

namespace {

using namespace safekeep::test;
using safekeep::TSafeKeepWorker;

// Drives the worker through a real main form while a fake server stands in for the container
// service. SetUp gives each test a fresh form, and a test then starts an archive, a restore or a
// deletion on the worker. Archive and restore stay running until Complete sends the server's
// result into the sink and pumps events until the state is 0 again; deletion has finished by the
// time its call returns. The tests then read what the fake server was asked, which message boxes
// were recorded, the progress values and the process-wide exit code.
class SafeKeepWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InstallHome(false, false)); }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::fw::InitResourceDllSettings();
    qx::setRemoteActivator(activator_);
    // The interface level and the exit code belong to the process, not to the form, so a value set
    // by one test would otherwise carry over into the next.
    safekeep::SetInterfaceLevel(0);
    safekeep::SetExitCodeValue(0);
    form_ = std::make_unique<safekeep::TMainForm>();
    // Ending the process counts as a failure by default; a test that expects it puts its own
    // function here.
    form_->exitProcess = [](HRESULT) { ADD_FAILURE() << "the process would end"; };
    worker()->SetPauses(0, 0);
    // QProgressBar signals only when the value changes, so progress_ holds no repeats, and nothing
    // the form set while it was being constructed.
    QObject::connect(form_->pbOperationProgress, &QProgressBar::valueChanged,
                     [this](int v) { progress_.push_back(v); });
    zip_ = (qx::test::home() / "Plant.zip").string();
  }
  void TearDown() override {
    // The form goes first, so that COM references it still holds are released before
    // CoUninitialize.
    form_.reset();
    qx::setRemoteActivator(nullptr);
    CoUninitialize();
  }
  TSafeKeepWorker* worker() { return form_->worker(); }
  FakeManager& server() { return *activator_->manager; }
  // Completes the running operation as the server does and lets the posted finish run.
  void Complete(HRESULT result, HRESULT getHr = S_OK, std::u16string description = u"") {
    // A failed ASSERT here leaves only this helper; the calling test runs on, so its later checks
    // may fail as a consequence.
    ASSERT_TRUE(server().sink);
    auto data = qx::makeObject<FakeResult>(result, getHr, std::move(description));
    server().sink->EvDataChanged(nullptr, 2, data.get());
    // The finish is posted to this thread, so it runs only while events are pumped; state 0 means
    // the worker is idle again.
    ASSERT_TRUE(qx::test::pumpUntil([this] { return worker()->State() == 0; }));
  }
  // The archive whole, cut short, or with a byte of its entry's data changed (its directory whole).
  void WriteZip(bool truncated, bool damaged = false) {
    qx::zip::Writer w;
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 1 January 2020. The day has to be set
    // because a zeroed tm holds day 0, which is no date.
    t.tm_year = 120;
    t.tm_mday = 1;
    ASSERT_EQ(w.create(zip_), S_OK);
    ASSERT_EQ(w.addBytes("Plant.ini", t, "[Version]\r\n", 11), S_OK);
    ASSERT_EQ(w.close(), S_OK);
    // A zip ends with its end-of-central-directory record of at least 22 bytes, so losing the last
    // 10 leaves that record incomplete.
    if (truncated) fs::resize_file(zip_, fs::file_size(zip_) - 10);
    if (damaged) {
      std::fstream f(zip_, std::ios::in | std::ios::out | std::ios::binary);
      // Offset 42: 30 bytes of fixed header, 9 for "Plant.ini", then 3 into the data. Another
      // entry name needs another offset here and in the seekp below.
      f.seekg(30 + 9 + 3);  // the local header, the name, then into the deflated bytes
      // XOR with a nonzero value changes the byte whatever it was, so the damage does not depend
      // on how the data was compressed.
      const char c = static_cast<char>(f.get() ^ 0x5A);
      // get() moved the position on by one, and a file stream also needs a seek between reading
      // and writing.
      f.seekp(30 + 9 + 3);
      f.put(c);
    }
  }
  std::u16string State() const { return form_->lblOperationState->text().toStdU16String(); }

  BoxRecorder boxes_;
  std::shared_ptr<FakeActivator> activator_ = std::make_shared<FakeActivator>();
  std::unique_ptr<safekeep::TMainForm> form_;
  std::vector<int> progress_;
  std::string zip_;
};

TEST_F(SafeKeepWorker, AnArchiveEndsWithTheServersCompletion) {
  // The last argument chooses what follows a successful archive: with 0 the container stays, with
  // 2 the worker deletes it.
  worker()->Archive(u"fake", u"Plant", qx::toUtf16(zip_), 0);
  ASSERT_EQ(worker()->State(), 1);
  EXPECT_EQ(server().started, std::vector<std::u16string>{u"backup Plant"});
  // The transfer object given to the server writes the zip file of this computer, latched.
  qx::ComPtr<IFileTransferSync> transfer;
  ASSERT_EQ(server().transfer->QueryInterface(IID_IFileTransferSync, transfer.put_void()), S_OK);
  EXPECT_EQ(transfer->Configure(FILETRANSFER_MODE_WRITE, u"/tmp/other.zip"), FILETRANSFER_E_LATCHED);
  // Progress from the server's thread arrives on the form's thread.
  qx::ComPtr<IIntScalar> scalar;
  ASSERT_EQ(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, scalar.put_void()), S_OK);
  scalar->SetValue(40);
  // join() blocks the form's thread, so EvDataChanged must return without waiting for that thread,
  // or the test would hang here. Event 3 carries a percentage, event 2 the final result.
  std::thread([&] { server().sink->EvDataChanged(nullptr, 3, scalar.get()); }).join();
  ASSERT_TRUE(qx::test::pumpUntil([this] { return form_->pbOperationProgress->value() == 40; }));
  EXPECT_EQ(State(), u"Archive a database - Completed: 40%...");
  Complete(S_OK);
  EXPECT_EQ(server().revoked, std::vector<DWORD>{7});
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, u"Operation succeeded.");
  EXPECT_EQ(boxes_.shown[0].caption, u"Archive a database");
  EXPECT_EQ(form_->CurrentPage(), 0);
  EXPECT_EQ(safekeep::ExitCodeValue(), 0);
}

TEST_F(SafeKeepWorker, AFailedCompletionShowsItsTextAndEndsFailed) {
  worker()->Archive(u"fake", u"Plant", qx::toUtf16(zip_), 2);
  // The server's result is the failure, while reading that result succeeds; the next test turns
  // this round.
  Complete(static_cast<HRESULT>(0x8004080Cu), S_OK, u"disk full");
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[0].text, u"An error occurred during the operation!\r\n\r\nSee the details.");
  EXPECT_NE(boxes_.shown[0].details.find(u"Error code: 0x8004080C - Object SafeKeepContainer failed write the ZIP "
                                         u"archive file onto disk \r\nSource: IARVGetErrorInfo disk full."),
            std::u16string::npos)
      << qx::toUtf8(boxes_.shown[0].details);
  EXPECT_EQ(boxes_.shown[1].text, u"Operation failed.");
  EXPECT_TRUE(server().deleted.empty());
  // The server's own code becomes the exit code, not a general one.
  EXPECT_EQ(safekeep::ExitCodeValue(), static_cast<HRESULT>(0x8004080Cu));
}

TEST_F(SafeKeepWorker, ACompletionWhoseResultCannotBeReadDeletesNothing) {
  // The zip is whole and the completion itself says S_OK, so the failing GetHR is the one thing
  // that can hold back the deletion.
  WriteZip(false);
  worker()->Archive(u"fake", u"Plant", qx::toUtf16(zip_), 2);
  Complete(S_OK, E_FAIL);
  EXPECT_TRUE(server().deleted.empty());
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_NE(boxes_.shown[0].details.find(u"Source: IARVGetErrorInfo->GetHR."), std::u16string::npos);
  EXPECT_EQ(boxes_.shown[0].icon, qx::ui::MessageBoxIcon::Error);
  EXPECT_EQ(boxes_.shown[1].text, u"Operation failed.");
}

TEST_F(SafeKeepWorker, TheContainerGoesAfterAnArchiveOnlyWhenTheZipReads) {
  WriteZip(false);
  worker()->Archive(u"fake", u"Plant", qx::toUtf16(zip_), 2);
  Complete(S_OK);
  EXPECT_EQ(server().deleted, std::vector<std::u16string>{u"Plant"});
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, u"Operation succeeded.");

  // A truncated archive: the archive failed, the container stays.
  boxes_.shown.clear();
  WriteZip(true);
  worker()->Archive(u"fake", u"Plant", qx::toUtf16(zip_), 2);
  Complete(S_OK);
  // Still the one deletion from the first part: the list is not cleared between parts, so a count
  // of 1 means nothing was added.
  EXPECT_EQ(server().deleted.size(), 1u);
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_NE(boxes_.shown[0].details.find(u"Source: Delete DB after archive."), std::u16string::npos);
  EXPECT_EQ(boxes_.shown[1].text, u"Operation failed.");

  // An entry whose bytes no longer unpack to what the directory says: the container stays.
  boxes_.shown.clear();
  // The directory still reads well here, so listing the entries would not reveal the damage; the
  // data has to be unpacked.
  WriteZip(false, true);
  worker()->Archive(u"fake", u"Plant", qx::toUtf16(zip_), 2);
  Complete(S_OK);
  EXPECT_EQ(server().deleted.size(), 1u);
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[1].text, u"Operation failed.");

  // No file at all.
  boxes_.shown.clear();
  // The damaged file of the previous part has to go, or this part would test that one again.
  fs::remove(zip_);
  worker()->Archive(u"fake", u"Plant", qx::toUtf16(zip_), 2);
  Complete(S_OK);
  EXPECT_EQ(server().deleted.size(), 1u);
}

TEST_F(SafeKeepWorker, DeletingThreeOfWhichTheSecondFails) {
  // The fake records a request before its outcome counts: B appears in the deleted list below
  // although it is refused.
  server().refuse = {u"B"};
  for (const char* n : {"A", "B", "C", "D"}) form_->lsbContainerListD->addItem(n);
  // D stays unselected and must not be touched.
  for (int i : {0, 1, 2}) form_->lsbContainerListD->item(i)->setSelected(true);
  worker()->Delete(u"fake", form_->lsbContainerListD);
  EXPECT_EQ(server().deleted, (std::vector<std::u16string>{u"A", u"B", u"C"}));
  // The steps fit 5 + 95 * done / 3 rounded down: 5, 36 (36.67), 68 (68.33), 100, and then back to
  // 0. The refused B moves the bar like the others.
  EXPECT_EQ(progress_, (std::vector<int>{0, 5, 36, 68, 100, 0}));
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_NE(boxes_.shown[0].details.find(u"Database: B\r\n"), std::u16string::npos);
  EXPECT_NE(boxes_.shown[0].details.find(u"Source: Delete database(s)."), std::u16string::npos);
  EXPECT_EQ(boxes_.shown[0].text, u"An error occurred during the operation!\r\n\r\nSee the details.");
  EXPECT_EQ(boxes_.shown[1].text, u"Operation failed.");
  EXPECT_EQ(worker()->State(), 0);
  // B's failure stays the exit code even though C succeeds after it.
  EXPECT_EQ(safekeep::ExitCodeValue(), QX_E_CONTAINER_OPEN);
}

TEST_F(SafeKeepWorker, AccessDeniedOnANamedComputerShowsTheAccessHint) {
  worker()->Archive(u"denied", u"Plant", qx::toUtf16(zip_), 0);
  ASSERT_EQ(boxes_.shown.size(), 1u);  // a start failure has no final message
  const std::u16string& named = boxes_.shown[0].details;
  EXPECT_EQ(boxes_.shown[0].text, u"Unable to start this operation!\r\n\r\nSee the details.");
  EXPECT_NE(named.find(u"(computer: denied)"), std::u16string::npos) << qx::toUtf8(named);
  EXPECT_NE(named.find(u"Specify Quorvex service access parameters"), std::u16string::npos);
  // The text names the cause, access denied, while the error code reported below it is a different
  // one.
  EXPECT_NE(named.find(u"(0x80070005)"), std::u16string::npos);
  EXPECT_NE(named.find(u"Error code: 0x8000401C"), std::u16string::npos);
  EXPECT_EQ(worker()->State(), 0);

}

// This computer refusing: a process of its own, where no embedded server serves this computer.
class SafeKeepWorkerHere : public SafeKeepWorker {};

TEST_F(SafeKeepWorkerHere, AccessDeniedOnThisComputerShowsTheSystemsText) {
  activator_->deniedHere = true;
  worker()->Archive(u"", u"Plant", qx::toUtf16(zip_), 0);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  const std::u16string& here = boxes_.shown[0].details;
  EXPECT_NE(here.find(u"Server: This computer\r\n"), std::u16string::npos);
  EXPECT_NE(here.find(u"(computer: Locally)"), std::u16string::npos);
  // The hint about access parameters is for named computers only; here the details must do without
  // it.
  EXPECT_EQ(here.find(u"Specify Quorvex"), std::u16string::npos);
  EXPECT_EQ(safekeep::ExitCodeValue(), safekeep::kConnectFailed);
}

TEST_F(SafeKeepWorker, AStartWhileBusyIsRefusedAndTheRunningOperationStays) {
  worker()->Restore(qx::toUtf16(zip_), u"fake", u"New");
  ASSERT_EQ(worker()->State(), 2);
  // The busy message shows at every level, even at 1.
  safekeep::SetInterfaceLevel(1);
  worker()->Archive(u"fake", u"Plant", qx::toUtf16(zip_), 0);
  // Nothing is selected in the list, yet the answer is the busy message, so being busy takes
  // precedence over an empty selection.
  worker()->Delete(u"fake", form_->lsbContainerListD);
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[0].text, u"Application is busy so the operation cannot be performed right now.");
  EXPECT_EQ(boxes_.shown[0].caption, u"Archive a database");
  EXPECT_EQ(boxes_.shown[1].caption, u"Delete database(s)");
  EXPECT_EQ(server().started, std::vector<std::u16string>{u"restore New"});
  EXPECT_EQ(worker()->State(), 2);
  // The restore's sink still works after both refusals, so the running operation can end normally.
  Complete(S_OK);
  EXPECT_EQ(server().revoked, std::vector<DWORD>{8});
  EXPECT_EQ(boxes_.shown.size(), 2u);  // no final message at level 1
}

TEST_F(SafeKeepWorker, WhatEachInterfaceLevelShows) {
  server().refuse = {u"Bad"};
  struct Case {
    int level;
    const char* name;
    size_t boxes;
    bool errorFile;
  };
  // Level 0 shows every box and writes no file; 1 shows none; 2 shows boxes for a failure only; 3
  // shows them always. From level 1 up a failure also leaves the error file. A failure gives two
  // boxes, the error and the final message, a success at most one.
  const Case cases[] = {
      {0, "Bad", 2, false}, {1, "Bad", 0, true}, {2, "Bad", 2, true}, {3, "Bad", 2, true},
      {0, "Good", 1, false}, {1, "Good", 0, false}, {2, "Good", 0, false}, {3, "Good", 1, false},
  };
  for (const Case& c : cases) {
    // A file left by an earlier failing case would make a later "Good" case look as if it had
    // written one.
    fs::remove(safekeep::ErrorFilePath());
    boxes_.shown.clear();
    safekeep::SetInterfaceLevel(c.level);
    form_->lsbContainerListD->clear();
    form_->lsbContainerListD->addItem(c.name);
    form_->lsbContainerListD->item(0)->setSelected(true);
    worker()->Delete(u"fake", form_->lsbContainerListD);
    EXPECT_EQ(boxes_.shown.size(), c.boxes) << c.level << " " << c.name;
    EXPECT_EQ(fs::exists(safekeep::ErrorFilePath()), c.errorFile) << c.level << " " << c.name;
  }
}

TEST_F(SafeKeepWorker, ErrorTextsByCode) {
  // The codes are kept unsigned because they have the top bit set and do not fit a signed 32-bit
  // HRESULT; the cast happens at the call.
  const std::pair<uint32_t, const char16_t*> cases[] = {
      {0x80040800u, u"Misuse of the FileTransfer object"},
      {0x80040805u, u"Object FileTransfer is interrupted on client's request"},
      {0x80040808u, u"An error occurred while launching working thread of SafeKeepContainer"},
      {0x8004080Eu, u"The container version from the zip-archive passed to\nSafeKeepContainer is not supported by the "
                    u"container server"},
      {0x80040402u, u"The database is already open, and cannot be backed up/deleted!"},
      {0x80040403u, u"A database with the same name already exists on the SQL-server."},
      {0x80040404u, u"Database files with the same names already exist."},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(TSafeKeepWorker::ErrorText(static_cast<HRESULT>(code)), text) << std::hex << code;
  // Only the presence of a text is required for this code, not its wording.
  EXPECT_FALSE(TSafeKeepWorker::ErrorText(static_cast<HRESULT>(0x80040806u)).empty());
}

TEST_F(SafeKeepWorker, TheHelpBoxForTheQuestionMarkAlone) {
  EXPECT_FALSE(safekeep::ShowHelpWhenAsked({u"/?", u"/GUI:1"}));
  EXPECT_FALSE(safekeep::ShowHelpWhenAsked({}));
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_TRUE(safekeep::ShowHelpWhenAsked({u"/?"}));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].caption, u"Quorvex-Standard Database Manager");
  EXPECT_EQ(boxes_.shown[0].icon, qx::ui::MessageBoxIcon::Information);
  // rfind with position 0 can match only at the very start, so this checks a prefix and leaves the
  // rest of the help text free to change.
  EXPECT_EQ(boxes_.shown[0].text.rfind(u"Command line parameters for performing an automatic operation:\n\n"
                                       u"    /OPERATION:operation \t- A = archive, R = restore, D = delete\n",
                                       0),
            0u);
}

TEST_F(SafeKeepWorker, ClosingIsRefusedWhileBusyAndEndsAnUnattendedRunWithAbort) {
  std::vector<HRESULT> ends;
  form_->exitProcess = [&](HRESULT hr) { ends.push_back(hr); };
  form_->show();
  worker()->Restore(qx::toUtf16(zip_), u"fake", u"New");
  // close() answers false when the form refuses the close event.
  EXPECT_FALSE(form_->close());
  EXPECT_TRUE(form_->isVisible());
  Complete(S_OK);
  // At level 0 neither the refused close nor the completion ends the process.
  EXPECT_TRUE(ends.empty());
  safekeep::SetInterfaceLevel(2);
  // The worker is idle by now, so the form closes, and at level 2 that ends the process with
  // E_ABORT exactly once.
  EXPECT_TRUE(form_->close());
  EXPECT_EQ(ends, std::vector<HRESULT>{E_ABORT});
}

}  // namespace
