// Text export and import: the sections byte for byte, a tree exported and imported into an empty
// container, shortcuts before their targets, existing objects of the same or another class,
// references to transducer models, tags, an empty text, a container without transducer models,
// sections that find no place, and a text the decoder refuses.
#include <cstdlib>
#include <fstream>

#include "fixture.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qxcont/runobj.h"
#include "qxcontsup/qxcontsup.h"
#include "qx/text.h"

using qx::ComPtr;

namespace qxtest {
namespace {

class TextTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  }
  std::u16string treeText(const OBJID& id) {
    ComPtr<IObjectContainerText> t;
    EXPECT_EQ(c_->QueryInterface(IID_IObjectContainerText, t.put_void()), S_OK);
    qx::WStringHolder w;
    EXPECT_EQ(t->GetTreeText(&id, w.get()), S_OK);
    return w.text();
  }
  std::u16string wholeText() {
    ComPtr<ITextProperty> tp;
    EXPECT_EQ(c_->QueryInterface(IID_ITextProperty, tp.put_void()), S_OK);
    qx::WStringHolder w;
    EXPECT_EQ(tp->GetTextProperty(w.get()), S_OK);
    return w.text();
  }
  HRESULT import(const std::u16string& text) {
    ComPtr<ITextProperty> tp;
    EXPECT_EQ(c_->QueryInterface(IID_ITextProperty, tp.put_void()), S_OK);
    return tp->SetTextProperty(text.c_str());
  }
  HRESULT importUtf8(std::string_view text) {
    ComPtr<IContainerTextUtf8> tp;
    EXPECT_EQ(c_->QueryInterface(IID_IContainerTextUtf8, tp.put_void()), S_OK);
    return tp->SetTextPropertyUtf8(text.data(), static_cast<DWORD>(text.size()));
  }
  void setNote(const OBJID& id, const std::u16string& note) {
    ComPtr<ITextProperty> tp;
    ASSERT_EQ(c_->OpenObject(&id, nullptr, IID_ITextProperty, tp.put_void(), 0), S_OK);
    ASSERT_EQ(tp->SetTextProperty((u"Note = \"" + note + u"\"").c_str()), S_OK);
  }
  std::u16string noteOf(const OBJID& id) {
    ComPtr<ITextProperty> tp;
    EXPECT_EQ(c_->OpenObject(&id, nullptr, IID_ITextProperty, tp.put_void(), 0), S_OK);
    qx::WStringHolder w;
    if (tp) tp->GetTextProperty(w.get());
    return w.text();
  }
  DWORD tagOf(const OBJID& id) {
    qx::ObjInfoHolder info;
    c_->GetObjectsInfo(&id, 1, F_OBJINFO_TAG, info.get());
    return info->aTag ? info->aTag[0] : 0;
  }
  OBJID at(const std::u16string& path) {
    OBJID id = INVALID_OBJID;
    c_->FindByPath(path.c_str(), nullptr, &id, nullptr);
    return id;
  }
  static std::string guidText(const GUID& g) {
    char b[40];
    std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return b;
  }
};

TEST_F(TextTest, SectionBytes) {
  const OBJID m = add(root(), u"M", CLSID_ContTestMachine);
  setNote(m, u"hi");
  ComPtr<IObjectTag> tags;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectTag, tags.put_void()), S_OK);
  ASSERT_EQ(tags->SetTypeTag(&m, 7), S_OK);
  const std::u16string text = treeText(root());
  // One section in the encoder's forms: header, class name, identity, tag, type tag, state,
  // link flags, the comment, the object's own text and a line with one line feed.
  const std::u16string own = noteOf(m);
  char tag[16];
  std::snprintf(tag, sizeof tag, "0x%X", static_cast<unsigned>(tagOf(m)));
  const std::string g = guidText(m.guid);
  const std::string expected = "[\\\\M]\r\n\"CLSNAME\"=\"Machine\"\r\n\"OBJID\"=guid:" + g.substr(1, 36) +
                               "\r\n\"TAG\"=dword: " + tag +
                               "\r\n\"TYPE_TAG\"=dword: 0x7\r\n\"STATE\"=dword: 0x0\r\n\"LINK_FLAGS\"=dword: 0x0\r\n"
                               "#OBJDATA\r\n" + qx::toUtf8(own) + "\r\n\n\r\n";
  EXPECT_EQ(qx::toUtf8(text), expected);
}

TEST_F(TextTest, ExportImportReproducesTheTree) {
  const OBJID models = add(root(), u"Models", CLSID_TransducerModelsRootNode);
  add(models, u"T1", CLSID_TransducerNode);
  const OBJID plant = add(root(), u"Plant", CLSID_ContTestMachine);
  const OBJID pump = add(plant, u"Pump");
  setNote(pump, u"bearing 6205");
  const OBJID run = add(plant, u"Collector", CLSID_ContTestRun);
  ComPtr<IRunObjectContainer> rc;
  ASSERT_EQ(c_->QueryInterface(IID_IRunObjectContainer, rc.put_void()), S_OK);
  {
    std::u16string deps = u"\\\\Plant\\Pump";
    deps.push_back(0);
    RUN_OBJECT_PROP_tag p{};
    p.dwStartType = 3;
    p.nDependCount = 1;
    p.nDependChars = static_cast<DWORD>(deps.size() + 1);
    p.pszDependNames = deps.data();
    ASSERT_EQ(rc->SetRunObjectProp(&run, F_ROP_STARTTYPE | F_ROP_DEPENDNAMES, &p), S_OK);
  }
  // A shortcut whose section comes before its target's.
  OBJID target = add(plant, u"Zeta");
  OBJID sc;
  ASSERT_EQ(c_->CreateShortcut(&plant, u"Alpha", &target, 0, &sc), S_OK);
  ASSERT_EQ(c_->MoveObjectPosition(&sc, -10, INVALID_GUID), S_OK);
  OBJID link;
  const OBJID top = root();
  ASSERT_EQ(c_->CreateLink(&top, u"Mirror", &plant, INVALID_GUID, &link), S_OK);
  const DWORD pumpTag = tagOf(pump);
  const std::u16string text = wholeText();
  rc.reset();
  closeAll();

  ASSERT_EQ(open(qx::kContainerCreate, nullptr, u"Copy"), S_OK);
  // The import needs the transducer models to be there.
  EXPECT_EQ(import(text), E_FAIL);
  EXPECT_TRUE(childNames(root()).empty());
  const OBJID m2 = add(root(), u"Models", CLSID_TransducerModelsRootNode);
  (void)m2;
  EXPECT_EQ(import(text), S_OK);
  EXPECT_EQ(childNames(root()), (std::vector<std::u16string>{u"Models", u"Plant", u"Mirror"}));
  EXPECT_EQ(childNames(at(u"\\\\Plant")), (std::vector<std::u16string>{u"Pump", u"Collector", u"Zeta", u"Alpha"}));  // shortcuts last
  const OBJID pump2 = at(u"\\\\Plant\\Pump");
  EXPECT_EQ(pump2.guid, pump.guid);
  EXPECT_EQ(tagOf(pump2), pumpTag);
  EXPECT_NE(noteOf(pump2).find(u"bearing 6205"), std::u16string::npos);
  EXPECT_NE(flagsOf(at(u"\\\\Plant\\Alpha")) & F_OBJ_SHORTCUT, 0u);
  EXPECT_NE(flagsOf(at(u"\\\\Mirror")) & F_OBJ_LINK_ROOT, 0u);
  OBJID src;
  const OBJID mirror = at(u"\\\\Mirror");
  ASSERT_EQ(c_->GetLinkSource(&mirror, &src, TRUE), S_OK);
  EXPECT_EQ(src, at(u"\\\\Plant"));
  ASSERT_EQ(c_->QueryInterface(IID_IRunObjectContainer, rc.put_void()), S_OK);
  RUN_OBJECT_PROP_tag p{};
  const OBJID run2 = at(u"\\\\Plant\\Collector");
  ASSERT_EQ(rc->GetRunObjectProp(&run2, F_ROP_DEPENDNAMES, &p), S_OK);
  EXPECT_EQ(p.dwStartType, 3u);
  EXPECT_EQ(qx::splitMultiString(p.pszDependNames, p.nDependChars, p.nDependCount),
            (std::vector<std::u16string>{u"\\\\Plant\\Pump"}));
  CoTaskMemFree(p.pszDependNames);
  // A new object after the import takes a tag above every imported one.
  EXPECT_GT(tagOf(add(root(), u"After")), pumpTag);
  // The same text again: every object is there with its class, nothing new is made.
  EXPECT_EQ(import(text), S_OK);
  EXPECT_EQ(childNames(root()).size(), 4u);
}

// Sections of long settings texts are read a few at a time (a chunk ends once its text passes a
// bound): every object still comes back with its whole text, and a link made from them too.
TEST_F(TextTest, ObjectsWithLongSettingsTextsComeBackWhole) {
  add(add(root(), u"Models", CLSID_TransducerModelsRootNode), u"T1", CLSID_TransducerNode);
  const OBJID plant = add(root(), u"Plant", CLSID_ContTestMachine);
  std::vector<std::u16string> notes;
  for (int i = 0; i < 3; ++i) {
    std::u16string note = u"part " + qx::toUtf16(std::to_string(i)) + u":";
    while (note.size() < 400000) note += u" bearing 6205, seal 40x62";
    notes.push_back(note);
    setNote(add(plant, u"P" + qx::toUtf16(std::to_string(i))), note);
  }
  OBJID link;
  const OBJID top = root();
  ASSERT_EQ(c_->CreateLink(&top, u"Mirror", &plant, INVALID_GUID, &link), S_OK);
  const std::u16string text = wholeText();
  ASSERT_GT(text.size(), 1100000u);  // more than one chunk
  closeAll();

  ASSERT_EQ(open(qx::kContainerCreate, nullptr, u"Copy"), S_OK);
  add(root(), u"Models", CLSID_TransducerModelsRootNode);
  EXPECT_EQ(import(text), S_OK);
  EXPECT_EQ(childNames(root()), (std::vector<std::u16string>{u"Models", u"Plant", u"Mirror"}));
  const std::vector<std::u16string> parts{u"P0", u"P1", u"P2"};
  EXPECT_EQ(childNames(at(u"\\\\Plant")), parts);
  EXPECT_EQ(childNames(at(u"\\\\Mirror")), parts);
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_NE(noteOf(at(u"\\\\Plant\\" + parts[i])).find(notes[i]), std::u16string::npos) << i;
  }
  OBJID src;
  const OBJID mirror = at(u"\\\\Mirror");
  ASSERT_EQ(c_->GetLinkSource(&mirror, &src, TRUE), S_OK);
  EXPECT_EQ(src, at(u"\\\\Plant"));
}

TEST_F(TextTest, NamesAndNotesOfEveryKindComeBackFromTheText) {
  // Names the container takes: braces, brackets, a hash, '=' and ';', Cyrillic, a surrogate pair.
  const std::u16string names[] = {u"Pump {A}", u"}", u"{", u"[x]", u"a]", u"#1", u"a=b;c,d", u"Насос №2",
                                  u"pair \U0001F600", u"'quoted'"};
  const std::u16string notes[] = {u"say \"\"hi\"\"", u"", u"{", u"=;", u"кириллица", u"  blanks  "};
  const OBJID models = add(root(), u"Models", CLSID_TransducerModelsRootNode);
  (void)models;
  const OBJID plant = add(root(), u"Plant", CLSID_ContTestMachine);
  size_t k = 0;
  for (const std::u16string& n : names) setNote(add(plant, n), notes[k++ % std::size(notes)]);
  std::vector<std::u16string> before;
  for (const std::u16string& n : names) before.push_back(noteOf(at(u"\\\\Plant\\" + n)));
  const std::u16string text = wholeText();
  closeAll();
  ASSERT_EQ(open(qx::kContainerCreate, nullptr, u"Copy"), S_OK);
  add(root(), u"Models", CLSID_TransducerModelsRootNode);
  ASSERT_EQ(import(text), S_OK);
  EXPECT_EQ(childNames(at(u"\\\\Plant")), std::vector<std::u16string>(std::begin(names), std::end(names)))
      << qx::toUtf8(text);
  k = 0;
  for (const std::u16string& n : names) EXPECT_EQ(noteOf(at(u"\\\\Plant\\" + n)), before[k++]) << qx::toUtf8(n);
}

// The same text handed over in UTF-8 (read a chunk at a time) makes the tree its UTF-16 makes:
// more sections than a chunk holds, names and settings beyond ASCII, and in every object's text a
// block whose inner line reads like a section (a chunk cut there would split the block).
TEST_F(TextTest, AUtf8TextMakesTheTreeItsUtf16Makes) {
  std::string text;
  for (int i = 0; i < 1100; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "{%08X-0001-0001-0101-010101010101}", 0x1000 + i);
    const std::string name = (i % 3 ? "Насос " : "pair \xF0\x9F\x98\x80 ") + std::to_string(i);
    text += "[\\\\" + name + "]\r\n\"CLSNAME\"=\"Plain\"\r\n\"OBJID\"=guid:" + id + "\r\n\"TAG\"=dword: 0x" +
            std::to_string(100 + i) + "\r\n#OBJDATA\r\n\"Note\"=\"подшипник " + std::to_string(i) +
            "\"\r\n\"Block\"={\r\n   [not a section " + std::to_string(i) + "]\r\n   \"x\"=dword: 1\r\n}\r\n";
  }
  // The tree as its text shows it, without the identities the objects were given.
  const auto tree = [this] {
    std::u16string out;
    const std::u16string all = wholeText();
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
      end = std::min(all.find(u'\n', at), all.size());
      if (all.compare(at, 7, u"\"OBJID\"") != 0) out += all.substr(at, end + 1 - at);
    }
    return out;
  };
  add(root(), u"Models", CLSID_TransducerModelsRootNode);
  ASSERT_EQ(importUtf8(text), S_OK);
  const std::u16string viaUtf8 = tree();
  EXPECT_EQ(childNames(root()).size(), 1101u);
  EXPECT_EQ(noteOf(at(u"\\\\pair \U0001F600 1098")), u"\"Note\"=\"подшипник 1098\"\r\n");
  closeAll();
  ASSERT_EQ(open(qx::kContainerCreate, nullptr, u"Copy"), S_OK);
  add(root(), u"Models", CLSID_TransducerModelsRootNode);
  ASSERT_EQ(import(qx::toUtf16(text)), S_OK);
  EXPECT_TRUE(tree() == viaUtf8);  // (not printed: a text of 1,100 sections)
}

// Bytes that are no UTF-8 text are refused before anything is imported, in the text's last
// chunk too.
TEST_F(TextTest, AUtf8TextOfBadBytesImportsNothing) {
  add(root(), u"Models", CLSID_TransducerModelsRootNode);
  std::string good;
  for (int i = 0; i < 300; ++i) {  // more than two chunks
    char id[40];
    std::snprintf(id, sizeof id, "{%08X-0002-0003-0405-060708090A0B}", 0x2000 + i);
    good += "[\\\\A" + std::to_string(i) + "]\r\n\"CLSNAME\"=\"Plain\"\r\n\"OBJID\"=guid:" + id + "\r\n";
  }
  const std::string cases[] = {
      "[\\\\B\xC3\x28]\r\n" + good,          // an invalid sequence in the first chunk
      good + "[\\\\B\xC3\x28]\r\n",          // and in the last
      good + std::string("\"x\"=\"a\0b\"\r\n", 11),  // a zero byte
      good + "\"x\"=\"\xE2\x82",            // a sequence cut at the end
      good + "\xED\xA0\x80\r\n",            // a surrogate's code
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(importUtf8(text), E_INVALIDARG) << "case " << (&text - cases);
    EXPECT_EQ(childNames(root()), std::vector<std::u16string>{u"Models"}) << "case " << (&text - cases);
  }
  ComPtr<IContainerTextUtf8> tp;
  ASSERT_EQ(c_->QueryInterface(IID_IContainerTextUtf8, tp.put_void()), S_OK);
  EXPECT_EQ(tp->SetTextPropertyUtf8(nullptr, 4), E_POINTER);
  EXPECT_EQ(tp->SetTextPropertyUtf8(nullptr, 0), S_FALSE);
  EXPECT_EQ(importUtf8(good), S_OK);
  EXPECT_EQ(childNames(root()).size(), 301u);
}

TEST_F(TextTest, EdgeCases) {
  add(root(), u"Models", CLSID_TransducerModelsRootNode);
  EXPECT_EQ(import(u""), S_FALSE);
  const OBJID other = add(root(), u"Other");  // Plain, where the text has a Machine
  setNote(other, u"kept");
  const GUID g1{0x11111111, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}}, g2{0x22222222, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
  const GUID missingModel{0x33333333, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};
  const std::string text =
      "[\\\\Other]\r\n\"CLSNAME\"=\"Machine\"\r\n\"OBJID\"=guid:" + guidText(g1) +
      "\r\n#OBJDATA\r\n\"Note\"=\"replaced\"\r\n"
      "[\\\\NoTag]\r\n\"CLSNAME\"=\"Plain\"\r\n\"OBJID\"=guid:" + guidText(g2) +
      "\r\n#OBJDATA\r\n"
      "[\\\\Waits]\r\n\"CLSNAME\"=\"Plain\"\r\n\"OBJID\"=guid:{44444444-0004-0004-0404-040404040404}\r\n#OBJDATA\r\n"
      "\"Vibro_Ch\"={\r\n   \"Ch1\"=\"" + guidText(missingModel) + "\"\r\n}\r\n"
      "[\\\\Unknown]\r\n\"CLSNAME\"=\"NoSuchClass\"\r\n\"OBJID\"=guid:{55555555-0005-0005-0505-050505050505}\r\n";
  const auto log = dir_ / "eventlog.txt";
  ::setenv("QXCONTTEST_EVENTLOG", log.c_str(), 1);
  EXPECT_EQ(import(qx::toUtf16(text)), S_FALSE);  // sections never found their place
  ::unsetenv("QXCONTTEST_EVENTLOG");
  std::ifstream f(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"\\\\Other", "\\\\Waits"}));
  EXPECT_EQ(childNames(root()), (std::vector<std::u16string>{u"Models", u"Other", u"NoTag"}));
  EXPECT_NE(noteOf(other).find(u"kept"), std::u16string::npos);  // another class: untouched
  const DWORD before = tagOf(at(u"\\\\NoTag"));
  EXPECT_NE(before, 0xFFFFFFFFu);  // a section without a tag takes a fresh one
  EXPECT_GT(tagOf(add(root(), u"Next")), before);
}

TEST_F(TextTest, ReferencedModelMustExist) {
  const OBJID models = add(root(), u"Models", CLSID_TransducerModelsRootNode);
  const OBJID t1 = add(models, u"T1", CLSID_TransducerNode);
  const std::string text = "[\\\\Point]\r\n\"CLSNAME\"=\"Plain\"\r\n\"OBJID\"=guid:{66666666-0006-0006-0606-060606060606}"
                           "\r\n\"TAG\"=dword: 0x100\r\n#OBJDATA\r\n\"Vibro_Ch\"={\r\n   \"Ch1\"=\"" +
                           guidText(t1.guid) + "\"\r\n}\r\n";
  EXPECT_EQ(import(qx::toUtf16(text)), S_OK);
  EXPECT_TRUE(qx::isValidObjid(at(u"\\\\Point")));
  EXPECT_EQ(tagOf(at(u"\\\\Point")), 0x100u);
}

class Progress final : public qx::ComObject<Progress, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown*) override {
    percents.push_back(type);
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<DWORD> percents;
};

TEST_F(TextTest, ProgressReachesTheLocalHandler) {
  add(root(), u"Models", CLSID_TransducerModelsRootNode);
  const OBJID plant = add(root(), u"Plant", CLSID_ContTestMachine);
  for (int i = 0; i < 60; ++i) add(plant, u"P" + qx::toUtf16(std::to_string(i)));
  const std::u16string text = wholeText();
  closeAll();
  ASSERT_EQ(open(qx::kContainerCreate, nullptr, u"Copy"), S_OK);
  add(root(), u"Models", CLSID_TransducerModelsRootNode);
  ComPtr<ILocalEventSource> local;
  ASSERT_EQ(c_->QueryInterface(IID_ILocalEventSource, local.put_void()), S_OK);
  auto p = ComPtr<Progress>::attach(new Progress);
  DWORD cookie = 0;
  ASSERT_EQ(local->Advise(p.get(), &cookie, 0, 0), S_OK);
  EXPECT_EQ(import(text), S_OK);
  local->Unadvise(cookie);
  ASSERT_FALSE(p->percents.empty());
  DWORD last = 0;
  for (DWORD v : p->percents) {
    EXPECT_GT(v, last + 2);
    last = v;
  }
  EXPECT_LE(last, 100u);
  EXPECT_EQ(childNames(at(u"\\\\Plant")).size(), 60u);
}

}  // namespace
}  // namespace qxtest
