// The masked entry's mask language: any mask, and any text or value put through it.
#include "platform/widgets/EditMask.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The mask up to the first newline, then the text to try on it.
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf(QLatin1Char('\n'));
    const EditMask mask(newline < 0 ? input : input.left(newline));
    const QString text = newline < 0 ? QString() : input.mid(newline + 1);

    const QString shown = mask.textFromValue(text);
    if (!mask.isEmpty() && shown.size() != mask.length())
        __builtin_trap();
    mask.valueFromText(shown);
    mask.valueFromText(text);
    mask.firstFailingPlace(text);
    mask.blankText();
    for (int place = -1; place <= mask.length(); ++place) {
        mask.nextEditable(place);
        mask.previousEditable(place);
        if (place >= 0 && place < mask.length()) {
            mask.isLiteral(place);
            mask.isRequired(place);
            for (const QChar c : text.left(8))
                mask.accept(place, c);
        }
    }
    return 0;
}
