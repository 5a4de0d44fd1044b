#include "mainform.h"

#include <QPointer>
#include <QWidget>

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

// The stand-in window until the editor's main window exists: an empty widget placed in the
// host window; every operation does nothing.
class TMainFormStub final : public TMainFormBase {
 public:
  explicit TMainFormStub(QWidget* parent) : widget_(new QWidget(parent)) {}
  ~TMainFormStub() override { delete widget_.data(); }
  QWidget* Widget() override { return widget_.data(); }

 private:
  QPointer<QWidget> widget_;
};

TMainFormFactory& factory() {
  static TMainFormFactory f;
  return f;
}

}  // namespace

void SetMainFormFactory(TMainFormFactory f) { factory() = std::move(f); }

std::unique_ptr<TMainFormBase> MakeMainForm(QWidget* parent) {
  if (factory()) return factory()(parent);
  return std::make_unique<TMainFormStub>(parent);
}

}  // namespace treedesk
