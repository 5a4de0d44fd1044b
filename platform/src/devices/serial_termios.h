// The termios form of a port's line settings (internal; the tests check it directly, since a
// pseudo-terminal keeps neither the character size nor the parity enable bit). No termios
// header here: the termios2 helpers are built against the kernel's headers instead.
#pragma once

#include "qx/types.h"

struct termios;

#include "qx/serial.h"

namespace qx::devices {

// Puts the settings into `t` (speed, size, parity, stop bits, flow control), leaving its other
// flags alone; false, with `t` unchanged, for settings the port refuses. A rate without a
// B-constant leaves the speed of `t` alone: it is set afterwards with setCustomBaudRate.
bool termiosFromSettings(const SerialSettings& s, termios& t);

// The rate in bit/s through termios2 (BOTHER); 0 or the errno of the failure.
int setCustomBaudRate(int fd, DWORD baud);
// The output rate in bit/s as the driver holds it.
int getCustomBaudRate(int fd, DWORD* baud);

}  // namespace qx::devices
