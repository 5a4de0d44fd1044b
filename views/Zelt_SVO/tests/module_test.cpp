// The library module: registration in the test's installation, the entry points of the loaded
// library, unloading while objects live, and the strings of Zelt_SVO.qxres by language.
#include <gtest/gtest.h>

#include "module.h"
#include "qx/com.h"
#include "qx/module.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "viewprop.h"
#include "Zelt_SVO/Zelt_SVO.h"

namespace {

using namespace svo;

// The library is registered silently, its keys are read back, and a second run with -u must remove
// them again. A failed run ends the test, since the reads after it would say nothing about the
// library.
TEST(ZeltSvoModule, RegistersItsApplicationAndTypeLibrary) {
  const std::string lib = qx::test::componentPath("Zelt_SVO").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  const std::u16string typeLib = u"TypeLib\\{A7E585CA-513F-4945-A69E-568AB0588481}";
  const std::u16string appId = u"AppID\\{CB08323B-94EC-4DA3-BCE0-C651F5FA3244}";
  EXPECT_EQ(qx::test::readClassesString(typeLib + u"\\1.0"), u"Signal View Object 1.0 Type Library");
  EXPECT_EQ(qx::test::readClassesString(appId), u"Zelt_SVO");
  EXPECT_EQ(qx::test::readClassesString(u"AppID\\Zelt_SVO.DLL", u"AppID"), u"{CB08323B-94EC-4DA3-BCE0-C651F5FA3244}");
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  EXPECT_FALSE(qx::test::hasClassesKey(typeLib));
  EXPECT_FALSE(qx::test::hasClassesKey(appId));
}

TEST(ZeltSvoModule, EntryPointsOfTheLoadedLibrary) {
  const std::u16string path = qx::toUtf16(qx::test::componentPath("Zelt_SVO").string());
  HMODULE h = LoadLibraryW(path.c_str());
  ASSERT_NE(h, nullptr);
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  using CanUnload = HRESULT (*)();
  // GetProcAddress returns a generic function pointer. The step through void (*)() keeps compilers
  // from warning about a cast between unrelated function types.
  auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(GetProcAddress(h, "DllGetClassObject")));
  auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void (*)()>(GetProcAddress(h, "DllCanUnloadNow")));
  ASSERT_NE(get, nullptr);
  ASSERT_NE(canUnload, nullptr);
  EXPECT_NE(GetProcAddress(h, "DllRegisterServer"), nullptr);
  EXPECT_NE(GetProcAddress(h, "DllUnregisterServer"), nullptr);
  // A non-null start value makes the later null check meaningful: the entry point itself must
  // clear the out pointer when it fails.
  void* factory = reinterpret_cast<void*>(0x1);
  // A type library id is not a class id, so the lookup has to fail.
  EXPECT_EQ(get(LIBID_Zelt_SVO, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
  FreeLibrary(h);
}

// Here the module object is built inside the test from the server's class table, so the count of
// live objects can be followed without loading the library.
TEST(ZeltSvoModule, CannotUnloadWhileAViewObjectLives) {
  qx::ServerModule module(serverClasses(), serverInfo());
  EXPECT_EQ(module.canUnloadNow(), S_OK);
  qx::ComPtr<ISvo_DeviceViewProp> device;
  {
    // The scope ends the life of props before that of device, so the check after it shows that the
    // device object alone keeps the module loaded.
    CSV_ViewProps props;
    ASSERT_EQ(props.get_ScreenViewProp(device.put()), S_OK);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // the host still holds the device object
  device.reset();
  EXPECT_EQ(module.canUnloadNow(), S_OK);
}

TEST(ZeltSvoStrings, TitlesInBothLanguages) {
  struct Case {
    UINT id;
    const char* russian;
    const char* english;
  };
  const Case cases[] = {
      {1168, "Параметры осей", "Axis parameters"},
      {1169, "Параметры панели графиков", "Graph panel parameters"},
      {1172, "Параметры отображения для экрана", "Screen display parameters"},
      {1173, "Параметры отображения для принтера", "Printer display parameters"},
      {1176, "Параметры отображения спектра", "Spectrum display parameters"},
      {1178, "Параметры пользователя", "User parameters"},
      {1182, "Параметры отображения спектра огибающей", "Envelope spectrum display parameters"},
  };
  // 1049 and 1033 are the Windows language ids for Russian and English.
  for (const Case& c : cases) {
    EXPECT_EQ(svoText(1049, c.id).toStdString(), c.russian);
    EXPECT_EQ(svoText(1033, c.id).toStdString(), c.english);
  }
  // An unknown string id gives an empty text, not an error.
  EXPECT_TRUE(svoText(1033, 9999).isEmpty());
}

}  // namespace
