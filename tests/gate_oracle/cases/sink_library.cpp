// A library's class with a virtual destructor, made by the library.
#include "sink.h"

Sink::~Sink() = default;
int Sink::write(int value) { return value + 1; }
Sink* makeSink() { return new Sink; }
