// Two units, each with a class named Handler in its anonymous namespace: one with a vtable, one a
// plain struct that holds a pointer to a struct of function pointers.
void useClass(int value);
int useStruct();

int main() {
  useClass(1);
  return useStruct() == 3 ? 0 : 1;
}
