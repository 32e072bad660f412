#pragma once
// The Services command on the session bus: it answers a freshly captured
// picture as TIFF.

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
