/*
 * Hosts a caller's view in a dialog sized to fit it and reports the result to a delegate. The view
 * and delegate must be set before runSheet(), which lays out the view, asks the delegate for its
 * options, opens the document's modal session and shows the sheet. OK, Cancel and reject() all
 * lead to finishSheet(), which closes the dialog, tells the delegate and then ends the session.
 */
#include "platform/ui/GenericSetupSheet.h"

#include "platform/UndoManager.h"
#include "platform/ui/DocumentWindow.h"
#include "ui_GenericSetupSheet.h"

#include <QKeySequence>
#include <QShortcut>

GenericSetupSheet* GenericSetupSheet::runGenericSheetOnWindow(QWidget* window, QWidget* view,
                                                              GenericSetupSheetDelegate* delegate)
{
    auto* sheet = new GenericSetupSheet(window);
    sheet->setContainedView(view);
    sheet->setDelegate(delegate);
    sheet->runSheet();
    return sheet;
}

GenericSetupSheet::GenericSetupSheet(QWidget* window)
    : QDialog(window ? window->window() : nullptr), m_ui(std::make_unique<Ui::GenericSetupSheet>())
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    connect(m_ui->_okButton, &QPushButton::clicked, this, &GenericSetupSheet::doOKButton);
    connect(m_ui->_cancelButton, &QPushButton::clicked, this, &GenericSetupSheet::doCancelButton);
    // The manager is looked up at each activation, so the shortcuts do nothing while there is no
    // delegate or it has no undo manager.
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    connect(undo, &QShortcut::activated, this, [this] {
        if (UndoManager* manager = windowWillReturnUndoManager()) manager->undo();
    });
    auto* redo = new QShortcut(QKeySequence::Redo, this);
    connect(redo, &QShortcut::activated, this, [this] {
        if (UndoManager* manager = windowWillReturnUndoManager()) manager->redo();
    });
}

GenericSetupSheet::~GenericSetupSheet()
{
    // A sheet deleted with its window still ends the document's modal session.
    if (m_inModalSession)
        if (auto* window = qobject_cast<DocumentWindow*>(parentWidget())) window->endSheetSession();
}

GenericContainerView* GenericSetupSheet::viewContainer() const
{
    return m_ui->_viewContainer;
}

void GenericSetupSheet::runSheet()
{
    // The parent is already the top-level window, so that window is tested for the delegate
    // interface, not the widget the caller passed.
    if (!m_delegate && parentWidget())
        m_delegate = dynamic_cast<GenericSetupSheetDelegate*>(parentWidget());
    GenericContainerView* container = m_ui->_viewContainer;
    if (m_containedView) {
        const QSize containerSize = container->minimumSize();
        // The dialog and container change by the same difference. With a container minimum of
        // 200x100, a 300x150 view and padding 10, dw is 100 + 20 = 120 and dh is 50 + 20 = 70, so
        // the container's minimum becomes 320x170.
        int dw = m_containedView->width() - containerSize.width();
        int dh = m_containedView->height() - containerSize.height();
        const int padding = m_delegate ? m_delegate->genericSheetPadding() : 0;
        dw += 2 * padding;
        dh += 2 * padding;
        m_containedView->setParent(container);
        m_containedView->move(padding, padding);
        if (dw != 0 || dh != 0) {
            container->setMinimumSize(containerSize + QSize(dw, dh));
            resize(size() + QSize(dw, dh));
        }
        // Changing a widget's parent hides it, so it has to be shown again.
        m_containedView->show();
    }
    showHideCancelButton(m_delegate ? m_delegate->genericSheetShouldShowCancel() : true);
    if (m_delegate) {
        m_delegate->genericSheetSetReference(this);
        container->setUndoManager(m_delegate->genericSheetUndoManager());
    }
    if (auto* window = qobject_cast<DocumentWindow*>(parentWidget())) {
        window->beginSheetSession();
        m_inModalSession = true;
    }
    setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    open();
}

void GenericSetupSheet::setOKEnabled(bool enabled)
{
    m_ui->_okButton->setEnabled(enabled);
}

void GenericSetupSheet::setCancelEnabled(bool enabled)
{
    m_ui->_cancelButton->setEnabled(enabled);
}

bool GenericSetupSheet::cancelButtonShown() const
{
    // isHidden() is used because isVisible() would be false for the button until the dialog itself
    // is on screen, and runSheet() asks before that.
    return !m_ui->_cancelButton->isHidden();
}

void GenericSetupSheet::showHideCancelButton(bool show)
{
    if (show == cancelButtonShown()) return;
    m_ui->_cancelButton->setVisible(show);
}

void GenericSetupSheet::doOKButton()
{
    // Commits the field being typed in.
    if (QWidget* focus = focusWidget()) focus->clearFocus();
    finishSheet(1);
}

void GenericSetupSheet::doCancelButton()
{
    // Leaving the field must not commit what was typed.
    if (QWidget* focus = focusWidget()) {
        const QSignalBlocker blocker(focus);
        focus->clearFocus();
    }
    finishSheet(0);
}

void GenericSetupSheet::reject()
{
    doCancelButton();
}

void GenericSetupSheet::finishSheet(int returnCode)
{
    // Only the first ending counts, so the delegate gets one result even if closing leads back
    // here.
    if (m_ended) return;
    m_ended = true;
    done(returnCode);
    // The sheet still exists here, since delete-on-close defers the deletion to the event loop.
    // The delegate runs before the session ends, so its work still falls within the document's
    // modal session.
    if (m_delegate) m_delegate->setupSheetComplete(returnCode);
    if (m_inModalSession) {
        // Cleared first so that the destructor does not end the same session again.
        m_inModalSession = false;
        if (auto* window = qobject_cast<DocumentWindow*>(parentWidget())) window->endSheetSession();
    }
}

UndoManager* GenericSetupSheet::windowWillReturnUndoManager() const
{
    return m_delegate ? m_delegate->genericSheetUndoManager() : nullptr;
}
