// The update check: the reply's judgement, the daily schedule, the fetch
// against a real local HTTP server, the heartbeat's hand-over and the panel.

#include "app/AppDelegate.h"
#include "app/VersionCheck.h"
#include "app/VersionChecker.h"
#include "app/ui/VersionPanels.h"
#include "platform/InfoDictionary.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using VersionCheck::Outcome;

namespace {

// Given to decide() as the program's name and built into the expected messages, so both sides
// agree.
const QString App = QStringLiteral("pictavo");

QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// A small HTTP server on 127.0.0.1: each path answers as its route says; it
// records the requests it got.
class StatusServer : public QObject
{
public:
    struct Route
    {
        // A status outside the 200 range, such as the 404 used for unknown paths, plays a failed
        // download.
        int status = 200;
        QByteArray body;
        bool silent = false; // accepts and never answers
    };
    QHash<QString, Route> routes;
    QStringList requests;

    StatusServer()
    {
        // Port 0 lets the system choose a free port, so parallel runs do not collide; url() reads
        // the chosen one back.
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
    }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

private:
    void answer(QTcpSocket* socket)
    {
        const QByteArray request = socket->readAll();
        if (!request.contains("\r\n\r\n")) return;
        // "GET /ok?version=10 HTTP/1.1" split at spaces gives "/ok?version=10" as element 1.
        const QString target = QString::fromLatin1(request.split(' ').value(1));
        // Recorded with its query and before the silent check, so tests can see requests that were
        // never answered.
        requests << target;
        // Routes are keyed by the path alone: "/ok?version=10" finds "/ok". An unknown path gets a
        // 404.
        const Route route = routes.value(QUrl(target).path(), Route{404, "missing", false});
        // The socket stays open without a byte sent, so only the client's own time limit can end
        // the request.
        if (route.silent) return;
        socket->write("HTTP/1.1 " + QByteArray::number(route.status) +
                      " X\r\nContent-Length: " + QByteArray::number(route.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + route.body);
        // Closes only after the written bytes have gone out, so a large body is not cut short.
        socket->disconnectFromHost();
    }
    // Declared last and so destroyed first, together with the sockets it owns, while the routes
    // and requests its handlers use still exist.
    QTcpServer m_server;
};

} // namespace

class VersionCheckTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row too, so a stored check date or ignored build does not carry over.
    void init() { TestSupport::resetPreferences(); }

    void decide_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Tells "no answer at all" from an answer with an empty body; decide() turns it into an
        // empty optional.
        QTest::addColumn<bool>("missing");
        QTest::addColumn<bool>("user");
        QTest::addColumn<int>("ignore");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        // The message ends in a return even when no notes follow. The three values are filled in
        // by one arg() call, which does not search the inserted text for placeholders.
        const QString released = text("VERSION_RELEASED").arg("1.2", App, "1 Dec 2026") + "\r";
        const QString malformed = text("VERSION_MALFORMED").arg(App);
        const QString badBuild = text("VERSION_BAD_BUILD").arg(App);
        // The fields are version, build, date and download address. Every row is judged against
        // the running build 10, so 11 is newer.
        const QByteArray four = "1.2;11;1 Dec 2026;https://example.org/get";
        QTest::newRow("4 fields, newer build")
            << four << false << true << 0 << int(Outcome::Update) << released;
        QTest::newRow("5 fields: the notes after the return")
            << four + ";Faster uploads" << false << true << 0 << int(Outcome::Update)
            << released + "Faster uploads";
        QTest::newRow("same build")
            << QByteArray("1.1;10;x;https://example.org/") << false << true << 0
            << int(Outcome::Current) << text("VERSION_CURRENT").arg(App);
        // The same reply as the row above: a check the user asked for reports "current", an
        // automatic one says nothing.
        QTest::newRow("same build, automatic: silent")
            << QByteArray("1.1;10;x;https://example.org/") << false << false << 0
            << int(Outcome::Silent) << QString();
        // Four or five fields are accepted. Six are too many, even though the first four are good.
        QTest::newRow("6 fields") << four + ";a;b" << false << true << 0 << int(Outcome::Malformed)
                                  << malformed;
        QTest::newRow("6 fields, automatic: silent")
            << four + ";a;b" << false << false << 0 << int(Outcome::Silent) << QString();
        QTest::newRow("1 field") << QByteArray("1.2") << false << true << 0
                                 << int(Outcome::Malformed) << malformed;
        QTest::newRow("build abc") << QByteArray("1.2;abc;x;https://example.org/") << false << true
                                   << 0 << int(Outcome::BadBuild) << badBuild;
        // A build has to be a positive number, so 0 gets the same answer as "abc".
        QTest::newRow("build 0") << QByteArray("1.2;0;x;https://example.org/") << false << true << 0
                                 << int(Outcome::BadBuild) << badBuild;
        // The ignored build silences automatic checks only; the next row asks as the user and gets
        // the update.
        QTest::newRow("ignored build, automatic")
            << four << false << false << 11 << int(Outcome::Silent) << QString();
        QTest::newRow("ignored build, user")
            << four << false << true << 11 << int(Outcome::Update) << released;
        // Ignoring covers the stored build and not later ones: 12 is above 11, so even an
        // automatic check reports it.
        QTest::newRow("newer than the ignored one")
            << QByteArray("1.2;12;1 Dec 2026;https://example.org/") << false << false << 11
            << int(Outcome::Update)
            << text("VERSION_RELEASED").arg("1.2", App, "1 Dec 2026") + "\r";
        // The line end would otherwise stick to the last field, the download address; decide()
        // checks that none is left there.
        QTest::newRow("trailing newline") << four + "\n"
                                          << false << true << 0 << int(Outcome::Update) << released;
        // The fields are in order and the build is newer, so the scheme alone decides: https
        // passes elsewhere in this table, while http and file are refused.
        QTest::newRow("http download refused")
            << QByteArray("1.2;11;x;http://example.org/get") << false << true << 0
            << int(Outcome::Malformed) << malformed;
        QTest::newRow("file download refused") << QByteArray("1.2;11;x;file:///bin/sh") << false
                                               << true << 0 << int(Outcome::Malformed) << malformed;
        QTest::newRow("no body") << QByteArray() << true << true << 0 << int(Outcome::ConnectFailed)
                                 << text("VERSION_CONNECT_FAILED").arg(App);
        QTest::newRow("no body, automatic")
            << QByteArray() << true << false << 0 << int(Outcome::Silent) << QString();
        // The 41 good bytes and 70000 spaces make 70041, and the reply is malformed although it
        // starts with the fields of the first row.
        QTest::newRow("over the size cap") << four + QByteArray(70000, ' ') << false << true << 0
                                           << int(Outcome::Malformed) << malformed;
        // Text such as "%1" sent by the server must appear as it is. With chained arg() calls, a
        // later value would be put into it.
        QTest::newRow("server text is no format")
            << QByteArray("%1%2;11;%3;https://example.org/") << false << true << 0
            << int(Outcome::Update) << text("VERSION_RELEASED").arg("%1%2", App, "%3") + "\r";
    }

    void decide()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, missing);
        QFETCH(bool, user);
        QFETCH(int, ignore);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        const auto d = VersionCheck::decide(missing ? std::nullopt : std::optional(body), user, 10,
                                            ignore, App);
        QCOMPARE(int(d.outcome), outcome);
        QCOMPARE(d.message, message);
        if (d.outcome == Outcome::Update) {
            QVERIFY(!d.downloadURL.toString().contains('\n'));
            // An update must be newer than the running build, which was given as 10.
            QVERIFY(d.build > 10);
        }
    }

    void schedule_data()
    {
        QTest::addColumn<qint64>("ago");
        QTest::addColumn<bool>("never");
        QTest::addColumn<bool>("due");
        QTest::newRow("never checked") << qint64(0) << true << true;
        QTest::newRow("86399 s ago") << qint64(86399) << false << false;
        // 86400 is 24 × 60 × 60: a check falls due at exactly one day, and one second less is too
        // early.
        QTest::newRow("86400 s ago") << qint64(86400) << false << true;
        // -3600 puts the last check an hour ahead of now. It counts as due, or a date stored under
        // a wrong clock would hold checks back until it had passed.
        QTest::newRow("in the future") << qint64(-3600) << false << true;
    }

    void schedule()
    {
        QFETCH(qint64, ago);
        QFETCH(bool, never);
        QFETCH(bool, due);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // An invalid QDateTime stands for "never checked". The same `now` serves both sides, so
        // the one-second boundary is exact.
        QCOMPARE(VersionCheck::isDue(never ? QDateTime() : now.addSecs(-ago), now), due);
    }

    void requestQuery()
    {
        const QUrl file("https://pictavo.invalid/Downloads/PtvoVersion.txt");
        // The flag says whether the user asked: true sends the build as "version", false as
        // "launchVersion".
        QCOMPARE(VersionCheck::requestURL(file, true, 10).query(), QStringLiteral("version=10"));
        QCOMPARE(VersionCheck::requestURL(file, false, 10).query(),
                 QStringLiteral("launchVersion=10"));
    }

    // The fetch, against a real server: an answer, a missing file, a server that
    // never answers (ended by the time limit), and an oversized body.
    void fetch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("outcome");
        QTest::newRow("200 with a body") << "/ok" << int(Outcome::Update);
        QTest::newRow("404") << "/missing" << int(Outcome::ConnectFailed);
        QTest::newRow("never answers") << "/silent" << int(Outcome::ConnectFailed);
        QTest::newRow("oversized body") << "/huge" << int(Outcome::Malformed);
    }

    void fetch()
    {
        QFETCH(QString, path);
        QFETCH(int, outcome);
        StatusServer server;
        server.routes["/ok"] = {200, "2.0;11;today;https://example.org/get\n", false};
        server.routes["/silent"] = {200, {}, true};
        // 1 << 20 is 1048576 bytes. The outcome is Malformed and not ConnectFailed, so the
        // oversized transfer is judged as a bad answer.
        server.routes["/huge"] = {200, QByteArray(1 << 20, 'x'), false};
        VersionChecker checker;
        // 1.5 seconds, so that the silent route gives up long before the 30 second wait below.
        checker.setTransferTimeout(1500);
        // Stays empty until the signal arrives, which tells "no decision yet" from any outcome.
        std::optional<VersionCheck::Decision> got;
        connect(&checker, &VersionChecker::decided, this,
                [&](const VersionCheck::Decision& d, bool) { got = d; });
        checker.checkForUpdate(server.url(path), true, 10);
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 30000);
        QCOMPARE(int(got->outcome), outcome);
        // Exactly one request, with the user's form of the query: a failure is not tried again.
        QCOMPARE(server.requests, QStringList{path + "?version=10"});
    }

    // An automatic check: due, started by the heartbeat (which stores the date),
    // and its update shown by a later heartbeat.
    void automaticCheckThroughTheHeartbeat()
    {
        StatusServer server;
        server.routes["/v.txt"] = {200, "2.0;11;today;https://example.org/get", false};
        InfoDictionary::setOverride(VersionCheck::StatusURLKey, server.url("/v.txt").toString());
        AppDelegate& app = AppDelegate::shared();
        std::vector<VersionCheck::Decision> shown;
        // Collects the decisions that would be presented, so the test can count them without a
        // panel.
        app.setUpdatePresenter([&](const VersionCheck::Decision& d) { shown.push_back(d); });
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // A fixed clock lets the stored date be compared with `now` exactly.
        app.setClock([now] { return now; });

        app.defaults().setObject(VersionCheck::LastUpdateCheckKey, now.addSecs(-100));
        app.autoUpdate();
        QVERIFY(!app.updateCheckPending()); // checked less than a day ago

        // An unreachable host leaves the date alone, for the next launch.
        app.defaults().remove(VersionCheck::LastUpdateCheckKey);
        app.setReachability([] { return false; });
        app.autoUpdate();
        QVERIFY(!app.updateCheckPending());
        QVERIFY(!app.defaults().contains(VersionCheck::LastUpdateCheckKey));

        app.setReachability([] { return true; });
        app.autoUpdate();
        // autoUpdate() only marks the check as pending; the request and the stored date come with
        // the next heartbeat.
        QVERIFY(app.updateCheckPending());
        app.heartbeat();
        QVERIFY(!app.updateCheckPending());
        QCOMPARE(app.defaults().object(VersionCheck::LastUpdateCheckKey).toDateTime(), now);
        QTRY_VERIFY_WITH_TIMEOUT(server.requests.size() == 1, 30000);
        QCOMPARE(server.requests.first(), QStringLiteral("/v.txt?launchVersion=10"));
        // The server counts the request before its answer has travelled back, so the end of the
        // check needs a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!VersionChecker::versionChecker().checking(), 30000);
        QVERIFY(shown.empty()); // an automatic check's answer waits for the heartbeat
        app.heartbeat();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown.front().build, 11);
        InfoDictionary::setOverride(VersionCheck::StatusURLKey, QJsonValue());
    }

    void updatePanel()
    {
        std::vector<QUrl> opened;
        // Replaces the opener, so the address is recorded and no browser starts.
        UpdatePanel::setOpener([&](const QUrl& url) { opened.push_back(url); });
        const auto d =
            VersionCheck::decide(QByteArray("2.0;11;today;https://dl.example.org/x;Notes"), true,
                                 10, 0, QCoreApplication::applicationName());
        UpdatePanel panel;
        panel.showUpdate(d);
        QCOMPARE(panel.title()->text(),
                 text("VERSION_UPDATE_TITLE").arg(QCoreApplication::applicationName()));
        // The return before the notes becomes a line break in the text widget, which toPlainText()
        // gives back as "\n".
        QVERIFY(panel.description()->toPlainText().endsWith("\nNotes"));
        QVERIFY(panel.hostLine()->text().contains("dl.example.org"));
        // Go by the effects here: disable() stores build 11 as ignored, while ignore() sets the
        // stored build back to 0. Neither drops the download address, which dlNewVersion() still
        // opens before the panel is hidden.
        panel.disable();
        QCOMPARE(UserDefaults::standard().integerForKey(VersionCheck::IgnoreVersionKey), 11);
        panel.ignore();
        QCOMPARE(UserDefaults::standard().integerForKey(VersionCheck::IgnoreVersionKey), 0);
        panel.dlNewVersion();
        QCOMPARE(opened, std::vector<QUrl>{QUrl("https://dl.example.org/x")});
        QVERIFY(!panel.isVisible());
    }
};

QTEST_MAIN(VersionCheckTest)
#include "tst_VersionCheck.moc"
