// A shared library whose function the tests patch, as the capture patches Core Audio's.
extern "C" __attribute__((visibility("default"), noinline)) int libraryCombine(int a, int b) {
  return a * 31 + b * 17 - (a ^ b);
}
