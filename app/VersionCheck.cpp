/*
 * Judges a fetched version-status text and computes the request address and the due time, all
 * without network access or kept state. decide applies its tests in a fixed order and the first
 * one that settles the matter returns, so later steps can rely on the field count and a positive
 * build.
 */
#include "app/VersionCheck.h"

#include "platform/Strings.h"

#include <QUrlQuery>

namespace VersionCheck {

namespace {
QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// Only the user's own check says why it found nothing.
Decision quietOr(bool userInitiated, Outcome outcome, const QString& message)
{
    // The default Decision is Silent, so an automatic check drops the reason here.
    if (!userInitiated) return {};
    return {outcome, message, {}, 0};
}
} // namespace

Decision decide(const std::optional<QByteArray>& body, bool userInitiated, int currentBuild,
                int ignoreVersion, const QString& appName)
{
    if (!body)
        return quietOr(userInitiated, Outcome::ConnectFailed,
                       text("VERSION_CONNECT_FAILED").arg(appName));
    const QString malformed = text("VERSION_MALFORMED").arg(appName);
    if (body->size() > MaximumBodyBytes)
        return quietOr(userInitiated, Outcome::Malformed, malformed);
    // The fields are version, build, a text, the download address and an optional addition to the
    // message. As the split is on every semicolon, none of them can contain one.
    QStringList fields = QString::fromUtf8(*body).trimmed().split(QLatin1Char(';'));
    if (fields.size() != 4 && fields.size() != 5)
        return quietOr(userInitiated, Outcome::Malformed, malformed);
    for (QString& field : fields)
        field = field.trimmed();
    bool isNumber = false;
    const int build = fields[1].toInt(&isNumber);
    if (!isNumber || build <= 0)
        return quietOr(userInitiated, Outcome::BadBuild, text("VERSION_BAD_BUILD").arg(appName));
    // With status build 210, a program at 210 or above is current; 209 goes on.
    if (currentBuild >= build)
        return quietOr(userInitiated, Outcome::Current, text("VERSION_CURRENT").arg(appName));
    // An ignored version of 210 silences automatic checks up to build 210; 211 is announced again,
    // and the user's own check skips this test.
    if (!userInitiated && ignoreVersion >= build) return {};

    // The panel opens this address in the browser: only a web page over TLS.
    const QUrl download(fields[3], QUrl::StrictMode);
    if (!download.isValid() || download.scheme() != QLatin1String("https") ||
        download.host().isEmpty())
        return quietOr(userInitiated, Outcome::Malformed, malformed);

    // Server text goes in as arguments only, never as the format.
    QString message = text("VERSION_RELEASED").arg(fields[0], appName, fields[2]);
    message += QLatin1Char('\r');
    if (fields.size() == 5) message += fields[4];
    return {Outcome::Update, message, download, build};
}

QUrl requestURL(const QUrl& statusFile, bool userInitiated, int currentBuild)
{
    QUrl url = statusFile;
    QUrlQuery query;
    query.addQueryItem(userInitiated ? QStringLiteral("version") : QStringLiteral("launchVersion"),
                       QString::number(currentBuild));
    // Replaces any query the configured address already carried.
    url.setQuery(query);
    return url;
}

bool isDue(const QDateTime& lastCheck, const QDateTime& now)
{
    if (!lastCheck.isValid() || lastCheck > now) return true;
    // After 86399 seconds a check is not yet due; at 86400 it is.
    return lastCheck.secsTo(now) >= CheckIntervalSeconds;
}

} // namespace VersionCheck
