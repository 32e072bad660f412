/*
 * Shows and edits the destination folder of one LocalFileDeliverer, which holds the path itself;
 * the widget keeps no copy. Typing, browsing in a visible window and dropping a folder all hand
 * the new path to the deliverer's filePathChanged, while applyViews writes the field straight
 * through setFilePath. The deliverer answers through its signals: viewsNeedRefresh makes the
 * widgets read the deliverer again, and viewsNeedApply pushes the widgets' contents into it. The
 * numbering controls are a nested PermutationEditor that is refreshed and applied along with the
 * path.
 */
#include "delivery/ui/LocalFileDelivererEditor.h"

#include "pipeline/ui/EditorRegistry.h"

#include "delivery/LocalFileDeliverer.h"
#include "delivery/ui/PermutationEditor.h"
#include "platform/Strings.h"
#include "ui_LocalFileDelivererEditor.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace {

// The hint is put in the path field as real text, not as a Qt placeholder, so each reader of the
// field has to compare against it before taking the text for a path.
QString placeholder()
{
    return Strings::localized(QStringLiteral("LOCAL_FILE_PATH_HINT"));
}

// Only the first URL counts: a drop of several items is judged by that one alone. An empty string
// stands for no URL at all as well as for a first URL that is not local.
QString firstLocalFile(const QMimeData& data)
{
    if (!data.hasUrls() || data.urls().isEmpty()) return QString();
    const QUrl url = data.urls().first();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

} // namespace

LocalFileDelivererEditor::LocalFileDelivererEditor(LocalFileDeliverer& deliverer, QWidget* parent)
    : QWidget(parent), m_deliverer(deliverer),
      m_ui(std::make_unique<Ui::LocalFileDelivererEditor>())
{
    m_ui->setupUi(this);
    m_ui->pathTitle->setText(Strings::localized(QStringLiteral("LOCAL_FILE_FOLDER")));
    m_ui->browseButton->setText(Strings::localized(QStringLiteral("LOCAL_FILE_BROWSE")));
    m_permutationEditor = new PermutationEditor(deliverer, m_ui->permutationContainer);
    m_ui->permutationContainer->layout()->addWidget(m_permutationEditor);
    // The receiver view is a plain widget of the form, so its drag events are caught in
    // eventFilter instead of in a subclass.
    m_ui->localReceiverView->installEventFilter(this);

    connect(m_ui->pathField, &QLineEdit::editingFinished, this,
            &LocalFileDelivererEditor::destinationPathChanged);
    connect(m_ui->browseButton, &QPushButton::clicked, this, &LocalFileDelivererEditor::doBrowse);
    connect(&deliverer, &HXDeliverer::viewsNeedRefresh, this,
            &LocalFileDelivererEditor::refreshViews);
    connect(&deliverer, &HXDeliverer::viewsNeedApply, this, &LocalFileDelivererEditor::applyViews);
    // The editor never outlives the deliverer it edits.
    connect(&deliverer, &QObject::destroyed, this, &QObject::deleteLater);
    refreshViews();
}

LocalFileDelivererEditor::~LocalFileDelivererEditor() = default;

void LocalFileDelivererEditor::refreshViews()
{
    const QString path = m_deliverer.filePath();
    // An empty path shows the hint; destinationPathChanged and applyViews skip that text, so it
    // never reaches the deliverer as a folder.
    m_ui->pathField->setText(path.isEmpty() ? placeholder() : path);
    // The test may adopt the path of a renamed folder.
    const int valid = m_deliverer.verifyDestination();
    // 1 is valid, 0 is invalid, and whatever else verifyDestination returns shows as unknown.
    m_ui->statusField->setText(
        Strings::localized(valid == 1   ? QStringLiteral("VALID_IMAGE_DESTINATION")
                           : valid == 0 ? QStringLiteral("INVALID_IMAGE_DESTINATION")
                                        : QStringLiteral("UNKNOWN")));
    // The field was filled before the check ran, so it is filled again if the check changed the
    // deliverer's path.
    if (m_deliverer.filePath() != path) m_ui->pathField->setText(m_deliverer.filePath());
    m_permutationEditor->refreshViews(m_ui->pathField);
}

void LocalFileDelivererEditor::applyViews()
{
    const QString text = m_ui->pathField->text();
    // Runs without the undo step of destinationPathChanged, since setFilePath is called in place
    // of filePathChanged.
    if (text != placeholder()) m_deliverer.setFilePath(HXDeliverer::expandTilde(text));
    m_permutationEditor->applyViews();
}

void LocalFileDelivererEditor::destinationPathChanged()
{
    const QString text = m_ui->pathField->text();
    if (text == placeholder()) return;
    m_deliverer.filePathChanged(HXDeliverer::expandTilde(text));
}

void LocalFileDelivererEditor::doBrowse()
{
    auto* dialog = new QFileDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept,
                         Strings::localized(QStringLiteral("LOCAL_FILE_PROMPT")));
    dialog->setDirectory(m_deliverer.filePath());
    if (!isVisible()) {
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            m_deliverer.setFilePath(dialog->selectedFiles().first());
        return;
    }
    window()->raise();
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once, so the choice arrives here later; with this as the connection's
    // context, nothing is called once the editor is gone.
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { m_deliverer.filePathChanged(path); });
    dialog->open();
}

// Asked on drag enter and again on drop, so the folder must still exist when the button is
// released. Accepting has a side effect: it takes the focus from a widget in this window.
bool LocalFileDelivererEditor::canHandleDrag(const QMimeData& data)
{
    const QString path = firstLocalFile(data);
    if (path.isEmpty() || !QFileInfo(path).isDir()) return false;
    // A line edit that loses focus finishes its editing, so a path still being typed is dealt with
    // before the dropped one is set and cannot replace it afterwards.
    if (QWidget* focus = QApplication::focusWidget(); focus && window()->isAncestorOf(focus))
        focus->clearFocus();
    return true;
}

void LocalFileDelivererEditor::handleDrag(const QMimeData& data, QWidget* view)
{
    const QString path = firstLocalFile(data);
    // Does not test for a folder itself; eventFilter calls canHandleDrag first.
    if (!path.isEmpty() && view == m_ui->localReceiverView) m_deliverer.filePathChanged(path);
}

bool LocalFileDelivererEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->localReceiverView) {
        if (event->type() == QEvent::DragEnter) {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            if (drag->mimeData() && canHandleDrag(*drag->mimeData()))
                drag->acceptProposedAction();
            else
                drag->ignore();
            // Returning true ends the event here for accepted and ignored drags alike, so the
            // view's own handling does not change the answer.
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (drop->mimeData() && canHandleDrag(*drop->mimeData())) {
                handleDrag(*drop->mimeData(), m_ui->localReceiverView);
                drop->acceptProposedAction();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

PICTAVO_REGISTER_EDITOR(LocalFileDeliverer, LocalFileDelivererEditor);
