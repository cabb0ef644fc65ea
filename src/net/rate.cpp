#include "net/rate.h"

#include "util/text.h"

void TBytesRate::Reset() {
  samples_ = 0;
  total_ = 0;
  rateText_.clear();
  lastRateTick_ = 0;
}

std::string TBytesRate::RateText(uint32_t bytesThisRead, uint32_t nowMs) {
  total_ += bytesThisRead;
  if (samples_ == 0 || uint32_t(nowMs - ticks_[samples_ - 1]) >= kSampleMs) {
    if (samples_ == kSamples) {
      for (int i = 0; i + 1 < kSamples; ++i) {
        ticks_[i] = ticks_[i + 1];
        totals_[i] = totals_[i + 1];
      }
      --samples_;
    }
    ticks_[samples_] = nowMs;
    totals_[samples_] = total_;
    ++samples_;
  }
  // The bytes that arrived after the oldest sample, over the time since.
  const uint32_t span = nowMs - ticks_[0];
  if (span >= kMinSpanMs && uint32_t(nowMs - lastRateTick_) > kRateIntervalMs) {
    lastRateTick_ = nowMs;
    const double rate = double(total_ - totals_[0]) / (double(span) / 1000.0) / 1024.0;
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
