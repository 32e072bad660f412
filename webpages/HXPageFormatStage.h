#pragma once
// The page-format stage: builds web pages around the picture from a template.

#include "pipeline/HXStage.h"

class HXPageFormatStage : public HXStage
{
    Q_OBJECT
public:
    HXPageFormatStage();
    ~HXPageFormatStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;
    void doIt(bool forUpload) override;

    void setToDefaults();
    bool generateWebPage() const { return m_generateWebPage; }
    void setGenerateWebPage(bool on) { m_generateWebPage = on; }

protected:
    QCborMap encodeOwnLevel() const override;
    void decodeOwnLevel(const DictReader& level) override;

private:
    bool m_generateWebPage = false;
};
