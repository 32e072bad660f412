#pragma once
// The test suite's FTP server (pyftpdlib) for the FTP benchmarks, serving
// `root` and logging to `log`.

#include <QProcess>
#include <QString>
#include <cstdio>

// The "127.0.0.1:port" the server listens on, or empty when it did not start.
inline QString startBenchFtpServer(QProcess& server, const QString& root, const QString& log)
{
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral(PICTAVO_FIXTURE_PYTHON),
                 {QStringLiteral(PICTAVO_FIXTURES_DIR "/ftp_server.py"), root, log});
    quint16 port = 0;
    while (!port && server.waitForReadyRead(10000)) {
        const QByteArray line = server.readLine().trimmed();
        if (line.startsWith("PORT ")) port = line.mid(5).toUShort();
    }
    if (!port) {
        std::fprintf(stderr, "the FTP server did not start\n");
        return {};
    }
    return QStringLiteral("127.0.0.1:%1").arg(port);
}
