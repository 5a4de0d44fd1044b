// The container tree's form against the fake container: the shell's action module with the
// state of each action, the object pages that accept or refuse their edits, and a fixture that
// selects objects and lets the selection rest.
#pragma once

#include <QTimer>

#include "qx/fakes/shell.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates_model.h"
#include "qxfwui/basemodule.h"
#include "streefixture.h"

namespace streetest {

// The data of a machine or element model: its template names the data collection device type.
class ModelStorage final : public qx::ComObject<ModelStorage, IDataStorage> {
 public:
  LONG type = 0;
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    qx::ComPtr<IModelTemplate> t;
    const HRESULT hr =
        CoCreateInstance(CLSID_ModelTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IModelTemplate, t.put_void());
    if (FAILED(hr) || !t) return FAILED(hr) ? hr : E_FAIL;
    t->GetPtr()->data_source = type;
    return t->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown*) override { return S_OK; }
};

// Gives the object a model template with that device type.
inline void setDeviceType(qx::fakes::FakeContainer* c, const OBJID& id, LONG type) {
  auto storage = qx::makeObject<ModelStorage>();
  storage->type = type;
  c->setInstance(id, static_cast<IDataStorage*>(storage.get()));
}

// A main-menu item whose flags word says visible and enabled as the action module has them.
class StateItem final : public qx::fakes::UnusedControlCreator<qx::ComObject<StateItem, IUserMenuItem>> {
 public:
  LONG flags = 1;
  std::u16string caption;
  HRESULT GetFlags(LONG* p) override {
    *p = flags;
    return S_OK;
  }
  HRESULT SetCaption(LPCWSTR t) override {
    caption = t ? t : u"";
    return S_OK;
  }
  HRESULT DoEvent(LONG) override { return E_NOTIMPL; }
  HRESULT GetShortCut(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetShortCut(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetGroupIndex(LONG*) override { return E_NOTIMPL; }
  HRESULT SetGroupIndex(LONG) override { return E_NOTIMPL; }
  HRESULT GetGlyph(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetGlyph(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetParentItem(IUserMenuItem**) override { return E_NOTIMPL; }
  HRESULT CopySubMenu(void*) override { return E_NOTIMPL; }
};

// The action module: what is enabled, pushed and handed a drop-down.
class FormActions final : public qx::ComObject<FormActions, IUserAction> {
 public:
  std::map<std::u16string, bool> enabled;
  std::map<std::u16string, int> pushed;
  std::vector<std::u16string> log;
  void* dropDown = nullptr;
  bool on(const char16_t* n) const {
    auto it = enabled.find(n);
    return it != enabled.end() && it->second;
  }
  HRESULT AddAction(LPCWSTR) override { return S_OK; }
  HRESULT PushAction(LPCWSTR n, LPCWSTR, IUserEventHandler*, LONG* id) override {
    *id = ++nextId;
    ++pushed[n];
    return S_OK;
  }
  HRESULT PopAction(LPCWSTR n, LONG) override {
    --pushed[n];
    return S_OK;
  }
  HRESULT EnableAction(LPCWSTR n) override {
    enabled[n] = true;
    return S_OK;
  }
  HRESULT DisableAction(LPCWSTR n) override {
    enabled[n] = false;
    return S_OK;
  }
  HRESULT ShowAction(LPCWSTR n) override {
    log.push_back(u"show " + std::u16string(n));
    return S_OK;
  }
  HRESULT HideAction(LPCWSTR n) override {
    log.push_back(u"hide " + std::u16string(n));
    return S_OK;
  }
  HRESULT ShowPanel(LPCWSTR) override { return S_OK; }
  HRESULT HidePanel(LPCWSTR) override { return S_OK; }
  HRESULT GetActionItem(LPCWSTR n, REFIID riid, LONG, void** pp) override {
    auto item = qx::makeObject<StateItem>();
    item->flags = on(n) ? 3 : 1;
    return item->QueryInterface(riid, pp);
  }
  HRESULT SetActionDropDown(LPCWSTR, void* menu) override {
    dropDown = menu;
    return S_OK;
  }
  HRESULT ClickAction(LPCWSTR, LONG) override { return E_NOTIMPL; }
  HRESULT CopyActionGlyph(LPCWSTR, LPCWSTR) override { return S_OK; }

 private:
  LONG nextId = 0;
};

// The object pages: accept or refuse their pending edits.
class FormPages final : public qx::ComObject<FormPages, IEditObject> {
 public:
  HRESULT apply = S_OK;
  HRESULT BindToObject(IObjectContainer*, const OBJID*, DWORD) override { return S_OK; }
  HRESULT UnbindFromObject() override { return S_OK; }
  HRESULT Command(DWORD code) override { return code == F_EO_APPLY ? apply : S_OK; }
  HRESULT GetControl(QWidget**, DWORD) override { return E_NOTIMPL; }
  HRESULT IsModified() override { return S_OK; }
  HRESULT SetFrame(IEditObjectFrame*, BOOL) override { return S_OK; }
  HRESULT SetPanelControlData(IPanelControlData*) override { return S_OK; }
  HRESULT GetPanelControlData(IPanelControlData**) override { return E_NOTIMPL; }
  HRESULT Reserved(DWORD) override { return S_OK; }
};

class TreeForm : public TreeFixture {
 public:
  void SetUp() override {
    TreeFixture::SetUp();
    container->allowMoves(true);
    host = qx::makeObject<qx::fakes::FakeModuleInteraction>();
    actions = qx::makeObject<FormActions>();
    host->setModule(u"CONFIG_ACTION", static_cast<IUserAction*>(actions.get()));
    frame->services[SID_UserModuleInteraction] =
        qx::ComPtr<IUnknown>(static_cast<IUserModuleInteraction*>(host.get()));
    pages = qx::makeObject<FormPages>();
    frame->services[CLSID_TreoPages] = qx::ComPtr<IUnknown>(static_cast<IEditObject*>(pages.get()));
  }
  treedesk::TZELTSimpleContainerTreeForm* form() const { return tree->form(); }
  // Selects the object's node and lets the selection rest.
  void pick(const OBJID& id) {
    tree->ShowObject(id);
    form()->Timer1Timer();
  }
  std::string enabledActions() const {
    std::string out;
    for (const char16_t* n : {u"EXPORT", u"IMPORT", u"DELETE_SOME", u"RENAME", u"CUT", u"COPY_TO",
                              u"PASTE_FROM", u"MOVE_UP", u"MOVE_DOWN", u"ADD", u"TREE_UP", u"TREE_BACK", u"UNDO"})
      if (actions->on(n)) out += (out.empty() ? "" : " ") + qx::toUtf8(n);
    return out;
  }

  qx::ComPtr<qx::fakes::FakeModuleInteraction> host;
  qx::ComPtr<FormActions> actions;
  qx::ComPtr<FormPages> pages;
};

}  // namespace streetest
