#pragma once
// For tests of the destination stage's queue: new documents get a page-format
// stage that leaves the supplemental files as the test set them.

#include "pipeline/FamilyRegistry.h"
#include "webpages/HXPageFormatStage.h"

namespace TestSupport {

class KeptPagesStage : public HXPageFormatStage
{
public:
    void doIt(bool) override {}
};

inline void keepSupplementalFiles()
{
    FamilyRegistry::registerStage(QStringLiteral("HXPageFormatStage"),
                                  [] { return std::make_shared<KeptPagesStage>(); });
}

} // namespace TestSupport
