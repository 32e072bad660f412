/*
 * Lets the user change one segment's value in an editor that fits its data class. An editor is
 * created without a parent, copies the segment's value into its controls and hands itself to a
 * sheet, which later reports a return code. Only then, and only on acceptance, is the value
 * written to the segment. Images take another path: a file chooser owns the editor, and the chosen
 * file is applied at once.
 */
#include "webpages/ui/WebSegmentEditors.h"

#include "platform/Beep.h"
#include "platform/Strings.h"
#include "ui_WebSegmentColorEditor.h"
#include "ui_WebSegmentGenericEditor.h"
#include "ui_WebSegmentNumberEditor.h"
#include "ui_WebSegmentTextEditor.h"
#include "webpages/SegmentEditing.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>

namespace WebSegmentEditors {

// The editors are created here and not kept: each passes itself to its sheet or dialog in
// runOnWindow, so that call must follow the construction. A data class other than these four gets
// the generic sheet, and a null segment opens nothing.
void editOnWindow(const SegmentPtr& segment, const TemplatePtr& webTemplate, QWidget* window)
{
    if (!segment) return;
    const QString kind = segment->dataClass();
    if (kind == SegmentClass::Text)
        (new WebSegmentTextEditor(segment))->runOnWindow(window);
    else if (kind == SegmentClass::Color)
        (new WebSegmentColorEditor(segment))->runOnWindow(window);
    else if (kind == SegmentClass::Number)
        (new WebSegmentNumberEditor(segment))->runOnWindow(window);
    else if (kind == SegmentClass::Image)
        (new WebSegmentImageEditor(segment, webTemplate))->runOnWindow(window);
    else
        (new WebSegmentGenericEditor())->runOnWindow(window);
}

} // namespace WebSegmentEditors

// The sheet owns the editor's view, here the editor itself, and deletes it with itself.

WebSegmentTextEditor::WebSegmentTextEditor(SegmentPtr segment)
    : m_ui(std::make_unique<Ui::WebSegmentTextEditor>()), m_mySegment(std::move(segment))
{
    m_ui->setupUi(this);
    m_ui->_editorTextView->setPlainText(m_mySegment->value());
    // With everything selected, the first key typed replaces the old text.
    m_ui->_editorTextView->selectAll();
    m_ui->_editorEncodeSwitch->setChecked(m_mySegment->encodeEntities());
}

WebSegmentTextEditor::~WebSegmentTextEditor() = default;

void WebSegmentTextEditor::runOnWindow(QWidget* window)
{
    // The editor is passed twice, as the view to show and as the delegate told of the result.
    GenericSetupSheet::runGenericSheetOnWindow(window, this, this);
    m_ui->_editorTextView->setFocus();
}

void WebSegmentTextEditor::setupSheetComplete(int returnCode)
{
    // 1 is the code for acceptance; with any other the segment keeps its value and its encoding
    // switch.
    if (returnCode != 1) return;
    SegmentEditing::applyText(*m_mySegment, m_ui->_editorTextView->toPlainText(),
                              m_ui->_editorEncodeSwitch->isChecked());
}

WebSegmentNumberEditor::WebSegmentNumberEditor(SegmentPtr segment)
    : m_ui(std::make_unique<Ui::WebSegmentNumberEditor>()), m_mySegment(std::move(segment))
{
    m_ui->setupUi(this);
    m_ui->_editPrompt->setText(m_mySegment->name());
    // The value is shown as the text it is stored as, and the field's text goes back unparsed to
    // applyNumber.
    m_ui->_editNumberField->setText(m_mySegment->value());
}

WebSegmentNumberEditor::~WebSegmentNumberEditor() = default;

void WebSegmentNumberEditor::runOnWindow(QWidget* window)
{
    GenericSetupSheet::runGenericSheetOnWindow(window, this, this);
    m_ui->_editNumberField->setFocus();
    m_ui->_editNumberField->selectAll();
}

void WebSegmentNumberEditor::setupSheetComplete(int returnCode)
{
    if (returnCode == 1) SegmentEditing::applyNumber(*m_mySegment, m_ui->_editNumberField->text());
}

WebSegmentColorEditor::WebSegmentColorEditor(SegmentPtr segment)
    : m_ui(std::make_unique<Ui::WebSegmentColorEditor>()), m_mySegment(std::move(segment))
{
    m_ui->setupUi(this);
    m_ui->_editPrompt->setText(m_mySegment->name());
    setColor(SegmentEditing::colorFromValue(m_mySegment->value()));
    connect(m_ui->_editColorWell, &QPushButton::clicked, this, &WebSegmentColorEditor::chooseColor);
}

WebSegmentColorEditor::~WebSegmentColorEditor() = default;

// Called for the segment's stored colour at the start and for each colour picked later. It changes
// only the pending colour and its swatch; the segment is written when the sheet is accepted.
void WebSegmentColorEditor::setColor(const QColor& color)
{
    m_color = color;
    QPixmap swatch(QSize(56, 16));
    swatch.fill(color);
    m_ui->_editColorWell->setIcon(QIcon(swatch));
    // Without this the button would scale the 56 by 16 swatch to the style's default icon size.
    m_ui->_editColorWell->setIconSize(swatch.size());
}

// The dialog opens without blocking and sends colorSelected only when it is accepted, so
// cancelling keeps the pending colour. As a child of the editor it can't outlive it.
void WebSegmentColorEditor::chooseColor()
{
    auto* dialog = new QColorDialog(m_color, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QColorDialog::colorSelected, this, &WebSegmentColorEditor::setColor);
    dialog->open();
}

void WebSegmentColorEditor::runOnWindow(QWidget* window)
{
    GenericSetupSheet::runGenericSheetOnWindow(window, this, this);
}

void WebSegmentColorEditor::setupSheetComplete(int returnCode)
{
    if (returnCode == 1) SegmentEditing::applyColor(*m_mySegment, m_color);
}

WebSegmentImageEditor::WebSegmentImageEditor(SegmentPtr segment, TemplatePtr webTemplate)
    : m_mySegment(std::move(segment)), m_template(std::move(webTemplate))
{
}

// Builds the filter from the formats Qt can read here: png and gif would give "*.png *.gif", put
// into the localized filter text.
void WebSegmentImageEditor::runOnWindow(QWidget* window)
{
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    auto* dialog = new QFileDialog(window, Strings::localized(QStringLiteral("EDIT_IMAGE_TITLE")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(Strings::localized(QStringLiteral("EDIT_IMAGE_FILTER"))
                              .arg(patterns.join(QLatin1Char(' '))));
    dialog->setWindowModality(Qt::WindowModal);
    // The chooser now owns the editor and deletes itself on closing, so the editor goes too,
    // whether a file was chosen or not.
    setParent(dialog);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, window](const QString& path) { fileChosen(path, window); });
    // This returns at once; the choice arrives later through fileSelected, which a cancelled
    // dialog doesn't send.
    dialog->open();
}

// Tries to apply the file to the segment, and on success there is nothing more to do. Otherwise
// the alert names the file without its folder and gives the error applyImageFile filled in.
void WebSegmentImageEditor::fileChosen(const QString& path, QWidget* window)
{
    QString error;
    if (SegmentEditing::applyImageFile(*m_mySegment, m_template.get(), path, &error)) return;
    Beep::beep();
    // The alert's parent is the window, not the chooser, which is about to delete itself and would
    // take the alert along. Both texts go into one arg call, so a "%2" within a file name isn't
    // mistaken for the error's place.
    auto* alert = new QMessageBox(QMessageBox::Warning,
                                  Strings::localized(QStringLiteral("EDIT_IMAGE_UNREADABLE_TITLE")),
                                  Strings::localized(QStringLiteral("EDIT_IMAGE_UNREADABLE_MSG"))
                                      .arg(QFileInfo(path).fileName(), error),
                                  QMessageBox::Ok, window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

// Takes no segment, since this sheet only informs: its completion does nothing and it has no
// cancel button.
WebSegmentGenericEditor::WebSegmentGenericEditor()
    : m_ui(std::make_unique<Ui::WebSegmentGenericEditor>())
{
    m_ui->setupUi(this);
}

WebSegmentGenericEditor::~WebSegmentGenericEditor() = default;

void WebSegmentGenericEditor::runOnWindow(QWidget* window)
{
    GenericSetupSheet::runGenericSheetOnWindow(window, this, this);
}
