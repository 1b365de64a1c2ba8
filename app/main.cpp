#include <cstdio>

int main() {
  std::puts("tessivane");
  return 0;
}
