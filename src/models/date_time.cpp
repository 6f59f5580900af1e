#include "models/date_time.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <chrono>
#include <mutex>
#include <ostream>
#include <utility>

namespace corvanta {

namespace {

constexpr int64_t kMicrosPerMilli = 1000;

// Instants before 1970 are negative; splitting them must round towards the past so that the
// millisecond part and the microsecond remainder both stay on the same side.
int64_t floorDiv(int64_t value, int64_t divisor) {
    int64_t quotient = value / divisor;
    if (value % divisor != 0 && (value < 0) != (divisor < 0))
        --quotient;
    return quotient;
}

int64_t floorMod(int64_t value, int64_t divisor) {
    return value - floorDiv(value, divisor) * divisor;
}

std::mutex& clockMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<DateTime()>& clockOverride() {
    static std::function<DateTime()> override;
    return override;
}

}  // namespace

DateTime DateTime::fromMicrosSinceEpoch(int64_t micros, bool utc) {
    return DateTime(micros, utc);
}

DateTime DateTime::fromLocal(int year, int month, int day, int hour, int minute, int second, int millisecond,
                             int microsecond) {
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millisecond);
    const QDateTime local(date, time, Qt::LocalTime);
    if (local.isValid()) return DateTime(local.toMSecsSinceEpoch() * kMicrosPerMilli + microsecond, false);
    // A wall time that the change to summer time skips (in some zones midnight itself, the start
    // of a day): read with the offset in force just before the change, which is the moment the
    // clocks jumped plus how far into the gap it was, as a mktime() does.
    const QDateTime before = QDateTime(date.addDays(-1), QTime(12, 0), Qt::LocalTime);
    const int64_t millis = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch() - int64_t(before.offsetFromUtc()) * 1000;
    return DateTime(millis * kMicrosPerMilli + microsecond, false);
}

DateTime DateTime::fromQDateTime(const QDateTime& dateTime) {
    return DateTime(dateTime.toMSecsSinceEpoch() * kMicrosPerMilli, dateTime.timeSpec() == Qt::UTC);
}

int64_t DateTime::millisSinceEpoch() const {
    return floorDiv(m_micros, kMicrosPerMilli);
}

QDateTime DateTime::toQDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(), m_utc ? Qt::UTC : Qt::LocalTime);
}

QString DateTime::toIso8601() const {
    const QDateTime wall = toQDateTime();
    const QDate date = wall.date();
    const QTime time = wall.time();
    // Built by hand rather than with a QDateTime pattern so that no locale can creep in.
    QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", date.year(), date.month(), date.day(),
                                     time.hour(), time.minute(), time.second(), time.msec());
    const int64_t subMilli = floorMod(m_micros, kMicrosPerMilli);
    if (subMilli != 0)
        text += QString::asprintf("%03d", static_cast<int>(subMilli));
    if (m_utc)
        text += QLatin1Char('Z');
    return text;
}

QString DateTime::format(const QString& pattern) const {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(toQDateTime().toLocalTime(), pattern);
}

DateTime DateTime::addMicros(int64_t micros) const {
    return DateTime(m_micros + micros, m_utc);
}

DateTime DateTime::addDays(int days) const {
    // QDateTime does the calendar and zone arithmetic; the microseconds it cannot hold are put
    // back afterwards.
    const int64_t subMilli = floorMod(m_micros, kMicrosPerMilli);
    const QDateTime shifted = toQDateTime().addDays(days);
    return DateTime(shifted.toMSecsSinceEpoch() * kMicrosPerMilli + subMilli, m_utc);
}

std::ostream& operator<<(std::ostream& out, const DateTime& dateTime) {
    return out << dateTime.toIso8601().toStdString() << " (" << dateTime.microsSinceEpoch() << " us)";
}

DateTime Clock::now() {
    std::function<DateTime()> override;
    {
        std::lock_guard lock(clockMutex());
        override = clockOverride();
    }
    // Called outside the lock: an override may be slow, or replace itself.
    if (override)
        return override();
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return DateTime::fromMicrosSinceEpoch(std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count());
}

void Clock::setNowForTesting(std::function<DateTime()> now) {
    std::lock_guard lock(clockMutex());
    clockOverride() = std::move(now);
}

void Clock::resetForTesting() {
    std::lock_guard lock(clockMutex());
    clockOverride() = nullptr;
}

}  // namespace corvanta
