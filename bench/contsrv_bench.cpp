// Opening a container through the container server program (a child process: over its local
// socket, and over TLS on the loopback address) against opening it in this process through the
// container manager, in the same run. Each iteration opens and closes the container "Plant".
//   BM_OpenThroughServerTls and BM_OpenThroughServerLocal vs BM_OpenInProcess: goal within 3x.
// Expanding the plant of the container "Machines" in the tree, as the tree editor loads a node:
// the node's own row and its 1,000 machines' rows (identities, classes, names, flags, parents,
// notes, states), two round trips per expanded node whatever the number of children.
//   BM_ExpandThroughServerTls and BM_ExpandThroughServerLocal vs BM_ExpandInProcess: goal within 5x.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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

}  // namespace
