// Automation dates, date and time pictures, and the system's version, of
// the simulated host.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day last, so the lengths of the months
    // before it do not depend on the year. January and February belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // An era is 400 years, or 146097 days. Division rounds towards zero, so negative years are
    // shifted by 399 first: year -1 belongs to era -1, not 0.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The day of the year with 1 March as 0. For 1970-01-01 the month is 10 after March: (153 * 10
    // + 2) / 5 + 1 - 1 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant is the days from 0000-03-01 to 1970-01-01. That date has era 4 and doe 135080,
    // and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of daysFromCivil, by the same eras and years from March. Day 0 gives doe 135080, yoe
// 369, doy 306 and mp 10, which is 1970-01-01.
void civilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of doe, so that dividing by 365 does not reach the next year too
    // early.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March: 0 to 9 are March to December, 10 and 11 are January and February,
    // which belong to the next calendar year and get the extra 1 below.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

bool leapYear(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table. validDate tests the month before it calls
// this.
unsigned daysInMonth(unsigned y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// The automation date's day 0.
const long long kDayZero = daysFromCivil(1899, 12, 30);
// The range the platform converts: 100-01-01 to 9999-12-31.
const double kFirstDate = -657434.0;
// The bound is exclusive: 2958465 is 9999-12-31, and times during that day lie between the two
// numbers.
const double kPastLastDate = 2958466.0;

bool validDate(const SYSTEMTIME& t) {
    return t.wYear >= 100 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth);
}

// The fields are unsigned, so only the upper limits need a test. Second 60 is refused.
bool validTime(const SYSTEMTIME& t) {
    return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

// The current time in UTC, to the second. std::tm counts years from 1900 and months from 0, while
// SYSTEMTIME has the full year and months from 1.
SYSTEMTIME now() {
    const std::time_t seconds = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(parts.tm_year + 1900);
    t.wMonth = static_cast<WORD>(parts.tm_mon + 1);
    t.wDay = static_cast<WORD>(parts.tm_mday);
    t.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    t.wHour = static_cast<WORD>(parts.tm_hour);
    t.wMinute = static_cast<WORD>(parts.tm_min);
    t.wSecond = static_cast<WORD>(parts.tm_sec);
    return t;
}

// The width is a minimum: 5 at width 2 is "05", and 12 at width 1 is still "12".
std::string number(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return text;
}

const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};

// One picture letter repeated `run` times, or "" when the letter is no
// picture of this pass.
typedef std::string (*Picture)(char letter, size_t run, const SYSTEMTIME& t, bool& known);

std::string datePicture(char letter, size_t run, const SYSTEMTIME& t, bool& known) {
    known = true;
    // The length of the run chooses the form: for the 5th, a Friday, "d" is "5", "dd" is "05",
    // "ddd" is "Fri" and longer runs are "Friday".
    switch (letter) {
        case 'd':
            if (run <= 2) {
                return number(t.wDay, static_cast<int>(run));
            }
            return run == 3 ? std::string(kDays[t.wDayOfWeek]).substr(0, 3) : kDays[t.wDayOfWeek];
        case 'M':
            if (run <= 2) {
                return number(t.wMonth, static_cast<int>(run));
            }
            return run == 3 ? std::string(kMonths[t.wMonth - 1]).substr(0, 3)
                            : kMonths[t.wMonth - 1];
        case 'y':
            // For 2005, "y" is "5" and "yy" is "05". Three or more letters give "2005".
            return run <= 2 ? number(t.wYear % 100, static_cast<int>(run)) : number(t.wYear, 4);
        case 'g':
            return "A.D.";
        default:
            known = false;
            return "";
    }
}

std::string timePicture(char letter, size_t run, const SYSTEMTIME& t, bool& known) {
    known = true;
    const int width = run >= 2 ? 2 : 1;
    switch (letter) {
        case 'h':
            // Hours 0 and 12 both show as 12 on the twelve-hour clock, and 13 shows as 1.
            return number(t.wHour % 12 == 0 ? 12 : t.wHour % 12, width);
        case 'H':
            return number(t.wHour, width);
        case 'm':
            return number(t.wMinute, width);
        case 's':
            return number(t.wSecond, width);
        case 't':
            return std::string(t.wHour < 12 ? "AM" : "PM").substr(0, run >= 2 ? 2 : 1);
        default:
            known = false;
            return "";
    }
}

// Goes through the format once: quoted text is copied, a run of one letter goes to the picture
// function as a whole, and what that does not know is copied. A time letter in a date format
// therefore comes out as it is.
std::string render(const std::string& format, const SYSTEMTIME& t, Picture picture) {
    std::string out;
    for (size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c == '\'') {
            // Quoted text as it stands; '' is one quote.
            ++i;
            // A quote that is never closed takes the rest of the format as text. In 'o''clock' the
            // pair in the middle gives one quote and the last quote ends the text: o'clock.
            while (i < format.size()) {
                if (format[i] == '\'') {
                    if (i + 1 < format.size() && format[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += format[i++];
            }
            continue;
        }
        size_t run = 1;
        while (i + run < format.size() && format[i + run] == c) {
            ++run;
        }
        bool known = false;
        const std::string text = picture(c, run, t, known);
        if (known) {
            out += text;
            i += run;
        } else {
            // Only one character is copied, and the rest of its run is looked at again in the next
            // rounds with the same outcome.
            out += c;
            ++i;
        }
    }
    return out;
}

// The common body of the date and time calls, which differ in default format, picture function and
// check. Each check covers only its own half, so a time call accepts a structure whose date fields
// are not set.
int formatCall(const char* name, DWORD dwFlags, const SYSTEMTIME* when, LPCSTR lpFormat,
               LPSTR buffer, int size, const char* defaultFormat, Picture picture,
               bool (*valid)(const SYSTEMTIME&)) {
    const Entered call = host().enter(name, {lpFormat == nullptr ? "null" : lpFormat});
    if (call.stops()) {
        return call.fail(0);
    }
    if (size < 0 || (size > 0 && buffer == nullptr)) {
        return failWith(ERROR_INVALID_PARAMETER, 0);
    }
    if (dwFlags != 0) {
        return failWith(ERROR_INVALID_FLAGS, 0);
    }
    const SYSTEMTIME t = when == nullptr ? now() : *when;
    if (!valid(t)) {
        return failWith(ERROR_INVALID_PARAMETER, 0);
    }
    const std::string text = render(lpFormat == nullptr ? defaultFormat : lpFormat, t, picture);
    // The length includes the closing zero: "3/5/2024" has 8 characters and needs 9.
    const int needed = static_cast<int>(text.size()) + 1;
    // Size 0 asks for the length, and the buffer may then be null.
    if (size == 0) {
        return call.result(needed);
    }
    // Tested before the copy, so a short buffer is left untouched, not filled in part.
    if (size < needed) {
        return failWith(ERROR_INSUFFICIENT_BUFFER, 0);
    }
    std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
    return call.result(needed);
}

}  // namespace

INT WINAPI VariantTimeToSystemTime(DOUBLE vtime, LPSYSTEMTIME lpSystemTime) {
    const Entered call = host().enter("VariantTimeToSystemTime", {std::to_string(vtime)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (lpSystemTime == nullptr || !(vtime >= kFirstDate && vtime < kPastLastDate)) {
        return FALSE;
    }
    // The whole part is the day, and the fraction counts forward from midnight whatever the sign.
    // -1.25 is day -1, 1899-12-29, and 0.25 * 86400 = 21600 seconds, so 06:00.
    long long days = static_cast<long long>(std::trunc(vtime));
    long long seconds = std::llround(std::fabs(vtime - static_cast<double>(days)) * 86400.0);
    // Rounding can reach a full day: 2.999999 gives 86399.9 seconds, rounded to 86400, which
    // becomes day 3 at 00:00.
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    // Days since 1970-01-01, which also give the weekday below. The remainder by 7 lies between -6
    // and 6, and adding 11 makes it positive before the second remainder: day 0 gives 4, Thursday.
    const long long civil = kDayZero + days;
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(civil, year, month, day);
    // The carry above can pass the last date: 2958465.999999 rounds to 10000-01-01. The caller's
    // structure has not been written yet.
    if (year > 9999) {
        return FALSE;
    }
    SYSTEMTIME& t = *lpSystemTime;
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    // 1970-01-01 was a Thursday.
    t.wDayOfWeek = static_cast<WORD>(((civil % 7) + 11) % 7);
    t.wHour = static_cast<WORD>(seconds / 3600);
    t.wMinute = static_cast<WORD>(seconds / 60 % 60);
    t.wSecond = static_cast<WORD>(seconds % 60);
    t.wMilliseconds = 0;
    return call.result(TRUE);
}

INT WINAPI SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DOUBLE* pvtime) {
    const Entered call = host().enter("SystemTimeToVariantTime", {});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    if (lpSystemTime == nullptr || pvtime == nullptr || !validDate(*lpSystemTime) ||
        !validTime(*lpSystemTime)) {
        return FALSE;
    }
    const SYSTEMTIME& t = *lpSystemTime;
    const double days = static_cast<double>(daysFromCivil(t.wYear, t.wMonth, t.wDay) - kDayZero);
    // The way back from VariantTimeToSystemTime: 1899-12-29 06:00 has days -1 and fraction 0.25,
    // which gives -1.25. Milliseconds must be in range but do not enter the fraction.
    const double fraction = (t.wHour * 3600.0 + t.wMinute * 60.0 + t.wSecond) / 86400.0;
    // Before day 0 the fraction still counts forward from midnight.
    *pvtime = days >= 0 ? days + fraction : days - fraction;
    return call.result(TRUE);
}

// The locale is ignored: names are English and the default format is month first.
int WINAPI GetDateFormatA(LCID /*Locale*/, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                          LPSTR lpDateStr, int cchDate) {
    return formatCall("GetDateFormatA", dwFlags, lpDate, lpFormat, lpDateStr, cchDate, "M/d/yyyy",
                      &datePicture, &validDate);
}

int WINAPI GetTimeFormatA(LCID /*Locale*/, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat,
                          LPSTR lpTimeStr, int cchTime) {
    return formatCall("GetTimeFormatA", dwFlags, lpTime, lpFormat, lpTimeStr, cchTime, "h:mm:ss tt",
                      &timePicture, &validTime);
}

DWORD WINAPI GetVersion() {
    const Entered call = host().enter("GetVersion", {});
    // These values stand unless the host's Win32_OperatingSystem object has a version to read.
    unsigned major = 10;
    unsigned minor = 0;
    unsigned build = 19045;
    const std::vector<Wmi::Object> systems = host().wmi.objects("Win32_OperatingSystem");
    if (!systems.empty()) {
        if (const auto version = systems.front().value("Version")) {
            unsigned a = 0;
            unsigned b = 0;
            unsigned c = 0;
            // All three numbers must be there. They are read into separate variables, so a text
            // like "10.0" leaves the defaults whole and does not mix the two.
            if (std::sscanf(version->c_str(), "%u.%u.%u", &a, &b, &c) == 3) {
                major = a;
                minor = b;
                build = c;
            }
        }
    }
    // The build goes in the high word, the minor version in the second byte and the major in the
    // lowest. 10.0.19045 becomes 0x4A65000A.
    return call.result(
        static_cast<DWORD>((build & 0xFFFF) << 16 | (minor & 0xFF) << 8 | (major & 0xFF)));
}
