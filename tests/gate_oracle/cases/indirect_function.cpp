// A call of an indirect function: its resolver picks, as the program loads, code that allocates.
int pick(int value);

[[gnu::noinline]] int usePick(int value) { return pick(value); }

int main(int argc, char**) { return usePick(argc) == 16 ? 0 : 1; }
