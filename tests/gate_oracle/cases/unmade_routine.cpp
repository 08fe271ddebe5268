// The routine the gate checks: two calls through the slot of its parameter's vtable.
#include "unmade.h"

int readTwice(Meter& meter) { return meter.read() + meter.read(); }
