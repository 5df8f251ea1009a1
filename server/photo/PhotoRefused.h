#pragma once

#include "base/core/Exception.h"

// A photo file that is not taken, and why in words for the person who sent it (Chinese, with
// nothing of the decoder's own messages). The reason lets a caller pick its answer (a web page's
// HTTP status, say).
class PhotoRefused : public Exception
{
public:
    enum class Reason
    {
        Empty,
        FileTooLarge,  // more bytes than the rules allow
        TooManyPixels, // a side longer than the rules allow
        TooMuchMemory, // decoding would need more memory than the rules allow
        NotJpegOrPng,
        Truncated, // the file ends before its picture does
        Damaged,
        TooSmall
    };

    PhotoRefused(Reason reason, QString message) : Exception(std::move(message)), m_reason(reason) {}

    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};
