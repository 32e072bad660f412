// FTP upload figure: 200 files of 100 kB uploaded to a local FTP server (the
// test fixture on 127.0.0.1) over one kept connection by the command layer,
// beside `curl -T` of the same files to the same server in the same run.

#include "bench/BenchFtpServer.h"
#include "delivery/CurlFtp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Writes the source files, starts a server over a temporary root, then sends the files twice into
// separate remote folders: one UploadFile() call per file on a shared handle, and one curl process
// given all the paths. Making the files is outside both timings. A failed upload on either side
// ends the run before any figure is printed.
constexpr int FileCount = 200;
// 102,400 bytes; the kB in the printed text is therefore 1,024 bytes, and FileSize / 1024 gives
// 100.
constexpr int FileSize = 100 * 1024;
const QString User = QStringLiteral("user");
const QString Password = QStringLiteral("s3cret pw:#1");

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const QString root = work.path() + QStringLiteral("/root");
    const QString local = work.path() + QStringLiteral("/files");
    QDir().mkpath(root + QStringLiteral("/pub/ours"));
    QDir().mkpath(root + QStringLiteral("/pub/curl"));
    QDir().mkpath(local);
    QStringList files;
    const QByteArray bytes(FileSize, 'p');
    for (int i = 0; i < FileCount; ++i) {
        const QString path = local + QStringLiteral("/cam%1.jpg").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != FileSize) return 1;
        files << path;
    }

    QProcess server;
    const QString host = startBenchFtpServer(server, root, work.path() + QStringLiteral("/log"));
    if (host.isEmpty()) return 1;

    CurlFtpStartup();
    // One handle passed to each UploadFile() call is what lets the connection be kept; a handle
    // per file would add a login to each upload.
    auto handle = CurlFtpNewHandle();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < FileCount; ++i) {
        const QString name = QStringLiteral("cam%1.jpg").arg(i);
        // The temporary name is distinct for each file, for example cam7.jpg.7.tmp for file 7.
        const int result = UploadFile(files[i], host + QStringLiteral("//pub/ours/") + name,
                                      CurlFtpLogin{User, Password},
                                      name + QStringLiteral(".%1.tmp").arg(i), handle.get(), false);
        if (result != 0) {
            std::fprintf(stderr, "upload %d failed with %d\n", i, result);
            return 1;
        }
    }
    const double ours = timer.nsecsElapsed() / 1e9;
    // The handle is released while the library is still started up, so this must stay ahead of
    // CurlFtpShutdown().
    handle.reset();
    CurlFtpShutdown();

    // curl expands {a,b,c} after -T into one upload per path within a single process. Commas and
    // braces separate the names, so the paths themselves must hold none.
    QString glob = QStringLiteral("{");
    for (int i = 0; i < FileCount; ++i)
        glob += (i ? QStringLiteral(",") : QString()) + files[i];
    glob += u'}';
    timer.restart();
    // The remote URL ends in a slash, so curl appends each local file name to it. execute() blocks
    // until curl ends and gives a negative value if it cannot start or crashes, which the check
    // for non-zero below also catches.
    const int curl = QProcess::execute(
        QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-T"),
                                 glob, QStringLiteral("-u"), User + u':' + Password,
                                 QStringLiteral("ftp://%1//pub/curl/").arg(host)});
    const double theirs = timer.nsecsElapsed() / 1e9;
    server.terminate();
    server.waitForFinished(5000);
    if (curl != 0) return 1;

    std::printf("FTP upload of %d files of %d kB over one kept connection, pictavo (temporary "
                "name, SITE CHMOD, rename): %.2f s, %.1f files/s\n",
                FileCount, FileSize / 1024, ours, FileCount / ours);
    std::printf("FTP upload of %d files of %d kB over one kept connection, curl -T (plain STOR): "
                "%.2f s, %.1f files/s\n",
                FileCount, FileSize / 1024, theirs, FileCount / theirs);
    return 0;
}
