// The library: a plan made in place allocates its scratch space on every run.
#include "plan.h"

void execute(Plan& plan, float* data) {
  if (plan.in_place) {
    plan.scratch = new float[64];
  }
  data[0] = weigh(data, 1);
}

float weigh(const float* data, int count) {
  float sum = 0;
  for (int i = 0; i < count; ++i) sum += data[i];
  return sum;
}
