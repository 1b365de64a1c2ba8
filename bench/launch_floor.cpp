// The floor of bench/launch_bench: a program that loads the shared libraries named on its
// command line (the app's own, less the web engine and its toolkit), as the loader loads
// them for the app, prints the app's launch line and ends. What a launch costs above this
// is the app's own work, and the engine's.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!dlopen(argv[i], RTLD_LAZY | RTLD_GLOBAL)) {
      std::fprintf(stderr, "launch_floor: %s\n", dlerror());
      return 1;
    }
  }
  std::printf("tessivane: launched \"floor\"; road: tabs; tabs built: yes\n");
  return 0;
}
