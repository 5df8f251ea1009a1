#pragma once

#include <QByteArrayView>
#include <QSize>
#include <QString>

// What a photo file says about itself, read from its structure without decoding a pixel: the
// format by content (whatever the name says), the size it declares, whether the file runs to its
// end marker, and what decoding it would cost.
class PhotoHeader
{
public:
    enum class Format
    {
        Other,
        Jpeg,
        Png
    };

    static PhotoHeader read(QByteArrayView bytes);

    Format format() const { return m_format; }
    // For Other: what the file is when it is a picture format people send instead ("GIF", "HEIC"),
    // else empty.
    QString otherFormat() const { return m_otherFormat; }
    // As stored, before any orientation the file asks for; empty when none is declared.
    QSize size() const { return m_size; }
    // The file reaches its end marker (JPEG EOI, PNG IEND): not cut off.
    bool complete() const { return m_complete; }
    // The structure is broken in a way other than being cut off.
    bool damaged() const { return m_damaged; }
    // A JPEG whose decoder keeps every coefficient of the whole picture (progressive, or several
    // scans), however small it is decoded.
    bool wholeCoefficients() const { return m_wholeCoefficients; }
    // "渐进式 JPEG", "16 位 PNG", ... for messages about the cost.
    QString kind() const;

    // About how many bytes decoding needs when it is asked for `decoded` (in the stored
    // orientation; the decoder shrinks a JPEG while decoding, a PNG only afterwards).
    qint64 decodeBytes(QSize decoded) const;

private:
    void readJpeg(QByteArrayView bytes);
    void readPng(QByteArrayView bytes);

    Format m_format = Format::Other;
    QString m_otherFormat;
    QSize m_size;
    bool m_complete = false;
    bool m_damaged = false;
    // JPEG
    bool m_wholeCoefficients = false;
    bool m_progressive = false;
    int m_components = 0;
    double m_coefficientsPerPixel = 0; // of every component, by its sampling
    // PNG
    int m_bitDepth = 8;
};
