// qxcontsrv: the container server program.
#include "program.h"

int main(int argc, char** argv) { return qx::contsrv::ServerMain(argc, argv); }
