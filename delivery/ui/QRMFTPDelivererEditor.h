#pragma once
// The FTP deliverer's editor: the shared site editor with anonymous login,
// which locks the user and password fields, and the EPSV switch.

#include "delivery/ui/SiteDelivererEditor.h"

class QRMFTPDeliverer;
namespace Ui {
class QRMFTPDelivererOptions;
}

class QRMFTPDelivererEditor : public SiteDelivererEditor
{
    Q_OBJECT
public:
    QRMFTPDelivererEditor(QRMFTPDeliverer& deliverer, QWidget* parent = nullptr);
    ~QRMFTPDelivererEditor() override;

    Ui::QRMFTPDelivererOptions& optionsUi() const { return *m_optionsUi; }

protected:
    void refreshSiteOptions() override;
    void applySiteOptions() override;
    bool credentialsEditable() const override;

private:
    QRMFTPDeliverer& m_deliverer;
    std::unique_ptr<Ui::QRMFTPDelivererOptions> m_optionsUi;
};
