#pragma once
// A composer and a deliverer that do what a test tells them and write down
// what the destination stage asked of them, for upload-run tests; and the
// completions a document announces.

#include "pipeline/CamDocument.h"
#include "pipeline/HXComposer.h"
#include "pipeline/HXDeliverer.h"
#include "platform/NotificationCenter.h"

#include <QImage>
#include <QStringList>
#include <QTimer>
#include <functional>

// Hands back the files it is given; a failure code makes the encode fail.
class RecordingComposer : public HXComposer
{
public:
    QStringList files;
    bool deliver = true;
    bool permute = true;
    qint32 failCode = 0;
    QStringList* events = nullptr;
    std::function<void()> onCompose;

    std::optional<QStringList> composeImage(const QImage&) override
    {
        note(QStringLiteral("compose"));
        if (onCompose) onCompose();
        if (failCode != 0) {
            setLastError(failCode);
            return std::nullopt;
        }
        return files;
    }
    bool shouldPermute() const override { return permute; }
    bool shouldDeliver() const override
    {
        note(QStringLiteral("should-deliver"));
        return deliver;
    }
    void prepareForUpload() override { note(QStringLiteral("prepare")); }
    QString displayName() const override { return QStringLiteral("Recording composer"); }
    std::shared_ptr<HXComposer> copy() const override { return nullptr; }

private:
    void note(const QString& what) const
    {
        if (events) events->append(what);
    }
};

// Outcomes, one per handed file in order (then "ok"): "ok" and "fail" (code 5)
// are reported from the event loop; "sync" reports code -43 before answering
// NO; "refuse" answers NO with no report and no code; "refuse7" the same with code 7.
class RecordingDeliverer : public HXDeliverer
{
public:
    explicit RecordingDeliverer(QString name) : m_name(std::move(name)) {}

    QStringList outcomes;
    QStringList* events = nullptr;
    // Runs just before a file is reported from the event loop.
    std::function<void(const QString& path)> beforeReport;
    int shutdownCount = 0;
    int abortCount = 0;

    QString displayName() const override { return m_name; }
    std::shared_ptr<HXDeliverer> copy() const override { return nullptr; }
    void shutdown() override
    {
        ++shutdownCount;
        HXDeliverer::shutdown();
    }
    bool abortTransfer() override
    {
        ++abortCount;
        return true;
    }
    bool transferFile(const QString& path, const QString& to, bool permuteName, bool) override
    {
        clearLastError();
        if (events)
            events->append(QStringLiteral("hand %1 %2%3")
                               .arg(m_name, to, permuteName ? QStringLiteral(" #") : QString()));
        const QString outcome = outcomes.isEmpty() ? QStringLiteral("ok") : outcomes.takeFirst();
        if (outcome == QLatin1String("sync")) {
            setLastError(-43);
            report(path);
            return false;
        }
        if (outcome == QLatin1String("refuse")) return false;
        if (outcome == QLatin1String("refuse7")) {
            setLastError(7);
            return false;
        }
        const qint32 code = outcome == QLatin1String("fail") ? 5 : 0;
        QTimer::singleShot(0, this, [this, path, code] {
            if (beforeReport) beforeReport(path);
            setLastError(code);
            report(path);
        });
        return true;
    }
    void report(const QString& path)
    {
        NotificationCenter::defaultCenter().post(
            DelivererCompletedNotification, document(),
            {{FilePathKey, path}, {DelivererErrorKey, lastError()}});
    }

private:
    QString m_name;
};

// The paths of one document's completion notifications, in order.
struct Completions
{
    QStringList paths;
    ObserverToken token;
    explicit Completions(const CamDocument* doc)
    {
        token = NotificationCenter::defaultCenter().addObserver(
            DelivererCompletedNotification, doc,
            [this](const Notification& n) { paths << n.userInfo.value(FilePathKey).toString(); });
    }
};
