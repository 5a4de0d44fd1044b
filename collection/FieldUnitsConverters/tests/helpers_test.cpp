// What the converters share: the texts of the error codes, the error records of the thread, the
// event-log entry of an EvData, the settings read from the registry, the unit helpers over the
// real ZeltDict_Math and the reference-data helpers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "FieldUnits/converters.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltErrorInfo/ZeltErrorInfo.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fixtures.h"
#include "helpers.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/registry.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxdbobj/dbservices.h"

namespace fuconv_test {
namespace {

using fuconv::EvData;

// Copies by SysStringLen, so the length comes from the BSTR and not from a search for a
// terminator. A null BSTR becomes "<null>", which keeps it apart from an empty string in a
// comparison. The caller still owns b and has to free it.
std::u16string text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(u"<null>"); }

// ---- Texts ----

class ConverterTexts : public ::testing::Test {
 protected:
  // The user's language is set to 1033 here so that the fallback case has a known outcome: a
  // request for a language the table lacks must come back in English. TearDown puts 1049 back for
  // the tests that follow.
  void SetUp() override {
    useMessageTable();
    qx::setResourceLanguage(1033);  // the user's language
  }
  void TearDown() override { qx::setResourceLanguage(1049); }

  std::u16string format(HRESULT code, LANGID lang) {
    BSTR out = nullptr;
    const bool found = fuconv::FormatMessageText(code, zerr::Inserts(), &out, lang);
    std::u16string t = found ? text(out) : u"<none>";
    SysFreeString(out);
    return t;
  }
};

// Each row asks for one code in one language. A request for 1031 gets the same English string as a
// request for 1033, because SetUp made 1033 the user's language. The last code has no text in any
// place searched, so the lookup has to answer false instead of giving an empty string.
TEST_F(ConverterTexts, TheMessageTableInTheAskedLanguageThenTheUsersThenTheSystems) {
  struct Case {
    HRESULT code;
    LANGID lang;
    std::u16string expected;
  };
  const std::u16string machine = u"Cannot find a Machine Train node above the current Point node\r\n";
  const Case cases[] = {
      {fieldunits::kErrNoMachineAbovePoint, 1049, u"Не найден узел \"Агрегат\" над точкой в контейнере\r\n"},
      {fieldunits::kErrNoMachineAbovePoint, 1033, machine},
      // German is not in the table: the user's language (here English).
      {fieldunits::kErrNoMachineAbovePoint, 1031, machine},
      // Two line breaks, kept.
      {fieldunits::kErrIllegalDirection, 1033,
       u"Specified direction of measurement is illegal for the Device\r\n\r\n"},
      {fieldunits::kErrNoDataToWrite, 1049, u"Нет измерений для записи в БД\r\n"},
      {static_cast<HRESULT>(0xEE0000FFu), 1033, u"<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SCOPED_TRACE(c.lang);
    EXPECT_EQ(format(c.code, c.lang), c.expected);
  }
}

// The code 0x80080005 has facility 8 and low word 5, so its text must equal the system's message
// 5. The expected text is fetched from the system at run time, which keeps the test independent of
// the wording the platform uses.
TEST_F(ConverterTexts, AFacility8CodeIsTheSystemsTextOfItsLow16Bits) {
  LPWSTR buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a pointer it allocated, so the address
  // of buffer is passed under a cast. Inserts are ignored because no arguments are supplied.
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, 5, 1033, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr),
            0u);
  // The copy has to be made before LocalFree, since both comparisons below still need the text.
  const std::u16string system(buffer);
  LocalFree(buffer);
  EXPECT_EQ(format(static_cast<HRESULT>(0x80080005u), 1033), system);
  // A Win32 HRESULT (facility 7) goes to the system's table as it stands.
  EXPECT_EQ(format(E_ACCESSDENIED, 1033), system);
}

// ---- Error records and the event log ----

class ConverterErrorRecords : public ::testing::Test {
 protected:
  // ZeltErrorInfo is registered here, and the tests of this fixture rely on it: they query the
  // thread's error object for IErrorRecordList. ConverterPlainErrors further down does not
  // register it and expects the query to fail.
  static void SetUpTestSuite() { registerComponents({"ZeltErrorInfo", "ZeltValueObjects", "ZeltDict_DomainObjects"}); }
  void SetUp() override {
    useMessageTable();
    qx::setResourceLanguage(1033);
    // Clears the thread's error object. Records accumulate in it from call to call, so one left
    // over from an earlier test would change the record counts and the logged texts checked here.
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    SetErrorInfo(0, nullptr);
    qx::setResourceLanguage(1049);
  }
};

// ReturnWithErrorInfo hands back the code it was given, so a caller can return its result
// directly. Two failing calls extend one list, with the first call at index 0. S_FALSE is a
// success code, so the third call passes it through and the count stays at 2.
TEST_F(ConverterErrorRecords, AFailurePassedUpTwiceGivesTwoRecordsInnerFirst) {
  fuconv::InitResourceDllSettings();
  writeLanguage(1033);
  // The language stored in the registry takes effect only when the settings are read, so they are
  // initialised again after writeLanguage. Without this the descriptions expected below in English
  // could come out in another language.
  fuconv::InitResourceDllSettings();
  EXPECT_EQ(fuconv::ReturnWithErrorInfo(ZERR_LOCATION(".\\Inner", "Inner::Step"), fieldunits::kErrRouteNoPoints),
            fieldunits::kErrRouteNoPoints);
  EXPECT_EQ(fuconv::ReturnWithErrorInfo(ZERR_LOCATION(".\\Outer", "Outer::Call"), fieldunits::kErrRouteNoPoints),
            fieldunits::kErrRouteNoPoints);
  EXPECT_EQ(fuconv::ReturnWithErrorInfo(ZERR_LOCATION(".\\Outer", "Outer::Call"), S_FALSE), S_FALSE);  // no record

  qx::ComPtr<IErrorInfo> info;
  // GetErrorInfo hands over the thread's error object and clears the slot, so the records are
  // examined through this one pointer.
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  auto list = info.query<IErrorRecordList>();
  ASSERT_TRUE(list);
  DWORD count = 0;
  ASSERT_EQ(list->GetRecordCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  const char16_t* functions[] = {u"Inner::Step", u"Outer::Call"};
  for (DWORD i = 0; i < 2; ++i) {
    // The record is zeroed before the call, and FreeErrorRecord at the end of each pass releases
    // the strings that GetRecord put into it.
    ERROR_RECORD_tag r{};
    ASSERT_EQ(list->GetRecord(i, &r), S_OK);
    EXPECT_EQ(r.hr, fieldunits::kErrRouteNoPoints);
    EXPECT_EQ(text(r.description), u"The route contains no points\r\n");
    EXPECT_EQ(text(r.function), functions[i]);
    EXPECT_EQ(r.threadId, GetCurrentThreadId());
    FreeErrorRecord(&r);
  }
}

// The four constructor arguments reappear in the entry: the kind as type 0x2400, the HRESULT as
// hr, the message as 3301 and the stage as category 4031. The second argument of Report becomes
// the source, and a null one is stored as an empty string.
TEST_F(ConverterErrorRecords, AnEvDataWritesOneEntryIntoTheCollectorsEventLog) {
  Surroundings s;
  EvData e(fuconv::kKindError, fieldunits::kErrIllegalDimension, fuconv::kMessageError, fuconv::kStageCheckRoute);
  EXPECT_EQ(e.Report(s.collector->unknown(), u"Plant\\Shop\\Collector"), S_OK);
  EXPECT_EQ(e.Report(s.collector->unknown(), nullptr), S_OK);
  const auto events = s.log->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, 0x2400u);
  EXPECT_EQ(events[0].messageId, 3301u);
  EXPECT_EQ(events[0].categoryId, 4031u);
  EXPECT_EQ(events[0].text, u"Specified data dimension is illegal for the Device\r\n");
  EXPECT_EQ(events[0].source, u"Plant\\Shop\\Collector");
  EXPECT_EQ(events[0].hr, fieldunits::kErrIllegalDimension);
  EXPECT_EQ(events[1].source, u"");

  // The thread's error information, when there is some, is the text (and stays set).
  ASSERT_EQ(fuconv::ReturnWithErrorInfo(ZERR_LOCATION(".\\Inner", "Inner::Step"), E_FAIL), E_FAIL);
  // Report has to run before GetErrorInfo below, because that call empties the thread's slot. That
  // it still answers S_OK after Report shows that logging only read the error object. The entry's
  // text must then equal the object's description, and 0x2200 is the type that kKindLogged gives.
  EvData(fuconv::kKindLogged, E_FAIL, 3301, 3300).Report(s.collector->unknown(), nullptr);
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_EQ(s.log->events().back().text, text(description));
  EXPECT_EQ(s.log->events().back().type, 0x2200u);
  SysFreeString(description);
}

// Covers the ways a report can fail. A null collector answers E_FAIL, and a collector without an
// event log answers E_NOINTERFACE. Neither attempt leaves an entry, which is checked before the
// log is attached again.
TEST_F(ConverterErrorRecords, NoCollectorNoEventLogAndCodesWithoutText) {
  Surroundings s;
  EvData e(fuconv::kKindError, static_cast<HRESULT>(0xEE0000FFu), 3301, 3300);
  EXPECT_EQ(e.Report(nullptr, nullptr), E_FAIL);
  s.collector->setEventLog(nullptr);
  EXPECT_EQ(e.Report(s.collector->unknown(), nullptr), E_NOINTERFACE);
  EXPECT_TRUE(s.log->events().empty());
  // A code without a text: an entry with an empty text, and a record without a description.
  s.collector->setEventLog(s.log.get());
  EXPECT_EQ(e.Report(s.collector->unknown(), nullptr), S_OK);
  ASSERT_EQ(s.log->events().size(), 1u);
  EXPECT_EQ(s.log->events()[0].text, u"");
  // The code passes through unchanged although no text exists for it, and the thread still gets an
  // object with a record list.
  EXPECT_EQ(fuconv::ReturnWithErrorInfo(ZERR_LOCATION(".\\Inner", "Inner::Step"), e.hr()), e.hr());
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  EXPECT_TRUE(info.query<IErrorRecordList>());
}

// Guarded turns whatever leaves the body into an HRESULT, writes one event and adds one record.
// The three throwing bodies therefore give three events and three records in a single list, while
// the S_FALSE body adds neither. The second argument of Throw ends up as the event's category,
// here 302.
TEST_F(ConverterErrorRecords, EveryExceptionBecomesTheMethodsAnswerLoggedAndRecorded) {
  Surroundings s;
  // Wraps a body in Guarded with the same collector and location each time. The bodies passed in
  // spell out HRESULT as their return type, because a lambda that only throws would otherwise be
  // deduced as returning void.
  auto run = [&](auto body) { return fuconv::Guarded(s.collector->unknown(), ZERR_LOCATION(".\\T", "T::M"), body); };
  EXPECT_EQ(run([]() -> HRESULT { fuconv::Throw(fieldunits::kErrNodeIdMissing, 302); }),
            fieldunits::kErrNodeIdMissing);
  EXPECT_EQ(run([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  // An int is not derived from std::exception, so this body checks the handling of an exception of
  // unknown type, which must become E_UNEXPECTED.
  EXPECT_EQ(run([]() -> HRESULT { throw 7; }), E_UNEXPECTED);
  EXPECT_EQ(run([]() -> HRESULT { return S_FALSE; }), S_FALSE);
  const auto events = s.log->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].categoryId, 302u);
  EXPECT_EQ(events[1].hr, E_OUTOFMEMORY);
  EXPECT_EQ(events[2].hr, E_UNEXPECTED);
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  DWORD count = 0;
  info.query<IErrorRecordList>()->GetRecordCount(&count);
  EXPECT_EQ(count, 3u);
}

// Without the error-information class the caller still gets a plain error object with the text.
class ConverterPlainErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    useMessageTable();
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override { SetErrorInfo(0, nullptr); }
};

// The object must exist and describe the error, but the query for IErrorRecordList comes back
// empty. The stored language 1049 is read by InitResourceDllSettings, so the description is the
// Russian text.
TEST_F(ConverterPlainErrors, APlainErrorObjectCarriesTheText) {
  writeLanguage(1049);
  fuconv::InitResourceDllSettings();
  fuconv::ReturnWithErrorInfo(ZERR_LOCATION(".\\Inner", "Inner::Step"), fieldunits::kErrNodeIdMissing);
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  EXPECT_FALSE(info.query<IErrorRecordList>());
  BSTR description = nullptr;
  ASSERT_EQ(info->GetDescription(&description), S_OK);
  EXPECT_EQ(text(description), u"Идентификатор узла не задан\r\n");
  SysFreeString(description);
}

// ---- Settings ----

class ConverterSettings : public ::testing::Test {};

// Stored 1049 and 1033 come back unchanged, while stored 1031 gives 1049. Without a stored value
// the result is 1033, the locale set as the user's default on the first line of the test.
TEST_F(ConverterSettings, TheLanguageIsReadAsStored) {
  ASSERT_TRUE(qx::setUserDefaultLocale(1033));
  struct Case {
    LONG stored;  // -1: no value
    LANGID expected;
  };
  // The settings are initialised again in each pass, after the registry was changed, because
  // GetConfiguredLanguage reports what the last initialisation read.
  for (const Case& c : {Case{1049, 1049}, Case{1033, 1033}, Case{1031, 1049}, Case{-1, 1033}}) {
    SCOPED_TRACE(c.stored);
    if (c.stored < 0)
      removeLanguage();
    else
      writeLanguage(static_cast<DWORD>(c.stored));
    fuconv::InitResourceDllSettings();
    EXPECT_EQ(fuconv::GetConfiguredLanguage(), c.expected);
  }
}

TEST_F(ConverterSettings, TheResourceLibraryIsAPlainNameAndNothingIsWritten) {
  // A dump taken before and after the initialisation must be identical, which shows that falling
  // back to the default name does not store that name in the registry.
  const std::string before = registryDump();
  fuconv::InitResourceDllSettings();
  EXPECT_EQ(fuconv::ResourceDllName(), "zeltrsrc.dll");
  EXPECT_EQ(registryDump(), before);

  writeResourceDll(u"OtherRsrc.dll");
  fuconv::InitResourceDllSettings();
  EXPECT_EQ(fuconv::ResourceDllName(), "OtherRsrc.dll");
  writeResourceDll(u"/tmp/evil.dll");  // a path is never taken
  fuconv::InitResourceDllSettings();
  EXPECT_EQ(fuconv::ResourceDllName(), "zeltrsrc.dll");

  // Without the current user's name, the default user's.
  const std::u16string name = u"DefaultRsrc.dll";
  // The size of a REG_SZ value is given in bytes and includes the terminating zero: the 15
  // characters of the name plus one, times 2, make 32 bytes.
  setValue(HKEY_USERS, u".DEFAULT\\" + qx::fw::WorkKeyName() + u"\\DefaultResourceDll", nullptr, REG_SZ,
           reinterpret_cast<const BYTE*>(name.c_str()), static_cast<DWORD>((name.size() + 1) * 2));
  fuconv::InitResourceDllSettings();
  EXPECT_EQ(fuconv::ResourceDllName(), "DefaultRsrc.dll");
}

// ---- Units ----

class ConverterUnits : public ::testing::Test {
 protected:
  // ConverterRefData derives from this fixture and so uses the same registration and the same
  // clearing of the error object.
  static void SetUpTestSuite() { registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects"}); }
  void SetUp() override {
    useMessageTable();
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override { SetErrorInfo(0, nullptr); }
};

// Units of different series share a dimension when they measure the same quantity: 101, 111 and
// 121 all give 0. A unit outside the map, such as 105, raises an EvData instead of returning a
// special value, so callers need no check of the result.
TEST_F(ConverterUnits, TheDataDimensionOfEachUnit) {
  const std::map<LONG, LONG> dims = {{101, 0}, {111, 0}, {121, 0}, {102, 1}, {112, 1},
                                     {103, 2}, {113, 2}, {123, 2}, {104, 3}};
  for (const auto& [unit, dim] : dims) EXPECT_EQ(fuconv::GetDataDimension(unit), dim) << unit;
  try {
    fuconv::GetDataDimension(105);
    ADD_FAILURE() << "105 has no dimension";
  } catch (const EvData& e) {
    EXPECT_EQ(e.hr(), fieldunits::kErrIllegalDimension);
    EXPECT_EQ(e.message(), 3301u);
    EXPECT_EQ(e.stage(), 4031u);
    EXPECT_EQ(e.kind(), 0x2400u);
  }
}

// A value of -1 stands for "no value" and is passed on as it is, and so are values under system 1
// and unit 104 under system 2. The real conversion divides by 25.4, so 25.4 mm/s becomes 1 in/s.
// The output starts at 0, so a value that was not copied would show.
TEST_F(ConverterUnits, ValuesGoIntoTheUsersSystemOfUnits) {
  auto table = unitTable();
  qx::dao::ZeltMath math(qx::test::componentPath("ZeltDict_Math"));
  struct Case {
    LONG system;
    LONG unit;
    float value;
    float expected;
  };
  const Case cases[] = {
      {2, 102, -1.0f, -1.0f},  // no value
      {1, 102, 25.4f, 25.4f},  // system 1: untouched
      {2, 104, 7.0f, 7.0f},    // no unit in the system for the voltage
      {2, 102, 25.4f, 1.0f},   // mm/s to in/s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    float out = 0;
    fuconv::ConvertToSystemOfUnits(c.system, table.get(), c.unit, c.value, &out, math);
    EXPECT_NEAR(out, c.expected, 1e-5);
  }
  // A unit the system has no unit for, other than 104.
  float out = 0;
  // Unlike 104, unit 103 has no exemption, so its missing entry in the table is an error.
  // ADD_FAILURE is reached only if the call returns normally.
  try {
    fuconv::ConvertToSystemOfUnits(2, table.get(), 103, 5.0f, &out, math);
    ADD_FAILURE();
  } catch (const EvData& e) {
    EXPECT_EQ(e.hr(), E_FAIL);
    EXPECT_EQ(e.stage(), 3300u);
    EXPECT_EQ(e.message(), 3301u);
  }
  EXPECT_EQ(out, 5.0f);  // the input value stays in the out value
}

// Values and speeds convert by the library's one path: a speed of 24 Hz is 1440 rpm (the library
// converts speeds on scalars only, and an array of one was refused); a pair it does not convert
// raises E_INVALIDARG.
TEST_F(ConverterUnits, ValuesAndSpeedsConvert) {
  qx::dao::ZeltMath math(qx::test::componentPath("ZeltDict_Math"));
  // 24 revolutions a second times 60 gives 1440 a minute. The next line multiplies 0.5 by the
  // standard gravity 9.80665, which gives 4.903325.
  EXPECT_FLOAT_EQ(fuconv::ConvertUnitValue(201, 202, 24.0f, math), 1440.0f);
  EXPECT_FLOAT_EQ(fuconv::ConvertUnitValue(111, 101, 0.5f, math), 4.903325f);
  EXPECT_EQ(fuconv::ConvertUnitValue(201, 205, -1.0f, math), -1.0f);  // no value
  try {
    fuconv::ConvertUnitValue(101, 121, 1.0f, math);
    ADD_FAILURE();
  } catch (const EvData& e) {
    EXPECT_EQ(e.hr(), E_INVALIDARG);
    EXPECT_EQ(e.message(), 3301u);
  }
}

// The library is missing, and the same failure is seen at two levels. ConvertToSystemOfUnits
// raises it as an EvData after the input was copied to the output, while CallConvertUnits returns
// it as an HRESULT and leaves the result null.
TEST_F(ConverterUnits, WithoutTheMathematicsLibraryTheBindingsCode) {
  auto table = unitTable();
  // Constructing the binding with this path is expected to succeed. The error appears only when a
  // conversion is asked for, which is why this line stands outside the try block.
  qx::dao::ZeltMath absent(qx::test::home() / "lib" / "ZeltDict_Math.so");
  float out = 0;
  try {
    fuconv::ConvertToSystemOfUnits(2, table.get(), 102, 25.4f, &out, absent);
    ADD_FAILURE();
  } catch (const EvData& e) {
    EXPECT_EQ(e.hr(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(e.message(), 3301u);
  }
  EXPECT_EQ(out, 25.4f);
  qx::ComPtr<IUnknown> result;
  // ERROR_MOD_NOT_FOUND is 126, or 0x7E, so the HRESULT made from it is 0x8007007E, the same code
  // the EvData carried above.
  EXPECT_EQ(fuconv::CallConvertUnits(absent, nullptr, 102, 112, result.put(), 1), static_cast<HRESULT>(0x8007007Eu));
  EXPECT_FALSE(result);
}

// ---- Reference data ----

class ConverterRefData : public ConverterUnits {};

// The helpers find the reference data through the container, so the table they return must be the
// very object the simulated reference data holds. The id 13 arrives there as a filter with one
// element.
TEST_F(ConverterRefData, TheContainersReferenceDataObject) {
  Surroundings s;
  LONG system = 0;
  ASSERT_EQ(fuconv::GetSystemOfUnits(s.containerUnknown(), &system), S_OK);
  EXPECT_EQ(system, 2);
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> table;
  ASSERT_EQ(fuconv::GetUnitsTable(s.containerUnknown(), table.put()), S_OK);
  EXPECT_EQ(table.get(), s.refData->table.get());
  qx::ComPtr<IUnknown> units;
  ASSERT_EQ(fuconv::QueryReferenceDataById(s.containerUnknown(), 13, REFDATA_UNIT_TYPES, units.put_void()), S_OK);
  EXPECT_EQ(s.refData->lastFilter, (std::vector<ULONG>{13}));
  EXPECT_EQ(s.refData->lastArgument, 1u);

  // No container, no reference data.
  EXPECT_EQ(fuconv::GetSystemOfUnits(nullptr, &system), E_FAIL);
  EXPECT_EQ(fuconv::GetUnitsTable(nullptr, table.put()), E_FAIL);
  EXPECT_EQ(fuconv::QueryReferenceDataById(nullptr, 13, REFDATA_UNIT_TYPES, units.put_void()), E_FAIL);
  // Takes the reference data away from an existing container. The test asks only for some failure
  // code here, and for a null table although the pointer held an object after the first successful
  // call.
  s.container->setGlobal(CLSID_RefData, nullptr);
  EXPECT_TRUE(FAILED(fuconv::GetUnitsTable(s.containerUnknown(), table.put())));
  EXPECT_FALSE(table);
}

}  // namespace
}  // namespace fuconv_test
