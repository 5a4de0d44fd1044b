// The text editor module: hosted by the shell by its ProgID and driven with keys and clicks;
// its window's loading and saving with files in a temporary folder; its settings text at close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "errors.h"
#include "mainform.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/filelimit.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"
#include "usertextedit.h"

namespace qx::textedit {
namespace {

void registerComponents(bool withCoders = true) {
  std::vector<std::string> args = {"-s"};
  // canonical throws when the library does not exist, so a missing build product stops the test
  // here and not later as a failed creation.
  if (withCoders) args.push_back(std::filesystem::canonical(qx::test::componentPath("qxutilcls")).string());
  args.push_back(std::filesystem::canonical(qx::test::componentPath("NoteEdit")).string());
  ASSERT_EQ(qx::test::runRegsvr(args), 0);
}

std::string fileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// nLength counts the terminating zero: "ab" arrives as 3 and two characters are converted. The
// test for 0 keeps the subtraction from wrapping around to a huge length.
std::string toText(const WSTRING_tag& t) {
  std::string s = t.pszText ? qx::toUtf8(std::u16string_view(t.pszText, t.nLength ? t.nLength - 1 : 0)) : "";
  return s;
}

// Runs `call` while `act` drives the editor window once it is shown modally.
HRESULT whileShown(const std::function<HRESULT()>& call, const std::function<void(QDialog*)>& act) {
  // EditText blocks in the dialog's own event loop, so the driving has to come from inside that
  // loop: the timer ticks there every 5 ms until the modal window is visible. If `call` returns
  // without showing a window, `act` never runs, and the expectations of the test have to notice
  // it. The lambda holds references to locals, which is fine because the timer ends with this
  // function.
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!form || !form->isVisible()) return;
    // Stopped before acting, because `act` may process events itself and a further tick would
    // drive the window a second time.
    timer.stop();
    act(form);
  });
  timer.start();
  return call();
}

// ---- Hosted by the shell ----

class HostedEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    registerComponents();
    dir_ = qx::test::makeTempDir("noteedit");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Answers each message box with its first button, so that none waits for a user, and keeps the
    // text for the test to check.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes_.push_back(qx::toUtf8(o.text));
      return qx::ui::messageBoxButtonIds(o).front();
    });
  }
  // The shell is closed and destroyed while the automatic answer is still set, so a box shown
  // during closing cannot block the run. The answer is removed last because it refers to this
  // fixture.
  void TearDown() override {
    if (form_ && !form_->IsClosed()) form_->close();
    form_.reset();
    qx::ui::setMessageBoxAutoAnswer({});
  }

  // The shell with one module, TEXT_EDIT, created from its configuration by its ProgID.
  qx::ComPtr<IUserTextEdit> startShell(const std::string& dataLines) {
    // dataLines lands inside the DATA section, so each line brings its own indent and CR LF; an
    // empty string gives a module with an empty section.
    const auto cfg = dir_ / "Properties.cfg";
    std::ofstream(cfg, std::ios::binary) << "\"MODULES\"={\r\n   \"TEXT_EDIT\"={\r\n      \"CLASS\"=\"TextEditModule1.0\"\r\n"
                                         << "      \"DATA\"={\r\n" << dataLines << "      }\r\n   }\r\n}\r\n";
    qx::shell::ShellSettings s;
    s.programDir = dir_.string() + "/";
    s.params = {"/CFG:" + cfg.string()};
    s.ownResourcePath = (qx::test::buildDir() / "share" / "qx" / "resources" / "QX.qxres").string();
    // Has to come before the settings are moved into the form, as it reads a member of `s`.
    qx::shell::setOwnResourcePath(s.ownResourcePath);
    form_ = std::make_unique<TMainUserForm>(std::move(s));
    form_->FormCreate();
    qx::ComPtr<IUserTextEdit> edit;
    IUserModule* module = form_->Modules() ? form_->Modules()->FindModule("TEXT_EDIT") : nullptr;
    // With no shell module of that name the pointer stays null, which the tests catch with
    // ASSERT_TRUE before using it.
    if (module) module->QueryInterface(IID_IUserTextEdit, edit.put_void());
    return edit;
  }

  static QDialog* editorWindow() {
    // topLevelWidgets lists hidden windows too, which matters because the editor is hidden until
    // EditText runs. The object name tells it from the shell's windows.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("TTextEditForm")) return qobject_cast<QDialog*>(w);
    return nullptr;
  }

  std::filesystem::path dir_;
  std::vector<std::string> boxes_;
  std::unique_ptr<TMainUserForm> form_;
};

TEST_F(HostedEditor, CreatedByItsProgIdWithCaptionsFromItsResourceLibrary) {
  qx::ComPtr<IUserTextEdit> edit = startShell("         \"RESDLL\"=\"ZeltRsrc.dll\"\r\n");
  ASSERT_TRUE(edit);
  EXPECT_TRUE(boxes_.empty());
  QDialog* w = editorWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->isVisible());
  // The expected captions come from the same library and ids as the module's own, so the test does
  // not depend on their wording or language.
  const TResLoader res("ZeltRsrc.dll");
  const auto caption = [&](const char* name) { return w->findChild<QPushButton*>(name)->text(); };
  EXPECT_EQ(caption("btnLoad"), QString::fromUtf16(res.w(kCaptionLoad).c_str()));
  EXPECT_EQ(caption("btnSave"), QString::fromUtf16(res.w(kCaptionSave).c_str()));
  EXPECT_EQ(caption("OKBtn"), QString::fromUtf16(res.w(kCaptionApply).c_str()));
  EXPECT_EQ(caption("CancelBtn"), QString::fromUtf16(res.w(kCaptionExit).c_str()));
  EXPECT_EQ(w->windowTitle(), QString::fromUtf16(res.w(kCaptionForm).c_str()));
  // Guards the comparisons above: if the library could not be read, both sides would be empty and
  // still equal.
  EXPECT_FALSE(caption("btnLoad").isEmpty());
  // The window as designed: client 655 x 285, a 40-pixel bar, a monospaced bold memo without wrapping.
  EXPECT_EQ(w->size(), QSize(655, 285));
  auto* memo = w->findChild<QPlainTextEdit*>("edtText");
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(w->findChild<QWidget*>("Panel1")->height(), 40);
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_TRUE(memo->font().bold());
  EXPECT_EQ(memo->font().pixelSize(), 11);
  EXPECT_EQ(w->findChild<QPushButton*>("btnLoad")->geometry(), QRect(11, 7, 82, 22));
  EXPECT_EQ(w->findChild<QPushButton*>("CancelBtn")->geometry(), QRect(302, 7, 82, 22));
  EXPECT_TRUE(w->findChild<QPushButton*>("OKBtn")->isDefault());
}

TEST_F(HostedEditor, WithoutResourceLibraryTheCaptionsAreEmptyAndTheEditorWorks) {
  // The section holds a value, but no RESDLL, so the decoder is made and the lookup is what fails.
  qx::ComPtr<IUserTextEdit> edit = startShell("         \"OTHER\"=int: 3\r\n");
  ASSERT_TRUE(edit);
  QDialog* w = editorWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->findChild<QPushButton*>("btnLoad")->text().isEmpty());
  EXPECT_TRUE(w->windowTitle().isEmpty());
  // An empty caption must not stop the button from accepting, hence the click on OKBtn found by
  // object name.
  EXPECT_EQ(whileShown([&] { return edit->EditText(u"x"); },
                       [](QDialog* d) { QTest::mouseClick(d->findChild<QPushButton*>("OKBtn"), Qt::LeftButton); }),
            S_OK);
}

TEST_F(HostedEditor, AcceptGivesOkAndTheEditedTextCancelEscapeAndCloseGiveFalse) {
  qx::ComPtr<IUserTextEdit> edit = startShell("         \"RESDLL\"=\"ZeltRsrc.dll\"\r\n");
  ASSERT_TRUE(edit);
  const auto typeThenAccept = [](QDialog* d) {
    auto* memo = d->findChild<QPlainTextEdit*>("edtText");
    // A newly set text leaves the cursor at the start; without this move the typed characters
    // would come before "Sub Main".
    memo->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo, QStringLiteral(" + "));
    memo->insertPlainText(QStringLiteral("ёж"));  // typed through the input method
    QTest::mouseClick(d->findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
  };
  EXPECT_EQ(whileShown([&] { return edit->EditText(u"Sub Main\r\nEnd Sub"); }, typeThenAccept), S_OK);
  WSTRING_tag text{0, nullptr};
  ASSERT_EQ(edit->GetText(&text), S_OK);
  // The line break comes back as CR LF, though the memo works with single line breaks inside. The
  // caller owns the returned text and frees it.
  EXPECT_EQ(toText(text), "Sub Main\r\nEnd Sub + ёж");
  CoTaskMemFree(text.pszText);

  const auto cancelButton = [](QDialog* d) {
    QTest::mouseClick(d->findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
  };
  const auto escape = [](QDialog* d) {
    // Typed at the start of the memo, since the cursor is not moved here: "two" becomes "!two".
    QTest::keyClicks(d->findChild<QPlainTextEdit*>("edtText"), QStringLiteral("!"));
    QTest::keyClick(d, Qt::Key_Escape);
  };
  const auto closeBox = [](QDialog* d) { d->close(); };
  EXPECT_EQ(whileShown([&] { return edit->EditText(u"one"); }, cancelButton), S_FALSE);
  EXPECT_EQ(whileShown([&] { return edit->EditText(u"two"); }, escape), S_FALSE);
  // After Escape the memo still holds what the user typed.
  text = {0, nullptr};
  // GetText reads the memo as it stands, whether or not the edit was accepted. A caller that wants
  // to honour a cancel has to go by EditText's S_FALSE.
  ASSERT_EQ(edit->GetText(&text), S_OK);
  EXPECT_EQ(toText(text), "!two");
  CoTaskMemFree(text.pszText);
  EXPECT_EQ(whileShown([&] { return edit->EditText(u"three"); }, closeBox), S_FALSE);
}

TEST_F(HostedEditor, EmptyTextGivesAnEmptyMemoAndACountOfOne) {
  qx::ComPtr<IUserTextEdit> edit = startShell("");
  ASSERT_TRUE(edit);
  bool emptyMemo = false;
  EXPECT_EQ(whileShown([&] { return edit->EditText(u""); },
                       [&](QDialog* d) {
                         // Looked at while the window is open and checked after it closes, since
                         // the lambda can only report through the captured flag.
                         emptyMemo = d->findChild<QPlainTextEdit*>("edtText")->toPlainText().isEmpty();
                         // Space presses the button through the keyboard, which covers acceptance
                         // without the mouse.
                         QTest::keyClick(d->findChild<QPushButton*>("OKBtn"), Qt::Key_Space);
                       }),
            S_OK);
  EXPECT_TRUE(emptyMemo);
  WSTRING_tag text{0, nullptr};
  ASSERT_EQ(edit->GetText(&text), S_OK);
  // The count includes the terminator, so an empty text gives 1 and a real, freeable buffer, never
  // a null pointer.
  EXPECT_EQ(text.nLength, 1u);
  ASSERT_NE(text.pszText, nullptr);
  EXPECT_EQ(text.pszText[0], u'\0');
  CoTaskMemFree(text.pszText);
  // A null text is an empty one.
  EXPECT_EQ(whileShown([&] { return edit->EditText(nullptr); }, [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }),
            S_FALSE);
}

// ---- The module against a recording host ----

class SettingsHost final : public qx::ComObject<SettingsHost, IUserModuleInteraction> {
 public:
  // Stands in for the shell: it serves a fixed settings text and records what the module hands
  // back, so the tests can compare the two.
  explicit SettingsHost(std::u16string data) : data_(std::move(data)) {}
  HRESULT GetModuleInterface(LPCWSTR, REFIID, void**) override { return S_FALSE; }
  HRESULT GetModuleData(WSTRING_tag* pData) override { return MakeWStringTag(data_, pData); }
  HRESULT SetModuleData(LPCWSTR pszData) override {
    // Each call is kept, so a test can also check that the settings were stored exactly once. A
    // null text is recorded as an empty one.
    stored.push_back(pszData ? pszData : u"");
    return S_OK;
  }
  HRESULT UnloadModule() override { return S_OK; }
  std::vector<std::u16string> stored;

 private:
  std::u16string data_;
};

// Puts the value and the number of entries into one string, so a single comparison checks both:
// "ZeltRsrc.dll / 1" means that name and nothing else in the text.
std::u16string decodedResDll(const std::u16string& text) {
  qx::ComPtr<ITextDecoder> dec;
  EXPECT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, dec.put_void()), S_OK);
  if (!dec) return u"(no decoder)";
  dec->SetText(text.c_str());
  WSTRING_tag v{0, nullptr};
  // "(none)" marks a missing entry and differs from an entry with an empty value, which gives an
  // empty string here.
  std::u16string out = dec->GetValueString(kSettingResDll, &v) == S_OK && v.pszText ? v.pszText : u"(none)";
  if (v.pszText) CoTaskMemFree(v.pszText);
  DWORD count = 0;
  dec->GetCount(&count);
  return out + u" / " + qx::toUtf16(std::to_string(count));
}

// AfterCreate hands the module a reference of its own.
HRESULT hostModule(UserTextEdit* m, SettingsHost* host) {
  if (!host) return E_POINTER;
  // The caller's own pointer keeps its reference, so the host can still be inspected after the
  // module is done with it.
  host->AddRef();
  return m->AfterCreate(nullptr, host);
}

// Gives up the reference that the new module starts with. The nondelegating call acts on the
// module's own count.
struct ModuleHolder {
  UserTextEdit* module = new UserTextEdit();
  ~ModuleHolder() { module->NondelegatingRelease(); }
};

TEST(TextEditSettings, AfterCloseTheDataTextHoldsResDllAloneWithItsValue) {
  registerComponents();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Three entries of different kinds, of which just RESDLL belongs to this module; the other two
  // must be gone after closing.
  const std::u16string data = u"\"OTHER\"=int: 5\r\n\"RESDLL\"=\"ZeltRsrc.dll\"\r\n\"SECTION\"={\r\n   \"A\"=\"b\"\r\n}\r\n";
  auto host = qx::makeObject<SettingsHost>(data);
  // Declared after the host, so it is destroyed first and the host is still there while the module
  // goes away.
  ModuleHolder holder;
  ASSERT_EQ(hostModule(holder.module, host.get()), S_OK);
  // Shows that the base had fetched the settings text by the time Create decoded it.
  EXPECT_EQ(holder.module->ResourceLibraryName().view(), u"ZeltRsrc.dll");
  ASSERT_EQ(holder.module->BeforeDestroy(), S_OK);
  ASSERT_EQ(host->stored.size(), 1u);
  EXPECT_EQ(decodedResDll(host->stored[0]), u"ZeltRsrc.dll / 1");

  // Without RESDLL: an empty name, written back as such.
  auto bare = qx::makeObject<SettingsHost>(u"\"OTHER\"=int: 5\r\n");
  ModuleHolder second;
  ASSERT_EQ(hostModule(second.module, bare.get()), S_OK);
  EXPECT_TRUE(second.module->ResourceLibraryName().view().empty());
  ASSERT_EQ(second.module->BeforeDestroy(), S_OK);
  ASSERT_EQ(bare->stored.size(), 1u);
  // The part before the slash is empty but not "(none)", so the entry was written with an empty
  // value, and it is the only one.
  EXPECT_EQ(decodedResDll(bare->stored[0]), u" / 1");
}

TEST(TextEditSettings, WithoutTextCodersTheNameStaysEmptyAndTheDataTextUnchanged) {
  // Leaves the coder library out, so making the decoder in Create and the encoder in BeforeDestroy
  // both fail, each on its own path.
  registerComponents(/*withCoders=*/false);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::u16string data = u"\"RESDLL\"=\"ZeltRsrc.dll\"\r\n\"OTHER\"=int: 5\r\n";
  auto host = qx::makeObject<SettingsHost>(data);
  ModuleHolder holder;
  ASSERT_EQ(hostModule(holder.module, host.get()), S_OK);
  EXPECT_TRUE(holder.module->ResourceLibraryName().view().empty());
  // The missing decoder costs only the name and the captions; AfterCreate still succeeds and the
  // window exists.
  ASSERT_NE(UserTextEdit::Form(), nullptr);
  EXPECT_TRUE(UserTextEdit::Form()->btnLoad()->text().isEmpty());
  ASSERT_EQ(holder.module->BeforeDestroy(), S_OK);
  ASSERT_EQ(host->stored.size(), 1u);
  // Compared byte for byte, with OTHER still present: the settings are handed back as they came
  // and are not reduced to RESDLL.
  EXPECT_EQ(host->stored[0], data);
}

TEST(TextEditSettings, AnswersItsInterfacesAndTheBases) {
  // AfterCreate is not called, so this works without host, settings or window.
  ModuleHolder holder;
  // The first two are answered by the module itself, the rest by its base, so the list checks that
  // unknown ids are passed on.
  for (const IID* iid : {&IID_IUserTextEdit, &IID_IUserCreateVCLComponent, &IID_IUserModule,
                         &IID_IUserModuleReferenses, &IID_ISupportErrorInfo, &IID_IUnknown}) {
    void* p = nullptr;
    EXPECT_EQ(holder.module->NondelegatingQueryInterface(*iid, &p), S_OK);
    // Each successful query adds a reference, which has to be given back or the holder's release
    // would not be the last.
    if (p) static_cast<IUnknown*>(p)->Release();
  }
  EXPECT_EQ(holder.module->InterfaceSupportsErrorInfo(IID_IUserCreateVCLComponent), S_OK);
  EXPECT_EQ(holder.module->InterfaceSupportsErrorInfo(IID_IUserModule), S_OK);
  // InterfaceSupportsErrorInfo adds just IUserCreateVCLComponent to what the base accepts;
  // IUserTextEdit falls through to the base, which declines it.
  EXPECT_EQ(holder.module->InterfaceSupportsErrorInfo(IID_IUserTextEdit), S_FALSE);
}

// ---- The window's files ----

class EditorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qx::test::makeTempDir("noteedit");
    // Takes the place of the file dialog for loading and saving alike. It records which kind was
    // asked for and with what filter, then returns the path prepared by the test.
    SetFileChooser([this](QWidget*, bool save, const QString& filter) {
      asked_.push_back((save ? "save " : "open ") + filter.toStdString());
      return next_;
    });
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes_.push_back(qx::toUtf8(o.text));
      return qx::ui::messageBoxButtonIds(o).front();
    });
  }
  void TearDown() override {
    // Both callbacks capture this fixture, so they must be gone before it is.
    SetFileChooser({});
    qx::ui::setMessageBoxAutoAnswer({});
  }
  // The path stays chosen until the next call, so several clicks can use the same file.
  void choose(const std::filesystem::path& p) { next_ = QString::fromStdString(p.string()); }
  // An empty path is how the chooser reports that the user cancelled.
  void cancelChoice() { next_.clear(); }
  void clickLoad() { QTest::mouseClick(form_.btnLoad(), Qt::LeftButton); }
  void clickSave() { QTest::mouseClick(form_.btnSave(), Qt::LeftButton); }
  std::string memo() const { return form_.Text().toStdString(); }

  // The window is used directly here, without the module, COM registration or a modal loop; clicks
  // reach it while it is hidden.
  TTextEditForm form_;
  std::filesystem::path dir_;
  QString next_;
  std::vector<std::string> asked_;
  std::vector<std::string> boxes_;
};

TEST_F(EditorFiles, LoadTakesEveryCharacterOfAFileWithoutFinalLineBreak) {
  const auto file = dir_ / "script.txt";
  // The last line has no break, so a loader that reads by lines could drop it or add one; the
  // non-Latin word checks decoding as UTF-8.
  writeBytes(file, "Sub Main\r\n  Пуск 1\r\nEnd Sub");
  choose(file);
  clickLoad();
  EXPECT_EQ(memo(), "Sub Main\r\n  Пуск 1\r\nEnd Sub");
  ASSERT_EQ(asked_.size(), 1u);
  // The request was for opening, and the filter is in Qt's form, with entries parted by two
  // semicolons.
  EXPECT_EQ(asked_[0], "open Текстовые файлы (*.txt);;Все файлы (*.*)");
}

TEST_F(EditorFiles, LoadOfEmptyBinaryMissingAndCancelledFiles) {
  // A known text makes a failed load visible: it must survive the cancelled, the missing and the
  // unreadable choice.
  form_.SetText(QStringLiteral("keep"));
  cancelChoice();
  clickLoad();
  EXPECT_EQ(memo(), "keep");
  choose(dir_ / "missing.txt");
  clickLoad();
  EXPECT_EQ(memo(), "keep");
  // A folder cannot be read as a file.
  choose(dir_);
  clickLoad();
  EXPECT_EQ(memo(), "keep");

  const auto binary = dir_ / "binary.bin";
  // The length is passed because a plain C string would end at the zero byte. The literal is split
  // so that the hex escape does not take in the following "c" as another digit.
  writeBytes(binary, std::string("ab\xff\xfe" "c\0tail", 9));
  choose(binary);
  clickLoad();
  EXPECT_EQ(form_.Text(), QStringLiteral("ab\uFFFD\uFFFDc"));  // up to the zero byte, invalid bytes as U+FFFD

  const auto empty = dir_ / "empty.txt";
  writeBytes(empty, "");
  choose(empty);
  clickLoad();
  // An empty file is a successful load and clears the memo, unlike the failures above, which leave
  // it alone.
  EXPECT_EQ(memo(), "");
  // None of these cases shows a message, not even the failed reads.
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(EditorFiles, FileOverTheLimitIsRefusedWithAWarning) {
  const auto big = dir_ / "big.txt";
  {
    // The inner block closes the stream, so the file has its full size on disk before it is
    // loaded.
    std::ofstream f(big, std::ios::binary);
    f.seekp(static_cast<std::streamoff>(kMaxFileSize));  // a sparse file one byte over the limit
    f.put('x');
  }
  form_.SetText(QStringLiteral("keep"));
  choose(big);
  clickLoad();
  EXPECT_EQ(memo(), "keep");
  // Unlike an unreadable file, one that is too large is reported, with its name in the message.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("big.txt"), std::string::npos);
}

TEST_F(EditorFiles, SaveWritesTheTextWithoutTerminatorAndLoadGivesItBack) {
  // Covers what a round trip could lose: quotes, an empty line, two-byte letters and a character
  // outside the basic plane, which takes two UTF-16 units and four UTF-8 bytes. There is no final
  // line break that could be added unnoticed.
  const std::string text = "Dim x\r\nx = \"ёлка\" ' 𝄞\r\n\r\nEnd";
  form_.SetText(QString::fromStdString(text));
  const auto file = dir_ / "out.txt";
  // Longer than the new text, so leftover bytes would show if the old contents were only
  // overwritten from the start.
  writeBytes(file, "old contents that are longer than the new text, to be cut away by saving......");
  choose(file);
  clickSave();
  EXPECT_EQ(fileBytes(file), text);
  ASSERT_EQ(asked_.size(), 1u);
  // rfind from position 0 matches only at the beginning, so this tests the prefix and ignores the
  // filter.
  EXPECT_EQ(asked_[0].rfind("save ", 0), 0u);
  form_.SetText(QString());
  choose(file);
  clickLoad();
  EXPECT_EQ(memo(), text);

  // An unwritable target: nothing happens, the memo stays.
  choose(dir_ / "no" / "such" / "folder.txt");
  clickSave();
  // Saving must not create missing folders on the way to the target.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
  EXPECT_EQ(memo(), text);
  // A cancelled choice writes nothing.
  cancelChoice();
  clickSave();
  EXPECT_EQ(fileBytes(file), text);
  // A text that cannot be written whole (a full disk) leaves the file as it was.
  form_.SetText(QString(4000, u'z'));
  choose(file);
  {
    // 4000 letters make 4000 bytes, four times what may be written, so the write breaks off part
    // way. The block lifts the limit again before the file is read.
    qx::test::FileSizeLimit limit(1000);
    clickSave();
  }
  EXPECT_EQ(fileBytes(file), text);
  // Just out.txt is left in the folder, so the failed save leaves no partial file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST(EditorText, LineBreaksAreCrLfAndBytesAreUtf8) {
  TTextEditForm form;
  // Mixes both kinds of line break: the single LF gains a CR, while the existing CR LF must not
  // turn into CR CR LF.
  form.SetText(QStringLiteral("a\nb\r\nc"));
  EXPECT_EQ(form.Text().toStdString(), "a\r\nb\r\nc");
  EXPECT_EQ(BytesFromText(QStringLiteral("ж\r\n")), "\xD0\xB6\r\n");
  // The view is given its length of 3 so that it really contains the zero byte; the text ends
  // before it and "y" is dropped.
  EXPECT_EQ(TextFromBytes(std::string_view("x\0y", 3)), QStringLiteral("x"));
  // Labels and patterns alternate between bars, so four parts become two Qt entries.
  EXPECT_EQ(QtFileFilter(u"A|*.a|B|*.*"), QStringLiteral("A (*.a);;B (*.*)"));
  // Drawn off screen, for a person to look at.
  form.SetText(QStringLiteral("Sub Main\n  ' container script\nEnd Sub"));
  form.show();
  const QImage img = form.grab().toImage();
  // The image is in device pixels: at a ratio of 2 it measures 1310 x 570, and the division brings
  // back the logical size.
  EXPECT_EQ(img.size() / img.devicePixelRatio(), QSize(655, 285));
  const auto out = qx::test::buildDir() / "tests" / "output";
  std::filesystem::create_directories(out);
  img.save(QString::fromStdString((out / "noteedit_form.png").string()));
}

}  // namespace
}  // namespace qx::textedit
