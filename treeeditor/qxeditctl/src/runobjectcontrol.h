// The run-object page: shows whether a run object of the container runs and how it is started,
// and carries a change of either out when the page is applied.
#pragma once

#include <QPointer>
#include <QWidget>

#include "qxfwui/editobject.h"

class QButtonGroup;
class QGroupBox;
struct IRunObjectContainer;

class TRunObjectControlForm : public QWidget {
 public:
  explicit TRunObjectControlForm(QWidget* parent = nullptr);
  QGroupBox* StartType = nullptr;
  QGroupBox* State = nullptr;
  QButtonGroup* startItems = nullptr;  // items 0 Auto, 1 Manual, 2 Disabled
  QButtonGroup* stateItems = nullptr;  // items 0 Stopped, 1 Running
};

class TRunObjectControl : public TBaseEditObject {
 public:
  explicit TRunObjectControl(IUnknown* pUnkOuter = nullptr);
  ~TRunObjectControl() override;

  void DestroyControl() override;
  // OK and Apply carry a changed state or start type out; Cancel and Update read both again.
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;

  TRunObjectControlForm* form() const;
  // The start type code of a radio item and back (-1: none).
  static int itemOfStartType(DWORD code);
  static int startTypeOfItem(int item);

 private:
  void Read();
  void CarryOut();
  void Clicked();
  void showState(int item);
  void showStartType(int item);
  IRunObjectContainer* runObjects();

  QPointer<TRunObjectControlForm> m_form;
  OBJID m_target = INVALID_OBJID;
  BYTE m_bRunning = 0;
  DWORD m_dwStartType = 0;
  bool m_bRead = false;  // the last state and start type are known
};
