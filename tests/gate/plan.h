// A library's plan, run by execute: whether a run allocates depends on how the plan was made,
// which no reading of the code can know, so a vouch for execute must name the caller it holds for.
#pragma once

struct Plan {
  bool in_place;
  float* scratch;
};

// Allocates scratch space on every run of an in-place plan.
void execute(Plan& plan, float* data);
// Computes only: the library's routine a gate can check where it is defined.
float weigh(const float* data, int count);
