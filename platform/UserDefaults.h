#pragma once
// The user's settings (~/.config/pictavo/pictavo.conf) with the conversions
// callers expect: a stored number or "YES" reads as a boolean, a stored YES
// reads as the integer 1. Safe to use from any thread.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>

class QSettings;

class UserDefaults
{
public:
    // The settings of the running user, in the XDG configuration folder.
    static UserDefaults& standard();
    // Points standard() at another file (tests, a private profile).
    static void resetStandard(const QString& filePath = QString());
    static QString standardFilePath();

    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();

    bool contains(const QString& key) const;
    QVariant object(const QString& key) const;
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    void setObject(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Values answered for keys the user has not set.
    void registerDefaults(const QVariantMap& defaults);
    bool synchronize();

    QString filePath() const;

    // The conversions, for values from elsewhere.
    static bool toBool(const QVariant& value);
    static qint64 toInteger(const QVariant& value);

private:
    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};
