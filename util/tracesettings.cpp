/*
 * Reads trace settings strings and the zone offset. ForEachSetting cuts a string into key and
 * value pairs and passes them to a callback in order. ParseStorageType and ParseStorageSettings
 * are built on it and use the Parse…Setting helpers to turn values into flags and numbers.
 * LocalStandardUtcShift does not use the settings; it gets the offset from the C time functions.
 */
#include "util/tracesettings.h"

#include "util/pathutils.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

void ForEachSetting(const std::string& settings,
                    const std::function<void(const std::string&, const std::string&)>& visit)
{
    for (const std::string& item : SplitString(settings, "#")) {
        const std::vector<std::string> pair = SplitPair(item, "=", true);
        visit(pair[0], pair[1]);
    }
}

bool ParseBoolSetting(const std::string& value)
{
    return value != "0";
}

int ParseIntSetting(const std::string& value)
{
    // long is wider than int here: anything beyond int is what a 32-bit
    // strtol reports as overflow.
    const long result = std::strtol(value.c_str(), nullptr, 10);
    // Where long is only 32 bits, strtol clamps an overflow to LONG_MAX or LONG_MIN, and this test
    // maps those to 0 as well.
    if (result >= INT_MAX || result <= INT_MIN)
        return 0;
    return static_cast<int>(result);
}

unsigned ParseUnsignedSetting(const std::string& value)
{
    const char* text = value.c_str();
    // Blanks are skipped first so that the sign test below sees the same minus sign that strtoull
    // accepts.
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const bool negative = *text == '-';
    // strtoull sets errno only on failure, so it is cleared beforehand to tell ERANGE apart from a
    // value left over from earlier.
    errno = 0;
    const unsigned long long read = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE)
        return 0;
    // strtoull has already negated a leading minus, so subtracting from zero gives back the typed
    // magnitude: "-2" reads as 2^64-2, which gives a magnitude of 2 and a result of 4294967294.
    const unsigned long long magnitude = negative ? 0ull - read : read;
    if (magnitude > UINT_MAX)
        return 0;
    const unsigned result =
        negative ? 0u - static_cast<unsigned>(magnitude) : static_cast<unsigned>(magnitude);
    // "-1" ends up as UINT_MAX here and so gives 0.
    return result == UINT_MAX ? 0 : result;
}

std::string ParseStorageType(const std::string& settings)
{
    bool found = false;
    std::string type = "DW";
    ForEachSetting(settings, [&](const std::string& key, const std::string& value) {
        // The flag keeps the first "DWStor.Type" item, unlike the storage keys, where the last
        // item wins.
        if (!found && key == "DWStor.Type") {
            type = value;
            found = true;
        }
    });
    return type;
}

void ParseStorageSettings(const std::string& settings, std::string& path, std::string& file,
                          bool& appendToExisting, bool& immediatlyWrite, unsigned& inCodePage,
                          unsigned& outCodePage)
{
    ForEachSetting(settings, [&](const std::string& key, const std::string& value) {
        if (key == "DWStor.Path")
            path = value;
        else if (key == "DWStor.File")
            file = value;
        else if (key == "DWStor.AppendToExisting")
            appendToExisting = ParseBoolSetting(value);
        else if (key == "DWStor.ImmediatlyWrite")
            immediatlyWrite = ParseBoolSetting(value);
        else if (key == "DWStor.InCodePage")
            inCodePage = ParseUnsignedSetting(value);
        else if (key == "DWStor.OutCodePage")
            outCodePage = ParseUnsignedSetting(value);
    });
}

int LocalStandardUtcShift()
{
    // The UTC broken-down time read back as local time with daylight saving
    // marked as not in force lies the zone's standard offset away from now.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    utc.tm_isdst = 0;
    const double seconds = std::difftime(now, std::mktime(&utc));
    // A zone whose standard time is 5.5 hours ahead gives 19800 seconds, and 19800 / 3600
    // truncates to 5.
    return static_cast<int>(static_cast<long long>(seconds) / 3600);
}
