#pragma once
// The SFTP deliverer as far as the destination stage needs it: its display name
// and the base class's answers (it refuses every file).

#include "pipeline/HXDeliverer.h"

class SFTPDeliverer : public HXDeliverer
{
    Q_OBJECT
public:
    SFTPDeliverer();
    ~SFTPDeliverer() override;

    QString displayName() const override;
    std::shared_ptr<HXDeliverer> copy() const override;
};
