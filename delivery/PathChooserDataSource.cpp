/*
 * Maps the folder paths shown by the chooser to server paths and answers folder requests from a
 * cache, asking the server through virtual calls that a subclass supplies. Conversions join with
 * or strip the starting path, so findStartingPath has to run before browsing. Failures go to the
 * error sink.
 */
#include "delivery/PathChooserDataSource.h"

#include "platform/Preferences.h"

namespace {
struct WaitCursor
{
    WaitCursor() { Preferences::shared().waitCursor(true); }
    ~WaitCursor() { Preferences::shared().waitCursor(false); }
};
} // namespace

QString PathChooserDataSource::serverPath(const QString& browserPath) const
{
    return RemotePath::join(m_startingPath, browserPath);
}

std::optional<QString> PathChooserDataSource::browserPath(const QString& serverPath) const
{
    return RemotePath::relativeTo(serverPath, m_startingPath);
}

void PathChooserDataSource::findStartingPath(const QString& startFolder)
{
    QString result = QStringLiteral("/");
    QString candidate = RemotePath::join(QStringLiteral("/"), startFolder);
    // With /a/b as the start, entering /a/b and /a but not / leaves /a. The root ends the climb,
    // having no parent to try.
    for (;;) {
        if (enterFolder(candidate) != 0) break;
        result = candidate;
        if (candidate == QLatin1String("/")) break;
        candidate = RemotePath::parent(candidate);
    }
    m_startingPath = result;
}

std::optional<QList<RemoteItem>>
PathChooserDataSource::directoryContentsAtPath(const QString& browserPath)
{
    const QString path = serverPath(browserPath);
    const QString key = listingKey(path);
    const auto found = m_contents.constFind(key);
    if (found != m_contents.constEnd()) return *found;
    QByteArray listing;
    int code;
    {
        // This block closes before reportError, so the cursor is restored when the sink runs.
        const WaitCursor busy;
        code = listFolder(path, &listing);
    }
    if (code != 0) {
        reportError(code);
        return std::nullopt;
    }
    return *m_contents.insert(key, RemoteListing::parse(listing));
}

int PathChooserDataSource::createFolder(const QString& name, const QString& browserPath)
{
    if (!RemoteListing::isValidFolderName(name)) {
        reportError(unsafeNameCode());
        return unsafeNameCode();
    }
    const QString parent = serverPath(browserPath);
    int code;
    {
        const WaitCursor busy;
        code = makeFolder(name, parent);
    }
    if (code != 0) {
        reportError(code);
        return code;
    }
    // Dropped only after success; the next request then fetches a listing that can show the new
    // folder.
    m_contents.remove(listingKey(parent));
    return 0;
}

void PathChooserDataSource::reportError(int code) const
{
    if (m_errorSink) m_errorSink(code);
}
