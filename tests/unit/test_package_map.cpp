// The map of a package (package/map.h): how a built package is cut into
// ranges, the text format and its strict reader, and the plan that reuses
// the ranges a kept package already holds.
#include <gtest/gtest.h>
#include <map>
#include <openssl/evp.h>

#include "hashing.h"
#include "package/map.h"
#include "test_stubpack_util.h"

using sptest::Builder;
using sptest::GetFile;
using sptest::PutFile;
using sptest::TempDir;

namespace {

// SHA-256 straight from OpenSSL's one-shot call, apart from the code under test.
pkg::Digest Sha(const std::string& bytes) {
  pkg::Digest d{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

pkg::PackageMap MapOf(const std::string& path) {
  pkg::PackageMap m;
  const Error e = stubpack::MapOfFile(path, &m);
  EXPECT_FALSE(e) << ErrorText(e);
  return m;
}

// Applies a plan as an agent would: copies from the kept bytes, "fetches"
// from the new file's bytes.
std::string Assemble(const pkg::DeltaPlan& plan, const std::string& kept, const std::string& published) {
  std::string out;
  for (const pkg::PlanStep& s : plan.steps)
    out += s.fetch ? published.substr(size_t(s.offset), size_t(s.length))
                   : kept.substr(size_t(s.keptOffset), size_t(s.length));
  return out;
}

// A hand-made map: ranges of the given lengths and one-byte "contents".
pkg::PackageMap Synthetic(const std::vector<std::pair<uint64_t, char>>& ranges) {
  pkg::PackageMap m;
  for (const auto& r : ranges) {
    pkg::MapRange x;
    x.offset = m.fileSize;
    x.length = r.first;
    x.kind = pkg::RangeKind::Record;
    x.sha256 = Sha(std::string(1, r.second));
    m.ranges.push_back(x);
    m.fileSize += r.first;
  }
  m.ranges.back().kind = pkg::RangeKind::Trailer;
  return m;
}

}  // namespace

TEST(PackageMap, RangesTileTheWholePackageInItsOwnLayout) {
  TempDir dir;
  Builder b(dir);
  PutFile(dir / "stub.exe", sptest::FakeStub(70000));
  b.def.hasDownload = true;  // three header blocks
  b.def.padding = 300;       // bytes after E, as a code signature leaves
  b.AddFile("a.txt", "alpha");
  b.AddFile("b.bin", sptest::NoiseBytes(5000), stubpack::kStored);
  ASSERT_TRUE(b.Build());
  const std::string file = GetFile(b.def.output);
  const pkg::PackageMap m = MapOf(b.def.output);

  using K = pkg::RangeKind;
  const std::vector<std::pair<K, uint64_t>> image = {
      {K::Image, 248}, {K::Pointer, 8}, {K::Image, 4096 - 256}, {K::Image, 65536 - 4096}, {K::Image, 70000 - 65536}};
  ASSERT_EQ(m.ranges.size(), image.size() + 3 + 3 + 2);
  for (size_t i = 0; i < image.size(); ++i) {
    EXPECT_EQ(m.ranges[i].kind, image[i].first) << i;
    EXPECT_EQ(m.ranges[i].length, image[i].second) << i;
  }
  const sptest::PartRead read = sptest::ReadPart(b.def.output);
  ASSERT_EQ(read.records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.ranges[image.size() + i].kind, K::Header);
    const pkg::MapRange& r = m.ranges[image.size() + 3 + i];
    EXPECT_EQ(r.kind, K::Record);
    EXPECT_EQ(r.offset, read.records[i].offset) << "a record's range starts at its length field";
    EXPECT_EQ(r.length, 4 + read.records[i].storedLength);
  }
  EXPECT_EQ(m.ranges[m.ranges.size() - 2].kind, K::Trailer);
  EXPECT_EQ(m.ranges[m.ranges.size() - 2].length, pkg::kTrailerSize);
  EXPECT_EQ(m.ranges.back().kind, K::Tail);
  EXPECT_EQ(m.ranges.back().length, 300u);

  // The ranges tile the file, and each digest is the SHA-256 of its bytes.
  uint64_t at = 0;
  for (const pkg::MapRange& r : m.ranges) {
    EXPECT_EQ(r.offset, at);
    EXPECT_EQ(r.sha256, Sha(file.substr(size_t(r.offset), size_t(r.length)))) << r.offset;
    at += r.length;
  }
  EXPECT_EQ(at, file.size());
  EXPECT_EQ(m.fileSize, file.size());
  EXPECT_EQ(m.fileSha256, Sha(file));

  // A file that is no package has no map.
  PutFile(dir / "notes.txt", "just text");
  pkg::PackageMap none;
  const Error bad = stubpack::MapOfFile(dir / "notes.txt", &none);
  EXPECT_TRUE(bad.Is(Fault::Damaged)) << ErrorText(bad);
  EXPECT_EQ(bad.subject, dir / "notes.txt");
  EXPECT_NE(ErrorText(bad).find("not a package"), std::string::npos) << ErrorText(bad);
}

TEST(PackageMap, TheTextIsOneLinePerRangeAndReadsBackExactly) {
  TempDir dir;
  Builder b(dir);
  b.AddFile("a.txt", "alpha");
  ASSERT_TRUE(b.Build());
  const pkg::PackageMap m = MapOf(b.def.output);
  const std::string text = pkg::WriteMap(m);
  const std::string head = "STUBMAP 1 " + std::to_string(m.fileSize) + " " + std::to_string(m.ranges.size()) + " " +
                           pkg::DigestText(m.fileSha256) + "\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const pkg::MapRange& first = m.ranges[0];
  EXPECT_EQ(text.substr(head.size(), text.find('\n', head.size()) + 1 - head.size()),
            "0 248 " + pkg::DigestText(first.sha256) + " image\n");
  EXPECT_EQ(text.substr(text.size() - 6), "ailer\n");

  pkg::PackageMap back;
  const Error parsed = pkg::ParseMap(text, &back);
  ASSERT_FALSE(parsed) << ErrorText(parsed);
  std::string why;
  EXPECT_EQ(pkg::WriteMap(back), text);
  EXPECT_EQ(back.fileSha256, m.fileSha256);
  ASSERT_EQ(back.ranges.size(), m.ranges.size());
  for (size_t i = 0; i < m.ranges.size(); ++i) {
    EXPECT_EQ(back.ranges[i].offset, m.ranges[i].offset);
    EXPECT_EQ(back.ranges[i].kind, m.ranges[i].kind);
    EXPECT_EQ(back.ranges[i].sha256, m.ranges[i].sha256);
  }

  // The map is checked against a file range by range.
  Error differs = stubpack::MapMatchesFile(back, b.def.output);
  EXPECT_FALSE(differs) << ErrorText(differs);
  std::string bytes = GetFile(b.def.output);
  bytes[300] ^= 1;  // inside the image range that starts at 256
  PutFile(dir / "changed.exe", bytes);
  differs = stubpack::MapMatchesFile(back, dir / "changed.exe");
  EXPECT_TRUE(differs.Is(Fault::Refused));
  EXPECT_EQ(ErrorText(differs), "the image range at offset 256 does not match the file");
  PutFile(dir / "longer.exe", GetFile(b.def.output) + "x");
  differs = stubpack::MapMatchesFile(back, dir / "longer.exe");
  EXPECT_TRUE(differs.Is(Fault::Refused)) << ErrorText(differs);
  // A file that cannot be read is the system's failure, not a mismatch.
  differs = stubpack::MapMatchesFile(back, dir / "missing.exe");
  EXPECT_TRUE(differs.Is(Fault::System));
  EXPECT_EQ(ErrorText(differs), "cannot open " + dir / "missing.exe");
}

TEST(PackageMap, TheReaderRefusesAnythingButASoundMap) {
  // A small sound map: 10 bytes of image, a 6-byte header, a trailer of 4.
  const std::string h = std::string(64, 'a');
  const std::string H = std::string(64, 'A');
  const std::string good = "STUBMAP 1 20 3 " + h + "\n0 10 " + h + " image\n10 6 " + h + " header\n16 4 " + h +
                           " trailer\n";
  pkg::PackageMap probe;
  const Error why = pkg::ParseMap(good, &probe);
  ASSERT_FALSE(why) << ErrorText(why);
  ASSERT_EQ(probe.ranges.size(), 3u);

  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no last line end", good.substr(0, good.size() - 1)},
      {"CR LF line ends", with("\n0 10", "\r\n0 10")},
      {"another magic", with("STUBMAP", "STUBMAQ")},
      {"version 2", with("STUBMAP 1", "STUBMAP 2")},
      {"more ranges counted", with(" 20 3 ", " 20 4 ")},
      {"fewer ranges counted", with(" 20 3 ", " 20 2 ")},
      {"no ranges", with(" 20 3 ", " 20 0 ")},
      {"too many ranges", with(" 20 3 ", " 20 262145 ")},
      {"file size larger than the ranges", with(" 20 3 ", " 21 3 ")},
      {"a range past the file size", with("16 4 ", "16 5 ")},
      {"a gap", with("10 6 ", "11 5 ")},
      {"an overlap", with("10 6 ", "9 7 ")},
      {"an empty range", "STUBMAP 1 20 4 " + h + "\n0 10 " + h + " image\n10 0 " + h + " header\n10 6 " + h +
                             " header\n16 4 " + h + " trailer\n"},
      {"a leading zero", with("10 6 ", "010 6 ")},
      {"a sign", with("10 6 ", "+10 6 ")},
      {"a number too large", with(" 20 3 ", " 99999999999999999999 3 ")},
      {"upper-case digest", with("10 6 " + h, "10 6 " + H)},
      {"short digest", with("10 6 " + h, "10 6 " + h.substr(1))},
      {"not hex", with("10 6 " + h, "10 6 g" + h.substr(1))},
      {"two spaces", with("10 6 ", "10  6 ")},
      {"a tab", with("10 6 ", "10\t6 ")},
      {"a trailing space", with(" header\n", " header \n")},
      {"an unknown kind", with(" header\n", " headers\n")},
      {"a missing field", with(" header\n", "\n")},
      {"an extra field", with(" header\n", " header x\n")},
      {"kinds out of order", with(" image\n", " record\n")},
      {"no trailer", with(" trailer\n", " record\n")},
      {"a second trailer", with(" header\n", " trailer\n")},
      {"a line after the last range", good + "20 1 " + h + " tail\n"},
      {"a blank line", good + "\n"},
      {"a header line only", "STUBMAP 1 20 3 " + h + "\n"},
      {"a range before the header line", "0 10 " + h + " image\n" + good},
      {"binary bytes", with(" image\n", " im\x01ge\n")},
      {"too large", good + std::string(pkg::kMaxMapText, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pkg::PackageMap out;
    out.fileSize = 4242;
    const Error refused = pkg::ParseMap(c.text, &out);
    EXPECT_TRUE(refused.Is(Fault::Damaged));
    EXPECT_FALSE(ErrorText(refused).empty());
    EXPECT_EQ(out.fileSize, 4242u) << "a refused map leaves the result alone";
  }
}

TEST(PackageMap, ThePlanReusesRangesByHashAnywhereAndMergesAdjacentSteps) {
  // New: A B C D E; kept: X A B D' E with D' another content than D.
  const pkg::PackageMap next = Synthetic({{10, 'A'}, {20, 'B'}, {30, 'C'}, {40, 'D'}, {50, 'E'}});
  const pkg::PackageMap kept = Synthetic({{5, 'X'}, {10, 'A'}, {20, 'B'}, {40, 'd'}, {50, 'E'}});
  const pkg::DeltaPlan plan = pkg::PlanDelta(next, kept);
  ASSERT_EQ(plan.steps.size(), 3u);
  // A and B lie one after the other in both files: one copy from offset 5.
  EXPECT_FALSE(plan.steps[0].fetch);
  EXPECT_EQ(plan.steps[0].offset, 0u);
  EXPECT_EQ(plan.steps[0].length, 30u);
  EXPECT_EQ(plan.steps[0].keptOffset, 5u);
  // C and D: one request.
  EXPECT_TRUE(plan.steps[1].fetch);
  EXPECT_EQ(plan.steps[1].offset, 30u);
  EXPECT_EQ(plan.steps[1].length, 70u);
  EXPECT_FALSE(plan.steps[2].fetch);
  EXPECT_EQ(plan.steps[2].keptOffset, 75u);
  EXPECT_EQ(plan.fetchRequests, 1u);
  EXPECT_EQ(plan.fetchedBytes, 70u);
  EXPECT_EQ(plan.reusedBytes, 80u);

  // Equal bytes in another order are copied from where they lie; a range
  // of the same hash but another length is not the same range.
  const pkg::PackageMap moved = Synthetic({{50, 'E'}, {10, 'A'}, {7, 'B'}});
  const pkg::DeltaPlan p2 = pkg::PlanDelta(moved, kept);
  ASSERT_EQ(p2.steps.size(), 3u);
  EXPECT_EQ(p2.steps[0].keptOffset, 75u);
  EXPECT_EQ(p2.steps[1].keptOffset, 5u) << "not joined: E and A are not adjacent in the kept file";
  EXPECT_TRUE(p2.steps[2].fetch);
  EXPECT_EQ(p2.fetchedBytes, 7u);

  // Nothing kept in common: the whole file in one request.
  const pkg::DeltaPlan p3 = pkg::PlanDelta(next, Synthetic({{3, 'Q'}}));
  ASSERT_EQ(p3.steps.size(), 1u);
  EXPECT_TRUE(p3.steps[0].fetch);
  EXPECT_EQ(p3.steps[0].length, next.fileSize);
}

TEST(PackageMap, ThePlanFindsEveryKeptRangeOfALargeShuffledMap) {
  // Thousands of ranges, as a package of thousands of files has: equal
  // hashes told apart by their lengths, the kept ones in a scrambled order,
  // the new ones in another, every third one not kept.
  std::vector<std::pair<uint64_t, char>> kept, next;
  for (uint64_t i = 0; i < 3000; ++i) kept.push_back({1 + (i * 7919) % 3000, 'A'});
  for (uint64_t i = 0; i < 3000; ++i) next.push_back({1 + (i * 104729) % 3000 + (i % 3 == 0 ? 5000 : 0), 'A'});
  const pkg::PackageMap keptMap = Synthetic(kept), nextMap = Synthetic(next);
  std::map<uint64_t, uint64_t> keptOffsetOfLength;
  for (const pkg::MapRange& r : keptMap.ranges) keptOffsetOfLength[r.length] = r.offset;

  const pkg::DeltaPlan plan = pkg::PlanDelta(nextMap, keptMap);
  uint64_t reused = 0, fetched = 0;
  for (const pkg::MapRange& r : nextMap.ranges) (keptOffsetOfLength.count(r.length) ? reused : fetched) += r.length;
  EXPECT_EQ(plan.reusedBytes, reused);
  EXPECT_EQ(plan.fetchedBytes, fetched);
  // Every step copies from where its bytes lie in the kept file.
  size_t range = 0;
  for (const pkg::PlanStep& step : plan.steps) {
    ASSERT_LT(range, nextMap.ranges.size());
    ASSERT_EQ(step.offset, nextMap.ranges[range].offset);
    if (!step.fetch) {
      EXPECT_EQ(step.keptOffset, keptOffsetOfLength.at(nextMap.ranges[range].length));
    }
    for (uint64_t covered = 0; covered < step.length; ++range) covered += nextMap.ranges[range].length;
  }
  EXPECT_EQ(range, nextMap.ranges.size());
}

TEST(PackageMap, APlanFromTheLastReleaseRebuildsTheNewOneFetchingOnlyWhatChanged) {
  TempDir dir;
  Builder b(dir);
  b.AddFile("same1.bin", sptest::NoiseBytes(30000, 1));
  stubpack::FileEntry& changing = b.AddFile("changes.bin", sptest::NoiseBytes(20000, 2));
  b.AddFile("same2.bin", sptest::NoiseBytes(40000, 3));
  const std::string changingSource = changing.source;
  ASSERT_TRUE(b.Build());
  PutFile(dir / "kept.exe", GetFile(b.def.output));

  PutFile(changingSource, sptest::NoiseBytes(25000, 4));
  sptest::SetMtime(changingSource, 1455174796);
  ASSERT_TRUE(b.Build());
  const std::string published = GetFile(b.def.output), kept = GetFile(dir / "kept.exe");
  const pkg::PackageMap next = MapOf(b.def.output);
  const pkg::DeltaPlan plan = pkg::PlanDelta(next, MapOf(dir / "kept.exe"));
  EXPECT_EQ(Assemble(plan, kept, published), published);

  // Fetched: the end pointer, the changed record, the trailer; nothing else.
  uint64_t expected = 0;
  const sptest::PartRead read = sptest::ReadPart(b.def.output);
  for (const pkg::MapRange& r : next.ranges)
    if (r.kind == pkg::RangeKind::Pointer || r.kind == pkg::RangeKind::Trailer ||
        (r.kind == pkg::RangeKind::Record && r.offset == read.records[2].offset))
      expected += r.length;
  EXPECT_EQ(plan.fetchedBytes, expected);
  EXPECT_EQ(plan.fetchRequests, 3u);
  EXPECT_EQ(plan.reusedBytes + plan.fetchedBytes, published.size());

  // The same file again needs nothing fetched.
  const pkg::DeltaPlan none = pkg::PlanDelta(next, next);
  EXPECT_EQ(none.fetchedBytes, 0u);
  ASSERT_EQ(none.steps.size(), 1u);
  EXPECT_EQ(Assemble(none, published, std::string()), published);
}
