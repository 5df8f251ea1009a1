#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TMaskEdit;

// The registration form, shown modally by the main window's register action. Its entries keep
// their text between showings; only a successful save clears them.
class TForm1 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

    QWidget* ClientArea;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    TMaskEdit* MaskEdit1;
    QLineEdit* Edit1;
    TMaskEdit* MaskEdit2;
    QComboBox* ComboBox1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QPushButton* Button1;

    void FormShow();
    void FormClose();
    void Button1Click();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* createLabel(const char* name, const QRect& geometry, const QString& caption);
    QLineEdit* createEdit(const char* name, const QRect& geometry);
    TMaskEdit* createMaskEdit(const char* name, const QRect& geometry, const QString& mask, int maxLength);
    QString subject() const;
};

extern TForm1* Form1;
