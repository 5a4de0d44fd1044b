// Making the controls of the framework's dialogs: numbered (object name = the number), placed at
// fixed positions like a dialog template.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QRect>

#include "qx/ui/messagebox.h"
#include "qxchart/strings.h"
#include "qxchart/utils.h"

namespace qx::chart::detail {

template <class T>
T* makeControl(QWidget* parent, int id, const QRect& geometry) {
  T* w = new T(parent);
  w->setObjectName(QString::number(id));
  w->setGeometry(geometry);
  return w;
}

inline void addOkCancel(QDialog* d, int x, int y, LANGID lang) {
  auto* ok = makeControl<QPushButton>(d, IDOK, QRect(x, y, 85, 26));
  ok->setText(QStringLiteral("OK"));
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
  auto* cancel = makeControl<QPushButton>(d, IDCANCEL, QRect(x + 95, y, 85, 26));
  cancel->setText(chartText(lang, ids::kCancel));
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
}

}  // namespace qx::chart::detail
