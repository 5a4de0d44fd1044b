// Opening a container through the container server program (a child process: over its local
// socket, and over TLS on the loopback address) against opening it in this process through the
// container manager, in the same run. Each iteration opens and closes the container "Plant".
//   BM_OpenThroughServerTls and BM_OpenThroughServerLocal vs BM_OpenInProcess: goal within 3x.
// Expanding the plant of the container "Machines" in the tree, as the tree editor loads a node:
// the node's own row and its 1,000 machines' rows (identities, classes, names, flags, parents,
// notes, states), two round trips per expanded node whatever the number of children.
//   BM_ExpandThroughServerTls and BM_ExpandThroughServerLocal vs BM_ExpandInProcess: goal within 5x.
// Clients side by side: each client (a process of its own, as a workstation is) creates a
// container of its own through the server and, in a loop, creates a plant and reads the list of
// the container's plants. 16 clients on 16 containers against one client, in the same run.
//   BM_ClientsSideBySide/16 vs BM_ClientsSideBySide/1: goal at least 8x the plants a second; the
//   counter "ratio" is that figure, "server_cores" the server's CPU time over the wall time.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/registry.h"
#include "qx/remote.h"
#include "qx/text.h"
#include "qxcont/guids.h"
#include "qxclass/classids.h"
#include "qxcont/manager.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxcontsrv/contremote.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kMachines = 1000;
// What the tree asks of a node and its children (TreeDesk's load mask).
constexpr DWORD kTreeLoadMask = 0x9C7;

struct ServerWorld {
  fs::path home;
  OBJID plant{};
  pid_t pid = -1;
  uint16_t port = 0;
  qx::remote::TlsSettings tls;
  bool ok = false;
};

bool setText(HKEY k, const char16_t* name, const std::string& value) {
  const std::u16string v = qx::toUtf16(value);
  return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>((v.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

// Starts the server with a notify socket and waits for its readiness.
bool startServer(ServerWorld& w) {
  const fs::path notifyPath = w.home / "notify.sock";
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, notifyPath.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("NOTIFY_SOCKET=" + notifyPath.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = (fs::path(QX_BENCH_BUILD_DIR) / "bin" / "qxcontsrv").string();
  std::string service = "-service";
  char* argv[] = {program.data(), service.data(), nullptr};
  if (posix_spawn(&w.pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
  char buf[1024];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    if (std::string(buf, static_cast<size_t>(n)).find("READY=1") != std::string::npos) break;
  }
  ::close(fd);
  return true;
}

ServerWorld& world() {
  static ServerWorld w;
  static bool once = [] {
    char templ[] = "/tmp/qxcontsrv-bench-XXXXXX";
    if (!mkdtemp(templ)) return false;
    w.home = templ;
    setenv("QX_HOME", templ, 1);
    std::atexit([] {
      if (w.pid > 0) {
        kill(w.pid, SIGTERM);
        int status = 0;
        waitpid(w.pid, &status, 0);
      }
      std::error_code ec;
      fs::remove_all(w.home, ec);
    });
    const fs::path build = QX_BENCH_BUILD_DIR;
    std::string command = "'" + (build / "bin" / "qxregsvr").string() + "' -s";
    for (const auto& entry : fs::directory_iterator(build / "lib" / "qx"))
      if (entry.path().extension() == ".so") command += " '" + fs::canonical(entry.path()).string() + "'";
    if (std::system((command + " >/dev/null 2>&1").c_str()) == -1) return false;
    // Certificates of this computer as "localhost", for both sides.
    const std::string dir = w.home.string();
    const std::string certs =
        "cd '" + dir + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-keyout ca.key -out ca.pem -subj /CN=ca && printf 'subjectAltName=DNS:localhost\\n' > host.ext && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout host.key -out host.csr "
        "-subj /CN=localhost && openssl x509 -req -days 2 -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-extfile host.ext -out host.pem";
    if (std::system((certs + " >/dev/null 2>&1").c_str()) != 0) return false;
    w.tls = {w.home / "host.pem", w.home / "host.key", w.home / "ca.pem"};
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);
    w.port = ntohs(a.sin_port);
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Remoting", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
      return false;
    const DWORD port = w.port;
    RegSetValueExW(k, u"Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
    setText(k, u"ListenAddress", "127.0.0.1");
    setText(k, u"Certificate", w.tls.certificate.string());
    setText(k, u"PrivateKey", w.tls.privateKey.string());
    setText(k, u"TrustedCa", w.tls.trustedCa.string());
    RegCloseKey(k);

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    qx::remote::registerContainerRemoting();
    {
      qx::ComPtr<IContainerManager> manager;
      if (FAILED(CoCreateInstance(CLSID_ContainerManager, nullptr, CLSCTX_INPROC_SERVER, IID_IContainerManager,
                                  manager.put_void())))
        return false;
      qx::ComPtr<IObjectContainer> plant;
      if (FAILED(manager->CreateContainer(u"Plant", plant.put()))) return false;
      qx::ComPtr<IContainerManager2> m2;
      manager->QueryInterface(IID_IContainerManager2, m2.put_void());
      m2->CloseContainer(plant.get());
      // A plant with 1,000 machines.
      qx::ComPtr<IObjectContainer> machines;
      if (FAILED(manager->CreateContainer(u"Machines", machines.put()))) return false;
      OBJID root{};
      machines->GetRootObject(&root);
      if (FAILED(machines->CreateObject(&root, u"Plant", &CLSID_PlantNode, INVALID_GUID, &w.plant))) return false;
      for (int i = 0; i < kMachines; ++i) {
        const std::u16string name = u"Machine " + qx::toUtf16(std::to_string(i + 1));
        OBJID id{};
        if (FAILED(machines->CreateObject(&w.plant, name.c_str(), &CLSID_MachineNode, INVALID_GUID, &id)))
          return false;
      }
      m2->CloseContainer(machines.get());
    }
    return startServer(w);
  }();
  w.ok = once;
  return w;
}

void openClose(benchmark::State& state, IContainerManager2* manager) {
  for (auto _ : state) {
    qx::ComPtr<IObjectContainer> c;
    if (FAILED(manager->OpenContainer(u"Plant", c.put()))) return state.SkipWithError("the open failed");
    manager->CloseContainer(c.get());
  }
}

// How a benchmark reaches the container manager: in this process, through the server on this
// computer, or through the server's TLS port.
enum class Route { kInProcess, kLocalServer, kTls };

// Runs body with a manager reached by the route (the benchmark skipped when none answers).
void withManager(benchmark::State& state, Route route, void (*body)(benchmark::State&, IContainerManager2*)) {
  ServerWorld& w = world();
  if (!w.ok) return state.SkipWithError("no server");
  std::unique_ptr<qx::remote::Connection> connection;
  qx::ComPtr<IContainerManager2> manager;
  if (route == Route::kTls) {
    if (FAILED(qx::remote::Connection::connectTls("localhost", w.port, "localhost", w.tls, 30000, &connection)))
      return state.SkipWithError("no TLS connection");
    connection->createInstance(CLSID_ContainerServer, IID_IContainerManager2, manager.put_void());
  } else if (route == Route::kLocalServer) {
    CoCreateInstance(CLSID_ContainerServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IContainerManager2, manager.put_void());
  } else {
    CoCreateInstance(CLSID_ContainerManager, nullptr, CLSCTX_INPROC_SERVER, IID_IContainerManager2,
                     manager.put_void());
  }
  if (!manager) return state.SkipWithError("no manager");
  body(state, manager.get());
}

void BM_OpenInProcess(benchmark::State& state) { withManager(state, Route::kInProcess, &openClose); }
BENCHMARK(BM_OpenInProcess)->Unit(benchmark::kMillisecond);

void BM_OpenThroughServerLocal(benchmark::State& state) { withManager(state, Route::kLocalServer, &openClose); }
BENCHMARK(BM_OpenThroughServerLocal)->Unit(benchmark::kMillisecond);

void BM_OpenThroughServerTls(benchmark::State& state) { withManager(state, Route::kTls, &openClose); }
BENCHMARK(BM_OpenThroughServerTls)->Unit(benchmark::kMillisecond);

// One expansion of the plant node: its own row, then its children's rows.
void expand(benchmark::State& state, IContainerManager2* manager) {
  const OBJID plant = world().plant;
  qx::ComPtr<IObjectContainer> c;
  if (FAILED(manager->OpenContainer(u"Machines", c.put()))) return state.SkipWithError("the open failed");
  for (auto _ : state) {
    qx::ObjInfoHolder own, kids;
    if (FAILED(c->GetObjectsInfo(&plant, 1, kTreeLoadMask, own.get())) ||
        FAILED(c->EnumChildren(&plant, kTreeLoadMask, kids.get())) || kids->nCount != kMachines)
      return state.SkipWithError("the expansion failed");
    benchmark::DoNotOptimize(kids->pszNames);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMachines);
  manager->CloseContainer(c.get());
}

void BM_ExpandInProcess(benchmark::State& state) { withManager(state, Route::kInProcess, &expand); }
BENCHMARK(BM_ExpandInProcess)->Unit(benchmark::kMillisecond);

void BM_ExpandThroughServerLocal(benchmark::State& state) { withManager(state, Route::kLocalServer, &expand); }
BENCHMARK(BM_ExpandThroughServerLocal)->Unit(benchmark::kMillisecond);

void BM_ExpandThroughServerTls(benchmark::State& state) { withManager(state, Route::kTls, &expand); }
BENCHMARK(BM_ExpandThroughServerTls)->Unit(benchmark::kMillisecond);

// The server's CPU time so far (user and system), in seconds.
double serverCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

constexpr int kPlantsPerClient = 300;
double g_oneClientRate = 0;  // plants a second of BM_ClientsSideBySide/1

// A client is a process of its own, as a workstation is: this program started again with
// QX_SIDE_CLIENT naming its container. Through the server it creates the container and reports
// 'R' on its standard output; on a byte on its standard input it creates kPlantsPerClient plants
// under the root, reading the root's children after each, and reports 'K' when every call
// succeeded and every plant is listed ('F' otherwise).
int sideClientMain(const char* container) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qx::remote::registerContainerRemoting();
  char report = 'F';
  {
    qx::ComPtr<IContainerManager> manager;
    qx::ComPtr<IContainerManager2> m2;
    qx::ComPtr<IObjectContainer> c;
    OBJID root{};
    const std::u16string name = qx::toUtf16(container);
    const bool ready = SUCCEEDED(CoCreateInstance(CLSID_ContainerServer, nullptr, CLSCTX_LOCAL_SERVER,
                                                  IID_IContainerManager, manager.put_void())) &&
                       SUCCEEDED(manager->QueryInterface(IID_IContainerManager2, m2.put_void())) &&
                       SUCCEEDED(manager->CreateContainer(name.c_str(), c.put())) &&
                       SUCCEEDED(c->GetRootObject(&root));
    char go = 0;
    if (write(1, ready ? "R" : "F", 1) != 1 || !ready || read(0, &go, 1) != 1) return 1;
    HRESULT hr = S_OK;
    DWORD listed = 0;
    for (int k = 0; k < kPlantsPerClient && SUCCEEDED(hr); ++k) {
      const std::u16string plantName = u"Plant " + qx::toUtf16(std::to_string(k + 1));
      OBJID plant{};
      qx::ObjInfoHolder list;
      hr = c->CreateObject(&root, plantName.c_str(), &CLSID_PlantNode, INVALID_GUID, &plant);
      if (SUCCEEDED(hr)) hr = c->EnumChildren(&root, kTreeLoadMask, list.get());
      if (SUCCEEDED(hr)) listed = list->nCount;
    }
    // Nothing lost: every plant made is in the list.
    if (SUCCEEDED(hr) && listed >= static_cast<DWORD>(kPlantsPerClient)) report = 'K';
    m2->CloseContainer(c.get());
  }
  CoUninitialize();
  return write(1, &report, 1) == 1 ? 0 : 1;
}

// Before the benchmark library's main: a client process does its part and ends.
const bool kSideClient = [] {
  if (const char* container = std::getenv("QX_SIDE_CLIENT")) std::_Exit(sideClientMain(container));
  return false;
}();

struct SideProcess {
  pid_t pid = -1;
  int in = -1, out = -1;  // its standard input (written here) and output (read here)
};

bool startSideClient(const std::string& container, SideProcess* p) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (pipe2(fromChild, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("QX_SIDE_CLIENT=" + container);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  const bool spawned = posix_spawn(&p->pid, self.c_str(), &actions, nullptr, argv, envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  p->in = toChild[1];
  p->out = fromChild[0];
  return spawned;
}

char readReport(const SideProcess& p) {
  char c = 0;
  return read(p.out, &c, 1) == 1 ? c : 'F';
}

void endSideClient(SideProcess& p) {
  if (p.in >= 0) ::close(p.in);
  if (p.out >= 0) ::close(p.out);
  if (p.pid > 0) {
    int status = 0;
    waitpid(p.pid, &status, 0);
  }
  p = SideProcess{};
}

void BM_ClientsSideBySide(benchmark::State& state) {
  ServerWorld& w = world();
  if (!w.ok) return state.SkipWithError("no server");
  const int clients = static_cast<int>(state.range(0));
  static int run = 0;
  double plants = 0, seconds = 0, cpu = 0;
  for (auto _ : state) {
    ++run;
    std::vector<SideProcess> side(static_cast<size_t>(clients));
    bool ok = true;
    for (int i = 0; i < clients; ++i)
      ok = startSideClient("Side" + std::to_string(run) + "x" + std::to_string(i), &side[static_cast<size_t>(i)]) &&
           ok;
    for (auto& p : side) ok = readReport(p) == 'R' && ok;
    const double cpu0 = serverCpuSeconds(w.pid);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& p : side) ok = write(p.in, "G", 1) == 1 && ok;
    for (auto& p : side) ok = readReport(p) == 'K' && ok;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += serverCpuSeconds(w.pid) - cpu0;
    for (auto& p : side) endSideClient(p);
    if (!ok) return state.SkipWithError("a client's call failed or a plant is missing");
    state.SetIterationTime(wall);
    seconds += wall;
    plants += static_cast<double>(clients) * kPlantsPerClient;
  }
  const double rate = plants / seconds;
  state.counters["plants_per_s"] = rate;
  state.counters["server_cores"] = cpu / seconds;
  if (clients == 1) g_oneClientRate = rate;
  if (clients > 1 && g_oneClientRate > 0) state.counters["ratio"] = rate / g_oneClientRate;
}
BENCHMARK(BM_ClientsSideBySide)->Arg(1)->Arg(16)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
