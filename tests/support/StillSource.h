#pragma once
// A source whose picture never changes: the document keeps the picture the test
// gave it, so runs test the later stages alone.

#include "pipeline/CamDocument.h"
#include "pipeline/HXImporter.h"
#include "pipeline/HXSourceStage.h"

namespace TestSupport {

class StillImporter : public HXImporter
{
public:
    QImage importImage() override
    {
        CamDocument* doc = document();
        return doc && doc->hasImage() ? doc->image() : QImage();
    }
    QString displayName() const override { return QStringLiteral("still picture"); }
    std::shared_ptr<HXImporter> copy() const override { return std::make_shared<StillImporter>(); }
};

inline void keepPictures(CamDocument& document)
{
    auto* source = document.stage<HXSourceStage>();
    auto still = std::make_shared<StillImporter>();
    still->setDocument(&document);
    still->setContainer(source);
    source->setImporters({still});
    source->setCurImporter(still);
}

} // namespace TestSupport
