// The interface's key function, in a stripped library built with type information.
#include "keyed.h"

Keyed::~Keyed() = default;
