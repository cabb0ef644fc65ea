// The ISO 8601 UTC time stamps of release descriptions ([General] Expires).
#include <gtest/gtest.h>

#include "util/utc_time.h"

TEST(UtcTime, ReadsTheOneFormToSecondsSince1970) {
  // Values from `date -u -d TEXT +%s`.
  const struct {
    const char* text;
    int64_t seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2027-01-31T00:00:00Z", 1801353600},
      {"2000-02-29T23:59:59Z", 951868799},   // a leap year of the 400 rule
      {"2100-03-01T00:00:00Z", 4107542400},  // 2100 has no 29 February
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t s = -1;
    ASSERT_TRUE(ParseUtcTimestamp(c.text, &s));
    EXPECT_EQ(s, c.seconds);
    EXPECT_EQ(UtcTimestampText(c.seconds), c.text);
  }
  // Every day of four years round-trips.
  for (int64_t s = 946684800; s < 946684800 + 4 * 366 * 86400; s += 86400 + 3661) {
    int64_t back = -1;
    ASSERT_TRUE(ParseUtcTimestamp(UtcTimestampText(s), &back)) << UtcTimestampText(s);
    EXPECT_EQ(back, s);
  }
  EXPECT_EQ(UtcTimestampText(-5), "1970-01-01T00:00:00Z");
}

TEST(UtcTime, EveryOtherFormIsRefused) {
  const char* bad[] = {
      "",
      "2027-01-31",                    // a date alone
      "2027-01-31T00:00:00",           // no zone
      "2027-01-31T00:00:00+00:00",     // an offset
      "2027-01-31T00:00:00.000Z",      // a fraction
      "2027-01-31t00:00:00z",          // lower-case letters
      "2027-01-31 00:00:00Z",          // a space for the T
      " 2027-01-31T00:00:00Z",         // white space around
      "2027-01-31T00:00:00Z\n",
      "27-01-31T00:00:00Z",
      "2027-1-31T00:00:00Z",
      "2027-01-31T0:00:00Z",
      "2027/01/31T00:00:00Z",
      "2027-01-32T00:00:00Z",          // impossible dates and times
      "2027-02-29T00:00:00Z",
      "2100-02-29T00:00:00Z",
      "2027-04-31T00:00:00Z",
      "2027-00-10T00:00:00Z",
      "2027-13-10T00:00:00Z",
      "2027-01-00T00:00:00Z",
      "2027-01-31T24:00:00Z",
      "2027-01-31T23:60:00Z",
      "2027-01-31T23:59:60Z",          // no leap seconds
      "1969-12-31T23:59:59Z",          // before 1970
      "+2027-01-31T00:00:00Z",
      "2O27-01-31T00:00:00Z",          // a letter O
      "2027-01-31T00:00:0-Z",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    int64_t s = 77;
    EXPECT_FALSE(ParseUtcTimestamp(text, &s));
    EXPECT_EQ(s, 77) << "a refused text leaves the result alone";
  }
}
