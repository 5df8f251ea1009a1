#include "Print1.h"

#include "FormFrame.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("打印准考证"));
    ClientArea = FormFrame::setUp(this, FormFrame::Kind::ToolWindow, QSize(556, 414));
}
