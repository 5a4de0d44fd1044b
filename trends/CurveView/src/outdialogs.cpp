// The output dialogs of the trend chart control: page setup, output parameters, date/time formats, print preview
// and graph options, one instance each for the module.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "control.h"
#include "dialogs.h"
#include "init_var.h"
#include "output.h"
#include "qx/ui/messagebox.h"
#include "qxchart/drawing.h"
#include "qxfw/registry.h"
#include "qxfwui/waitcursor.h"

namespace curveview {

namespace {

// Texts by id over built-in captions; a missing one keeps the caption and is noted.
struct Texts {
  // Stays set once a lookup fails, so one Report after a batch of calls sends a single error
  // however many texts were absent.
  bool missing = false;
  QString Get(UINT id, const QString& builtIn) {
    QString t;
    if (LoadResText(id, t)) return t;
    missing = true;
    return builtIn;
  }
  // An item of a list refilled from its id: empty when missing (only with the library).
  QString Item(UINT id, const QString& builtIn) {
    // Without a library this returns before missing can be set, so built-in list items raise no
    // error.
    if (!ResLibrary()) return builtIn;
    QString t;
    if (LoadResText(id, t)) return t;
    missing = true;
    return QString();
  }
  // The static type of the pointer picks the overload. A label or group box passed as a plain
  // QWidget would get a window title instead of its visible text.
  void Set(QLabel* w, UINT id) { w->setText(Get(id, w->text())); }
  void Set(QAbstractButton* w, UINT id) { w->setText(Get(id, w->text())); }
  void Set(QGroupBox* w, UINT id) { w->setTitle(Get(id, w->title())); }
  void Set(QWidget* form, UINT id) { form->setWindowTitle(Get(id, form->windowTitle())); }
  // Call it once, after the last Get, Item or Set of the batch. An empty sink is accepted and the
  // error is then dropped.
  void Report(const TDetailedErrorSink& sink) const {
    if (missing && sink) sink(TRENDVIEW_ERROR_USUAL, 1083, GUID_NULL, true, 1084, CURVEVIEW_E_NOTEXT);
  }
};

QColor ToQColor(TColor c) { return qx::chart::toQColor(static_cast<COLORREF>(c)); }

// The palette combo with swatches.
void FillSwatches(QComboBox* combo) {
  FillColorCombo(combo);
  // Item i must be palette entry i: the colour handlers take the combo index straight as an index
  // into kPalette.
  for (int i = 0; i < combo->count(); ++i) {
    QPixmap swatch(24, 12);
    swatch.fill(ToQColor(kPalette[static_cast<size_t>(i)]));
    combo->setItemIcon(i, QIcon(swatch));
  }
}

// The item position is stored as the pen's Style by StyleChosen and read back as the current
// index, so the order of these names is part of the data and must not change.
void FillStyles(QComboBox* combo) {
  for (const char* s : {"psSolid", "psDash", "psDot", "psDashDot", "psDashDotDot"})
    combo->addItem(QString::fromLatin1(s));
}

void SampleLabel(QLabel* label, const TFont& font, TColor back) {
  qx::chart::LOGFONTA lf = font.LogFont();
  // The sign of Height is dropped and a zero becomes 1 before the font is made.
  label->setFont(qx::chart::makeQFont(lf, std::max(1, std::abs(font.Height))));
  // A label does not paint its Window colour by default; without the automatic fill the background
  // set below would not show.
  label->setAutoFillBackground(true);
  QPalette p = label->palette();
  p.setColor(QPalette::Window, ToQColor(back));
  p.setColor(QPalette::WindowText, ToQColor(font.Color));
  label->setPalette(p);
}

// A caption label whose text comes from that id when the texts are applied.
QLabel* Caption(QWidget* parent, const char* text, UINT id) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  // TfmGrOptions::ApplyTexts finds its captions by this property, so such a label needs no member
  // or object name. A label without the property keeps its text there.
  l->setProperty("TextId", id);
  return l;
}

QPushButton* Button(QWidget* parent, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
  // whichever has the focus. With this off, Enter goes to the button marked with setDefault.
  b->setAutoDefault(false);
  return b;
}

// Each is made on the first call of its Module function. DestroyOutputDialogs frees them, except
// the date/time dialog, which is freed by a routine that runs when the application object ends.
std::unique_ptr<TfmPageSetup> g_pageSetup;
std::unique_ptr<TfmOutputParams> g_outputParams;
std::unique_ptr<TfmPreview> g_preview;
std::unique_ptr<TfmGrOptions> g_grOptions;
std::unique_ptr<TfmDateTimeFmt> g_dateTimeFmt;

}  // namespace

// The box draws nothing itself: the owning dialog supplies OnPaint, and without it the widget just
// shows its background.
void TpreviewBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (OnPaint) OnPaint(this, painter);
}

// ---- Page setup ----

QString MarginText(int mm, const QString& unitCm) {
  // One decimal of a centimetre is exactly a millimetre, so nothing is lost: 15 becomes 1.5 and
  // -40 becomes -4.0. ParseMargin reads the same text back to the same number.
  QString number = QString::number(mm / 10.0, 'f', 1);
  // QString::number writes a point whatever the locale, so the user's decimal sign is put in
  // afterwards.
  number.replace(u'.', QLocale().decimalPoint());
  return number + u' ' + unitCm;
}

// Turns typed text into whole millimetres. A number without a unit counts as centimetres, anything
// after the unit is ignored, and text that is not a finite number gives 0 rather than an error.
int ParseMargin(const QString& text, const QString& unitCm, const QString& unitMm) {
  QString t = text;
  bool millimetres = false;
  if (t.contains(unitCm)) {
    t = t.left(t.indexOf(unitCm));
  } else if (t.contains(unitMm)) {
    t = t.left(t.indexOf(unitMm));
    millimetres = true;
  }
  t = t.trimmed();
  t.replace(u',', u'.');
  t.replace(QChar(0x2212), u'-');
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return 0;
  // The 0.01 pushes the value away from zero before the cut, so a binary fraction just below a
  // whole millimetre does not lose one: 2.3 cm becomes 2.31 * 10 = 23.1 and then 23.
  double mm = 0;
  if (millimetres)
    mm = v > 0 ? std::trunc(v + 0.01) : v < 0 ? std::trunc(v - 0.01) : 0;
  else
    mm = v > 0 ? std::trunc((v + 0.01) * 10) : v < 0 ? std::trunc((v - 0.01) * 10) : 0;
  // The same limits as the range of the margin spin boxes: 25 cm gives 250 and is cut to 200.
  return static_cast<int>(std::clamp(mm, -40.0, 200.0));
}

TfmPageSetup::TfmPageSetup(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmPageSetup"));
  setWindowTitle(QStringLiteral("Параметры страницы"));
  auto* grid = new QGridLayout(this);
  auto* margins = new QGroupBox(QStringLiteral(" Поля "), this);
  margins->setObjectName(QStringLiteral("gbMargins"));
  auto* mg = new QGridLayout(margins);
  // This order, top, bottom, left, right, is the margin index used throughout the dialog: by
  // edits, updowns, Margin, SetMargins and the text ids in ApplyTexts. Change it in all of them
  // together.
  const char* const names[] = {"Верхнее:", "Нижнее:", "Левое:", "Правое:"};
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(QString::fromUtf8(names[i]), margins);
    label->setObjectName(QStringLiteral("lbMargin%1").arg(i));
    edits[i] = new QLineEdit(margins);
    edits[i]->setProperty("Tag", i);
    updowns[i] = new QSpinBox(margins);
    updowns[i]->setRange(-40, 200);
    updowns[i]->setProperty("Tag", i);
    mg->addWidget(label, i, 0);
    mg->addWidget(edits[i], i, 1);
    mg->addWidget(updowns[i], i, 2);
    // editingFinished also comes when the field merely loses the focus. The modified flag is set
    // by typing and cleared by setText, so only text the user entered is parsed.
    connect(edits[i], &QLineEdit::editingFinished, this, [this, i] {
      if (edits[i]->isModified()) ParseEdit(i);
    });
    // The spin box holds the margin and the edit only shows it. The fit is computed at once with
    // no painter, so that Ok does not depend on a repaint having happened; the picture follows
    // with the update.
    connect(updowns[i], &QSpinBox::valueChanged, this, [this, i](int) {
      edits[i]->setText(MarginText(updowns[i]->value(), unitCm));
      DrawSample(nullptr);
      sampleBox->update();
    });
  }
  grid->addWidget(margins, 0, 0);
  auto* sample = new QGroupBox(QStringLiteral(" Образец "), this);
  sample->setObjectName(QStringLiteral("gbSample"));
  auto* sl = new QVBoxLayout(sample);
  sampleBox = new TpreviewBox(sample);
  sampleBox->setMinimumSize(160, 160);
  // Painting goes through DrawSample with a painter, which is the only path that renders the page
  // picture.
  sampleBox->OnPaint = [this](TpreviewBox*, QPainter& painter) { DrawSample(&painter); };
  sl->addWidget(sampleBox);
  grid->addWidget(sample, 0, 1, 2, 1);
  auto* paper = new QGroupBox(QStringLiteral(" Размер бумаги "), this);
  paper->setObjectName(QStringLiteral("gbPaper"));
  auto* pl = new QGridLayout(paper);
  auto* printerLabel = new QLabel(QStringLiteral("Принтер"), paper);
  printerLabel->setObjectName(QStringLiteral("lbPrinter"));
  cbPrinters = new QComboBox(paper);
  cbPaper = new QComboBox(paper);
  auto* widthLabel = new QLabel(QStringLiteral("Ширина"), paper);
  widthLabel->setObjectName(QStringLiteral("lbWidthCaption"));
  auto* heightLabel = new QLabel(QStringLiteral("Высота"), paper);
  heightLabel->setObjectName(QStringLiteral("lbHeightCaption"));
  lbWidth = new QLabel(paper);
  lbHeight = new QLabel(paper);
  pl->addWidget(printerLabel, 0, 0);
  pl->addWidget(cbPrinters, 0, 1);
  pl->addWidget(cbPaper, 1, 0, 1, 2);
  pl->addWidget(widthLabel, 2, 0);
  pl->addWidget(lbWidth, 2, 1);
  pl->addWidget(heightLabel, 3, 0);
  pl->addWidget(lbHeight, 3, 1);
  grid->addWidget(paper, 1, 0);
  auto* orientation = new QGroupBox(QStringLiteral("Ориентация"), this);
  orientation->setObjectName(QStringLiteral("rgOrientation"));
  auto* ol = new QHBoxLayout(orientation);
  rbPortrait = new QRadioButton(QStringLiteral("Книжная"), orientation);
  rbLandscape = new QRadioButton(QStringLiteral("Альбомная"), orientation);
  // Checked before the toggled handler is connected, so building the dialog does not ask for paper
  // metrics.
  rbPortrait->setChecked(true);
  ol->addWidget(rbPortrait);
  ol->addWidget(rbLandscape);
  grid->addWidget(orientation, 2, 0);
  auto* buttons = new QHBoxLayout;
  btOK = Button(this, "OK");
  btOK->setDefault(true);
  btCancel = Button(this, "Cancel");
  buttons->addStretch();
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  grid->addLayout(buttons, 3, 0, 1, 2);
  // activated comes from the user's choice only. PrinterChoice can therefore set both combos
  // itself without starting these handlers again.
  connect(cbPrinters, &QComboBox::activated, this, [this](int) { PrinterChoice(); });
  connect(cbPaper, &QComboBox::activated, this, [this](int) { PaperChoice(); });
  // The two radio buttons share a parent and exclude each other, so watching one covers both
  // directions. Turning the page changes the picture as well as the measures, hence the changed
  // mark.
  connect(rbPortrait, &QRadioButton::toggled, this, [this](bool) {
    metrics.changed = true;
    PaperChoice();
  });
  connect(btOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmPageSetup::ApplyTexts(const TDetailedErrorSink& sink) {
  Texts t;
  t.Set(static_cast<QWidget*>(this), 1198);
  t.Set(findChild<QGroupBox*>(QStringLiteral("gbMargins")), 1185);
  // Listed in the row order of the constructor's captions, which is why the ids are not ascending.
  const UINT ids[] = {1186, 1189, 1187, 1188};
  for (int i = 0; i < 4; ++i) t.Set(findChild<QLabel*>(QStringLiteral("lbMargin%1").arg(i)), ids[i]);
  t.Set(findChild<QGroupBox*>(QStringLiteral("gbSample")), 1190);
  t.Set(findChild<QGroupBox*>(QStringLiteral("gbPaper")), 1191);
  t.Set(findChild<QLabel*>(QStringLiteral("lbWidthCaption")), 1192);
  t.Set(findChild<QLabel*>(QStringLiteral("lbHeightCaption")), 1193);
  t.Set(findChild<QGroupBox*>(QStringLiteral("rgOrientation")), 1194);
  // These two are treated as items of a list: with a library loaded but the text absent, the
  // caption becomes empty instead of keeping the built-in word.
  rbPortrait->setText(t.Item(1196, rbPortrait->text()));
  rbLandscape->setText(t.Item(1197, rbLandscape->text()));
  t.Set(findChild<QLabel*>(QStringLiteral("lbPrinter")), 1195);
  t.Set(btOK, 1144);
  t.Set(btCancel, 1145);
  // The units are both written by MarginText and searched for by ParseMargin. Texts already in the
  // edits keep the former unit until they are rewritten, so apply the texts before calling
  // SetMargins.
  unitCm = t.Get(1254, unitCm);
  unitMm = t.Get(1255, unitMm);
  t.Report(sink);
}

// The arguments come as left, right, top, bottom and are rearranged to the row order. Neither the
// fit nor the sample is refreshed here; the next DrawSample picks up the new values.
void TfmPageSetup::SetMargins(int left, int right, int top, int bottom) {
  const int values[] = {top, bottom, left, right};
  for (int i = 0; i < 4; ++i) {
    // With signals on, each of the four values would compute a fit from a mixture of new and
    // former margins.
    QSignalBlocker block(updowns[i]);
    updowns[i]->setValue(values[i]);
    // Reads the value back from the spin box, so a margin outside the range is shown as it was
    // limited: 250 appears as 20.0 cm, not 25.0.
    edits[i]->setText(MarginText(updowns[i]->value(), unitCm));
    edits[i]->setModified(false);
  }
  metrics.changed = true;
}

// Index 0 is top, 1 bottom, 2 left and 3 right; the result is in millimetres. Text still being
// typed in the edit is not seen until it has been parsed.
int TfmPageSetup::Margin(int index) const { return updowns[index]->value(); }

// Passes the typed text through the spin box and back, so the field ends up in the standard form
// with the limits applied.
void TfmPageSetup::ParseEdit(int index) {
  const int mm = ParseMargin(edits[index]->text(), unitCm, unitMm);
  edits[index]->setModified(false);
  {
    // The handler of valueChanged would do the same refresh that follows below, so it is kept
    // quiet.
    QSignalBlocker block(updowns[index]);
    updowns[index]->setValue(mm);
  }
  // Done even when the number did not change, a case in which valueChanged would stay silent and
  // leave the raw text in the field.
  edits[index]->setText(MarginText(updowns[index]->value(), unitCm));
  DrawSample(nullptr);
  sampleBox->update();
}

// Refills the paper list for the chosen printer, then takes over the paper and orientation
// reported for it, and ends in PaperChoice, which updates the measures and the sample.
void TfmPageSetup::PrinterChoice() {
  cbPaper->clear();
  TPrinter* printer = Printer();
  // A choice outside the printer list, including no choice at all, falls back to the printer
  // object's current one.
  if (cbPrinters->currentIndex() < 0 || cbPrinters->currentIndex() >= printer->Printers().size())
    cbPrinters->setCurrentIndex(printer->PrinterIndex());
  const int index = cbPrinters->currentIndex();
  if (index >= 0 && index < printer->Printers().size())
    for (const qx::chart::PrinterPaper& p : qx::chart::printerPapers(printer->Printers()[index]))
      cbPaper->addItem(p.name, static_cast<int>(p.id));
  // The result of GetPrinterPaper is not looked at, so these starting values hold wherever it
  // writes nothing. Orientation 1 is portrait and 2 is landscape.
  int paper = 9, orientation = rbPortrait->isChecked() ? 1 : 2;
  GetPrinterPaper(index, &paper, &orientation);
  // Papers are matched by the id stored with each item, not by position. An unlisted id selects
  // the first paper, and an empty list selects none.
  const int at = cbPaper->findData(paper);
  cbPaper->setCurrentIndex(at >= 0 ? at : (cbPaper->count() > 0 ? 0 : -1));
  {
    // Otherwise the toggled handler would run PaperChoice here and then again below.
    QSignalBlocker a(rbPortrait), b(rbLandscape);
    (orientation == 1 ? rbPortrait : rbLandscape)->setChecked(true);
  }
  PaperChoice();
}

void TfmPageSetup::PaperChoice() {
  lbWidth->clear();
  lbHeight->clear();
  // Marked invalid first and set again only when the metrics were read. With no paper chosen or a
  // failed query the labels stay empty and the former sizes are not taken as current.
  metrics.metricsValid = false;
  fits = false;
  if (cbPaper->currentIndex() >= 0) {
    double w = 0, h = 0, pw = 0, ph = 0;
    int ox = 0, oy = 0;
    if (GetPaperMetrics(cbPrinters->currentIndex(), cbPaper->currentData().toInt(), rbPortrait->isChecked() ? 1 : 2,
                        &w, &h, &pw, &ph, &ox, &oy)) {
      metrics.metricsValid = true;
      metrics.printableWidth = w;
      metrics.printableHeight = h;
      metrics.paperWidth = pw;
      metrics.paperHeight = ph;
      metrics.offsetX = ox;
      metrics.offsetY = oy;
      // Only the label is rounded to whole millimetres; metrics keep the exact size for the
      // drawing.
      lbWidth->setText(QString::number(pw, 'f', 0) + u' ' + unitMm);
      lbHeight->setText(QString::number(ph, 'f', 0) + u' ' + unitMm);
    }
  }
  DrawSample(nullptr);
  sampleBox->update();
}

// Works in two ways: with a painter it draws the page sample, without one it only finds out
// whether the margins fit the paper. Both collect the margins anew and store the outcome in fits,
// which Ok reads.
void TfmPageSetup::DrawSample(QPainter* painter) {
  std::unique_ptr<TWaitCursor> wait;
  // The wait cursor is shown only when a changed picture is about to be painted. The pointer's
  // destructor ends it on leaving the method.
  if (painter && metrics.changed) wait = std::make_unique<TWaitCursor>();
  metrics.border = 4;
  metrics.left = Margin(2);
  metrics.right = Margin(3);
  metrics.top = Margin(0);
  metrics.bottom = Margin(1);
  // The background goes over with red in the lowest byte and blue in the third: red 1, green 2,
  // blue 3 become 0x030201.
  const QColor c = sampleBox->palette().color(QPalette::Window);
  // Without a painter only the fit is wanted: the picture is not rendered for it.
  fits = DrawPageSample(sampleBox->size(), static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16)), metrics,
                        painter ? renderPage : TRenderPage(), painter);
  // A pass for the fit alone leaves the mark standing, so the paint that follows still sees that
  // the picture changed.
  if (painter) metrics.changed = false;
}

void TfmPageSetup::Ok() {
  if (!fits) {
    const QString text = ResTextOr(63, QStringLiteral("Изображение выходит за края бумаги.\nВ случае закрытия диалога "
                                                      "параметры не будут приняты.\nВернуться к настройке параметров "
                                                      "страницы ?"));
    // OK in this question means going back to the settings. The other answer closes the dialog,
    // still as accepted, so a caller has to look at fits to tell the two outcomes apart.
    if (TextMessageBox(this, windowTitle(), text, MB_OKCANCEL | MB_ICONWARNING) == IDOK)
      return;
  }
  accept();
}

// ---- Output parameters ----

TfmOutputParams::TfmOutputParams(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmOutputParams"));
  // The starting comment font, black Arial of size 9. Prepare copies it to the working font, and
  // only Ok puts a changed one back.
  commentFont.Name = "Arial";
  commentFont.SetSize(9);
  commentFont.Color = 0;
  auto* layout = new QVBoxLayout(this);
  auto* caption = new QLabel(QStringLiteral("Комментарии"), this);
  caption->setObjectName(QStringLiteral("lbComment"));
  layout->addWidget(caption);
  meComment = new QPlainTextEdit(this);
  meComment->setLineWrapMode(QPlainTextEdit::NoWrap);
  meComment->clear();
  layout->addWidget(meComment);
  rgGraphParams = new QGroupBox(QStringLiteral(" Параметры отображения графиков "), this);
  auto* rl = new QHBoxLayout(rgGraphParams);
  rbScreen = new QRadioButton(QStringLiteral("Экран"), rgGraphParams);
  rbPrinter = new QRadioButton(QStringLiteral("Принтер"), rgGraphParams);
  rbScreen->setChecked(true);
  rl->addWidget(rbScreen);
  rl->addWidget(rbPrinter);
  layout->addWidget(rgGraphParams);
  auto* text = new QGroupBox(QStringLiteral(" Параметры отображения текста "), this);
  text->setObjectName(QStringLiteral("gbText"));
  auto* tl = new QHBoxLayout(text);
  lbCommentFont = new QLabel(QStringLiteral("  Комментарии"), text);
  auto* colourLabel = new QLabel(QStringLiteral("Цвет фона"), text);
  colourLabel->setObjectName(QStringLiteral("lbBkColor"));
  cbBkColor = new QComboBox(text);
  FillSwatches(cbBkColor);
  btFont = Button(text, "Шрифт");
  tl->addWidget(lbCommentFont, 1);
  tl->addWidget(colourLabel);
  tl->addWidget(cbBkColor);
  tl->addWidget(btFont);
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout;
  btOK = Button(this, "OK");
  btOK->setDefault(true);
  btCancel = Button(this, "Cancel");
  buttons->addStretch();
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  layout->addLayout(buttons);
  // Only the user's choice runs ChooseColour. When Prepare sets the combo, a stored colour is not
  // replaced by a palette entry.
  connect(cbBkColor, &QComboBox::activated, this, [this](int i) { ChooseColour(i); });
  connect(btFont, &QPushButton::clicked, this, [this] { ChooseFont(); });
  connect(btOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmOutputParams::ApplyTexts(const TDetailedErrorSink& sink) {
  Texts t;
  t.Set(findChild<QLabel*>(QStringLiteral("lbComment")), 1170);
  t.Set(rgGraphParams, 1171);
  rbScreen->setText(t.Item(1178, rbScreen->text()));
  rbPrinter->setText(t.Item(1179, rbPrinter->text()));
  t.Set(findChild<QGroupBox*>(QStringLiteral("gbText")), 1172);
  t.Set(lbCommentFont, 1173);
  t.Set(findChild<QLabel*>(QStringLiteral("lbBkColor")), 1174);
  t.Set(btFont, 1175);
  t.Set(btOK, 1176);
  t.Set(btCancel, 1177);
  t.Report(sink);
}

// Call this before each showing. The font and colour are edited in working copies, so Cancel needs
// no undo: the next Prepare simply copies the accepted values again.
void TfmOutputParams::Prepare() {
  workFont = commentFont;
  workColor = commentBackColor;
  cbBkColor->setCurrentIndex(PaletteIndex(workColor));
  SampleLabel(lbCommentFont, workFont, workColor);
}

void TfmOutputParams::ChooseColour(int index) {
  // A combo with nothing selected has index -1, which would run outside the palette.
  if (index < 0 || index >= static_cast<int>(kPalette.size())) return;
  workColor = kPalette[static_cast<size_t>(index)];
  SampleLabel(lbCommentFont, workFont, workColor);
}

void TfmOutputParams::ChooseFont() {
  qx::chart::LOGFONTA lf = workFont.LogFont();
  COLORREF colour = static_cast<COLORREF>(workFont.Color);
  // The dialog works on local copies of the font and colour, so a cancelled choice leaves the
  // working font as it was.
  if (!qx::chart::chartDialogs().fontDialog(lf, colour, this)) return;
  workFont.Name = lf.lfFaceName;
  workFont.Height = lf.lfHeight;
  // The style has only one bold bit: a weight of 700 or more sets it, while 600 counts as normal,
  // and the exact weight is not kept.
  workFont.Style = static_cast<uint8_t>((lf.lfWeight >= 700 ? fsBold : 0) | (lf.lfItalic ? fsItalic : 0) |
                                        (lf.lfUnderline ? fsUnderline : 0) | (lf.lfStrikeOut ? fsStrikeOut : 0));
  workFont.Color = static_cast<TColor>(colour);
  SampleLabel(lbCommentFont, workFont, workColor);
}

void TfmOutputParams::Ok() {
  commentFont = workFont;
  commentBackColor = workColor;
  accept();
}

// Splitting an empty text would give one empty line, so it is answered with an empty list. A line
// break at the end does count: "a" followed by a break gives two entries, the second empty.
QStringList TfmOutputParams::Comment() const {
  const QString text = meComment->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// ---- Date/time formats ----

TfmDateTimeFmt::TfmDateTimeFmt(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmDateTimeFmt"));
  setWindowTitle(QStringLiteral("Форматы отображения даты / времени"));
  auto* layout = new QVBoxLayout(this);
  // Texts are taken while the dialog is built, and this object is not reported: a missing text
  // leaves the built-in caption without an error.
  Texts t;
  // Builds one box with a format combo and a separator combo, stores both through the pointers,
  // and returns the grid so that the caller can add rows below them.
  auto group = [&](const char* title, UINT titleId, QComboBox** format, QComboBox** separator, UINT lastId,
                   const std::vector<std::pair<int, QString>>& list, QChar from, const QString& by) {
    auto* g = new QGroupBox(t.Get(titleId, QString::fromUtf8(title)), this);
    auto* gl = new QGridLayout(g);
    gl->addWidget(new QLabel(t.Get(1234, QStringLiteral("Формат")), g), 0, 0);
    gl->addWidget(new QLabel(t.Get(1235, QStringLiteral("Разделитель")), g), 0, 1);
    *format = new QComboBox(g);
    *separator = new QComboBox(g);
    for (const auto& [id, pattern] : list) {
      // Patterns stop at the entry numbered kNoPattern, and one last item with its own text is
      // added after them. The list must therefore be in id order with that entry at the end, or
      // combo indexes would not match pattern ids.
      if (id >= kNoPattern) break;
      QString shown = pattern;
      // The system separator is put in for display only. The pattern itself is later built from
      // the combo indexes, not from this text.
      shown.replace(from, by);
      (*format)->addItem(shown);
    }
    (*format)->addItem(t.Get(lastId, list.back().second));
    for (const auto& [id, s] : SeparatorList())
      (*separator)->addItem(id == 0 ? t.Get(1240, s) : id == 1 ? t.Get(1241, s) : s);
    gl->addWidget(*format, 1, 0);
    gl->addWidget(*separator, 1, 1);
    layout->addWidget(g);
    return gl;
  };
  group(" Дата ", 1232, &cbDateFmt, &cbDateSeparator, 1238, DateFormatList(), u'.', SystemDateSeparator());
  QGridLayout* time =
      group(" Время ", 1233, &cbTimeFmt, &cbTimeSeparator, 1239, TimeFormatList(), u':', SystemTimeSeparator());
  chShowMS = new QCheckBox(t.Get(1237, QStringLiteral("Показывать мс")), this);
  // The two combos take rows 0 and 1 of the time box, so the milliseconds switch goes into row 2.
  time->addWidget(chShowMS, 2, 0);
  pnPattern = new QLabel(this);
  pnPattern->setFrameShape(QFrame::Panel);
  layout->addWidget(pnPattern);
  auto* buttons = new QHBoxLayout;
  auto* ok = Button(this, "OK");
  ok->setDefault(true);
  auto* cancel = Button(this, "Cancel");
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  setWindowTitle(t.Get(1236, windowTitle()));
  // Connected only after everything is filled. Adding the first item changes a combo's current
  // index, and UpdateSample would then run while the other combos and the sample label did not
  // exist yet.
  for (QComboBox* c : {cbDateFmt, cbDateSeparator, cbTimeFmt, cbTimeSeparator})
    connect(c, &QComboBox::currentIndexChanged, this, [this](int) { UpdateSample(); });
  connect(chShowMS, &QCheckBox::toggled, this, [this](bool) { UpdateSample(); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Indexes outside the lists are limited to the nearest valid entry, so stored values cannot leave
// a combo without a choice. The last format index, kNoPattern, is allowed.
void TfmDateTimeFmt::SetIndexes(int date, int dateSeparator, int time, int timeSeparator, bool showMs) {
  cbDateFmt->setCurrentIndex(std::clamp(date, 0, kNoPattern));
  cbDateSeparator->setCurrentIndex(std::clamp(dateSeparator, 0, kSeparatorCount - 1));
  cbTimeFmt->setCurrentIndex(std::clamp(time, 0, kNoPattern));
  cbTimeSeparator->setCurrentIndex(std::clamp(timeSeparator, 0, kSeparatorCount - 1));
  chShowMS->setChecked(showMs);
  // Setting an index that is already current sends no signal, so the sample is refreshed
  // explicitly.
  UpdateSample();
}

void TfmDateTimeFmt::UpdateSample() {
  const QString date = DateFormatPattern(cbDateFmt->currentIndex(), cbDateSeparator->currentIndex());
  const QString time = TimeFormatPattern(cbTimeFmt->currentIndex(), cbTimeSeparator->currentIndex());
  // A fixed moment, 1 January 1980 at 00:05:30.133: 5 * 60 + 30.133 = 330.133 seconds as a
  // fraction of a day. Its single-digit parts show leading zeros, and the last three digits show
  // the effect of the milliseconds switch.
  const double moment = EncodeDate(1980, 1, 1) + (5 * 60 + 30.133) / 86400.0;
  pnPattern->setText(FormatArgumentDateTime(moment, date, time, chShowMS->isChecked()));
}

// ---- Print preview ----

TfmPreview::TfmPreview(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmPreview"));
  setWindowTitle(QStringLiteral("Предварительный просмотр"));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
  resize(610, 466);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QToolBar(this);
  bar->setObjectName(QStringLiteral("tbPreview"));
  pmSizes = new QMenu(this);
  // The position in this list is the zoom index. SetZoom's limits, the factors in LayoutPage and
  // the two captions set in Prepare rely on the same order.
  const char* const sizes[] = {"Вся страница", "По ширине страницы", "200%", "150%", "100%", "75%", "50%", "25%"};
  for (int i = 0; i < 8; ++i) {
    QAction* a = pmSizes->addAction(QString::fromUtf8(sizes[i]));
    a->setProperty("Tag", i);
    connect(a, &QAction::triggered, this, [this, i] { SetZoom(i); });
  }
  btSize = new QToolButton(bar);
  btSize->setMenu(pmSizes);
  btSize->setPopupMode(QToolButton::InstantPopup);
  btSize->setText(pmSizes->actions()[0]->text());
  btPrint = new QToolButton(bar);
  btPrint->setText(QStringLiteral("Печать"));
  btClose = new QToolButton(bar);
  btClose->setText(QStringLiteral("Закрыть"));
  bar->addWidget(btSize);
  bar->addWidget(btPrint);
  bar->addWidget(btClose);
  layout->addWidget(bar);
  sbView = new QScrollArea(this);
  sbView->setObjectName(QStringLiteral("sbView"));
  sbView->horizontalScrollBar()->setSingleStep(50);
  sbView->verticalScrollBar()->setSingleStep(50);
  // While the area is resizable it stretches the page box to the viewport, which is how the
  // whole-page zoom works without any size being computed here.
  sbView->setWidgetResizable(true);
  // Made without a parent because setWidget below hands its ownership to the scroll area.
  pageBox = new TpreviewBox;
  pageBox->OnPaint = [this](TpreviewBox*, QPainter& painter) { PaintPage(painter); };
  sbView->setWidget(pageBox);
  layout->addWidget(sbView, 1);
  // The zoom to page width depends on the viewport, whose size can change apart from the dialog's,
  // so its resize events are watched directly.
  sbView->viewport()->installEventFilter(this);
  connect(btPrint, &QToolButton::clicked, this, [this] {
    if (printAction) printAction();
  });
  connect(btClose, &QToolButton::clicked, this, &QDialog::reject);
}

// Keeps the pointer and not a copy: the parameters must stay alive until Showing has read the
// margins from them. Call it before Showing, which also copies a menu caption set here to the size
// button.
void TfmPreview::Prepare(const TprintParams* params, const TDetailedErrorSink& sink) {
  printParams = params;
  Texts t;
  // Only the two worded sizes have a text id; the percentages need none.
  pmSizes->actions()[0]->setText(t.Get(1199, pmSizes->actions()[0]->text()));
  pmSizes->actions()[1]->setText(t.Get(1200, pmSizes->actions()[1]->text()));
  t.Set(btPrint, 92);
  t.Set(static_cast<QWidget*>(this), 61);
  t.Set(btClose, 1222);
  t.Report(sink);
}

// Reads the current printer's paper and the margins, turns the paper size into screen pixels and
// lays the page out. Run it before each display, since printer, paper or margins may differ from
// the last time.
void TfmPreview::Showing() {
  if (!printParams) return;
  btPrint->setEnabled(static_cast<bool>(printAction));
  metrics.metricsValid = false;
  const int index = Printer()->PrinterIndex();
  int paper = 9, orientation = 1;
  double w = 0, h = 0, pw = 0, ph = 0;
  int ox = 0, oy = 0;
  // Both queries must succeed. Otherwise the metrics stay invalid and LayoutPage falls back to the
  // stretched page whatever zoom is chosen.
  if (GetPrinterPaper(index, &paper, &orientation) &&
      GetPaperMetrics(index, paper, orientation, &w, &h, &pw, &ph, &ox, &oy)) {
    metrics.paperWidth = std::trunc(pw);
    metrics.paperHeight = std::trunc(ph);
    metrics.printableWidth = w;
    metrics.printableHeight = h;
    metrics.offsetX = ox;
    metrics.offsetY = oy;
    metrics.left = printParams->marginLeft;
    metrics.right = printParams->marginRight;
    metrics.top = printParams->marginTop;
    metrics.bottom = printParams->marginBottom;
    // At least 1, because both are divisors below.
    const int dpiX = std::max(1, logicalDpiX()), dpiY = std::max(1, logicalDpiY());
    // 25.4 / dpi is the size of a pixel in millimetres: at 96 dpi a paper 210 mm wide gives 793.7,
    // cut to 793 pixels, and a height of 297 mm gives 1122.
    paperWidthPx = std::trunc(metrics.paperWidth / (25.4 / dpiX));
    paperHeightPx = std::trunc(metrics.paperHeight / (25.4 / dpiY));
    // A zero width would be a divisor in the page-width zoom, so such a paper counts as having no
    // metrics.
    metrics.metricsValid = paperWidthPx > 0 && paperHeightPx > 0;
  }
  LayoutPage();
  // Set after the layout, which marks a change only when the size or mode differs. New margins or
  // a new picture can arrive with the page box unchanged.
  metrics.changed = true;
  btSize->setText(pmSizes->actions()[zoomIndex_]->text());
}

// The caption is set even for the zoom already in force, but the layout is skipped then. Indexes
// outside the eight menu entries are ignored.
void TfmPreview::SetZoom(int index) {
  if (index < 0 || index > 7) return;
  btSize->setText(pmSizes->actions()[index]->text());
  if (index == zoomIndex_) return;
  zoomIndex_ = index;
  LayoutPage();
}

// Gives the page box its size for the current zoom. Whole-page zoom, or missing metrics, leaves
// the size to the scroll area; the other zooms switch that off and set it here.
void TfmPreview::LayoutPage() {
  ++layouts_;
  constexpr int kBorder = 4;
  const QSize before = pageBox->size();
  const bool wasResizable = sbView->widgetResizable();
  if (zoomIndex_ == 0 || !metrics.metricsValid) {
    sbView->setWidgetResizable(true);
  } else {
    sbView->setWidgetResizable(false);
    if (zoomIndex_ == 1) {
      const int w = sbView->viewport()->width();
      // The border is taken off the width, the height follows the paper's proportions, and the
      // border is added again. With a viewport of 600 and a paper of 793 x 1122: 1122 * 592 / 793
      // = 837, plus 8 is 845. Multiplying first keeps the integer division exact enough.
      const int h = 2 * kBorder + static_cast<int>(paperHeightPx) * (w - 2 * kBorder) / static_cast<int>(paperWidthPx);
      pageBox->resize(w, h);
    } else {
      // Indexed by zoom, so the first two entries only hold the places of the modes handled above.
      // At 50% a paper of 793 x 1122 gives a box of 404 x 569 with the borders.
      const double factors[] = {1, 1, 2.0, 1.5, 1.0, 0.75, 0.5, 0.25};
      const double f = factors[zoomIndex_];
      pageBox->resize(static_cast<int>(f * paperWidthPx + 2 * kBorder),
                      static_cast<int>(f * paperHeightPx + 2 * kBorder));
    }
  }
  // A pure repaint keeps the mark as it was; only a different size or a switch of mode calls for a
  // new picture.
  if (before != pageBox->size() || wasResizable != sbView->widgetResizable()) metrics.changed = true;
  pageBox->update();
}

// Draws the page with the metrics gathered by Showing. The wait cursor appears only for a changed
// picture, and the mark is cleared afterwards so that scrolling and uncovering do not bring it up
// again.
void TfmPreview::PaintPage(QPainter& painter) {
  std::unique_ptr<TWaitCursor> wait;
  if (metrics.changed) wait = std::make_unique<TWaitCursor>();
  metrics.border = 4;
  const QColor c = pageBox->palette().color(QPalette::Window);
  DrawPageSample(pageBox->size(), static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16)), metrics,
                 renderPage, &painter);
  metrics.changed = false;
}

bool TfmPreview::eventFilter(QObject* watched, QEvent* event) {
  // Only the page-width zoom needs this: whole page is stretched by the scroll area, and the
  // percentage sizes do not depend on the viewport.
  if (watched == sbView->viewport() && event->type() == QEvent::Resize && zoomIndex_ == 1) LayoutPage();
  // The event is passed on and not swallowed, so the scroll area still handles its own resize.
  return QDialog::eventFilter(watched, event);
}

// ---- Graph options ----

TfmGrOptions::TfmGrOptions(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmGrOptions"));
  setWindowTitle(QStringLiteral("Настройка картинки"));
  resize(493, 270);
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QToolBar(this);
  pmDestSel = new QMenu(this);
  QAction* toScreen = pmDestSel->addAction(QStringLiteral("экран"));
  toScreen->setProperty("Tag", 0);
  QAction* toPrinter = pmDestSel->addAction(QStringLiteral("принтер"));
  toPrinter->setProperty("Tag", 1);
  connect(toScreen, &QAction::triggered, this, [this] { SetTarget(0); });
  connect(toPrinter, &QAction::triggered, this, [this] { SetTarget(1); });
  btTarget = new QToolButton(bar);
  btTarget->setText(QStringLiteral("приемник"));
  btTarget->setToolTip(QStringLiteral("параметры для ..."));
  btTarget->setMenu(pmDestSel);
  btTarget->setPopupMode(QToolButton::InstantPopup);
  btSave = new QToolButton(bar);
  btSave->setText(QStringLiteral("сохранить"));
  btSave->setToolTip(QStringLiteral("сохранить параметры"));
  btLoad = new QToolButton(bar);
  btLoad->setText(QStringLiteral("загрузить"));
  for (QToolButton* b : {btTarget, btSave, btLoad}) bar->addWidget(b);
  layout->addWidget(bar);
  optPages = new QTabWidget(this);
  layout->addWidget(optPages, 1);

  // Row numbers of these lists are the case numbers in PictItem, AxeItem and LabelItem, so items
  // may not be reordered without changing those methods.
  auto list = [](QWidget* parent, std::initializer_list<const char*> items) {
    auto* l = new QListWidget(parent);
    for (const char* i : items) l->addItem(QString::fromUtf8(i));
    return l;
  };
  // Picture.
  auto* pict = new QWidget;
  auto* pg = new QGridLayout(pict);
  lbPictItems = list(pict, {"фон", "рамка", "линии аппроксимации", "линии прогноза", "линии уставок", "линии графиков",
                            "линия активного графика"});
  cbPictColor = new QComboBox(pict);
  FillSwatches(cbPictColor);
  cbPictStyle = new QComboBox(pict);
  FillStyles(cbPictStyle);
  udPictLineWidth = new QSpinBox(pict);
  // The lower limit is only a start: PictItem raises it to 2 for the row of the level lines and
  // sets it back to 1 for the others.
  udPictLineWidth->setRange(1, 6);
  chShowGrid = new QCheckBox(QStringLiteral("отображать сетку"), pict);
  pg->addWidget(lbPictItems, 0, 0, 4, 1);
  pg->addWidget(Caption(pict, "цвет", 27), 0, 1);
  pg->addWidget(cbPictColor, 0, 2);
  pg->addWidget(Caption(pict, "стиль линии", 29), 1, 1);
  pg->addWidget(cbPictStyle, 1, 2);
  pg->addWidget(Caption(pict, "толщина", 30), 2, 1);
  pg->addWidget(udPictLineWidth, 2, 2);
  pg->addWidget(chShowGrid, 3, 1, 1, 2);
  optPages->addTab(pict, QStringLiteral("Картинка"));
  // Axes.
  auto* axes = new QWidget;
  auto* ag = new QGridLayout(axes);
  lbAxeItems = list(axes, {"линии осей", "шрифт надписей"});
  cbAxeColor = new QComboBox(axes);
  FillSwatches(cbAxeColor);
  udAxeFontSize = new QSpinBox(axes);
  udAxeFontSize->setRange(5, 20);
  lbAxeFont = new QLabel(QStringLiteral(" 0,123456789 мм/c"), axes);
  ag->addWidget(lbAxeItems, 0, 0, 3, 1);
  ag->addWidget(Caption(axes, "цвет", 27), 0, 1);
  ag->addWidget(cbAxeColor, 0, 2);
  ag->addWidget(Caption(axes, "размер шрифта", 28), 1, 1);
  ag->addWidget(udAxeFontSize, 1, 2);
  ag->addWidget(lbAxeFont, 2, 1, 1, 2);
  optPages->addTab(axes, QStringLiteral("Оси"));
  // Graphs.
  auto* graphs = new QWidget;
  auto* gg = new QHBoxLayout(graphs);
  lbGraphs = new QListWidget(graphs);
  lbGraphs->setFont(QFont(qx::chart::drawnFace("Arial")));
  gbGraph = new QGroupBox(graphs);
  auto* gl = new QVBoxLayout(gbGraph);
  btGrColor = Button(gbGraph, "цвет линиии");
  cbGrStyle = new QComboBox(gbGraph);
  FillStyles(cbGrStyle);
  gl->addWidget(btGrColor);
  gl->addWidget(Caption(gbGraph, "стиль линии", 29));
  gl->addWidget(cbGrStyle);
  gg->addWidget(lbGraphs);
  gg->addWidget(gbGraph);
  optPages->addTab(graphs, QStringLiteral("Графики"));
  // Labels.
  auto* labels = new QWidget;
  auto* lg = new QVBoxLayout(labels);
  cbLabelType = new QComboBox(labels);
  cbLabelType->addItems({QStringLiteral("ручные"), QStringLiteral("автоматические")});
  gbLabels = new QGroupBox(labels);
  auto* lbl = new QGridLayout(gbLabels);
  lbLabelItems = list(gbLabels, {"фон", "шрифт", "риска", "данные", "дата/время"});
  cbLabelColor = new QComboBox(gbLabels);
  FillSwatches(cbLabelColor);
  chLabelBkTransparent = new QCheckBox(QStringLiteral("прозрачный"), gbLabels);
  udLabelFontSize = new QSpinBox(gbLabels);
  udLabelFontSize->setRange(5, 20);
  udLabelNumCnt = new QSpinBox(gbLabels);
  udLabelNumCnt->setRange(1, 8);
  btLabelDateTimeFormat = Button(gbLabels, "формат даты/времени");
  lbLabelFont = new QLabel(gbLabels);
  lbl->addWidget(lbLabelItems, 0, 0, 6, 1);
  lbl->addWidget(Caption(gbLabels, "цвет", 27), 0, 1);
  lbl->addWidget(cbLabelColor, 0, 2);
  lbl->addWidget(chLabelBkTransparent, 1, 1, 1, 2);
  lbl->addWidget(Caption(gbLabels, "размер шрифта", 28), 2, 1);
  lbl->addWidget(udLabelFontSize, 2, 2);
  lbl->addWidget(Caption(gbLabels, "число цифр данных", 43), 3, 1);
  lbl->addWidget(udLabelNumCnt, 3, 2);
  lbl->addWidget(btLabelDateTimeFormat, 4, 1, 1, 2);
  lbl->addWidget(lbLabelFont, 5, 1, 1, 2);
  lg->addWidget(cbLabelType);
  lg->addWidget(gbLabels, 1);
  optPages->addTab(labels, QStringLiteral("Метки"));

  auto* buttons = new QHBoxLayout;
  btOK = Button(this, "OK");
  btOK->setDefault(true);
  btCancel = Button(this, "Cancel");
  buttons->addStretch();
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  layout->addLayout(buttons);

  // Rows are also selected by the item methods themselves. The updating_ flag keeps such a change
  // from entering the same method again.
  connect(lbPictItems, &QListWidget::currentRowChanged, this, [this](int i) {
    if (!updating_) PictItem(i);
  });
  connect(lbAxeItems, &QListWidget::currentRowChanged, this, [this](int i) {
    if (!updating_) AxeItem(i);
  });
  connect(lbGraphs, &QListWidget::currentRowChanged, this, [this](int i) {
    if (!updating_) GraphItem(i);
  });
  connect(lbLabelItems, &QListWidget::currentRowChanged, this, [this](int i) {
    if (!updating_) LabelItem(i);
  });
  connect(cbLabelType, &QComboBox::activated, this, [this](int i) { LabelType(i); });
  // The colour combos share one handler, which does not ask which one was used. The value to
  // change is found through the edited pointers that the current page's item method has set.
  for (QComboBox* c : {cbPictColor, cbAxeColor, cbLabelColor})
    connect(c, &QComboBox::activated, this, [this](int i) { ColourChosen(i); });
  for (QComboBox* c : {cbPictStyle, cbGrStyle})
    connect(c, &QComboBox::activated, this, [this](int i) { StyleChosen(i); });
  for (QSpinBox* s : {udPictLineWidth, udAxeFontSize, udLabelFontSize, udLabelNumCnt})
    connect(s, &QSpinBox::valueChanged, this, [this](int v) {
      if (!updating_) UpDown(v);
    });
  // Written straight to the attributes being edited, since the grid switch belongs to the page and
  // not to a list row.
  connect(chShowGrid, &QCheckBox::toggled, this, [this](bool on) {
    if (!updating_) edited->showGrid = on;
  });
  connect(chLabelBkTransparent, &QCheckBox::toggled, this, [this](bool on) {
    // editedFlag is set only while the background row of the labels is selected.
    if (!updating_ && editedFlag) *editedFlag = on;
    if (!updating_) lbLabelFont->setText(LabelSample());
  });
  // Connected after the tabs were added: the first addTab changes the current page and would run
  // RefreshPage before there are attributes to show.
  connect(optPages, &QTabWidget::currentChanged, this, [this](int) { RefreshPage(); });
  connect(btGrColor, &QPushButton::clicked, this, [this] { GraphColour(); });
  connect(btLabelDateTimeFormat, &QPushButton::clicked, this, [this] { DateTimeFormat(); });
  connect(btSave, &QToolButton::clicked, this, [this] { Save(); });
  connect(btLoad, &QToolButton::clicked, this, [this] { Load(); });
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Rows count from 0 and the displayed graph numbers from 1; row n - 1 stands for graphs[n - 1].
  for (int n = 1; n <= kGraphAttrCount; ++n) lbGraphs->addItem(QStringLiteral("тренд %1").arg(n));
}

// Replaces the built-in captions by the library's. An exception on the way is turned into an error
// for the sink, and the captions set up to that point stay.
void TfmGrOptions::ApplyTexts(const TDetailedErrorSink& sink) {
  try {
    Texts t;
    t.Set(static_cast<QWidget*>(this), 1);
    const UINT pages[] = {11, 12, 13, 14};
    for (int i = 0; i < 4; ++i) optPages->setTabText(i, t.Get(pages[i], optPages->tabText(i)));
    t.Set(btSave, 4);
    btSave->setToolTip(t.Get(7, btSave->toolTip()));
    t.Set(btLoad, 3);
    btLoad->setToolTip(t.Get(6, btLoad->toolTip()));
    btTarget->setToolTip(t.Get(9, btTarget->toolTip()));
    pmDestSel->actions()[0]->setText(t.Get(10, pmDestSel->actions()[0]->text()));
    pmDestSel->actions()[1]->setText(t.Get(8, pmDestSel->actions()[1]->text()));
    t.Set(btOK, 1144);
    t.Set(btCancel, 1145);
    t.Set(btGrColor, 27);
    // Covers the captions made by Caption on all pages. The sample labels have no TextId and are
    // passed over.
    for (QLabel* l : findChildren<QLabel*>())
      if (l->property("TextId").isValid()) t.Set(l, l->property("TextId").toUInt());
    t.Set(chShowGrid, 31);
    t.Set(btLabelDateTimeFormat, 44);
    t.Set(chLabelBkTransparent, 45);
    // List items have consecutive ids from the first one: the seven picture rows use 16 to 22, the
    // axis rows 32 and 33, the label rows 34 to 38. A new row needs its id in that sequence.
    auto refill = [&](QListWidget* l, UINT first) {
      for (int i = 0; i < l->count(); ++i)
        l->item(i)->setText(t.Item(first + static_cast<UINT>(i), l->item(i)->text()));
    };
    refill(lbPictItems, 16);
    refill(lbAxeItems, 32);
    refill(lbLabelItems, 34);
    for (int i = 0; i < cbLabelType->count(); ++i)
      cbLabelType->setItemText(i, t.Item(40 + static_cast<UINT>(i), cbLabelType->itemText(i)));
    const QString prefix = t.Get(46, QStringLiteral("тренд"));
    for (int n = 1; n <= kGraphAttrCount; ++n) lbGraphs->item(n - 1)->setText(prefix + u' ' + QString::number(n));
    t.Report(sink);
  } catch (...) {
    if (sink) sink(TRENDVIEW_ERROR_USUAL, 1083, GUID_NULL, true, 0, static_cast<HRESULT>(0x80002003));
  }
}

// Must run before the dialog is shown. Editing works on two copies, one for the screen and one for
// the printer, and the arguments are never written to, so a cancelled dialog leaves them alone.
// The last step, SetTarget, selects the screen copy and fills the visible page.
void TfmGrOptions::Prepare(IStorage* s, const TpictAttr& screen, const TpictAttr& printer, int active, int graph,
                           bool graphsPage) {
  storage = s;
  screenCopy = screen;
  printerCopy = printer;
  // Set whatever the arguments carried, so that each copy keeps its own role when it is saved or
  // loaded.
  screenCopy.kind = kScreenAttr;
  printerCopy.kind = kPrinterAttr;
  activeGraph = active;
  {
    // The row is limited to the existing graphs and set quietly, without running GraphItem;
    // SetTarget below does the refresh once.
    updating_ = true;
    lbGraphs->setCurrentRow(std::clamp(graph, 0, kGraphAttrCount - 1));
    updating_ = false;
  }
  if (graphsPage) optPages->setCurrentIndex(2);
  // Without a storage neither saving nor loading can work, so the buttons are off and both
  // handlers also return at once.
  btSave->setEnabled(storage != nullptr);
  btLoad->setEnabled(storage != nullptr);
  SetTarget(0);
}

// Tag 1 means the printer and other values the screen.
void TfmGrOptions::SetTarget(int tag) {
  QAction* item = pmDestSel->actions()[tag == 1 ? 1 : 0];
  btTarget->setText(item->text());
  edited = tag == 1 ? &printerCopy : &screenCopy;
  // Needed right after the switch: the edited pointers still lead into the other copy, and a
  // change made now would land there.
  RefreshPage();
}

// Refreshes only the visible page. The pages share one set of edited pointers, so filling a hidden
// page would redirect the changes made on the visible one; switching pages runs this again.
void TfmGrOptions::RefreshPage() {
  switch (optPages->currentIndex()) {
    case 0:
      // Setting the box would otherwise be taken for a user's change and written back.
      updating_ = true;
      chShowGrid->setChecked(edited->showGrid);
      updating_ = false;
      PictItem(lbPictItems->currentRow());
      break;
    case 1:
      AxeItem(lbAxeItems->currentRow());
      break;
    case 2:
      GraphItem(lbGraphs->currentRow());
      break;
    case 3:
      LabelType(cbLabelType->currentIndex());
      break;
    default:
      break;
  }
}

// Looks at pen, font and plain colour in the same order as ColourChosen, so the combo shows the
// value that a choice would change. With none of them set it shows no selection.
void TfmGrOptions::ShowColour(QComboBox* combo) {
  int at = -1;
  if (editedPen)
    at = PaletteIndex(editedPen->Color);
  else if (editedFont)
    at = PaletteIndex(editedFont->Color);
  else if (editedColor)
    at = PaletteIndex(*editedColor);
  updating_ = true;
  combo->setCurrentIndex(at);
  updating_ = false;
}

QComboBox* TfmGrOptions::ActiveColourCombo() const {
  switch (optPages->currentIndex()) {
    case 0: return cbPictColor;
    case 1: return cbAxeColor;
    case 3: return cbLabelColor;
    default: return nullptr;
  }
}

// Points the edited pointers at the value behind the row and enables just the controls that apply
// to it. All pointers are cleared first, since the handlers act on whichever is set. A list
// without a current row counts as row 0.
void TfmGrOptions::PictItem(int index) {
  if (index < 0) index = 0;
  updating_ = true;
  lbPictItems->setCurrentRow(index);
  editedPen = nullptr;
  editedFont = nullptr;
  editedColor = nullptr;
  editedInt = nullptr;
  editedFlag = nullptr;
  cbPictColor->setEnabled(false);
  cbPictColor->setCurrentIndex(-1);
  cbPictStyle->setEnabled(false);
  cbPictStyle->setCurrentIndex(-1);
  udPictLineWidth->setEnabled(false);
  // An active graph outside the table, such as -1, gives a fixed blue, because red is the lowest
  // byte.
  const TColor activeColour = activeGraph >= 0 && activeGraph < kGraphAttrCount
                                  ? edited->graphs[static_cast<size_t>(activeGraph)].pen.Color
                                  : 0xFF0000;
  int minimum = 1;
  switch (index) {
    case 0:
      editedColor = &edited->backColor;
      cbPictColor->setEnabled(true);
      break;
    case 1:
      editedPen = &edited->framePen;
      cbPictColor->setEnabled(true);
      break;
    case 2:
    case 3:
      editedPen = index == 2 ? &edited->approxPen : &edited->prognosisPen;
      // These two lines follow the colour of the active graph, so it is copied here and the colour
      // combo stays disabled. Selecting the row is enough to change the stored pen.
      editedPen->Color = activeColour;
      cbPictStyle->setEnabled(true);
      udPictLineWidth->setEnabled(true);
      break;
    case 4:
      editedPen = &edited->levelPen;
      cbPictColor->setEnabled(true);
      cbPictStyle->setEnabled(true);
      udPictLineWidth->setEnabled(true);
      minimum = 2;
      break;
    case 5:
    case 6:
      editedInt = index == 5 ? &edited->trendWidth : &edited->activeTrendWidth;
      udPictLineWidth->setEnabled(true);
      break;
    default:
      break;
  }
  // Raising the minimum can move the spin box's value and send a signal. updating_ is still set
  // here, so UpDown does not write that leftover value into the new target.
  udPictLineWidth->setMinimum(minimum);
  if (editedPen) {
    udPictLineWidth->setValue(editedPen->Width);
    cbPictStyle->setCurrentIndex(editedPen->Style);
  } else if (editedInt) {
    udPictLineWidth->setValue(*editedInt);
  }
  if (cbPictColor->isEnabled()) {
    // ShowColour sets and clears the flag by itself, so it is off again on return whatever it was
    // before.
    updating_ = false;
    ShowColour(cbPictColor);
  }
  updating_ = false;
}

void TfmGrOptions::AxeItem(int index) {
  if (index < 0) index = 0;
  updating_ = true;
  lbAxeItems->setCurrentRow(index);
  editedPen = nullptr;
  editedFont = nullptr;
  editedColor = nullptr;
  editedInt = nullptr;
  editedFlag = nullptr;
  if (index == 0)
    editedPen = &edited->axis.pen;
  else
    editedFont = &edited->axis.font;
  // For the line row the box must stay disabled: editedPen is set then, and UpDown would store a
  // font size as the pen's width.
  udAxeFontSize->setEnabled(index == 1);
  const int size = edited->axis.font.Size();
  // The box holds only the magnitude, and the sign is kept aside for UpDown. A size of -12 shows
  // as 12, and a step up is stored as -13.
  sizeSign = size < 0 ? -1 : 1;
  udAxeFontSize->setValue(std::abs(size));
  updating_ = false;
  // Comes after the pointers are set, because ShowColour reads the colour through them.
  ShowColour(cbAxeColor);
  SampleLabel(lbAxeFont, edited->axis.font, edited->backColor);
}

// Only a pen is edited here. This page has no colour combo; the colour button goes through
// GraphColour, which uses the pen set here. A missing current row again means the first graph.
void TfmGrOptions::GraphItem(int index) {
  if (index < 0) index = 0;
  updating_ = true;
  lbGraphs->setCurrentRow(index);
  editedPen = &edited->graphs[static_cast<size_t>(index)].pen;
  editedFont = nullptr;
  editedColor = nullptr;
  editedInt = nullptr;
  editedFlag = nullptr;
  gbGraph->setTitle(u' ' + lbGraphs->item(index)->text() + u' ');
  cbGrStyle->setCurrentIndex(editedPen->Style);
  updating_ = false;
}

// Selects which label set the rest of the page edits. An index that is neither manual nor
// automatic disables the group and leaves no set selected.
void TfmGrOptions::LabelType(int index) {
  editedLabels = index == 0 ? &edited->handLabels : index == 1 ? &edited->autoLabels : nullptr;
  gbLabels->setEnabled(editedLabels != nullptr);
  if (editedLabels) LabelItem(lbLabelItems->currentRow());
}

QString TfmGrOptions::LabelSample() const {
  // With 4 digits the call is FormatFixed(0.123456789, 4, 3): three decimals carry fewer than four
  // significant digits, so plain rounding gives 0.123. The value 4 also serves when no label set
  // is selected.
  const int d = editedLabels ? editedLabels->digits : 4;
  return u' ' + FormatFixed(0.123456789, d, d - 1) + QStringLiteral(" мм/с");
}

// Needs a label set chosen by LabelType and does nothing without one. The controls are first all
// disabled, then those of the selected row are enabled.
void TfmGrOptions::LabelItem(int index) {
  if (!editedLabels) return;
  if (index < 0) index = 0;
  updating_ = true;
  lbLabelItems->setCurrentRow(index);
  editedPen = nullptr;
  editedFont = nullptr;
  editedColor = nullptr;
  editedInt = nullptr;
  editedFlag = nullptr;
  cbLabelColor->setEnabled(false);
  udLabelFontSize->setEnabled(false);
  udLabelNumCnt->setEnabled(false);
  btLabelDateTimeFormat->setEnabled(false);
  chLabelBkTransparent->setEnabled(false);
  // The box shows the real state only for the background row. Clearing it elsewhere is not stored,
  // because updating_ is set.
  chLabelBkTransparent->setChecked(false);
  const int size = editedLabels->font.Size();
  sizeSign = size < 0 ? -1 : 1;
  // Size and digit count are shown for each row, even where they cannot be edited.
  udLabelFontSize->setValue(std::abs(size));
  udLabelNumCnt->setValue(editedLabels->digits);
  switch (index) {
    case 0:
      editedColor = &editedLabels->backColor;
      editedFlag = &editedLabels->transparent;
      chLabelBkTransparent->setChecked(editedLabels->transparent);
      cbLabelColor->setEnabled(true);
      chLabelBkTransparent->setEnabled(true);
      break;
    case 1:
      editedFont = &editedLabels->font;
      cbLabelColor->setEnabled(true);
      udLabelFontSize->setEnabled(true);
      break;
    case 2:
      editedColor = &editedLabels->tickColor;
      cbLabelColor->setEnabled(true);
      break;
    case 3:
      editedInt = &editedLabels->digits;
      udLabelNumCnt->setEnabled(true);
      break;
    case 4:
      // This row sets no edited pointer: DateTimeFormat writes to the whole label set instead.
      btLabelDateTimeFormat->setEnabled(true);
      break;
    default:
      break;
  }
  updating_ = false;
  ShowColour(cbLabelColor);
  // A transparent label has no background of its own, so the sample stands on a light grey.
  SampleLabel(lbLabelFont, editedLabels->font, editedLabels->transparent ? 0xF0F0F0 : editedLabels->backColor);
  lbLabelFont->setText(LabelSample());
}

void TfmGrOptions::ColourChosen(int index) {
  if (updating_ || index < 0 || index >= static_cast<int>(kPalette.size())) return;
  const TColor c = kPalette[static_cast<size_t>(index)];
  // Without a pen, font or colour behind the current row the choice is dropped, before the samples
  // are touched.
  if (editedPen)
    editedPen->Color = c;
  else if (editedFont)
    editedFont->Color = c;
  else if (editedColor)
    *editedColor = c;
  else
    return;
  // The axis sample is drawn on the picture's background, which is edited on another page.
  if (optPages->currentIndex() == 1) SampleLabel(lbAxeFont, edited->axis.font, edited->backColor);
  if (optPages->currentIndex() == 3 && editedLabels)
    SampleLabel(lbLabelFont, editedLabels->font, editedLabels->transparent ? 0xF0F0F0 : editedLabels->backColor);
}

void TfmGrOptions::StyleChosen(int index) {
  if (editedPen && index >= 0) editedPen->Style = index;
}

// The three spin-box uses share this handler. The item methods leave at most one of font, pen and
// number set, so the order of the tests does not decide anything.
void TfmGrOptions::UpDown(int position) {
  if (editedFont)
    editedFont->SetSize(position * sizeSign);
  else if (editedPen)
    editedPen->Width = position;
  else if (editedInt)
    *editedInt = position;
  if (optPages->currentIndex() == 1) SampleLabel(lbAxeFont, edited->axis.font, edited->backColor);
  // The digit count is part of the sample text, so the text is built again.
  if (optPages->currentIndex() == 3) lbLabelFont->setText(LabelSample());
}

void TfmGrOptions::GraphColour() {
  if (!editedPen) return;
  COLORREF c = static_cast<COLORREF>(editedPen->Color);
  // The dialog changes a local value, and a cancelled one is not stored. The mask keeps the three
  // colour bytes and drops the highest one.
  if (qx::chart::chartDialogs().colorDialog(c, this)) editedPen->Color = static_cast<TColor>(c & 0xFFFFFF);
}

// Lends the shared date/time dialog the current label set's indexes and takes them back only on
// acceptance. The dialog keeps its last state between uses, so SetIndexes has to come first.
void TfmGrOptions::DateTimeFormat() {
  if (!editedLabels) return;
  TfmDateTimeFmt* d = ModuleDateTimeFmt();
  TlabelAttr& l = *editedLabels;
  d->SetIndexes(l.dateFormatIndex, l.dateSeparatorIndex, l.timeFormatIndex, l.timeSeparatorIndex, l.showMs);
  if (ExecDialog(d) != QDialog::Accepted) return;
  l.dateFormatIndex = d->cbDateFmt->currentIndex();
  l.dateSeparatorIndex = d->cbDateSeparator->currentIndex();
  l.timeFormatIndex = d->cbTimeFmt->currentIndex();
  l.timeSeparatorIndex = d->cbTimeSeparator->currentIndex();
  l.showMs = d->chShowMS->isChecked();
  // The indexes serve the dialog and the strings hold the finished patterns. Both describe the
  // same choice, so they are always updated together here.
  l.dateFormat = DateFormatPattern(l.dateFormatIndex, l.dateSeparatorIndex).toStdString();
  l.timeFormat = TimeFormatPattern(l.timeFormatIndex, l.timeSeparatorIndex).toStdString();
}

// Writes both copies to the storage at once, whether or not the dialog is accepted later.
void TfmGrOptions::Save() {
  if (!storage) return;
  HRESULT hr = SaveGraphAttr(&screenCopy, storage.get());
  const HRESULT printer = SaveGraphAttr(&printerCopy, storage.get());
  // The printer settings are written even if the screen settings failed, and the first failure is
  // the one reported.
  if (SUCCEEDED(hr)) hr = printer;
  // Settings the storage refused are told: the user would take them for saved.
  if (FAILED(hr))
    TextMessageBox(this, windowTitle(), QString::fromStdU16String(std::u16string(FormatHResultText(hr).view())),
                   MB_OK | MB_ICONERROR);
}

void TfmGrOptions::Load() {
  if (!storage) return;
  LoadGraphAttr(&screenCopy, storage.get());
  LoadGraphAttr(&printerCopy, storage.get());
  // The controls still show the values from before loading, so the visible page is filled again
  // from the copies.
  RefreshPage();
}

// ---- The module's instances ----

TfmPageSetup* ModulePageSetup() {
  // Only constructs the dialog. Unlike the output parameters and graph options, its texts are not
  // applied here.
  if (!g_pageSetup) g_pageSetup = std::make_unique<TfmPageSetup>();
  return g_pageSetup.get();
}

TfmOutputParams* ModuleOutputParams(TCurveViewX* view, bool* made) {
  // Taken before the dialog is built, since afterwards the answer would always be false.
  if (made) *made = !g_outputParams;
  if (!g_outputParams) {
    g_outputParams = std::make_unique<TfmOutputParams>();
    // Texts are applied once, at creation, so a missing one is reported only to the view that made
    // the dialog. Without a view the sink is empty and nothing is reported.
    g_outputParams->ApplyTexts(view ? view->OnDetailedError : TDetailedErrorSink());
  }
  return g_outputParams.get();
}

// Lets a caller ask without creating the dialog, which ModuleOutputParams would do.
bool OutputParamsExist() { return g_outputParams != nullptr; }

TfmPreview* ModulePreview() {
  if (!g_preview) g_preview = std::make_unique<TfmPreview>();
  return g_preview.get();
}

TfmGrOptions* ModuleGrOptions(TCurveViewX* view) {
  // One instance serves all views, so each use has to pass its own attributes through Prepare.
  if (!g_grOptions) {
    g_grOptions = std::make_unique<TfmGrOptions>();
    g_grOptions->ApplyTexts(view ? view->OnDetailedError : TDetailedErrorSink());
  }
  return g_grOptions.get();
}

TfmDateTimeFmt* ModuleDateTimeFmt() {
  if (!g_dateTimeFmt) {
    g_dateTimeFmt = std::make_unique<TfmDateTimeFmt>();
    // The application's dialog goes with the application, before the widgets' world ends.
    qAddPostRoutine([] { g_dateTimeFmt.reset(); });
  }
  return g_dateTimeFmt.get();
}

// Pointers handed out earlier are invalid after this. The holders become empty, so a later Module
// call builds a new dialog. The date/time dialog is left out because its own post routine frees
// it.
void DestroyOutputDialogs() {
  g_pageSetup.reset();
  g_outputParams.reset();
  g_preview.reset();
  g_grOptions.reset();
}

}  // namespace curveview
