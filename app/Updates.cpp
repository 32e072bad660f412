// The application's side of the update check: the daily schedule, the
// reachability test and the two slots the heartbeat empties.

#include "app/AppDelegate.h"
#include "app/VersionChecker.h"
#include "platform/InfoDictionary.h"
#include "platform/UserDefaults.h"

#include <QNetworkInformation>

QUrl AppDelegate::versionStatusURL() const
{
    return QUrl(InfoDictionary::value(VersionCheck::StatusURLKey).toString(), QUrl::StrictMode);
}

void AppDelegate::checkForUpdates(bool userInitiated)
{
    VersionChecker& checker = VersionChecker::versionChecker();
    if (!m_checkerConnected) {
        m_checkerConnected = true;
        QObject::connect(&checker, &VersionChecker::decided, this,
                         [this](const VersionCheck::Decision& decision, bool user) {
                             if (decision.outcome == VersionCheck::Outcome::Silent) return;
                             if (!user) {
                                 signalUpdateMessage(decision);
                                 return;
                             }
                             if (m_updatePresenter) m_updatePresenter(decision);
                         });
    }
    checker.checkForUpdate(versionStatusURL(), userInitiated, InfoDictionary::buildNumber());
}

bool AppDelegate::internetConnected() const
{
    if (m_reachability) return m_reachability();
    // Without a backend there is no telling: the check's quiet failure covers it.
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return true;
    const auto reachability = QNetworkInformation::instance()->reachability();
    return reachability == QNetworkInformation::Reachability::Online ||
           reachability == QNetworkInformation::Reachability::Unknown;
}

void AppDelegate::autoUpdate()
{
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
    const QDateTime last = defaults().object(VersionCheck::LastUpdateCheckKey).toDateTime();
    if (!VersionCheck::isDue(last, now)) return;
    // An unreachable host leaves the date alone: the next launch or switch-on tries again.
    if (internetConnected()) m_updateCheckPending = true;
}

void AppDelegate::signalUpdateMessage(const VersionCheck::Decision& update)
{
    // A newer message replaces one still waiting.
    m_pendingUpdate = update;
}

void AppDelegate::heartbeatUpdates(const QDateTime& now)
{
    if (m_updateCheckPending) {
        m_updateCheckPending = false;
        checkForUpdates(false);
        defaults().setObject(VersionCheck::LastUpdateCheckKey, now);
    }
    if (m_pendingUpdate) {
        const VersionCheck::Decision update = *m_pendingUpdate;
        m_pendingUpdate.reset();
        if (m_updatePresenter) m_updatePresenter(update);
    }
}
