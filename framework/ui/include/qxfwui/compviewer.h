// The base of the comparison viewers: a page bound for its whole life to the container's
// graphics node, where every further object the frame binds it to becomes the compared object
// (its measurements listed, previewed, and added to a comparison chart). The concrete viewer
// supplies its form and what it does with a compared object.
#pragma once

#include "qxfwui/viewer.h"

struct IUserPropStorage;

class TBaseCompViewer : public TBaseViewer {
 public:
  explicit TBaseCompViewer(IUnknown* pUnkOuter = nullptr);
  ~TBaseCompViewer() override;

  // Builds the form at the first binding and on the frame's control updates.
  HRESULT UpdateControl() override;
  // The first binding binds the page to the graphics node; a later one names the compared
  // object (S_FALSE when it is the compared object already).
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;

  TBaseCompViewerForm* CompForm() const { return compForm_; }
  const OBJID& ComparedObjid() const { return m_ComparedObjid; }
  IUserPropStorage* PropertyStorage() const { return m_pPropStorage.get(); }

 protected:
  virtual TBaseCompViewerForm* CreateViewerForm(QWidget* owner, IObjectContainer* container) = 0;
  virtual bool InitViewerForm() = 0;
  virtual bool OnFormShow() = 0;
  virtual bool OnFormDestroy() = 0;
  virtual HRESULT LoadComparedObject(IObjectContainer* container, const OBJID* objid, DWORD flags) = 0;
  virtual void ReleaseComparedObject() = 0;

  qx::ComPtr<IUserPropStorage> m_pPropStorage;
  OBJID m_ComparedObjid{};

 private:
  class FormEvents;
  TBaseCompViewerForm* compForm_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
