// How the entries of a name list become the items of the pages' list controls.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QString>

#include "qx/ui/text.h"
#include "qxfw/namelist.h"

template <>
struct qx::fw::ControlText<QComboBox> {
  static QString make(const wstrclass::wstring& name) { return qx::toQString(name.view()); }
};
template <>
struct qx::fw::ControlText<QLabel> {
  static QString make(const wstrclass::wstring& name) { return qx::toQString(name.view()); }
};
