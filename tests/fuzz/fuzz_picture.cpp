// Feeds arbitrary bytes to the check and decoding of outside pictures: they
// must be refused or decoded within the memory limit, never crash, and a
// picture may only come from bytes found whole.

#include "platform/PictureDecoder.h"

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_picture";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QGuiApplication(argc, argv);
    }();
    (void)app;

    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool whole = PictureDecoder::isWhole(bytes);
    QString error;
    const QImage picture = PictureDecoder::decode(bytes, &error);
    if (!picture.isNull() && !whole) abort();
    if (picture.isNull() && error.isEmpty()) abort();
    return 0;
}
