#include "media/MediaArchive.h"

#include "media/Exporter.h"
#include "media/ImageFileComposer.h"
#include "platform/Archive.h"

namespace MediaArchive {

void registerClasses()
{
    Archive::registerClass(QStringLiteral("Exporter"), &Exporter::decode);
    Archive::registerClass(QStringLiteral("ImageFileComposer"), &ImageFileComposer::decode);
}

} // namespace MediaArchive
