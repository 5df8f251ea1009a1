#pragma once

#include <QWidget>

class QLabel;
class QTextEdit;
class QPushButton;
class QTimer;
class TIdSNTP;

// The main window: the system's title, the registration rules and the two actions.
// Created first, so closing it ends the program.
class TForm3 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm3(QWidget* parent = nullptr);

    QWidget* ClientArea;
    QPushButton* Button1;
    QPushButton* Button2;
    QLabel* StaticText1;
    QTextEdit* Memo1;
    QTextEdit* Memo2;
    QTextEdit* Memo3;
    QTimer* Timer1;
    TIdSNTP* IdSNTP1;

    void Button1Click();
    void Button2Click();
    void FormShow();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The instructions' dates as the calendar in force has them (it may come from the server with
    // each open of the table).
    void showCalendar();
    QTextEdit* createMemo(const char* name, const QRect& geometry, const QColor& background,
                          const QColor& text, bool bold, const QStringList& lines);
};

extern TForm3* Form3;
