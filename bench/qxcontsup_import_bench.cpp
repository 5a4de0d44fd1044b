// The structure text import as its file grows: each file is imported into a new minimised
// container at three sizes, each twice the one before, and the benchmark reports the seconds, the
// time against the half size ("x_half", 2 when the cost is linear) and the process's peak memory
// above what it held before the import ("peak_MiB", and "peak_x" against the file's size: its
// VmHWM, reset through clear_refs just before the import, less its VmRSS then, the file's bytes
// already read into the benchmark's memory):
//   - plant sections: a plant of divisions of 100 machines, each machine built on a machine model
//     (its section and the four of its model's link below it: the model, its element model and
//     the element model's two points, about 2.9 KB a machine), at 4, 8 and 16 MiB (the largest
//     25,597 objects). Goals: 16 MiB within 30 s, the time linear in the size, the peak at most 4x
//     the file;
//   - property lines: a plant of 8 machines whose sections carry long lists of settings
//     ("name"="value" lines), at 15.75, 31.5 and 63 MiB. Goals: 63 MiB within 60 s, linear, the
//     peak at most 4x the file.
// The files are made from the sections of an exported plant (its header, main roots and models,
// plant, division and machine), each object with its own name, identity and tag. Each size is
// imported twice (into two new containers): the shorter time and the higher peak are reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qx/text.h"
#include "structbench.h"

using qx::ComPtr;
using namespace structbench;

namespace {

// The exported sections the files are made of, each with its line ends.
struct Templates {
  std::filesystem::path home;
  std::string head;      // the file up to the plant's first division (header, roots, plant)
  std::string division;  // the section of a division
  std::string machine;   // the sections of a machine and of the model link below it
  int boxes = 0;
  bool ok = false;
};

// The section of text that starts with the line `header`, up to the next section line.
std::string sectionOf(const std::string& text, const std::string& header) {
  const size_t at = text.find("\r\n" + header + "\r\n");
  if (at == std::string::npos) return {};
  const size_t end = text.find("\r\n[", at + 2);
  return text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at);
}

Templates& templates() {
  static Templates t;
  static std::once_flag once;
  std::call_once(once, [] {
    t.home = qxbench::benchHome("qxcontsup_import");
    if (!registered("qxcontsup_import")) return;
    Box src;
    if (!minimisedBox(t.home / "src", src)) return;
    IObjectContainer* c = src.c.get();
    const OBJID plants = childOf(c, src.root, CLSID_PlantRootNode);
    const OBJID elements = childOf(c, src.root, CLSID_ElementRootNode);
    const OBJID models = childOf(c, src.root, CLSID_MachineRootNode);
    // An element model of two points in a machine model, which every machine is built on.
    OBJID plant{}, division{}, machine{}, e1{}, m1{}, made{};
    if (FAILED(c->CreateObject(&elements, u"E1", &CLSID_ElemModelNode, INVALID_GUID, &e1)) ||
        FAILED(c->CreateObject(&e1, u"P1", &CLSID_PointNode, INVALID_GUID, &made)) ||
        FAILED(c->CreateObject(&e1, u"P2", &CLSID_PointNode, INVALID_GUID, &made)) ||
        FAILED(c->CreateObject(&models, u"M1", &CLSID_MachineModelNode, INVALID_GUID, &m1)) ||
        FAILED(c->CreateLink(&m1, u"E1", &e1, INVALID_GUID, &made)) ||
        FAILED(c->CreateObject(&plants, u"Plant", &CLSID_PlantNode, INVALID_GUID, &plant)) ||
        FAILED(c->CreateObject(&plant, u"D0", &CLSID_DivisionNode, INVALID_GUID, &division)) ||
        FAILED(c->CreateObject(&division, u"M0", &CLSID_MachineNode, INVALID_GUID, &machine)) ||
        FAILED(c->CreateLink(&machine, u"M1", &m1, INVALID_GUID, &made)))
      return src.close();
    auto file = qx::makeObject<MemoryFile>();
    auto target = qx::makeObject<MemoryTarget>(file.get());
    auto e = helperOf<IExportStruct>(c, plants, CLSID_ExpTxtStruct, IID_IExportStruct);
    const bool exported = e && SUCCEEDED(e->Export(target.get()));
    src.close();
    if (!exported) return;
    const std::string& text = file->bytes;
    const size_t d0 = text.find("\r\n[\\\\");
    const size_t first = text.find("\\Plant\\D0]\r\n");
    if (d0 == std::string::npos || first == std::string::npos) return;
    const size_t headEnd = text.rfind("\r\n[", first);
    t.head = text.substr(0, headEnd + 2);
    const std::string plantPath = text.substr(headEnd + 3, first - headEnd - 3) + "\\Plant";
    t.division = sectionOf(text, "[" + plantPath + "\\D0]");
    // The machine with the sections of its model's link below it, to the end of the file.
    const size_t m0 = text.find("\r\n[" + plantPath + "\\D0\\M0]\r\n");
    if (m0 != std::string::npos) t.machine = text.substr(m0 + 2);
    t.ok = !t.division.empty() && !t.machine.empty();
  });
  return t;
}

// Identities of the files made before: every file's objects have identities of their own.
unsigned g_serials = 0;

// The template's sections moved from the path `from` to `to`, each with a new identity and tag
// (serial on); the first renamed `name` in its settings too (unless `name` is empty), followed
// by the `extra` lines.
std::string sections(const std::string& tpl, const std::string& from, const std::string& to, const std::string& name,
                     unsigned& serial, const std::string& extra = {}) {
  std::string out;
  out.reserve(tpl.size() + extra.size() + 64);
  size_t pos = 0;
  bool inData = false;
  int section = 0;
  while (pos < tpl.size()) {
    size_t end = tpl.find("\r\n", pos);
    if (end == std::string::npos) end = tpl.size();
    const std::string line = tpl.substr(pos, end - pos);
    pos = end + 2;
    if (line.size() > from.size() + 1 && line[0] == '[' && line.compare(1, from.size(), from) == 0) {
      out += "[" + to + line.substr(1 + from.size()) + "\r\n";
      inData = false;
      ++section;
    } else if (line.rfind("\"OBJID\"=", 0) == 0) {
      char id[64];
      // Identities spread as generated ones are.
      uint64_t h = (++serial + g_serials) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 31;
      std::snprintf(id, sizeof id, "\"OBJID\"=guid:%08X-%04X-4%03X-8%03X-%012llX\r\n", static_cast<unsigned>(h >> 32),
                    static_cast<unsigned>(h >> 16) & 0xFFFF, static_cast<unsigned>(h >> 4) & 0xFFF,
                    static_cast<unsigned>(h) & 0xFFF, static_cast<unsigned long long>(serial + g_serials));
      out += id;
    } else if (line.rfind("\"TAG\"=", 0) == 0) {
      char tag[40];
      std::snprintf(tag, sizeof tag, "\"TAG\"=dword: 0x%X\r\n", 0x1000 + serial);
      out += tag;
    } else if (line == "#OBJDATA") {
      out += line + "\r\n";
      inData = true;
    } else if (inData && section == 1 && !name.empty() && line.rfind("\"db_name\"=", 0) == 0) {
      out += "\"db_name\"=\"" + name + "\"\r\n" + extra;
    } else {
      out += line + "\r\n";
    }
  }
  return out;
}

std::string plantPathOf(const Templates& t) {
  const size_t at = t.division.find("\\D0]");
  return t.division.substr(1, at - 1);
}

// Plant sections: divisions of 100 machines on the model up to `bytes`.
std::string plantSections(const Templates& t, size_t bytes, int* objects) {
  unsigned serial = 0;
  std::string out = sections(t.head, "\\\\", "\\\\", "", serial);
  out.reserve(bytes + 4096);
  const std::string plant = plantPathOf(t), d0 = plant + "\\D0", m0 = d0 + "\\M0";
  const int perMachine = static_cast<int>(std::count(t.machine.begin(), t.machine.end(), '['));
  *objects = 0;
  for (int d = 0; out.size() < bytes; ++d) {
    const std::string dn = "D" + std::to_string(d), dp = plant + "\\" + dn;
    out += sections(t.division, d0, dp, dn, serial);
    ++*objects;
    for (int m = 0; m < 100 && out.size() < bytes; ++m) {
      const std::string mn = "M" + std::to_string(m);
      out += sections(t.machine, m0, dp + "\\" + mn, mn, serial);
      *objects += perMachine;
    }
  }
  g_serials += serial;
  return out;
}

// Property lines: one division of 8 machines, each with an eighth of the settings lines.
std::string propertyLines(const Templates& t, size_t bytes, int* objects) {
  constexpr int kMachines = 8;
  const std::string plant = plantPathOf(t), d0 = plant + "\\D0", m0 = d0 + "\\M0";
  unsigned serial = 0;
  std::string out = sections(t.head, "\\\\", "\\\\", "", serial);
  out += sections(t.division, d0, d0, "D0", serial);
  out.reserve(bytes + 4096);
  const size_t fixed = out.size() + kMachines * (t.machine.size() + 16);
  const size_t each = bytes > fixed ? (bytes - fixed) / kMachines : 0;
  unsigned n = 0;
  for (int m = 0; m < kMachines; ++m) {
    std::string extra;
    extra.reserve(each + 64);
    char line[80];
    while (extra.size() + 44 <= each) {
      std::snprintf(line, sizeof line, "\"Setting%07u\"=\"value of the setting %07u\"\r\n", n, n);
      extra += line;
      ++n;
    }
    const std::string mn = "M" + std::to_string(m);
    out += sections(t.machine, m0, d0 + "\\" + mn, mn, serial, extra);
  }
  *objects = 1 + kMachines * static_cast<int>(std::count(t.machine.begin(), t.machine.end(), '['));
  g_serials += serial;
  return out;
}

// The process's resident memory now and at its peak, in bytes; the peak restarts from now.
size_t statusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) * 1024;
  return 0;
}
void restartPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

using Maker = std::string (*)(const Templates&, size_t, int*);

void importGrowing(benchmark::State& state, const char* family, Maker make) {
  static std::map<std::string, std::map<int64_t, double>> seconds;  // by family and size
  Templates& t = templates();
  if (!t.ok) return state.SkipWithError("no templates");
  const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
  int objects = 0;
  const std::string text = make(t, bytes, &objects);
  // Of the runs, the shortest time and the highest peak: the machine's other work adds to a run's
  // time, never takes from it.
  double took = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Box box;
    // Each container of a name of its own, its archive's database too.
    const std::string name = "Imp" + std::to_string(++t.boxes);
    const bool made = minimisedBox(t.home / name, box, true, qx::toUtf16(name));
    ComPtr<IImportStruct> imp;
    if (made)
      imp = helperOf<IImportStruct>(box.c.get(), childOf(box.c.get(), box.root, CLSID_PlantRootNode),
                                    CLSID_ImpTxtStruct, IID_IImportStruct);
    auto file = qx::makeObject<MemoryFile>();
    file->bytes = text;
    malloc_trim(0);  // memory freed before is handed back: the peak counts what the import takes
    const size_t before = statusBytes("VmRSS:");
    restartPeak();
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    const HRESULT hr = imp ? imp->Import(file.get()) : E_FAIL;
    state.PauseTiming();
    const double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    took = took == 0 ? run : std::min(took, run);
    const size_t high = statusBytes("VmHWM:");
    peak = std::max(peak, high > before ? static_cast<double>(high - before) : 0.0);
    box.close();
    state.ResumeTiming();
    if (hr != S_OK) {
      char why[64];
      std::snprintf(why, sizeof why, "import failed: 0x%08X", static_cast<unsigned>(hr));
      return state.SkipWithError(why);
    }
  }
  auto& mine = seconds[family];
  mine[state.range(0)] = took;
  state.counters["MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["objects"] = objects;
  state.counters["s"] = took;
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["peak_x"] = peak / static_cast<double>(text.size());
  if (auto half = mine.find(state.range(0) / 2); half != mine.end() && half->second > 0)
    state.counters["x_half"] = took / half->second;
}

void BM_ImportPlantSections(benchmark::State& state) { importGrowing(state, "plant", plantSections); }
BENCHMARK(BM_ImportPlantSections)->Arg(4 << 10)->Arg(8 << 10)->Arg(16 << 10)->Iterations(2)->Unit(benchmark::kSecond);

void BM_ImportPropertyLines(benchmark::State& state) { importGrowing(state, "properties", propertyLines); }
BENCHMARK(BM_ImportPropertyLines)
    ->Arg(63 << 8)
    ->Arg(63 << 9)
    ->Arg(63 << 10)
    ->Iterations(2)
    ->Unit(benchmark::kSecond);

}  // namespace
