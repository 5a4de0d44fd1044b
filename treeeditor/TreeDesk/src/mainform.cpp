/*
 * Reads the real-time setting from the user's registry key and makes the main window through a
 * process-wide factory, with TMainForm as the default when no factory is set.
 */
#include "mainform.h"


#include "mainwin.h"
#include "qxfw/registry.h"

namespace treedesk {

bool ReadIsRT() {
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Setup";
  tovik_win32::TRegKey key(HKEY_CURRENT_USER, path.c_str(), KEY_READ, false);
  wstrclass::wstring value;
  return key.IsOpen() && key.GetString(u"IsRT", value) && value.view() == u"Yes";
}

TMainFormBase::TMainFormBase() : m_bRTInstalled(ReadIsRT()) {}

namespace {

// A function-local static is built on first use, whatever the start-up order.
TMainFormFactory& factory() {
  static TMainFormFactory f;
  return f;
}

}  // namespace

void SetMainFormFactory(TMainFormFactory f) { factory() = std::move(f); }

std::unique_ptr<TMainFormBase> MakeMainForm(QWidget* parent) {
  if (factory()) return factory()(parent);
  return std::make_unique<TMainForm>(parent);
}

}  // namespace treedesk
