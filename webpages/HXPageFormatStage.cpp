#include "webpages/HXPageFormatStage.h"

#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"

namespace {
const QString GenerateWebPageKey = QStringLiteral("HXPF_GenerateWebPage");
}

HXPageFormatStage::HXPageFormatStage()
{
    setToDefaults();
}

HXPageFormatStage::~HXPageFormatStage() = default;

void HXPageFormatStage::setToDefaults()
{
    m_generateWebPage = false;
}

QString HXPageFormatStage::displayName() const
{
    return Strings::localized(TabLabel::PageFormat);
}

std::shared_ptr<HXStage> HXPageFormatStage::copy() const
{
    auto other = std::make_shared<HXPageFormatStage>();
    copyBaseInto(*other);
    other->m_generateWebPage = m_generateWebPage;
    return other;
}

void HXPageFormatStage::doIt(bool forUpload)
{
    // Previews are built by the page preview, not by pipeline runs.
    if (!forUpload || !m_generateWebPage) return;
}

QCborMap HXPageFormatStage::encodeOwnLevel() const
{
    QCborMap level;
    level.insert(GenerateWebPageKey, m_generateWebPage);
    return level;
}

void HXPageFormatStage::decodeOwnLevel(const DictReader& level)
{
    setToDefaults();
    if (auto v = level.boolean(GenerateWebPageKey)) m_generateWebPage = *v;
}
