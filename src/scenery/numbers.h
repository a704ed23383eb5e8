// Number reading for scenery files that never throws: every number in apt.dat and the small text
// files beside it is outside input.
#pragma once
#include <charconv>
#include <cstdint>
#include <string_view>

namespace ftg {

inline bool isRowBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// The field as a decimal number (a leading '+' allowed, trailing text ignored); 0 when it is none.
inline double numOr0(std::string_view s)
{
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double v = 0.0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : 0.0;
}

// True for a non-empty field made only of the digits 0 to 9 (a light-code field).
inline bool allDigits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The light code a field carries: its value when it is all digits and lies in 100..199, else -1.
inline int lightCodeOf(std::string_view s)
{
    if (!allDigits(s) || s.size() > 9)
        return -1;
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v >= 100 && v <= 199 ? v : -1;
}

// Reads one signed whole number after optional white space from the front of rest and drops it
// from rest; false when there is none (or it overflows).
inline bool takeInt(std::string_view& rest, std::int64_t& out)
{
    std::size_t i = 0;
    while (i < rest.size() && isRowBlank(rest[i]))
        ++i;
    if (i < rest.size() && rest[i] == '+')
        ++i;
    const char* b = rest.data() + i;
    const char* e = rest.data() + rest.size();
    const auto r = std::from_chars(b, e, out);
    if (r.ec != std::errc())
        return false;
    rest.remove_prefix(static_cast<std::size_t>(r.ptr - rest.data()));
    return true;
}

}  // namespace ftg
