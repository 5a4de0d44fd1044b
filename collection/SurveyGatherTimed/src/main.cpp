// SurveyGatherTimed <container>: one inspection from every online device of the container.
#include <string>
#include <vector>

#include "qx/text.h"
#include "surveygathertimed.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(qx::toUtf16(argv[i]));
  return sgtimed::RunProgram(argc, argv, args);
}
