// The stub's 64-bit division helpers (src/stub/divide_win.c), which stand in
// for libgcc's: each one called by name over a table of cases, signs,
// the most negative value and divisors wider than 32 bits among them.
// (This test program links them too, so its own "/" and "%" use them.)
#include <gtest/gtest.h>

#include <cstdint>

extern "C" {
int64_t __divdi3(int64_t a, int64_t b);
int64_t __moddi3(int64_t a, int64_t b);
int64_t __divmoddi4(int64_t a, int64_t b, int64_t* remainder);
uint64_t __udivdi3(uint64_t n, uint64_t d);
uint64_t __umoddi3(uint64_t n, uint64_t d);
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* remainder);
}

namespace {

struct SignedCase {
  int64_t a, b, quotient, remainder;
};

// Quotients truncated toward zero; a remainder has the dividend's sign.
const SignedCase kSigned[] = {
    {7, 2, 3, 1},
    {-7, 2, -3, -1},
    {7, -2, -3, 1},
    {-7, -2, 3, -1},
    {INT64_MIN, 1, INT64_MIN, 0},
    {INT64_MIN, 2, -4611686018427387904LL, 0},
    {INT64_MIN, INT64_MAX, -1, -1},
    {0x123456789ABCDEF0LL, 0x100000001LL, 305419896, 2290649208LL},
    {-0x123456789ABCDEF0LL, 0x7FFFFFFF12345LL, -582, -1220976465850386LL},
    {1, -(int64_t(1) << 40), 0, 1},
};

struct UnsignedCase {
  uint64_t n, d, quotient, remainder;
};

const UnsignedCase kUnsigned[] = {
    {UINT64_MAX, 10, 0x1999999999999999ULL, 5},
    {UINT64_MAX, 0x100000000ULL, 0xFFFFFFFFULL, 0xFFFFFFFFULL},
    {0x8000000000000000ULL, 3, 0x2AAAAAAAAAAAAAAAULL, 2},
    {0xFEDCBA9876543210ULL, 0x123456789ULL, 0xE0000000ULL, 0x96543210ULL},
    {5, UINT64_MAX, 0, 5},
};

TEST(Division, SignedHelpersTruncateTowardZeroAndKeepTheDividendsSign) {
  for (const SignedCase& c : kSigned) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(__divdi3(c.a, c.b), c.quotient);
    EXPECT_EQ(__moddi3(c.a, c.b), c.remainder);
    int64_t r = 12345;
    EXPECT_EQ(__divmoddi4(c.a, c.b, &r), c.quotient);
    EXPECT_EQ(r, c.remainder);
    EXPECT_EQ(__divmoddi4(c.a, c.b, nullptr), c.quotient);
    // The operators, with values the compiler cannot see.
    volatile int64_t a = c.a, b = c.b;
    EXPECT_EQ(a / b, c.quotient);
    EXPECT_EQ(a % b, c.remainder);
  }
}

TEST(Division, UnsignedHelpersGiveQuotientAndRemainder) {
  for (const UnsignedCase& c : kUnsigned) {
    SCOPED_TRACE(testing::Message() << c.n << " / " << c.d);
    EXPECT_EQ(__udivdi3(c.n, c.d), c.quotient);
    EXPECT_EQ(__umoddi3(c.n, c.d), c.remainder);
    uint64_t r = 12345;
    EXPECT_EQ(__udivmoddi4(c.n, c.d, &r), c.quotient);
    EXPECT_EQ(r, c.remainder);
    volatile uint64_t n = c.n, d = c.d;
    EXPECT_EQ(n / d, c.quotient);
    EXPECT_EQ(n % d, c.remainder);
  }
}

}  // namespace
