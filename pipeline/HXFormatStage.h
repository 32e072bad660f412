#pragma once
// The format stage: owns the composers, keeps one current, and in every run
// turns the document's picture into the list of files to deliver.

#include "pipeline/HXComposer.h"
#include "pipeline/HXStage.h"
#include "platform/NotificationCenter.h"

class HXFormatStage : public HXStage
{
    Q_OBJECT
public:
    static inline const QString ComposerKey = QStringLiteral("composerkey");

    HXFormatStage();
    ~HXFormatStage() override;

    void setToDefaults();
    // Resets the current composer when the notification's object is this stage's document.
    void canvasSizeChanged(const Notification& notification);
    void setDocument(CamDocument* document) override;
    void shutdown() override;

    const ComposerList& composers() const { return m_composers; }
    void setComposers(ComposerList composers) { m_composers = std::move(composers); }
    HXComposer* curComposer() const { return m_curComposer.get(); }
    ComposerPtr curComposerPtr() const { return m_curComposer; }
    // Gives the composer the document and activates it; none only lets the previous one go.
    void setCurComposer(ComposerPtr composer);

    qint32 lastError() const override;
    void setLastError(qint32 code) override;
    QString messageForError(qint32 code) const override;
    QString displayName() const override;

    // The pop-up's action and the undo target: makes the composer of that name current.
    void composerChanged(const QString& displayName);

    void doIt(bool forUpload) override;
    // The current composer's preview files of the document's picture; none without a picture.
    std::optional<QStringList> generatePreviews();

    ComposerList buildComposerArray();
    // The last composer of that display name, or none.
    ComposerPtr composerWithName(const QString& displayName) const;
    // Puts the composer in the place of the one of the same display name, or appends it.
    void replaceComposer(const ComposerPtr& composer);

    std::shared_ptr<HXStage> copy() const override;

    // Scripting: "activeComposer" and the "composers" elements.
    HXComposer* activeComposer() const { return curComposer(); }
    void setActiveComposer(HXComposer* composer);
    HXComposer* valueInComposersAtIndex(int index) const;

protected:
    QCborMap encodeOwnLevel() const override;
    void decodeOwnLevel(const DictReader& level) override;

private:
    void refreshAllViews();

    ComposerList m_composers;
    ComposerPtr m_curComposer;
    ObserverToken m_canvasObserver;
};
