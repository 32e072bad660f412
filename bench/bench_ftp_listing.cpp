// FTP listing figure: a folder of 20,000 entries on a local FTP server (the
// test fixture on 127.0.0.1) listed by the path chooser's FTP source into the
// chooser's model, beside `curl` listing the same folder, in the same run.

#include "bench/BenchFtpServer.h"
#include "delivery/CurlFtp.h"
#include "delivery/FTPDataSource.h"
#include "delivery/RemoteFolderModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Fills a temporary folder with empty files, serves it from a child FTP server process, then times
// two clients in turn: the folder model in this process and the curl tool. The model's row count
// must equal the number of files made, or the run ends without a figure. The server has to outlive
// both clients, and the model has to be destroyed before CurlFtpShutdown() runs.
constexpr int EntryCount = 20000;
const QString User = QStringLiteral("user");
const QString Password = QStringLiteral("s3cret pw:#1");

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const QString root = work.path() + QStringLiteral("/root");
    const QString folder = root + QStringLiteral("/pub/many");
    QDir().mkpath(folder);
    for (int i = 0; i < EntryCount; ++i) {
        // Opening for writing is enough to create the file. The QFile closes at the end of each
        // pass, so 20,000 descriptors are not held at once.
        QFile file(folder + QStringLiteral("/cam%1.jpg").arg(i));
        if (!file.open(QIODevice::WriteOnly)) return 1;
    }

    QProcess server;
    const QString host = startBenchFtpServer(server, root, work.path() + QStringLiteral("/log"));
    if (host.isEmpty()) return 1;

    CurlFtpStartup();
    double ours = 0;
    int rows = 0;
    {
        // Both figures include logging in.
        QElapsedTimer timer;
        timer.start();
        RemoteFolderModel model;
        model.setDataSource(
            FTPDataSource::create(host, QString(), CurlFtpLogin{User, Password}, true));
        const QModelIndex many = model.indexForPath(QStringLiteral("/pub/many"));
        rows = model.rowCount(many);
        // Read before the block ends, so destroying the model is not part of the figure.
        ours = timer.nsecsElapsed() / 1e9;
    }
    CurlFtpShutdown();
    if (rows != EntryCount) {
        std::fprintf(stderr, "the model holds %d entries\n", rows);
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.setStandardOutputFile(QProcess::nullDevice());
    // The second slash after the host makes the path absolute, and the trailing slash asks curl
    // for a listing. curl splits -u at the first colon, so a later colon stays in the password.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-u"),
                User + u':' + Password, QStringLiteral("ftp://%1//pub/many/").arg(host)});
    const bool listed = curl.waitForFinished(60000) && curl.exitCode() == 0;
    const double theirs = timer.nsecsElapsed() / 1e9;
    server.terminate();
    server.waitForFinished(5000);
    if (!listed) return 1;

    std::printf("FTP listing, a folder of %d entries:\n", EntryCount);
    std::printf("  pictavo (start search, root and /pub listed, parsed, into the model): %.2f s\n",
                ours);
    std::printf("  curl (LIST of the folder only):                                     %.2f s\n",
                theirs);
    return 0;
}
