// The interface a plugin implements.
#pragma once

struct Plugin {
  virtual ~Plugin() = default;
  virtual int run(int value) = 0;
};
