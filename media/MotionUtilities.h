#pragma once
// How much two bitmaps of one sensor area differ: a sparse pre-test on one
// byte in forty, then a full count of the changed samples.

#include <QByteArray>
#include <QImage>
#include <QtGlobal>

// A bitmap of 8-bit samples with packed rows: no bytes between one row's
// pixels and the next, so the sample run covers pixels only.
class PackedBitmap
{
public:
    PackedBitmap() = default;
    // A zero-filled bitmap; negative sides count as 0.
    PackedBitmap(int width, int height, int samplesPerPixel);
    // The picture's pixels as packed red, green, blue samples.
    static PackedBitmap fromImage(const QImage& image);

    float width() const { return float(m_width); }
    float height() const { return float(m_height); }
    int samplesPerPixel() const { return m_samplesPerPixel; }
    uchar* data() { return reinterpret_cast<uchar*>(m_bytes.data()); }
    const uchar* data() const { return reinterpret_cast<const uchar*>(m_bytes.constData()); }
    qsizetype byteCount() const { return m_bytes.size(); }

private:
    int m_width = 0;
    int m_height = 0;
    int m_samplesPerPixel = 0;
    QByteArray m_bytes;
};

// The number of samples whose difference exceeds the noise level; 0 for a
// missing bitmap or bitmaps of different sizes.
qint32 CountChangedSamples(const PackedBitmap* first, const PackedBitmap* second, qint32 noiseLevel);

// Whether more than limit ÷ 40 of the samples at every fortieth index changed.
bool SparseChangeExceeds(const PackedBitmap* first, const PackedBitmap* second, qint32 noiseLevel,
                         qint32 limit);

// The full count once the sparse test with half the threshold passed, else 0.
qint32 CountMotionSamples(const PackedBitmap* reference, const PackedBitmap* current,
                          qint32 noiseLevel, qint32 threshold);
