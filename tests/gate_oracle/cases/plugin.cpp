// A call through an interface that only a plugin, loaded as the program runs, implements: the
// program holds no class the call can reach, so it must stay unknown.
#include <dlfcn.h>

#include "plugin.h"

[[gnu::noinline]] int callPlugin(Plugin& plugin, int value) { return plugin.run(value); }

int main() {
  void* library = dlopen("./libplugin.so", RTLD_NOW);
  if (library == nullptr) return 1;
  auto create = reinterpret_cast<Plugin* (*)()>(dlsym(library, "createPlugin"));
  Plugin* plugin = create();
  int kept = callPlugin(*plugin, 1);
  delete plugin;
  return kept == 1 ? 0 : 1;
}
