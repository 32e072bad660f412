#pragma once
// The SFTP deliverer's editor: the shared site editor with the SSH protocol
// choice, whose SSH-1 cell stays disabled (OpenSSH no longer has it). Browse
// connects first; a failed connection is shown as a sheet on the window.
// This file also installs the program's host-key question: a sheet on the
// document's window with host, key type and fingerprint, refusing by default.

#include "delivery/ui/SiteDelivererEditor.h"

class QButtonGroup;
class SFTPDeliverer;
namespace Ui {
class SFTPDelivererOptions;
}

class SFTPDelivererEditor : public SiteDelivererEditor
{
    Q_OBJECT
public:
    // Tags of the protocol cells.
    enum ProtocolTag
    {
        ProtocolAutomatic = 0,
        ProtocolSSH1 = 1
    };

    SFTPDelivererEditor(SFTPDeliverer& deliverer, QWidget* parent = nullptr);
    ~SFTPDelivererEditor() override;

    Ui::SFTPDelivererOptions& optionsUi() const { return *m_optionsUi; }
    QButtonGroup& sshProtocolMatrix() const { return *m_sshProtocolMatrix; }

protected:
    void refreshSiteOptions() override;
    void applySiteOptions() override;

private:
    SFTPDeliverer& m_deliverer;
    std::unique_ptr<Ui::SFTPDelivererOptions> m_optionsUi;
    QButtonGroup* m_sshProtocolMatrix;
};
