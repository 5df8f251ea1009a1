#include "Client.h"

#include "FormFrame.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("霁川中学特长生报名表"));
    ClientArea = FormFrame::setUp(this, FormFrame::Kind::SizeableToolWindow, QSize(560, 404));
}
