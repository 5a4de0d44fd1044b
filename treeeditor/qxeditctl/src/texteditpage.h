// The text properties page: every property of a container object as one editable text (the
// container's text settings format), written back on OK or Apply and reloaded on Cancel.
#pragma once

#include <QPointer>

#include "qxfwui/editobject.h"

class QPlainTextEdit;
struct ITextProperty;

class TTextEditPage : public TBaseEditObject {
 public:
  explicit TTextEditPage(IUnknown* pUnkOuter = nullptr);
  ~TTextEditPage() override;

  void FinalRelease() override;
  void DestroyControl() override;

  HRESULT UnbindFromObject() override;
  // OK and Apply save a modified page, Cancel and Update reload it; either clears the modified
  // flag unless the save failed (the edits then stay and the failure is returned).
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;

  // The memo's text (tests).
  QPlainTextEdit* memo() const;

 private:
  HRESULT Load();
  HRESULT Save();
  void releaseText();

  QPointer<QPlainTextEdit> m_memo;
  ITextProperty* m_pText = nullptr;
};
