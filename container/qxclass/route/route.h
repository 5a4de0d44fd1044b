// TRouteNode: a route of a portable collector. It keeps no route data itself: it aggregates the
// route point collection of qxcontsup (CLSID_RouteNodeRefCollection), hands it its storage and
// identity with the stream prefix "SRC_", answers the route interfaces through it and, when it
// was made as an unlinked copy, rebuilds every reference from its name and its path below the
// anchor ancestor (the first ancestor above the parent that is not a "Group").
//
// TShortcut: an object standing for another object of the same container. The target is kept as
// an OBJID and as a path relative to the shortcut, in the stream "STCT": target OBJID (20 bytes),
// target class (16), u32 n, then the path in n UTF-16 units with its terminating zero.
#pragma once

#include <string>

#include "qxbasecf/contobj.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "template/contobjt.h"


namespace qxclass {

class TRouteNode : public TUnknownContainerObject {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

 protected:
  TRouteNode() = default;

 private:
  // Rebuilds the references of an unlinked copy below the anchor class.
  HRESULT Rebind(IObjectContainer* c, const GUID* pAnchorClass);

  IUnknown* m_pPart = nullptr;               // the collection's own IUnknown (counted)
  IAgregateInit* m_pPartInit = nullptr;      // not counted (aggregation rule)
  ILocalTextProperty* m_pPartText = nullptr;  // not counted (aggregation rule)
};

QXCLASS_FINAL(TRouteNode);

class TShortcut : public TUnknownContainerObject, public IShortcut {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT ReleaseContainer() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // ---- IShortcut ----
  HRESULT OpenTarget(IUnknown* pOuter, REFIID riid, void** ppv, DWORD dwMode) override;
  HRESULT SetTarget(const OBJID* pTarget) override;
  HRESULT GetTarget(OBJID* pTarget) override;
  HRESULT GetTargetClass(GUID* pClass) override;

 protected:
  TShortcut() = default;

 private:
  // "STCT": read (a short or missing stream leaves the fields as they are) and written.
  void ReadStream();
  HRESULT WriteStream();
  // Tells the object that this shortcut now points at it (bAttach) or goes away; skipped when
  // it does not answer IShortcutSource. Opens the object as given, without resolving again.
  void Notify(const OBJID& target, bool bAttach);
  OBJID Self() const;

  OBJID m_target{};   // all zero until set
  GUID m_class{};     // all zero until set
  std::u16string m_path;
};

QXCLASS_FINAL(TShortcut);

}  // namespace qxclass
