/*
 * Adds an anonymous-login box and an EPSV switch to the shared site editor, passing clicks to the
 * deliverer and reading their state back on each refresh.
 */
#include "delivery/ui/QRMFTPDelivererEditor.h"

#include "pipeline/ui/EditorRegistry.h"

#include "delivery/QRMFTPDeliverer.h"
#include "platform/Strings.h"
#include "ui_QRMFTPDelivererOptions.h"

#include <QLayout>

QRMFTPDelivererEditor::QRMFTPDelivererEditor(QRMFTPDeliverer& deliverer, QWidget* parent)
    : SiteDelivererEditor(deliverer, parent), m_deliverer(deliverer),
      m_optionsUi(std::make_unique<Ui::QRMFTPDelivererOptions>())
{
    auto* options = new QWidget(siteOptionsContainer());
    m_optionsUi->setupUi(options);
    siteOptionsContainer()->layout()->addWidget(options);
    m_optionsUi->anonymousCheckbox->setText(Strings::localized(QStringLiteral("FTP_ANONYMOUS")));
    m_optionsUi->useEPSVSwitch->setText(Strings::localized(QStringLiteral("FTP_USE_EPSV")));
    // clicked comes from the user's action only, so setChecked in refreshSiteOptions does not
    // report back to the deliverer.
    connect(m_optionsUi->anonymousCheckbox, &QCheckBox::clicked, this,
            [this](bool on) { m_deliverer.anonymousClick(on); });
    connect(m_optionsUi->useEPSVSwitch, &QCheckBox::clicked, this,
            [this](bool on) { m_deliverer.useEPSVClick(on); });
    // Has to run here: during the base constructor the overrides below are not yet in effect and
    // m_optionsUi does not exist.
    refreshViews();
}

QRMFTPDelivererEditor::~QRMFTPDelivererEditor() = default;

void QRMFTPDelivererEditor::refreshSiteOptions()
{
    m_optionsUi->anonymousCheckbox->setChecked(m_deliverer.anonymousState());
    m_optionsUi->useEPSVSwitch->setChecked(m_deliverer.useEPSVState());
}

void QRMFTPDelivererEditor::applySiteOptions()
{
    m_deliverer.setAnonymousState(m_optionsUi->anonymousCheckbox->isChecked());
}

bool QRMFTPDelivererEditor::credentialsEditable() const
{
    // Asks the deliverer, not the check box, because the base refreshViews calls this before
    // refreshSiteOptions has updated the box.
    return !m_deliverer.anonymousState();
}

PICTAVO_REGISTER_EDITOR(QRMFTPDeliverer, QRMFTPDelivererEditor);
