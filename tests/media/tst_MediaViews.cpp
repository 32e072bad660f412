/*
 * Drives the live view, the composer's editor and the export options dialog the way a user would,
 * and checks what reaches the model and what comes back. A change goes from a control to the
 * document's ImageFileComposer and on to the undo manager; undo returns through the composer to
 * the controls. Each test that edits a composer builds its own CamDocument, so no undo state
 * carries over. The implicit undo group has to be closed between two actions that are to be undone
 * separately.
 */
#include "media/ImageFileComposer.h"
#include "media/ui/ExporterOptionsDialog.h"
#include "media/ui/ImageFileComposerEditor.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXFormatStage.h"
#include "platform/UndoManager.h"
#include "platform/ui/LiveView.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

namespace {

// The cast result is dereferenced directly, so the document's current composer must be an
// ImageFileComposer, which the tests expect of a new document.
ImageFileComposer& composerOf(CamDocument& document)
{
    return *qobject_cast<ImageFileComposer*>(document.stage<HXFormatStage>()->curComposer());
}

QImage picture(QSize size, QRgb colour)
{
    // The constructor leaves the pixels uninitialised, so the fill is needed before any of them is
    // compared.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills a table, and its partner
// then runs once for each row, reading the columns with QFETCH.
class MediaViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once before the tests, so the default name camfile.jpg and quality 75 expected
        // below do not depend on stored preferences.
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
    }

    void liveViewTakesThePicturesSize()
    {
        QWidget parent;
        auto* view = new LiveView(&parent);
        view->resize(40, 30);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // The spy starts only after the window is exposed, so signals sent while it is being shown
        // are not counted.
        QSignalSpy frames(view, &LiveView::frameChanged);

        // Neither a picture of the present size nor a null one emits frameChanged. The null
        // picture clears the image but leaves the view at its last size.
        view->setImage(picture(QSize(40, 30), qRgb(1, 2, 3)));
        QCOMPARE(view->size(), QSize(40, 30));
        view->setImage(QImage());
        QCOMPARE(view->size(), QSize(40, 30));
        QVERIFY(view->image().isNull());
        QCOMPARE(frames.count(), 0);

        QImage shown = picture(QSize(64, 48), qRgb(200, 40, 10));
        // The odd pixel sits in the far corner, at 63, 47 of a 64 x 48 picture, so scaled, shifted
        // or clipped drawing would not show it there.
        shown.setPixel(63, 47, qRgb(0, 0, 255));
        view->setImage(shown);
        QCOMPARE(view->size(), QSize(64, 48));
        QVERIFY(frames.count() > 0);
        // Drawn unscaled, corner to corner.
        const QImage drawn = view->grab().toImage();
        // Pixel positions in the grab match the view's own coordinates only at a device pixel
        // ratio of 1.
        QCOMPARE(drawn.pixel(0, 0), qRgb(200, 40, 10));
        QCOMPARE(drawn.pixel(63, 47), qRgb(0, 0, 255));
    }

    void editorTyping_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("undoable");
        QTest::newRow("a name") << "snap.gif"
                                << "snap.gif"
                                << "snap.gif" << true;
        // A refused name leaves the composer as it was, puts the old name back in the field and
        // registers no undo step.
        QTest::newRow("a path is refused") << "../snap.jpg"
                                           << "camfile.jpg"
                                           << "camfile.jpg" << false;
        QTest::newRow("empty is the default") << ""
                                              << "camfile.jpg"
                                              << "camfile.jpg" << false;
    }

    void editorTyping()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(bool, undoable);
        CamDocument document;
        ImageFileComposer& composer = composerOf(document);
        ImageFileComposerEditor editor(composer);
        // Controls are looked up by object name, so these strings must stay the same as the ones
        // the editor sets; a mismatch gives a null pointer here.
        auto* field = editor.findChild<QLineEdit*>("fileNameEditField");
        field->setText(typed);
        // setText does not emit editingFinished, so the test emits it, as Return or a loss of
        // focus would.
        emit field->editingFinished();
        QCOMPARE(composer.fileName(), stored);
        QCOMPARE(field->text(), shown);
        QCOMPARE(document.undoManager().canUndo(), undoable);
    }

    void editorFormatControls()
    {
        CamDocument document;
        ImageFileComposer& composer = composerOf(document);
        ImageFileComposerEditor editor(composer);
        auto* popUp = editor.findChild<QComboBox*>("fileFormatPopUp");
        auto* options = editor.findChild<QPushButton*>("fileFormatOptionsButton");
        auto* colour = editor.findChild<QCheckBox*>("embedColorSyncSwitch");
        auto* field = editor.findChild<QLineEdit*>("fileNameEditField");
        QCOMPARE(popUp->count(), composer.availableFormats().size());
        QCOMPARE(popUp->currentText(), QString("JPEG"));
        QVERIFY(options->isEnabled());
        QVERIFY(colour->isChecked());

        // A name being typed is applied before the format changes it.
        field->setText("yard.jpg");
        // setText clears the modified flag, so it is set by hand to make the text look typed and
        // not yet applied.
        field->setModified(true);
        popUp->setCurrentIndex(popUp->findText("BMP"));
        // setCurrentIndex alone does not emit activated, which stands for a choice by the user.
        // The pending yard.jpg is applied first and then takes the new format's extension, giving
        // yard.bmp.
        emit popUp->activated(popUp->currentIndex());
        QCOMPARE(composer.fileFormat(), QString("BMP"));
        QCOMPARE(composer.fileName(), QString("yard.bmp"));
        QCOMPARE(field->text(), QString("yard.bmp"));
        QVERIFY(!options->isEnabled());
        // Ends the undo step here, so the click below can be undone without the format change.
        document.undoManager().closeImplicitGroup();

        colour->click();
        QVERIFY(!composer.embedColorSync());
        document.undoManager().closeImplicitGroup();

        // Undo reaches the editor through the composer; the name went with the format in one step.
        document.undoManager().undo();
        QVERIFY(colour->isChecked());
        // The second undo goes back to camfile.jpg, not to yard.jpg: the typed name was never a
        // step of its own.
        document.undoManager().undo();
        QCOMPARE(popUp->currentText(), QString("JPEG"));
        QCOMPARE(field->text(), QString("camfile.jpg"));
        QVERIFY(options->isEnabled());
    }

    void optionsDialog()
    {
        CamDocument document;
        ImageFileComposer& composer = composerOf(document);
        QWidget window;
        auto* editor = new ImageFileComposerEditor(composer, &window);
        auto* options = editor->findChild<QPushButton*>("fileFormatOptionsButton");

        options->click();
        // The click returns with the dialog still open; a dialog run in a nested event loop would
        // hold the test up at the click.
        auto* dialog = window.findChild<ExporterOptionsDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QSpinBox*>()->value(), 75);
        QVERIFY(!dialog->findChild<QComboBox*>());
        dialog->reject();
        QVERIFY(!document.undoManager().canUndo());
        // The rejected dialog goes away only once events are processed. Waiting for that keeps the
        // next findChild from returning the old dialog.
        QTRY_VERIFY(!window.findChild<ExporterOptionsDialog*>());

        options->click();
        dialog = window.findChild<ExporterOptionsDialog*>();
        QVERIFY(dialog);
        dialog->findChild<QSpinBox*>()->setValue(42);
        QCOMPARE(dialog->findChild<QSlider*>()->value(), 42);
        // The check box is picked by its position among the children; the first one must be the
        // progressive switch, as the check after accept shows.
        dialog->findChildren<QCheckBox*>().at(0)->setChecked(true);
        dialog->accept();
        QCOMPARE(composer.imageExporter()->activeSettings().quality, 42);
        QVERIFY(composer.imageExporter()->activeSettings().progressive);
        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
        // One undo takes back what accept applied, so quality goes from 42 to 75 again.
        QCOMPARE(composer.imageExporter()->activeSettings().quality, 75);
    }

    void optionsDialogShowsTheFormatsControls_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("spinBoxes");
        QTest::addColumn<int>("comboBoxes");
        QTest::addColumn<int>("checkBoxes");
        QTest::newRow("JPEG") << "JPEG" << 1 << 0 << 2;
        QTest::newRow("PNG") << "PNG" << 1 << 0 << 0;
        QTest::newRow("TIFF") << "TIFF" << 0 << 1 << 0;
        QTest::newRow("WebP") << "WebP" << 1 << 0 << 0;
    }

    void optionsDialogShowsTheFormatsControls()
    {
        QFETCH(QString, format);
        QFETCH(int, spinBoxes);
        QFETCH(int, comboBoxes);
        QFETCH(int, checkBoxes);
        Exporter exporter;
        exporter.setActiveExporter(format);
        // The dialog needs just a format and its settings, so a bare Exporter does and no document
        // is involved.
        ExporterOptionsDialog dialog(*exporter.activeFormat(), exporter.activeSettings());
        QCOMPARE(dialog.findChildren<QSpinBox*>().size(), spinBoxes);
        QCOMPARE(dialog.findChildren<QComboBox*>().size(), comboBoxes);
        QCOMPARE(dialog.findChildren<QCheckBox*>().size(), checkBoxes);
        // Unchanged controls give back the settings they were shown.
        QCOMPARE(dialog.settings(), exporter.activeSettings());
    }
};

// Widgets need a QApplication, which this macro creates, unlike the guiless one.
QTEST_MAIN(MediaViewsTest)
#include "tst_MediaViews.moc"
