/*
 * Keeps settings in an INI file through QSettings and converts what comes back to the type the
 * caller asks for. A read looks in the file first and then in the registered defaults; the typed
 * getters start from object() and the typed setters end in setObject(), so both stores are reached
 * under the instance's mutex. A second, global mutex guards the creation and replacement of the
 * shared instance. An INI file holds text, so a number or boolean may come back as a string, and
 * the conversions have to read it from there.
 */
#include "platform/UserDefaults.h"

#include <QSettings>
#include <QStandardPaths>

namespace {

std::mutex g_standardMutex;
std::unique_ptr<UserDefaults> g_standard;

// Leading blanks, an optional sign, then digits, as a number's text is read;
// a value beyond the range answers the nearest bound.
qint64 leadingInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+'))
        negative = text.at(i++) == u'-';
    // Accumulated as a negative number, whose range holds the smallest value.
    constexpr qint64 Min = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const int digit = text.at(i).unicode() - u'0';
        // Tests for overflow before multiplying, as signed overflow is undefined. With
        // -922337203685477580 so far, a digit 8 passes and gives exactly Min, while a 9 makes the
        // bound -922337203685477579 and the value is clamped.
        if (value < (Min + digit) / 10) return negative ? Min : std::numeric_limits<qint64>::max();
        value = value * 10 - digit;
    }
    if (negative) return value;
    // Min has no positive counterpart, so "9223372036854775808" without a minus sign answers the
    // largest value instead of being negated.
    return value == Min ? std::numeric_limits<qint64>::max() : -value;
}

// Bool is left out on purpose: both conversions handle it in a case of their own.
bool isIntegerType(int type)
{
    switch (type) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    // Without the lock two threads making the first call could each create an instance, and one
    // would get a reference to the one thrown away.
    std::lock_guard lock(g_standardMutex);
    if (!g_standard) g_standard = std::make_unique<UserDefaults>(standardFilePath());
    return *g_standard;
}

void UserDefaults::resetStandard(const QString& filePath)
{
    std::lock_guard lock(g_standardMutex);
    // The previous instance is destroyed here, so a reference taken from standard() earlier must
    // not be used after this call.
    g_standard = std::make_unique<UserDefaults>(filePath.isEmpty() ? standardFilePath() : filePath);
}

QString UserDefaults::standardFilePath()
{
    // The generic folder carries no application name, so the path does not depend on what the
    // application calls itself.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/pictavo/pictavo.conf");
}

UserDefaults::UserDefaults(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

// Defined here because the unique_ptr needs the complete QSettings, which the header only
// declares.
UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const
{
    return m_settings->fileName();
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    // A registered default counts too, so true does not mean that the user has set the key.
    return m_settings->contains(key) || m_registered.contains(key);
}

QVariant UserDefaults::object(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    if (m_settings->contains(key)) return m_settings->value(key);
    // A key found in neither place gives an invalid QVariant, which the typed getters turn into
    // false, 0 or an empty value.
    return m_registered.value(key);
}

bool UserDefaults::toBool(const QVariant& value)
{
    if (isIntegerType(value.typeId())) return value.toLongLong() != 0;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0;
    case QMetaType::QString: {
        // "YES", "true" or a number other than 0.
        const QString text = value.toString().trimmed();
        // Skips one sign and the leading zeros, then judges the first character left: "-007"
        // arrives at 7 and is true, "000" runs out of characters and is false.
        qsizetype i = 0;
        if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) ++i;
        while (i < text.size() && text.at(i) == u'0')
            ++i;
        if (i >= text.size()) return false;
        const QChar c = text.at(i);
        return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
    }
    default:
        return false;
    }
}

qint64 UserDefaults::toInteger(const QVariant& value)
{
    // Large unsigned values are capped first, as a plain conversion would turn those above the
    // signed range negative.
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong)
        return qint64(
            std::min<qulonglong>(value.toULongLong(), std::numeric_limits<qint64>::max()));
    if (isIntegerType(value.typeId())) return value.toLongLong();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // NaN is the one value that differs from itself.
        if (!(d == d)) return 0;
        constexpr double Bound = 9223372036854775808.0; // 2^63
        // Converting a double outside the range is undefined, so the bounds come first. 2^63 is
        // already too large, but -2^63 still fits, hence >= here and < below. What remains is cut
        // towards zero: -2.9 gives -2.
        if (d >= Bound) return std::numeric_limits<qint64>::max();
        if (d < -Bound) return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        // A boolean written by this store reads back as text.
        for (auto yes : {u"true", u"YES"})
            if (text.compare(yes, Qt::CaseInsensitive) == 0) return 1;
        return leadingInteger(text);
    }
    default:
        return 0;
    }
}

bool UserDefaults::boolForKey(const QString& key) const
{
    return toBool(object(key));
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    return toInteger(object(key));
}

double UserDefaults::doubleForKey(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
    bool ok = false;
    const double d = v.toDouble(&ok);
    // The whole text must be a number here: "12abc" gives 0, where integerForKey() gives 12.
    return ok ? d : 0;
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = object(key);
    // Bytes would convert to a string, but they are data and answer an empty one.
    if (v.typeId() == QMetaType::QByteArray || !v.canConvert<QString>()) return QString();
    return v.toString();
}

QByteArray UserDefaults::dataForKey(const QString& key) const
{
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

void UserDefaults::setObject(const QString& key, const QVariant& value)
{
    std::lock_guard lock(m_mutex);
    m_settings->setValue(key, value);
}

void UserDefaults::setBool(const QString& key, bool value)
{
    setObject(key, value);
}
void UserDefaults::setInteger(const QString& key, qint64 value)
{
    setObject(key, value);
}
void UserDefaults::setDouble(const QString& key, double value)
{
    setObject(key, value);
}
void UserDefaults::setString(const QString& key, const QString& value)
{
    setObject(key, value);
}
void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    setObject(key, value);
}

void UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    // Reads fall back to the registered default afterwards. QSettings also removes the keys
    // grouped below this one.
    m_settings->remove(key);
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(m_mutex);
    // Merges into what is registered: a repeated key takes the new value, other keys stay, and
    // nothing is written to the file.
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

bool UserDefaults::synchronize()
{
    std::lock_guard lock(m_mutex);
    // Writes pending changes now and picks up those other processes made to the file.
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}
