/*
 * Registers the media classes once per process, however often it is called. Seven names get
 * archive decode functions, which rebuild stored objects, and FamilyRegistry then gets two
 * importer and two composer factories, which make new default-constructed ones.
 */
#include "media/MediaFamily.h"

#include "media/Digitizer.h"
#include "media/Exporter.h"
#include "media/HXImageFileImporter.h"
#include "media/HXVideoDigitizerImporter.h"
#include "media/ImageFileComposer.h"
#include "media/MovieExporter.h"
#include "media/MovieFileComposer.h"
#include "pipeline/FamilyRegistry.h"
#include "platform/Archive.h"

#include <mutex>

void RegisterMediaFamily()
{
    // Being static, the flag is shared by all calls: a thread that arrives during the first run
    // waits until the registration is complete, and later calls do nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        Archive::registerClass(QStringLiteral("Exporter"), &Exporter::decode);
        Archive::registerClass(QStringLiteral("ImageFileComposer"), &ImageFileComposer::decode);
        Archive::registerClass(MovieExporter::ArchiveClass, &MovieExporter::decode);
        Archive::registerClass(QStringLiteral("MovieFileComposer"), &MovieFileComposer::decode);
        Archive::registerClass(Digitizer::ArchiveClass, &Digitizer::decode);
        Archive::registerClass(QStringLiteral("HXVideoDigitizerImporter"),
                               &HXVideoDigitizerImporter::decode);
        Archive::registerClass(QStringLiteral("HXImageFileImporter"), &HXImageFileImporter::decode);
        // Importers and composers are numbered separately, both from 0. The names match the
        // archive names above, so a change to one has to be made in both places.
        FamilyRegistry::registerImporter(0, QStringLiteral("HXVideoDigitizerImporter"), [] {
            return std::make_shared<HXVideoDigitizerImporter>();
        });
        FamilyRegistry::registerImporter(1, QStringLiteral("HXImageFileImporter"),
                                         [] { return std::make_shared<HXImageFileImporter>(); });
        FamilyRegistry::registerComposer(0, QStringLiteral("ImageFileComposer"),
                                         [] { return std::make_shared<ImageFileComposer>(); });
        FamilyRegistry::registerComposer(1, QStringLiteral("MovieFileComposer"),
                                         [] { return std::make_shared<MovieFileComposer>(); });
    });
}
