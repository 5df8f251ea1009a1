#pragma once

#include <QDialog>

// The lookup and score form, shown modally by the main window's lookup action.
class TForm2 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);

    QWidget* ClientArea;
};

extern TForm2* Form2;
