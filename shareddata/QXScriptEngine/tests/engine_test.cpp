// The script host as callers create it: registered into a fresh installation with the parameter
// classes and the error object, its states, each failure with its message text, the time limit
// and cancelling from another thread, the installation's ceiling, and releasing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "QXScriptEngine/QXScriptEngine.h"
#include "ZeltDict_AutomationObjects/ZeltDict_AutomationObjects.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/registry.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace {

const GUID kUnregisteredLib = {0x0BADF00D, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

class ScriptHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"ZeltErrorInfo", "ZeltDict_AutomationObjects", "QXScriptEngine"}));
  }
  void SetUp() override {
    qx::setResourceLanguage(1033);
    SetErrorInfo(0, nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_QXScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IQXScriptEngineMgr,
                               mgr_.put_void()),
              S_OK);
    ASSERT_EQ(mgr_->QueryInterface(IID_IQXScriptEngineControl, control_.put_void()), S_OK);
    ASSERT_EQ(mgr_->QueryInterface(IID_IQXScriptSiteMgr, site_.put_void()), S_OK);
    result_ = make<IDoubleParam>(CLSID_DoubleParam);
    ASSERT_EQ(result_->put_value(HUGE_VAL), S_OK);
  }
  void TearDown() override { SetErrorInfo(0, nullptr); }

  template <class I>
  static qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }
  HRESULT initialize(LCID lcid = 1033) { return mgr_->Initialize(LIBID_ZeltDict_AutomationObjectsLib, 1, 0, lcid); }
  HRESULT add(const char16_t* name, IUnknown* p, REFGUID cls = CLSID_DoubleParam) {
    qx::Bstr n(name);
    return site_->AddParam(n.get(), cls, p);
  }
  HRESULT execute(const char16_t* text, DWORD limit = 10000) {
    qx::Bstr t(text);
    return control_->Execute(t.get(), limit);
  }
  double result() {
    double v = 0;
    EXPECT_EQ(result_->get_value(&v), S_OK);
    return v;
  }
  // The description of the thread's error object (taken from the thread), "<none>" without one.
  static std::u16string takeError() {
    qx::ComPtr<IErrorInfo> e;
    if (GetErrorInfo(0, e.put()) != S_OK || !e) return u"<none>";
    qx::Bstr d;
    e->GetDescription(d.put());
    return std::u16string(d.view());
  }

  qx::ComPtr<IQXScriptEngineMgr> mgr_;
  qx::ComPtr<IQXScriptEngineControl> control_;
  qx::ComPtr<IQXScriptSiteMgr> site_;
  qx::ComPtr<IDoubleParam> result_;
};

TEST_F(ScriptHost, RegisteredAsOneFreeThreadedClassWithoutProgId) {
  const std::u16string key = u"CLSID\\" + qx::guidToString(CLSID_QXScriptEngine);
  EXPECT_EQ(qx::test::readClassesString(key), u"CQXScriptEngine_Impl");
  EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Free");
  EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\ProgID"));
  qx::ComPtr<IUnknown> other;
  EXPECT_EQ(mgr_->QueryInterface(IID_IDispatch, other.put_void()), E_NOINTERFACE);
}

TEST_F(ScriptHost, ComputesResultFromParameters) {
  ASSERT_EQ(initialize(), S_OK);
  auto x = make<IDoubleParam>(CLSID_DoubleParam);
  auto a = make<IDoubleParamArray>(CLSID_DoubleParamArray);
  x->put_value(21);
  for (double v : {1.5, 2.5}) a->add(v);
  ASSERT_EQ(add(u"X", x.get()), S_OK);
  ASSERT_EQ(add(u"A", a.get(), CLSID_DoubleParamArray), S_OK);
  ASSERT_EQ(add(u"Result", result_.get()), S_OK);
  EXPECT_EQ(execute(u"Result = X * 2 + A(0) + A(1)"), S_OK);
  EXPECT_EQ(result(), 46);
  // Parameters stay for the next execution; a changed value is read anew.
  x->put_value(1);
  EXPECT_EQ(execute(u"Result = X * 2 + A(0) + A(1)"), S_OK);
  EXPECT_EQ(result(), 6);
  EXPECT_EQ(execute(u"Result.value = X.value + 1"), S_OK);
  EXPECT_EQ(result(), 2);
  // After ClearParams the names are gone: an implicit variable takes the assignment.
  ASSERT_EQ(site_->ClearParams(), S_OK);
  EXPECT_EQ(execute(u"Result = 99"), S_OK);
  EXPECT_EQ(result(), 2);
  EXPECT_EQ(mgr_->Finalize(), S_OK);
  // Initialised again after Finalize.
  EXPECT_EQ(initialize(), S_OK);
}

TEST_F(ScriptHost, UsageOutsideItsStates) {
  EXPECT_EQ(execute(u"Result = 1"), QXSE_E_USAGE);
  EXPECT_EQ(takeError(), u"Program interface is used incorrectly\r\n");
  EXPECT_EQ(add(u"Result", result_.get()), QXSE_E_USAGE);
  EXPECT_EQ(site_->ClearParams(), QXSE_E_USAGE);
  EXPECT_EQ(mgr_->Finalize(), QXSE_E_USAGE);
  EXPECT_EQ(control_->Cancel(), QXSE_E_USAGE);
  ASSERT_EQ(initialize(), S_OK);
  EXPECT_EQ(initialize(), QXSE_E_USAGE);
  EXPECT_EQ(control_->Cancel(), QXSE_E_USAGE);  // no run
  EXPECT_EQ(mgr_->Finalize(), S_OK);
  EXPECT_EQ(mgr_->Finalize(), QXSE_E_USAGE);
  takeError();
  // Arguments of Execute.
  ASSERT_EQ(initialize(), S_OK);
  EXPECT_EQ(control_->Execute(nullptr, 100), E_INVALIDARG);
  EXPECT_EQ(execute(u"Result = 1", 0), E_INVALIDARG);
  EXPECT_EQ(execute(u"x = 1"), S_OK);  // the state is ready again
}

// A failed Initialize names the failure that stopped it, not the shut-down after it.
TEST_F(ScriptHost, UnregisteredTypeLibrary) {
  EXPECT_EQ(mgr_->Initialize(kUnregisteredLib, 1, 0, 1033), QXSE_E_ENGINE_TEXT);
  EXPECT_EQ(takeError(),
            u"An error occurred while working with QXScript Engine : \"An error occurred while loading type library "
            u"(hr=0x8002801d)\r\n\"(hr=0xee000007)\r\n");
  EXPECT_EQ(mgr_->Initialize(LIBID_ZeltDict_AutomationObjectsLib, 2, 0, 1033), QXSE_E_ENGINE_TEXT);  // no 2.0
  takeError();
  EXPECT_EQ(initialize(), S_OK);
}

TEST_F(ScriptHost, AddParamRefusals) {
  ASSERT_EQ(initialize(), S_OK);
  ASSERT_EQ(add(u"Result", result_.get()), S_OK);
  EXPECT_EQ(add(u"Result", result_.get()), QXSE_E_ADDPARAM_TEXT);
  EXPECT_EQ(takeError(),
            u"An error occurred while adding parameter: \"The \"Result\" parameter has already been added\r\n\""
            u"(hr=0xee000006)\r\n");
  // Names are case-sensitive here; two that differ only in case fail the execution.
  EXPECT_EQ(add(u"result", result_.get()), S_OK);
  EXPECT_EQ(execute(u"Result = 1"), QXSE_E_NAMED_ITEM);
  EXPECT_NE(takeError().find(u"\"result\" parameter into the VBScript engine namespace"), std::u16string::npos);
  ASSERT_EQ(site_->ClearParams(), S_OK);
  // A class outside the type library, and missing arguments.
  EXPECT_EQ(add(u"Y", result_.get(), CLSID_QXScriptEngine), QXSE_E_ADDPARAM);
  EXPECT_EQ(takeError(), u"An error occurred while adding parameter: (hr=0x8002802b)\r\n");
  EXPECT_EQ(add(u"Y", nullptr), QXSE_E_ADDPARAM);
  EXPECT_EQ(takeError(), u"An error occurred while adding parameter: (hr=0x80070057)\r\n");
  EXPECT_EQ(site_->AddParam(nullptr, CLSID_DoubleParam, result_.get()), QXSE_E_ADDPARAM);
  takeError();
}

TEST_F(ScriptHost, FormulaErrorsWithTheirPositions) {
  ASSERT_EQ(initialize(), S_OK);
  ASSERT_EQ(add(u"Result", result_.get()), S_OK);
  EXPECT_EQ(execute(u"x = 1\nResult = (x + 2"), QXSE_E_SYNTAX_AT);
  EXPECT_EQ(takeError(),
            u"Formula error:\r\n Error code=0x800a03ee Source=\"Formula compilation error\" Description=\"Expected ')'\" "
            u"\r\n Code string=\"Result = (x + 2\" String number=2 String position number 15\r\n");
  EXPECT_EQ(execute(u"Result = CreateObject(\"WScript.Shell\")"), QXSE_E_SYNTAX_AT);
  EXPECT_NE(takeError().find(u"Error code=0x800a03ea"), std::u16string::npos);
  EXPECT_EQ(execute(u"Result = 1\nResult = 1 / (Result - 1)"), QXSE_E_RUNTIME_AT);
  EXPECT_EQ(takeError(),
            u"Calculation error:\r\n Error code=0x800a000b Source=\"Formula runtime error\" Description=\"Division by "
            u"zero\" \r\n Code string=\"Result = 1 / (Result - 1)\" String number=2 String position number 11\r\n");
  EXPECT_EQ(execute(u"Dim result"), QXSE_E_SYNTAX_AT);  // a bound name
  EXPECT_NE(takeError().find(u"Error code=0x800a0411"), std::u16string::npos);
  // A formula fixed after an error runs.
  EXPECT_EQ(execute(u"Result = 3"), S_OK);
  EXPECT_EQ(result(), 3);
}

TEST_F(ScriptHost, TextsInTheLanguageOfTheLatestInitialize) {
  ASSERT_EQ(initialize(1049), S_OK);
  EXPECT_EQ(execute(u"Result = Sqr(-1)"), QXSE_E_RUNTIME_AT);
  EXPECT_EQ(takeError(),
            u"Ошибка вычисления:\r\n Код ошибки=0x800a0005 Источник=\"Ошибка выполнения формулы\" "
            u"Описание=\"Недопустимый вызов процедуры или аргумент\" \r\n Строка кода=\"Result = Sqr(-1)\" Номер "
            u"строки=1 Номер позиции в строке 9\r\n");
  EXPECT_EQ(mgr_->Finalize(), S_OK);
  ASSERT_EQ(initialize(1033), S_OK);
}

TEST_F(ScriptHost, TimeLimitEndsAnEndlessLoop) {
  ASSERT_EQ(initialize(), S_OK);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(execute(u"Do\n  n = n + 1\nLoop", 100), QXSE_E_TIMEOUT);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(takeError(), u"Script execution timeout expired (100 ms)\r\n");
  // The host is ready again and runs the next formula.
  EXPECT_EQ(execute(u"x = 1"), S_OK);
}

// Without a limit of the caller's the installation's ceiling stops the run.
TEST_F(ScriptHost, CeilingOfTheInstallation) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\QXScriptEngine", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const DWORD ms = 150;
  ASSERT_EQ(RegSetValueExW(k, u"MaxRunTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms),
            ERROR_SUCCESS);
  RegCloseKey(k);
  ASSERT_EQ(initialize(), S_OK);
  EXPECT_EQ(execute(u"While True\nWend", 0xFFFFFFFFu), QXSE_E_TIMEOUT);
  EXPECT_EQ(takeError(), u"Script execution timeout expired (150 ms)\r\n");
}

TEST_F(ScriptHost, CancelFromAnotherThread) {
  ASSERT_EQ(initialize(), S_OK);
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    // Cancel is refused until the run has begun; then it ends the run.
    while (!done && control_->Cancel() != S_OK) std::this_thread::yield();
    SetErrorInfo(0, nullptr);
  });
  const HRESULT hr = execute(u"Do\nLoop", 60000);
  done = true;
  canceller.join();
  EXPECT_EQ(hr, QXSE_E_CANCELLED);
  EXPECT_EQ(takeError(), u"Script execution canceled\r\n");
  EXPECT_EQ(execute(u"x = 1"), S_OK);
}

// Releasing a host in any state leaves no error on the releasing thread.
TEST_F(ScriptHost, ReleaseLeavesNoErrorInformation) {
  site_.reset();
  control_.reset();
  mgr_.reset();
  EXPECT_EQ(takeError(), u"<none>");
  ASSERT_EQ(CoCreateInstance(CLSID_QXScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IQXScriptEngineMgr,
                             mgr_.put_void()),
            S_OK);
  ASSERT_EQ(initialize(), S_OK);
  mgr_.reset();
  EXPECT_EQ(takeError(), u"<none>");
}

}  // namespace
