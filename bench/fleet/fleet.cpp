// Fleet simulation: what an update server (a CDN) must serve for a large
// number of installed agents. A million installations (by default) live
// through 30 days in which two releases are published, the second one
// staged: offered to 10 % of the installations, then to all. Every check is
// judged by the agent's own decision code, built for the host:
// update::ShotTimeStatus (is a check due), update::OfferIndexBeforeSize (the
// reasons chain up to the size check) and update::RolloutOffers (the staged
// rollout), with buckets drawn by update::BucketFromRandom. What is
// simulated around it:
//
//   - Machines: a share is on all the time; the others are on once a day,
//     for about nine hours from a start between 07:30 and 09:30 local time
//     (shifted by up to half an hour each day), in one of seven time zones.
//     The X_ agent starts at log-on and can check from its fourth tick.
//   - The schedule: the agent ticks once a second; the simulation does not
//     tick every agent but jumps to the first tick at which ShotTimeStatus
//     turns 1 (ProbeSecondsLast + ProbeSecondsInterval, or the fourth tick
//     after log-on when the check fell due while the machine was off), asks
//     ShotTimeStatus there and one second before, and stops if the two
//     disagree with it. A check, its size query and its download count at
//     that same second (a transfer's duration, the busy flag and clock drift
//     are left out).
//   - The users: an offered update is declined with a given probability
//     (the agent offers it again after ReAskSecondsInterval, or at once for
//     a new Stamp); accepted, it is downloaded and installed at once.
//   - Bytes: a package in full; a differential update (the agent kept the
//     package it installed last) costs the map and one differential per
//     version it is behind, at most the full package. The first update after
//     installation is always full. Each .info request serves the .info file.
//
// A second scenario (--scenario recall) follows the same fleet through a
// release found bad: release 4 goes out on day 12 at 10 %, is found broken
// a day later, and the publisher puts the description of release 3 back with
// Recall=4 (signed); a mended release 5 follows on day 19, still recalling
// 4 for the installations that were off meanwhile. Each check also asks the
// agent's update::JudgeRecall: an installation on a recalled version that
// holds its previous package (the one it installed before, kept because
// the release has no HealthySeconds) installs that again and fetches
// nothing; one that does not is judged as usual. A rolled-back release is
// held back by OfferIndexBeforeSize (RolledBackVersion and RolledBackStamp).
//
// Output: the parameters, the request rates (mean, busiest second, busiest
// minute), the bytes served per day with full and with differential
// downloads, and the installations per version at the end of each day
// (with the recall scenario also the rollbacks of the day and the
// installations holding a previous package).
//
//   build/host/bench_fleet [--scenario default|recall] [--installs N] [--days N] [--interval SECONDS]
//       [--reask SECONDS] [--package-mb MB] [--diff-mb MB] [--map-kb KB]
//       [--info-bytes N] [--always-on SHARE] [--decline SHARE] [--behind SHARE]
//       [--seed N]
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "update/rules.h"

namespace {

constexpr int64_t kDay = 86400;

struct Params {
  uint32_t installs = 1000000;
  int days = 30;
  int64_t interval = kDay;          // ProbeSecondsInterval
  int64_t reAsk = 7 * kDay;         // ReAskSecondsInterval
  double packageMB = 50;            // MB = 10^6 bytes
  double diffMB = 8;                // one release's differential
  double mapKB = 20;                // the package's map
  double infoBytes = 700;           // a signed .info file, roughly
  double alwaysOn = 0.25;           // machines that never sleep
  double decline = 0.10;            // offers the user declines
  double behind = 1.0 / 3.0;        // a version behind at the start
  uint64_t seed = 1;
  bool recall = false;              // --scenario recall
};

// The releases: what the .info file on the server says at a time.
struct Info {
  int64_t from;     // published at (seconds from day 0, 00:00 UTC)
  int versionNew;
  int stamp;
  int percent;      // RolloutPercent
  const char* recall;  // [NewSetup] Recall
};
// Day 0: version 2 is current (version 1 is one behind). Release 3 for
// everyone on day 3; release 4 on day 12, staged at 10 %, raised to 100 %
// on day 19 by publishing the .info file again (same stamp).
const Info kInfos[] = {
    {INT64_MIN, 2, 2, 100, ""},
    {3 * kDay + 9 * 3600, 3, 3, 100, ""},
    {12 * kDay + 9 * 3600, 4, 4, 10, ""},
    {19 * kDay + 9 * 3600, 4, 4, 100, ""},
};
// The recall: the same first twelve days; release 4, staged at 10 % on day
// 12, is found bad a day later, and the .info file of release 3 (its own
// stamp) is published again with Recall=4; the mended release 5 on day 19
// keeps recalling 4.
const Info kRecallInfos[] = {
    {INT64_MIN, 2, 2, 100, ""},
    {3 * kDay + 9 * 3600, 3, 3, 100, ""},
    {12 * kDay + 9 * 3600, 4, 4, 10, ""},
    {13 * kDay + 9 * 3600, 3, 3, 100, "4"},
    {19 * kDay + 9 * 3600, 5, 5, 100, "4"},
};
constexpr int kVersions = 6;  // 0 unused, 1..5

template <size_t N>
const Info& Latest(const Info (&infos)[N], int64_t t) {
  const Info* current = &infos[0];
  for (const Info& i : infos)
    if (t >= i.from) current = &i;
  return *current;
}

// Time zones (hours from UTC) and their shares of the machines that sleep.
const struct {
  double hours;
  double share;
} kZones[] = {{-8, 0.10}, {-5, 0.20}, {0, 0.10}, {1, 0.25}, {5.5, 0.10}, {8, 0.15}, {9, 0.10}};

uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct Rng {
  uint64_t state;
  uint64_t Next() { return state = SplitMix(state); }
  double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

struct Installation {
  int64_t probeLast;
  int64_t reAskLast;
  int32_t zone;           // seconds added to UTC for local time
  int32_t sessionStart;   // local seconds after midnight
  uint8_t version;
  uint8_t kept;           // version of the package kept for differential updates (0: none)
  uint8_t previous;       // version of the package installed before the last update, still held (0: none)
  uint8_t rolledBackVersion;  // RolledBackVersion and RolledBackStamp (0: none)
  uint8_t rolledBackStamp;
  uint8_t originalStamp;
  int8_t bucket;
  bool alwaysOn;
};

class Fleet {
 public:
  explicit Fleet(const Params& p) : p_(p), end_(int64_t(p.days) * kDay), rng_{p.seed} {}

  void Run();
  void Print(double seconds) const;

 private:
  // The machine's session on local day d: [start, end) in UTC seconds.
  void Session(uint32_t i, int64_t day, int64_t* start, int64_t* end) const;
  // The first tick at or after `due` at which the agent runs and has ticked
  // four times since it started.
  int64_t NextCheck(uint32_t i, int64_t due) const;
  void Schedule(uint32_t i, int64_t t);
  void Check(uint32_t i, int64_t t);
  const Info& InfoAt(int64_t t) const { return p_.recall ? Latest(kRecallInfos, t) : Latest(kInfos, t); }

  Params p_;
  int64_t end_;
  Rng rng_;
  std::vector<Installation> fleet_;
  std::vector<int32_t> head_, next_;  // a calendar: installations by the second of their next check

  // Counts.
  std::vector<uint32_t> infoPerSecond_;
  std::vector<uint32_t> headPerSecond_;
  struct Day {
    uint64_t info = 0, heads = 0, downloads = 0, diffDownloads = 0, notOffered = 0, declined = 0, rolledBack = 0;
    uint64_t previousHeld = 0;  // installations holding a previous package at the start of the day
    double bytesFull = 0, bytesDiff = 0;
    uint64_t versions[kVersions] = {};
  };
  std::vector<Day> daysStats_;
  std::vector<double> hourBytesFull_, hourBytesDiff_;
  uint64_t versions_[kVersions] = {};
  uint64_t previousHeld_ = 0;
  uint64_t shotChecks_ = 0;
};

void Fleet::Session(uint32_t i, int64_t day, int64_t* start, int64_t* end) const {
  const Installation& m = fleet_[i];
  const uint64_t h = SplitMix(p_.seed ^ (uint64_t(i) << 20) ^ uint64_t(day));
  const int64_t jitter = int64_t(h % 3601) - 1800;               // +-30 minutes
  const int64_t length = 8 * 3600 + int64_t((h >> 20) % 7201);   // 8 to 10 hours
  *start = day * kDay + m.sessionStart + jitter - m.zone;
  *end = *start + length;
}

int64_t Fleet::NextCheck(uint32_t i, int64_t due) const {
  const Installation& m = fleet_[i];
  if (m.alwaysOn) return due;
  // Local day of `due`, and the days after: the first session in which a
  // fourth tick at or after `due` falls.
  const int64_t localDue = due + m.zone;
  int64_t day = localDue >= 0 ? localDue / kDay : -((-localDue + kDay - 1) / kDay);
  for (int64_t d = day - 1; d <= day + 3; ++d) {
    int64_t start, end;
    Session(i, d, &start, &end);
    const int64_t first = start + 4;  // the X_ agent's fourth tick
    const int64_t at = due > first ? due : first;
    if (at < end) return at;
  }
  return INT64_MAX;
}

void Fleet::Schedule(uint32_t i, int64_t t) {
  if (t < 0) t = 0;  // due before the simulation starts: at its first second
  if (t >= end_) return;
  next_[i] = head_[size_t(t)];
  head_[size_t(t)] = int32_t(i);
}

void Fleet::Check(uint32_t i, int64_t t) {
  Installation& m = fleet_[i];
  // The agent's own "is a check due", at this tick and the one before.
  update::ShotFacts f;
  f.storedInterval = p_.interval;
  f.probeLast = m.probeLast;
  f.now = t;
  const int status = update::ShotTimeStatus(f);
  f.now = m.probeLast + p_.interval - 1;
  if (status != update::kShot || update::ShotTimeStatus(f) != update::kNoShot) {
    std::fprintf(stderr, "fleet: installation %u checks at %" PRId64 " but the agent says %d\n", i, t, status);
    std::exit(1);
  }
  ++shotChecks_;
  const size_t day = size_t(t / kDay);
  Day& stats = daysStats_[day];
  ++infoPerSecond_[size_t(t)];
  ++stats.info;
  stats.bytesFull += p_.infoBytes;
  stats.bytesDiff += p_.infoBytes;
  hourBytesFull_[size_t(t / 3600)] += p_.infoBytes;
  hourBytesDiff_[size_t(t / 3600)] += p_.infoBytes;
  m.probeLast = t;  // ProbeSecondsLast: written after every .info download

  // The agent's reasons chain.
  const Info& info = InfoAt(t);
  update::OfferFacts o;
  o.infoOk = true;
  o.versionOriginal = m.version;
  o.versionNew = info.versionNew;
  o.newStamp = info.stamp;
  o.originalStamp = m.originalStamp;
  o.reAskLast = m.reAskLast;
  o.reAskInterval = p_.reAsk;
  o.now = t;
  o.rolledBackVersion = m.rolledBackVersion;
  o.rolledBackStamp = m.rolledBackStamp;
  o.newRecalled = update::RecallsVersion(info.recall, info.versionNew);
  int index = update::OfferIndexBeforeSize(o);
  if (index == update::kReasonSizeError && !update::RolloutOffers(info.percent, m.bucket, false))
    index = update::kReasonNotOffered;
  // A recall of the installed version comes before any offer: the package
  // installed before is installed again, nothing is fetched, and the
  // recalled release waits for a new stamp.
  if (update::JudgeRecall(info.recall, m.version, m.previous != 0) == update::RecallVerdict::Reinstall) {
    ++stats.rolledBack;
    m.rolledBackVersion = m.version;
    m.rolledBackStamp = uint8_t(info.stamp);
    --versions_[m.version];
    m.version = m.previous;
    ++versions_[m.version];
    m.kept = m.previous;
    m.previous = 0;
    --previousHeld_;
    Schedule(i, NextCheck(i, t + p_.interval));
    return;
  }
  if (index == update::kReasonNotOffered) ++stats.notOffered;
  if (index == update::kReasonSizeError) {
    // The size query (HEAD) finds the announced size.
    ++headPerSecond_[size_t(t)];
    ++stats.heads;
    index = update::kReasonOk;
  }
  if (index == update::kReasonOk) {
    m.reAskLast = t;
    m.originalStamp = uint8_t(info.stamp);
    if (rng_.Unit() < p_.decline) {
      ++stats.declined;
    } else {
      const double full = p_.packageMB * 1e6;
      double diff = full;
      if (m.kept != 0) {
        diff = double(info.versionNew - m.kept) * p_.diffMB * 1e6;
        if (diff > full) diff = full;
        diff += p_.mapKB * 1e3;
        ++stats.diffDownloads;
      }
      ++stats.downloads;
      stats.bytesFull += full;
      stats.bytesDiff += diff;
      hourBytesFull_[size_t(t / 3600)] += full;
      hourBytesDiff_[size_t(t / 3600)] += diff;
      --versions_[m.version];
      m.version = uint8_t(info.versionNew);
      ++versions_[m.version];
      // The kept package becomes the previous one (no HealthySeconds: it
      // stays until the next update), the installed one is kept.
      if ((m.previous != 0) != (m.kept != 0)) previousHeld_ += m.kept != 0 ? 1 : uint64_t(-1);
      m.previous = m.kept;
      m.kept = m.version;
    }
  }
  Schedule(i, NextCheck(i, t + p_.interval));
}

void Fleet::Run() {
  const uint32_t n = p_.installs;
  fleet_.resize(n);
  head_.assign(size_t(end_), -1);
  next_.assign(n, -1);
  infoPerSecond_.assign(size_t(end_), 0);
  headPerSecond_.assign(size_t(end_), 0);
  daysStats_.assign(size_t(p_.days), Day());
  hourBytesFull_.assign(size_t(p_.days) * 24, 0);
  hourBytesDiff_.assign(size_t(p_.days) * 24, 0);

  for (uint32_t i = 0; i < n; ++i) {
    Installation& m = fleet_[i];
    m.alwaysOn = rng_.Unit() < p_.alwaysOn;
    double pick = rng_.Unit(), sum = 0;
    m.zone = 0;
    for (const auto& z : kZones) {
      sum += z.share;
      m.zone = int32_t(z.hours * 3600);
      if (pick < sum) break;
    }
    m.sessionStart = int32_t(7 * 3600 + 1800 + int64_t(rng_.Unit() * 7200));
    // The bucket, as the agent draws it: the first random byte below 200.
    int bucket = update::kNoBucket;
    while (bucket == update::kNoBucket) {
      uint8_t bytes[8];
      const uint64_t r = rng_.Next();
      std::memcpy(bytes, &r, sizeof bytes);
      bucket = update::BucketFromRandom(bytes, sizeof bytes);
    }
    m.bucket = int8_t(bucket);
    // Day 0: everyone was offered release 2 (its stamp is recorded); a share
    // declined it within the last ReAskSecondsInterval and runs version 1.
    m.originalStamp = 2;
    m.kept = 0;
    m.previous = 0;
    m.rolledBackVersion = 0;
    m.rolledBackStamp = 0;
    if (rng_.Unit() < p_.behind) {
      m.version = 1;
      m.reAskLast = -int64_t(rng_.Unit() * double(p_.reAsk));
    } else {
      m.version = 2;
      m.reAskLast = -p_.reAsk - int64_t(rng_.Unit() * 30 * kDay);
    }
    ++versions_[m.version];
    // The last check: within the last interval for a machine that is always
    // on; a sleeping machine checked at its last session before day 0.
    if (m.alwaysOn) {
      m.probeLast = -1 - int64_t(rng_.Unit() * double(p_.interval - 1));
    } else {
      int64_t last = INT64_MIN;
      for (int64_t d = -3; d <= 1; ++d) {
        int64_t start, end;
        Session(i, d, &start, &end);
        if (start + 4 < 0) last = start + 4;
      }
      m.probeLast = last;
    }
    Schedule(i, NextCheck(i, m.probeLast + p_.interval));
  }

  for (int64_t t = 0; t < end_; ++t) {
    if (t % kDay == 0) {
      std::memcpy(daysStats_[size_t(t / kDay)].versions, versions_, sizeof versions_);
      daysStats_[size_t(t / kDay)].previousHeld = previousHeld_;
    }
    // Checks scheduled meanwhile fall on later seconds (the interval is
    // positive), so the list of this second is complete.
    for (int32_t i = head_[size_t(t)]; i >= 0;) {
      const int32_t following = next_[size_t(i)];
      Check(uint32_t(i), t);
      i = following;
    }
  }
}

std::string Thousands(uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string When(int64_t t) {
  char text[48];
  std::snprintf(text, sizeof text, "day %" PRId64 " %02d:%02d:%02d", t / kDay, int(t % kDay / 3600),
                int(t % 3600 / 60), int(t % 60));
  return text;
}

// The busiest second and the busiest minute (as a rate per second).
void Rates(const char* what, const std::vector<uint32_t>& perSecond, int64_t end) {
  uint64_t total = 0, peak = 0, minute = 0, peakMinute = 0;
  int64_t peakAt = 0, peakMinuteAt = 0;
  for (int64_t t = 0; t < end; ++t) {
    const uint32_t c = perSecond[size_t(t)];
    total += c;
    if (c > peak) {
      peak = c;
      peakAt = t;
    }
    minute += c;
    if (t % 60 == 59) {
      if (minute > peakMinute) {
        peakMinute = minute;
        peakMinuteAt = t - 59;
      }
      minute = 0;
    }
  }
  std::printf("| %s | %s | %.1f | %s (%s UTC) | %.1f (%s UTC) |\n", what, Thousands(total).c_str(),
              double(total) / double(end), Thousands(peak).c_str(), When(peakAt).c_str(), double(peakMinute) / 60.0,
              When(peakMinuteAt).c_str());
}

void Fleet::Print(double seconds) const {
  std::printf("Fleet: %s installations, %d days, ProbeSecondsInterval=%" PRId64 ", ReAskSecondsInterval=%" PRId64
              "\n",
              Thousands(p_.installs).c_str(), p_.days, p_.interval, p_.reAsk);
  std::printf("Machines: %.0f %% always on, the rest on about 9 hours a day from 07:30-09:30 local time "
              "(7 time zones, UTC-8 to UTC+9)\n",
              p_.alwaysOn * 100);
  if (p_.recall)
    std::printf("Releases: version 2 current on day 0 (%.0f %% run version 1); version 3 on day 3 at 100 %%; "
                "version 4 on day 12 at RolloutPercent=10, found bad: on day 13 the .info of version 3 again with "
                "Recall=4; version 5 on day 19 at 100 %% with Recall=4 (09:00 UTC)\n",
                p_.behind * 100);
  else
    std::printf("Releases: version 2 current on day 0 (%.0f %% run version 1); version 3 on day 3 at 100 %%; "
                "version 4 on day 12 at RolloutPercent=10, raised to 100 on day 19 (09:00 UTC)\n",
                p_.behind * 100);
  std::printf("Users decline %.0f %% of offers (offered again after ReAskSecondsInterval or with a new Stamp)\n",
              p_.decline * 100);
  std::printf("Bytes: package %.0f MB, differential %.0f MB per release behind + map %.0f KB, .info %.0f bytes "
              "(MB = 10^6 bytes)\n",
              p_.packageMB, p_.diffMB, p_.mapKB, p_.infoBytes);
  std::printf("Simulated %s checks, each judged by the agent's ShotTimeStatus, OfferIndexBeforeSize and "
              "RolloutOffers%s, in %.1f s\n\n",
              Thousands(shotChecks_).c_str(), p_.recall ? " (and JudgeRecall)" : "", seconds);

  std::printf("| requests | total | mean per second | busiest second | busiest minute, per second |\n");
  std::printf("|---|---|---|---|---|\n");
  Rates(".info", infoPerSecond_, end_);
  Rates("size query (HEAD)", headPerSecond_, end_);

  double peakFull = 0, peakDiff = 0;
  size_t peakFullHour = 0, peakDiffHour = 0;
  for (size_t h = 0; h < hourBytesFull_.size(); ++h) {
    if (hourBytesFull_[h] > peakFull) peakFull = hourBytesFull_[h], peakFullHour = h;
    if (hourBytesDiff_[h] > peakDiff) peakDiff = hourBytesDiff_[h], peakDiffHour = h;
  }
  std::printf("\nBusiest hour: %.2f Gbit/s with full downloads (day %zu %02zu:00 UTC), %.2f Gbit/s with "
              "differential downloads (day %zu %02zu:00 UTC)\n\n",
              peakFull * 8 / 3600 / 1e9, peakFullHour / 24, peakFullHour % 24, peakDiff * 8 / 3600 / 1e9,
              peakDiffHour / 24, peakDiffHour % 24);

  std::printf("| day | .info | not yet offered (7) | size queries | downloads (differential) | declined | GB full | "
              "GB differential | busiest hour, Gbit/s full / differential |%s v1 | v2 | v3 | v4 |%s\n",
              p_.recall ? " rolled back (recall) | previous package held |" : "", p_.recall ? " v5 |" : "");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|%s\n", p_.recall ? "---|---|---|" : "");
  double totalFull = 0, totalDiff = 0;
  for (size_t d = 0; d < daysStats_.size(); ++d) {
    const Day& s = daysStats_[d];
    // Versions at the end of the day: the next day's start, or now.
    const uint64_t* v = d + 1 < daysStats_.size() ? daysStats_[d + 1].versions : versions_;
    totalFull += s.bytesFull;
    totalDiff += s.bytesDiff;
    double hourFull = 0, hourDiff = 0;
    for (size_t h = d * 24; h < d * 24 + 24; ++h) {
      if (hourBytesFull_[h] > hourFull) hourFull = hourBytesFull_[h];
      if (hourBytesDiff_[h] > hourDiff) hourDiff = hourBytesDiff_[h];
    }
    std::string recall, v5;
    if (p_.recall) {
      const uint64_t held = d + 1 < daysStats_.size() ? daysStats_[d + 1].previousHeld : previousHeld_;
      recall = " " + Thousands(s.rolledBack) + " | " + Thousands(held) + " |";
      v5 = " " + Thousands(v[5]) + " |";
    }
    std::printf("| %zu | %s | %s | %s | %s (%s) | %s | %.1f | %.1f | %.2f / %.2f |%s %s | %s | %s | %s |%s\n", d,
                Thousands(s.info).c_str(), Thousands(s.notOffered).c_str(), Thousands(s.heads).c_str(),
                Thousands(s.downloads).c_str(), Thousands(s.diffDownloads).c_str(), Thousands(s.declined).c_str(),
                s.bytesFull / 1e9, s.bytesDiff / 1e9, hourFull * 8 / 3600 / 1e9, hourDiff * 8 / 3600 / 1e9,
                recall.c_str(), Thousands(v[1]).c_str(), Thousands(v[2]).c_str(), Thousands(v[3]).c_str(),
                Thousands(v[4]).c_str(), v5.c_str());
  }
  std::printf("\nIn %d days: %.1f TB with full downloads, %.1f TB with differential downloads (%.0f %%)\n", p_.days,
              totalFull / 1e12, totalDiff / 1e12, totalFull > 0 ? 100 * totalDiff / totalFull : 0);
}

bool Number(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= 0)) return false;
  *out = v;
  return true;
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "bench_fleet: %s\nusage: bench_fleet [--scenario default|recall] [--installs N] [--days N]\n"
               "       [--interval SECONDS] [--reask SECONDS]\n       [--package-mb MB] [--diff-mb MB] [--map-kb KB] [--info-bytes N]\n"
               "       [--always-on SHARE] [--decline SHARE] [--behind SHARE] [--seed N]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Params p;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scenario" && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name != "default" && name != "recall") return Usage("--scenario is default or recall");
      p.recall = name == "recall";
      continue;
    }
    double v = 0;
    if (i + 1 >= argc || !Number(argv[i + 1], &v)) return Usage(("a number must follow " + a).c_str());
    ++i;
    if (a == "--installs" && v >= 1 && v <= 20e6) p.installs = uint32_t(v);
    else if (a == "--days" && v >= 1 && v <= 400) p.days = int(v);
    else if (a == "--interval" && v >= 1) p.interval = int64_t(v);
    else if (a == "--reask" && v >= 1) p.reAsk = int64_t(v);
    else if (a == "--package-mb") p.packageMB = v;
    else if (a == "--diff-mb") p.diffMB = v;
    else if (a == "--map-kb") p.mapKB = v;
    else if (a == "--info-bytes") p.infoBytes = v;
    else if (a == "--always-on" && v <= 1) p.alwaysOn = v;
    else if (a == "--decline" && v <= 1) p.decline = v;
    else if (a == "--behind" && v <= 1) p.behind = v;
    else if (a == "--seed") p.seed = uint64_t(v);
    else return Usage(("unknown option or value out of range: " + a).c_str());
  }
  const auto start = std::chrono::steady_clock::now();
  Fleet fleet(p);
  fleet.Run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fleet.Print(seconds);
  return 0;
}
