#pragma once
// The composer that collects the pictures of successive upload runs as the
// frames of one movie file in the document's temporary folder. A frame
// composed while the document is offline is provisional: the next compose
// takes it out again.

#include "media/MovieExporter.h"
#include "pipeline/HXComposer.h"

#include <functional>
#include <memory>

class MovieFileComposer : public HXComposer
{
    Q_OBJECT
public:
    static inline const QString DefaultFileName = QStringLiteral("camfile.mov");
    static inline const QString FileNameKey = QStringLiteral("fileNamekey");
    static inline const QString ExporterConfigKey = QStringLiteral("exporterConfigkey");

    MovieFileComposer();
    ~MovieFileComposer() override;

    void setToDefaults();
    void activate() override;
    // The canvas size changed: the movie is closed and its file kept; the next
    // frame opens it again and goes on.
    void reset() override;

    QString fileName() const { return m_fileName; }
    // Refuses a name that is not one path component; an empty name becomes the
    // default. A new name closes the open movie and leaves its file.
    bool setFileName(const QString& name);
    MovieExporter* imageExporter() const { return m_imageExporter.get(); }
    void setImageExporter(std::shared_ptr<MovieExporter> exporter);

    std::optional<QStringList> composeImage(const QImage& image) override;
    std::optional<QStringList> composePreview(const QImage& image) override;
    std::optional<QStringList> imageFileNames() override;
    bool canPermute() const override { return m_imageExporter->canPermute(); }
    bool shouldPermute() const override { return m_imageExporter->shouldPermute(); }
    bool shouldDeliver() const override { return m_imageExporter->shouldDeliver(); }
    void prepareForUpload() override;
    QString displayName() const override;

    bool movieIsOpen() const { return m_movieIsOpen; }
    bool lastComposeWasOffline() const { return m_lastComposeWasOffline; }
    QString movieFilePath() const { return m_movieFilePath; }

    // The editor's actions; each registers its inverse and names the undo step.
    // False, with nothing changed, for a name that is not one path component.
    bool fileNameChanged(const QString& name);
    void limitSwitchChanged(bool enabled);
    // False, with no undo step, when the type is the present one.
    bool limitTypeChanged(int type);
    void limitSizeChanged(float size);
    void limitSizeUnitsChanged(int units);
    void limitDurationChanged(float duration);
    void limitDurationUnitsChanged(int units);
    void limitActionChanged(int action);
    void webOptimizeChanged(bool on);
    void deliverCompleteChanged(bool on);
    void allowPermutationsChanged(bool on);
    // The writer's settings dictionary, from the settings dialog or from undo.
    void changeSettings(const QCborMap& settings);
    // Deletes the movie collected so far; refused with a beep during a delivery.
    bool doClearMovie();

    // The scripting key "filename"; setting the present name does nothing.
    QString filename() const { return m_fileName; }
    bool setFilename(const QString& name);

    std::shared_ptr<HXComposer> copy() const override;
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    // The temporary folder joined with `name` when that is one path component.
    std::optional<QString> pathInFolder(const QString& name);
    QString movieName() const;
    // Forgets the open movie as a new name does; the writer has closed it.
    void forgetMovie();
    void recordError(qint32 code);
    void registerUndo(std::function<void(MovieFileComposer&)> undo);
    void setUndoActionName(const QString& key);
    template <class T, class Get, class Set>
    void changeSetting(T value, Get get, Set set, void (MovieFileComposer::*action)(T),
                       const char* undoKey);

    std::shared_ptr<MovieExporter> m_imageExporter;
    QString m_fileName;
    bool m_movieIsOpen = false;
    bool m_lastComposeWasOffline = false;
    qint32 m_lastComposeInsertPt = 0;
    qint32 m_lastComposeDuration = 0;
    // The writer's last insert before the provisional frame, given back when it goes.
    qint32 m_insertPtBeforeProvisional = 0;
    qint32 m_insertDurationBeforeProvisional = 0;
    QString m_movieFilePath;
};
