// TBytesRate: the one-line progress text of a transfer, "received/total"
// in a unit chosen once from the total, followed by a rate averaged over
// the last few seconds (not over the last few reads: a server that sends
// in bursts, as a rate-limited one does, would show a rate of its bursts
// or of its pauses):
//
//   "1.5/20.0 MB   -   812.43 KB/Sec"
//
// The caller passes the millisecond tick of each read, so the meter runs
// the same against a fake clock in tests.
#pragma once

#include <cstdint>
#include <string>

class TBytesRate {
 public:
  // The byte count is sampled at most every kSampleMs; the rate is taken
  // over the span from the oldest kept sample to now, up to
  // (kSamples - 1) * kSampleMs, and shown once that span is kMinSpanMs.
  static constexpr int kSamples = 17;
  static constexpr uint32_t kSampleMs = 250;
  static constexpr uint32_t kMinSpanMs = 1000;
  // The rate is recomputed at most this often; in between the last text
  // stands.
  static constexpr uint32_t kRateIntervalMs = 500;

  // kb: sizes in KB; mb: sizes in MB (wins over kb).
  TBytesRate(bool kb, bool mb) : kb_(kb), mb_(mb) {}
  // The meter's flags for an announced length: KB above 102,400 bytes, MB
  // above 10,485,760 (unsigned: an unknown length, all ones, counts as the
  // most).
  static TBytesRate ForLength(uint64_t length) { return TBytesRate(length > 102400u, length > 10485760u); }

  void Reset();
  // The rate in KB per second over the last few seconds, "%.2f"; the
  // stored text while the reads seen span less than kMinSpanMs, or while
  // less than kRateIntervalMs passed since the last recomputation (empty
  // until the first).
  std::string RateText(uint32_t bytesThisRead, uint32_t nowMs);
  // "<received>/<total> MB|KB|BytesArr", then "   -   <rate> KB/Sec" once
  // there is a rate. Received and total are signed 64-bit values: an
  // unknown total (-1) shows as such.
  std::string ProgressText(int64_t total, int64_t received, uint32_t bytesThisRead, uint32_t nowMs);

 private:
  bool kb_;
  bool mb_;
  uint32_t ticks_[kSamples] = {};
  uint64_t totals_[kSamples] = {};  // the bytes received up to each sample
  int samples_ = 0;
  uint64_t total_ = 0;
  std::string rateText_;
  uint32_t lastRateTick_ = 0;
};
