#pragma once

#include <functional>
#include <string>

// Trace settings strings: items separated by '#', each "key=value" with both
// sides trimmed. Keys are compared exactly; unknown keys, empty items and
// unreadable values pass silently. Record settings use "DWRec." keys, storage
// settings "DWStor." keys.

//! Calls `visit` (key, value) for every item of a settings string, in order.
void ForEachSetting(const std::string& settings,
                    const std::function<void(const std::string&, const std::string&)>& visit);

//! False only for the exact value "0"; everything else, empty included, is true.
bool ParseBoolSetting(const std::string& value);

//! A decimal integer read like strtol (leading blanks, sign, digits, rest
//! ignored; no digits give 0). A value outside the range of int counts as an
//! overflow and gives 0, as do the limits themselves.
int ParseIntSetting(const std::string& value);

//! A decimal unsigned number read like strtoul (a minus sign negates modulo
//! 2^32). A value that does not fit in 32 bits, and 4294967295 itself, give 0.
unsigned ParseUnsignedSetting(const std::string& value);

//! The output type: the value of the first "DWStor.Type" item, "DW" without one.
std::string ParseStorageType(const std::string& settings);

//! Assigns every storage setting that occurs in the string (the last item of
//! a key wins) and leaves the others as the caller set them.
void ParseStorageSettings(const std::string& settings, std::string& path, std::string& file,
                          bool& appendToExisting, bool& immediatlyWrite, unsigned& inCodePage,
                          unsigned& outCodePage);

//! The local time zone's standard offset from UTC in whole hours (truncated
//! toward zero; daylight saving time does not enter it).
int LocalStandardUtcShift();
