// SFTP upload figure: 200 files of 100 kB uploaded to a local sshd (the test
// fixture on 127.0.0.1, key login) over one kept session by the SFTP front
// end, beside OpenSSH's `sftp -b` running a batch of the same commands (put,
// chmod 644, rm, rename) for the same files, in the same run with the same login.

#include "delivery/SFTPTransfer.h"
#include "platform/UserDefaults.h"
#include "tests/fixtures/SshServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr int FileCount = 200;
constexpr int FileSize = 100 * 1024;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    // The figure never touches the user's own settings.
    UserDefaults::resetStandard(work.path() + QStringLiteral("/pictavo.conf"));
    SshServer server;
    QString why;
    if (!server.start(&why)) {
        std::printf("SFTP upload: not measured (%s)\n", qPrintable(why));
        return 0;
    }
    const QString config = server.clientConfig(SshServer::Key::Plain, SshServer::HostKey::Known);
    UserDefaults::standard().setString(SFTPTransfer::ConfigPathKey, config);
    server.makeFolder(QStringLiteral("ours"));
    server.makeFolder(QStringLiteral("theirs"));

    const QString local = work.path() + QStringLiteral("/files");
    QDir().mkpath(local);
    QStringList files;
    const QByteArray bytes(FileSize, 'p');
    for (int i = 0; i < FileCount; ++i) {
        const QString path = local + QStringLiteral("/cam%1.jpg").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != FileSize) return 1;
        files << path;
    }

    const SFTPLogin login{server.user(), QString()};
    double ours = 0;
    {
        SFTPTransfer transfer;
        // Both figures include making the connection.
        QElapsedTimer timer;
        timer.start();
        if (transfer.transferPathExists(QStringLiteral("ours"), server.host(), login, true) != 0) {
            std::fprintf(stderr, "the SFTP session did not connect\n");
            return 1;
        }
        for (int i = 0; i < FileCount; ++i) {
            const QString name = QStringLiteral("cam%1.jpg").arg(i);
            const int result =
                transfer.transferUploadFile(files[i], server.host(), QStringLiteral("ours"), name,
                                            login, name + QStringLiteral(".1.tmp"), true, true, i);
            if (result != 0) {
                std::fprintf(stderr, "upload %d failed with %d\n", i, result);
                return 1;
            }
        }
        ours = timer.nsecsElapsed() / 1e9;
    }

    QFile batch(work.path() + QStringLiteral("/batch"));
    if (!batch.open(QIODevice::WriteOnly)) return 1;
    const QString folder = server.home() + QStringLiteral("/theirs/");
    for (int i = 0; i < FileCount; ++i) {
        const QString name = folder + QStringLiteral("cam%1.jpg").arg(i);
        // The same commands as ours; "-" lets the rm of a file not there yet go on.
        batch.write(QStringLiteral("put \"%1\" \"%2.tmp\"\nchmod 644 \"%2.tmp\"\n-rm \"%2\"\n"
                                   "rename \"%2.tmp\" \"%2\"\n")
                        .arg(files[i], name)
                        .toUtf8());
    }
    batch.close();
    QProcess sftp;
    // What it says goes to the console only when it fails ("-rm" of a new name complains).
    sftp.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    sftp.start(QStringLiteral("sftp"),
               {QStringLiteral("-q"), QStringLiteral("-b"), batch.fileName(), QStringLiteral("-F"),
                config, QStringLiteral("-oPort=%1").arg(server.port()),
                QStringLiteral("%1@127.0.0.1").arg(server.user())});
    if (!sftp.waitForFinished(600000) || sftp.exitCode() != 0) {
        std::fprintf(stderr, "sftp -b failed:\n%s\n", sftp.readAllStandardError().constData());
        return 1;
    }
    const double theirs = timer.nsecsElapsed() / 1e9;
    if (server.files(QStringLiteral("theirs")).size() != FileCount ||
        server.files(QStringLiteral("ours")).size() != FileCount)
        return 1;

    std::printf(
        "SFTP upload, %d files of %d kB, one kept session, key login, connecting included:\n",
        FileCount, FileSize / 1024);
    std::printf("  pictavo (put, chmod 644, rm, rename; one at a time): %.2f s, %.1f files/s\n",
                ours, FileCount / ours);
    std::printf("  sftp -b (the same commands from a batch file):       %.2f s, %.1f files/s\n",
                theirs, FileCount / theirs);
    return 0;
}
