/*
 * Stacks the size buttons, a text sample and two labels in one column, with captions from string
 * resources. The form applies nothing itself: a click goes to onChoice, and the owner sets the
 * button, the sample's font and the texts of the two labels, which start empty.
 */
#include "sizesetupform.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "qxfw/registry.h"

namespace treedesk {

namespace {
QString sizeText(UINT id) {
  // The local keeps the text alive while fromUtf16 copies it.
  const wstrclass::wstring w = TResLoader().w(id);
  return QString::fromUtf16(w.c_str());
}
}  // namespace

TSizeSetupForm::TSizeSetupForm(QWidget* parent) : QWidget(parent) {
  resize(241, 325);
  auto* layout = new QVBoxLayout(this);
  rgSizes = new QGroupBox(sizeText(10859), this);
  auto* group = new QVBoxLayout(rgSizes);
  rbSizeBiggest = new QRadioButton(sizeText(10874), rgSizes);
  rbSizeBig = new QRadioButton(sizeText(10870), rgSizes);
  rbSizeNormal = new QRadioButton(sizeText(10871), rgSizes);
  rbSizeSmall = new QRadioButton(sizeText(10872), rgSizes);
  for (QRadioButton* b : {rbSizeBiggest, rbSizeBig, rbSizeNormal, rbSizeSmall}) {
    group->addWidget(b);
    // Uses clicked, not toggled, so Check does not trigger the callback and one click gives one
    // call.
    connect(b, &QRadioButton::clicked, this, [this] {
      if (onChoice) onChoice();
    });
  }
  layout->addWidget(rgSizes);
  pnlTextLayout = new QLabel(sizeText(10860), this);
  pnlTextLayout->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlTextLayout->setAlignment(Qt::AlignCenter);
  pnlTextLayout->setMinimumHeight(60);
  layout->addWidget(pnlTextLayout);
  lblResolution = new QLabel(this);
  lblFontSize = new QLabel(this);
  layout->addWidget(lblResolution);
  layout->addWidget(lblFontSize);
  layout->addStretch();
}

void TSizeSetupForm::Check(SizeChoice choice) {
  switch (choice) {
    // Radio buttons with the same parent exclude each other, so checking one clears the rest.
    case SizeChoice::Biggest: rbSizeBiggest->setChecked(true); break;
    case SizeChoice::Big: rbSizeBig->setChecked(true); break;
    case SizeChoice::Normal: rbSizeNormal->setChecked(true); break;
    case SizeChoice::Small: rbSizeSmall->setChecked(true); break;
  }
}

void TSizeSetupForm::SetSampleFontSize(int pointSize) {
  // QFont needs a point size above zero.
  if (pointSize <= 0) return;
  QFont f = pnlTextLayout->font();
  f.setPointSize(pointSize);
  pnlTextLayout->setFont(f);
}

int TSizeSetupForm::SampleFontSize() const { return pnlTextLayout->font().pointSize(); }

}  // namespace treedesk
