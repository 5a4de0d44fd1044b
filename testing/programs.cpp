// Running the built programs (qxregsvr and others) as child processes of a test.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "qx/testing.h"

extern char** environ;

namespace qx::test {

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

int runRegsvr(const std::vector<std::string>& args, std::string* output) {
  return runProgram("qxregsvr", args, output);
}

}  // namespace qx::test
