// The splash form shown while the modules load: a frameless, always-on-top picture with the
// version and edition words drawn over it.
#pragma once

#include <string>

#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "qx/types.h"

class TPromptForm : public QWidget {
 public:
  // The caption by which a second start finds the splash.
  static constexpr const char* kCaption = "$$$QX_PromptForm";

  // ownResourcePath: the shell's own resource library (picture and words); language: that of
  // the default resource library, which picks the picture.
  TPromptForm(std::string ownResourcePath, LANGID language, QWidget* parent = nullptr);

  QLabel* Image1() const { return m_image; }
  QLabel* lblVersion() const { return m_version; }
  QLabel* lblEdition() const { return m_edition; }
  // Whether the picture came from the resource library (else the built-in one is shown).
  bool HasResourcePicture() const { return m_resourcePicture; }

  // The built-in words, used when the resource library has none.
  static std::u16string DefaultVersionWord();
  static std::u16string DefaultEditionWord();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FormShow();

  std::string m_resourcePath;
  LANGID m_language;
  QLabel* m_image;
  QLabel* m_version;
  QLabel* m_edition;
  bool m_resourcePicture = false;
};
