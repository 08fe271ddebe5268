// An interface, and a routine in a unit of its own that calls through it.
#pragma once

struct Filter {
  virtual float apply(float sample) = 0;
  virtual ~Filter() = default;
};

float filterOnce(Filter& filter, float sample);
