#pragma once
// The SFTP deliverer as far as the destination stage needs it: its display
// name, and a refusal of every file and test that says delivery over SFTP
// cannot be done yet (its editor says so too).

#include "pipeline/HXDeliverer.h"

class SFTPDeliverer : public HXDeliverer
{
    Q_OBJECT
public:
    // Every request: SFTP delivery is not built yet.
    static constexpr qint32 NotAvailableError = -1000;

    SFTPDeliverer();
    ~SFTPDeliverer() override;

    QString displayName() const override;
    std::shared_ptr<HXDeliverer> copy() const override;
    bool transferFile(const QString& path, const QString& to, bool permuteName,
                      bool waitForCompletion) override;
    bool transferTest() override;
    QString messageForError(qint32 code) const override;
};
