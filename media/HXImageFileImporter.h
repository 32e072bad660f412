#pragma once
// The importer that takes the picture from an image file or a URL: a number of
// immediate retries, then the "Blank" picture; rotation and sizing like the
// camera importer. A file is read once and only a whole, unchanged file is
// decoded, so a file being rewritten is never published half-drawn. All the
// attempts of one import share one deadline. A URL's password lives in the
// URL password store, never in the URL that is kept, shown, scripted or saved.

#include "pipeline/HXImporter.h"

#include <QDeadlineTimer>
#include <QUrl>
#include <QVariantMap>
#include <functional>

class QMimeData;

class HXImageFileImporter : public HXImporter
{
    Q_OBJECT
public:
    enum RetrievalMode
    {
        LocalFile = 0,
        URLMode = 1
    };
    enum ScalingMode
    {
        ScaleNone = 0,
        ScaleFit = 1,
        ScaleFill = 2
    };
    // The verdict on the source.
    enum Verdict
    {
        InvalidSource = 0,
        ValidSource = 1,
        WellFormedSource = 2 // a URL not tested since it was set
    };

    static constexpr int DefaultRetryCount = 3;
    // Retry counts from documents, scripts and the panel stop here.
    static constexpr int MaximumRetryCount = 100;
    // The time all the attempts of one import may take together.
    static constexpr int ImportDeadlineMs = 30000;
    // The largest file read.
    static constexpr qint64 MaximumFileBytes = 256 * 1024 * 1024;

    HXImageFileImporter();
    ~HXImageFileImporter() override;

    void setToDefaults();
    int verifySource();

    int retrievalMode() const { return m_retrievalMode; }
    int scalingMode() const { return m_scalingMode; }
    float rotationAngle() const { return m_rotationAngle; }
    int retryCount() const { return m_retryCount; }
    int urlResourceState() const { return m_urlResourceState; }

    // A leading "~" is expanded; a new path gets a new alias record.
    void setFilePath(const QString& path);
    QString filePath() const { return m_sourceFilePath; }
    // A password in the URL moves to the store; a new URL is untested (state 0).
    void setFileURL(const QUrl& url);
    QUrl fileURL() const { return m_sourceFileURL; }
    QByteArray sourceFileAlias() const { return m_sourceFileAlias; }
    void setSourceFileAlias(const QByteArray& alias) { m_sourceFileAlias = alias; }

    QImage importImage() override;
    QString displayName() const override;

    // ---- the editor's actions, also reached by undo and scripting; all undoable ----
    void retrievalModeChanged(int mode);
    void imageSizeChanged(const QSizeF& size);
    void imageScalingChanged(int mode);
    void imageRotationChanged(float angle);
    // The field's text: a path in local mode, a URL in URL mode.
    void imagePathChanged(const QString& text);
    void filePathChanged(const QString& path);
    void fileURLChanged(const QUrl& url);
    // Nothing happens for the current count.
    void retryCountChanged(int count);
    // The custom-size sheet: opening it registers the undo step and answers the
    // size to edit (320 x 240 for sides of 0); applying refuses sides outside 16..9999.
    QSizeF beginCustomSize();
    bool applyImageSizeChange(int width, int height);
    void cancelImageSizeChange();

    // Fetches the URL once (in either mode) and keeps what came: 1 a picture,
    // 0 data without a picture, -1 no data.
    void doTest();
    // URL mode with an ftp URL: asks for the remote path chooser with the
    // URL's site and answers true; false for any other URL (no browsing).
    bool browseRemote();
    // The chooser's answer: code 0 with the chosen path and the site it ended on
    // (server, user and password percent-escaped); any other code is kept as the
    // last error.
    void pathChooserSheetComplete(int code, const QString& path, const QString& server,
                                  const QString& user, const QString& password);
    // The URL the chooser's answer names, with the password in it.
    static QUrl chosenURL(const QString& path, const QString& server, const QString& user,
                          const QString& password);
    // The site dictionary of the current URL, every value percent-escaped.
    QVariantMap siteDictionary() const;

    // Drops: file names in local mode, a URL in URL mode.
    bool canHandleDrag(const QMimeData* data) const;
    void handleDrag(const QMimeData* data);

    // A text beginning with "/" is a file URL of that path; any other is
    // parsed strictly, and what does not parse is no URL.
    static QUrl urlFromText(const QString& text);

    // ---- scripting ----
    int scaling() const { return m_scalingMode; }
    void setScaling(int mode);
    float rotation() const { return m_rotationAngle; }
    void setRotation(float angle);
    QString pathname() const;
    void setPathname(const QString& path);
    QString url() const;
    void setUrl(const QString& text);
    void setRetrievalMode(int mode);

    // Tests: called as each read attempt begins (bytes -1) and after each block read.
    using ReadProbe = std::function<void(int attempt, qint64 bytesRead)>;
    void setReadProbe(ReadProbe probe) { m_readProbe = std::move(probe); }
    void setImportDeadlineMs(int ms) { m_importDeadlineMs = ms; }

    std::shared_ptr<HXImporter> copy() const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

signals:
    // Browse in URL mode with an ftp URL: the path chooser answers through
    // pathChooserSheetComplete.
    void pathChooserRequested(const QVariantMap& site, const QString& description);
    // The editor puts the keyboard focus into the path field.
    void focusPathFieldRequested();

protected:
    QCborMap encodeOwnLevel() const override;

private:
    explicit HXImageFileImporter(FromArchive);
    void registerUndo(std::function<void()> action, const char* actionKey);
    // One attempt; none with the reason in `error`.
    QImage readAttempt(int attempt, const QDeadlineTimer& deadline, QString* error);
    QImage readLocalFile(int attempt, QString* error);
    QString sourceDescription() const;

    int m_retrievalMode = LocalFile;
    int m_scalingMode = ScaleFill;
    float m_rotationAngle = 0;
    QString m_sourceFilePath;
    QByteArray m_sourceFileAlias;
    QUrl m_sourceFileURL;
    int m_urlResourceState = 0;
    int m_retryCount = DefaultRetryCount;
    ReadProbe m_readProbe;
    int m_importDeadlineMs = ImportDeadlineMs;
    QString m_lastFailure; // the log line of the last failed import, until one succeeds
};
