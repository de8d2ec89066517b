/*
 * Stores each distinct cell format once. intern looks the format up in a map ordered by operator<
 * and appends it only when it is new, so indices follow first use, and the constructor makes the
 * default format index 0.
 */
#include "xls/xlsformat.h"

#include <tuple>

bool XlsFormat::operator<(const XlsFormat& other) const
{
    // Formats with equal fields count as one map key.
    return std::tie(fontHeight, bold, borders, fontName) <
           std::tie(other.fontHeight, other.bold, other.borders, other.fontName);
}

XlsFormatTable::XlsFormatTable()
{
    intern(XlsFormat());
}

int XlsFormatTable::intern(const XlsFormat& format)
{
    const auto found = m_index.find(format);
    if (found != m_index.end())
        return found->second;
    const int index = size();
    m_formats.push_back(format);
    m_index.emplace(format, index);
    return index;
}
