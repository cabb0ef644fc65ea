// UTC time stamps in the one ISO 8601 form release descriptions use:
// "2027-01-31T00:00:00Z" (exactly 20 characters: date, "T", time, "Z").
// Portable: the caller brings the clock.
#pragma once

#include <cstdint>
#include <string>

// Reads "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970-01-01T00:00:00Z.
// Strict: exactly that form (upper-case T and Z, no fraction, no offset, no
// space), a real calendar date of the years 1970 to 9999 (29 February only
// in leap years), hours 00-23, minutes and seconds 00-59. Anything else is
// false and leaves *seconds alone.
bool ParseUtcTimestamp(const std::string& text, int64_t* seconds);

// The form above of seconds since 1970 (0 to the end of 9999; values
// outside are clamped into that range).
std::string UtcTimestampText(int64_t seconds);
