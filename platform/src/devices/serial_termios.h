// The termios form of a port's line settings (internal; the tests check it directly, since a
// pseudo-terminal keeps neither the character size nor the parity enable bit).
#pragma once

#include <termios.h>

#include "qx/serial.h"

namespace qx::devices {

// Puts the settings into `t` (speed, size, parity, stop bits, flow control), leaving its other
// flags alone; false, with `t` unchanged, for settings the port refuses.
bool termiosFromSettings(const SerialSettings& s, termios& t);

}  // namespace qx::devices
