/*
 * Uploads files to an FTP site under a temporary name that gives way to the final one, numbering
 * the names when asked. transferFile refuses bad names, stores a copy of the connection settings
 * in m_pending and hands over to the base class; deliverRecord claims the busy mark and runs
 * synchronousFileDelivery on that copy. The connection handle and m_pending are guarded by
 * m_connectionMutex, and the list of temporary files still on the server has its own mutex. A test
 * uses a separate connection, so it can overlap a delivery.
 */
#include "delivery/QRMFTPDeliverer.h"

#include "delivery/LocalFileDeliverer.h"
#include "delivery/URLEscaping.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"

#include <QFileInfo>
#include <time.h>

namespace {

// Passed to both encodeNumbering and decodeNumbering; the two must keep using the same text, or
// saved numbering is not found again.
const QString FtpPrefix = QStringLiteral("FTPDeliverer");

// Ticks of 1/60 s since start-up.
qint64 tickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds and the fraction are converted apart: 2.5 s gives 120 + 30 = 150 ticks.
    return qint64(now.tv_sec) * 60 + now.tv_nsec / (1000000000 / 60);
}

// Clears the busy mark when the delivery ends, on every way out.
struct BusyGuard
{
    std::atomic<bool>& busy;
    ~BusyGuard() { busy.store(false); }
};

} // namespace

QRMFTPDeliverer::QRMFTPDeliverer() : SiteDeliverer(CompletionPeriod), m_cHandle(CurlFtpNewHandle())
{
    setToDefaults();
}

QRMFTPDeliverer::~QRMFTPDeliverer() = default;

void QRMFTPDeliverer::setToDefaults()
{
    // A new site is empty: the editor shows example values as greyed hints, and
    // nothing is uploaded to an example server.
    m_description.clear();
    m_serverName.clear();
    m_userName.clear();
    // No built-in password: a new site has none until the user gives one.
    setPassword(QString());
    m_folderName = QStringLiteral("/");
    m_anonymousState = false;
    m_maintainConnectionState = true;
    m_useEPSVState = true;
    setPermutationDefaults();
}

void QRMFTPDeliverer::shutdown()
{
    SiteDeliverer::shutdown();
    CurlFtpAbort(handle().get());
}

// The copy gets a connection of its own from its constructor, so the two objects do not share a
// handle.
std::shared_ptr<HXDeliverer> QRMFTPDeliverer::copy() const
{
    auto other = std::make_shared<QRMFTPDeliverer>();
    copySiteInto(*other);
    other->m_anonymousState = m_anonymousState;
    other->m_useEPSVState = m_useEPSVState;
    return other;
}

QString QRMFTPDeliverer::displayName() const
{
    return Strings::localized(QStringLiteral("QRM_DELIVERER_FTP"));
}

QString QRMFTPDeliverer::messageForError(qint32 code) const
{
    return Strings::errorMessage(QStringLiteral("curlmsg"), QStringLiteral("FTP Error Code"), code);
}

// Anonymous login only hides the stored name and password; switching it off brings them back.
QString QRMFTPDeliverer::userName() const
{
    return m_anonymousState ? QStringLiteral("anonymous") : storedUserName();
}

QString QRMFTPDeliverer::password() const
{
    return m_anonymousState ? CurlFtpAnonymousPassword() : storedPassword();
}

// Undo calls this same method with the old value, which registers the opposite step in turn.
void QRMFTPDeliverer::anonymousClick(bool on)
{
    endEditing();
    const bool old = m_anonymousState;
    registerUndo("UNDO_DESTINATION_ANONYMOUS", [this, old] { anonymousClick(old); });
    m_anonymousState = on;
    refreshViews();
}

void QRMFTPDeliverer::useEPSVClick(bool on)
{
    endEditing();
    const bool old = m_useEPSVState;
    registerUndo("UNDO_DESTINATION_EPSV", [this, old] { useEPSVClick(old); });
    m_useEPSVState = on;
    refreshViews();
}

// Unlike anonymousClick, this registers no undo step, and an unchanged value causes no refresh.
void QRMFTPDeliverer::setSiteAnonymousLogin(bool on)
{
    if (on == m_anonymousState) return;
    m_anonymousState = on;
    refreshViews();
}

void QRMFTPDeliverer::setSiteUseEPSV(bool on)
{
    if (on == m_useEPSVState) return;
    m_useEPSVState = on;
    refreshViews();
}

const QStringList& QRMFTPDeliverer::kvcKeys()
{
    static const QStringList keys{QStringLiteral("bookmarks"),    QStringLiteral("siteDescription"),
                                  QStringLiteral("siteHost"),     QStringLiteral("siteUsername"),
                                  QStringLiteral("sitePassword"), QStringLiteral("sitePathname")};
    return keys;
}

// Returns a copy taken under the lock, because transferFile and verifyDestination may replace the
// member while another thread uses the old connection.
CurlFtpHandlePtr QRMFTPDeliverer::handle() const
{
    std::lock_guard lock(m_connectionMutex);
    return m_cHandle;
}

// The login is resolved here, so an anonymous site already carries the anonymous name and
// password. handle() takes m_connectionMutex, so callers must not hold it.
QRMFTPDeliverer::Connection QRMFTPDeliverer::currentConnection() const
{
    Connection c;
    c.host = hostName();
    c.folder = m_folderName;
    c.login = {userName(), password()};
    c.noEPSV = !m_useEPSVState;
    c.handle = handle();
    return c;
}

bool QRMFTPDeliverer::transferFile(const QString& path, const QString& to, bool permuteName,
                                   bool waitForCompletion)
{
    endEditing();
    // Refused before any command: "../x.jpg" or "sub/x.jpg" would land outside
    // the folder, a line break would end a command line.
    const qint32 refused = !LocalFileDeliverer::isSingleFileName(to) ? ErrorBadName
                           : !CurlFtpSafeText(to)                    ? qint32(CurlFtpUnsafeName)
                                                                     : 0;
    if (refused != 0) {
        clearLastError();
        setLastError(refused);
        reportFailure(remotePathFor(to), permuteName, path);
        return false;
    }
    {
        std::lock_guard lock(m_connectionMutex);
        // A fresh connection per file unless it is kept; never under a running delivery.
        if (!m_maintainConnectionState && !m_busy.load()) m_cHandle = CurlFtpNewHandle();
        // While a delivery runs its abort mark stays set; clearing it here would cancel an abort
        // already asked for.
        if (!m_busy.load()) CurlFtpClearAbort(m_cHandle.get());
    }
    const Connection connection = currentConnection();
    {
        std::lock_guard lock(m_connectionMutex);
        // The delivery works from this copy, so later edits of the site fields do not reach it.
        m_pending = connection;
    }
    return AsyncDeliverer::transferFile(path, to, permuteName, waitForCompletion);
}

bool QRMFTPDeliverer::deliverRecord(const DeliveryRecord& record)
{
    bool idle = false;
    // Test and set are one atomic step, so two deliveries cannot both find the mark clear and
    // share the connection.
    if (!m_busy.compare_exchange_strong(idle, true)) {
        setLastError(FtpBusy);
        return false;
    }
    // Made only after the mark was won: a refused delivery must not clear the mark of the running
    // one.
    BusyGuard guard{m_busy};
    QString host;
    {
        std::lock_guard lock(m_connectionMutex);
        host = m_pending.host;
    }
    return synchronousFileDelivery(record.sourcePath, record.uploadPath, host, record.permuteName);
}

bool QRMFTPDeliverer::synchronousFileDelivery(const QString& source, const QString& to,
                                              const QString& atSite, bool permuteName)
{
    Connection c;
    {
        std::lock_guard lock(m_connectionMutex);
        c = m_pending;
    }
    c.host = atSite;
    // The copy has no handle when no transferFile call came before, so the current one is used.
    if (!c.handle) c.handle = handle();
    // One copy serves the target name and the renames below, so an edit of the range during the
    // upload cannot mix old and new numbers.
    const PermutationNumbering::Settings numbering = this->numbering().settings();

    // Checked before the state changes, so an empty host or an unreachable folder never shows as a
    // running transfer.
    if (!verify(c)) return false;
    setTransferState(TransferRunning);

    // For pics/cam.jpg in rolling mode from 1 to 3, finalPath is pics/cam1.jpg, finalName is
    // cam1.jpg, folderPath is pics/ and shift is true.
    const auto [finalPath, shift] = numbering.targetFor(to, permuteName);
    const QString finalName = QFileInfo(finalPath).fileName();
    const QString folderPath = finalPath.left(finalPath.size() - finalName.size());
    const QString folderSite = c.host + QStringLiteral("//") + folderPath;
    const QString site = c.host + QStringLiteral("//") + finalPath;
    // The tick count tells attempts apart: cam1.jpg at tick 150 is sent as cam1.jpg.150.tmp.
    const QString tempName =
        QStringLiteral("%1.%2.tmp").arg(finalName, QString::number(tickCount()));
    CurlFtpHandle* h = c.handle.get();

    int result;
    bool leftBehind = false;
    if (!shift) {
        result = UploadFile(source, site, c.login, tempName, h, c.noEPSV, true, &leftBehind);
    } else {
        // The older numbered files move up only once the new one is on the server.
        result = UploadFile(source, site, c.login, tempName, h, c.noEPSV, false, &leftBehind);
        if (result == 0) {
            // Works from the top down so that each target has already been moved on: for 1 to 3,
            // cam2 becomes cam3, then cam1 becomes cam2, which frees cam1. The results are not
            // looked at, so a number with no file yet does not stop the delivery.
            for (qint32 i = numbering.to; i > numbering.from; --i)
                RenameFile(QFileInfo(constructFilenameFrom(to, i - 1)).fileName(),
                           QFileInfo(constructFilenameFrom(to, i)).fileName(), folderSite, c.login,
                           h, c.noEPSV, true);
            result = RenameFile(tempName, finalName, folderSite, c.login, h, c.noEPSV);
            if (result != 0)
                leftBehind = CurlFtpDiscardFile(tempName, folderSite, c.login, h, c.noEPSV) != 0;
        }
    }
    if (leftBehind) addLeftover(folderSite, tempName);
    if (result == 0) removeLeftovers(c);

    setTransferState(TransferEnded);
    setLastError(result);
    // A failed delivery leaves the counter alone, so the next attempt gets the same number.
    if (result == 0 && permuteName) advancePermutation(finalPath);
    return result == 0;
}

// Works on its argument alone, which lets transferTest run it in the background without touching
// this object.
int QRMFTPDeliverer::checkFolder(const Connection& c)
{
    return PathExists(c.host + QStringLiteral("//") + c.folder, c.login, c.handle.get(), c.noEPSV);
}

int QRMFTPDeliverer::verify(const Connection& c)
{
    // An empty host fails without setting an error, while a failed folder check sets its code.
    if (c.host.isEmpty()) return 0;
    const int result = checkFolder(c);
    if (result != 0) {
        setLastError(result);
        return 0;
    }
    return 1;
}

QStringList QRMFTPDeliverer::leftovers() const
{
    std::lock_guard lock(m_leftoverMutex);
    return m_leftovers;
}

void QRMFTPDeliverer::addLeftover(const QString& folderSite, const QString& name)
{
    std::lock_guard lock(m_leftoverMutex);
    const QString entry =
        folderSite + (folderSite.endsWith(u'/') ? QString() : QStringLiteral("/")) + name;
    // Each file is listed once, so it is not discarded twice in one pass.
    if (!m_leftovers.contains(entry)) m_leftovers << entry;
}

// After a successful delivery, on its connection: the temporary files that
// earlier failed uploads to this host could not remove. Those of another
// host are forgotten; the site was changed.
void QRMFTPDeliverer::removeLeftovers(const Connection& c)
{
    QStringList entries;
    {
        std::lock_guard lock(m_leftoverMutex);
        // The list is emptied under the lock and worked through outside it, so addLeftover never
        // waits for the server.
        entries.swap(m_leftovers);
    }
    QStringList kept;
    // The two slashes end the host name, so entries of a longer name with the same beginning do
    // not match.
    const QString prefix = c.host + QStringLiteral("//");
    for (const QString& entry : entries) {
        if (!entry.startsWith(prefix)) continue;
        const qsizetype slash = entry.lastIndexOf(u'/');
        if (CurlFtpDiscardFile(entry.mid(slash + 1), entry.left(slash), c.login, c.handle.get(),
                               c.noEPSV) != 0)
            kept << entry;
    }
    // Files that could not be removed go back for the next success, merged with entries added in
    // the meantime.
    std::lock_guard lock(m_leftoverMutex);
    for (const QString& entry : kept)
        if (!m_leftovers.contains(entry)) m_leftovers << entry;
}

int QRMFTPDeliverer::verifyDestination()
{
    if (m_serverName.isEmpty()) return 0;
    // An unresolved host gets a fresh connection, but never under a running delivery. The folder
    // check still follows and sets the error.
    if (!CurlFtpHostResolves(hostName()) && !m_busy.load()) {
        std::lock_guard lock(m_connectionMutex);
        m_cHandle = CurlFtpNewHandle();
    }
    return verify(currentConnection());
}

bool QRMFTPDeliverer::transferTest()
{
    // The handle doubles as the mark of a running test: a second request is turned away without a
    // signal.
    if (m_testHandle) return false;
    endEditing();
    if (hostName().isEmpty()) {
        emit transferTestEnded(NoServerError,
                               Strings::localized(QStringLiteral("FTP_TEST_NO_SERVER")));
        return false;
    }
    // A fresh connection of the test's own: a delivery's connection and its
    // abort flag are left alone, and the window waits for nothing.
    Connection c = currentConnection();
    c.handle = CurlFtpNewHandle();
    m_testHandle = c.handle;
    // The task holds its own copy of the connection, so edits to the site do not affect a test
    // under way.
    const bool started = runInBackground([c] { return qint32(checkFolder(c)); },
                                         [this](qint32 code) {
                                             // Reset before the signal, so a receiver can start
                                             // the next test at once.
                                             m_testHandle.reset();
                                             emit transferTestEnded(code, testMessage(code));
                                         });
    if (!started) {
        m_testHandle.reset();
        emit transferTestEnded(CurlFtpLocalFileError, messageForError(CurlFtpLocalFileError));
    }
    return started;
}

void QRMFTPDeliverer::cancelTransferTest()
{
    // Only asks the test to stop. The handle stays until the test reports its end, and a new test
    // is refused until then.
    if (m_testHandle) CurlFtpAbort(m_testHandle.get());
}

QString QRMFTPDeliverer::testMessage(qint32 code) const
{
    // Nothing was transferred: a good test says what it found.
    return code == 0 ? Strings::localized(QStringLiteral("FTP_TEST_SUCCEEDED"))
                     : messageForError(code);
}

bool QRMFTPDeliverer::abortTransfer()
{
    // The mark stays on this handle until transferFile, finding no delivery running, clears it or
    // replaces the handle.
    CurlFtpAbort(handle().get());
    return true;
}

QVariantMap QRMFTPDeliverer::siteDictionary() const
{
    QVariantMap site = SiteDeliverer::siteDictionary();
    site.insert(SiteKeys::UseEPSV, m_useEPSVState);
    return site;
}

void QRMFTPDeliverer::applyBookmark(const SiteBookmarks::Bookmark& bookmark)
{
    // Fields are set directly, without undo steps. Any option added here needs its counterpart in
    // fillBookmark, or it is lost on the way through a bookmark.
    SiteDeliverer::applyBookmark(bookmark);
    m_anonymousState = bookmark.anonymousLogin;
    m_useEPSVState = bookmark.useEPSV;
}

void QRMFTPDeliverer::fillBookmark(SiteBookmarks::Bookmark& bookmark) const
{
    SiteDeliverer::fillBookmark(bookmark);
    bookmark.ftp = true;
    bookmark.anonymousLogin = m_anonymousState;
    bookmark.useEPSV = m_useEPSVState;
}

void QRMFTPDeliverer::bookmarksChanged()
{
    // Logged only while something is connected to the signal. The signal is named as text, so
    // renaming it would not be caught when compiling.
    if (receivers(SIGNAL(viewsNeedRefresh())) > 0)
        SystemLog::write(QStringLiteral("Bookmark changed for: %1").arg(description()));
    SiteDeliverer::bookmarksChanged();
}

QCborMap QRMFTPDeliverer::encodeOwnLevel() const
{
    QCborMap level;
    encodeSite(level);
    level.insert(SiteKeys::AnonLogin, m_anonymousState);
    level.insert(SiteKeys::UseEPSV, m_useEPSVState);
    encodeNumbering(level, FtpPrefix);
    return level;
}

void QRMFTPDeliverer::decodeOwnLevel(const DictReader& level)
{
    // Must come first, since it clears the fields read below. A key missing from the data then
    // means its default: anonymous login off, EPSV on.
    setToDefaults();
    decodeSite(level);
    if (auto v = level.boolean(SiteKeys::AnonLogin)) m_anonymousState = *v;
    if (auto v = level.boolean(SiteKeys::UseEPSV)) m_useEPSVState = *v;
    decodeNumbering(level, FtpPrefix);
}
