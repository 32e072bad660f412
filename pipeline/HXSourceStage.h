#pragma once
// The source stage: owns the importers, keeps one current, and in a run makes
// the current importer's picture the document's picture.

#include "pipeline/HXImporter.h"
#include "pipeline/HXStage.h"
#include "platform/NotificationCenter.h"

class HXSourceStage : public HXStage
{
    Q_OBJECT
public:
    HXSourceStage();
    ~HXSourceStage() override;

    void setToDefaults();
    void setDocument(CamDocument* document) override;

    const ImporterList& importers() const { return m_importers; }
    void setImporters(ImporterList importers) { m_importers = std::move(importers); }
    HXImporter* curImporter() const { return m_curImporter.get(); }
    void setCurImporter(ImporterPtr importer);

    qint32 lastError() const override;
    void setLastError(qint32 code) override;
    QString messageForError(qint32 code) const override;

    QString displayName() const override;
    // Asks the panel and the current importer's editor to show the settings again.
    void refreshViews();

    // The undoable change of the current importer, by display name.
    void importerChanged(const QString& name);
    void doIt(bool forUpload) override;
    ImporterList buildImporterArray();
    // Searched from the last importer to the first.
    HXImporter* importerWithName(const QString& name) const;

    // Scripting.
    HXImporter* activeImporter() const { return curImporter(); }
    void setActiveImporter(HXImporter* importer);
    HXImporter* valueInImportersAtIndex(int index) const;

    std::shared_ptr<HXStage> copy() const override;

protected:
    QCborMap encodeOwnLevel() const override;
    void decodeOwnLevel(const DictReader& level) override;

private:
    void externalChange(const Notification& notification);
    ImporterPtr sharedImporter(const HXImporter* importer) const;

    ImporterList m_importers;
    ImporterPtr m_curImporter;
    ObserverToken m_sizeObserver;
};
