#include <cstdio>

int main(int, char**) {
  std::puts("Paravonix v1.5.0");
  return 0;
}
