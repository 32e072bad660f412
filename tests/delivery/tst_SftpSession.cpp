// The SFTP session and its front end: OpenSSH's sftp on a pseudo-terminal
// against a real sshd on 127.0.0.1 (tests/fixtures/sshd_server.sh), plus the
// line classification and the ssh probe on their own.

#include "delivery/SFTPTransfer.h"
#include "fixtures/SshServer.h"
#include "platform/InfoDictionary.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "support/SftpServerTest.h"
#include "support/TestSupport.h"

#include <QtTest>
#include <mutex>
#include <sys/stat.h>

// QTest::addColumn accepts a type of one's own only once it is declared to Qt's metatype system.
// The declarations stand outside the unnamed namespace because the macro specialises a Qt template
// at global scope.
Q_DECLARE_METATYPE(SFTPStep::Kind)
Q_DECLARE_METATYPE(SFTPLineMeaning::Kind)
Q_DECLARE_METATYPE(SFTPStartLine::Kind)
Q_DECLARE_METATYPE(SshServer::Key)
Q_DECLARE_METATYPE(SshServer::HostKey)

namespace {

using namespace std::chrono_literals;

// The default password mixes a colon, spaces, double quotes, a bang and a non-ASCII letter, so a
// login that uses it also exercises quoting and encoding. logins() swaps it for a while and puts
// it back.
const QString Password = QStringLiteral("pw: \"x\" !y é");

} // namespace

// Qt Test runs the private slots in order of declaration and calls a slot once for each row of its
// _data partner. The server, its folders and its password are shared by the rows, so a test builds
// the folder state it needs itself, and one that changes the password must restore it. Tests that
// need sshd look at m_ready first and skip with m_why; the tables for line classification, the
// probe and site parsing run without it.
class SftpSessionTest : public SftpServerTest
{
    Q_OBJECT

public:
    SftpSessionTest() : SftpServerTest(Password) {}

private slots:
    // Runs once before the first test, so the rows share one server.
    void initTestCase() { startServer(); }

    // Runs before each data row, not just once per test function, so files from one row don't show
    // up in the next row's folder comparison.
    void init()
    {
        // Returning here leaves out the clearing but does not by itself end the row, which is why
        // the server tests check m_ready on their own.
        if (!beginTest()) return;
        for (const QString& folder : {QString(), QStringLiteral("pub")})
            m_server.clear(folder);
    }

    // Qt Test calls this after a failed row too, so the trace is stopped even when a QCOMPARE has
    // left the test early.
    void cleanup() { m_trace.stop(); }

    // What OpenSSH 9.2's sftp prints after a command, line by line.
    void classification_data()
    {
        using K = SFTPLineMeaning;
        // The step is an input beside the line, because the same text can mean different things
        // after different commands.
        QTest::addColumn<SFTPStep::Kind>("step");
        QTest::addColumn<QString>("line");
        QTest::addColumn<SFTPLineMeaning::Kind>("kind");
        // The code is 0 unless the kind is Error. In the rows below a missing file or folder gives
        // 37, a denied permission 9, and a failure without a usable reason 67.
        QTest::addColumn<int>("code");

        // The local path contains a space, so the line can't be understood by cutting it at
        // blanks.
        QTest::newRow("put announced")
            << SFTPStep::Put << "Uploading /tmp/a b to /home/u/a b.1.tmp" << K::Information << 0;
        QTest::newRow("put progress")
            << SFTPStep::Put
            << "cam.jpg                                  100%  100KB  29.1MB/s   00:00    "
            << K::Progress << 0;
        QTest::newRow("put progress with ETA")
            << SFTPStep::Put
            << "cam.jpg                                   45%   45MB   1.0MB/s   00:55 ETA"
            << K::Progress << 0;
        // Percentage and size are the same as in the ETA row; the ending alone turns progress into
        // a stall.
        QTest::newRow("put stalled")
            << SFTPStep::Put
            << "cam.jpg                                   45%   45MB   0.0KB/s - stalled -"
            << K::Stalled << 0;
        QTest::newRow("put into a missing folder")
            << SFTPStep::Put << "dest open \"/home/u/none/a.tmp\": No such file or directory"
            << K::Error << 37;
        QTest::newRow("put into an unwritable folder")
            << SFTPStep::Put << "dest open \"/srv/a.tmp\": Permission denied" << K::Error << 9;
        QTest::newRow("put of a missing local file")
            << SFTPStep::Put << "stat /tmp/gone.jpg: No such file or directory" << K::Error << 37;
        QTest::newRow("chmod announced")
            << SFTPStep::Chmod << "Changing mode on /home/u/a.tmp" << K::Information << 0;
        QTest::newRow("chmod refused")
            << SFTPStep::Chmod << "remote setstat \"/home/u/a.tmp\": Permission denied" << K::Error
            << 9;
        QTest::newRow("symbolic chmod mode")
            << SFTPStep::Chmod << "You must supply a numeric argument to the chmod command."
            << K::Error << 67;
        QTest::newRow("rm announced")
            << SFTPStep::Remove << "Removing /home/u/b" << K::Information << 0;
        QTest::newRow("rm of a missing file")
            << SFTPStep::Remove << "remote delete /home/u/b: No such file or directory" << K::Error
            << 37;
        // The server gives no reason beyond "Failure", so the code is the general 67, while the
        // same line ending in "Permission denied" gives 9 in the next row.
        QTest::newRow("rename failure")
            << SFTPStep::Rename << "remote rename \"/a\" to \"/b\": Failure" << K::Error << 67;
        QTest::newRow("rename refused")
            << SFTPStep::Rename << "remote rename \"/a\" to \"/b\": Permission denied" << K::Error
            << 9;
        // A path that exists but is no folder gets the same 37 as a missing one, so callers see a
        // single answer for "not a folder".
        QTest::newRow("cd to a file")
            << SFTPStep::ChangeDir << "Can't change directory: \"/etc/hostname\" is not a directory"
            << K::Error << 37;
        QTest::newRow("cd to a missing folder")
            << SFTPStep::ChangeDir << "stat remote: No such file or directory" << K::Error << 37;
        QTest::newRow("mkdir failure")
            << SFTPStep::MakeDir << "remote mkdir \"/home/u/p\": Failure" << K::Error << 67;
        QTest::newRow("listing entry")
            << SFTPStep::List << "-rw-r--r--    ? root     root       573928 May  5  2026 moduli"
            << K::ListingEntry << 0;
        // The file name reads like a message about a lost connection. The line must still count as
        // an entry, or a folder holding such a file could not be listed.
        QTest::newRow("listing entry named like an error")
            << SFTPStep::List << "drwxr-xr-x    ? u nogroup 4096 Dec 19 05:42 Connection closed"
            << K::ListingEntry << 0;
        QTest::newRow("listing of nothing")
            << SFTPStep::List << "Can't ls: \"/p\" not found" << K::Error << 37;
        QTest::newRow("unreadable folder")
            << SFTPStep::List << "remote readdir(\"/home/u/p\"): Permission denied" << K::Error
            << 9;
        QTest::newRow("folder read fails")
            << SFTPStep::List << "Couldn't read directory: Permission denied" << K::Error << 9;
        QTest::newRow("working folder")
            << SFTPStep::WorkingDir << "Remote working directory: /home/u" << K::WorkingDirectory
            << 0;
        QTest::newRow("unknown command")
            << SFTPStep::Rename << "Invalid command." << K::Error << 67;
        QTest::newRow("unterminated quote")
            << SFTPStep::Put << "Unterminated quoted argument" << K::Error << 67;
        // An unrecognised line counts as an error with 67, not as information, so an unexpected
        // message can't pass for success.
        QTest::newRow("anything else") << SFTPStep::Remove << "sftp is confused" << K::Error << 67;
    }
    void classification()
    {
        QFETCH(SFTPStep::Kind, step);
        QFETCH(QString, line);
        QFETCH(SFTPLineMeaning::Kind, kind);
        QFETCH(int, code);
        // The classifier needs nothing but the step and the text, so the table runs without a
        // session.
        const SFTPLineMeaning meaning = classifySFTPOutput(step, line);
        QCOMPARE(meaning.kind, kind);
        QCOMPARE(meaning.code, code);
    }

    // What ssh prints before the first prompt, and which tails are prompts.
    void startLines_data()
    {
        // Each line goes through three functions: the classifier and the two prompt tests. The
        // prompts themselves are of kind Other, so the two flags are what tells them apart.
        QTest::addColumn<QString>("line");
        QTest::addColumn<SFTPStartLine::Kind>("kind");
        QTest::addColumn<bool>("passwordPrompt");
        QTest::addColumn<bool>("hostKeyPrompt");

        // The two literals join into one line. The host appears twice in it, and hostKeys()
        // expects that whole text, without the quotes, as the host of the question.
        QTest::newRow("unknown host") << "The authenticity of host '[127.0.0.1]:2222 "
                                         "([127.0.0.1]:2222)' can't be established."
                                      << SFTPStartLine::HostKeyUnknown << false << false;
        QTest::newRow("fingerprint")
            << "ED25519 key fingerprint is SHA256:gpvnLK5gOdm3DIuKsDCBpLoPfoquTtOmMn4sOnRNrjc."
            << SFTPStartLine::HostKeyFingerprint << false << false;
        QTest::newRow("changed key")
            << "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @"
            << SFTPStartLine::HostKeyChanged << false << false;
        QTest::newRow("refused key")
            << "Host key verification failed." << SFTPStartLine::HostKeyFailed << false << false;
        QTest::newRow("wrong password") << "u@127.0.0.1: Permission denied (publickey,password)."
                                        << SFTPStartLine::AuthenticationFailed << false << false;
        // ssh prints this between two tries, whereas the line with the list of methods in brackets
        // comes when it gives up. Only the latter is a failed authentication; this one is Other.
        QTest::newRow("second try")
            << "Permission denied, please try again." << SFTPStartLine::Other << false << false;
        // The colon and the blank after it belong to the prompt, which ssh leaves without a line
        // end while it waits for input.
        QTest::newRow("password prompt")
            << "u@127.0.0.1's password: " << SFTPStartLine::Other << true << false;
        QTest::newRow("keyboard-interactive prompt")
            << "(u@127.0.0.1) Password: " << SFTPStartLine::Other << true << false;
        QTest::newRow("passphrase prompt")
            << "Enter passphrase for key '/root/.ssh/id_ed25519': " << SFTPStartLine::Other << true
            << false;
        // A prompt has to be the end of the text; once something follows it, ssh is no longer
        // waiting there.
        QTest::newRow("prompt with text after it")
            << "u@127.0.0.1's password: typed" << SFTPStartLine::Other << false << false;
        // The ending matches a real prompt, but the line starts as a rename command. Judging by
        // the ending alone would send the password in answer to a file name.
        QTest::newRow("name that ends like a prompt")
            << "rename \"/a\" \"/u's password: " << SFTPStartLine::Other << false << false;
        // The yes/no question must not count as a password prompt as well, since the two need
        // different answers.
        QTest::newRow("host-key prompt")
            << "Are you sure you want to continue connecting (yes/no/[fingerprint])? "
            << SFTPStartLine::Other << false << true;
    }
    void startLines()
    {
        QFETCH(QString, line);
        QFETCH(SFTPStartLine::Kind, kind);
        QFETCH(bool, passwordPrompt);
        QFETCH(bool, hostKeyPrompt);
        QCOMPARE(classifySFTPStartLine(line).kind, kind);
        QCOMPARE(isSFTPPasswordPrompt(line), passwordPrompt);
        QCOMPARE(isSFTPHostKeyPrompt(line), hostKeyPrompt);
    }

    // The probe runs the program and reads what it says; no program answers -1.
    void probe_data()
    {
        QTest::addColumn<QString>("says"); // empty: no program at all
        QTest::addColumn<float>("version");
        // Major and minor number make up the result and the rest is dropped: "3.8.1p1" becomes
        // 3.8.
        QTest::newRow("OpenSSH 3.8") << "OpenSSH_3.8.1p1, OpenSSL 0.9.7d 17 Mar 2004" << 3.8f;
        QTest::newRow("OpenSSH 9.2")
            << "OpenSSH_9.2p1 Debian-2+deb12u10, OpenSSL 3.0.19 27 Jan 2026" << 9.2f;
        // The text holds a number, 2022.83, but not after the OpenSSH name, so the answer is -1
        // just as for no program.
        QTest::newRow("another ssh") << "Dropbear v2022.83" << -1.0f;
        QTest::newRow("no ssh") << "" << -1.0f;
    }
    void probe()
    {
        QFETCH(QString, says);
        QFETCH(float, version);
        const QString folder = TestSupport::makeDir(QStringLiteral("ssh"));
        const QString program = folder + QStringLiteral("/ssh");
        // With empty text no script is written, so the path given to the probe leads to no
        // program.
        if (!says.isEmpty()) {
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n[ \"$1\" = -V ] && echo '" + says.toUtf8() + "' >&2\n");
            // Closing flushes the text and must come before the run, because Linux refuses to
            // execute a file that is still open for writing.
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The first check covers starting the program and reading its output, the second the
        // parser alone, so a failure shows which half broke.
        QCOMPARE(InstalledSSHVersion({program}), version);
        QCOMPARE(parseSSHVersion(says), version);
    }

    // Each operation is one chain: the first failure ends it with its code and
    // leaves what was published; a success leaves exactly the file, 644.
    void uploads_data()
    {
        // The folder is what the upload is given; prepare names the state that the test builds on
        // the server beforehand.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("prepare");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("files"); // in the folder afterwards, name:contents

        QTest::newRow("new name in the login folder") << ""
                                                      << "" << 0 << QStringList{"cam.jpg:new"};
        QTest::newRow("new name below the login folder")
            << "pub"
            << "folder" << 0 << QStringList{"cam.jpg:new"};
        QTest::newRow("replacement") << "pub"
                                     << "published" << 0 << QStringList{"cam.jpg:new"};
        QTest::newRow("absolute folder") << "/pub"
                                         << "absolute" << 0 << QStringList{"cam.jpg:new"};
        // The upload fails with 9 and the published file keeps its old contents, so a failed
        // replacement costs nothing.
        QTest::newRow("unwritable folder, old file kept")
            << "pub"
            << "unwritable" << 9 << QStringList{"cam.jpg:old"};
        // With nothing prepared "pub" does not exist. The 37 and the empty list show that an
        // upload does not create the folder.
        QTest::newRow("missing folder") << "pub"
                                        << "" << 37 << QStringList{};
    }
    void uploads()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        QFETCH(QString, folder);
        QFETCH(QString, prepare);
        QFETCH(int, code);
        QFETCH(QStringList, files);

        // The folder itself has to go, not just its contents, or the row for a missing folder
        // would find one.
        QDir(m_server.local(QStringLiteral("pub"))).removeRecursively();
        QString at = folder;
        if (prepare == QLatin1String("folder") || prepare == QLatin1String("published") ||
            prepare == QLatin1String("absolute"))
            m_server.makeFolder(QStringLiteral("pub"));
        if (prepare == QLatin1String("published")) {
            QFile old(m_server.local(QStringLiteral("pub/cam.jpg")));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        if (prepare == QLatin1String("unwritable")) {
            m_server.makeFolder(QStringLiteral("pub"), false);
            writeFile(m_server.local(QStringLiteral("pub")), QStringLiteral("cam.jpg"), "old");
        }
        // The table can't know the login folder, so the full path is built here: "/pub" becomes
        // the home path followed by "/pub".
        if (prepare == QLatin1String("absolute")) at = m_server.home() + folder;

        SFTPTransfer t;
        QCOMPARE(upload(t, source("new"), at, QStringLiteral("cam.jpg")), code);
        // The server helpers take paths relative to the login folder, so "/pub" is looked up as
        // "pub".
        const QString where = folder.startsWith(u'/') ? folder.mid(1) : folder;
        // An entry reads like "cam.jpg:new". Comparing the complete list also catches a temporary
        // file left behind under another name.
        QStringList found;
        for (const QString& name : m_server.files(where)) {
            const QString path = where.isEmpty() ? name : where + u'/' + name;
            found << name + u':' + QString::fromUtf8(m_server.contents(path));
            // The mode is checked after a success only; on failure the remaining file is the one
            // the test put there.
            if (code == 0) QCOMPARE(TestSupport::fileMode(m_server.local(path)), 0644);
        }
        QCOMPARE(found, files);
    }

    // A listing or a folder test after a failed cd lists nothing and fails.
    void folders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("code");
        // One name that a successful listing must contain; it stays empty in the rows that fail.
        QTest::addColumn<QString>("listed");
        QTest::newRow("a folder") << "pub" << 0 << "cam.jpg";
        QTest::newRow("a file") << "pub/cam.jpg" << 37 << "";
        QTest::newRow("nothing") << "none" << 37 << "";
        QTest::newRow("the login folder") << "" << 0 << "pub";
    }
    void folders()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        QFETCH(QString, folder);
        QFETCH(int, code);
        QFETCH(QString, listed);
        m_server.makeFolder(QStringLiteral("pub"));
        writeFile(m_server.local(QStringLiteral("pub")), QStringLiteral("cam.jpg"), "x");
        SFTPTransfer t;
        QCOMPARE(t.transferPathExists(folder, m_server.host(), login(), true), code);
        // The marker tells a buffer left alone from one that was emptied: after a failure it must
        // still read "untouched".
        QByteArray listing("untouched");
        QCOMPARE(t.transferListFolder(folder, m_server.host(), login(), true, &listing), code);
        // The blank before the name and the line end after it pin both ends, so "cam.jpg" is not
        // found inside "webcam.jpg".
        if (code == 0)
            QVERIFY2(listing.contains(' ' + listed.toUtf8() + "\r\n"), listing.constData());
        else
            QCOMPARE(listing, QByteArray("untouched"));
        // A relative folder always means the same place, whatever came before.
        QCOMPARE(t.transferPathExists(QStringLiteral("pub"), m_server.host(), login(), true), 0);
    }

    // One transfer object goes through the folder's whole life, each step building on the one
    // before: make, upload, rename, delete.
    void makeAndRename()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        // The first make must succeed, so a "pub" from an earlier test has to be gone.
        QDir(m_server.local(QStringLiteral("pub"))).removeRecursively();
        SFTPTransfer t;
        QCOMPARE(t.transferMakeDir(QStringLiteral("pub"), m_server.host(), QString(), login(), true,
                                   true),
                 0);
        // Making a folder that already exists fails with 67, the code that classification_data()
        // gives for a bare mkdir "Failure".
        QCOMPARE(t.transferMakeDir(QStringLiteral("pub"), m_server.host(), QString(), login(), true,
                                   true),
                 67);
        QCOMPARE(upload(t, source("a"), QStringLiteral("pub"), QStringLiteral("a.jpg")), 0);
        QCOMPARE(t.transferRenameFile(QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                                      QStringLiteral("pub"), m_server.host(), login(), true, true),
                 0);
        // The complete list shows both that the new name is there and that the old one is gone.
        QCOMPARE(m_server.files(QStringLiteral("pub")), QStringList{"b.jpg"});
        QCOMPARE(t.transferDeleteFile(QStringLiteral("b.jpg"), m_server.host(),
                                      QStringLiteral("pub"), login(), true, true),
                 0);
        QCOMPARE(m_server.files(QStringLiteral("pub")), QStringList());
        // A missing file is removed without complaint; renaming one fails.
        QCOMPARE(t.transferDeleteFile(QStringLiteral("b.jpg"), m_server.host(),
                                      QStringLiteral("pub"), login(), true, true),
                 0);
        QCOMPARE(t.transferRenameFile(QStringLiteral("gone.jpg"), QStringLiteral("c.jpg"),
                                      QStringLiteral("pub"), m_server.host(), login(), true, true),
                 37);
    }

    // A name either never reaches the terminal (43, nothing written) or is
    // stored as exactly that name; nothing runs a local command.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("refused");
        // At sftp's prompt a leading bang runs the rest of the line in a local shell. If that ever
        // happened, the touched file would give it away.
        const QString canary = QStringLiteral("!touch ") + TestSupport::scratchDir() + "/canary";
        QTest::newRow("double quote") << "a\"b.jpg" << true;
        QTest::newRow("backslash") << "a\\b.jpg" << true;
        QTest::newRow("carriage return") << "a\rb.jpg" << true;
        QTest::newRow("line feed") << "a\nrm x" << true;
        // ^U erases the line typed so far on a terminal, so the bang after it would stand at the
        // start of a fresh command line.
        QTest::newRow("^U then a shell command") << QString(u'\x15') + canary << true;
        // The literal is split because a hex escape takes in all hex digits that follow: "\x03b"
        // would be one character, not ^C and a "b".
        QTest::newRow("^C") << "a\x03"
                               "b.jpg"
                            << true;
        QTest::newRow("^D") << "a\x04"
                               "b.jpg"
                            << true;
        QTest::newRow("DEL") << "a\x7f"
                                "b.jpg"
                             << true;
        // The two bytes are the UTF-8 form of U+009B. It is refused as a control character, while
        // the accented letter in "café.jpg" further down is allowed.
        QTest::newRow("C1 control") << QString::fromUtf8("a\xc2\x9b"
                                                         "b.jpg")
                                    << true;
        QTest::newRow("leading dash") << "-x" << false;
        QTest::newRow("exit") << "exit" << false;
        // This name and the next two imitate what the session itself waits for, so an echoed name
        // must not be taken for a prompt or an error.
        QTest::newRow("the prompt") << "sftp> " << false;
        QTest::newRow("a password prompt") << "password: " << false;
        QTest::newRow("error texts") << "Failure Connection closed" << false;
        QTest::newRow("non-ASCII") << "café.jpg" << false;
        // Read as a pattern this matches "cam1a.jpg": the star takes nothing, [1] the digit and
        // the question mark the "a". The test puts that file there to show that it stays a
        // separate file.
        QTest::newRow("glob characters") << "cam*[1]?.jpg" << false;
    }
    void names()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        QFETCH(QString, name);
        QFETCH(bool, refused);
        // Names that the glob characters could reach.
        writeFile(m_server.home(), QStringLiteral("cam1a.jpg"), "other");
        SFTPTransfer t;
        // The spy has to exist before the upload, since it counts only signals sent after it was
        // made.
        QSignalSpy written(&t, &SFTPTransfer::commandWritten);
        const int code = upload(t, source("named"), QString(), name);
        QCOMPARE(code, refused ? 43 : 0);
        if (refused) {
            QCOMPARE(written.size(), 0);
            // The refusal comes before any connection is opened, so a bad name costs no login.
            QCOMPARE(t.connectionStatus(), SFTPCommServer::Closed);
        } else {
            QCOMPARE(m_server.contents(name), QByteArray("named"));
            QStringList expected{QStringLiteral("cam1a.jpg"), name};
            // Sorting makes the order independent of the name under test: "-x" comes before
            // "cam1a.jpg", "exit" after it.
            expected.sort();
            QCOMPARE(m_server.files(), expected);
            // The session still works after the name passed through it.
            QCOMPARE(t.transferPathExists(QString(), m_server.host(), login(), true), 0);
        }
        // Checked in all rows, refused or not, because no name may lead to a local command.
        QVERIFY(!QFile::exists(TestSupport::scratchDir() + "/canary"));
    }

    // Logins: the password goes whole, a wrong one is tried once, keys work;
    // the verbose trace never holds the password.
    void logins_data()
    {
        QTest::addColumn<SshServer::Key>("key");
        // What the server is set to and what the client gives are separate columns, so that a row
        // can make them differ.
        QTest::addColumn<QString>("serverPassword");
        QTest::addColumn<QString>("given");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("failedTries");

        using K = SshServer::Key;
        QTest::newRow("password with colons") << K::None << "a:b:c"
                                              << "a:b:c" << 0 << 0;
        QTest::newRow("password with spaces") << K::None << " two words "
                                              << " two words " << 0 << 0;
        QTest::newRow("password with quotes") << K::None << "say \"hi\"'"
                                              << "say \"hi\"'" << 0 << 0;
        QTest::newRow("password with a bang") << K::None << "!touch x"
                                              << "!touch x" << 0 << 0;
        QTest::newRow("non-ASCII password") << K::None << "pässwörd€"
                                            << "pässwörd€" << 0 << 0;
        // One failed try means that the wrong password is not sent again when ssh asks a second
        // time.
        QTest::newRow("wrong password, one try") << K::None << "right one"
                                                 << "wrong one" << 10 << 1;
        QTest::newRow("key") << K::Plain << "unused pw"
                             << "" << 0 << 0;
        // The passphrase travels in the password field of the login; the account's own password
        // plays no part.
        QTest::newRow("key with a passphrase")
            << K::WithPassphrase << "unused pw" << SshServer::Passphrase << 0 << 0;
        // The control character is refused with 43 before the server sees a try, hence no failed
        // password.
        QTest::newRow("password with a control character") << K::None << "a"
                                                           << "a\x15"
                                                              "b"
                                                           << 43 << 0;
    }
    void logins()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        QFETCH(SshServer::Key, key);
        QFETCH(QString, serverPassword);
        QFETCH(QString, given);
        QFETCH(int, code);
        QFETCH(int, failedTries);

        QVERIFY(m_server.setPassword(serverPassword));
        useClient(key);
        // The count grows over the server's lifetime, so the test compares the difference and not
        // the total.
        const int failedBefore = m_server.failedPasswords();
        int answer = -1;
        {
            // The transfer lives in its own block, so it is destroyed before the trace is read.
            SFTPTransfer t;
            answer = t.transferPathExists(QString(), m_server.host(), login(given), false);
        }
        const QStringList trace = m_trace.lines();
        // The shared password is restored before the first comparison of results, because a
        // failing QCOMPARE returns at once and would leave later tests with the wrong one.
        QVERIFY(m_server.setPassword(Password));
        QCOMPARE(answer, code);
        QCOMPARE(m_server.failedPasswords() - failedBefore, failedTries);
        // An empty trace would let the search for the password below pass without testing
        // anything. A refused password is exempt, as ssh may never have started.
        if (code != SFTPCode::UnsafeName) QVERIFY(!trace.isEmpty());
        // Any line contains the empty string, so the key row without a password would fail here.
        if (!given.isEmpty())
            for (const QString& line : trace)
                QVERIFY2(!line.contains(given), qPrintable(line));
    }

    // First contact asks with the host, key type and fingerprint; only "yes"
    // remembers the key; no answer means no; a changed key is refused with its own code.
    void hostKeys_data()
    {
        QTest::addColumn<SshServer::HostKey>("hostKey");
        QTest::addColumn<QString>("answer"); // yes, no or none
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("remembered");
        using H = SshServer::HostKey;
        QTest::newRow("unknown, refused") << H::Unknown << "no" << 1 << false;
        QTest::newRow("unknown, accepted") << H::Unknown << "yes" << 0 << true;
        QTest::newRow("unknown, unanswered") << H::Unknown << "none" << 1 << false;
        // A changed key raises no question, so the row has no answer.
        QTest::newRow("changed") << H::Changed << "" << 12 << false;
    }
    void hostKeys()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        QFETCH(SshServer::HostKey, hostKey);
        QFETCH(QString, answer);
        QFETCH(int, code);
        QFETCH(bool, remembered);

        // The plain key keeps password prompts out of the way, leaving the host key as the one
        // thing in question.
        useClient(SshServer::Key::Plain, hostKey);
        const QByteArray knownBefore = m_server.knownHosts();
        // The short limit lets the unanswered question run out after half a second; it is set
        // before the transfer exists.
        if (answer == QLatin1String("none")) SFTPCommServer::setHostKeyLimit(500ms);
        SFTPTransfer t;
        // The spies are attached before the first operation, or a signal sent during it would be
        // missed.
        QSignalSpy questions(&t, &SFTPTransfer::hostKeyQuestion);
        QSignalSpy questionsEnded(&t, &SFTPTransfer::hostKeyQuestionEnded);
        QSignalSpy connected(&t, &SFTPTransfer::connected);
        QSignalSpy ended(&t, &SFTPTransfer::connectionEnded);
        // A waited operation gives way to the question instead of blocking it.
        const int waited = t.transferPathExists(QString(), m_server.host(), login(), true);
        if (hostKey == SshServer::HostKey::Unknown) {
            QCOMPARE(waited, int(SFTPCode::HostKeyQuestionPending));
            QTRY_COMPARE_WITH_TIMEOUT(questions.size(), 1, 30000);
            const auto key = questions.at(0).at(1).value<SFTPHostKey>();
            QCOMPARE(key.host,
                     QStringLiteral("[127.0.0.1]:%1 ([127.0.0.1]:%1)").arg(m_server.port()));
            QCOMPARE(key.keyType, QStringLiteral("ED25519"));
            // ssh-keygen works out the fingerprint from the server's own public key, so the value
            // shown to the user is checked against an independent source.
            QProcess keygen;
            keygen.start(
                QStringLiteral("ssh-keygen"),
                {QStringLiteral("-lf"), m_server.work() + QStringLiteral("/host_ed25519.pub")});
            QVERIFY(keygen.waitForFinished(10000));
            QVERIFY2(keygen.readAll().contains(key.fingerprint.toLatin1()),
                     qPrintable(key.fingerprint));
            // Without an answer the test just waits; the question must then end by itself when the
            // limit is reached.
            if (answer != QLatin1String("none"))
                t.transferAcceptConnection(answer == QLatin1String("yes"));
            QTRY_COMPARE_WITH_TIMEOUT(questionsEnded.size(), 1, 30000);
        } else {
            // With no question to wait for, the operation returns the refusal directly.
            QCOMPARE(waited, code);
        }
        if (code == 0) {
            // Accepting lets the interrupted login go on. Once it is connected, the operation that
            // gave way before succeeds on the same transfer.
            QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 30000);
            QCOMPARE(t.transferPathExists(QString(), m_server.host(), login(), true), 0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 30000);
            QCOMPARE(ended.last().at(1).toInt(), code);
            QCOMPARE(connected.size(), 0);
        }
        // The file of known hosts must change exactly when the key was accepted; after a refusal
        // it is the same byte for byte.
        QCOMPARE(m_server.knownHosts() != knownBefore, remembered);
        if (remembered) QVERIFY(m_server.knownHosts().contains("ssh-ed25519"));
        if (hostKey == SshServer::HostKey::Changed) QCOMPARE(questions.size(), 0);
    }

    void sitesAndPaths_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("plain") << "example.com"
                               << "example.com" << 22;
        QTest::newRow("port") << "example.com:2222"
                              << "example.com" << 2222;
        QTest::newRow("scheme and port") << "sftp://example.com:2222"
                                         << "example.com" << 2222;
        // The path is cut off the host, and without a port the default 22 applies.
        QTest::newRow("scheme and path") << "sftp://example.com/www"
                                         << "example.com" << 22;
        // The brackets keep the colons of the address apart from the one before the port and are
        // not part of the resulting host.
        QTest::newRow("IPv6") << "[::1]:2200"
                              << "::1" << 2200;
        // 99999 lies above the highest port, 65535, so the ending is not read as a port: the whole
        // text stays the host and the port is 22.
        QTest::newRow("port out of range") << "example.com:99999"
                                           << "example.com:99999" << 22;
    }
    void sitesAndPaths()
    {
        QFETCH(QString, server);
        QFETCH(QString, host);
        QFETCH(int, port);
        // The password contains a colon to show that it comes through whole and is not split like
        // the server text.
        const SFTPSite site =
            SFTPTransfer::siteFor(server, {QStringLiteral("u"), QStringLiteral("p:w")});
        QCOMPARE(site.host, host);
        QCOMPARE(site.port, port);
        QCOMPARE(site.password, QStringLiteral("p:w"));
    }
};

// Supplies main() with an application object, which signals and timed waits depend on. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(SftpSessionTest)
#include "tst_SftpSession.moc"
