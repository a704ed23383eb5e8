// Retry-After values: delay seconds or an HTTP date in any of its three forms.
#include "net/http.h"
#include "scenery/numbers.h"

#include <algorithm>
#include <vector>

namespace net {
namespace retryafter_detail {

// Maps a three-letter month name to 1..12 whatever its letter case, so "NOV" and "nov" both give
// 11. Any other token gives 0.
int month(const std::string& token)
{
    static const char* const kNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() != 3)
        return 0;
    std::string low;
    for (char c : token)
        low += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (int i = 0; i < 12; ++i)
        if (low == kNames[i])
            return i + 1;
    return 0;
}

namespace {
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads s[at] and s[at + 1] with no length check; clock calls it only after confirming eight
// characters. Returns -1 for a non-digit.
int twoDigits(const std::string& s, size_t at)
{
    if (!isDigit(s[at]) || !isDigit(s[at + 1]))
        return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}
}  // namespace

// Gives seconds since midnight for an "HH:MM:SS" token: "23:59:59" gives 86399. A second of 60 or
// any other misplaced character gives -1.
int clock(const std::string& token)
{
    if (token.size() != 8 || token[2] != ':' || token[5] != ':')
        return -1;
    int hh = twoDigits(token, 0), mm = twoDigits(token, 3), ss = twoDigits(token, 6);
    if (hh < 0 || mm < 0 || ss < 0 || hh > 23 || mm > 59 || ss > 59)
        return -1;
    return hh * 3600 + mm * 60 + ss;
}

// Counts days from the Unix epoch. The year is shifted to begin in March, so the leap day falls
// last. Each 400-year era holds 146097 days, and subtracting 719468 makes the epoch's first day 0.
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace retryafter_detail

namespace {
using namespace retryafter_detail;

using ftg::allDigits;

// Callers confirm digits only, at most four of them, so the sum cannot overflow.
int smallNumber(const std::string& s)
{
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

// A day token: 1 or 2 digits.
int dayOf(const std::string& s)
{
    return (s.size() >= 1 && s.size() <= 2 && allDigits(s)) ? smallNumber(s) : -1;
}

// A year token: exactly 2 digits (below 70 means 20yy, else 19yy) or exactly 4.
int yearOf(const std::string& s, bool twoAllowed)
{
    if (!allDigits(s))
        return -1;
    if (s.size() == 4)
        return smallNumber(s);
    if (twoAllowed && s.size() == 2) {
        int yy = smallNumber(s);
        return yy < 70 ? 2000 + yy : 1900 + yy;
    }
    return -1;
}

bool leap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int monthLength(int y, int m)
{
    static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && leap(y)) ? 29 : kLen[m - 1];
}

// Space, tab, comma and hyphen all split tokens, and runs of them collapse. A hyphenated RFC 850
// date therefore gives the same six tokens as the IMF-fixdate form.
std::vector<std::string> dateTokens(const std::string& text)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',' || c == '-') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

std::string trimmed(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    // Trailing CR and LF are dropped as well as blanks, so a value with its header line ending
    // still attached parses.
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return s.substr(b, e - b);
}
}  // namespace

bool httpDate(const std::string& text, long long* outEpoch)
{
    std::vector<std::string> tk = dateTokens(text);
    int day, mon, year, secs;
    // The weekday token tk[0] is never checked, so any word there is accepted.
    if (tk.size() == 6) {  // IMF-fixdate or RFC 850
        day = dayOf(tk[1]);
        mon = month(tk[2]);
        year = yearOf(tk[3], true);
        secs = clock(tk[4]);
        if (tk[5] != "GMT" && tk[5] != "UTC")
            return false;
    } else if (tk.size() == 5) {  // asctime
        mon = month(tk[1]);
        day = dayOf(tk[2]);
        secs = clock(tk[3]);
        year = yearOf(tk[4], false);
    } else {
        return false;
    }
    // Refuses years before 1970 and checks the day against that month's length, so day 29 of
    // February passes only in a leap year.
    if (year < 1970 || mon == 0 || secs < 0 || day < 1 || day > monthLength(year, mon))
        return false;
    if (outEpoch)
        *outEpoch = daysFromCivil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day)) * 86400 + secs;
    return true;
}

int retryAfterSeconds(const std::string& text, std::time_t now, int cap)
{
    std::string t = trimmed(text);
    if (t.empty())
        return 0;
    // A bare number is a delay in seconds and is capped at cap.
    if (allDigits(t)) {
        long long v = 0;
        for (char c : t)
            if (v < 1000000000)
                v = v * 10 + (c - '0');
        return static_cast<int>(std::min<long long>(v, cap));
    }
    long long when = 0;
    if (!httpDate(t, &when))
        return 0;
    long long d = when - static_cast<long long>(now);
    // A date already past, like an empty or unparseable value, means no wait.
    if (d < 0)
        return 0;
    return static_cast<int>(std::min<long long>(d, cap));
}

}  // namespace net
