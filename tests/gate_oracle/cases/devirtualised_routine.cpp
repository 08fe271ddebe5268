// The routine the gate checks: a tail call through the slot of its parameter's vtable.
#include "devirtualised.h"

float filterOnce(Filter& filter, float sample) { return filter.apply(sample); }
