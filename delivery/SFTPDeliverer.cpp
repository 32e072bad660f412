/*
 * Turns a site's settings and a file into requests to an SFTP session, and turns the session's
 * signals back into delivery results, test answers, host-key questions and browse outcomes. A
 * queued upload returns at once and ends later in fileDeliveryNotification(), while a waited one
 * ends inside deliverFile(). The constructor's connections act only on signals with this session's
 * server ID. A browse is a small state machine on m_browserActivating and one timer:
 * browseFolders() starts it, and runBrowser() or endBrowse() finishes it. A host-key question
 * stops that timer until it is answered or dropped.
 */
#include "delivery/SFTPDeliverer.h"

#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "platform/Preferences.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"

#include <time.h>

namespace {

// Encoding and decoding share this prefix and the key below; changing either leaves the values in
// saved documents unread.
const QString NumberingPrefix = QStringLiteral("FTPDeliverer");
const QString SshProtocolKey = QStringLiteral("sshProtocolkey");

QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// Ticks of 1/60 s since start-up.
qint64 tickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // At 2.5 s this gives 2 * 60 + 500000000 / 16666666 = 150.
    return qint64(now.tv_sec) * 60 + now.tv_nsec / (1000000000 / 60);
}

SFTPDeliverer::HostKeyPresenter& presenter()
{
    static SFTPDeliverer::HostKeyPresenter p;
    return p;
}

} // namespace

void SFTPDeliverer::setHostKeyPresenter(HostKeyPresenter p)
{
    presenter() = std::move(p);
}

SFTPDeliverer::SFTPDeliverer()
    : SiteDeliverer(CompletionPeriod), m_sftpTransfer(std::make_unique<SFTPTransfer>())
{
    setToDefaults();
    SFTPTransfer* t = m_sftpTransfer.get();
    connect(t, &SFTPTransfer::transferFinished, this, [this](int id, const QVariantMap& notice) {
        if (!ownSession(id)) return;
        if (notice.value(QStringLiteral("folderTest")).toBool())
            transferTestNotification(notice);
        else
            fileDeliveryNotification(notice);
    });
    connect(t, &SFTPTransfer::hostKeyQuestion, this, [this](int id, const SFTPHostKey& key) {
        if (ownSession(id)) sshKeyChangeNotification(key);
    });
    // Handles a question that the session gives up by itself. After the user's answer
    // m_questionOpen is already false, so the closing signal is emitted once per question.
    connect(t, &SFTPTransfer::hostKeyQuestionEnded, this, [this](int id) {
        if (!ownSession(id) || !m_questionOpen) return;
        m_questionOpen = false;
        if (m_browserActivating) m_browseTimer.start(BrowseLimit);
        emit hostKeyQuestionClosed();
    });
    connect(t, &SFTPTransfer::errorOccurred, this, [this](int id, int code) {
        if (ownSession(id)) sftpErrorNotification(code);
    });
    // A connection made for a delivery or a test finds no browse waiting and opens no chooser.
    connect(t, &SFTPTransfer::connected, this, [this](int id) {
        if (ownSession(id) && m_browserActivating) runBrowser();
    });
    // A close with code 0 would read as success, so a waiting browse gets ConnectionClosed
    // instead.
    connect(t, &SFTPTransfer::connectionEnded, this, [this](int id, int code) {
        // A browse waiting for this connection waits no longer.
        if (ownSession(id) && m_browserActivating)
            endBrowse(code != 0 ? code : SFTPCode::ConnectionClosed);
    });
    m_browseTimer.setSingleShot(true);
    connect(&m_browseTimer, &QTimer::timeout, this, [this] { endBrowse(SFTPCode::TimedOut); });
    m_runObserver = NotificationCenter::defaultCenter().addObserver(
        Notify::AllFilesDelivered, nullptr, [this](const Notification&) { transferCompleted(); });
}

SFTPDeliverer::~SFTPDeliverer() = default;

void SFTPDeliverer::setToDefaults()
{
    // As the FTP deliverer's: a new site is empty, the editor shows example
    // values as hints, and nothing goes to an example server.
    m_description.clear();
    m_serverName.clear();
    m_userName.clear();
    setPassword(QString());
    m_folderName = QStringLiteral("/");
    m_sshProtocolVersion = 0;
    m_maintainConnectionState = true;
    setPermutationDefaults();
}

void SFTPDeliverer::shutdown()
{
    // The observer and the timer go first, so neither calls on the session while its thread is
    // being ended.
    m_runObserver = ObserverToken();
    m_browseTimer.stop();
    SiteDeliverer::shutdown();
    m_sftpTransfer->shutdown();
}

std::shared_ptr<HXDeliverer> SFTPDeliverer::copy() const
{
    // The copy gets a session and server ID of its own; a running test, browse or open question
    // stays with the original.
    auto other = std::make_shared<SFTPDeliverer>();
    copySiteInto(*other);
    other->m_sshProtocolVersion = m_sshProtocolVersion;
    return other;
}

QString SFTPDeliverer::displayName() const
{
    return text("SECURE_DELIVERER_FTP");
}

QString SFTPDeliverer::messageForError(qint32 code) const
{
    return Strings::errorMessage(QStringLiteral("sftpmsg"), QStringLiteral("SFTP Error Code"),
                                 code);
}

void SFTPDeliverer::setSshProtocolVersion(qint32 version)
{
    if (version != m_sshProtocolVersion) m_sshProtocolVersion = version;
}

void SFTPDeliverer::sshProtocolChanged(qint32 version)
{
    endEditing();
    const qint32 old = m_sshProtocolVersion;
    // Undo calls this same method, which registers the value it replaces, so redo works the same
    // way.
    registerUndo("UNDO_DESTINATION_SSH_VERSION", [this, old] { sshProtocolChanged(old); });
    m_sshProtocolVersion = version;
    refreshViews();
}

const QStringList& SFTPDeliverer::kvcKeys()
{
    static const QStringList keys{QStringLiteral("bookmarks"),    QStringLiteral("siteDescription"),
                                  QStringLiteral("siteHost"),     QStringLiteral("siteUsername"),
                                  QStringLiteral("sitePassword"), QStringLiteral("sitePathname")};
    return keys;
}

QString SFTPDeliverer::destinationPathFor(const QString& remoteName) const
{
    // An empty name gives the bare prefix with its closing slash, which remoteNameOf() strips:
    // host "host" and folder "/pub" give "host/pub/".
    return SFTPTransfer::uploadPath(hostName(), m_folderName, remoteName);
}

bool SFTPDeliverer::transferFile(const QString& path, const QString& to, bool permuteName,
                                 bool waitForCompletion)
{
    endEditing();
    m_sftpTransfer->setForceSSH1(m_sshProtocolVersion != 0);
    return SiteDeliverer::transferFile(path, to, permuteName, waitForCompletion);
}

namespace {
// The remote name of a record: its path after the host and the folder.
QString remoteNameOf(const QString& uploadPath, const QString& prefix)
{
    // With the prefix "host/pub/", "host/pub/day/a.jpg" gives "day/a.jpg". If the site's settings
    // changed after the record was made, the prefix no longer fits and only "a.jpg" is kept.
    return uploadPath.startsWith(prefix) ? uploadPath.mid(prefix.size())
                                         : uploadPath.section(u'/', -1);
}
} // namespace

bool SFTPDeliverer::deliverRecord(const DeliveryRecord& record)
{
    const QString to = remoteNameOf(record.uploadPath, destinationPathFor(QString()));
    return deliverFile(record.sourcePath, to, record.permuteName, true, -1);
}

void SFTPDeliverer::startDelivery(const DeliveryRecordPtr& record)
{
    // The serial number travels with the upload and comes back in the notice, where it helps to
    // find this record again.
    const QString to = remoteNameOf(record->uploadPath, destinationPathFor(QString()));
    // Ends with the session's notice; one that cannot be queued fails at the next report.
    if (!deliverFile(record->sourcePath, to, record->permuteName, false, record->serialNo,
                     record.get()))
        finishRecord(record, false, lastError());
}

// Result 0 means delivered when waiting, but only queued when not. In the second case the state
// stays TransferRunning, and fileDeliveryNotification() advances the numbering.
bool SFTPDeliverer::deliverFile(const QString& source, const QString& to, bool permuteName,
                                bool wait, int fileID, DeliveryRecord* record)
{
    setTransferState(TransferRunning);
    const PermutationNumbering::Settings numbering = this->numbering().settings();
    const auto [finalName, shift] = numbering.targetFor(to, permuteName);
    QList<SFTPShift> shifts;
    // The highest number moves first: from 1 to 3 gives the pairs 2 to 3, then 1 to 2, so no file
    // is overwritten before it has moved up.
    if (shift)
        for (qint32 i = numbering.to; i > numbering.from; --i)
            shifts << SFTPShift{constructFilenameFrom(to, i - 1), constructFilenameFrom(to, i)};
    const QString finalPath = destinationPathFor(finalName);
    // Stored before queueing, because the notice handler advances the numbering with this path.
    if (record) record->reportedPath = finalPath;
    // The tick count makes it unlikely that a repeated upload meets a leftover temporary file:
    // "a.jpg" at tick 150 goes up as "a.jpg.150.tmp".
    const QString tempName =
        QStringLiteral("%1.%2.tmp").arg(finalName, QString::number(tickCount()));
    const int result =
        m_sftpTransfer->transferUploadFile(source, m_serverName, m_folderName, finalName, login(),
                                           tempName, wait, true, fileID, shifts);
    setLastError(result);
    if (wait) {
        setTransferState(TransferEnded);
        if (result == 0 && permuteName) advancePermutation(finalPath);
    }
    return result == 0;
}

void SFTPDeliverer::fileDeliveryNotification(const QVariantMap& notice)
{
    // Source name and serial number must both be given to find the record. A notice without one
    // only ends the transfer state.
    const DeliveryRecordPtr record =
        activeRecord(notice.value(QStringLiteral("sourceName")).toString(),
                     notice.value(QStringLiteral("serialNo")).toInt());
    if (record) {
        // The file's outcome is its own chain's code.
        const int code = notice.value(QStringLiteral("commandResultCode")).toInt();
        // Only positive codes are failures; zero and below count as delivered.
        setLastError(code > 0 ? code : 0);
        if (code <= 0 && record->permuteName) advancePermutation(record->reportedPath);
        finishRecord(record, code <= 0, code);
    }
    setTransferState(TransferEnded);
}

bool SFTPDeliverer::abortTransfer()
{
    m_sftpTransfer->transferAbort();
    return true;
}

// Returns 1 or 0 and leaves the cause in the last error. It blocks, first on the name lookup and
// then on a cd into the folder.
int SFTPDeliverer::verifyDestination()
{
    // A missing or unknown server is a failure with a cause, not a silent one.
    if (m_serverName.isEmpty() || !SFTPTransfer::transferCheckHostname(m_serverName)) {
        setLastError(SFTPCode::HostNotFound);
        return 0;
    }
    if (userName().isEmpty()) {
        setLastError(SFTPCode::AuthenticationFailed);
        return 0;
    }
    const int result =
        m_sftpTransfer->transferPathExists(m_folderName, m_serverName, login(), true);
    if (result != 0) {
        setLastError(result);
        return 0;
    }
    return 1;
}

bool SFTPDeliverer::transferTest()
{
    // One test at a time: a refused second call emits no signal, as the first still owes its
    // answer.
    if (m_testID >= 0) return false;
    clearLastError();
    endEditing();
    int code = SFTPCode::Success;
    if (m_serverName.isEmpty() || !SFTPTransfer::transferCheckHostname(m_serverName))
        code = SFTPCode::HostNotFound;
    else if (userName().isEmpty())
        code = SFTPCode::AuthenticationFailed;
    else {
        // A new ID for each test lets transferTestNotification() drop an answer that is not the
        // current test's.
        m_testID = m_nextTestID++;
        code = m_sftpTransfer->transferTestFolder(m_folderName, m_serverName, login(), m_testID);
        // The answer comes with the session's notice; the window is not blocked meanwhile.
        if (code == SFTPCode::Success) return true;
        m_testID = -1;
    }
    setLastError(code);
    emit transferTestEnded(code, messageForError(code));
    return false;
}

void SFTPDeliverer::transferTestNotification(const QVariantMap& notice)
{
    if (notice.value(QStringLiteral("serialNo")).toInt() != m_testID) return;
    m_testID = -1;
    const int code = notice.value(QStringLiteral("commandResultCode")).toInt();
    setLastError(code);
    // Nothing was transferred: a good test says what it found.
    emit transferTestEnded(code, code == 0 ? text("SFTP_TEST_SUCCEEDED") : messageForError(code));
}

// The host-key question.

void SFTPDeliverer::sshKeyChangeNotification(const SFTPHostKey& key)
{
    // Set before the presenter runs, because it may answer at once, from inside this call.
    m_questionOpen = true;
    // The user may take a while; the browse does not count that time.
    m_browseTimer.stop();
    HostKeyQuestion question;
    question.key = key;
    question.title = text("ALERT_SSH_KEYCHANGE_TITLE");
    question.message =
        QStringLiteral("%1\n\n%2")
            .arg(text("ALERT_SSH_KEYCHANGE_MESG").arg(key.host, key.keyType, key.fingerprint),
                 text("ALERT_SSH_KEYCHANGE_CONTINUE"));
    if (presenter()) presenter()(*this, question);
}

void SFTPDeliverer::answerHostKeyQuestion(bool accept)
{
    if (!m_questionOpen) return;
    // Cleared first, so a second answer or the session's own end notice does nothing more.
    m_questionOpen = false;
    // The browse gets its full 30 s again, not what was left.
    if (m_browserActivating) m_browseTimer.start(BrowseLimit);
    m_sftpTransfer->transferAcceptConnection(accept);
    emit hostKeyQuestionClosed();
}

void SFTPDeliverer::sftpErrorNotification(int code)
{
    if (m_browserActivating) {
        endBrowse(code);
        return;
    }
    // A file's own failure is in its own line; this is the session's.
    SystemLog::write(
        QStringLiteral("SFTP session %1: %2").arg(m_serverName, messageForError(code)));
    if (CamDocument* doc = document())
        doc->postLog(text("SFTP_SESSION_ERROR").arg(hostName(), messageForError(code)));
    m_browseEnabled = true;
    refreshViews();
}

// Browsing.

void SFTPDeliverer::browseFolders()
{
    endEditing();
    if (m_browserActivating) return;
    m_browseEnabled = false;
    refreshViews();
    // Both ways out, runBrowser() and endBrowse(), have to turn this cursor off again.
    Preferences::shared().waitCursor(true);
    const int code = m_sftpTransfer->transferConnectToSite(m_serverName, login());
    // The outcome comes later by signal: connected() leads to runBrowser(); an error, a closed
    // connection or the timer leads to endBrowse().
    if (code == SFTPCode::Connecting) {
        m_browserActivating = true;
        m_browseTimer.start(BrowseLimit);
        return;
    }
    if (code == SFTPCode::Success) {
        runBrowser();
        return;
    }
    // endBrowse() ignores calls with no browse under way, so the flag is raised to let this
    // immediate failure through.
    m_browserActivating = true;
    endBrowse(code);
}

void SFTPDeliverer::runBrowser()
{
    m_browseTimer.stop();
    // Lowered before the chooser is asked for, so a late timeout or connection end cannot report
    // this browse as failed.
    m_browserActivating = false;
    emit pathChooserRequested(siteDictionary(), description());
    m_browseEnabled = true;
    refreshViews();
    Preferences::shared().waitCursor(false);
}

void SFTPDeliverer::endBrowse(int code)
{
    // A timeout, an error and a closed connection may all arrive for one attempt; the first ends
    // it and the rest stop here.
    if (!m_browserActivating) return;
    m_browseTimer.stop();
    m_browserActivating = false;
    setLastError(code);
    Preferences::shared().waitCursor(false);
    m_browseEnabled = true;
    refreshViews();
    // Emitted last, so a listener that starts a new browse from here finds the state already
    // reset.
    emit browseFailed(text("ALERT_SFTP_ERROR_TITLE"), messageForError(code));
}

void SFTPDeliverer::transferCompleted()
{
    // The end of any document's run closes a session that is not kept.
    if (!m_maintainConnectionState) m_sftpTransfer->transferDisconnect(false);
}

// Bookmarks and archive.

void SFTPDeliverer::applyBookmark(const SiteBookmarks::Bookmark& bookmark)
{
    SiteDeliverer::applyBookmark(bookmark);
    // An FTP bookmark has no SSH choice to take over, so the version goes back to 0.
    m_sshProtocolVersion = bookmark.ftp ? 0 : bookmark.sshVersion;
}

void SFTPDeliverer::fillBookmark(SiteBookmarks::Bookmark& bookmark) const
{
    SiteDeliverer::fillBookmark(bookmark);
    bookmark.ftp = false;
    bookmark.sshVersion = m_sshProtocolVersion;
}

QCborMap SFTPDeliverer::encodeOwnLevel() const
{
    QCborMap level;
    encodeSite(level);
    level.insert(SshProtocolKey, m_sshProtocolVersion);
    encodeNumbering(level, NumberingPrefix);
    return level;
}

void SFTPDeliverer::decodeOwnLevel(const DictReader& level)
{
    // Values missing from the archive then end as defaults, not as what the object held before.
    setToDefaults();
    decodeSite(level);
    if (auto v = readInt32(level, SshProtocolKey)) m_sshProtocolVersion = *v;
    decodeNumbering(level, NumberingPrefix);
}
