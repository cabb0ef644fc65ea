#include "net/rate.h"

#include "util/text.h"

namespace {

// Drops the oldest sample and appends v.
void ShiftIn(uint32_t* samples, uint32_t v) {
  for (int i = 0; i + 1 < TBytesRate::kSamples; ++i) samples[i] = samples[i + 1];
  samples[TBytesRate::kSamples - 1] = v;
}

}  // namespace

void TBytesRate::Reset() {
  for (int i = 0; i < kSamples; ++i) ticks_[i] = bytes_[i] = 0;
  rateText_.clear();
  lastRateTick_ = 0;
}

std::string TBytesRate::RateText(uint32_t bytesThisRead, uint32_t nowMs) {
  ShiftIn(ticks_, nowMs);
  const uint32_t span = ticks_[kSamples - 1] - ticks_[0];
  ShiftIn(bytes_, bytesThisRead);
  // The bytes of the four newest reads: the oldest sample opens the span.
  uint64_t sum = 0;
  for (int i = 1; i < kSamples; ++i) sum += bytes_[i];
  if (ticks_[0] != 0 && span != 0 && uint32_t(nowMs - lastRateTick_) > kRateIntervalMs) {
    lastRateTick_ = nowMs;
    const double rate = double(sum) / (double(span) / 1000.0) / 1024.0;
    rateText_ = FloatText(rate, 2);
  }
  return rateText_;
}

std::string TBytesRate::ProgressText(int64_t total, int64_t received, uint32_t bytesThisRead, uint32_t nowMs) {
  std::string amount;
  if (mb_ || kb_) {
    const int64_t divisor = mb_ ? 1048576 : 1024;
    amount = SizeText(received, divisor, 1, true) + "/" + SizeText(total, divisor, 1, true) + (mb_ ? " MB" : " KB");
  } else {
    // Bytes only up to 102,400 announced: int holds them.
    amount = Format("%d/%d BytesArr", int(received), int(total));
  }
  const std::string rate = RateText(bytesThisRead, nowMs);
  return rate.empty() ? amount : amount + "   -   " + rate + " KB/Sec";
}
