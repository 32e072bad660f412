#pragma once
// The update check's decisions, apart from the network: the version-status
// file read and judged against this program's build, and the daily schedule of
// the automatic check.

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <optional>

namespace VersionCheck {

inline const QString LastUpdateCheckKey = QStringLiteral("_lastUpdateCheck");
inline const QString IgnoreVersionKey = QStringLiteral("Ignore Version");
inline const QString StatusURLKey = QStringLiteral("VersionStatusURL");
// More than this is no status file.
constexpr qint64 MaximumBodyBytes = 64 * 1024;
constexpr int TimeoutMilliseconds = 20000;
constexpr qint64 CheckIntervalSeconds = 86400;

enum class Outcome
{
    Update,        // a newer build; `message`, `downloadURL` and `build` are set
    Current,       // this build is the newest
    Silent,        // an automatic check that has nothing to say
    ConnectFailed, // Error 1
    Malformed,     // Error 2 (also a download address that is not https)
    BadBuild,      // Error 3
};

struct Decision
{
    Outcome outcome = Outcome::Silent;
    // What the panel shows: the update's message, or the no-update text.
    QString message;
    QUrl downloadURL;
    int build = 0;
};

// `body` is none when the fetch failed. `appName` fills the texts.
Decision decide(const std::optional<QByteArray>& body, bool userInitiated, int currentBuild,
                int ignoreVersion, const QString& appName);

// The status file's address with the query of the check.
QUrl requestURL(const QUrl& statusFile, bool userInitiated, int currentBuild);

// Whether an automatic check is due: never checked, a day or more ago, or a
// last check in the future (a clock set back).
bool isDue(const QDateTime& lastCheck, const QDateTime& now);

} // namespace VersionCheck
