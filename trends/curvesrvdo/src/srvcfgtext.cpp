// The configuration document of the trend service (see srvcfgtext.h), read with Qt's streaming
// XML reader, stopped at a document type declaration before anything in it is used.
#include "srvcfgtext.h"

#include <QXmlStreamReader>

#include "qx/hresult.h"
#include "qx/text.h"

namespace curvesrv {
namespace {

// Turns the configuration text into settings in two stages. readSrvCfgText judges the document as
// a whole and hands back four attribute texts as they stand; parseSrvCfgDepth and the two priority
// lookups each convert one text, and no state is kept between calls. A malformed depth is an
// error, while an unknown priority name falls back to a default value.
std::u16string textOf(QStringView s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// One "%d": white space, a sign, at least one digit; false beyond 32 bits.
bool scanNumber(std::u16string_view s, size_t* i, int64_t* value) {
  size_t k = *i;
  while (k < s.size() && isSpace(s[k])) ++k;
  bool negative = false;
  if (k < s.size() && (s[k] == u'+' || s[k] == u'-')) negative = s[k++] == u'-';
  // A sign must be followed directly by a digit. On failure neither *i nor *value has been
  // changed.
  if (k >= s.size() || s[k] < u'0' || s[k] > u'9') return false;
  int64_t v = 0;
  for (; k < s.size() && s[k] >= u'0' && s[k] <= u'9'; ++k) {
    v = v * 10 + (s[k] - u'0');
    // Leaving here keeps v far from int64_t overflow however many digits follow. 2147483648 may
    // pass, because with a minus sign it is INT32_MIN.
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  v = negative ? -v : v;
  // Refuses 2147483648 when it came without a minus sign.
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *value = v;
  *i = k;
  return true;
}

}  // namespace

HRESULT readSrvCfgText(std::u16string_view text, SrvCfgAttributes* out) {
  if (!out || text.size() > kMaxSrvCfgText) return E_FAIL;
  QXmlStreamReader reader(QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size())));
  reader.setNamespaceProcessing(false);
  bool found = false;
  SrvCfgAttributes attrs;
  // The loop runs to the end even after the element is found, so an error further down still
  // refuses the whole document.
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) return E_FAIL;
    if (token == QXmlStreamReader::StartElement && !found && reader.qualifiedName() == u"hubx2_tndsvc") {
      found = true;
      const QXmlStreamAttributes a = reader.attributes();
      attrs.depth = textOf(a.value(QLatin1String("depth")));
      attrs.processPriorityClass = textOf(a.value(QLatin1String("ProcessPriorityClass")));
      attrs.wrThreadPriorityLevel = textOf(a.value(QLatin1String("WrThreadPriorityLevel")));
      attrs.rdThreadPriorityLevel = textOf(a.value(QLatin1String("RdThreadPriorityLevel")));
    }
  }
  // The caller's structure is written only after this test; on failure it keeps its old content.
  if (reader.hasError() || !found) return E_FAIL;
  *out = std::move(attrs);
  return S_OK;
}

HRESULT parseSrvCfgDepth(std::u16string_view text, LONG* depth) {
  if (!depth) return E_INVALIDARG;
  // Entry k - 1 must stand directly before number k. White space is skipped after a separator, not
  // before it, and a second '-' counts as a sign: "1--2-3T0:0:0" reads the second number as -2.
  static constexpr char16_t kSeparators[] = u"--T::";
  int64_t n[6] = {};
  size_t i = 0;
  for (int k = 0; k < 6; ++k) {
    if (k > 0) {
      if (i >= text.size() || text[i] != kSeparators[k - 1]) return E_INVALIDARG;
      ++i;
    }
    if (!scanNumber(text, &i, &n[k])) return E_INVALIDARG;
  }
  // "0-0-0T1:2:3" gives (62 * 60 + 3) * 1000 = 3723000. The parts are not held to 59, and 32-bit
  // inputs cannot overflow the 64-bit product.
  const int64_t ms = ((n[3] * 60 + n[4]) * 60 + n[5]) * 1000;
  if (ms > INT32_MAX || ms < INT32_MIN) return E_INVALIDARG;
  *depth = static_cast<LONG>(ms);
  return S_OK;
}

LONG processPriorityClassOf(std::u16string_view name) {
  static constexpr struct {
    const char16_t* name;
    LONG value;
  } kTable[] = {
      {u"IDLE_PRIORITY_CLASS", 64},           {u"HIGH_PRIORITY_CLASS", 128},
      {u"REALTIME_PRIORITY_CLASS", 256},      {u"BELOW_NORMAL_PRIORITY_CLASS", 16384},
      {u"ABOVE_NORMAL_PRIORITY_CLASS", 32768},
  };
  for (const auto& e : kTable)
    if (qx::equalNoCase(name, e.name)) return e.value;
  // NORMAL_PRIORITY_CLASS is 32, so that name needs no row in the table.
  return 32;
}

LONG threadPriorityLevelOf(std::u16string_view name) {
  static constexpr struct {
    const char16_t* name;
    LONG value;
  } kTable[] = {
      {u"THREAD_PRIORITY_LOWEST", -2},       {u"THREAD_PRIORITY_BELOW_NORMAL", -1},
      {u"THREAD_PRIORITY_HIGHEST", 2},       {u"THREAD_PRIORITY_ABOVE_NORMAL", 1},
      {u"THREAD_PRIORITY_TIME_CRITICAL", 15}, {u"THREAD_PRIORITY_IDLE", -15},
  };
  for (const auto& e : kTable)
    if (qx::equalNoCase(name, e.name)) return e.value;
  // THREAD_PRIORITY_NORMAL is 0 and is likewise covered by the fallback.
  return 0;
}

}  // namespace curvesrv
