#pragma once
// The FTP command layer: free functions over libcurl's easy interface.
//
// A site string is a host, "//" and an absolute remote path ("host//pub/cam"),
// with or without "ftp://" in front. URLs are built from percent-escaped path
// segments and quote commands name absolute paths, so a command never acts in
// the login folder and a name is stored exactly as given. Names, folders and
// hosts holding CR, LF or NUL are refused before anything is sent.
//
// Each handle carries its own lock and abort flag: commands on one handle run
// one at a time, an abort stops only that handle's command (its sockets are
// shut down, so it ends wherever libcurl waits), and commands do not clear the
// flag (the owner clears it when a delivery starts), so an abort is never lost.
// Every command has an overall deadline. A connection is never used again
// after a failed command; a command on a kept connection that the server had
// closed (an idle time-out's "421") runs once more on a fresh one. User names
// and passwords holding CR, LF or NUL are refused before anything is sent.
// Passwords never reach the log: libcurl's trace goes through a debug callback
// that masks the PASS and ACCT arguments.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

typedef void CURL;

// Codes besides libcurl's own. 37 is libcurl's "could not read file" and keeps
// that meaning; the private ones lie above libcurl's range.
enum CurlFtpCode : int
{
    CurlFtpLocalFileError = 37,
    CurlFtpQuoteError = 21,
    CurlFtpAbortedByCallback = 42,
    CurlFtpAbortedBeforeTransfer = 1001,
    CurlFtpUnsafeName = 1002,
    CurlFtpListingTooLarge = 1003,
    // 1004 is the FTP deliverer's "busy".
    CurlFtpConnectionClosed = 1005, // the server answered 421 and closed the connection
    CurlFtpServerFull = 1006,       // the server answered 452 or 552: no space for the file
};

// A login; none means anonymous.
struct CurlFtpLogin
{
    QString user;
    QString password;
};

// The open sockets of one easy handle. A socket is closed under the lock, so
// shutting them down never touches a number that was given out again.
struct CurlFtpSockets
{
    std::mutex mutex;
    std::set<int> fds;
    void shutdownAll();
    // Whether the server sent anything (or closed) on a socket at rest.
    bool anyReadable();
};

struct CurlFtpHandle
{
    CurlFtpHandle();
    ~CurlFtpHandle();
    CurlFtpHandle(const CurlFtpHandle&) = delete;
    CurlFtpHandle& operator=(const CurlFtpHandle&) = delete;

    CURL* easy = nullptr;
    std::recursive_mutex lock; // held for the whole of every command on this handle
    std::atomic<bool> abort{false};
    CurlFtpSockets sockets; // of `easy`; an abort shuts them down
};
using CurlFtpHandlePtr = std::shared_ptr<CurlFtpHandle>;

// Time limits of every command, in seconds. A stalled transfer (less than one
// byte a second for lowSpeedSeconds) ends with libcurl's time-out code, and so
// does a command that runs past its overall deadline: commandSeconds, plus one
// second per kilobyte of an upload. The clean-up after a failure (often a time-
// out: the server may well be frozen) has cleanupSeconds for each of them.
struct CurlFtpTimeouts
{
    long connectSeconds = 30;
    long responseSeconds = 60;
    long lowSpeedSeconds = 60;
    long commandSeconds = 300;
    long cleanupSeconds = 5;
};
void CurlFtpSetTimeouts(const CurlFtpTimeouts& timeouts);
CurlFtpTimeouts CurlFtpGetTimeouts();

// The most a listing may hold; a longer one fails with CurlFtpListingTooLarge.
constexpr qsizetype CurlFtpMaximumListing = 8 * 1024 * 1024;

void CurlFtpStartup();
void CurlFtpShutdown();
CurlFtpHandlePtr CurlFtpNewHandle();
void CurlFtpDisposeHandle(CurlFtpHandlePtr& handle);

// The anonymous login: "Anonymous" and the anonymous password setting.
CurlFtpLogin CurlFtpAnonymousAuth();
inline const QString CurlFtpAnonymousPasswordKey = QStringLiteral("FTPAnonymousPassword");
QString CurlFtpAnonymousPassword();

// Whether the resolver finds an address for the host; a ":port" suffix is ignored.
bool CurlFtpHostResolves(const QString& host);
bool CurlFtpIsNumericAddress(const QString& text);

void CurlFtpAbort(CurlFtpHandle* handle);
void CurlFtpClearAbort(CurlFtpHandle* handle);

// libcurl callbacks. The write callback's data is a CurlFtpListing.
struct CurlFtpListing
{
    QByteArray* data = nullptr;
    bool overflow = false;
};
size_t CurlFtpWriteToData(char* bytes, size_t size, size_t count, void* listing);
int CurlFtpProgress(void* handle, qint64 downloadTotal, qint64 downloaded, qint64 uploadTotal,
                    qint64 uploaded);

// True when the text can be used in a command line (no CR, LF or NUL).
bool CurlFtpSafeText(const QString& text);

using CurlFtpOptionalLogin = std::optional<CurlFtpLogin>;

int MakeDir(const QString& folderName, const QString& site, const CurlFtpOptionalLogin& login,
            CurlFtpHandle* handle, bool noEPSV);
int DeleteFile(const QString& fileName, const QString& site, const CurlFtpOptionalLogin& login,
               CurlFtpHandle* handle, bool noEPSV);
// Deletes the new name, then renames. With `mayFail` the rename's failure
// neither fails the command nor closes the connection.
int RenameFile(const QString& oldName, const QString& newName, const QString& site,
               const CurlFtpOptionalLogin& login, CurlFtpHandle* handle, bool noEPSV,
               bool mayFail = false);
// Uploads to the temporary name in the final folder, sets its permissions and,
// with `renameIntoPlace`, renames it to the final name (the last component of
// the site string). After a failure the temporary file is removed, on a fresh
// connection, if it may have been made; `leftBehind` tells whether it may
// still be there.
int UploadFile(const QString& localPath, const QString& site, const CurlFtpOptionalLogin& login,
               const QString& tempName, CurlFtpHandle* handle, bool noEPSV,
               bool renameIntoPlace = true, bool* leftBehind = nullptr);
// The clean-up after a failure: deletes the file whatever the abort flag says,
// with the short clean-up time-outs. A missing file counts as deleted; answers
// the command's result.
int CurlFtpDiscardFile(const QString& fileName, const QString& site,
                       const CurlFtpOptionalLogin& login, CurlFtpHandle* handle, bool noEPSV);
bool FileExists(const QString& fileName, const QString& site, const CurlFtpOptionalLogin& login,
                CurlFtpHandle* handle, bool noEPSV);
int PathExists(const QString& site, const CurlFtpOptionalLogin& login, CurlFtpHandle* handle,
               bool noEPSV);
int ListFolder(const QString& site, const CurlFtpOptionalLogin& login, QByteArray& data,
               CurlFtpHandle* handle, bool noEPSV);
