#pragma once
// The capture document: one published camera. It owns the seven stages, the
// log and a private temporary folder, keeps what the stages pass to one
// another during a run, reads and writes the document file, and runs the
// pipeline up to a stage.

#include "pipeline/CamWindowLink.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXStage.h"
#include "platform/Document.h"

#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <optional>

class CamDocument : public Document
{
    Q_OBJECT
public:
    static constexpr qint32 CurrentFileFormat = 512;
    static constexpr qint32 OlderFileFormat = 256;
    static inline const QString FileType = QStringLiteral("application/x-pictavo-document");
    static inline const QString FileExtension = QStringLiteral("pictavo");

    CamDocument();
    ~CamDocument() override;

    // Makes the archive know every class a document file may hold.
    static void registerArchiveClasses();

    QString fileType() const override { return FileType; }
    bool writeToFile(const QString& path, const QString& type) override;
    bool readFromFile(const QString& path, const QString& type) override;
    bool revertToSavedFromFile(const QString& path, const QString& type) override;

    // The window. The factory is installed by the program; without one a
    // document has no window (the models work all the same).
    using WindowFactory = std::function<CamWindowLink*(CamDocument& document)>;
    static void setWindowControllerFactory(WindowFactory factory);
    void makeWindowControllers() override;
    void removeWindowController(WindowController* controller) override;
    CamWindowLink* mainController() const { return m_mainController; }
    void setActiveStage(HXStage* stage);
    void doUploadNow();
    // The log's window. The factory is installed by the program; without one
    // the log has no window.
    using LogWindowHook = GenericLog::WindowFactory;
    static void setLogWindowHook(LogWindowHook hook);
    // Names the log after the document and shows the log window; false when
    // the program has no log window to show.
    bool showLog();
    // The root dictionary of the document file.
    QCborMap encodeRoot() const;
    // Applies a root dictionary; on any fault answers false and changes nothing.
    bool readRoot(const ArchiveValue& root, QString* error);
    bool readRoot(const QCborValue& root, QString* error);

    const StageList& stages() const { return m_stages; }
    // Replaces the stage list; a list without a page-format stage at index 3 gets one there.
    void setStages(std::optional<StageList> stages);
    HXStage* stageWithName(const QString& displayName) const;
    template <class T> T* stage() const
    {
        for (const auto& s : m_stages)
            if (auto typed = dynamic_cast<T*>(s.get())) return typed;
        return nullptr;
    }
    HXStage* activeStage() const;
    static StageList buildStagesArray(CamDocument* document);

    void processToStage(const HXStage* target, bool forUpload);
    void processToStageWithName(const QString& displayName, bool forUpload);
    void shutdownStages();

    QDateTime lastUploadDate() const { return m_lastUploadDate; }
    void setLastUploadDate(const QDateTime& date);
    QDateTime lastUploadAttempt() const { return m_lastUploadAttempt; }
    void setLastUploadAttempt(const QDateTime& date);

    QStringList files() const { return m_files; }
    void setFiles(const QStringList& files) { m_files = files; }
    QStringList tempFiles() const { return m_files; }
    QStringList supplementalFiles() const { return m_supplementalFiles; }
    void setSupplementalFiles(const QStringList& files) { m_supplementalFiles = files; }

    // The current picture, or the named image "Blank" when there is none.
    QImage image() const;
    bool hasImage() const { return !m_image.isNull(); }
    void setImage(const QImage& image) { m_image = image; }
    // Runs the stages before the format stage for upload and answers the picture.
    QImage freshImage();
    static QImage blankImage();

    double interval() const { return m_interval; }
    void setInterval(double interval) { m_interval = interval; }

    bool online() const { return m_online; }
    void setOnline(bool online);
    // The reset-timer command: the schedule stage starts its interval again.
    void doResetTimer();
    // The next-upload line of the document window, kept up by the schedule stage.
    QString nextUpload() const { return m_nextUpload; }
    void setNextUpload(const QString& text);

    std::shared_ptr<GenericLog> log() const { return m_documentLog; }
    void setLog(std::shared_ptr<GenericLog> log);
    // Adds the message to the log; it does not mark the document changed.
    void postLog(const QString& message);

    QString activeTab() const { return m_activeTab; }
    void setActiveTab(const QString& label) { m_activeTab = label; }

    QRectF savedWindowFrame() const { return m_savedWindowFrame; }
    void setSavedWindowFrame(const QRectF& frame) { m_savedWindowFrame = frame; }
    // The frame a new window takes: the saved frame, raised to the minimum size,
    // when windows remember their frame and one was saved; else `proposed`.
    QRectF frameForNewWindow(const QRectF& proposed, const QSizeF& minimum, bool remember) const;

    QString uploadErrorStr() const { return m_uploadErrorStr; }
    void setUploadErrorStr(const QString& text) { m_uploadErrorStr = text; }
    qint64 uploadSize() const { return m_lastUploadSize; }
    void setUploadSize(qint64 size) { m_lastUploadSize = size; }
    double uploadDuration() const { return m_lastUploadDuration; }
    void setUploadDuration(double seconds) { m_lastUploadDuration = seconds; }
    QImage lastImageForUpload() const { return m_lastImageForUpload; }
    void setLastImageForUpload(const QImage& image) { m_lastImageForUpload = image; }

    // The document's private folder, made on first request.
    QString temporaryDirectory();
    qint32 fileFormat() const { return m_fileFormat; }

    // The display texts of the last upload and attempt dates, empty when none.
    QString lastUploaded() const;
    QString lastAttempted() const;
    // The text of the last delivery error, empty when none.
    QString lastErrorText() const { return m_uploadErrorStr; }

    // The post-to-log command.
    void handlePostToLogScriptCommand(const QString& message) { postLog(message); }
    HXStage* valueInStagesAtIndex(int index) const;

signals:
    void nextUploadChanged(const QString& text);
    // The stage list was replaced (a read or a revert): the old stages are gone.
    void stagesChanged();

private:
    void initDocData();

    StageList m_stages;
    QStringList m_files;
    QStringList m_supplementalFiles;
    QImage m_image;
    double m_interval = 0;
    bool m_online = false;
    std::shared_ptr<GenericLog> m_documentLog;
    QString m_activeTab;
    QRectF m_savedWindowFrame;
    QDateTime m_lastUploadDate;
    QDateTime m_lastUploadAttempt;
    QString m_uploadErrorStr;
    qint64 m_lastUploadSize = 0;
    double m_lastUploadDuration = 0;
    QString m_tempFolderPath;
    QImage m_lastImageForUpload;
    qint32 m_fileFormat = CurrentFileFormat;
    CamWindowLink* m_mainController = nullptr;
    QString m_nextUpload;
};
