#pragma once

#include <functional>

class QPrinter;
class QWidget;

// The print dialog, which chooses the printer and the pages. Tests set an answer instead, which
// sets the printer up (to a PDF file, say) and says whether to print.
class PrinterDialog
{
public:
    using Answer = std::function<bool(QPrinter&)>;

    // True when the user chose to print.
    static bool ask(QPrinter& printer, QWidget* parent);

    // Every later dialog is answered by answer; an empty function shows the dialog again.
    static void answerWith(Answer answer);
};
