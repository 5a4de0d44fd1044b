// Structure text files of the container tree: the import header check against the container's
// system of units and the interface language, and the export and import through real file
// transfer objects on files in a temporary folder (the container's export and import objects are
// stand-ins that write and read through them). The commands' dialogs and boxes speak the user's
// language, Russian here.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "qx/qt_app.h"
#include "qx/textread.h"
#include "qxclass/qxclass.h"
#include "qxdbobj/dbservices.h"
#include "qxutilcls/textcoder.h"
#include "qx/ui/filedialog.h"
#include "streeformfixture.h"
#include "structfile.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"

namespace {

using streetest::TreeForm;
using treedesk::TreeKind;

constexpr CLSID kRefDataClass = {0xC9021FD1, 0x7B3C, 0x11D5, {0x80, 0xBA, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}};

class StructUnits final : public qx::ComObject<StructUnits, IQX_SystemOfUnits> {
 public:
  LONG system = 1;
  HRESULT SetCurrentSystem(LONG) override { return E_NOTIMPL; }
  HRESULT GetCurrentSystem(LONG* p) override { return *p = system, S_OK; }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID, void**) override { return E_NOTIMPL; }
};

// The container's export object: writes its text through the file the target creates.
class StructExporter final : public qx::ComObject<StructExporter, IExportStruct> {
 public:
  std::string text = "[HEADER]\r\n\"VER_MAJOR\"=dword: 0x16\r\n";
  HRESULT result = S_OK;
  HRESULT Export(IStructExportNewFile* target) override {
    qx::ComPtr<IFileTransferSync> file;
    const HRESULT hr = target->NewFile(file.put());
    if (FAILED(hr)) return hr;
    const HRESULT written = file->WriteChunk(static_cast<ULONG>(text.size()),
                                             reinterpret_cast<const BYTE*>(text.data()), FILETRANSFER_LAST_CHUNK);
    return FAILED(written) ? written : result;
  }
};

// The container's import object: reads the whole source and adds one object under its target.
class StructImporter final : public qx::ComObject<StructImporter, IImportStruct> {
 public:
  std::string read;
  HRESULT result = S_OK;
  std::function<void()> onImport;
  HRESULT Import(IFileTransferSync* source) override {
    for (;;) {
      ULONG cb = 4096;
      BYTE* data = nullptr;
      LONG progress = 0;
      if (FAILED(source->ReadChunk(&cb, &data, &progress))) return E_FAIL;
      read.append(reinterpret_cast<const char*>(data), cb);
      CoTaskMemFree(data);
      if (progress == FILETRANSFER_LAST_CHUNK) break;
    }
    if (onImport) onImport();
    return result;
  }
};

class StructObject final : public qx::ComObject<StructObject, IObjectInterface> {
 public:
  qx::ComPtr<StructExporter> exporter = qx::makeObject<StructExporter>();
  qx::ComPtr<StructImporter> importer = qx::makeObject<StructImporter>();
  HRESULT GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) override {
    if (clsid == CLSID_ExpTxtStruct) return exporter->QueryInterface(riid, ppv);
    if (clsid == CLSID_ImpTxtStruct) return importer->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
  }
};

class StructFiles : public TreeForm {
 public:
  static void SetUpTestSuite() {
    TreeForm::SetUpTestSuite();
    ASSERT_TRUE(qx::test::oncePerHome([] {
      return qx::test::runRegsvr({"-s", std::filesystem::canonical(qx::test::componentPath("ZeltTools_FileTransfer"))
                                            .string()}) == 0;
    }));
  }
  void SetUp() override {
    TreeForm::SetUp();
    dir = qx::test::makeTempDir("struct");
    units = qx::makeObject<StructUnits>();
    container->setGlobal(kRefDataClass, static_cast<IQX_SystemOfUnits*>(units.get()));
    object = qx::makeObject<StructObject>();
    container->setInstance(plant, static_cast<IObjectInterface*>(object.get()));
  }
  std::u16string write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).u16string();
  }
  static std::string readAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void TearDown() override {
    qx::ui::setFileDialogAutoAnswer({});
    TreeForm::TearDown();
  }
  // Answers the file dialogs with `chosen` (nothing: cancelled) and keeps what they asked.
  void answerFileDialogs(const std::optional<std::u16string>& chosen) {
    qx::ui::setFileDialogAutoAnswer([this, chosen](const qx::ui::FileDialogOptions& o) {
      dialogs.push_back(o);
      return chosen;
    });
  }
  // Answers the question boxes with `yes` and every box with OK; keeps the texts shown.
  void answerQuestions(int yes) {
    qx::ui::setMessageBoxAutoAnswer([this, yes](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(qx::toUtf8(o.text));
      return o.buttons == qx::ui::MessageBoxButtons::YesNo ? yes : IDOK;
    });
  }
  void selectPlant() {
    open(TreeKind::Analysis);
    expand(plants);
    tree->Select(node(plant));
    ASSERT_EQ(tree->Selected(), node(plant));
  }

  std::filesystem::path dir;
  std::vector<qx::ui::FileDialogOptions> dialogs;
  qx::ComPtr<StructUnits> units;
  qx::ComPtr<StructObject> object;
};

// Header, container units and interface language → the decision (0, or the box's message).
TEST_F(StructFiles, HeaderCheckDecisionTable) {
  const std::string head = "[HEADER]\r\n";
  struct Case {
    const char* name;
    std::string text;
    LONG units;
    LANGID language;
    HRESULT result;
    UINT message;
    UINT style;
  };
  const std::string fps = "\"SIGNATURE\"=\"QX-STANDARD(Fps)\"\r\n";
  const std::string ru = "\"LOCALE_ID\"=dword: 0x419\r\n", en = "\"LOCALE_ID\"=dword: 0x409\r\n";
  const Case cases[] = {
      {"no header: version 1, metric, Russian", "[OBJECT]\r\n\"VER_MAJOR\"=dword: 0x30\r\n", 1, 1049, 0, 0, 0},
      {"no header, English interface", "[OBJECT]\r\n", 1, 1033, 1, 15029, MB_YESNO | MB_ICONQUESTION},
      {"version 22 passes", head + "\"VER_MAJOR\"=dword: 0x16\r\n" + ru, 1, 1049, 0, 0, 0},
      {"version 23 refused", head + "\"VER_MAJOR\"=dword: 0x17\r\n" + fps + en, 1, 1049, 1, 17523, MB_OK | MB_ICONWARNING},
      {"imperial file, metric container", head + fps + ru, 1, 1049, 1, 17524, MB_OK | MB_ICONWARNING},
      {"imperial file, imperial container", head + fps + ru, 2, 1049, 0, 0, 0},
      {"other signature counts as metric", head + "\"SIGNATURE\"=\"OTHER\"\r\n" + ru, 1, 1049, 0, 0, 0},
      {"metric file, imperial container", head + "\"SIGNATURE\"=\"QX-STANDARD\"\r\n", 2, 1049, 1, 17524,
       MB_OK | MB_ICONWARNING},
      {"other language asked", head + en, 1, 1049, 1, 15029, MB_YESNO | MB_ICONQUESTION},
      {"leading brace dropped", "{" + head + "\"VER_MAJOR\"=dword: 0x17\r\n", 1, 1049, 1, 17523,
       MB_OK | MB_ICONWARNING},
      {"the first HEADER counts", "[A]\r\n[HEADER]\r\n" + en + "[HEADER]\r\n" + ru, 1, 1049, 1, 15029,
       MB_YESNO | MB_ICONQUESTION},
      {"a header name differing in case is none", "[header]\r\n" + en, 1, 1049, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    units->system = c.units;
    UINT id = 0, style = 0;
    EXPECT_EQ(treedesk::CheckImportHeader(container.get(), write("h.txt", c.text), &id, &style, c.language), c.result);
    EXPECT_EQ(id, c.message);
    EXPECT_EQ(style, c.style);
  }
}

// The header as the container's structure export writes it, through the real text encoder.
TEST_F(StructFiles, HeaderWrittenByTheTextEncoderIsRead) {
  qx::ComPtr<ITextEncoder> enc;
  ASSERT_EQ(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder, enc.put_void()), S_OK);
  enc->AddHeader(u"HEADER");
  enc->AddValueString(u"SIGNATURE", u"QX-STANDARD(Fps)");
  enc->AddValueDword(u"VER_MAJOR", 22);
  enc->AddValueDword(u"VER_MINOR", 0);
  enc->AddValueDword(u"LOCALE_ID", 1033);
  enc->AddHeader(u"PLANT");
  enc->AddValueDword(u"VER_MAJOR", 40);
  WSTRING_tag w{};
  ASSERT_EQ(enc->GetText(&w), S_OK);
  const std::u16string text(w.pszText);
  CoTaskMemFree(w.pszText);
  treedesk::StructFileHeader h;
  ASSERT_EQ(treedesk::ParseStructHeader(text, h), S_OK);
  EXPECT_EQ(h.version, 22);
  EXPECT_EQ(h.units, 2);
  EXPECT_EQ(h.language, 1033);
}

TEST_F(StructFiles, HeaderBeyondTheFirst512SectionsIsNotRead) {
  std::string text;
  for (int i = 0; i < 512; ++i) text += "[S" + std::to_string(i) + "]\r\n";
  text += "[HEADER]\r\n\"VER_MAJOR\"=dword: 0x17\r\n";
  UINT id = 0, style = 0;
  EXPECT_EQ(treedesk::CheckImportHeader(container.get(), write("late.txt", text), &id, &style, 1049), 0);
}

TEST_F(StructFiles, UncheckableHeaderIsAFailure) {
  UINT id = 0, style = 0;
  EXPECT_EQ(treedesk::CheckImportHeader(container.get(), (dir / "missing.txt").u16string(), &id, &style, 1049), E_FAIL);
  container->setGlobal(kRefDataClass, nullptr);
  EXPECT_TRUE(FAILED(treedesk::CheckImportHeader(container.get(), write("ok.txt", "[HEADER]\r\n"), &id, &style, 1049)));
}

TEST_F(StructFiles, ExportWritesTheChosenFileThroughATransferObject) {
  selectPlant();
  const auto path = dir / "Plant A.txt";
  EXPECT_EQ(tree->form()->ExportStructureTo(path.u16string()), 15028u);
  EXPECT_EQ(readAll(path), object->exporter->text);

  object->exporter->result = E_FAIL;
  EXPECT_EQ(tree->form()->ExportStructureTo(path.u16string()), 15027u);
  // A folder that does not exist: the creator's file cannot be opened.
  object->exporter->result = S_OK;
  EXPECT_EQ(tree->form()->ExportStructureTo((dir / "none" / "x.txt").u16string()), 15027u);
  container->setInstance(plant, nullptr);
  EXPECT_EQ(tree->form()->ExportStructureTo(path.u16string()), 15026u);
}

TEST_F(StructFiles, ImportReadsTheFileCommitsTheJournalAndReloadsTheTree) {
  selectPlant();
  const std::string text = "[HEADER]\r\n\"LOCALE_ID\"=dword: 0x419\r\n[OBJECT]\r\n";
  const auto path = write("in.txt", text);
  object->importer->onImport = [this] { container->add(plant, u"Imported", streetest::cls::kMachineShop); };
  EXPECT_EQ(tree->form()->ImportStructureFrom(path), 15024u);
  EXPECT_EQ(object->importer->read, text);
  EXPECT_EQ(tree->form()->m_nUndoItem, -1);
  ASSERT_FALSE(tree->model()->roots().empty());
  EXPECT_EQ(tree->Selected(), tree->model()->roots().front());

  // A failed import still leaves the tree reloaded; its box is 15023.
  object->importer->result = E_FAIL;
  object->importer->read.clear();
  expand(plants);
  tree->Select(node(plant));
  EXPECT_EQ(tree->form()->ImportStructureFrom(path), 15023u);
  EXPECT_EQ(object->importer->read, text);
}

TEST_F(StructFiles, RefusedOrUncheckableImportsChangeNothing) {
  selectPlant();
  std::vector<std::string> captions;
  int answer = IDNO;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(qx::toUtf8(o.text));
    captions.push_back(qx::toUtf8(o.details));
    return answer;
  });
  const auto english = write("en.txt", "[HEADER]\r\n\"LOCALE_ID\"=dword: 0x409\r\n");
  tree->form()->m_nUndoItem = 5;
  EXPECT_EQ(tree->form()->ImportStructureFrom(english), 15029u);  // answered No
  EXPECT_EQ(tree->form()->ImportStructureFrom(write("new.txt", "[HEADER]\r\n\"VER_MAJOR\"=dword: 0x17\r\n")), 17523u);
  EXPECT_TRUE(object->importer->read.empty());
  EXPECT_EQ(tree->form()->m_nUndoItem, 5);

  // Without the container's reference data the header cannot be checked: refused with its reason.
  container->setGlobal(kRefDataClass, nullptr);
  boxes.clear();
  captions.clear();
  EXPECT_EQ(tree->form()->ImportStructureFrom(english), 15022u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Ошибка инициализации импорта структуры.");
  EXPECT_NE(captions[0].find("0x"), std::string::npos);
  EXPECT_TRUE(object->importer->read.empty());

  // Yes to the language question imports.
  container->setGlobal(kRefDataClass, static_cast<IQX_SystemOfUnits*>(units.get()));
  answer = IDYES;
  EXPECT_EQ(tree->form()->ImportStructureFrom(english), 15024u);
}

// A chosen file that is no structure text (far too large, binary, or 8-bit text of another code
// page) is refused by name before anything changes; the large one is never read into memory.
TEST_F(StructFiles, AFileThatIsNoStructureTextIsRefusedByNameBeforeAnythingChanges) {
  selectPlant();
  answerQuestions(IDYES);
  const std::u16string huge = write("huge.txt", "[HEADER]\r\n");
  ASSERT_EQ(truncate(qx::toUtf8(huge).c_str(), 200ll << 20), 0);  // sparse: takes no room on the disk
  std::string binary = "[HEADER]\r\n";
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i % 5 == 0 ? 0 : 'a' + i % 26);
  struct Case {
    const char* name;
    std::u16string path;
    HRESULT check;
    UINT message;
    const char* text;
  };
  const Case cases[] = {
      {"200 MB", huge, qx::kTextTooLarge, 15038,
       "Не удалось импортировать структуру базы данных:\nвыбранный файл больше 64 МБ и не является текстовым файлом "
       "структуры."},
      {"binary", write("binary.txt", binary), qx::kTextNotUtf8, 15039,
       "Не удалось импортировать структуру базы данных:\nвыбранный файл не является текстовым файлом (UTF-8)."},
      {"code page 1251", write("cp1251.txt", "[HEADER]\r\n\"NAME\"=\"\xCD\xE0\xF1\xEE\xF1\"\r\n"), qx::kTextNotUtf8,
       15039, "Не удалось импортировать структуру базы данных:\nвыбранный файл не является текстовым файлом (UTF-8)."},
  };
  tree->form()->m_nUndoItem = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const long peak = u.ru_maxrss;
    UINT id = 0, style = 0;
    EXPECT_EQ(treedesk::CheckImportHeader(container.get(), c.path, &id, &style, 1049), c.check);
    boxes.clear();
    EXPECT_EQ(tree->form()->ImportStructureFrom(c.path), c.message);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.text);
    getrusage(RUSAGE_SELF, &u);
    EXPECT_LT(u.ru_maxrss - peak, 48l << 10);  // kilobytes
  }
  EXPECT_TRUE(object->importer->read.empty());
  EXPECT_EQ(tree->form()->m_nUndoItem, 5);
  std::filesystem::remove(qx::toUtf8(huge));
}

// The shell's "EXPORT": the save dialog proposes the object's name ("Structure" when it cannot be
// read); a cancelled dialog or a refused confirmation writes nothing; a chosen file is written.
TEST_F(StructFiles, ExportCommandAsksForTheFileThenWritesIt) {
  open(TreeKind::Plant);
  pick(plant);
  ASSERT_TRUE(actions->on(u"EXPORT"));
  const auto path = dir / "out.txt";
  answerQuestions(IDYES);
  answerFileDialogs(std::nullopt);
  ASSERT_TRUE(form()->RunCommand(u"EXPORT"));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(dialogs[0].save);
  EXPECT_FALSE(dialogs[0].mustExist);
  EXPECT_EQ(qx::toUtf8(dialogs[0].fileName), "Plant A");
  EXPECT_EQ(qx::toUtf8(dialogs[0].title), "Экспорт в файл");
  EXPECT_EQ(qx::toUtf8(dialogs[0].defaultSuffix), "txt");
  EXPECT_EQ(qx::toUtf8(dialogs[0].filter), "Текстовые файлы (*.txt)|*.txt|Все файлы (*.*)|*.*");
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(path));

  // The name cannot be read: "Structure"; No to the confirmation writes nothing.
  answerFileDialogs(path.u16string());
  answerQuestions(IDNO);
  container->failFrom("GetObjectName", 1, E_FAIL);
  form()->miExportClick();
  container->failFrom("GetObjectName", 1, S_OK);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(qx::toUtf8(dialogs[1].fileName), "Structure");
  ASSERT_EQ(boxes.size(), 1u);  // the confirmation only
  EXPECT_FALSE(std::filesystem::exists(path));

  boxes.clear();
  answerQuestions(IDYES);
  ASSERT_TRUE(form()->RunCommand(u"EXPORT"));
  EXPECT_EQ(readAll(path), object->exporter->text);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Начинается операция 'Экспорт в файл'.\nОперация может занять несколько минут.\n\nПродолжить?");
  EXPECT_EQ(boxes[1], "Структура успешно экспортирована в текстовый файл.");

  // A "/" in the name would lead the dialog into another folder: the name proposed is one file's.
  ASSERT_EQ(container->RenameObject(&plant, u"Насос №1 / 'A'", GUID{}), S_OK);
  answerFileDialogs(std::nullopt);
  ASSERT_TRUE(form()->RunCommand(u"EXPORT"));
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_EQ(qx::toUtf8(dialogs[3].fileName), "Насос №1 _ 'A'");
}

// The shell's "IMPORT" on the models' root: a cancelled dialog reads nothing; a chosen file is read
// after its header check; a refused header shows its message and is not read.
TEST_F(StructFiles, ImportCommandAsksForTheFileChecksTheHeaderThenReadsIt) {
  open(TreeKind::Model);
  const OBJID top = tree->rootObject();
  container->setInstance(top, static_cast<IObjectInterface*>(object.get()));
  pick(top);
  ASSERT_TRUE(actions->on(u"IMPORT"));
  answerQuestions(IDYES);
  answerFileDialogs(std::nullopt);
  ASSERT_TRUE(form()->RunCommand(u"IMPORT"));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(dialogs[0].save);
  EXPECT_TRUE(dialogs[0].mustExist);
  EXPECT_EQ(qx::toUtf8(dialogs[0].title), "Импорт из файла");
  EXPECT_EQ(qx::toUtf8(dialogs[0].filter), "Текстовые файлы (*.txt)|*.txt");
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(object->importer->read.empty());

  const std::string refused = "[HEADER]\r\n\"VER_MAJOR\"=dword: 0x17\r\n";
  answerFileDialogs(write("new.txt", refused));
  ASSERT_TRUE(form()->RunCommand(u"IMPORT"));
  ASSERT_EQ(boxes.size(), 2u);  // the confirmation, then the refusal
  EXPECT_EQ(boxes[1],
            "Невозможно импортировать структуру базы данных:\nверсия структуры выше версии программы 'Quorvex'.");
  EXPECT_TRUE(object->importer->read.empty());

  boxes.clear();
  const std::string text = "[HEADER]\r\n\"LOCALE_ID\"=dword: 0x419\r\n[OBJECT]\r\n";
  answerFileDialogs(write("in.txt", text));
  pick(top);
  ASSERT_TRUE(form()->RunCommand(u"IMPORT"));
  EXPECT_EQ(object->importer->read, text);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], "Структура успешно импортирована из текстового файла.");
}

}  // namespace
