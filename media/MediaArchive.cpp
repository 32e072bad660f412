/*
 * Gives the archive a decode function under each of five class names, so that a stored object can
 * be rebuilt from the name saved with it; factories for new stages are not set up here.
 */
#include "media/MediaArchive.h"

#include "media/Digitizer.h"
#include "media/Exporter.h"
#include "media/HXVideoDigitizerImporter.h"
#include "media/ImageFileComposer.h"
#include "media/MovieExporter.h"
#include "platform/Archive.h"

namespace MediaArchive {

void registerClasses()
{
    Archive::registerClass(QStringLiteral("Exporter"), &Exporter::decode);
    Archive::registerClass(QStringLiteral("ImageFileComposer"), &ImageFileComposer::decode);
    Archive::registerClass(MovieExporter::ArchiveClass, &MovieExporter::decode);
    Archive::registerClass(Digitizer::ArchiveClass, &Digitizer::decode);
    Archive::registerClass(QStringLiteral("HXVideoDigitizerImporter"),
                           &HXVideoDigitizerImporter::decode);
}

} // namespace MediaArchive
