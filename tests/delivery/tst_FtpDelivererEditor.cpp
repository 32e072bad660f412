// The FTP deliverer's editor: edits applied through the deliverer with undo,
// the bookmark pop-up and its questions shared between two documents, and a
// password that is never shown in clear.

#include "delivery/CredentialStore.h"
#include "delivery/QRMFTPDeliverer.h"
#include "delivery/ui/QRMFTPDelivererEditor.h"
#include "pipeline/CamDocument.h"
#include "pipeline/ui/EditorRegistry.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// The search goes through the whole widget tree by object name and gives null if either the name
// or the type T doesn't match. Callers use the result unchecked, so the names in this file must
// stay equal to the object names the editor sets.
template <class T> T* control(QWidget& editor, const char* name)
{
    return editor.findChild<T*>(QString::fromLatin1(name));
}

// One document's FTP deliverer and the editor that the destination panel would make for it.
struct Site
{
    // Declared first so that it is destroyed last: the deliverer is handed a plain pointer to it
    // in the constructor.
    CamDocument document;
    std::shared_ptr<QRMFTPDeliverer> deliverer = std::make_shared<QRMFTPDeliverer>();
    std::unique_ptr<QWidget> editor;

    explicit Site(const QString& description = QStringLiteral("Home"))
    {
        deliverer->setDocument(&document);
        deliverer->setDescription(description);
        deliverer->setServerName(QStringLiteral("ftp.example.org"));
        deliverer->setUserName(QStringLiteral("cam"));
        deliverer->setPassword(QStringLiteral("s3cret pw"));
        deliverer->setFolderName(QStringLiteral("/pub/cam"));
        // The deliverer is filled in before its view is made, so the editor opens on a complete
        // site. The factory returns a bare pointer, which the unique_ptr then owns. The editor
        // itself is never shown; clicks and keys are sent straight to its controls.
        editor.reset(DelivererEditors::createPanelView(*deliverer));
    }
    // The order matters: the editor was built on the deliverer, so it goes first, then the
    // deliverer is shut down while the document still exists.
    ~Site()
    {
        editor.reset();
        deliverer->shutdown();
    }
    template <class T> T* get(const char* name) { return control<T>(*editor, name); }
    // Returns the rows in pop-up order, including the prompt or "no bookmarks" row at index 0, so
    // expected lists have to start with that localized text.
    QStringList bookmarkItems()
    {
        auto* popUp = get<QComboBox>("bookmarksPopUp");
        QStringList items;
        for (int i = 0; i < popUp->count(); ++i)
            items << popUp->itemText(i);
        return items;
    }
    // Selecting everything first makes the first key replace the old text instead of adding to it.
    // No Return is sent and the focus isn't moved, so editingFinished isn't emitted and the text
    // is left pending in the field.
    void type(const char* field, const QString& text)
    {
        QLineEdit* edit = get<QLineEdit>(field);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // Edits made one after another gather in an implicit group. Closing it first makes the undo
    // take back that whole group as one step.
    void undo()
    {
        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
    }
};

// The question shown on the editor's window, answered with the button of that text.
bool answer(QWidget& editor, const char* buttonKey)
{
    // Boxes are looked for below the window, and hidden ones are skipped because one answered
    // earlier may still be a child. This works only if the click that raised the question has
    // already returned, so the editor must not wait for the answer in a blocking call.
    for (QMessageBox* box : editor.window()->findChildren<QMessageBox*>()) {
        if (!box->isVisible()) continue;
        for (QAbstractButton* button : box->buttons())
            if (button->text() == Strings::localized(QString::fromLatin1(buttonKey))) {
                // Returning right after the click avoids touching the box or the button list
                // again, as answering may close or destroy them.
                button->click();
                return true;
            }
    }
    return false;
}

// Line edits are read through displayText(), which gives the mask characters of a password field;
// text() would return the real password and report a leak every time. Combo boxes are searched in
// all their rows, not just the current one.
bool anyTextShows(QWidget& editor, const QString& secret)
{
    for (QLineEdit* edit : editor.findChildren<QLineEdit*>())
        if (edit->displayText().contains(secret)) return true;
    for (QLabel* label : editor.findChildren<QLabel*>())
        if (label->text().contains(secret)) return true;
    for (QComboBox* box : editor.findChildren<QComboBox*>())
        for (int i = 0; i < box->count(); ++i)
            if (box->itemText(i).contains(secret)) return true;
    return false;
}

} // namespace

// Each private slot is run as a test, except init and the _data slots, which supply the rows for
// the test of the same name. A Site is built inside each test, so documents and undo stacks aren't
// carried over.
class FtpDelivererEditorTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and every data row. Bookmarks and credentials are shared by all
    // Sites, so leftovers from one test would show in the next one's pop-up; the tests that expect
    // "no bookmarks" at the start rely on this reset.
    void init()
    {
        TestSupport::resetPreferences();
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
    }

    void typedFieldsApplyWithUndo_data()
    {
        // The field is wrapped in QByteArray in each row because a bare literal streamed into a
        // row is stored as a QString, which is what the other two columns want. The last column
        // holds a localization key, not the visible text.
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("undoName");
        QTest::newRow("description") << QByteArray("descriptionEditField") << "Office"
                                     << "UNDO_DESTINATION_DESCRIPTION";
        // The scheme is part of the expected value: the test looks for the typed text as a whole,
        // so the server name has to be kept exactly as entered.
        QTest::newRow("server") << QByteArray("serverEditField") << "ftp://cam.example.net"
                                << "UNDO_DESTINATION_SERVER";
        QTest::newRow("user") << QByteArray("userNameEditField") << "web cam"
                              << "UNDO_DESTINATION_USER";
        QTest::newRow("password") << QByteArray("passwordEditField") << "n3w pw"
                                  << "UNDO_DESTINATION_PASSWORD";
        QTest::newRow("folder") << QByteArray("folderEditField") << "/www/pics"
                                << "UNDO_DESTINATION_FOLDER";
    }

    void typedFieldsApplyWithUndo()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, typed);
        QFETCH(QString, undoName);
        Site site;
        QRMFTPDeliverer& d = *site.deliverer;
        // Reads the deliverer afresh on each call. In the checks below, contains() compares whole
        // list elements, so a value that was only partly applied doesn't pass. Typed values must
        // differ from those set by Site, or the "changed" check fails.
        const auto value = [&] {
            return QList<QString>{d.description(), d.serverName(), d.storedUserName(),
                                  d.storedPassword(), d.folderName()};
        };
        const QList<QString> before = value();
        QLineEdit* edit = site.get<QLineEdit>(field.constData());
        // Remembered from the field instead of being written out, so that the same check after
        // undo fits all five fields.
        const QString shown = edit->text();

        // Typed but not yet applied: the next action that ends editing applies it.
        site.type(field.constData(), typed);
        QCOMPARE(value(), before);
        // A click made in code doesn't move the focus, so the line edit doesn't finish editing by
        // itself. The editor has to apply the pending text while handling the check box.
        site.get<QCheckBox>("maintainCheckbox")->click();
        QVERIFY(value() != before);
        QVERIFY(value().contains(typed));
        QVERIFY(!d.maintainConnectionState());
        site.undo(); // the text and the check box went in one step
        QCOMPARE(value(), before);
        QVERIFY(d.maintainConnectionState());
        QCOMPARE(edit->text(), shown);

        // Return applies at once; an unchanged text registers nothing.
        site.type(field.constData(), typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(value().contains(typed));
        QCOMPARE(site.document.undoManager().undoActionName(), Strings::localized(undoName));
        // With the group closed, anything registered by the repeated signal below would have to
        // open a new step and so change the count.
        site.document.undoManager().closeImplicitGroup();
        const int steps = site.document.undoManager().undoCount();
        emit edit->editingFinished();
        QCOMPARE(site.document.undoManager().undoCount(), steps);
        site.undo();
        QCOMPARE(value(), before);
        QCOMPARE(edit->text(), shown);
    }

    void checkBoxesApplyWithUndo_data()
    {
        QTest::addColumn<QByteArray>("box");
        QTest::addColumn<int>("flag"); // anonymous, keep connection, EPSV
        QTest::newRow("anonymous") << QByteArray("anonymousCheckbox") << 0;
        QTest::newRow("keep connection") << QByteArray("maintainCheckbox") << 1;
        QTest::newRow("EPSV") << QByteArray("useEPSVSwitch") << 2;
    }

    void checkBoxesApplyWithUndo()
    {
        QFETCH(QByteArray, box);
        QFETCH(int, flag);
        Site site;
        QRMFTPDeliverer& d = *site.deliverer;
        // The flag column is the index into this array, so its order must match the rows: 0
        // anonymous, 1 keep connection, 2 EPSV.
        const auto state = [&] {
            const bool flags[] = {d.anonymousState(), d.maintainConnectionState(),
                                  d.useEPSVState()};
            return flags[flag];
        };
        auto* check = site.get<QCheckBox>(box.constData());
        const bool before = state();
        QCOMPARE(check->isChecked(), before);
        check->click();
        QCOMPARE(state(), !before);
        // Control and deliverer are both compared after the click and again after undo, which
        // shows that undo also refreshes the editor.
        QCOMPARE(check->isChecked(), !before);
        site.undo();
        QCOMPARE(state(), before);
        QCOMPARE(check->isChecked(), before);
    }

    // Anonymous login shows the anonymous user in locked fields and keeps the stored login.
    void anonymousLocksTheCredentials()
    {
        Site site;
        auto* user = site.get<QLineEdit>("userNameEditField");
        auto* password = site.get<QLineEdit>("passwordEditField");
        site.get<QCheckBox>("anonymousCheckbox")->click();
        QVERIFY(!user->isEnabled());
        QVERIFY(!password->isEnabled());
        QCOMPARE(user->text(), QStringLiteral("anonymous"));
        // Applying the views while the field reads "anonymous" must not write that text over the
        // stored user name "cam".
        site.deliverer->applyViews();
        QCOMPARE(site.deliverer->storedUserName(), QStringLiteral("cam"));
        QCOMPARE(site.deliverer->storedPassword(), QStringLiteral("s3cret pw"));
        site.undo();
        QVERIFY(user->isEnabled());
        QVERIFY(password->isEnabled());
        QCOMPARE(user->text(), QStringLiteral("cam"));
    }

    void passwordNeverInClear()
    {
        Site site;
        auto* password = site.get<QLineEdit>("passwordEditField");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // Only a fragment of "s3cret pw" is searched for, so a partly shown password is caught
        // too.
        QVERIFY(!anyTextShows(*site.editor, QStringLiteral("s3cret")));

        site.type("passwordEditField", QStringLiteral("typed secret"));
        QTest::keyClick(password, Qt::Key_Return);
        QCOMPARE(site.deliverer->storedPassword(), QStringLiteral("typed secret"));
        QVERIFY(!anyTextShows(*site.editor, QStringLiteral("typed")));
        // Bookmarked, the password stays out of the pop-up as well.
        site.get<QPushButton>("addBookmarkButton")->click();
        // "Home" is Site's default description, under which the button files the bookmark.
        // Checking that the password really went into it gives the search of the pop-up below its
        // meaning.
        QCOMPARE(SiteBookmarks::bookmark(QStringLiteral("Home"))->password,
                 QStringLiteral("typed secret"));
        QVERIFY(!anyTextShows(*site.editor, QStringLiteral("typed")));
    }

    void popUpListsTheBookmarks()
    {
        Site site(QStringLiteral("beta"));
        auto* popUp = site.get<QComboBox>("bookmarksPopUp");
        auto* add = site.get<QPushButton>("addBookmarkButton");
        auto* remove = site.get<QPushButton>("deleteBookmarkButton");
        // With nothing stored, the pop-up holds a single explanatory row and is disabled.
        QCOMPARE(site.bookmarkItems(), QStringList{Strings::localized("NO_BOOKMARKS")});
        QVERIFY(!popUp->isEnabled());
        QVERIFY(!remove->isEnabled());
        QVERIFY(add->isEnabled());

        SiteBookmarks::Bookmark gamma;
        gamma.name = QStringLiteral("gamma");
        gamma.serverName = QStringLiteral("ftp.gamma.org");
        gamma.userName = QStringLiteral("g user");
        gamma.password = QStringLiteral("g pw");
        gamma.folderName = QStringLiteral("/g");
        gamma.useEPSV = true;
        // Stored directly, not through the button, so the open editor has to notice the change.
        // "gamma" goes in before "Alpha" but is expected after it, so the list isn't in order of
        // insertion.
        SiteBookmarks::put(gamma);
        SiteBookmarks::Bookmark alpha;
        alpha.name = QStringLiteral("Alpha");
        SiteBookmarks::put(alpha);
        // "Delta" matches no bookmark, so the pop-up is expected to stay on its prompt, with
        // nothing to delete.
        site.type("descriptionEditField", QStringLiteral("Delta"));
        QTest::keyClick(site.get<QLineEdit>("descriptionEditField"), Qt::Key_Return);
        const QStringList listed{Strings::localized("CHOOSE_BOOKMARK"), "Alpha", "gamma"};
        QCOMPARE(site.bookmarkItems(), listed);
        QVERIFY(popUp->isEnabled());
        QCOMPARE(popUp->currentIndex(), 0);
        // The prompt row can be seen but not chosen. The cast relies on the pop-up using a
        // QStandardItemModel, the kind QComboBox creates by default.
        QVERIFY(!qobject_cast<QStandardItemModel*>(popUp->model())->item(0)->isEnabled());
        QVERIFY(!remove->isEnabled());

        // Clearing the description disables adding as it is typed.
        site.get<QLineEdit>("descriptionEditField")->clear();
        // clear() isn't a user edit and doesn't emit textEdited, so a letter is typed and removed
        // again to empty the field by keyboard.
        QTest::keyClicks(site.get<QLineEdit>("descriptionEditField"), QStringLiteral("x"));
        QVERIFY(add->isEnabled());
        QTest::keyClick(site.get<QLineEdit>("descriptionEditField"), Qt::Key_Backspace);
        QVERIFY(!add->isEnabled());
        QTest::keyClick(site.get<QLineEdit>("descriptionEditField"), Qt::Key_Return);

        // Choosing a bookmark puts its settings in, without undo.
        site.document.undoManager().removeAllActions();
        // Row 0 is the prompt and row 1 "Alpha", so 2 is "gamma". Setting the index doesn't emit
        // activated, which Qt keeps for choices by the user, so the signal is sent by hand.
        popUp->setCurrentIndex(2);
        emit popUp->activated(2);
        QCOMPARE(site.deliverer->currentBookmark(), gamma);
        QCOMPARE(site.get<QLineEdit>("userNameEditField")->text(), QStringLiteral("g user"));
        QVERIFY(site.get<QCheckBox>("useEPSVSwitch")->isChecked());
        QVERIFY(!site.get<QCheckBox>("anonymousCheckbox")->isChecked());
        QCOMPARE(popUp->currentText(), QStringLiteral("gamma"));
        QVERIFY(remove->isEnabled());
        QVERIFY(!site.document.undoManager().canUndo());
    }

    // What one document's editor does to the bookmarks shows at once in the other's.
    void bookmarksSharedBetweenDocuments()
    {
        Site one(QStringLiteral("Home")), two(QStringLiteral("Other"));
        const QStringList none{Strings::localized("NO_BOOKMARKS")};
        const QStringList home{Strings::localized("CHOOSE_BOOKMARK"), QStringLiteral("Home")};

        // Adding is undone and redone in the first document only, yet the second one's list must
        // follow each time.
        one.get<QPushButton>("addBookmarkButton")->click();
        QCOMPARE(two.bookmarkItems(), home);
        QCOMPARE(one.get<QComboBox>("bookmarksPopUp")->currentText(), QStringLiteral("Home"));
        one.undo();
        QCOMPARE(two.bookmarkItems(), none);
        QCOMPARE(one.bookmarkItems(), none);
        one.document.undoManager().redo();
        QCOMPARE(two.bookmarkItems(), home);

        // Adding under a taken name asks; "No" keeps the stored bookmark, replacing takes the new
        // settings.
        one.type("serverEditField", QStringLiteral("ftp.new.org"));
        one.get<QPushButton>("addBookmarkButton")->click();
        // The server name was typed without Return, so this shows that the add button applies
        // pending text before it asks about the taken name.
        QCOMPARE(one.deliverer->serverName(), QStringLiteral("ftp.new.org"));
        QVERIFY(answer(*one.editor, "NO"));
        QCOMPARE(SiteBookmarks::bookmark("Home")->serverName, QStringLiteral("ftp.example.org"));
        one.get<QPushButton>("addBookmarkButton")->click();
        QVERIFY(answer(*one.editor, "REPLACE"));
        QCOMPARE(SiteBookmarks::bookmark("Home")->serverName, QStringLiteral("ftp.new.org"));

        // Deleting asks too; undo brings the bookmark back whole.
        auto* popUp = two.get<QComboBox>("bookmarksPopUp");
        // Row 1 is "Home", the only bookmark, after the prompt in row 0.
        popUp->setCurrentIndex(1);
        emit popUp->activated(1);
        QCOMPARE(two.deliverer->description(), QStringLiteral("Home"));
        QCOMPARE(two.get<QLineEdit>("serverEditField")->text(), QStringLiteral("ftp.new.org"));
        two.get<QPushButton>("deleteBookmarkButton")->click();
        QVERIFY(answer(*two.editor, "NO"));
        QCOMPARE(one.bookmarkItems(), home);
        two.get<QPushButton>("deleteBookmarkButton")->click();
        QVERIFY(answer(*two.editor, "DELETE"));
        QCOMPARE(one.bookmarkItems(), none);
        QCOMPARE(two.bookmarkItems(), none);
        // The deletion was made in the second document, so it is undone there. The password check
        // below shows that the bookmark returns with its credentials and not just its name.
        two.undo();
        QCOMPARE(one.bookmarkItems(), home);
        QCOMPARE(SiteBookmarks::bookmark("Home")->password, QStringLiteral("s3cret pw"));
    }
};

// The widgets need a QApplication, which this macro creates. The moc output is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(FtpDelivererEditorTest)
#include "tst_FtpDelivererEditor.moc"
