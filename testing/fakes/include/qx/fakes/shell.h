// Stand-ins of the shell, its interface modules, the action module and the object tree editor's
// host frame, for tests of the viewer and editor bases. Each records what it was asked so that a
// test can check calls, their order and reference balances.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qx/comobject.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"
#include "qxmodules/qxmodules.h"
#include "qxshell/qxshell.h"
#include "TreeDesk/TreeDesk.h"

namespace qx::fakes {

// ---- Shell ----

// `Base` (an interface deriving from IUserControlCreator, or a qx::ComObject of one) with every
// IUserControlCreator method answering E_NOTIMPL; a fake overrides the ones its callers use.
template <class Base>
class UnusedControlCreator : public Base {
 public:
  HRESULT GetName(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetCaption(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetCaption(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetHint(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetHint(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetFlags(LONG*) override { return E_NOTIMPL; }
  HRESULT SetFlags(LONG) override { return E_NOTIMPL; }
  HRESULT GetEventHandler(IUserEventHandler**) override { return E_NOTIMPL; }
  HRESULT SetEventHandler(IUserEventHandler*) override { return E_NOTIMPL; }
  HRESULT CreateControl() override { return E_NOTIMPL; }
  HRESULT DoEvent(LONG) override { return E_NOTIMPL; }
};

class FakeModuleInteraction final : public qx::ComObject<FakeModuleInteraction, IUserModuleInteraction> {
 public:
  static qx::ComPtr<FakeModuleInteraction> create();
  // The module answered for that name (null removes it).
  void setModule(std::u16string name, IUnknown* module);
  HRESULT GetModuleInterface(LPCWSTR pszModuleName, REFIID riid, void** ppv) override;
  // No settings text: the record stays as the caller set it.
  HRESULT GetModuleData(WSTRING_tag*) override { return S_OK; }
  HRESULT SetModuleData(LPCWSTR) override { return S_OK; }
  HRESULT UnloadModule() override { return S_FALSE; }

 private:
  std::mutex mutex_;  // guards modules_
  std::map<std::u16string, qx::ComPtr<IUnknown>> modules_;
};

// The action configuration module. Every call is logged as "push NAME", "pop NAME ID",
// "enable NAME", "disable NAME", "glyph TARGET SOURCE"; ids are handed out from 1.
class FakeActionModule final : public qx::ComObject<FakeActionModule, IUserAction, IUserModuleReferenses> {
 public:
  static qx::ComPtr<FakeActionModule> create();
  std::vector<std::string> log() const;
  void clearLog();
  int pushCount() const;
  int popCount() const;
  // Lock minus ReleaseReference.
  int referenceLocks() const;
  bool isEnabled(const std::u16string& name) const;
  // The handler registered for the action (the newest push), or null.
  qx::ComPtr<IUserEventHandler> handler(const std::u16string& name) const;

  HRESULT AddAction(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT PushAction(LPCWSTR pszName, LPCWSTR pszCaption, IUserEventHandler* pHandler, LONG* pnId) override;
  HRESULT PopAction(LPCWSTR pszName, LONG nId) override;
  HRESULT EnableAction(LPCWSTR pszName) override;
  HRESULT DisableAction(LPCWSTR pszName) override;
  HRESULT ShowAction(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT HideAction(LPCWSTR) override { return E_NOTIMPL; }
  // Logged as "show-panel NAME" and "hide-panel NAME".
  HRESULT ShowPanel(LPCWSTR pszName) override;
  HRESULT HidePanel(LPCWSTR pszName) override;
  HRESULT GetActionItem(LPCWSTR, REFIID, LONG, void** ppItem) override {
    if (ppItem) *ppItem = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetActionDropDown(LPCWSTR, void*) override { return E_NOTIMPL; }
  HRESULT ClickAction(LPCWSTR, LONG) override { return E_NOTIMPL; }
  // Logged as "glyph TARGET SOURCE".
  HRESULT CopyActionGlyph(LPCWSTR pszTarget, LPCWSTR pszSource) override;
  HRESULT Lock() override;
  HRESULT ReleaseReference() override;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::string> log_;
  int pushes_ = 0;
  int pops_ = 0;
  int locks_ = 0;
  LONG nextId_ = 1;
  std::map<std::u16string, bool> enabled_;
  std::map<std::u16string, std::pair<LONG, qx::ComPtr<IUserEventHandler>>> pushed_;
};

// The status-bar progress item; its setters are logged as "min N", "max N", "step N", "pos N".
class FakeStatusProgress final
    : public UnusedControlCreator<qx::ComObject<FakeStatusProgress, IUserStatusBarProgressItem>> {
 public:
  static qx::ComPtr<FakeStatusProgress> create();
  std::vector<std::string> log() const;
  LONG position() const;

  HRESULT SetStep(LONG nStep) override;
  HRESULT GetStep(LONG*) override { return E_NOTIMPL; }
  HRESULT StepIt(LONG) override { return E_NOTIMPL; }
  HRESULT SetPosition(LONG nPosition) override;
  HRESULT GetPosition(LONG*) override { return E_NOTIMPL; }
  HRESULT GetMin(LONG*) override { return E_NOTIMPL; }
  HRESULT SetMin(LONG nMin) override;
  HRESULT GetMax(LONG*) override { return E_NOTIMPL; }
  HRESULT SetMax(LONG nMax) override;
  HRESULT SetWidth(LONG) override { return E_NOTIMPL; }
  HRESULT GetWidth(LONG*) override { return E_NOTIMPL; }
  HRESULT SetParam(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetParam(LONG, LONG*) override { return E_NOTIMPL; }

 private:
  mutable std::mutex mutex_;  // guards log_ and position_
  std::vector<std::string> log_;
  LONG position_ = -1;
};

class FakeStatusText final : public UnusedControlCreator<qx::ComObject<FakeStatusText, IUserStatusBarTextItem>> {
 public:
  static qx::ComPtr<FakeStatusText> create();
  std::u16string text() const;
  int setCount() const;

  HRESULT SetCaption(LPCWSTR pszText) override;
  HRESULT GetGlyph(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetGlyph(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT SetWidth(LONG) override { return E_NOTIMPL; }
  HRESULT GetWidth(LONG*) override { return E_NOTIMPL; }
  HRESULT SetParam(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetParam(LONG, LONG*) override { return E_NOTIMPL; }

 private:
  mutable std::mutex mutex_;  // guards text_ and sets_
  std::u16string text_ = u"(never set)";
  int sets_ = 0;
};

// The "COMMON_VISUAL" module: serves one progress item and one text item by name and kind.
class FakeCommonVisual final
    : public qx::ComObject<FakeCommonVisual, IUserCommonVisualObjects, IUserModuleReferenses> {
 public:
  static qx::ComPtr<FakeCommonVisual> create();
  FakeStatusProgress* progress() const { return progress_.get(); }
  FakeStatusText* text() const { return text_.get(); }
  int referenceLocks() const;

  HRESULT GetCommonObjectIface(LPCWSTR pszName, REFGUID kind, REFIID riid, void** ppv) override;
  HRESULT IsCommonObject(LPCWSTR pszName) override;
  HRESULT GetCommonObjectKind(LPCWSTR pszName, GUID* pKind) override;
  HRESULT Lock() override;
  HRESULT ReleaseReference() override;

  FakeCommonVisual();

 private:
  qx::ComPtr<FakeStatusProgress> progress_;
  qx::ComPtr<FakeStatusText> text_;
  mutable std::mutex mutex_;  // guards locks_
  int locks_ = 0;
};

// A tool-bar button or a menu item of the shell named after its action. It answers IUnknown,
// IUserControlCreator and its item interface; every other method is E_NOTIMPL.
template <class Item>
class FakeShellItemBase : public UnusedControlCreator<Item> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IUserControlCreator && riid != QX_UUIDOF(Item)) return E_NOINTERFACE;
    *ppv = static_cast<Item*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT GetName(WSTRING_tag* pName) override { return qx::allocWString(action_, pName); }
  HRESULT GetGlyph(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetGlyph(LPCWSTR) override { return E_NOTIMPL; }

 protected:
  explicit FakeShellItemBase(std::u16string action) : action_(std::move(action)) {}
  virtual ~FakeShellItemBase() = default;

 private:
  std::atomic<ULONG> refs_{1};
  std::u16string action_;
};

class FakeUserButton final : public FakeShellItemBase<IUserButton> {
 public:
  static qx::ComPtr<FakeUserButton> create(std::u16string action) {
    return qx::ComPtr<FakeUserButton>::attach(new FakeUserButton(std::move(action)));
  }
  HRESULT CreatePopupMenu(IUserMenuItem**) override { return E_NOTIMPL; }
  HRESULT GetToolBar(IUnknown**) override { return E_NOTIMPL; }

 private:
  using FakeShellItemBase::FakeShellItemBase;
};

class FakeUserMenuItem final : public FakeShellItemBase<IUserMenuItem> {
 public:
  static qx::ComPtr<FakeUserMenuItem> create(std::u16string action) {
    return qx::ComPtr<FakeUserMenuItem>::attach(new FakeUserMenuItem(std::move(action)));
  }
  HRESULT GetShortCut(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetShortCut(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetGroupIndex(LONG*) override { return E_NOTIMPL; }
  HRESULT SetGroupIndex(LONG) override { return E_NOTIMPL; }
  HRESULT GetParentItem(IUserMenuItem**) override { return E_NOTIMPL; }
  HRESULT CopySubMenu(void*) override { return E_NOTIMPL; }

 private:
  using FakeShellItemBase::FakeShellItemBase;
};

// ---- Object tree editor: the host frame of edit objects ----

class FakeEditObjectFrame final : public qx::ComObject<FakeEditObjectFrame, IEditObjectFrame, IEventHandler> {
 public:
  static qx::ComPtr<FakeEditObjectFrame> create();

  // The service answered by QueryObject for that id (null removes it).
  void setService(const GUID& service, IUnknown* object);
  // The panel object of that name (FindPanelObject; null removes it).
  void setPanelObject(std::u16string name, IUnknown* object);
  // The control answered by FindPanelControl for that name (null removes it). The frame does not
  // own the widget.
  void setPanelControl(std::u16string name, QWidget* control);
  // A frame that answers no IEventHandler (edit objects then have nobody to notify).
  void setAnswersEventHandler(bool answers);

  struct Event {
    qx::ComPtr<IUnknown> sender;
    DWORD type;
    qx::ComPtr<IUnknown> data;
  };
  std::vector<Event> events() const;
  void clearEvents();
  // The flags FindPanelControl was called with, in order.
  std::vector<DWORD> panelControlFlags() const;

  // ---- IEditObjectFrame ----
  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override;
  HRESULT FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) override;
  HRESULT FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) override;
  // ---- IEventHandler ----
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::map<GUID, qx::ComPtr<IUnknown>> services_;
  std::map<std::u16string, qx::ComPtr<IUnknown>> panelObjects_;
  std::map<std::u16string, QWidget*> panelControls_;
  std::vector<Event> events_;
  std::vector<DWORD> flags_;
  bool answersHandler_ = true;
};

// ---- Data classes: the placement record ----

// An in-memory IPanelControlData: nine names and twenty-four values, each with its set flag.
class FakePanelControlData final : public qx::ComObject<FakePanelControlData, IPanelControlData> {
 public:
  static qx::ComPtr<FakePanelControlData> create();
  // How many records the registered class object has made (see PanelControlDataClass).
  static int createdCount();

  const CLSID* GetControlClass() override { return &class_; }
  HRESULT SetControlClass(const CLSID* pClass) override;
  LPCWSTR GetName(DWORD nIndex) override;
  HRESULT SetName(LPCWSTR pszText, DWORD nIndex) override;
  DWORD GetNameHash(DWORD nIndex) override;
  LONG GetValue(DWORD nIndex) override;
  HRESULT SetValue(LONG nValue, DWORD nIndex) override;
  HRESULT SetObject(IUnknown* pObject) override;
  HRESULT QueryObject(REFIID riid, void** ppv) override;
  BOOL IsValueSet(DWORD nIndex) override;
  BOOL IsNameSet(DWORD nIndex) override;
  HRESULT SetValueFlag(DWORD nIndex, BOOL bSet) override;
  HRESULT SetNameFlag(DWORD nIndex, BOOL bSet) override;
  ITextDecoder* GetDataDecoder() override { return nullptr; }
  ITextEncoder* CreateDataEncoder() override { return nullptr; }
  HRESULT SetDataFromEncoder(ITextEncoder*) override { return E_NOTIMPL; }

 private:
  CLSID class_{};
  std::u16string names_[F_PCD_S_COUNT];
  bool namesSet_[F_PCD_S_COUNT] = {};
  LONG values_[F_PCD_D_COUNT] = {};
  bool valuesSet_[F_PCD_D_COUNT] = {};
  qx::ComPtr<IUnknown> object_;
};

// Registers a class object for CLSID_PanelControlData (CoRegisterClassObject) for the life of
// this object, so that code creating records by class gets FakePanelControlData.
class PanelControlDataClass {
 public:
  PanelControlDataClass();
  ~PanelControlDataClass();
  PanelControlDataClass(const PanelControlDataClass&) = delete;
  PanelControlDataClass& operator=(const PanelControlDataClass&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
  DWORD cookie_ = 0;
};

}  // namespace qx::fakes
