// Naming routes: the strategies that create a route below a device or rename one (RenameStrategy,
// CreateRoute, RenameRoute) and the small modal dialog that asks for the name (TRenameDialog).
// The dialog closes only when its strategy accepts the name.
#pragma once

#include <string>
#include <string_view>

#include <QDialog>

#include "qxcont/objcont.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace pageviewers {

class RenameStrategy {
 public:
  RenameStrategy(IObjectContainer* container, const OBJID* device) : m_pContainer(container), m_pDevice(device) {}
  virtual ~RenameStrategy() = default;
  // True when the name is accepted and the container changed; false (the user told why) when
  // another name must be entered: an empty name, one that a child of the device has already
  // (letter case aside), or one the container refuses.
  bool Apply(std::u16string_view name);

 protected:
  virtual bool ApplyName(std::u16string_view name) = 0;
  // A warning box (caption "Route") with the text of that id, its "%s" replaced by the name.
  static void Warn(UINT textId, std::u16string_view name);

  IObjectContainer* m_pContainer;  // not owned
  const OBJID* m_pDevice;          // the device whose routes are named
};

class CreateRoute final : public RenameStrategy {
 public:
  using RenameStrategy::RenameStrategy;
  OBJID m_Created = INVALID_OBJID;  // the new route; INVALID_OBJID while none was made

 protected:
  bool ApplyName(std::u16string_view name) override;
};

class RenameRoute final : public RenameStrategy {
 public:
  RenameRoute(IObjectContainer* container, const OBJID* device, const OBJID* route)
      : RenameStrategy(container, device), m_pRoute(route) {}

 protected:
  bool ApplyName(std::u16string_view name) override;

 private:
  const OBJID* m_pRoute;
};

class TRenameDialog final : public QDialog {
 public:
  // The strategy is not owned; the caller keeps it for the dialog's life.
  TRenameDialog(QWidget* owner, RenameStrategy* strategy);
  ~TRenameDialog() override;

  // Hands the typed name to the strategy; closes with the OK result when it accepts.
  void OnOK();

  QWidget* RenamePanel;
  QLabel* NameLabel;
  QLineEdit* NameEdit;
  QPushButton* ButtonOK;
  QPushButton* Cancel;

 private:
  RenameStrategy* m_pStrategy;
};

}  // namespace pageviewers
