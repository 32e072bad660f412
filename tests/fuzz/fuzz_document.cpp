// Feeds arbitrary bytes to the document reader: it must refuse what it cannot
// read, never crash, and leave the document as it was.

#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "platform/Archive.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_document";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QCoreApplication(argc, argv);
    }();
    (void)app;

    static CamDocument* document = new CamDocument();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const auto root = Archive::decodeRoot(bytes, &error);
    if (!root) return 0;
    const QCborMap before = document->encodeRoot();
    if (!document->readRoot(*root, &error)) {
        if (document->encodeRoot() != before) abort();
    }
    return 0;
}
