// A class whose vtable, and so whose deleting destructor, the library holds.
#pragma once

struct Sink {
  virtual ~Sink();
  virtual int write(int value);
};

Sink* makeSink();
