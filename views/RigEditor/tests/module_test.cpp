// The library module: registration in the test's installation, the class-object entry point,
// unloading, and the strings of RigEditor.qxres by language.
#include <gtest/gtest.h>

#include "controls.h"

#include "langstrings.h"
#include "machine.h"
#include "module.h"
#include "qx/com.h"
#include "qx/module.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace {

using namespace rigeditor;

TEST(RigEditorModule, RegistersTheTypeLibraryAndUnregisters) {
  const std::string lib = qx::test::componentPath("RigEditor").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  const std::u16string key = u"TypeLib\\{870449A3-6BE0-4879-A995-CB20544708B0}";
  EXPECT_EQ(qx::test::readClassesString(key + u"\\5.0"), u"RigVwLib");
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  EXPECT_FALSE(qx::test::hasClassesKey(key));
}

TEST(RigEditorModule, EntryPointsOfTheLoadedLibrary) {
  const std::u16string path = qx::toUtf16(qx::test::componentPath("RigEditor").string());
  HMODULE h = LoadLibraryW(path.c_str());
  ASSERT_NE(h, nullptr);
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  using CanUnload = HRESULT (*)();
  auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(GetProcAddress(h, "DllGetClassObject")));
  auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void (*)()>(GetProcAddress(h, "DllCanUnloadNow")));
  ASSERT_NE(get, nullptr);
  ASSERT_NE(canUnload, nullptr);
  void* factory = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(get(LIBID_RigVwLib, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  // The three controls, and the grid object identity for the grid's class.
  for (const CLSID* c : {&CLSID_RigEditor, &CLSID_RigEditor45, &CLSID_RigEditorGrid, &rigeditor::IID_CRigEditorGrid}) {
    ASSERT_EQ(get(*c, IID_IClassFactory, &factory), S_OK);
    static_cast<IUnknown*>(factory)->Release();
  }
  EXPECT_EQ(get(CLSID_RigEditorGrid, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(canUnload(), S_OK);
  FreeLibrary(h);
}

TEST(RigEditorModule, CannotUnloadWhileADataObjectLives) {
  qx::ServerModule module(serverClasses(), serverInfo());
  EXPECT_EQ(module.canUnloadNow(), S_OK);
  {
    qx::ComPtr<CPoint> p = CPoint::create();
    qx::ComPtr<ISignal> s;
    p->Signal(s.put());
    p.reset();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // the view keeps the library
  }
  EXPECT_EQ(module.canUnloadNow(), S_OK);
}

// Before any SetLanguage the thread's resource language chooses (1049 unless set).
TEST(RigEditorStringsUnset, ThreadLanguageBeforeSetLanguage) {
  EXPECT_EQ(CLangStrings::instance().language(), 0);
  EXPECT_EQ(CLangStrings::instance().Load(1039), "Сигнал");
  qx::setResourceLanguage(1033);
  EXPECT_EQ(CLangStrings::instance().Load(1039), "Waveform");
  qx::setResourceLanguage(1049);
}

TEST(RigEditorStrings, ExactLanguageOnly) {
  CLangStrings& texts = CLangStrings::instance();
  texts.SetLanguage(1033);
  EXPECT_EQ(texts.Load(1041), "Envelope Spectrum");
  EXPECT_EQ(texts.Load(1064).substr(0, 13), "Relative band");
  EXPECT_EQ(texts.Load(1048), "");  // no such string in a present block
  EXPECT_EQ(texts.Load(60000), "");  // no such block
  texts.SetLanguage(1049);
  EXPECT_EQ(texts.Load(1362), "Внутренняя");
  EXPECT_EQ(texts.Load(1013), "Размах");
  texts.SetLanguage(1031);  // a language the library has no strings for
  EXPECT_EQ(texts.Load(1039), "");
  texts.SetLanguage(1033);
  EXPECT_EQ(texts.Load(1363), "External");
}

}  // namespace
