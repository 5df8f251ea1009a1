#pragma once

#include <QDialog>

// The registration form, shown modally by the main window's register action.
class TForm1 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

    QWidget* ClientArea;
};

extern TForm1* Form1;
