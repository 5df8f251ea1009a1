#include "staff/gui/PrinterDialog.h"

#include <QPrintDialog>
#include <QPrinter>

namespace {
PrinterDialog::Answer s_answer;
} // namespace

bool PrinterDialog::ask(QPrinter& printer, QWidget* parent)
{
    if (s_answer)
        return s_answer(printer);
    QPrintDialog dialog(&printer, parent);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    // No printing to a file from here: the console's PDFs are written owner-only, through its
    // own save dialog.
    dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintShowPageSize);
    return dialog.exec() == QDialog::Accepted;
}

void PrinterDialog::answerWith(Answer answer)
{
    s_answer = std::move(answer);
}
