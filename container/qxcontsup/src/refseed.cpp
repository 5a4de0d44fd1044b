// The reference tables of a new container.
#include "refseed.h"

#include <string>
#include <vector>

#include "qx/comptr.h"

namespace qxcontsup {
namespace {

// The Windows language ids of the two texts of an entry. They fill locale_id, so each table with
// texts gets one row per entry and language.
constexpr int kEnglish = 1033, kRussian = 1049;

// Systems of units a unit belongs to.
enum Systems { kBoth, kMetric, kImperial };

// One unit of measurement. statements() turns an entry into two text rows, a link to the group
// "All", a link for each non-zero group, and a link to one or both systems of units.
struct Unit {
  int id;
  const char16_t* en;
  const char16_t* ru;
  int groups[2];  // besides "All"; 0: none
  // kMetric leads to a link with notation 1, kImperial to one with notation 2, kBoth to both.
  // These numbers are the ids in kNotations and must stay equal to them.
  Systems systems;
};

// The unit codes of the domain dictionary, by block; the groups are those of the unit-group
// codes (11 common, 12 vibration, 13 frequency, 14 process parameters, 15 angle, 16 time,
// 18 temperature, 19 pressure, 20 position, 21 acceleration, 22 velocity, 23 proximity,
// 24 voltage).
constexpr Unit kUnits[] = {
    {1, u"int", u"целое", {11, 0}, kBoth},
    {2, u"real", u"вещественное", {11, 0}, kBoth},
    {3, u"ascii", u"символ", {11, 0}, kBoth},
    {4, u"string", u"строка", {11, 0}, kBoth},
    {101, u"m/s²", u"м/с²", {12, 21}, kMetric},
    {102, u"mm/s", u"мм/с", {12, 22}, kMetric},
    {103, u"µm", u"мкм", {12, 23}, kMetric},
    {104, u"mV", u"мВ", {12, 24}, kBoth},
    {111, u"g", u"g", {12, 21}, kBoth},
    {112, u"in/s", u"дюйм/с", {12, 22}, kImperial},
    {113, u"mils", u"мил", {12, 23}, kImperial},
    {121, u"in/s²", u"дюйм/с²", {12, 21}, kImperial},
    {123, u"in", u"дюйм", {12, 23}, kImperial},
    {201, u"Hz", u"Гц", {13, 0}, kBoth},
    {202, u"rpm", u"об/мин", {13, 0}, kBoth},
    {203, u"cpm", u"цикл/мин", {13, 0}, kBoth},
    {204, u"°/s", u"°/с", {13, 0}, kBoth},
    {205, u"rps", u"об/с", {13, 0}, kBoth},
    {301, u"°C", u"°C", {14, 18}, kBoth},
    {302, u"K", u"К", {14, 18}, kBoth},
    {303, u"Pa", u"Па", {14, 19}, kBoth},
    {304, u"kPa", u"кПа", {14, 19}, kBoth},
    {305, u"MPa", u"МПа", {14, 19}, kBoth},
    {306, u"kg/cm²", u"кг/см²", {14, 19}, kBoth},
    {307, u"atm", u"атм", {14, 19}, kBoth},
    {308, u"bar", u"бар", {14, 19}, kBoth},
    {309, u"m³/s", u"м³/с", {14, 0}, kBoth},
    {310, u"m³/min", u"м³/мин", {14, 0}, kBoth},
    {311, u"m³/h", u"м³/ч", {14, 0}, kBoth},
    {313, u"kg/s", u"кг/с", {14, 0}, kBoth},
    {314, u"kg/min", u"кг/мин", {14, 0}, kBoth},
    {315, u"kg/h", u"кг/ч", {14, 0}, kBoth},
    {316, u"m²/s", u"м²/с", {14, 0}, kBoth},
    {317, u"W·h", u"Вт·ч", {14, 0}, kBoth},
    {318, u"kW·h", u"кВт·ч", {14, 0}, kBoth},
    {319, u"W", u"Вт", {14, 0}, kBoth},
    {320, u"kW", u"кВт", {14, 0}, kBoth},
    {321, u"MW", u"МВт", {14, 0}, kBoth},
    {322, u"J/mol", u"Дж/моль", {14, 0}, kBoth},
    {323, u"J/m³", u"Дж/м³", {14, 0}, kBoth},
    {324, u"V", u"В", {14, 0}, kBoth},
    {325, u"kV", u"кВ", {14, 0}, kBoth},
    {326, u"%", u"%", {14, 0}, kBoth},
    {327, u"m³", u"м³", {14, 0}, kBoth},
    {328, u"kg/m³", u"кг/м³", {14, 0}, kBoth},
    {329, u"J", u"Дж", {14, 0}, kBoth},
    {330, u"kcal", u"ккал", {14, 0}, kBoth},
    {331, u"m³/kg", u"м³/кг", {14, 0}, kBoth},
    {332, u"J/cm", u"Дж/см", {14, 0}, kBoth},
    {333, u"kg", u"кг", {14, 0}, kBoth},
    {334, u"mm", u"мм", {14, 20}, kBoth},
    {335, u"cm", u"см", {14, 20}, kBoth},
    {336, u"m", u"м", {14, 20}, kBoth},
    {337, u"m/s", u"м/с", {14, 0}, kBoth},
    {338, u"l", u"л", {14, 0}, kBoth},
    {501, u"rad", u"рад", {15, 0}, kBoth},
    {502, u"°", u"°", {15, 0}, kBoth},
    {601, u"ms", u"мс", {16, 0}, kBoth},
    {602, u"s", u"с", {16, 0}, kBoth},
    {603, u"min", u"мин", {16, 0}, kBoth},
    {604, u"h", u"ч", {16, 0}, kBoth},
    {605, u"day", u"сут", {16, 0}, kBoth},
    {606, u"month", u"мес", {16, 0}, kBoth},
    {607, u"year", u"год", {16, 0}, kBoth},
    {608, u"thousand h", u"тыс. ч", {16, 0}, kBoth},
};

// One entry of the unit groups, the directions or the systems of units. The short text is the
// symbol of a group but the abbreviation of a direction or a system. An empty short text is stored
// as an empty string, not as NULL.
struct Named {
  int id;
  const char16_t* en;
  const char16_t* enShort;
  const char16_t* ru;
  const char16_t* ruShort;
};

// Unit groups: name and symbol (a unit's symbol is its group's).
constexpr Named kGroups[] = {
    {10, u"All", u"", u"Все", u""},
    {11, u"Common", u"", u"Общие", u""},
    {12, u"Vibration", u"", u"Вибрация", u""},
    {13, u"Frequency", u"f", u"Частота", u"f"},
    {14, u"Parameters", u"", u"Параметры", u""},
    {15, u"Angle", u"φ", u"Угол", u"φ"},
    {16, u"Date and time", u"t", u"Дата и время", u"t"},
    {17, u"Other", u"", u"Прочие", u""},
    {18, u"Temperature", u"T", u"Температура", u"T"},
    {19, u"Pressure", u"P", u"Давление", u"P"},
    {20, u"Position", u"x", u"Положение", u"x"},
    {21, u"Acceleration", u"A", u"Виброускорение", u"A"},
    {22, u"Velocity", u"V", u"Виброскорость", u"V"},
    {23, u"Proximity", u"D", u"Виброперемещение", u"D"},
    {24, u"Voltage", u"U", u"Напряжение", u"U"},
};

// Measurement directions: name and abbreviation (also the symbol); a point's code shows the name.
constexpr Named kDirections[] = {
    {1, u"RH", u"RH", u"РГ", u"РГ"},   {2, u"RV", u"RV", u"РВ", u"РВ"},   {3, u"RR", u"RR", u"РП", u"РП"},
    {4, u"RL", u"RL", u"РЛ", u"РЛ"},   {5, u"TH", u"TH", u"ТГ", u"ТГ"},   {6, u"TV", u"TV", u"ТВ", u"ТВ"},
    {7, u"TR", u"TR", u"ТП", u"ТП"},   {8, u"TL", u"TL", u"ТЛ", u"ТЛ"},   {9, u"H", u"H", u"Г", u"Г"},
    {10, u"V", u"V", u"В", u"В"},      {11, u"A", u"A", u"О", u"О"},      {12, u"-", u"-", u"-", u"-"},
    {13, u"T", u"T", u"Т", u"Т"},      {14, u"R", u"R", u"Р", u"Р"},      {15, u"X", u"X", u"X", u"X"},
    {16, u"Y", u"Y", u"Y", u"Y"},
};

// The systems of units: name and abbreviation.
constexpr Named kNotations[] = {
    {1, u"Metric", u"SI", u"Метрическая", u"СИ"},
    {2, u"Imperial", u"FPS", u"Британская", u"FPS"},
};

// A text literal of SQL.
std::u16string quoted(const char16_t* text) {
  // SQL writes an apostrophe inside a literal as two, so it's becomes 'it''s'. The text must be
  // non-null and zero-terminated. The statements are put together as plain text without
  // parameters, so a new text column has to go through here as well.
  std::u16string out = u"'";
  for (const char16_t* p = text; *p; ++p) {
    if (*p == u'\'') out += u'\'';
    out += *p;
  }
  return out + u"'";
}

std::u16string number(int n) {
  // The decimal text holds only ASCII digits and perhaps a minus sign, so widening it character by
  // character gives correct UTF-16.
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// INSERT INTO table (columns) VALUES (row), (row) ...
std::u16string insert(const char16_t* head, const std::vector<std::u16string>& rows) {
  std::u16string sql = head;
  // The first row brings the keyword and later rows a comma: the rows "1, 10" and "1, 11" give
  // head VALUES (1, 10), (1, 11). At least one row is needed, or the statement would end after the
  // column list; the constant tables above provide that.
  for (size_t i = 0; i < rows.size(); ++i) sql += (i ? u", (" : u" VALUES (") + rows[i] + u")";
  return sql;
}

// Builds one INSERT per reference table from the constants alone, without touching the database.
// FillReferenceTables executes them in the order returned. A new entry in a table above needs no
// change here, but a new column needs its name in the head and its value in the row text at the
// same position.
std::vector<std::u16string> statements() {
  std::vector<std::u16string> units, links, systems, groups, directions, notations;
  for (const Unit& u : kUnits) {
    // The unit's text serves as both name and abbreviation. Unit 101 gives 101, 1033, 'm/s²',
    // 'm/s²' and the same with 1049 and the Russian text.
    for (auto [locale, text] : {std::pair{kEnglish, u.en}, std::pair{kRussian, u.ru}})
      units.push_back(number(u.id) + u", " + number(locale) + u", " + quoted(text) + u", " + quoted(text));
    // Group 10 is "All" and is added here for each unit, so kUnits does not list it. Unit 101 with
    // groups {12, 21} gets the links 101, 10 then 101, 12 then 101, 21; unit 201 with {13, 0} gets
    // only 10 and 13.
    links.push_back(number(u.id) + u", 10");
    for (int g : u.groups)
      if (g) links.push_back(number(u.id) + u", " + number(g));
    // Each test excludes the opposite system, so kBoth passes both: unit 104 is linked to 1 and 2,
    // unit 101 only to 1, unit 112 only to 2.
    if (u.systems != kImperial) systems.push_back(number(u.id) + u", 1");
    if (u.systems != kMetric) systems.push_back(number(u.id) + u", 2");
  }
  for (const Named& n : kGroups)
    for (auto [locale, name, symbol] : {std::tuple{kEnglish, n.en, n.enShort}, std::tuple{kRussian, n.ru, n.ruShort}})
      groups.push_back(number(n.id) + u", " + number(locale) + u", " + quoted(name) + u", " + quoted(symbol));
  // The short text is written twice because the table has separate columns for abbreviation and
  // symbol: entry 1 gives 1, 1033, 'RH', 'RH', 'RH'.
  for (const Named& n : kDirections)
    for (auto [locale, name, abbrev] : {std::tuple{kEnglish, n.en, n.enShort}, std::tuple{kRussian, n.ru, n.ruShort}})
      directions.push_back(number(n.id) + u", " + number(locale) + u", " + quoted(name) + u", " + quoted(abbrev) +
                           u", " + quoted(abbrev));
  for (const Named& n : kNotations)
    for (auto [locale, name, abbrev] : {std::tuple{kEnglish, n.en, n.enShort}, std::tuple{kRussian, n.ru, n.ruShort}})
      notations.push_back(number(n.id) + u", " + number(locale) + u", " + quoted(name) + u", " + quoted(abbrev));
  return {
      insert(u"INSERT INTO tunit_types (unit_type_id, locale_id, unit_type_name, unit_type_abbrev)", units),
      insert(u"INSERT INTO tunit_type_group_links (unit_type_id, unit_group_type_id)", links),
      insert(u"INSERT INTO tunit_type_notation_links (unit_type_id, notation_type_id)", systems),
      insert(u"INSERT INTO tunit_group_types (unit_group_type_id, locale_id, unit_group_type_name, "
             u"unit_group_type_symbol)",
             groups),
      insert(u"INSERT INTO tdirection_types (direction_type_id, locale_id, direction_type_name, "
             u"direction_type_abbrev, direction_type_symbol)",
             directions),
      insert(u"INSERT INTO tnotation_types (notation_type_id, locale_id, notation_type_name, notation_type_abbrev)",
             notations),
  };
}

}  // namespace

HRESULT FillReferenceTables(IARVConnection* connection) {
  if (!connection) return E_POINTER;
  qx::ComPtr<IARVTransaction> t;
  HRESULT hr = connection->StartTransaction(t.put());
  if (FAILED(hr)) return hr;
  // A successful call that delivered no transaction still counts as a failure, as the pointer is
  // used from here on.
  if (!t) return E_FAIL;
  // One transaction for the check and every table: a failing insert leaves no table half filled
  // (which the next check would take for a filled database).
  qx::ComPtr<IARVTransaction3> explicitTransaction;
  if (FAILED(hr = t->QueryInterface(IID_IARVTransaction3, explicitTransaction.put_void()))) return hr;
  // Once Begin has succeeded, each way out has to end the transaction: the error paths and the
  // "already filled" case roll back, and only the full set of inserts is committed.
  if (FAILED(hr = explicitTransaction->Begin())) return hr;
  {
    // The inner block releases the counting query before the inserts start.
    qx::ComPtr<IARVDataSet> count;
    if (FAILED(hr = t->NewQuery(u"SELECT COUNT(*) AS n FROM tunit_types", count.put())) ||
        FAILED(hr = count->Open())) {
      t->Rollback();
      return hr;
    }
    LONG n = 0;
    // Only the unit table decides whether the container counts as filled; the other five tables
    // are not looked at.
    if (count->EndOfFile() != S_OK && count->GetAsLONG(u"n", &n) == S_OK && n > 0) {
      t->Rollback();
      return S_FALSE;
    }
  }
  for (const std::u16string& sql : statements()) {
    qx::ComPtr<IARVDataSet> ds;
    // The first failing statement ends the loop. Its own error is returned and the result of the
    // rollback is ignored, so the caller sees the cause.
    if (FAILED(hr = t->NewQuery(sql.c_str(), ds.put())) || FAILED(hr = ds->Execute())) {
      t->Rollback();
      return hr;
    }
  }
  hr = t->Commit();
  // Other success codes of Commit are turned into S_OK, because S_FALSE tells the caller that
  // units were there already.
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace qxcontsup
