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
// one at a time, an abort stops only that handle's transfer, and commands do
// not clear the flag (the owner clears it when a delivery starts), so an abort
// is never lost. Passwords never reach the log: libcurl's trace goes through a
// debug callback that masks the PASS and ACCT arguments.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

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
};

// A login; none means anonymous.
struct CurlFtpLogin
{
    QString user;
    QString password;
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
    // The next command opens a new connection: the last one failed, and libcurl
    // may keep such a connection with a reply still unread on it.
    bool freshConnect = false;
};
using CurlFtpHandlePtr = std::shared_ptr<CurlFtpHandle>;

// Time limits of every command, in seconds. A stalled transfer (less than one
// byte a second for lowSpeedSeconds) ends with libcurl's time-out code.
struct CurlFtpTimeouts
{
    long connectSeconds = 30;
    long responseSeconds = 60;
    long lowSpeedSeconds = 60;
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
// the site string). After a failure the temporary file is removed if it may
// have been made.
int UploadFile(const QString& localPath, const QString& site, const CurlFtpOptionalLogin& login,
               const QString& tempName, CurlFtpHandle* handle, bool noEPSV,
               bool renameIntoPlace = true);
// Best effort after a failure: deletes the file whatever the abort flag says;
// its own failure is ignored.
void CurlFtpDiscardFile(const QString& fileName, const QString& site,
                        const CurlFtpOptionalLogin& login, CurlFtpHandle* handle, bool noEPSV);
bool FileExists(const QString& fileName, const QString& site, const CurlFtpOptionalLogin& login,
                CurlFtpHandle* handle, bool noEPSV);
int PathExists(const QString& site, const CurlFtpOptionalLogin& login, CurlFtpHandle* handle,
               bool noEPSV);
int ListFolder(const QString& site, const CurlFtpOptionalLogin& login, QByteArray& data,
               CurlFtpHandle* handle, bool noEPSV);
