// qxregsvr [-u] [-s] LIB... : registers (or with -u unregisters) component libraries.
// qxregsvr -l : lists the registered classes.
#include <cstdio>

int main() {
  std::fprintf(stderr, "qxregsvr: not built yet\n");
  return 1;
}
