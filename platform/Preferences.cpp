/*
 * Picks the preferences object callers get and gives the default wording of dates and file sizes.
 * shared() asks the installed provider, or falls back to a built-in object that drops every value
 * set by index. The formatting code uses the default QLocale, so its text follows that locale's
 * rules.
 */
#include "platform/Preferences.h"

#include "platform/Strings.h"
#include "platform/UserDefaults.h"

#include <QLocale>

namespace {

class PlainPreferences : public Preferences
{
public:
    UserDefaults& defaults() const override { return UserDefaults::standard(); }
    bool preferencesBOOLFor(int) override { return false; }
    int preferencesIntFor(int) override { return -1; }
    QSizeF preferencesNSSizeFor(int) override { return QSizeF(0, 0); }
    void setPreferencesBOOL(bool, int) override {}
    void setPreferencesInt(int, int) override {}
    void setPreferencesNSSize(const QSizeF&, int) override {}
};

std::function<Preferences&()>& provider()
{
    static std::function<Preferences&()> p;
    return p;
}

} // namespace

Preferences& Preferences::shared()
{
    // The provider runs on each call, so installing another one takes effect at once; references
    // handed out earlier still point to the old object.
    if (provider()) return provider()();
    static PlainPreferences plain;
    return plain;
}

void Preferences::setProvider(std::function<Preferences&()> p)
{
    provider() = std::move(p);
}

QString Preferences::preferredDateFormatter()
{
    defaults().synchronize();
    const QLocale locale;
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.timeFormat(QLocale::ShortFormat);
}

QString Preferences::formatDate(const QDateTime& date)
{
    return QLocale().toString(date.toLocalTime(), shared().preferredDateFormatter());
}

QString Preferences::fileSizeString(qint64 bytes) const
{
    const QLocale locale;
    if (bytes == 0) return QStringLiteral("--");
    // The limits are tested on raw bytes, before rounding: 1536 gives 1.5 KB, 1048575 is still KB
    // although it rounds to 1024.0, and 1048576 gives 1.00 MB.
    if (bytes <= 1023)
        return locale.toString(bytes) + Strings::localized(QStringLiteral("BYTE_VALUE_TYPE"));
    if (bytes <= 1048575)
        return locale.toString(double(bytes) / 1024.0, 'f', 1) +
               Strings::localized(QStringLiteral("KBYTE_VALUE_TYPE"));
    return locale.toString(double(bytes) / 1048576.0, 'f', 2) +
           Strings::localized(QStringLiteral("MBYTE_VALUE_TYPE"));
}
