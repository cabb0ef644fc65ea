#include "stub/bars.h"

#include <cstdint>

namespace stub {

void BarModel::Start(int high, int step, int position) {
  high_ = int(uint16_t(high));
  step_ = step;
  main_ = position < 0 ? 0 : position > high_ ? high_ : position;
  activity_ = 0;
}

void BarModel::Step() {
  if (high_ <= 0) {
    main_ = 0;
  } else {
    main_ += step_;
    if (main_ > high_) main_ %= high_;
    if (main_ < 0) main_ = 0;
  }
  if (++activity_ > 5) activity_ = 0;
}

}  // namespace stub
