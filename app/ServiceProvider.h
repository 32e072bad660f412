#pragma once
// The program's objects on the session bus: the Services command, which
// answers a freshly captured picture as TIFF, and the activation of the
// running instance by a later start.

#include <QByteArray>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

class CamDocument;

class ServiceProvider : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.norvanelabs.pictavo.Services")
public:
    using QObject::QObject;

    // The current capture document, else the first open one, else none.
    static CamDocument* findTargetDocument();
    // The picture as TIFF; empty with `error` set when there is none.
    static QByteArray captureImage(QString* error);

public slots:
    QByteArray captureImageService();
};

class ApplicationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.norvanelabs.pictavo.Application")
public:
    using QObject::QObject;

public slots:
    // A later start hands over its files (none: the program is reopened).
    void Open(const QStringList& files);
};
