// Recording stand-ins of the shell around the editor module: the host with the user's group,
// the action module, the shared status fields, the property pages and the main window. Every
// call is logged as a line of text, so that tests compare whole sequences.
#pragma once

#include <QWidget>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mainform.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/shell.h"
#include "qx/text.h"
#include "qxfwui/basemodule.h"
#include "qxmodules/qxmodules.h"
#include "qxshell/qxshell.h"

namespace treotest {

// A null pointer becomes the text "(null)", so a log line tells it from an empty string:
// SetHint(nullptr) in Field logs "hint (null)", while SetHint(u"") logs "hint " with nothing after
// the space.
inline std::string u8(const char16_t* p) { return p ? qx::toUtf8(std::u16string(p)) : std::string("(null)"); }

// Keeps no log: a test presets modules, data and group, and reads afterwards what the module left
// in stored.
class Host final : public qx::ComObject<Host, IUserModuleInteraction, IUserLogin> {
 public:
  std::map<std::u16string, qx::ComPtr<IUnknown>> modules;
  std::u16string data;
  // Last text given to SetModuleData. It is kept apart from data, so a write does not change what
  // GetModuleData answers next.
  std::u16string stored;
  LONG group = 1;
  HRESULT GetModuleInterface(LPCWSTR name, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // A null name is looked up as the empty key, because building the map's string key from a null
    // pointer is undefined.
    auto it = modules.find(name ? name : u"");
    // An entry holding a null pointer counts as absent, and the caller's pointer has already been
    // cleared by then.
    if (it == modules.end() || !it->second) return E_FAIL;
    return it->second->QueryInterface(riid, ppv);
  }
  HRESULT GetModuleData(WSTRING_tag* p) override { return MakeWStringTag(data, p); }
  HRESULT SetModuleData(LPCWSTR p) override {
    stored = p ? p : u"";
    return S_OK;
  }
  // S_FALSE passes SUCCEEDED() but differs from S_OK, so a caller that compares with S_OK takes
  // the other branch.
  HRESULT UnloadModule() override { return S_FALSE; }
  HRESULT GetUserName(WSTRING_tag* p) override { return MakeWStringTag(u"user", p); }
  HRESULT GetUserGroup(LONG* p) override {
    *p = group;
    return S_OK;
  }
};

// A menu item of an action: flags and caption kept.
class MenuItem final : public qx::fakes::UnusedControlCreator<qx::ComObject<MenuItem, IUserMenuItem>> {
 public:
  explicit MenuItem(std::u16string caption) : caption_(std::move(caption)) {}
  LONG flags = 2;
  HRESULT GetCaption(WSTRING_tag* p) override { return MakeWStringTag(caption_, p); }
  HRESULT GetFlags(LONG* p) override {
    *p = flags;
    return S_OK;
  }
  // Replaces the whole value and merges no bits: the caller must pass every flag that is to remain
  // set.
  HRESULT SetFlags(LONG f) override {
    flags = f;
    return S_OK;
  }
  HRESULT GetShortCut(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetShortCut(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetGroupIndex(LONG*) override { return E_NOTIMPL; }
  HRESULT SetGroupIndex(LONG) override { return E_NOTIMPL; }
  HRESULT GetGlyph(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetGlyph(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetParentItem(IUserMenuItem**) override { return E_NOTIMPL; }
  HRESULT CopySubMenu(void*) override { return E_NOTIMPL; }

 private:
  std::u16string caption_;
};

// PushAction, PopAction and the four state calls write to log; Lock, ReleaseReference and
// GetActionItem leave no line, so they cannot disturb a compared sequence.
class Actions final : public qx::ComObject<Actions, IUserAction, IUserModuleReferenses> {
 public:
  std::vector<std::string> log;
  std::set<std::u16string> unknown;  // actions the configuration lacks
  // The key is the action's name together with the kind, so one action can have a separate item
  // for each kind. Nothing here fills the map; without an entry GetActionItem fails.
  std::map<std::pair<std::u16string, LONG>, qx::ComPtr<MenuItem>> items;
  LONG nextId = 1;
  // Locks minus releases: 0 when the module has balanced them, negative after one release too
  // many.
  int locks = 0;
  HRESULT AddAction(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT PushAction(LPCWSTR name, LPCWSTR, IUserEventHandler*, LONG* id) override {
    // Logged before the check, so a refused push is visible too. A refusal uses up no id: pushing
    // A, an unknown B, then C gives A the id 1 and C the id 2.
    log.push_back("push " + u8(name));
    if (unknown.count(name)) return E_FAIL;
    *id = nextId++;
    return S_OK;
  }
  HRESULT PopAction(LPCWSTR name, LONG id) override {
    // The id is only written down, not compared with the pushed ones; a test finds a wrong id in
    // the line, such as "pop X 3".
    log.push_back("pop " + u8(name) + " " + std::to_string(id));
    return S_OK;
  }
  HRESULT EnableAction(LPCWSTR name) override { return call("enable", name); }
  HRESULT DisableAction(LPCWSTR name) override { return call("disable", name); }
  HRESULT ShowAction(LPCWSTR name) override { return call("show", name); }
  HRESULT HideAction(LPCWSTR name) override { return call("hide", name); }
  HRESULT ShowPanel(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT HidePanel(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetActionItem(LPCWSTR name, REFIID riid, LONG kind, void** pp) override {
    *pp = nullptr;
    auto it = items.find({name, kind});
    if (it == items.end()) return E_FAIL;
    return it->second->QueryInterface(riid, pp);
  }
  HRESULT SetActionDropDown(LPCWSTR, void*) override { return E_NOTIMPL; }
  HRESULT ClickAction(LPCWSTR, LONG) override { return E_NOTIMPL; }
  HRESULT CopyActionGlyph(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT Lock() override {
    ++locks;
    return S_OK;
  }
  HRESULT ReleaseReference() override {
    --locks;
    return S_OK;
  }

 private:
  // Shared by enable, disable, show and hide. An unknown action is logged and then fails, as with
  // PushAction. The name must not be null: u8 would accept that, but the set lookup builds a
  // string from it.
  HRESULT call(const char* what, LPCWSTR name) {
    log.push_back(std::string(what) + " " + u8(name));
    return unknown.count(name) ? E_FAIL : S_OK;
  }
};

class Field final : public qx::fakes::UnusedControlCreator<qx::ComObject<Field, IUserStatusBarTextItem>> {
 public:
  explicit Field(std::u16string name) : name_(std::move(name)) {}
  std::vector<std::string> log;
  // A bare pointer with no reference added: it may be called only while the module's handler
  // lives, and is null again once the module passes null.
  IUserEventHandler* handler = nullptr;
  HRESULT GetName(WSTRING_tag* p) override { return MakeWStringTag(name_, p); }
  HRESULT SetCaption(LPCWSTR p) override { return put("caption", p); }
  HRESULT SetHint(LPCWSTR p) override { return put("hint", p); }
  HRESULT SetGlyph(LPCWSTR p) override { return put("glyph", p); }
  HRESULT SetEventHandler(IUserEventHandler* h) override {
    handler = h;
    return S_OK;
  }
  HRESULT GetGlyph(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetWidth(LONG) override { return E_NOTIMPL; }
  HRESULT GetWidth(LONG*) override { return E_NOTIMPL; }
  HRESULT SetParam(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetParam(LONG, LONG*) override { return E_NOTIMPL; }

 private:
  HRESULT put(const char* what, LPCWSTR p) {
    log.push_back(std::string(what) + " " + u8(p));
    return S_OK;
  }
  std::u16string name_;
};

class Common final : public qx::ComObject<Common, IUserCommonVisualObjects, IUserModuleReferenses> {
 public:
  // Filled by the constructor, and a test may change it. Setting an entry to null makes
  // GetCommonObjectIface fail while IsCommonObject still answers S_OK, since that looks only at
  // the key; erasing the entry makes both fail.
  std::map<std::u16string, qx::ComPtr<Field>> fields;
  int locks = 0;
  Common() {
    for (const char16_t* n : {u"STATUS_MODE", u"STATUS_EVENTLOG", u"STATUS_CONT"}) fields[n] = qx::makeObject<Field>(n);
  }
  // The name alone selects the field; the GUID argument is ignored.
  HRESULT GetCommonObjectIface(LPCWSTR name, REFGUID, REFIID riid, void** pp) override {
    *pp = nullptr;
    auto it = fields.find(name);
    if (it == fields.end() || !it->second) return E_FAIL;
    return it->second->QueryInterface(riid, pp);
  }
  HRESULT IsCommonObject(LPCWSTR name) override { return fields.count(name) ? S_OK : E_INVALIDARG; }
  HRESULT GetCommonObjectKind(LPCWSTR name, GUID* kind) override {
    if (!fields.count(name)) return E_INVALIDARG;
    // The kind may be null when the caller asks only whether the name exists. Each object in the
    // map is a Field, hence the one constant.
    if (kind) *kind = GUID_StatusBarTextItem;
    return S_OK;
  }
  HRESULT Lock() override {
    ++locks;
    return S_OK;
  }
  HRESULT ReleaseReference() override {
    --locks;
    return S_OK;
  }
};

class PageItem final : public qx::ComObject<PageItem, IUserPropPageItem> {
 public:
  // Creates a real widget, so a QApplication must exist before the first page is inserted.
  explicit PageItem(std::u16string name) : name(std::move(name)), control(std::make_unique<QWidget>()) {}
  std::u16string name;
  // Owned by the item, while GetControl only lends it. A Qt parent deletes its children, so a
  // parent given to this widget must outlive the item or release the widget first.
  std::unique_ptr<QWidget> control;
  IUserEventHandler* handler = nullptr;
  HRESULT GetName(WSTRING_tag* p) override { return MakeWStringTag(name, p); }
  // The untyped pointer holds a QWidget*, and the receiver must cast it back to exactly that type.
  HRESULT GetControl(void** pp) override {
    *pp = control.get();
    return S_OK;
  }
  HRESULT Perform(LONG) override { return S_OK; }
  HRESULT GetHandler(IUserEventHandler** pp) override {
    *pp = handler;
    return S_OK;
  }
  HRESULT SetHandler(IUserEventHandler* h) override {
    handler = h;
    return S_OK;
  }
};

class Pages final : public qx::ComObject<Pages, IUserPropPages, IUserModuleReferenses> {
 public:
  std::vector<std::string> log;
  // In order of insertion, which is also the index that GetIndex reports. Names are not checked
  // for duplicates: GetIndex, Delete and page() take the first match.
  std::vector<qx::ComPtr<PageItem>> pages;
  int locks = 0;
  HRESULT GetCount(LONG* p) override {
    log.push_back("count");
    *p = static_cast<LONG>(pages.size());
    return S_OK;
  }
  HRESULT GetByName(LPCWSTR, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetIndex(LPCWSTR name, LONG* p) override {
    log.push_back("index " + u8(name));
    for (size_t i = 0; i < pages.size(); ++i)
      if (pages[i]->name == name) {
        *p = static_cast<LONG>(i);
        return S_OK;
      }
    *p = -1;
    // A missing page is still a success code, so callers must look at the index -1 or compare with
    // S_OK; FAILED() does not catch it.
    return S_FALSE;
  }
  HRESULT GetName(LONG, WSTRING_tag*) override { return E_NOTIMPL; }
  // The order is logged but does not place the page: inserting A with order 5 and then B with
  // order 0 leaves A at index 0 and B at 1.
  HRESULT Insert(LONG order, LPCWSTR name, REFGUID, REFIID riid, void** pp) override {
    log.push_back("insert " + std::to_string(order) + " " + u8(name));
    pages.push_back(qx::makeObject<PageItem>(name));
    return pages.back()->QueryInterface(riid, pp);
  }
  HRESULT Delete(LPCWSTR name) override {
    log.push_back("delete " + u8(name));
    for (auto it = pages.begin(); it != pages.end(); ++it)
      if ((*it)->name == name) {
        // Drops only the list's reference, so an item the module still holds lives on. The loop
        // must end here, because erasing invalidates the iterator.
        pages.erase(it);
        return S_OK;
      }
    return S_FALSE;
  }
  HRESULT SetState(LONG type, LONG value) override {
    log.push_back("state " + std::to_string(type) + " " + std::to_string(value));
    return S_OK;
  }
  // Lends the item without a reference; the pointer holds only as long as the page is listed or
  // referenced elsewhere. Null when no page has that name.
  PageItem* page(const std::u16string& name) {
    for (auto& p : pages)
      if (p->name == name) return p.get();
    return nullptr;
  }
  HRESULT Lock() override {
    ++locks;
    return S_OK;
  }
  HRESULT ReleaseReference() override {
    --locks;
    return S_OK;
  }
};

// The main window: records the operations the module calls.
class Form final : public treedesk::TMainFormBase {
 public:
  // The log belongs to the caller and must outlive this object, since each recorded call writes
  // into it.
  explicit Form(std::vector<std::string>* log) : log_(log), widget_(std::make_unique<QWidget>()) {}
  QWidget* Widget() override { return widget_.get(); }
  // Returned by ApplyPages after the call is logged, so a test can make applying fail and still
  // see the attempt.
  HRESULT applyAnswer = S_OK;
  bool printer = false;
  int width = 200;
  void Init() override { rec("Init"); }
  void FreeServer() override { rec("FreeServer"); }
  // Only records the call; the object and its widget remain until their owner destroys them.
  void Free() override { rec("Free"); }
  HRESULT ApplyPages() override {
    rec("ApplyPages");
    return applyAnswer;
  }
  void ConfigureSystemOfUnitsOnStart() override { rec("ConfigureSystemOfUnitsOnStart"); }
  void ConfigureDefaultDevice() override { rec("ConfigureDefaultDevice"); }
  // Like TreePanelWidth and Widget, this query writes no log line, so the module may ask any
  // number of times without changing the sequence.
  bool HasDefaultPrinter() const override { return printer; }
  void LockCommands(bool lock, bool force) override {
    // Two digits, lock and then force: locking without force logs "LockCommands 10".
    rec(std::string("LockCommands ") + (lock ? "1" : "0") + (force ? "1" : "0"));
  }
  void Refresh() override { rec("Refresh"); }
  HRESULT SwitchGraphicsMode() override {
    rec("SwitchGraphicsMode");
    return S_OK;
  }
  HRESULT SetTreeList(const std::vector<GUID>& classes) override {
    // Logs only how many classes came, so a test cannot tell two lists of equal length apart.
    rec("SetTreeList " + std::to_string(classes.size()));
    return S_OK;
  }
  HRESULT TreeFrameEvent(IUnknown*, DWORD type) override {
    rec("TreeFrameEvent " + std::to_string(type));
    return S_OK;
  }
  void ShowTree(bool show) override { rec(show ? "ShowTree 1" : "ShowTree 0"); }
  void btnRTModeClick() override { rec("btnRTModeClick"); }
  void ShowAbout() override { rec("ShowAbout"); }
  void ShowHelp() override { rec("ShowHelp"); }
  void ShowEventLog() override { rec("ShowEventLog"); }
  void ExportInspections() override { rec("ExportInspections"); }
  void btnInsertContainerData() override { rec("btnInsertContainerData"); }
  void CalcBand() override { rec("CalcBand"); }
  void CaptureWindow() override { rec("CaptureWindow"); }
  void PrintScreen() override { rec("PrintScreen"); }
  void btnText() override { rec("btnText"); }
  void RefreshPages() override { rec("RefreshPages"); }
  void ConfigureSystemOfUnits() override { rec("ConfigureSystemOfUnits"); }
  int TreePanelWidth() const override { return width; }
  void SetTreePanelWidth(int w) override {
    // Kept as well as logged, so that TreePanelWidth then returns the new width in place of the
    // initial 200.
    width = w;
    rec("SetTreePanelWidth " + std::to_string(w));
  }

 private:
  void rec(const std::string& s) { log_->push_back(s); }
  std::vector<std::string>* log_;
  std::unique_ptr<QWidget> widget_;
};

}  // namespace treotest
