/*
 * Puts the SSH protocol choice and browse failures into the shared site editor, and supplies the
 * question about a server's host key. The two parts are independent: the question is installed at
 * program start and needs no editor, only a deliverer. The answer comes back later through
 * answerHostKeyQuestion, since the sheet does not block.
 */
#include "delivery/ui/SFTPDelivererEditor.h"

#include "pipeline/ui/EditorRegistry.h"

#include "delivery/SFTPDeliverer.h"
#include "pipeline/CamDocument.h"
#include "platform/Strings.h"
#include "platform/ui/DocumentUI.h"
#include "ui_SFTPDelivererOptions.h"
#include "ui_SiteDelivererEditor.h"

#include <QButtonGroup>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// Null when the deliverer has no document or the document's controller is not a widget; the
// question then has no parent window.
QWidget* windowOf(const SFTPDeliverer& deliverer)
{
    const CamDocument* document = deliverer.document();
    return document ? dynamic_cast<QWidget*>(document->mainController()) : nullptr;
}

// Asks without blocking; refusing is the default, and the sheet goes away
// when the session stops waiting for the answer.
void askAboutHostKey(SFTPDeliverer& deliverer, const SFTPDeliverer::HostKeyQuestion& question)
{
    QWidget* window = windowOf(deliverer);
    auto* box = new QMessageBox(QMessageBox::Warning, question.title, question.title,
                                QMessageBox::NoButton, window);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(question.message);
    QPushButton* no = box->addButton(text("NO"), QMessageBox::RejectRole);
    QPushButton* yes = box->addButton(text("YES"), QMessageBox::AcceptRole);
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    box->setObjectName(QStringLiteral("sshHostKeyQuestion"));
    // The deliverer may be destroyed while the sheet is open; the pointer then turns null and the
    // answer is dropped.
    QPointer<SFTPDeliverer> alive(&deliverer);
    QPointer<QMessageBox> open(box);
    // With the box as context, the connection ends with the box. The visibility test keeps a sheet
    // that is already closed from being rejected again.
    QObject::connect(&deliverer, &SFTPDeliverer::hostKeyQuestionClosed, box, [open] {
        if (open && open->isVisible()) open->reject();
    });
    // Only a click on Yes counts as consent. After the reject() above no button was clicked, so
    // the comparison is false and the key is refused.
    DocumentUI::runSheet(window, box, [alive, yes](QDialog* dialog, int) {
        if (alive)
            alive->answerHostKeyQuestion(static_cast<QMessageBox*>(dialog)->clickedButton() == yes);
    });
}

// Runs during static initialisation, before main. The order between source files is not fixed
// there, so setHostKeyPresenter must not rely on another file's static objects.
const bool g_hostKeyQuestionInstalled = [] {
    SFTPDeliverer::setHostKeyPresenter(&askAboutHostKey);
    return true;
}();

} // namespace

SFTPDelivererEditor::SFTPDelivererEditor(SFTPDeliverer& deliverer, QWidget* parent)
    : SiteDelivererEditor(deliverer, parent), m_deliverer(deliverer),
      m_optionsUi(std::make_unique<Ui::SFTPDelivererOptions>()),
      m_sshProtocolMatrix(new QButtonGroup(this))
{
    auto* options = new QWidget(siteOptionsContainer());
    m_optionsUi->setupUi(options);
    siteOptionsContainer()->layout()->addWidget(options);
    m_optionsUi->protocolTitle->setText(text("SFTP_PROTOCOL_TITLE"));
    m_optionsUi->protocolAutomatic->setText(text("SFTP_PROTOCOL_AUTOMATIC"));
    m_optionsUi->protocolSSH1->setText(text("SFTP_PROTOCOL_SSH1"));
    // Shown for documents that chose it, never offered: OpenSSH has no SSH-1.
    m_optionsUi->protocolSSH1->setEnabled(false);
    m_optionsUi->protocolSSH1->setToolTip(text("SFTP_PROTOCOL_SSH1_GONE"));
    // The tags become the button ids that idClicked, button() and checkedId() work with.
    m_sshProtocolMatrix->addButton(m_optionsUi->protocolAutomatic, ProtocolAutomatic);
    m_sshProtocolMatrix->addButton(m_optionsUi->protocolSSH1, ProtocolSSH1);
    connect(m_sshProtocolMatrix, &QButtonGroup::idClicked, this,
            [this](int tag) { m_deliverer.sshProtocolChanged(tag); });
    connect(&deliverer, &SFTPDeliverer::browseFailed, this,
            [this](const QString& title, const QString& message) {
                DocumentUI::showAlert(window(), title, message);
            });
    refreshViews();
}

SFTPDelivererEditor::~SFTPDelivererEditor() = default;

void SFTPDelivererEditor::refreshSiteOptions()
{
    // Zero stands for automatic; every other stored version checks the SSH-1 cell. A disabled
    // button can still be checked from code.
    const int tag = m_deliverer.sshProtocolVersion() == 0 ? ProtocolAutomatic : ProtocolSSH1;
    if (QAbstractButton* cell = m_sshProtocolMatrix->button(tag)) cell->setChecked(true);
    // The base class connects the Browse button but leaves its enabled state alone, so it is
    // brought up to date here.
    ui().browseButton->setEnabled(m_deliverer.isBrowseEnabled());
}

void SFTPDelivererEditor::applySiteOptions()
{
    // With no cell checked this is -1, which also leaves the stored version untouched.
    const int tag = m_sshProtocolMatrix->checkedId();
    // The stored choice of an older document stays as it was.
    if (tag == ProtocolAutomatic) m_deliverer.setSshProtocolVersion(0);
}

PICTAVO_REGISTER_EDITOR(SFTPDeliverer, SFTPDelivererEditor);
