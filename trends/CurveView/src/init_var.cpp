// Texts, message boxes, save messages, patterns, stream strings and the rectangle test.
#include "init_var.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "qx/datefmt.h"
#include "qx/hresult.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qxchart/utils.h"

namespace curveview {

namespace {

// The language and the library are atomics, so they are read without g_mutex. They are separate
// values, however: a reader can see a new language together with the old library.
std::atomic<LANGID> g_langId{1049};
std::atomic<HMODULE> g_resLibrary{nullptr};

// Guards the time unit words and the lazily loaded control module.
std::mutex g_mutex;
std::array<QString, 7> g_unitWords = {QStringLiteral("год"), QStringLiteral("мес"), QStringLiteral("сут"),
                                      QStringLiteral("ч"),   QStringLiteral("мин"), QStringLiteral("с"),
                                      QStringLiteral("с, мс")};
HMODULE g_controlModule = nullptr;
// Set before the first load attempt, so a failed load is remembered too and ControlModule keeps
// answering null instead of trying again.
bool g_controlModuleTried = false;

// Null selects qtMessageBox; the message functions look at this pointer on each call, so a
// replacement takes effect from the next message.
MessageBoxFn g_messageBox = nullptr;

// Splits type as the Win32 MessageBox flags do: the bits under 0x70 choose the icon and the low
// four bits the buttons. For example, 0x24 gives the question icon (0x20) with Yes and No (4), and
// the result is then 6 or 7.
int qtMessageBox(QWidget* owner, const QString& caption, const QString& text, UINT type) {
  QMessageBox box(owner);
  box.setWindowTitle(caption);
  box.setText(text);
  switch (type & 0x70) {
    case 0x10: box.setIcon(QMessageBox::Critical); break;
    case 0x20: box.setIcon(QMessageBox::Question); break;
    case 0x30: box.setIcon(QMessageBox::Warning); break;
    case 0x40: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (type & 0xF) {
    case 1: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case 4: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case 3: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  // The buttons in the control's language, with the platform's captions of the standard buttons.
  for (const auto& [button, id] : {std::pair{QMessageBox::Ok, IDOK}, std::pair{QMessageBox::Cancel, IDCANCEL},
                                   std::pair{QMessageBox::Yes, IDYES}, std::pair{QMessageBox::No, IDNO}})
    if (QAbstractButton* b = box.button(button))
      b->setText(qx::toQString(qx::ui::messageBoxButtonText(id, ControlLangId())));
  // Translates Qt's button values back to the Win32 result codes, so callers can compare with
  // IDOK, IDCANCEL, IDYES and IDNO.
  switch (box.exec()) {
    case QMessageBox::Cancel: return 2;
    case QMessageBox::Yes: return 6;
    case QMessageBox::No: return 7;
    default: return 1;
  }
}

// The result of LoadResText can be ignored because it clears the string on failure; a message with
// a missing text is still shown, with that part empty.
QString textOrEmpty(UINT id) {
  QString s;
  LoadResText(id, s);
  return s;
}

// Ids are the positions in the list, starting at 0. The pattern functions use an id directly as an
// index, so inserting or reordering entries changes what an existing id means.
std::vector<std::pair<int, QString>> makeList(std::initializer_list<const char*> texts) {
  std::vector<std::pair<int, QString>> out;
  int id = 0;
  for (const char* t : texts) out.emplace_back(id++, QString::fromUtf8(t));
  return out;
}

QString localeText(DWORD item, const char* fallback) {
  char16_t buf[80] = {};
  // A length of 1 is just the terminating zero, so an empty locale value also takes the fallback.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, item, buf, 80) > 1) return QString::fromUtf16(buf);
  return QString::fromUtf8(fallback);
}

}  // namespace

LANGID ControlLangId() { return g_langId.load(); }
void SetControlLangId(LANGID language) { g_langId.store(language); }
HMODULE ResLibrary() { return g_resLibrary.load(); }
void SetResLibrary(HMODULE module) { g_resLibrary.store(module); }

// The lock is held during the load, so concurrent first callers wait and all get the same handle.
// The module is mapped as data, for its resources only, and is not run. The handle can be null.
HMODULE ControlModule() {
  std::lock_guard lock(g_mutex);
  if (!g_controlModuleTried) {
    g_controlModuleTried = true;
    g_controlModule = LoadLibraryExW(u"CurveView.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  return g_controlModule;
}

// Returns a copy made under the lock, so a later SetTimeUnitText does not affect a word already
// handed out.
QString TimeUnitText(int index) {
  if (index < 0 || index >= 7) return {};
  std::lock_guard lock(g_mutex);
  return g_unitWords[static_cast<size_t>(index)];
}
void SetTimeUnitText(int index, const QString& word) {
  if (index < 0 || index >= 7) return;
  std::lock_guard lock(g_mutex);
  g_unitWords[static_cast<size_t>(index)] = word;
}

DWORD LoadResStringW(HMODULE module, UINT id, LANGID language, char16_t* buffer, int maxChars) {
  return qx::chart::LoadStringResLang(module, language, id, buffer, maxChars);
}

// The text is cleared first and stays empty whenever the answer is false: no library set, a failed
// load, an empty resource or an exception. An empty resource string therefore counts as missing.
bool LoadResText(UINT id, std::string& text) {
  text.clear();
  const HMODULE lib = ResLibrary();
  if (!lib) return false;
  try {
    char16_t buffer[255];
    // Zero means success here, unlike the Win32 LoadString, which returns a length. The buffer has
    // one element more than the size passed.
    if (LoadResStringW(lib, id, ControlLangId(), buffer, 254) != 0) return false;
    if (buffer[0] == 0) return false;
    text = qx::toUtf8(buffer);
    return true;
  } catch (...) {
    text.clear();
    return false;
  }
}

bool LoadResText(UINT id, QString& text) {
  std::string s;
  const bool ok = LoadResText(id, s);
  text = QString::fromStdString(s);
  return ok;
}

QString ResTextOr(UINT id, const QString& fallback) {
  QString s;
  return LoadResText(id, s) ? s : fallback;
}

// True means that something is missing, not success. A missing text is still added as an empty
// string, so entry i always belongs to firstId + i: with firstId 100, count 3 and no text 101, the
// list is text, empty, text and the answer is true. Without a library the list is left untouched.
bool FillResStrings(std::vector<QString>* strings, UINT firstId, int count) {
  if (!ResLibrary() || !strings) return true;
  strings->clear();
  bool missing = false;
  for (int i = 0; i < count; ++i) {
    QString s;
    if (!LoadResText(firstId + static_cast<UINT>(i), s)) missing = true;
    strings->push_back(s);
  }
  return missing;
}

// True means that at least one text was missing; such a component keeps the caption it had.
// Without a library or table the answer is false, the reverse of FillResStrings. Null components
// and those that don't match kind are skipped and do not affect the result.
bool ApplyResTexts(const ResTextEntry* table, int count, int kind, int what) {
  if (!ResLibrary() || !table) return false;
  bool missing = false;
  for (int i = 0; i < count; ++i) {
    QString text;
    if (!LoadResText(table[i].textId, text)) {
      missing = true;
      continue;
    }
    QObject* c = table[i].component;
    if (!c) continue;
    // Menu items and actions are both QActions here; a menu item is an action of a menu.
    if (kind == kMenuItem || kind == kAction) {
      auto* a = qobject_cast<QAction*>(c);
      if (!a) continue;
      if (what == 0) {
        a->setText(text);
      } else {
        a->setToolTip(text);
        a->setStatusTip(text);
      }
      continue;
    }
    auto* w = qobject_cast<QWidget*>(c);
    if (!w) continue;
    bool ofKind = false;
    switch (kind) {
      case kToolButton: ofKind = qobject_cast<QToolButton*>(w) != nullptr; break;
      case kButton: ofKind = qobject_cast<QPushButton*>(w) != nullptr; break;
      // A radio group is also a QGroupBox, and only its dynamic property RadioGroup tells the two
      // kinds apart; a box without the property is a plain group box.
      case kGroupBox: ofKind = qobject_cast<QGroupBox*>(w) && !w->property("RadioGroup").toBool(); break;
      case kRadioGroup: ofKind = qobject_cast<QGroupBox*>(w) && w->property("RadioGroup").toBool(); break;
      case kForm: ofKind = w->isWindow(); break;
      case kPanel: ofKind = !w->isWindow() && w->property("Panel").toBool(); break;
      default: break;
    }
    if (!ofKind) continue;
    // Only 1 means the tooltip here, while the action branch takes any value but 0 as the tooltip,
    // so pass just 0 or 1.
    if (what == 1) {
      w->setToolTip(text);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      b->setText(text);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      g->setTitle(text);
    } else if (w->isWindow()) {
      w->setWindowTitle(text);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      l->setText(text);
    } else {
      // Reached by panels that are not buttons, group boxes or labels: they have no caption
      // setter, so the text is kept as a dynamic property.
      w->setProperty("Caption", text);
    }
  }
  return missing;
}

void SetMessageBoxFn(MessageBoxFn fn) { g_messageBox = fn; }

int ResMessageBox(UINT captionId, UINT textId, QWidget* owner, UINT type) {
  const MessageBoxFn fn = g_messageBox ? g_messageBox : qtMessageBox;
  return fn(owner, textOrEmpty(captionId), textOrEmpty(textId), type);
}

int ResMessageBox2(UINT captionId, UINT textId1, UINT textId2, QWidget* owner, UINT type) {
  const MessageBoxFn fn = g_messageBox ? g_messageBox : qtMessageBox;
  // The line break is added even when one of the two texts is missing.
  return fn(owner, textOrEmpty(captionId), textOrEmpty(textId1) + u'\n' + textOrEmpty(textId2), type);
}

int TextMessageBox(QWidget* owner, const QString& caption, const QString& text, UINT type) {
  const MessageBoxFn fn = g_messageBox ? g_messageBox : qtMessageBox;
  return fn(owner, caption, text, type);
}

QString SavedMessage(const QString& fileName) {
  // Each part falls back on its own, and the parts are joined without added spaces, so the
  // resource texts must bring the spaces around the file name themselves.
  return ResTextOr(1220, QStringLiteral("Файл ")) + fileName + ResTextOr(1216, QStringLiteral(" был успешно сохранен"));
}

QString SaveErrorMessage(const QString& fileName) {
  return ResTextOr(1217, QStringLiteral("Ошибка при сохранении в файл :\n")) + fileName;
}

const std::vector<std::pair<int, QString>>& DateFormatList() {
  // Built once, on first use, and kept until the program ends, so callers may hold the returned
  // reference.
  static const auto list =
      makeList({"dd.mm.yyyy", "d.mm.yyyy", "mm.yyyy", "dd.m.yyyy", "d.m.yyyy", "m.yyyy", "yyyy", "dd.mm.yy",
                "d.mm.yy",    "mm.yy",     "dd.m.yy", "d.m.yy",    "m.yy",     "yy",     "dd.mm",    "d.mm",
                "mm",         "dd.m",      "d.m",     "m",         "dd",       "d",      "не отображать дату"});
  return list;
}

const std::vector<std::pair<int, QString>>& TimeFormatList() {
  static const auto list =
      makeList({"hh:nn:ss", "hh:nn:s", "hh:nn", "hh:n:ss", "hh:n:s", "hh:n", "hh",   "h:nn:ss",
                "h:nn:s",   "h:nn",    "h:n:ss", "h.n.s",  "h.n",    "h",    "nn.ss", "nn.s",
                "nn",       "n.ss",    "n.s",    "n",      "ss",     "s",    "не отображать время"});
  return list;
}

const std::vector<std::pair<int, QString>>& SeparatorList() {
  static const auto list = makeList({"в соответствии с системой", "пробел", "/", ".", ":", ",", "-"});
  return list;
}

// A locale separator of several characters is cut to the first, so ". " becomes ".".
QString SystemDateSeparator() { return localeText(LOCALE_SDATE, ".").left(1); }
QString SystemTimeSeparator() { return localeText(LOCALE_STIME, ":").left(1); }

namespace {

// Ids 0 and 1 insert the system separator or a space as they are; the others insert the character
// in single quotes, so "dd.mm.yyyy" with id 2 becomes dd'/'mm'/'yyyy. The id indexes SeparatorList
// unchecked, so the caller must have tested its range.
QString replaceSeparators(const QString& pattern, QChar from, int separatorId, const QString& system) {
  QString by;
  if (separatorId == 0) {
    by = system;
  } else if (separatorId == 1) {
    by = QStringLiteral(" ");
  } else {
    by = u'\'' + SeparatorList()[static_cast<size_t>(separatorId)].second + u'\'';
  }
  QString out = pattern;
  out.replace(from, by);
  return out;
}

}  // namespace

QString DateFormatPattern(int patternId, int separatorId) {
  // Both ids are checked before they index the lists. kNoPattern itself is rejected as well and
  // gives an empty pattern. Pattern 0 with separator 1 gives "dd mm yyyy".
  if (patternId < 0 || patternId >= kNoPattern || separatorId < 0 || separatorId >= kSeparatorCount) return {};
  return replaceSeparators(DateFormatList()[static_cast<size_t>(patternId)].second, u'.', separatorId,
                           SystemDateSeparator());
}

QString TimeFormatPattern(int patternId, int separatorId) {
  if (patternId < 0 || patternId >= kNoPattern || separatorId < 0 || separatorId >= kSeparatorCount) return {};
  return replaceSeparators(TimeFormatList()[static_cast<size_t>(patternId)].second, u':', separatorId,
                           SystemTimeSeparator());
}

// Writes a four-byte count, lowest byte first, then the bytes without a terminator; a length of
// 258 is stored as 02 01 00 00. Building the count by shifts keeps the layout independent of the
// machine's byte order. An empty string is the count alone.
HRESULT WriteStreamString(IStream* stream, const std::string& text) {
  if (!stream) return E_POINTER;
  if (text.size() > static_cast<size_t>(INT32_MAX)) return E_INVALIDARG;
  const int32_t n = static_cast<int32_t>(text.size());
  const uint8_t count[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 24)};
  ULONG written = 0;
  HRESULT hr = stream->Write(count, 4, &written);
  if (FAILED(hr)) return hr;
  // Write can succeed and still store fewer bytes, so the number written is checked as well. After
  // a failure part of the string may already be in the stream.
  if (written != 4) return STG_E_MEDIUMFULL;
  if (n == 0) return S_OK;
  hr = stream->Write(text.data(), static_cast<ULONG>(n), &written);
  if (FAILED(hr)) return hr;
  return written == static_cast<ULONG>(n) ? S_OK : STG_E_MEDIUMFULL;
}

// Reads the layout of WriteStreamString. The text is replaced only after all bytes have arrived,
// so a failure leaves it unchanged, although the stream position may have moved.
HRESULT ReadStreamString(IStream* stream, std::string& text) {
  if (!stream) return E_POINTER;
  uint8_t count[4];
  ULONG got = 0;
  HRESULT hr = stream->Read(count, 4, &got);
  if (FAILED(hr)) return hr;
  if (got != 4) return STG_E_READFAULT;
  // The bytes are widened to unsigned before shifting, since shifting a promoted byte of 0x80 or
  // more by 24 would not fit a signed int.
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(count[0]) | (static_cast<uint32_t>(count[1]) << 8) |
                                         (static_cast<uint32_t>(count[2]) << 16) |
                                         (static_cast<uint32_t>(count[3]) << 24));
  // A negative count is treated like zero: the text becomes empty and the read succeeds.
  if (n <= 0) {
    text.clear();
    return S_OK;
  }
  // The limit is tested before the allocation, so a damaged count cannot request a huge buffer.
  if (n > kMaxStreamString) return STG_E_READFAULT;
  std::string s(static_cast<size_t>(n), '\0');
  hr = stream->Read(s.data(), static_cast<ULONG>(n), &got);
  if (FAILED(hr)) return hr;
  if (got != static_cast<ULONG>(n)) return STG_E_READFAULT;
  text = std::move(s);
  return S_OK;
}

// All four edges belong to the rectangle, unlike Win32 PtInRect, which leaves out the right and
// bottom ones: the rectangle 0, 0, 10, 10 contains the point 10, 10. If left exceeds right or top
// exceeds bottom, no point is inside.
bool PointInRect(POINT point, const RECT& rect) {
  return rect.left <= point.x && point.x <= rect.right && rect.top <= point.y && point.y <= rect.bottom;
}

// The version comes from build-time macros, not from a loaded module, so the answer is always
// true; major 3 and minor 7 would give "3.7".
bool ModuleVersionText(QString& text) {
  text = QString::asprintf("%u.%u", static_cast<unsigned>(QX_PRODUCT_VERSION_MAJOR),
                           static_cast<unsigned>(QX_PRODUCT_VERSION_MINOR));
  return true;
}

}  // namespace curveview
