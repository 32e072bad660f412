#pragma once
// Passwords of graphic objects' addresses, kept in the keyring so they survive
// a restart and never reach the document file.

#include "overlay/ImageFetcher.h"

#include <QHash>
#include <mutex>

class KeyringURLPasswordStore : public URLPasswordStore
{
public:
    static inline const QString Service = QStringLiteral("pictavo-url");

    QString password(const QString& server, const QString& user) const override;
    void setPassword(const QString& server, const QString& user, const QString& password) override;

private:
    mutable std::mutex m_mutex;
    mutable QHash<QString, QString> m_cache; // read once per entry and run
};
