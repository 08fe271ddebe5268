// An interface, and a routine in a unit of its own that calls through it.
#pragma once

struct Meter {
  virtual int read() = 0;

 protected:
  ~Meter() = default;
};

int readTwice(Meter& meter);
