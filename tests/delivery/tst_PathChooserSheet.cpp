// The path chooser sheet, offscreen, browsing a real FTP server on 127.0.0.1
// (pyftpdlib) with a password holding a space, "#" and ":": bookmarks, the
// go-to field, the start selection, what may be chosen, the status line, New
// Folder, and what the delegate is told.

#include "delivery/CredentialStore.h"
#include "delivery/CurlFtp.h"
#include "delivery/RemoteFolderModel.h"
#include "delivery/SiteBookmarks.h"
#include "delivery/URLEscaping.h"
#include "delivery/ui/PathChooserSheet.h"
#include "fixtures/FtpServer.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QColumnView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// Looks up a text as the sheet does, so that the expected values hold in whatever language the
// tests run.
QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// Makes an empty file, or empties an existing one. The tests look at names, not at contents.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// What the delegate was told, unescaped as the callers read it.
struct Answer
{
    // Counted rather than flagged, so that a second answer for the same sheet would show.
    int calls = 0;
    // Choosing answers 0 and cancelling 1, so -1 means that nothing was told yet.
    int code = -1;
    QString path;
    QString server;
    QString user;
    QString password;
};

} // namespace

// init() makes a window, open() puts the sheet on it with a callback that fills m_answer, and the
// test then acts on the sheet and compares its state, the answer or the commands the server
// received. Results are read straight after an action, without waiting, so listing a folder is
// expected to be finished when the call returns.
class TestPathChooserSheet : public QObject
{
    Q_OBJECT

    FtpServer m_server;
    // Window and context are made anew in init() and deleted in cleanup(), after the sheet has
    // gone.
    QWidget* m_window = nullptr;
    QObject* m_context = nullptr;
    QPointer<PathChooserSheet> m_sheet;
    Answer m_answer;

    QVariantMap site(const QString& folder, const QString& user = QStringLiteral("user"),
                     const QString& password = FtpServer::Password) const
    {
        return {{SiteKeys::ServerName, escapedURLString("ftp://" + m_server.host())},
                {SiteKeys::UserName, escapedURLString(user)},
                {SiteKeys::Password, escapedURLString(password)},
                {SiteKeys::FolderName, escapedURLString(folder)},
                {SiteKeys::UseEPSV, true}};
    }

    PathChooserSheet* open(const QVariantMap& site, bool chooseFiles = false,
                           const QString& description = QString())
    {
        // The callback writes into this object, and m_context is the object given with it. The
        // sheet is kept in a QPointer, which turns null by itself when the sheet is deleted.
        m_sheet = PathChooserSheet::runPathChooserOnWindow(
            m_window, site, description, m_context,
            [this](int code, const QString& path, const QString& server, const QString& user,
                   const QString& password) {
                // The path is stored as it arrives, while server, user and password are unescaped
                // first. One that cannot be unescaped becomes a null string, so a comparison with
                // the expected value fails instead of reading an empty optional.
                ++m_answer.calls;
                m_answer.code = code;
                m_answer.path = path;
                m_answer.server = unescapedURLString(server).value_or(QString());
                m_answer.user = unescapedURLString(user).value_or(QString());
                m_answer.password = unescapedURLString(password).value_or(QString());
            },
            chooseFiles);
        return m_sheet;
    }
    // Valid only after open(), while the sheet exists. The cast relies on the browser showing a
    // RemoteFolderModel.
    RemoteFolderModel* model() const
    {
        return static_cast<RemoteFolderModel*>(m_sheet->browser()->model());
    }
    // Moves the browser as a click on the entry would. Callers check browserPath() or lastError()
    // afterwards to see where it ended.
    void select(const QString& browserPath)
    {
        m_sheet->browser()->setCurrentIndex(model()->indexForPath(browserPath));
    }
    // Includes the header at index 0, so the first bookmark is item 1.
    QStringList popUpItems() const
    {
        QStringList items;
        for (int i = 0; i < m_sheet->bookmarksPopUp()->count(); ++i)
            items << m_sheet->bookmarksPopUp()->itemText(i);
        return items;
    }

private slots:
    void initTestCase()
    {
        CurlFtpStartup();
        QVERIFY(m_server.start());
        const QString tree = m_server.local(QStringLiteral("/tree"));
        // The one-letter folder is there for the status line: "/tree/l/" has 8 characters, so
        // names of 32 and 33 below it give paths of 40 and 41.
        for (const char* folder : {"a dir", "sp ace", "l"})
            QVERIFY(QDir().mkpath(tree + u'/' + QString::fromUtf8(folder)));
        touch(tree + QStringLiteral("/x.jpg"));
        // Must not turn up in the listing that files() compares.
        touch(tree + QStringLiteral("/.hidden.jpg"));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/l/") + QString(32, u'a')));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/l/") + QString(33, u'b')));
    }
    void cleanupTestCase() { CurlFtpShutdown(); }

    void init()
    {
        // Bookmarks put by one row must not show up in the next, where "none" expects an empty
        // list.
        TestSupport::resetPreferences();
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        m_window = new QWidget;
        m_window->resize(800, 600);
        m_window->show();
        m_context = new QObject;
        m_answer = Answer();
        // Drops what earlier tests sent, so that a test reads its own commands.
        m_server.clearCommands();
    }
    void cleanup()
    {
        // Closes a sheet that the test left open. One that has already been deleted is null here.
        if (m_sheet) m_sheet->doCancelClick();
        // The test function runs no event loop of its own, so a pending deleteLater() is carried
        // out here by hand. The check after it proves that a closed sheet deletes itself, and it
        // has to come before the window is deleted, which would take its children along.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!m_sheet);
        delete m_context;
        delete m_window;
    }

    // The selected column is an index into the whole pop-up. With the header at 0, "Alpha" is 1
    // and "beta" is 2, although they were stored the other way round.
    void bookmarks_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("selected");
        QTest::newRow("none") << QStringList() << "Home" << QStringList{text("NO_BOOKMARKS")} << 0;
        QTest::newRow("some, the description's selected")
            << QStringList{"beta", "Alpha"} << "beta"
            << QStringList{text("CHOOSE_BOOKMARK"), "Alpha", "beta"} << 2;
        QTest::newRow("some, the description not among them")
            << QStringList{"beta", "Alpha"} << "Home"
            << QStringList{text("CHOOSE_BOOKMARK"), "Alpha", "beta"} << 0;
    }

    void bookmarks()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, description);
        QFETCH(QStringList, items);
        QFETCH(int, selected);
        for (const QString& name : stored) {
            SiteBookmarks::Bookmark bookmark;
            bookmark.name = name;
            bookmark.serverName = m_server.host();
            bookmark.userName = QStringLiteral("user");
            bookmark.password = FtpServer::Password;
            // Differs from the "/tree" the sheet opens in, so the move made by a bookmark is
            // visible.
            bookmark.folderName = QStringLiteral("/tree/sp ace");
            SiteBookmarks::put(bookmark);
        }
        open(site(QStringLiteral("/tree")), false, description);
        QCOMPARE(popUpItems(), items);
        QCOMPARE(m_sheet->bookmarksPopUp()->isEnabled(), !stored.isEmpty());
        QCOMPARE(m_sheet->bookmarksPopUp()->currentIndex(), selected);
        // With no bookmarks the disabled pop-up holds just its notice, and there is nothing to
        // select.
        if (stored.isEmpty()) return;
        // The header cannot be chosen; a bookmark moves the sheet to its site and folder.
        auto* header = qobject_cast<QStandardItemModel*>(m_sheet->bookmarksPopUp()->model());
        QVERIFY(header && !header->item(0)->isEnabled());
        m_sheet->selectBookmark(QStringLiteral("Alpha"));
        QCOMPARE(m_sheet->browserPath(), QStringLiteral("/tree/sp ace"));
        QCOMPARE(m_sheet->lastError(), 0);
        QCOMPARE(m_sheet->bookmarksPopUp()->currentText(), QStringLiteral("Alpha"));
        m_sheet->doChooseClick();
        QCOMPARE(m_answer.server, m_server.host());
        QCOMPARE(m_answer.password, FtpServer::Password);
    }

    // Where the sheet opens: the caller's folder, as far as it goes.
    void startingSelection_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("error");
        QTest::newRow("no folder: the root") << QString() << "/" << 0;
        QTest::newRow("a folder") << "/tree/a dir"
                                  << "/tree/a dir" << 0;
        QTest::newRow("without the leading slash") << "tree/a dir"
                                                   << "/tree/a dir" << 0;
        // Missing components are not an error: the sheet stops at "/tree/a dir", and choosing is
        // possible there.
        QTest::newRow("to the first missing component") << "/tree/a dir/missing/deeper"
                                                        << "/tree/a dir" << 0;
        // This folder exists but cannot be listed, so the sheet stays on it with an error instead
        // of going back to its parent.
        QTest::newRow("a folder that cannot be entered") << "/denied/inside"
                                                         << "/denied" << 9;
    }

    void startingSelection()
    {
        QFETCH(QString, folder);
        QFETCH(QString, selected);
        QFETCH(int, error);
        open(site(folder));
        QCOMPARE(m_sheet->browserPath(), selected);
        QCOMPARE(m_sheet->lastError(), error);
        // Both buttons follow the error, so a folder that could not be listed can neither be
        // chosen nor be given a new folder.
        QCOMPARE(m_sheet->chooseButton()->isEnabled(), error == 0);
        QCOMPARE(m_sheet->newFolderButton()->isEnabled(), error == 0);
        if (error) QCOMPARE(m_sheet->message()->text(), m_sheet->messageForError(error));
    }

    // A typed path moves within the current site, an FTP URL moves to another one, and anything
    // else raises an alert and leaves the sheet in "/tree". An empty field does nothing at all.
    void goTo_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("alert"); // the alert's title, or none
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("user"); // the login sent, when the site changed

        // The fixture's port is known only at run time, so the URLs are put together here.
        const QString port = QString::number(m_server.port());
        QTest::newRow("empty") << QString() << QString() << "/tree" << QString();
        // The scheme is matched without regard to case, and the password is taken whole although
        // its space, ":" and "#" are typed unescaped.
        QTest::newRow("an FTP URL, in capitals, with the login")
            << "FTP://user:s3cret pw:#1@127.0.0.1:" + port + "/tree/sp ace" << QString()
            << "/tree/sp ace"
            << "user";
        // A user without a password is not sent as typed: the login is made as "Anonymous". The
        // server refuses it, so the sheet is left at the root rather than in "/tree/".
        QTest::newRow("an FTP URL with a user only: anonymous")
            << "ftp://user@127.0.0.1:" + port + "/tree/" << QString() << "/"
            << "Anonymous";
        QTest::newRow("a path") << "/tree/a dir" << QString() << "/tree/a dir" << QString();
        QTest::newRow("a path, escaped")
            << "/tree/a%20dir" << QString() << "/tree/a dir" << QString();
        QTest::newRow("a path that is not there")
            << "/tree/missing" << text("PATHBROWSER_GOTO_PATH_ERROR_TITLE") << "/tree" << QString();
        // A port can be at most 65535, so 99999 makes the URL invalid.
        QTest::newRow("an FTP URL that does not parse")
            << "ftp://127.0.0.1:99999/" << text("PATHBROWSER_GOTO_ERROR_TITLE") << "/tree"
            << QString();
        QTest::newRow("another scheme")
            << "http://127.0.0.1/" << text("PATHBROWSER_GOTO_ERROR_TITLE") << "/tree" << QString();
        QTest::newRow("a relative path")
            << "tree" << text("PATHBROWSER_GOTO_ERROR_TITLE") << "/tree" << QString();
    }

    void goTo()
    {
        QFETCH(QString, typed);
        QFETCH(QString, alert);
        QFETCH(QString, selected);
        QFETCH(QString, user);
        open(site(QStringLiteral("/tree")));
        QSignalSpy alerts(m_sheet.data(), &PathChooserSheet::alertShown);
        // Opening the sheet logs in too. Clearing here leaves only the commands caused by the
        // typed text.
        m_server.clearCommands();
        m_sheet->goToUrlField()->setText(typed);
        QTest::keyClick(m_sheet->goToUrlField(), Qt::Key_Return);
        QCOMPARE(alerts.size(), alert.isEmpty() ? 0 : 1);
        if (!alert.isEmpty()) QCOMPARE(alerts.first().first().toString(), alert);
        QCOMPARE(m_sheet->browserPath(), selected);
        if (user.isEmpty()) {
            QCOMPARE(m_sheet->serverName(), "ftp://" + m_server.host());
            QVERIFY(m_server.commands().filter(" USER ").isEmpty());
            return;
        }
        // The site taken from the URL has the bare host and port as its name.
        QCOMPARE(m_sheet->serverName(), m_server.host());
        QCOMPARE(m_sheet->gotoUrl(), typed);
        QVERIFY2(m_server.commands().contains("- USER " + user),
                 qPrintable(m_server.commands().join('|')));
        // The same URL again is nothing new.
        const QStringList sent = m_server.commands();
        // Return on an unchanged URL must send nothing, so the command list stays exactly as it
        // was.
        QTest::keyClick(m_sheet->goToUrlField(), Qt::Key_Return);
        QCOMPARE(m_server.commands(), sent);
        if (user == QLatin1String("Anonymous")) {
            // The fixture has no anonymous login: nothing may be chosen.
            QCOMPARE(m_sheet->lastError(), 67);
            QVERIFY(!m_sheet->chooseButton()->isEnabled());
        }
    }

    // Files are listed; they can be chosen only where the caller allows it.
    void files_data()
    {
        QTest::addColumn<bool>("chooseFiles");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("folders only") << false << "/tree";
        QTest::newRow("files too") << true << "/tree/x.jpg";
    }

    void files()
    {
        QFETCH(bool, chooseFiles);
        QFETCH(QString, chosen);
        open(site(QStringLiteral("/tree")), chooseFiles);
        // The file is in the model in both rows. What differs is its enabled flag, which follows
        // chooseFiles.
        const QModelIndex file = model()->indexForPath(QStringLiteral("/tree/x.jpg"));
        QCOMPARE(model()->browserPath(file), QStringLiteral("/tree/x.jpg"));
        QCOMPARE(file.flags().testFlag(Qt::ItemIsEnabled), chooseFiles);
        // Hidden names are not listed.
        QStringList listed;
        for (int row = 0; row < model()->rowCount(file.parent()); ++row)
            listed << model()->index(row, 0, file.parent()).data().toString();
        QCOMPARE(listed, (QStringList{"a dir", "l", "sp ace", "x.jpg"}));
        // In the first row the file cannot be chosen, so the answer is the folder "/tree"; in the
        // second it is the file itself.
        m_sheet->browser()->setCurrentIndex(file);
        m_sheet->doChooseClick();
        QCOMPARE(m_answer.calls, 1);
        QCOMPARE(m_answer.code, 0);
        QCOMPARE(m_answer.path, chosen);
    }

    // Cancel tells 1, no path, and the site the sheet ended on, the
    // password whole with its ":" and "#".
    void cancel_data()
    {
        QTest::addColumn<bool>("moved"); // to another site by a go-to URL first
        QTest::newRow("the caller's site") << false;
        QTest::newRow("a site gone to") << true;
    }

    void cancel()
    {
        QFETCH(bool, moved);
        open(site(QStringLiteral("/tree"), QStringLiteral("user"), FtpServer::Password));
        // A different user makes the two sites easy to tell apart, and the password holds another
        // set of characters.
        if (moved)
            m_sheet->gotoUrlChanged("ftp://nochmod:pw-nochmod@" + m_server.host() + "/tree/");
        m_sheet->doCancelClick();
        QCOMPARE(m_answer.calls, 1);
        QCOMPARE(m_answer.code, 1);
        // Null, not merely empty: a caller can tell "no path" from a path without text.
        QVERIFY(m_answer.path.isNull());
        QCOMPARE(m_answer.server, moved ? m_server.host() : "ftp://" + m_server.host());
        QCOMPARE(m_answer.user, moved ? QStringLiteral("nochmod") : QStringLiteral("user"));
        QCOMPARE(m_answer.password, moved ? QStringLiteral("pw-nochmod") : FtpServer::Password);
        // Told once, whatever comes after.
        QVERIFY(!m_sheet || !m_sheet->isVisible());
    }

    // Choose and New Folder stand off while an error stands, and come back
    // with the next folder listed.
    void errorsDisableChoosing()
    {
        open(site(QStringLiteral("/tree")));
        // The listing fails and the selection stays on the folder, so the error stands until
        // another folder is selected.
        select(QStringLiteral("/denied"));
        QCOMPARE(m_sheet->lastError(), 9);
        QVERIFY(!m_sheet->chooseButton()->isEnabled());
        QVERIFY(!m_sheet->newFolderButton()->isEnabled());
        QCOMPARE(m_sheet->message()->styleSheet(), QStringLiteral("color: red"));
        // Called directly, past the disabled button: the method itself has to refuse while an
        // error stands.
        m_sheet->doChooseClick();
        QCOMPARE(m_answer.calls, 0);
        select(QStringLiteral("/tree/a dir"));
        QCOMPARE(m_sheet->lastError(), 0);
        QVERIFY(m_sheet->chooseButton()->isEnabled());
        QVERIFY(m_sheet->newFolderButton()->isEnabled());
        QCOMPARE(m_sheet->message()->text(), text("PATHBROWSER_BROWSING").arg("/tree/a dir"));
    }

    // The limit is 40 characters. A path of exactly 40 is shown whole; at 41 the middle component
    // gives way to dots, while the first and last stay readable.
    void statusLine_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("40 characters")
            << "/tree/l/" + QString(32, u'a') << "/tree/l/" + QString(32, u'a');
        QTest::newRow("41 characters")
            << "/tree/l/" + QString(33, u'b') << "/tree/.../" + QString(33, u'b');
    }

    void statusLine()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        open(site(path));
        QCOMPARE(m_sheet->message()->text(), text("PATHBROWSER_BROWSING").arg(shown));
    }

    // Names that would be more than one plain path component are refused, and so are control
    // characters.
    void newFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("made");
        QTest::newRow("a plain name") << "new one" << true;
        // "#", "%" and a letter outside ASCII would each change the path if it were not escaped on
        // its way into an FTP URL.
        QTest::newRow("odd characters") << QString::fromUtf8("n#e%w ü") << true;
        QTest::newRow("a slash") << "a/b" << false;
        // An FTP command ends with a line break, so this name sent as it stands would add a second
        // command that deletes x.jpg.
        QTest::newRow("a line break") << "a\r\nDELE x.jpg" << false;
        QTest::newRow("a tab") << "a\tb" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot-dot") << ".." << false;
    }

    void newFolder()
    {
        QFETCH(QString, name);
        QFETCH(bool, made);
        open(site(QStringLiteral("/tree/a dir")));
        // Only commands sent after this point count, so a refused name must leave the list empty.
        m_server.clearCommands();
        m_sheet->newFolderButton()->click();
        QVERIFY(m_sheet->newFolderWindow()->isVisible());
        // Create is disabled while the field is empty. Any text enables it, even ".." or "a/b",
        // since the name is judged on the click.
        QVERIFY(!m_sheet->newFolderCreateButton()->isEnabled());
        m_sheet->newFolderNameField()->setText(name);
        QVERIFY(m_sheet->newFolderCreateButton()->isEnabled());
        m_sheet->newFolderCreateButton()->click();
        // A refused name leaves the window open with its message, ready to be corrected; a made
        // folder closes it.
        QCOMPARE(m_sheet->newFolderWindow()->isVisible(), !made);
        QCOMPARE(m_sheet->newFolderMessage()->isVisible(), !made);
        if (!made) {
            QCOMPARE(m_server.commands(), QStringList());
            return;
        }
        QCOMPARE(m_sheet->lastError(), 0);
        // The selection stays on the parent, so the new folder is listed but not entered.
        QCOMPARE(m_sheet->browserPath(), QStringLiteral("/tree/a dir"));
        const QModelIndex created = model()->indexForPath("/tree/a dir/" + name);
        // Asking the index for its path again proves that it is the new folder and not some other
        // entry.
        QCOMPARE(model()->browserPath(created), "/tree/a dir/" + name);
        // Shows that the folder is on the server's disk under exactly this name, and empties
        // "/tree/a dir" for the next row.
        QVERIFY(QDir().rmdir(m_server.local("/tree/a dir/" + name)));
    }

    // The caller's escaped password logs in, and comes back as it went.
    void aPasswordLogsInWhole()
    {
        // site() escapes the password. The listing without an error shows that the sheet unescaped
        // it for the login, and the answer shows that it came back unchanged.
        open(site(QStringLiteral("/tree/sp ace")));
        QCOMPARE(m_sheet->lastError(), 0);
        m_sheet->doChooseClick();
        QCOMPARE(m_answer.code, 0);
        QCOMPARE(m_answer.path, QStringLiteral("/tree/sp ace"));
        QCOMPARE(m_answer.user, QStringLiteral("user"));
        QCOMPARE(m_answer.password, FtpServer::Password);
    }
};

QTEST_MAIN(TestPathChooserSheet)
#include "tst_PathChooserSheet.moc"
