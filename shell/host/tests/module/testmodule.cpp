// Shell modules for the shell's tests. A module's behaviour comes from its DATA settings:
//   "ID"="A"            the name written in its log lines
//   "USE"="B"           in AfterCreate: get module B (IUserModule), lock it until BeforeDestroy
//   "ASK"="X"           in AfterCreate: ask for module X once and log the answer
//   "ASK_IID"="{...}"   the interface asked for (IUserModule by default)
//   "REFUSE"=int: n     CanUnload refuses n times
//   "FAIL_DESTROY"=int: n   BeforeDestroy fails n times
//   "RESULT"=int: hr    what AfterCreate answers (S_OK by default)
//   "CLOSE"=int: 1      once the shell runs, close its main form
//   "ABOUT"=int: 1      once the shell runs, send the About request to the main form
//   "THROW"=int: 1      once the shell runs, throw from an event handler
//   "READY"=int: 1      write "ready" on standard output at the end of AfterCreate
//   "RAISE"="abort"     AfterCreate throws the shell's abort exception ("other": a standard one)
// Every call is logged, one line each, into the file named by QX_TEST_MODULE_LOG.
// QxTestBrokenModule1.0 is a registered class that can never be created.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <QMainWindow>
#include <QPointer>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qx/ui/window.h"
#include "qxfw/classtable.h"
#include "qxfw/unknown.h"
#include "qxshell/qxshell.h"
#include "qxutilcls/textcoder.h"
#include "errors.h"

namespace {

DEFINE_GUID(CLSID_QxTestModule, 0x6A1F3B20, 0x8C4D, 0x4E5F, 0x9A, 0x01, 0x5B, 0x2C, 0x7D, 0x3E, 0x00, 0x01);
DEFINE_GUID(CLSID_QxTestBrokenModule, 0x6A1F3B20, 0x8C4D, 0x4E5F, 0x9A, 0x01, 0x5B, 0x2C, 0x7D, 0x3E, 0x00, 0x02);

void logLine(const std::string& line) {
  const char* path = std::getenv("QX_TEST_MODULE_LOG");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string hex(HRESULT hr) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(hr));
  return b;
}

std::string takeText(WSTRING_tag& s) {
  std::string t = s.pszText ? qx::toUtf8(s.pszText) : std::string();
  if (s.pszText) CoTaskMemFree(s.pszText);
  s = {};
  return t;
}

struct TestModuleInterfaces : IUserModule, IUserModuleReferenses {};

class TTestModule final : public TUnknownT<TUnknown, TestModuleInterfaces> {
 public:
  using TUnknownT::TUnknownT;
  ~TTestModule() override { logLine(id_ + " destroyed"); }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUserModule) return ReturnInterface(static_cast<IUserModule*>(this), ppv);
    if (riid == IID_IUserModuleReferenses) return ReturnInterface(static_cast<IUserModuleReferenses*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  HRESULT AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) override {
    host_ = qx::ComPtr<IUserModuleInteraction>::attach(pMainObject);
    form_ = qobject_cast<QMainWindow*>(static_cast<QWidget*>(pForm));
    readSettings();
    logLine(id_ + " AfterCreate");
    if (raise_ == "abort") throw qx::shell::EAbort(u"stopped by the module");
    if (raise_ == "other") throw std::runtime_error("module start failed");
    if (!use_.empty()) {
      IUserModule* used = nullptr;
      const HRESULT hr = host_->GetModuleInterface(qx::toUtf16(use_).c_str(), IID_IUserModule, reinterpret_cast<void**>(&used));
      logLine(id_ + " use " + use_ + " " + hex(hr));
      if (hr == S_OK && used) {
        used_ = qx::ComPtr<IUserModule>::attach(used);
        qx::ComPtr<IUserModuleReferenses> refs;
        if (SUCCEEDED(used_->QueryInterface(IID_IUserModuleReferenses, refs.put_void()))) refs->Lock();
      }
    }
    if (!ask_.empty()) {
      void* const sentinel = reinterpret_cast<void*>(this);
      void* out = sentinel;
      IID iid = IID_IUserModule;
      if (!askIid_.empty()) IIDFromString(qx::toUtf16(askIid_).c_str(), &iid);
      const HRESULT hr = host_->GetModuleInterface(qx::toUtf16(ask_).c_str(), iid, &out);
      logLine(id_ + " ask " + ask_ + " " + hex(hr) + (out == sentinel ? " untouched" : out ? " set" : " null"));
      if (hr == S_OK && out && out != sentinel) static_cast<IUnknown*>(out)->Release();
    }
    QMainWindow* form = form_.data();
    if (close_) qx::ui::postToGui([form] { PostMessageW(form, WM_CLOSE, 0, 0); });
    if (about_)
      qx::ui::postToGui([form, id = id_] {
        SendMessageW(form, RegisterWindowMessageW(qx::kAboutRequestMessageName), 0, 0);
        logLine(id + " about returned");
      });
    if (throw_) qx::ui::postToGui([] { throw std::runtime_error("test module failure"); });
    if (ready_) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
    logLine(id_ + " AfterCreate done");
    return result_;
  }

  HRESULT CanUnload() override {
    logLine(id_ + " CanUnload");
    if (refuse_ > 0) {
      --refuse_;
      return S_FALSE;
    }
    return S_OK;
  }

  HRESULT BeforeDestroy() override {
    logLine(id_ + " BeforeDestroy");
    if (failDestroy_ > 0) {
      --failDestroy_;
      return E_FAIL;
    }
    if (used_) {
      qx::ComPtr<IUserModuleReferenses> refs;
      if (SUCCEEDED(used_->QueryInterface(IID_IUserModuleReferenses, refs.put_void()))) refs->ReleaseReference();
      used_.reset();
    }
    if (host_) host_->SetModuleData(u"\"ID\"=\"changed\"\r\n");
    return S_OK;
  }

  HRESULT Lock() override {
    ++locks_;
    logLine(id_ + " Lock " + std::to_string(locks_));
    return S_OK;
  }

  HRESULT ReleaseReference() override {
    --locks_;
    logLine(id_ + " ReleaseReference " + std::to_string(locks_));
    if (locks_ == 0 && !closing_) {
      closing_ = true;
      qx::ComPtr<IUnknown> self(static_cast<IUserModule*>(this));  // alive until this call returns
      const HRESULT hr = host_ ? host_->UnloadModule() : S_FALSE;
      logLine(id_ + " UnloadModule " + hex(hr));
    }
    return S_OK;
  }

 protected:
  void FinalRelease() override {
    used_.reset();
    host_.reset();
    TUnknownT::FinalRelease();
  }

 private:
  void readSettings() {
    WSTRING_tag data{};
    host_->GetModuleData(&data);
    const std::u16string text = data.pszText ? std::u16string(data.pszText) : std::u16string();
    if (data.pszText) CoTaskMemFree(data.pszText);
    qx::ComPtr<ITextDecoder> d;
    if (FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, d.put_void())) ||
        FAILED(d->SetText(text.c_str())))
      return;
    auto str = [&](const char16_t* name, std::string& out) {
      WSTRING_tag v{};
      if (d->GetValueString(name, &v) == S_OK) out = takeText(v);
    };
    auto num = [&](const char16_t* name, LONG def) {
      LONG v = def;
      d->GetValueLong(name, &v);
      return v;
    };
    str(u"ID", id_);
    str(u"USE", use_);
    str(u"ASK", ask_);
    str(u"ASK_IID", askIid_);
    str(u"RAISE", raise_);
    refuse_ = num(u"REFUSE", 0);
    failDestroy_ = num(u"FAIL_DESTROY", 0);
    result_ = num(u"RESULT", S_OK);
    close_ = num(u"CLOSE", 0) != 0;
    about_ = num(u"ABOUT", 0) != 0;
    throw_ = num(u"THROW", 0) != 0;
    ready_ = num(u"READY", 0) != 0;
  }

  std::string id_ = "?";
  std::string use_, ask_, askIid_, raise_;
  LONG refuse_ = 0, failDestroy_ = 0, result_ = S_OK, locks_ = 0;
  bool close_ = false, about_ = false, throw_ = false, ready_ = false, closing_ = false;
  qx::ComPtr<IUserModuleInteraction> host_;
  qx::ComPtr<IUserModule> used_;
  QPointer<QMainWindow> form_;
};

HRESULT createBroken(IUnknown*, TUnknown** ppObj) {
  if (ppObj) *ppObj = nullptr;
  return E_OUTOFMEMORY;
}

const tagFactoryData kClassTable[] = {
    {&CLSID_QxTestModule, &CreateFrameworkObject<TTestModule>, u"Shell test module", nullptr, u"Both", {0, 1},
     u"QxTestModule1.0", nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_QxTestBrokenModule, &createBroken, u"Shell test module that cannot be created", nullptr, u"Both", {0, 1},
     u"QxTestBrokenModule1.0", nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace

QX_FRAMEWORK_CLASS_TABLE(kClassTable)
