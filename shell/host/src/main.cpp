// QX: the shell program.
#include "entry.h"

int main(int argc, char** argv) { return qx::shell::QxMain(argc, argv); }
