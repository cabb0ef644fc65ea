/* The 64-bit divisions of 32-bit code, over one helper.

   On i686 the compiler turns every 64-bit "/" and "%" into a call to a
   helper of libgcc: __divdi3, __moddi3, __udivdi3, __umoddi3, and for a
   quotient and remainder taken together __divmoddi4 and __udivmoddi4. In
   libgcc each of the six is a complete division of its own, about 2.3 KB
   together. The stub divides 64-bit numbers rarely (dates and times, sizes
   and rates shown as text, numbers read from text), so here five of them
   are short wrappers around the one that stays, libgcc's __udivmoddi4
   (remainder optional). Their results are the same: the quotient is
   truncated toward zero, the remainder takes the sign of the dividend.

   Built without link-time optimisation (CMakeLists.txt): the calls to these
   functions only appear when the optimised code is generated, after the
   linker has decided which definitions the program keeps. */

typedef unsigned long long u64;
typedef long long s64;

u64 __udivmoddi4(u64 n, u64 d, u64* remainder);

u64 __udivdi3(u64 n, u64 d) { return __udivmoddi4(n, d, 0); }

u64 __umoddi3(u64 n, u64 d) {
  u64 r;
  __udivmoddi4(n, d, &r);
  return r;
}

s64 __divmoddi4(s64 a, s64 b, s64* remainder) {
  /* The magnitudes as unsigned numbers: -(u64)a is right for the most
     negative value too. */
  const u64 ua = a < 0 ? -(u64)a : (u64)a;
  const u64 ub = b < 0 ? -(u64)b : (u64)b;
  u64 r;
  u64 q = __udivmoddi4(ua, ub, &r);
  if ((a < 0) != (b < 0)) q = -q;
  if (remainder) *remainder = a < 0 ? (s64)-r : (s64)r;
  return (s64)q;
}

s64 __divdi3(s64 a, s64 b) { return __divmoddi4(a, b, 0); }

s64 __moddi3(s64 a, s64 b) {
  s64 r;
  __divmoddi4(a, b, &r);
  return r;
}
