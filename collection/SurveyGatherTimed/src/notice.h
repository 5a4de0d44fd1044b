// The notice of a scheduled run (dialog 101). Closing it does not stop the collection.
#pragma once

#include <QDialog>

#include <string>

#include "qx/types.h"

class QLabel;

namespace sgtimed {

inline constexpr UINT kStringNotice = 202;
inline constexpr UINT kStringCaption = 203;
inline constexpr int kNoticeOk = 1;
inline constexpr int kNoticeCancelled = 2;

// A string of the program's own table in the language; empty for another language.
std::u16string NoticeText(LANGID language, UINT id);

class TNotice : public QDialog {
 public:
  explicit TNotice(LANGID language, QWidget* parent = nullptr);
  QLabel* icon() const { return icon_; }
  QLabel* text() const { return text_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* icon_ = nullptr;
  QLabel* text_ = nullptr;
};

// Whether a display session exists for a notice (DISPLAY or WAYLAND_DISPLAY).
bool DisplayAvailable();

}  // namespace sgtimed
