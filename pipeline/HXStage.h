#pragma once
// Base of the seven pipeline stages: the last error, the link to the document,
// the script settings that travel with the file, and the first archive level.

#include "platform/Archive.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CamDocument;
class HXStage;
class QWidget;

// The widgets of a stage's tab. Made on the window's first request through the
// factory registered for the stage's class (in that stage's ui/ folder), then
// kept by the stage for its life, so the models never name a view class.
class HXStageViews
{
public:
    using Factory = std::function<std::unique_ptr<HXStageViews>(HXStage& stage)>;

    virtual ~HXStageViews() = default;
    // The editor shown in the window's panel area, brought up to date.
    virtual QWidget* panelView() = 0;
    // The view of the options drawer, or none.
    virtual QWidget* optionsView() { return nullptr; }

    // Registers the views of a stage class (its archive class name).
    static void registerFactory(const QString& stageClassName, Factory factory);
    static Factory factoryFor(const QString& stageClassName);
};

// Registers a views class for a stage class from the views' own source file.
#define PICTAVO_REGISTER_STAGE_VIEWS(StageClass, ViewsClass)                                       \
    static const bool pictavoStageViews_##StageClass = [] {                                        \
        HXStageViews::registerFactory(QStringLiteral(#StageClass), [](HXStage& stage) {            \
            return std::unique_ptr<HXStageViews>(new ViewsClass(static_cast<StageClass&>(stage))); \
        });                                                                                        \
        return true;                                                                               \
    }()

class HXStage : public QObject, public Archivable
{
    Q_OBJECT
public:
    HXStage();
    ~HXStage() override;

    virtual qint32 lastError() const { return m_lastError; }
    virtual void setLastError(qint32 code) { m_lastError = code; }
    void clearLastError() { setLastError(0); }
    virtual QString messageForError(qint32 code) const;
    QString lastErrorMessage() const;

    CamDocument* document() const { return m_parentDocument; }
    virtual void setDocument(CamDocument* document) { m_parentDocument = document; }

    // The localized tab label, by which the document finds the stage.
    virtual QString displayName() const = 0;
    QString name() const { return displayName(); }
    QString description() const { return displayName(); }

    // Tells the stage's views to bring themselves up to date.
    void refreshViews() { emit viewsNeedRefresh(); }

    // The stage's views, made on first request; none when its class has no views.
    HXStageViews* views();
    // Drops the views now: a stage whose views call back into it on their way
    // out does this first thing in its destructor, while it is still whole.
    void releaseViews() { m_views.reset(); }
    QWidget* panelView();
    QWidget* optionsView();

    // Operations of the window's menu that only some stages offer. `canArrange`
    // answers none when the stage does not offer the arrangement at all.
    enum class Arrangement
    {
        BringToFront,
        MoveForward,
        MoveBackward,
        SendToBack
    };
    virtual bool offersImportImage() const { return false; }
    virtual void doImportImage() {}
    virtual std::optional<bool> canArrange(Arrangement) const { return std::nullopt; }
    virtual void arrange(Arrangement) {}

    // The stage's step in a pipeline run: a preview (false) or a run for upload (true).
    virtual void doIt(bool forUpload) {}
    // End of life: stop timers, remove observers, shut owned items down.
    virtual void shutdown();
    // The document was written to its file: settings kept outside it (passwords)
    // follow. Answers what could not be kept, for the user.
    virtual QStringList documentSaved() { return {}; }

    // The execute command: this stage's own step alone, as for an upload.
    void handleExecuteScriptCommand() { doIt(true); }
    // The stage's index among its document's stages, or -1 when it is not there.
    int scriptingIndex() const;

    virtual std::shared_ptr<HXStage> copy() const = 0;

    QString preExecScriptPath() const { return m_preExecScriptPath; }
    QByteArray preExecScriptAlias() const { return m_preExecScriptAlias; }
    QString postExecScriptPath() const { return m_postExecScriptPath; }
    QByteArray postExecScriptAlias() const { return m_postExecScriptAlias; }
    void setPreExecScript(const QString& path, const QByteArray& alias);
    void setPostExecScript(const QString& path, const QByteArray& alias);

    // Archive: the base level, then the stage's own dictionary.
    QString archiveClassName() const override
    {
        return QString::fromLatin1(metaObject()->className());
    }
    void encodeLevels(QCborArray& levels) const final;

    template <class T> static std::shared_ptr<Archivable> decodeStage(ArchiveDecoder& decoder)
    {
        auto stage = std::make_shared<T>();
        HXStage& base = *stage;
        base.decodeBaseLevel(decoder.nextLevel());
        if (decoder.reader().failed()) return nullptr;
        base.decodeOwnLevel(decoder.nextLevel());
        if (decoder.reader().failed()) return nullptr;
        return stage;
    }

signals:
    void viewsNeedRefresh();

protected:
    virtual QCborMap encodeOwnLevel() const { return QCborMap(); }
    virtual void decodeOwnLevel(const DictReader& level) {}
    void copyBaseInto(HXStage& other) const;
    // Registers the undo of an edit on the document's undo manager under the
    // action's localized name; it runs only while the stage lives.
    void registerUndo(std::function<void()> undo, const QString& actionKey);

private:
    void decodeBaseLevel(const DictReader& level);

    qint32 m_lastError = 0;
    CamDocument* m_parentDocument = nullptr;
    QString m_preExecScriptPath;
    QByteArray m_preExecScriptAlias;
    QString m_postExecScriptPath;
    QByteArray m_postExecScriptAlias;
    std::unique_ptr<HXStageViews> m_views;
    bool m_viewsAsked = false;
};

using StagePtr = std::shared_ptr<HXStage>;
using StageList = std::vector<StagePtr>;
