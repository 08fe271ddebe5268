// An interface with no virtual destructor and a slot no class may fill (a deleted virtual
// function): its vtables hold the runtime's handler for deleted functions, then one function.
#pragma once

struct Meter {
  virtual void reset() = delete;
  virtual void add(int value) = 0;

 protected:
  ~Meter() = default;
};

Meter& sharedMeter();
