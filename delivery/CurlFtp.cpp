#include "delivery/CurlFtp.h"

#include "platform/InfoDictionary.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <QStringList>
#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_timeoutMutex;
CurlFtpTimeouts g_timeouts;

const QString DefaultAnonymousPassword = QStringLiteral("ftp@example.com");

// A site string taken apart: the host and the folder's path segments.
struct Site
{
    QString host;
    QStringList segments;
};

Site parseSite(const QString& site)
{
    QString rest = site;
    if (rest.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive)) rest = rest.mid(6);
    const qsizetype slash = rest.indexOf(u'/');
    Site s;
    s.host = slash < 0 ? rest : rest.left(slash);
    if (slash >= 0) s.segments = rest.mid(slash + 1).split(u'/', Qt::SkipEmptyParts);
    return s;
}

QString lastComponent(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    return slash < 0 ? name : name.mid(slash + 1);
}

QByteArray escapeSegment(const QString& segment)
{
    const QByteArray utf8 = segment.toUtf8();
    char* escaped = curl_easy_escape(nullptr, utf8.constData(), int(utf8.size()));
    QByteArray result(escaped ? escaped : "");
    curl_free(escaped);
    return result;
}

// "ftp://host//a/b/": the empty first segment makes libcurl change to the root first.
QByteArray folderUrl(const Site& site)
{
    QByteArray url = "ftp://" + site.host.toUtf8() + "//";
    for (const QString& segment : site.segments)
        url += escapeSegment(segment) + '/';
    return url;
}

QByteArray fileUrl(const Site& site, const QString& name)
{
    return folderUrl(site) + escapeSegment(lastComponent(name));
}

// "/a/b/name", as quote commands name it.
QByteArray absolutePath(const Site& site, const QString& name = QString())
{
    QString path = QStringLiteral("/");
    for (const QString& segment : site.segments)
        path += segment + u'/';
    if (!name.isNull())
        path += lastComponent(name);
    else if (path.size() > 1)
        path.chop(1);
    return path.toUtf8();
}

bool siteIsSafe(const Site& site)
{
    if (!CurlFtpSafeText(site.host)) return false;
    for (const QString& segment : site.segments)
        if (!CurlFtpSafeText(segment)) return false;
    return true;
}

// What libcurl's trace of one command tells. The trace runs for every command:
// it is the one place that shows a STOR went out, after which the server may
// hold the file whatever came back.
struct Trace
{
    bool log = false; // lines into the system log
    bool storeSent = false;
};

// libcurl's trace, one line at a time, into the system log, with the argument
// of the password and account commands masked.
int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* context)
{
    auto* trace = static_cast<Trace*>(context);
    if (type == CURLINFO_HEADER_OUT && size >= 5 && qstrnicmp(data, "STOR ", 5) == 0)
        trace->storeSent = true;
    if (!trace->log) return 0;
    const char* prefix = nullptr;
    switch (type) {
    case CURLINFO_TEXT:
        prefix = "* ";
        break;
    case CURLINFO_HEADER_IN:
        prefix = "< ";
        break;
    case CURLINFO_HEADER_OUT:
        prefix = "> ";
        break;
    default:
        return 0;
    }
    const QList<QByteArray> lines = QByteArray(data, qsizetype(size)).split('\n');
    for (QByteArray line : lines) {
        while (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) continue;
        if (type == CURLINFO_HEADER_OUT) {
            const QByteArray upper = line.left(5).toUpper();
            if (upper == "PASS " || upper == "ACCT ") line = line.left(5) + "****";
        }
        SystemLog::write(QString::fromLatin1(prefix) + QString::fromUtf8(line));
    }
    return 0;
}

// What the progress callback of one command checks.
struct ProgressContext
{
    CurlFtpHandle* handle = nullptr; // none: the abort flag does not apply
};

// An easy handle's sockets are kept, so that they can be shut down.
curl_socket_t openSocket(void* data, curlsocktype, curl_sockaddr* address)
{
    auto* sockets = static_cast<CurlFtpSockets*>(data);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    std::lock_guard lock(sockets->mutex);
    sockets->fds.insert(fd);
    return fd;
}

int closeSocket(void* data, curl_socket_t fd)
{
    auto* sockets = static_cast<CurlFtpSockets*>(data);
    std::lock_guard lock(sockets->mutex);
    sockets->fds.erase(fd);
    return ::close(fd);
}

int xferInfo(void* context, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
             curl_off_t ulnow)
{
    const auto* progress = static_cast<const ProgressContext*>(context);
    return CurlFtpProgress(progress->handle, dltotal, dlnow, ultotal, ulnow);
}

struct SList
{
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void append(const QByteArray& line) { list = curl_slist_append(list, line.constData()); }
};

// One command on a handle: its URL and the options beyond the common ones.
struct Command
{
    const char* name = "";     // for the URL trace
    const char* authName = ""; // for the login trace
    QByteArray url;
    bool nobody = false;
    bool cleanup = false;     // after a failure: short time-outs, whatever the abort flag says
    qint64 transferBytes = 0; // what the command sends, for its deadline
    QList<QByteArray> quote;
    QList<QByteArray> postQuote;
    std::function<void(CURL*)> options;
    std::function<void(CURL*)> afterPerform; // reads information before the reset
    std::function<void()> beforeRetry;
    bool* storeSent = nullptr; // set once a STOR went out, in any attempt
};

// Whether a failed command met a kept connection that the server had closed:
// its "421" (the idle time-out, which libcurl reports as a time-out) or the
// connection gone. Whatever was read, the command may run once more on a
// fresh connection.
bool metClosedConnection(CURL* easy, int result, long reply)
{
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    if (connects != 0) return false;
    return reply == 421 || result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR ||
           result == CURLE_GOT_NOTHING;
}

// The code that names the real cause of a failure.
int explained(int result, long reply, bool aborted)
{
    if (result == CURLE_OK) return result;
    if (aborted) return CurlFtpAbortedByCallback; // also when its sockets were shut down
    if (reply == 421) return CurlFtpConnectionClosed;
    if (reply == 452 || reply == 552) return CurlFtpServerFull;
    return result;
}

// After a failed command no connection of the handle is used again. libcurl
// keeps some of them, for instance one whose transfer was aborted while the
// server's final reply was still on its way; that reply is then taken for the
// answer to a later command, or libcurl's own state of the connection is spent
// (a crash in its reply reader, or a spin inside curl_easy_perform). The
// sockets are shut down, so that closing them sends nothing and waits for
// nothing, and the handle starts afresh.
void dropConnections(CurlFtpHandle* handle)
{
    handle->sockets.shutdownAll();
    curl_easy_cleanup(handle->easy);
    handle->easy = curl_easy_init();
}

int runCommand(CurlFtpHandle* handle, const Command& command, const CurlFtpOptionalLogin& login,
               bool noEPSV, char* errorBuffer)
{
    std::lock_guard lock(handle->lock);
    errorBuffer[0] = '\0';
    if (!handle->easy) return CURLE_FAILED_INIT;
    const bool verbose = InfoDictionary::verboseLogging();
    const CurlFtpLogin effective = login ? *login : CurlFtpAnonymousAuth();
    // A line break would end the USER or PASS line and send the rest as commands.
    if (!CurlFtpSafeText(effective.user) || !CurlFtpSafeText(effective.password))
        return CurlFtpUnsafeName;
    const QByteArray user = effective.user.toUtf8();
    const QByteArray password = effective.password.toUtf8();
    CurlFtpTimeouts timeouts = CurlFtpGetTimeouts();
    long deadlineSeconds = timeouts.commandSeconds + long(command.transferBytes / 1024);
    if (command.cleanup) {
        timeouts.connectSeconds = timeouts.responseSeconds = timeouts.lowSpeedSeconds =
            timeouts.cleanupSeconds;
        deadlineSeconds = 2 * timeouts.cleanupSeconds;
    }
    SList quote, postQuote;
    for (const QByteArray& line : command.quote)
        quote.append(line);
    for (const QByteArray& line : command.postQuote)
        postQuote.append(line);

    if (verbose) {
        SystemLog::write(QStringLiteral("%1:authData = %2")
                             .arg(QLatin1String(command.authName), effective.user));
        SystemLog::write(QStringLiteral("%1:fullPathData = %2")
                             .arg(QLatin1String(command.name), QString::fromUtf8(command.url)));
    }
    if (!command.cleanup && handle->abort.load()) return CurlFtpAbortedBeforeTransfer;
    // Between commands a kept connection says nothing. If the server spoke
    // (its "421 Timeout." before it closes an idle connection, a late reply) or
    // closed it, libcurl would take what waits there for the next answer.
    if (!command.cleanup && handle->sockets.anyReadable()) dropConnections(handle);

    const ProgressContext progress{command.cleanup ? nullptr : handle};
    Trace trace{verbose};
    // A clean-up runs on a connection of its own, which goes with it: it comes
    // after a failure, and its connection is not one to build on.
    struct OwnEasy
    {
        CURL* easy = nullptr;
        CurlFtpSockets sockets;
        ~OwnEasy()
        {
            if (!easy) return;
            sockets.shutdownAll();
            curl_easy_cleanup(easy);
        }
    } own;
    if (command.cleanup) own.easy = curl_easy_init();
    CurlFtpSockets* sockets = command.cleanup ? &own.sockets : &handle->sockets;
    int result = CURLE_OK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        CURL* easy = command.cleanup ? own.easy : handle->easy;
        if (!easy) return CURLE_FAILED_INIT;
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, debugCallback);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &trace);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, sockets);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, sockets);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 0L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 0L);
        curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, noEPSV ? 0L : 1L);
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(easy, CURLOPT_URL, command.url.constData());
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds);
        curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeouts.responseSeconds);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeouts.lowSpeedSeconds);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, deadlineSeconds * 1000L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, xferInfo);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &progress);
        // Progress reports in every command, so that an abort ends any of them.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        if (command.nobody) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        if (quote.list) curl_easy_setopt(easy, CURLOPT_QUOTE, quote.list);
        if (postQuote.list) curl_easy_setopt(easy, CURLOPT_POSTQUOTE, postQuote.list);
        if (command.options) command.options(easy);

        result = curl_easy_perform(easy);
        if (command.storeSent && trace.storeSent) *command.storeSent = true;
        const bool aborted = !command.cleanup && handle->abort.load();
        long reply = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply);
        const bool retry = attempt == 0 && result != CURLE_OK && !aborted &&
                           metClosedConnection(easy, result, reply);
        if (!retry && command.afterPerform) command.afterPerform(easy);
        // Every option back to its default; a live connection stays in the handle.
        curl_easy_reset(easy);
        if (result != CURLE_OK && !command.cleanup) dropConnections(handle);
        if (!retry) {
            result = explained(result, reply, aborted);
            break;
        }
        if (command.beforeRetry) command.beforeRetry();
        errorBuffer[0] = '\0';
    }
    return result;
}

Command makeCommand(const char* name, const char* authName, QByteArray url)
{
    Command c;
    c.name = name;
    c.authName = authName;
    c.url = std::move(url);
    return c;
}

} // namespace

CurlFtpHandle::CurlFtpHandle() : easy(curl_easy_init()) {}

CurlFtpHandle::~CurlFtpHandle()
{
    if (easy) curl_easy_cleanup(easy);
}

void CurlFtpSetTimeouts(const CurlFtpTimeouts& timeouts)
{
    std::lock_guard lock(g_timeoutMutex);
    g_timeouts = timeouts;
}

CurlFtpTimeouts CurlFtpGetTimeouts()
{
    std::lock_guard lock(g_timeoutMutex);
    return g_timeouts;
}

void CurlFtpStartup()
{
    curl_global_init(CURL_GLOBAL_ALL);
}

void CurlFtpShutdown()
{
    curl_global_cleanup();
}

CurlFtpHandlePtr CurlFtpNewHandle()
{
    return std::make_shared<CurlFtpHandle>();
}

void CurlFtpDisposeHandle(CurlFtpHandlePtr& handle)
{
    handle.reset();
}

QString CurlFtpAnonymousPassword()
{
    const QString stored = UserDefaults::standard().stringForKey(CurlFtpAnonymousPasswordKey);
    return stored.isEmpty() ? DefaultAnonymousPassword : stored;
}

CurlFtpLogin CurlFtpAnonymousAuth()
{
    return {QStringLiteral("Anonymous"), CurlFtpAnonymousPassword()};
}

bool CurlFtpHostResolves(const QString& host)
{
    QString name = host;
    if (name.startsWith(u'[')) {
        const qsizetype end = name.indexOf(u']');
        name = end < 0 ? name.mid(1) : name.mid(1, end - 1);
    } else if (name.count(u':') == 1) {
        name = name.left(name.indexOf(u':'));
    }
    if (name.isEmpty() || !CurlFtpSafeText(name)) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found);
    if (found) freeaddrinfo(found);
    return status == 0;
}

bool CurlFtpIsNumericAddress(const QString& text)
{
    for (QChar c : text)
        if (!(c == u'.' || (c >= u'0' && c <= u'9'))) return false;
    return true;
}

void CurlFtpAbort(CurlFtpHandle* handle)
{
    if (!handle) return;
    handle->abort.store(true);
    // Wherever libcurl waits, on a reply, a connection or a frozen server, it
    // now meets a closed socket.
    handle->sockets.shutdownAll();
}

bool CurlFtpSockets::anyReadable()
{
    std::vector<pollfd> polled;
    {
        std::lock_guard lock(mutex);
        for (const int fd : fds)
            polled.push_back({fd, POLLIN, 0});
    }
    return !polled.empty() && ::poll(polled.data(), nfds_t(polled.size()), 0) > 0;
}

void CurlFtpSockets::shutdownAll()
{
    std::lock_guard lock(mutex);
    for (const int fd : fds)
        ::shutdown(fd, SHUT_RDWR);
}

void CurlFtpClearAbort(CurlFtpHandle* handle)
{
    if (handle) handle->abort.store(false);
}

size_t CurlFtpWriteToData(char* bytes, size_t size, size_t count, void* data)
{
    auto* listing = static_cast<CurlFtpListing*>(data);
    const size_t total = size * count;
    if (listing->data->size() + qsizetype(total) > CurlFtpMaximumListing) {
        listing->overflow = true;
        return 0;
    }
    listing->data->append(bytes, qsizetype(total));
    return total;
}

int CurlFtpProgress(void* handle, qint64 downloadTotal, qint64 downloaded, qint64 uploadTotal,
                    qint64 uploaded)
{
    if (InfoDictionary::verboseLogging())
        SystemLog::write(
            QStringLiteral(
                " Download Total: %1 \t Download Now: %2 \t Upload Total: %3 \t Upload Now: %4 ")
                .arg(double(downloadTotal), 0, 'f', 1)
                .arg(double(downloaded), 0, 'f', 1)
                .arg(double(uploadTotal), 0, 'f', 1)
                .arg(double(uploaded), 0, 'f', 1));
    auto* h = static_cast<CurlFtpHandle*>(handle);
    return h && h->abort.load() ? 1 : 0;
}

bool CurlFtpSafeText(const QString& text)
{
    for (QChar c : text)
        if (c == u'\r' || c == u'\n' || c == QChar(0)) return false;
    return true;
}

int MakeDir(const QString& folderName, const QString& site, const CurlFtpOptionalLogin& login,
            CurlFtpHandle* handle, bool noEPSV)
{
    const Site s = parseSite(site);
    if (!siteIsSafe(s) || !CurlFtpSafeText(folderName)) return CurlFtpUnsafeName;
    char error[CURL_ERROR_SIZE];
    Command c = makeCommand("MakeDir", "MakeDir", folderUrl(s));
    c.nobody = true;
    c.quote = {"MKD " + absolutePath(s, folderName)};
    return runCommand(handle, c, login, noEPSV, error);
}

int DeleteFile(const QString& fileName, const QString& site, const CurlFtpOptionalLogin& login,
               CurlFtpHandle* handle, bool noEPSV)
{
    const Site s = parseSite(site);
    if (!siteIsSafe(s) || !CurlFtpSafeText(fileName)) return CurlFtpUnsafeName;
    char error[CURL_ERROR_SIZE];
    // The folder's URL: a file URL would ask the deleted file's size afterwards.
    Command c = makeCommand("DeleteFile", "DeleteFile", folderUrl(s));
    c.nobody = true;
    c.quote = {"DELE " + absolutePath(s, fileName)};
    return runCommand(handle, c, login, noEPSV, error);
}

int RenameFile(const QString& oldName, const QString& newName, const QString& site,
               const CurlFtpOptionalLogin& login, CurlFtpHandle* handle, bool noEPSV, bool mayFail)
{
    const Site s = parseSite(site);
    if (!siteIsSafe(s) || !CurlFtpSafeText(oldName) || !CurlFtpSafeText(newName))
        return CurlFtpUnsafeName;
    char error[CURL_ERROR_SIZE];
    const QByteArray star = mayFail ? "*" : "";
    Command c = makeCommand("RenameFile", "RenameFile", folderUrl(s));
    c.nobody = true;
    c.quote = {"*DELE " + absolutePath(s, newName), star + "RNFR " + absolutePath(s, oldName),
               star + "RNTO " + absolutePath(s, newName)};
    return runCommand(handle, c, login, noEPSV, error);
}

int UploadFile(const QString& localPath, const QString& site, const CurlFtpOptionalLogin& login,
               const QString& tempName, CurlFtpHandle* handle, bool noEPSV, bool renameIntoPlace,
               bool* leftBehind)
{
    if (leftBehind) *leftBehind = false;
    Site folder = parseSite(site);
    if (folder.segments.isEmpty()) return CURLE_URL_MALFORMAT;
    const QString finalName = folder.segments.takeLast();
    const QString uploadName = tempName.isNull() ? finalName : lastComponent(tempName);
    if (!siteIsSafe(folder) || !CurlFtpSafeText(finalName) || !CurlFtpSafeText(uploadName))
        return CurlFtpUnsafeName;

    std::lock_guard lock(handle->lock);
    const int fd = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status
    {
    };
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (file)
            fclose(file);
        else if (fd >= 0)
            ::close(fd);
        return CurlFtpLocalFileError;
    }

    char error[CURL_ERROR_SIZE];
    bool started = false;
    Command c =
        makeCommand("UploadFile", "UploadFile", folderUrl(folder) + escapeSegment(uploadName));
    c.postQuote = {"*SITE CHMOD 644 " + absolutePath(folder, uploadName)};
    c.transferBytes = status.st_size;
    c.options = [&](CURL* easy) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READDATA, file);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(status.st_size));
    };
    c.beforeRetry = [&] { rewind(file); };
    // Not "the transfer began": a server makes the file on STOR, before its
    // answer, and may freeze or close the connection before that answer.
    c.storeSent = &started;
    int result = runCommand(handle, c, login, noEPSV, error);
    if (result != 0)
        SystemLog::write(QStringLiteral("CURL Error Uploading File: %1:%2")
                             .arg(QString::number(result), QString::fromUtf8(error)));
    if (result == CurlFtpQuoteError) {
        result = 0;
        SystemLog::trace(QStringLiteral("Pictavo FTP Quote Error: %1").arg(uploadName));
    }
    fclose(file);

    const bool temporary = !tempName.isNull();
    const QString folderSite = folder.host + QStringLiteral("//") + folder.segments.join(u'/');
    if (result == 0 && temporary && renameIntoPlace) {
        result = RenameFile(uploadName, finalName, folderSite, login, handle, noEPSV);
        if (result == CurlFtpQuoteError)
            SystemLog::trace(QStringLiteral("Pictavo FTP Rename Error: %1").arg(uploadName));
        started = true;
    }
    // No half-written or orphaned temporary file stays behind; the failed
    // command's connection is gone, so this runs on a fresh one.
    if (result != 0 && temporary && started &&
        CurlFtpDiscardFile(uploadName, folderSite, login, handle, noEPSV) != 0 && leftBehind)
        *leftBehind = true;
    return result;
}

int CurlFtpDiscardFile(const QString& fileName, const QString& site,
                       const CurlFtpOptionalLogin& login, CurlFtpHandle* handle, bool noEPSV)
{
    const Site s = parseSite(site);
    if (!siteIsSafe(s) || !CurlFtpSafeText(fileName)) return CurlFtpUnsafeName;
    char error[CURL_ERROR_SIZE];
    Command c = makeCommand("DeleteFile", "DeleteFile", folderUrl(s));
    c.nobody = true;
    c.cleanup = true;
    c.quote = {"*DELE " + absolutePath(s, fileName)};
    return runCommand(handle, c, login, noEPSV, error);
}

bool FileExists(const QString& fileName, const QString& site, const CurlFtpOptionalLogin& login,
                CurlFtpHandle* handle, bool noEPSV)
{
    const Site s = parseSite(site);
    if (!siteIsSafe(s) || !CurlFtpSafeText(fileName)) return false;
    char error[CURL_ERROR_SIZE];
    Command c = makeCommand("FileExists", "FileExits", fileUrl(s, fileName));
    c.nobody = true;
    return runCommand(handle, c, login, noEPSV, error) == 0;
}

int PathExists(const QString& site, const CurlFtpOptionalLogin& login, CurlFtpHandle* handle,
               bool noEPSV)
{
    const Site s = parseSite(site);
    if (!siteIsSafe(s)) return CurlFtpUnsafeName;
    char error[CURL_ERROR_SIZE];
    Command c = makeCommand("PathExists", "PathExists", folderUrl(s));
    c.nobody = true;
    SystemLog::trace(QStringLiteral(" Curl FTP fullpath: %1").arg(QString::fromUtf8(c.url)));
    return runCommand(handle, c, login, noEPSV, error);
}

int ListFolder(const QString& site, const CurlFtpOptionalLogin& login, QByteArray& data,
               CurlFtpHandle* handle, bool noEPSV)
{
    const Site s = parseSite(site);
    if (!siteIsSafe(s)) return CurlFtpUnsafeName;
    char error[CURL_ERROR_SIZE];
    CurlFtpListing listing{&data};
    Command c = makeCommand("ListFolder", "ListFolder", folderUrl(s));
    c.beforeRetry = [&] { data.clear(); };
    c.options = [&](CURL* easy) {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CurlFtpWriteToData);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &listing);
    };
    const int result = runCommand(handle, c, login, noEPSV, error);
    return listing.overflow ? CurlFtpListingTooLarge : result;
}
