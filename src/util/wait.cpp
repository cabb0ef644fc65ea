#include "util/wait.h"

int WaitSlice(int totalMs, int sliceMs) {
  if (sliceMs > 0) return sliceMs;
  const int slice = totalMs / 10;
  return slice < 1 ? 1 : slice > 25 ? 25 : slice;
}
