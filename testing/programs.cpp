// Running the built programs (qxregsvr and others) as child processes of a test.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qx/testing.h"

extern char** environ;

namespace qx::test {

int runSelfChild(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& environment) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    const std::string arg = "--gtest_filter=" + filter;
    execl("/proc/self/exe", "child", arg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int runProgram(const std::string& name, const std::vector<std::string>& args, std::string* output) {
  std::string exe = programPath(name).string();
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The output goes through a file rather than a pipe, so a talkative program can never block
  // on a full pipe while the test waits for it.
  std::filesystem::path out;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (output) {
    out = makeTempDir("run") / "out.txt";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (output) {
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    *output = ss.str();
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramResult runProgramOutput(const std::string& name, const std::vector<std::string>& args) {
  ProgramResult r;
  r.exitCode = runProgram(name, args, &r.output);
  return r;
}

namespace {

namespace fs = std::filesystem;

// Registering the same libraries into a fresh QX_HOME gives the same registry every time (it
// holds no path of the home), so the first test to do it keeps the result and later ones copy
// it: a registration loads every library under the sanitizers and costs about a second.
// The key covers the arguments, the libraries' sizes and times and the program's own.
// Runs made one after the other into the fresh home (registerInstallation's two) are kept as one
// entry, the runs' arguments separated in the key.
std::string registrationKey(const std::vector<std::vector<std::string>>& runs) {
  std::string text;
  auto stamp = [&](const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    auto time = fs::last_write_time(p, ec);
    text += '|' + std::to_string(ec ? 0 : size) + ':' +
            std::to_string(ec ? 0 : time.time_since_epoch().count());
  };
  stamp(programPath("qxregsvr"));
  for (size_t run = 0; run < runs.size(); ++run) {
    if (run > 0) text += "\n--then";
    for (const auto& a : runs[run]) {
      text += '\n' + a;
      if (!a.empty() && a[0] != '-') stamp(a);
    }
  }
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

const char* const kRegistryFiles[] = {"registry.db", "registry.db-wal"};

}  // namespace

namespace {

// The registration runs (qxregsvr with each run's arguments, in turn); a fresh home gets a copy of
// what the same runs left in another one.
int registrationRuns(const std::vector<std::vector<std::string>>& runs) {
  const char* homeEnv = std::getenv("QX_HOME");
  const fs::path home = homeEnv ? fs::path(homeEnv) : fs::path();
  const auto runAll = [&runs] {
    int rc = 0;
    for (const auto& args : runs) {
      const int r = runProgram("qxregsvr", args, nullptr);
      if (rc == 0) rc = r;  // the first failure's code: such a registration is not kept
    }
    return rc;
  };
  std::error_code ec;
  // Only a home without a registry yet: anything else would be replaced, not added to.
  if (!homeEnv || !*homeEnv || fs::exists(home / "registry.db", ec)) return runAll();
  const fs::path cache = programPath("qxregsvr").parent_path() / ".regcache" / registrationKey(runs);
  if (fs::exists(cache / "registry.db", ec)) {
    fs::create_directories(home / "run", ec);
    bool copied = true;
    for (const char* f : kRegistryFiles)
      if (fs::exists(cache / f, ec)) copied = fs::copy_file(cache / f, home / f, ec) && copied;
    if (copied) return 0;
    for (const char* f : kRegistryFiles) fs::remove(home / f, ec);
  }
  int rc = runAll();
  if (rc != 0 || !fs::exists(home / "registry.db", ec)) return rc;
  // The program has ended, so the files are at rest; kept under a name of this process first
  // and then renamed, so that parallel tests never read a half-copied entry.
  const fs::path tmp = cache.parent_path() / (cache.filename().string() + "." + std::to_string(getpid()));
  fs::create_directories(tmp, ec);
  bool kept = !ec;
  for (const char* f : kRegistryFiles)
    if (kept && fs::exists(home / f, ec)) kept = fs::copy_file(home / f, tmp / f, ec);
  if (!kept || (fs::rename(tmp, cache, ec), ec)) fs::remove_all(tmp, ec);
  return rc;
}

}  // namespace

int runRegsvr(const std::vector<std::string>& args, std::string* output) {
  const bool plainRegistration = !output && !args.empty() && std::none_of(args.begin(), args.end(), [](const std::string& a) {
                                   return a == "-u" || a == "-l";
                                 });
  if (!plainRegistration) return runProgram("qxregsvr", args, output);
  return registrationRuns({args});
}

void registerInstallation() {
  const fs::path lib = buildDir() / "lib";
  std::vector<std::string> first{"-s"}, rest{"-s"};
  for (const fs::path& p : {lib / "libqxbasecf.so", lib / "qx" / "qxclass.so", lib / "qx" / "FormulaObjectsClass.so",
                            lib / "qx" / "CurveViewClass.so", lib / "qx" / "FieldUnitsClass.so",
                            lib / "qx" / "SurveyGatherClass.so", lib / "qx" / "qxcollectors.so"})
    if (fs::exists(p)) first.push_back(fs::canonical(p).string());
  std::vector<std::string> components;
  for (const auto& entry : fs::directory_iterator(lib / "qx"))
    if (entry.path().extension() == ".so") components.push_back(fs::canonical(entry.path()).string());
  std::sort(components.begin(), components.end());
  for (const std::string& c : components)
    if (std::find(first.begin(), first.end(), c) == first.end()) rest.push_back(c);
  // Two runs, the class libraries first, kept as one registration: the second run loads every
  // library of the build, a few CPU-seconds under the sanitizers.
  registrationRuns({first, rest});
}

}  // namespace qx::test
