// Marker finding, first keywords, the type dialect and name checks on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend.h"
#include "qx/fuzzseeds.h"

namespace {

// Statements with markers of both kinds beside literals, quoted and bracketed names, comments,
// casts and dollar quotes, and a migration with the generic type names.
std::vector<qx::fuzz::Seed> seeds() {
  const char* statements =
      "SELECT * FROM t WHERE a = :p1;\n"
      "UPDATE t SET a=?plant_id WHERE b=:P2;\n"
      "SELECT :a, :A, :b, :a;\n"
      "SELECT ':p1', 'it''s :x', \":q\" FROM t;\n"
      "SELECT [a:b], x -- :c\n, /* :d */ :e;\n"
      "SELECT x::integer, :v::text;\n"
      "SELECT $$ :in $$, $t$ :in $t$ || :out;\n"
      "SELECT ? , :1, ?, :_x9;\n"
      "INSERT INTO \"Plant 1\" VALUES (:b, ?a, :B);\n";
  const char* migration =
      "-- synchronisation records keep the order they were written in\n"
      "CREATE TABLE tsync_data_ordered (\n"
      "  sync_data_id {ID}, sync_data {BLOB}, time_precision {INT}, rev_number {BIGINT}, ratio {FLOAT},\n"
      "  name {TEXT}, kept {BOOL}, at {TIME}, code {KEY},\n"
      "  wave_data_id {INT} NOT NULL REFERENCES twave_data (wave_data_id) ON DELETE CASCADE);\n"
      "/* {TEXT} in a comment */ INSERT INTO tsync_data_ordered (sync_data) SELECT sync_data FROM tsync_data;\n"
      "ALTER TABLE tsync_data_ordered RENAME TO tsync_data;\n";
  return {{"statements.sql", qx::fuzz::bytesOf(statements)}, {"migration.sql", qx::fuzz::bytesOf(migration)},
          {"name.txt", qx::fuzz::bytesOf("Завод 1")}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto p = qx::arvdb::parseMarkers(s);
  if (p.text.size() != p.markerSlot.size() + 1) __builtin_trap();
  for (int slot : p.markerSlot)
    if (slot < 0 || static_cast<size_t>(slot) >= p.names.size()) __builtin_trap();
  (void)p.render('$');
  (void)qx::arvdb::firstKeyword(s);
  (void)qx::arvdb::applyDialect(s, true);
  (void)qx::arvdb::validDatabaseName(s);
  return 0;
}
