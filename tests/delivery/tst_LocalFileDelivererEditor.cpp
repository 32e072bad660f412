// The local-folder editor: typed paths, dropped folders and the numbering
// fields that each mode shows.

#include "delivery/LocalFileDeliverer.h"
#include "delivery/ui/LocalFileDelivererEditor.h"
#include "delivery/ui/PermutationEditor.h"
#include "pipeline/CamDocument.h"
#include "pipeline/ui/EditorRegistry.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSpinBox>
#include <QtTest>

using N = PermutationNumbering;

namespace {
// The editor's controls by their names in its interface files.
template <class T> T* control(QWidget& editor, const char* name)
{
    // The search covers nested children and gives null when no control has both this name and this
    // type. Most callers use the result unchecked, so a renamed control crashes the test.
    return editor.findChild<T*>(QString::fromLatin1(name));
}
} // namespace

// The tests change the controls and then call the editor's slots or emit the signals a user would
// cause, because setting a value in code does not emit those signals. They compare both
// directions: what reaches the deliverer and what the editor shows afterwards.
class LocalFileDelivererEditorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::resetPreferences(); }

    void typedPaths()
    {
        CamDocument document;
        auto deliverer = std::make_shared<LocalFileDeliverer>();
        deliverer->setDocument(&document);
        // The view comes from the registry as a plain QWidget, so the cast below also checks that
        // this deliverer type is given the right editor.
        std::unique_ptr<QWidget> panel(DelivererEditors::createPanelView(*deliverer));
        auto* editor = qobject_cast<LocalFileDelivererEditor*>(panel.get());
        QVERIFY(editor);
        QLineEdit* field = control<QLineEdit>(*editor, "pathField");
        // The hint is the field's real text, not Qt's own placeholder. That is why the next step
        // must not store it as a path or record an undo step.
        QCOMPARE(field->text(), Strings::localized("LOCAL_FILE_PATH_HINT"));
        QCOMPARE(control<QLabel>(*editor, "statusField")->text(),
                 Strings::localized("INVALID_IMAGE_DESTINATION"));

        editor->destinationPathChanged(); // the placeholder as typed text
        QVERIFY(deliverer->filePath().isEmpty());
        QVERIFY(!document.undoManager().canUndo());

        const QString folder = TestSupport::makeDir(QStringLiteral("typed"));
        field->setText(folder);
        editor->destinationPathChanged();
        QCOMPARE(deliverer->filePath(), folder);
        QCOMPARE(field->text(), folder);
        QCOMPARE(control<QLabel>(*editor, "statusField")->text(),
                 Strings::localized("VALID_IMAGE_DESTINATION"));
        // The group is closed first so that undo() takes back the typed path as one step. The
        // deliverer's path is empty again, and the field must return to the hint by itself.
        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
        QCOMPARE(field->text(), Strings::localized("LOCAL_FILE_PATH_HINT"));
        deliverer->shutdown();
    }

    void droppedFolders()
    {
        LocalFileDeliverer deliverer;
        LocalFileDelivererEditor editor(deliverer);
        const QString folder = TestSupport::makeDir(QStringLiteral("dropped"));
        const QString file = folder + QStringLiteral("/plain.txt");
        // The temporary QFile closes at the end of the statement and leaves an empty file, which
        // serves as the entry that is not a folder.
        QFile(file).open(QIODevice::WriteOnly);

        QMimeData plain;
        plain.setUrls({QUrl::fromLocalFile(file)});
        QVERIFY(!editor.canHandleDrag(plain));
        QMimeData text;
        text.setText(folder);
        // A folder's path as plain text is not enough; the drag has to carry it as a URL.
        QVERIFY(!editor.canHandleDrag(text));

        QMimeData dropped;
        // A mixed drag is accepted because of its folder, and the file after it is ignored.
        dropped.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(file)});
        QVERIFY(editor.canHandleDrag(dropped));
        editor.handleDrag(dropped, control<QWidget>(editor, "pathField"));
        QVERIFY(deliverer.filePath().isEmpty()); // not the drop view
        editor.handleDrag(dropped, control<QWidget>(editor, "localReceiverView"));
        QCOMPARE(deliverer.filePath(), folder);
        deliverer.shutdown();
    }

    void fieldsOfEachMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("shown"); // From, To, Next
        QTest::newRow("none") << int(N::None) << "---";
        // Sequential numbering has no upper end, so To is hidden. Rolling always publishes under
        // From, so Next is hidden in the row below.
        QTest::newRow("sequential") << int(N::Sequential) << "F-N";
        QTest::newRow("rolling") << int(N::Rolling) << "FT-";
        QTest::newRow("cycling") << int(N::Cycling) << "FTN";
    }

    void fieldsOfEachMode()
    {
        QFETCH(int, mode);
        QFETCH(QString, shown);
        CamDocument document;
        document.setFiles({QStringLiteral("/t/cam.jpg")});
        auto deliverer = std::make_shared<LocalFileDeliverer>();
        deliverer->setDocument(&document);
        LocalFileDelivererEditor editor(*deliverer);
        auto* popup = control<QComboBox>(editor, "permutationTypePopup");
        auto* fromField = control<QSpinBox>(editor, "permutationFromField");
        auto* toField = control<QSpinBox>(editor, "permutationToField");
        auto* nextField = control<QSpinBox>(editor, "permutationNextField");
        const int index = popup->findData(mode);
        popup->setCurrentIndex(index);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test emits
        // it. Looking the mode up by item data keeps the test independent of the order in the
        // popup.
        emit popup->activated(index);

        QCOMPARE(deliverer->permutationType(), mode);
        // The editor is never shown, so isVisible() would be false for every field. isHidden()
        // tells whether the field itself was hidden.
        const QString visible = QString(fromField->isHidden() ? '-' : 'F') +
                                (toField->isHidden() ? '-' : 'T') +
                                (nextField->isHidden() ? '-' : 'N');
        QCOMPARE(visible, shown);
        QCOMPARE(control<QLabel>(editor, "permutationFromTitle")->isHidden(),
                 fromField->isHidden());
        // The preview takes its name from the document's file and puts Next, still 0, before the
        // extension: cam.jpg becomes cam0.jpg.
        QCOMPARE(control<QLabel>(editor, "nextFilenamPermutationField")->text(),
                 mode == N::None ? QStringLiteral("cam.jpg") : QStringLiteral("cam0.jpg"));

        // A typed value goes through the setter, with its adjustments.
        toField->setValue(-2);
        // setValue does not emit editingFinished, so the end of typing is signalled by hand.
        emit toField->editingFinished();
        QCOMPARE(deliverer->permutationToValue(), -2);
        // From started at 0, above the new To of -2, so it is pulled down to -2, and its field
        // must show that too. This holds in each mode, even where the fields are hidden.
        QCOMPARE(deliverer->permutationFromValue(), -2);
        QCOMPARE(fromField->value(), -2);
        deliverer->shutdown();
    }
};

// Widgets need a QApplication, which this macro creates, unlike the main of the deliverer test.
QTEST_MAIN(LocalFileDelivererEditorTest)
#include "tst_LocalFileDelivererEditor.moc"
