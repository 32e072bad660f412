/*
 * Builds the editor form for an HXImageFileImporter, passes the user's actions to it and shows its
 * state again whenever it emits viewsNeedRefresh. Typed path or URL text stays pending until
 * endEditing() delivers it, so changing the mode, browsing, testing and accepting a drag all call
 * that first. Panels and sheets open without blocking, and their results come back later through
 * callbacks or slots that test a guarded importer pointer.
 */
#include "media/ui/ImageFileImporterEditor.h"

#include "media/ui/ImporterEditorParts.h"

#include "delivery/ui/PathChooserSheet.h"
#include "media/HXImageFileImporter.h"
#include "pipeline/ImageSizes.h"
#include "pipeline/ui/EditorRegistry.h"
#include "platform/Beep.h"
#include "platform/PictureDecoder.h"
#include "platform/Strings.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
QString text(const char* key)
{
    return Strings::localized(QLatin1String(key));
}
} // namespace

PICTAVO_REGISTER_EDITOR(HXImageFileImporter, ImageFileImporterEditor);

ImageFileImporterEditor::ImageFileImporterEditor(HXImageFileImporter& importer, QWidget* parent)
    : QWidget(parent), m_importer(&importer)
{
    auto* form = new QFormLayout(this);
    m_retrievalModePopup = new QComboBox(this);
    // The order is fixed: index 0 is the local file and 1 the URL. The index goes unchanged to
    // retrievalModeChanged(), and refreshViews() sets it by the same numbers.
    m_retrievalModePopup->addItems({text("RETRIEVAL_LOCAL_FILE"), text("RETRIEVAL_URL")});
    form->addRow(text("SOURCE_LABEL_RETRIEVAL"), m_retrievalModePopup);

    // The field has the whole width: paths and addresses are long.
    m_pathOrURLField = new QLineEdit(this);
    form->addRow(text("SOURCE_LABEL_PATH"), m_pathOrURLField);
    auto* statusRow = new QHBoxLayout;
    m_statusField = new QLabel(this);
    m_statusField->setWordWrap(true);
    m_browseButton = new QPushButton(text("SOURCE_LABEL_BROWSE"), this);
    m_testButton = new QPushButton(text("SOURCE_LABEL_TEST"), this);
    statusRow->addWidget(m_statusField, 1);
    statusRow->addWidget(m_browseButton);
    statusRow->addWidget(m_testButton);
    form->addRow(QString(), statusRow);

    m_localReceiverView = new GenericDragReceiverView(this);
    m_localReceiverView->setMinimumHeight(48);
    auto* dropLayout = new QVBoxLayout(m_localReceiverView);
    auto* dropLabel = new QLabel(text("SOURCE_DROP_HINT"), m_localReceiverView);
    dropLabel->setAlignment(Qt::AlignCenter);
    dropLabel->setEnabled(false);
    dropLayout->addWidget(dropLabel);
    // The editor itself is passed as the handler; the view's drags are answered in canHandleDrag()
    // and handleDrag().
    m_localReceiverView->setupForDragTypes({QStringLiteral("text/uri-list")}, this);
    form->addRow(QString(), m_localReceiverView);

    m_retryCountField = new QSpinBox(this);
    m_retryCountField->setRange(0, HXImageFileImporter::MaximumRetryCount);
    // Without keyboard tracking a number typed digit by digit arrives as one change when editing
    // ends, not as one for each digit.
    m_retryCountField->setKeyboardTracking(false);
    form->addRow(text("SOURCE_LABEL_RETRIES"), m_retryCountField);
    m_sizePopUp = new QComboBox(this);
    ImporterEditorParts::fillSizes(m_sizePopUp);
    form->addRow(text("SOURCE_LABEL_IMAGE_SIZE"), m_sizePopUp);
    m_scalingPopup = ImporterEditorParts::makeScalingPopUp(this);
    form->addRow(text("SOURCE_LABEL_SCALING"), m_scalingPopup);
    m_rotationPopUp = ImporterEditorParts::makeRotationPopUp(this);
    form->addRow(text("SOURCE_LABEL_ROTATION"), m_rotationPopUp);

    const auto sheet = ImporterEditorParts::makeCustomSizeSheet(this);
    // The sheet is made once and reused: sizeChosen() fills and opens it, and the two slots
    // connected below close it.
    m_customSizeWindow = sheet.dialog;
    m_customWidthField = sheet.width;
    m_customHeightField = sheet.height;
    QDialogButtonBox* buttons = sheet.buttons;
    connect(buttons, &QDialogButtonBox::accepted, this,
            &ImageFileImporterEditor::applyImageSizeChange);
    connect(buttons, &QDialogButtonBox::rejected, this,
            &ImageFileImporterEditor::cancelImageSizeChange);

    // Pending text is delivered before the mode changes, so it is taken under the mode in which it
    // was typed.
    connect(m_retrievalModePopup, &QComboBox::activated, this, [this](int index) {
        if (!m_importer) return;
        endEditing();
        m_importer->retrievalModeChanged(index);
        m_pathOrURLField->setFocus();
    });
    connect(m_pathOrURLField, &QLineEdit::editingFinished, this,
            &ImageFileImporterEditor::endEditing);
    connect(m_browseButton, &QPushButton::clicked, this, &ImageFileImporterEditor::doBrowse);
    connect(m_testButton, &QPushButton::clicked, this, &ImageFileImporterEditor::doTest);
    // valueChanged fires for changes made by code as well, so refreshViews() has to block this
    // box's signals while it sets the count.
    connect(m_retryCountField, &QSpinBox::valueChanged, this, [this](int count) {
        if (m_importer) m_importer->retryCountChanged(count);
    });
    connect(m_sizePopUp, &QComboBox::activated, this, &ImageFileImporterEditor::sizeChosen);
    // The index itself serves as the scaling mode, here and in refreshViews(), so the order of the
    // pop-up's entries must match the mode numbers.
    connect(m_scalingPopup, &QComboBox::activated, this, [this](int index) {
        if (m_importer) m_importer->imageScalingChanged(index);
    });
    // The rotation goes by the entry's data, the angle as a whole number, and not by its position.
    connect(m_rotationPopUp, &QComboBox::activated, this, [this] {
        if (m_importer)
            m_importer->imageRotationChanged(float(m_rotationPopUp->currentData().toInt()));
    });
    connect(&importer, &HXImporter::viewsNeedRefresh, this, &ImageFileImporterEditor::refreshViews);
    // A picture on an FTP server is chosen in the path chooser, files selectable.
    connect(&importer, &HXImageFileImporter::pathChooserRequested, this,
            [this](const QVariantMap& site, const QString& description) {
                // The callback captures this guarded copy and not the editor, so it can still run
                // after the editor has gone, and does nothing once the importer has.
                QPointer<HXImageFileImporter> importer = m_importer;
                if (!importer) return;
                PathChooserSheet::runPathChooserOnWindow(
                    window(), site, description, importer,
                    [importer](int code, const QString& path, const QString& server,
                               const QString& user, const QString& password) {
                        if (importer)
                            importer->pathChooserSheetComplete(code, path, server, user, password);
                    },
                    true);
            });
    connect(&importer, &HXImageFileImporter::focusPathFieldRequested, m_pathOrURLField,
            [this] { m_pathOrURLField->setFocus(); });
    // The editor never outlives the importer it edits.
    connect(&importer, &QObject::destroyed, this, &QObject::deleteLater);
    // Fills the widgets for the first time, as no signal has come from the importer yet.
    refreshViews();
}

void ImageFileImporterEditor::endEditing()
{
    // The editor is deleted only when control returns to the event loop, so a handler can still
    // run after the importer has gone. The modified flag is set by typing and not by setText(), so
    // leaving an untouched field sends nothing.
    if (!m_importer || !m_pathOrURLField->isModified()) return;
    // Cleared before the call: refreshViews() skips a modified field, so a refresh set off by the
    // new path could not show the importer's form of it otherwise.
    m_pathOrURLField->setModified(false);
    m_importer->imagePathChanged(m_pathOrURLField->text());
}

void ImageFileImporterEditor::doBrowse()
{
    if (!m_importer) return;
    endEditing();
    if (m_importer->retrievalMode() == HXImageFileImporter::URLMode) {
        // An ftp URL goes to the remote path chooser, which answers the importer.
        if (m_importer->browseRemote()) return;
        auto* alert = new QMessageBox(QMessageBox::Information, text("NO_URL_BROWSE_TITLE"),
                                      text("NO_URL_BROWSE_MSG"), QMessageBox::Ok, window());
        // Replaces Qt's own button label with the program's localized one.
        alert->button(QMessageBox::Ok)->setText(text("OK"));
        alert->setWindowModality(Qt::WindowModal);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->open();
        return;
    }
    const QString current = m_importer->filePath();
    auto* panel = new QFileDialog(window(), text("IMAGE_IMPORT_PROMPT"));
    panel->setFileMode(QFileDialog::ExistingFile);
    // All the pictures read first, then each format on its own.
    QStringList filters, patterns;
    const QMimeDatabase types;
    for (const QString& name : PictureDecoder::mimeTypes()) {
        const QMimeType type = types.mimeTypeForName(name);
        // A type unknown to the MIME database has no file patterns to offer and is left out.
        if (!type.isValid()) continue;
        filters << type.filterString();
        patterns << type.globPatterns();
    }
    // Added after the loop because it needs the patterns of all formats: PNG and GIF alone would
    // give "*.png *.gif". Standing first, it is also the filter the panel starts with.
    filters.prepend(text("IMAGE_IMPORT_ALL_PICTURES").arg(patterns.join(u' ')));
    panel->setNameFilters(filters);
    // With /a/b.png as the current file the panel opens in /a with b.png selected; without one it
    // opens in the home folder.
    panel->setDirectory(current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath());
    if (!current.isEmpty()) panel->selectFile(current);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<HXImageFileImporter> importer = m_importer;
    // Cancelling the panel emits no filesSelected, so the importer keeps its path.
    connect(panel, &QFileDialog::filesSelected, this, [importer](const QStringList& files) {
        if (importer && !files.isEmpty()) importer->filePathChanged(files.first());
    });
    panel->open();
}

void ImageFileImporterEditor::doTest()
{
    if (!m_importer) return;
    // Makes the test run on the text now in the field, not on the path stored before.
    endEditing();
    m_importer->doTest();
}

void ImageFileImporterEditor::sizeChosen()
{
    if (!m_importer) return;
    const QString title = m_sizePopUp->currentText();
    // The custom entry is recognised by its localized title, so it must be compared in the same
    // language that filled the list.
    if (title == Strings::localized(ImageSizes::CustomKey)) {
        // The importer supplies the size the sheet starts with, cut to whole numbers. Nothing is
        // applied until the sheet's buttons call applyImageSizeChange() or
        // cancelImageSizeChange().
        const QSizeF size = m_importer->beginCustomSize();
        m_customWidthField->setValue(int(size.width()));
        m_customHeightField->setValue(int(size.height()));
        m_customSizeWindow->open();
        return;
    }
    QSizeF size;
    // A title that names no size changes nothing, but the pop-up has already moved to it, so the
    // refresh puts the stored size back.
    if (ImageSizes::sizeForTitle(title, &size))
        m_importer->imageSizeChanged(size);
    else
        refreshViews();
}

void ImageFileImporterEditor::applyImageSizeChange()
{
    if (!m_importer) return;
    // A refused size leaves the sheet open with the numbers as typed, so they can be corrected.
    if (!m_importer->applyImageSizeChange(m_customWidthField->value(),
                                          m_customHeightField->value())) {
        Beep::beep();
        return;
    }
    m_customSizeWindow->close();
}

void ImageFileImporterEditor::cancelImageSizeChange()
{
    // The sheet closes even if the importer has gone; otherwise the importer is told that the
    // change begun in sizeChosen() is over.
    m_customSizeWindow->close();
    if (m_importer) m_importer->cancelImageSizeChange();
}

void ImageFileImporterEditor::refreshViews()
{
    if (!m_importer) return;
    // Setting the widgets must not look like a user's change. The retry count would otherwise be
    // sent straight back to the importer.
    const QSignalBlocker b1(m_retrievalModePopup), b2(m_retryCountField), b3(m_sizePopUp),
        b4(m_scalingPopup), b5(m_rotationPopUp);
    const bool urlMode = m_importer->retrievalMode() == HXImageFileImporter::URLMode;
    m_retrievalModePopup->setCurrentIndex(urlMode ? 1 : 0);
    m_testButton->setEnabled(true);
    // Text the user is still typing survives a refresh; the field is updated only once that text
    // has been delivered.
    if (!m_pathOrURLField->isModified()) {
        if (urlMode) {
            // An empty URL leaves the field empty so that the placeholder shows. Spaces stay
            // encoded, so a file named "a b.png" appears as a%20b.png.
            m_pathOrURLField->setText(m_importer->fileURL().isEmpty()
                                          ? QString()
                                          : m_importer->fileURL().toString(QUrl::EncodeSpaces));
            m_pathOrURLField->setPlaceholderText(text("URL_STR_EDIT"));
        } else {
            m_pathOrURLField->setText(m_importer->filePath());
            m_pathOrURLField->setPlaceholderText(text("PATH_NAME_EDIT2"));
        }
    }
    // Any verdict other than the two named here is shown as invalid.
    const int verdict = m_importer->verifySource();
    m_statusField->setText(text(verdict == HXImageFileImporter::ValidSource ? "VALID_IMAGE_SOURCE"
                                : verdict == HXImageFileImporter::WellFormedSource
                                    ? "WELL_FORMED_IMAGE_SOURCE"
                                    : "INVALID_IMAGE_SOURCE"));
    m_retryCountField->setValue(m_importer->retryCount());

    const QSizeF size = m_importer->imageSize();
    // The fraction is dropped before the lookup: 640.5 by 480 is shown under the title for 640 by
    // 480.
    const QString title = ImageSizes::titleForSize(QSizeF(int(size.width()), int(size.height())));
    int index = m_sizePopUp->findText(title);
    // In a list of 10 the new entry takes index 8, moving the separator to 9 and the custom item
    // to 10. It stays in the list, so the next refresh with this size finds it by title and adds
    // no second one.
    if (index < 0) {
        // Any other size: an item of its own, just before the separator and the custom item.
        index = qMax(0, m_sizePopUp->count() - 2);
        m_sizePopUp->insertItem(index, title);
    }
    m_sizePopUp->setCurrentIndex(index);
    m_scalingPopup->setCurrentIndex(m_importer->scalingMode());
    // Scaling is disabled only when both sides are 0; a size of 0 by 480 leaves it enabled.
    m_scalingPopup->setEnabled(!(size.width() == 0 && size.height() == 0));
    // The fraction of the angle is dropped, so 90.0 looks for 90. An angle that is not offered
    // shows the first entry.
    m_rotationPopUp->setCurrentIndex(
        qMax(0, m_rotationPopUp->findData(int(m_importer->rotationAngle()))));
}

bool ImageFileImporterEditor::canHandleDrag(const QMimeData* pasteboard)
{
    // The importer is asked first, so a drag it refuses leaves the user's typing and focus alone.
    if (!m_importer || !m_importer->canHandleDrag(pasteboard)) return false;
    // A drop ends any editing in progress.
    endEditing();
    // Losing the focus makes a field such as the retry count take over its typed value. The path
    // field has just been delivered and is no longer modified, so it is not sent twice.
    if (QWidget* focused = window()->focusWidget()) focused->clearFocus();
    return true;
}

void ImageFileImporterEditor::handleDrag(const QMimeData* pasteboard, const QPointF&,
                                         QWidget* fromView)
{
    // Only drops on this editor's own receiver view are passed on; one from another view is
    // ignored.
    if (m_importer && fromView == m_localReceiverView) m_importer->handleDrag(pasteboard);
}
